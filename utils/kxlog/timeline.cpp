/*
 * Turns the merged log entries into timeline items, one pass in entry order. build hands each
 * entry not yet consumed to addEntry, which picks a category and wording by source and marker. A
 * call or request may search ahead for its result or answer, fold it into its own item and mark
 * that entry consumed, so it is not shown a second time. Where several logs record the same
 * message, m_sources decides which one tells it, and the other copies become debug or byte lines.
 * m_pendingLetter carries the letter of an unanswered request over to an answer that is shown
 * separately.
 */
#include "utils/kxlog/timeline.h"

#include "common/device_message.h"
#include "common/device_status.h"

#include "utils/kxlog/call_text.h"
#include "utils/kxlog/device_text.h"
#include "utils/kxlog/request_text.h"
#include "utils/kxlog/text_escapes.h"
#include "utils/kxlog/trace_lines.h"

namespace kxlog {

namespace {

// How far on a result or answer is looked for.
constexpr std::size_t kLookAheadLines = 20000;
constexpr long kLookAheadMs = 10 * 60 * 1000;

const std::string kRequestHead = "Wirello kx_002(): Req = \"";

Item item(const Entry& entry, Category category, const std::string& kind, const std::string& text,
          bool failed = false) {
    Item result;
    result.timeMs = entry.timeMs;
    result.category = category;
    result.kind = kind;
    result.text = text;
    result.failed = failed;
    return result;
}

std::string labelled(const Entry& entry) {
    return std::string(sourceName(entry.source)) + ": " + printable(entry.text);
}

// The request text of a driver "=>" line "Wirello kx_002(): Req = "...". Calling ...".
bool driverRequest(const std::string& text, std::string& request) {
    // The head includes the opening quote, so the request starts right behind it.
    if (text.compare(0, kRequestHead.size(), kRequestHead) != 0)
        return false;
    // Searching from the end keeps a request whole even if it contains the closing phrase itself.
    const std::size_t end = text.rfind("\". Calling");
    // If the only quote found is the head's own, end is one less than the head's size and the
    // length below would wrap around. An empty request, with end equal to the size, is accepted.
    if (end == std::string::npos || end < kRequestHead.size())
        return false;
    request = text.substr(kRequestHead.size(), end - kRequestHead.size());
    return true;
}

// A line with no message of its own, by its marker: an error, a setting or a debug line.
Item plainItem(const Entry& entry) {
    if (entry.marker == "!!" || entry.marker == "&&")
        return item(entry, Category::Error, "error", labelled(entry), true);
    if (entry.marker == "##")
        return item(entry, Category::Config, "config", labelled(entry));
    return item(entry, Category::Debug, "debug", labelled(entry));
}

bool isDeviceError(const std::string& text) {
    const MessageReader message(text);
    // hasHead is tested first, so the type and status are read only from a message that has them.
    return message.hasHead() && message.type() == MESSAGE_INFORMATION &&
           message.statusDigit() == deviceStatusDigit(DEVICE_ERROR);
}

bool isHostFrame(const std::string& text) {
    return !text.empty() && ((text[0] >= 'A' && text[0] <= 'H') || text[0] == 'X');
}

}  // namespace

// A failure answer starts with "X" and does not say which request it belongs to, so the name comes
// from the last request left unanswered. Without one it reads "request -> failed: ...". The
// pending letter is cleared after any answer, so it cannot name a later failure.
std::string TimelineBuilder::answerText(const std::string& answer) const {
    const char letter = answer.empty() ? '\0' : answer[0];
    const std::string request = requestName(letter == 'X' ? m_pendingLetter : letter);
    m_pendingLetter = '\0';
    return request + " -> " + describeAnswer(answer);
}

// Foreign entries do not count, so a log that holds nothing else does not suppress the copies of
// messages in other logs.
SourcesPresent sourcesIn(const std::vector<Entry>& entries) {
    SourcesPresent present;
    for (const Entry& entry : entries) {
        if (entry.foreign)
            continue;
        present.api = present.api || entry.source == Source::Api;
        present.logic = present.logic || entry.source == Source::Logic;
        present.driver = present.driver || entry.source == Source::Driver;
        present.trace = present.trace || entry.source == Source::Trace;
    }
    return present;
}

std::vector<Item> TimelineBuilder::build(const std::vector<Entry>& entries, bool lookAhead) const {
    std::vector<Item> items;
    items.reserve(entries.size());
    // One flag per entry, shared by all addEntry calls of this run. The result can hold fewer
    // items than there are entries.
    std::vector<bool> consumed(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!consumed[i])
            addEntry(entries, i, lookAhead, consumed, items);
    }
    return items;
}

void TimelineBuilder::addEntry(const std::vector<Entry>& entries, std::size_t index, bool lookAhead,
                               std::vector<bool>& consumed, std::vector<Item>& items) const {
    const Entry& entry = entries[index];
    // Looks for the first later entry that `match` accepts, and takes it.
    auto findLater = [&](auto match) -> const Entry* {
        if (!lookAhead)
            return nullptr;
        // For index 5 the search covers entries 6 to 20004 at most, fewer if the list ends first.
        const std::size_t last = std::min(entries.size(), index + kLookAheadLines);
        for (std::size_t j = index + 1; j < last; ++j) {
            // A later entry with a smaller time gives a negative difference and does not end the
            // search; the line limit still does.
            if (entries[j].timeMs - entry.timeMs > kLookAheadMs)
                break;
            if (!consumed[j] && match(entries[j])) {
                // Taking the entry here gives two requests of the same letter successive answers
                // rather than the same one.
                consumed[j] = true;
                return &entries[j];
            }
        }
        return nullptr;
    };
    // Shared by the logic and driver cases: both take the answer from the driver's "==" lines. It
    // adds one item, with the answer's words appended if an answer was found.
    auto request = [&](const std::string& text) {
        const char letter = text.empty() ? '\0' : text[0];
        const Entry* answer = findLater([&](const Entry& later) {
            // An "X" answer fits any request, so the first free one is taken. For an empty request
            // the letter is '\0', and only an "X" can match.
            return later.source == Source::Driver && later.marker == "==" &&
                   isAnswerText(later.text) && (later.text[0] == letter || later.text[0] == 'X');
        });
        std::string words = describeRequest(text, m_decimals);
        bool failed = false;
        if (answer != nullptr) {
            const std::string said = describeAnswer(answer->text);
            words += " -> " + said;
            // Every answer but "done" counts as failed, including a request sent once and not
            // confirmed.
            failed = said != "done";
            m_pendingLetter = '\0';
        } else {
            // Without an answer, because looking ahead is off or the limits were reached, the
            // letter is kept for answerText to use when the answer gets its own item.
            m_pendingLetter = letter;
        }
        items.push_back(item(entry, Category::Request, "request", words, failed));
    };

    // This comes before the marker and source are looked at; a foreign line is shown from its raw
    // text.
    if (entry.foreign) {
        items.push_back(item(entry, Category::Foreign, "?", printable(entry.raw)));
        return;
    }
    const std::string& mark = entry.marker;
    switch (entry.source) {
        case Source::Api: {
            CallLine call;
            ResultLine result;
            if (mark == "=>" && parseCall(entry.text, call)) {
                // Calls and results are paired by name alone, so the first free result of that
                // name is taken.
                const Entry* done = findLater([&](const Entry& later) {
                    ResultLine candidate;
                    return later.source == Source::Api && parseResult(later.text, candidate) &&
                           candidate.name == call.name;
                });
                // The matcher's parsed result is local to it, so the line taken is parsed again
                // here.
                if (done != nullptr && parseResult(done->text, result)) {
                    items.push_back(item(entry, Category::Call, "call", describeCall(call, &result),
                                         result.code != 0));
                } else {
                    // A call without a found result is not marked failed; if its result comes
                    // later, it becomes an item of its own below.
                    items.push_back(
                        item(entry, Category::Call, "call", describeCall(call, nullptr)));
                }
            } else if ((mark == "==" || mark == "!!") && parseResult(entry.text, result)) {
                // Reached by results that no call consumed. A "!!" line that does not parse as a
                // result ends as an error in plainItem.
                items.push_back(
                    item(entry, Category::Call, "call", describeResult(result), result.code != 0));
            } else if (mark == "<=") {
                const bool error = entry.text.compare(0, 10, "ErrorEvent") == 0;
                items.push_back(item(entry, Category::Event, "event",
                                     describeEvent(entry.text, m_decimals), error));
            } else {
                items.push_back(plainItem(entry));
            }
            return;
        }
        case Source::Logic:
            if (mark == "->") {
                request(entry.text);
            } else if (mark == "<-" && !m_sources.driver) {
                // Told from the logic log only when there is no driver log; otherwise the line
                // falls through to plainItem and stays as a debug line.
                items.push_back(item(entry, Category::Device, "device",
                                     describeDeviceMessage(entry.text, m_decimals),
                                     isDeviceError(entry.text)));
            } else if (mark == "<=" && !m_sources.api) {
                items.push_back(item(entry, Category::Event, "event", printable(entry.text)));
            } else {
                items.push_back(plainItem(entry));
            }
            return;
        case Source::Error:
            items.push_back(item(entry, Category::Error, "error", labelled(entry), true));
            return;
        case Source::Driver: {
            std::string text;
            if (mark == "<-") {
                // The driver's copy of a device message is shown whatever other logs are present,
                // as the logic and trace cases give way to it.
                std::string words = describeDeviceMessage(entry.text, m_decimals);
                if (entry.zeroedAmount)
                    words += " (amount zeroed for the cash register)";
                items.push_back(
                    item(entry, Category::Device, "device", words, isDeviceError(entry.text)));
            } else if (mark == "->" && isHostFrame(entry.text)) {
                items.push_back(item(entry, Category::Host, "host",
                                     "frame " + describeFrame(entry.text, m_decimals)));
            } else if (mark == "=>" && !m_sources.logic && driverRequest(entry.text, text)) {
                // Used only without a logic log, whose "->" lines would otherwise show the same
                // request twice.
                request(text);
            } else if (mark == "==" && isAnswerText(entry.text)) {
                // Only answers that no request consumed arrive here.
                items.push_back(item(entry, Category::Request, "answer", answerText(entry.text),
                                     describeAnswer(entry.text) != "done"));
            } else {
                items.push_back(plainItem(entry));
            }
            return;
        }
        case Source::Protocol:
            items.push_back(item(entry, Category::Bytes, "bytes",
                                 std::string(mark == "->"   ? "to device "
                                             : mark == "<-" ? "from device "
                                                            : mark + " ") +
                                     printable(entry.text)));
            return;
        case Source::Trace: {
            std::string frame;
            // In the trace "->" runs from the simulated device to the host, the reverse of the
            // driver log. With a driver or logic log present, the frame drops to the byte lines at
            // the end of this chain.
            if (mark == "->" && traceFrameText(entry.text, frame) && !m_sources.driver &&
                !m_sources.logic) {
                items.push_back(item(entry, Category::Device, "device",
                                     describeDeviceMessage(frame, m_decimals),
                                     isDeviceError(frame)));
            } else if (mark == ">>") {
                items.push_back(item(entry, Category::Sim, "sim", "control: " + entry.text));
            } else if (mark == "!!" || mark == "##") {
                items.push_back(item(entry, Category::Sim, "sim", entry.text));
            } else if (mark == "==") {
                items.push_back(item(entry, Category::Debug, "sim", entry.text));
            } else {
                // Takes whatever is left, so any marker other than "->" is worded as coming from
                // the host.
                items.push_back(
                    item(entry, Category::Bytes, "sim",
                         std::string(mark == "->" ? "to host " : "from host ") + entry.text));
            }
            return;
        }
    }
}

}  // namespace kxlog
