/*
 * Turns trace lines into events for drawing and keeps the recent ones in a bounded queue shared
 * between threads. onTrace classifies and stamps an event before taking the mutex, then numbers
 * it, appends it and drops old ones. Readers call waitBeyond and since with the last number they
 * hold, so waiting and copying are separate steps. close ends the waits but leaves the events
 * readable.
 */
#include "sim/panel_events.h"

#include "sim/sim_clock.h"
#include "utils/kxlog/device_text.h"
#include "utils/kxlog/request_text.h"
#include "utils/kxlog/trace_lines.h"

namespace kxsim {

namespace {

void stamp(LinkEvent& event) {
    const WallTime now = wallNow();
    event.timeMs = now.epochMs;
    event.time = now.clock;
}

bool startsWith(const std::string& text, const char* head) {
    return text.compare(0, std::char_traits<char>::length(head), head) == 0;
}

}  // namespace

LinkEvent LinkEventLog::describe(const std::string& mark, const std::string& text, int decimals) {
    LinkEvent event;
    event.text = text;
    const bool fromHost = mark == "<-";
    if (fromHost || mark == "->") {
        event.from = fromHost ? "host" : "device";
        std::string frame;
        if (text == "ENQ" || text == "ACK" || text == "NAK" || text == "EOT") {
            event.kind = text;
        } else if (kxlog::traceFrameText(text, frame)) {
            event.kind = "frame";
            event.text = frame;
            event.words = fromHost ? kxlog::describeFrame(frame, decimals)
                                   : kxlog::describeDeviceMessage(frame, decimals);
            // The check result stands in the trace text and not in the decoded frame, so text is
            // searched here.
            event.fault = text.find(" bad") != std::string::npos;
            if (event.fault)
                event.words += " (wrong check byte)";
        } else {
            // Bytes outside the protocol: ignored ones from the host, raw ones sent.
            event.kind = "bytes";
            event.fault = true;
        }
        // A NAK is the other side refusing a frame.
        event.fault = event.fault || event.kind == "NAK";
        return event;
    }
    if (mark == "!!") {
        event.kind = "fault";
        event.fault = true;
    } else if (mark == "==") {
        event.kind = "model";
    } else if (mark == ">>") {
        event.kind = "control";
        event.fault = startsWith(text, "error: ");
    } else {
        event.kind = "system";
    }
    return event;
}

LinkEventLog::LinkEventLog(int decimals, std::size_t maxExchanges, std::size_t maxEvents)
    : m_decimals(decimals), m_maxExchanges(maxExchanges), m_maxEvents(maxEvents) {}

void LinkEventLog::onTrace(const char* mark, const std::string& text) {
    LinkEvent event = describe(mark, text, m_decimals);
    stamp(event);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An ENQ is counted before it is stored, so it belongs to the exchange it opens; events
        // before the first ENQ carry 0.
        if (event.kind == "ENQ")
            ++m_exchange;
        event.seq = ++m_seq;
        event.exchange = m_exchange;
        m_events.push_back(std::move(event));
        // Both limits cut from the front, which holds the lowest numbers. With 300 exchanges kept,
        // the ENQ that makes m_exchange 301 drops those of exchange 1, since 1 + 300 <= 301. The
        // event limit also bounds a single long exchange.
        while (!m_events.empty() && (m_events.size() > m_maxEvents ||
                                     m_events.front().exchange + m_maxExchanges <= m_exchange)) {
            m_events.pop_front();
        }
    }
    m_changed.notify_all();
}

// Returns copies, so the caller can format and send them without the lock while onTrace drops old
// entries.
std::vector<LinkEvent> LinkEventLog::since(std::uint64_t after) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LinkEvent> events;
    for (const auto& event : m_events) {
        if (event.seq > after)
            events.push_back(event);
    }
    return events;
}

bool LinkEventLog::waitBeyond(std::uint64_t after, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping, so an event that came in since the last read
    // returns at once.
    m_changed.wait_for(lock, timeout, [&] { return m_closed || m_seq > after; });
    return m_seq > after && !m_closed;
}

std::uint64_t LinkEventLog::lastSeq() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seq;
}

void LinkEventLog::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so a waiter cannot test m_closed and then miss the wake-up.
        m_closed = true;
    }
    m_changed.notify_all();
}

bool LinkEventLog::closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

nlohmann::json toJson(const LinkEvent& event) {
    return nlohmann::json{
        {"seq", event.seq},   {"exchange", event.exchange}, {"timeMs", event.timeMs},
        {"time", event.time}, {"from", event.from},         {"kind", event.kind},
        {"text", event.text}, {"words", event.words},       {"fault", event.fault}};
}

}  // namespace kxsim
