// The link as the web panel draws it: every trace event of the simulator, sorted
// into host-to-device and device-to-host arrows and notes, each frame decoded in
// words, faults marked. Kept for the last few hundred exchanges (an exchange starts
// at each ENQ), numbered so that a browser that reconnects asks for what it missed.
//
// The simulator's thread adds events (through the trace's observer); the panel's
// HTTP threads read and wait for them.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kxsim {

struct LinkEvent {
    std::uint64_t seq = 0;       // 1, 2, ... in the order traced
    std::uint64_t exchange = 0;  // counts the ENQs seen so far
    long long timeMs = 0;        // wall clock, milliseconds since 1970
    std::string time;            // "HH:MM:SS.mmm", local time as in the trace
    std::string from;            // "host", "device" or "" for a note
    std::string kind;            // ENQ ACK NAK EOT frame bytes, or model fault system control
    std::string text;            // the frame's text, the note, or the trace text
    std::string words;           // a frame in words
    bool fault = false;          // a fault, link error or rejected frame
};

class LinkEventLog {
public:
    explicit LinkEventLog(int decimals, std::size_t maxExchanges = 300,
                          std::size_t maxEvents = 4000);

    // One trace event (Trace::Observer).
    void onTrace(const char* mark, const std::string& text);

    // Events numbered above `after`, the oldest first.
    std::vector<LinkEvent> since(std::uint64_t after) const;
    // Waits until there is an event above `after`, the log is closed, or the time is
    // up. True when there is one.
    bool waitBeyond(std::uint64_t after, std::chrono::milliseconds timeout) const;
    std::uint64_t lastSeq() const;
    // Wakes every waiter for good (the panel is stopping).
    void close();
    bool closed() const;

    // Turns one trace event into a link event (without seq, exchange and time).
    static LinkEvent describe(const std::string& mark, const std::string& text, int decimals);

private:
    const int m_decimals;
    const std::size_t m_maxExchanges;
    const std::size_t m_maxEvents;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<LinkEvent> m_events;
    std::uint64_t m_seq = 0;
    std::uint64_t m_exchange = 0;
    bool m_closed = false;
};

nlohmann::json toJson(const LinkEvent& event);

}  // namespace kxsim
