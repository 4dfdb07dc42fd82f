// From merged log lines to the timeline: one item per call (with its result), per
// callback, per request to the driver (with its answer), per device message, and
// the rest (errors, trace, configuration, link bytes) for the views that want them.
//
// The same device message is written up to four times (driver received, driver
// handed on, logic received, simulator sent); the timeline shows one copy: the
// driver's if its log is there, else the logic log's, else the simulator's.
#pragma once

#include <string>
#include <vector>

#include "utils/kxlog/entry.h"

namespace kxlog {

enum class Category {
    Call,     // an interface call with its result
    Event,    // a callback to the cash register
    Request,  // a request to the driver, with its answer
    Device,   // a message from the device
    Host,     // a frame sent to the device
    Bytes,    // bytes on the line (protocol log, simulator link events)
    Sim,      // the simulator: control lines, faults, connections
    Error,    // an error line
    Config,   // configuration, start-up and shut-down
    Debug,    // trace of the logic, the driver, the simulator
    Foreign   // a line that is not of its file's format
};

struct Item {
    long timeMs = -1;
    Category category = Category::Foreign;
    std::string kind;     // the column word: "call", "device", ...
    std::string text;     // in words, printable
    bool failed = false;  // a failed call, a device error: shown with --errors
};

struct SourcesPresent {
    bool api = false;
    bool logic = false;
    bool driver = false;
    bool trace = false;
};

SourcesPresent sourcesIn(const std::vector<Entry>& entries);

class TimelineBuilder {
public:
    TimelineBuilder(int decimals, SourcesPresent sources)
        : m_decimals(decimals), m_sources(sources) {}

    // The files seen so far (the live view finds more as they appear).
    void setSources(SourcesPresent sources) { m_sources = sources; }

    // Items of the entries in order. With lookAhead, a call is shown with its result
    // and a request with its answer (searched further on in the entries); without
    // (the live view), results and answers are items of their own, an answer named
    // after its request (remembered from earlier builds of the same builder).
    std::vector<Item> build(const std::vector<Entry>& entries, bool lookAhead) const;

private:
    void addEntry(const std::vector<Entry>& entries, std::size_t index, bool lookAhead,
                  std::vector<bool>& consumed, std::vector<Item>& items) const;
    // "enable pay-in -> done": the answer with the request it answers.
    std::string answerText(const std::string& answer) const;

    int m_decimals;
    SourcesPresent m_sources;
    // The letter of the last request whose answer is still to come: the driver
    // serves one request at a time, and a failure ("X") names none.
    mutable char m_pendingLetter = '\0';
};

}  // namespace kxlog
