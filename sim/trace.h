// The simulator's trace: one line per event on the line or in the model.
//
// Line format: "HH:MM:SS.mmm MARK text", the local time with milliseconds, a
// two-character mark and the event:
//   <-  bytes from the host        ->  bytes to the host
//   ==  the device model           !!  faults and link errors
//   ##  connections and lifetime   >>  control lines
// The exact texts are listed in `kxsim --help` and in doc/man/kxsim.md.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kxsim {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Appends to the file (created if needed). False when it cannot be opened.
    bool openFile(const std::string& path);
    // Keep the lines in memory as well (for tests).
    void keepInMemory(bool keep) { m_keep = keep; }
    // Also echo every line on standard error.
    void echoToStderr(bool echo) { m_echo = echo; }
    // Also hands every event (mark, text) to the observer, in order, on the thread
    // that traced it (the web panel's link view). It must not trace itself.
    using Observer = std::function<void(const char* mark, const std::string& text)>;
    void setObserver(Observer observer);

    void event(const char* mark, const std::string& text);
    void fromHost(const std::string& text) { event("<-", text); }
    void toHost(const std::string& text) { event("->", text); }
    void model(const std::string& text) { event("==", text); }
    void fault(const std::string& text) { event("!!", text); }
    void system(const std::string& text) { event("##", text); }
    void control(const std::string& text) { event(">>", text); }

    // Lines kept in memory, without their time stamp ("MARK text").
    std::vector<std::string> lines() const;
    void clearLines();

private:
    mutable std::mutex m_mutex;
    std::FILE* m_file = nullptr;
    bool m_keep = false;
    bool m_echo = false;
    Observer m_observer;
    std::vector<std::string> m_lines;
};

}  // namespace kxsim
