#include "utils/kxlog/merge.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "utils/kxlog/call_text.h"
#include "utils/kxlog/driver_lines.h"
#include "utils/kxlog/library_lines.h"
#include "utils/kxlog/request_text.h"
#include "utils/kxlog/trace_lines.h"

namespace kxlog {

namespace {

// An error is copied into the error log with a time stamp of its own.
constexpr long kCopySlackMs = 50;

// How far into another file's lines of the same millisecond a cause is looked for.
constexpr std::size_t kCauseLookLines = 64;

const std::string kDriverRequestHead = "Wirello kx_002(): Req = \"";

// Order between files within one millisecond, where no cause decides: what comes
// from the device first (the simulator's control line and sending, the driver's
// receiving and handing on, the logic receiving, the callbacks), then what goes to
// it (calls, requests, frames), the error log's own lines last.
int rank(const Entry& entry) {
    const std::string& mark = entry.marker;
    switch (entry.source) {
        case Source::Trace:
            if (mark == ">>")
                return 0;
            return mark == "->" || mark == "==" ? 1 : 10;
        case Source::Protocol:
            return mark == "<-" ? 2 : 9;
        case Source::Driver:
            if (mark == "<-")
                return 2;
            return mark == "<=" ? 3 : 8;
        case Source::Logic:
            if (mark == "<-")
                return 4;
            return mark == "<=" ? 5 : 7;
        case Source::Api:
            return mark == "<=" ? 5 : 6;
        case Source::Error:
            return 11;
    }
    return 11;
}

// The request text of a driver line "Wirello kx_002(): Req = "R". Calling ...".
bool driverRequestText(const Entry& entry, std::string& request) {
    if (entry.source != Source::Driver || entry.marker != "=>" ||
        entry.text.compare(0, kDriverRequestHead.size(), kDriverRequestHead) != 0)
        return false;
    const std::size_t end = entry.text.rfind("\". Calling");
    if (end == std::string::npos || end < kDriverRequestHead.size())
        return false;
    request = entry.text.substr(kDriverRequestHead.size(), end - kDriverRequestHead.size());
    return true;
}

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a logic-log text is about the session operation behind the interface call
// `call` ("amountDueKX": "CKXLogics::amountDue(1870, ...)", "CKXLogics::amountDue: ...").
bool namesOperationOf(const std::string& text, const std::string& call) {
    if (call.size() < 3 || call.compare(call.size() - 2, 2, "KX") != 0)
        return false;
    const std::string head = "CKXLogics::" + call.substr(0, call.size() - 2);
    return text.compare(0, head.size(), head) == 0 &&
           (text.size() == head.size() || !isIdentifierChar(text[head.size()]));
}

// The driver's answer to a request: a failure or a result comes after it.
bool isDriverAnswer(const Entry& entry) {
    return entry.source == Source::Driver && entry.marker == "==" && isAnswerText(entry.text);
}

// Whether `cause` is a line that `effect` follows from, as the logs show it: a
// message received by the driver before the logic library has it, a message before
// the callback it raises, an interface call before its operation in the logic log
// and the operation's lines and the driver's answer before the call's result and
// the logic library's failure lines, a request before the driver
// takes it, and the simulator's frames before the driver has them and after the
// driver sent them.
bool causes(const Entry& cause, const Entry& effect) {
    if (cause.foreign || effect.foreign)
        return false;
    const std::string& mark = effect.marker;
    std::string text;
    CallLine call;
    ResultLine result;
    switch (effect.source) {
        case Source::Logic:
            if (mark == "<-")
                return cause.source == Source::Driver &&
                       (cause.marker == "<=" || cause.marker == "<-") && cause.text == effect.text;
            if (mark == "=>")
                return cause.source == Source::Api && cause.marker == "=>" &&
                       parseCall(cause.text, call) && namesOperationOf(effect.text, call.name);
            return mark == "!!" && isDriverAnswer(cause);
        case Source::Api:
            if (mark == "<=")
                return cause.source == Source::Logic && cause.marker == "<-";
            return (mark == "==" || mark == "!!") && parseResult(effect.text, result) &&
                   ((cause.source == Source::Logic && namesOperationOf(cause.text, result.name)) ||
                    isDriverAnswer(cause));
        case Source::Driver:
            if (mark == "<-")
                return cause.source == Source::Trace && cause.marker == "->" &&
                       traceFrameText(cause.text, text) && text == effect.text;
            if (driverRequestText(effect, text))
                return cause.source == Source::Logic && cause.marker == "->" && cause.text == text;
            return false;
        case Source::Trace:
            return mark == "<-" && cause.source == Source::Driver && cause.marker == "->" &&
                   traceFrameText(effect.text, text) && text == cause.text;
        default:
            return false;
    }
}

}  // namespace

Entry parseLine(const std::string& line, Source source) {
    switch (source) {
        case Source::Api:
        case Source::Logic:
            return parseLibraryLine(line, source);
        case Source::Error:
            return parseErrorLine(line);
        case Source::Driver:
            return parseDriverLine(line);
        case Source::Protocol:
            return parseProtocolLine(line);
        case Source::Trace:
            return parseTraceLine(line);
    }
    return parseLibraryLine(line, source);
}

std::vector<Entry> parseLines(const std::vector<std::string>& lines, Source source) {
    std::vector<Entry> entries;
    entries.reserve(lines.size());
    long previous = -1;
    for (const std::string& line : lines) {
        Entry entry = parseLine(line, source);
        if (entry.timeMs < 0)
            entry.timeMs = previous;
        else
            previous = entry.timeMs;
        entries.push_back(std::move(entry));
    }
    long next = -1;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->timeMs >= 0)
            next = it->timeMs;
        else
            it->timeMs = next;
    }
    return entries;
}

std::vector<Entry> mergeByTime(std::vector<std::vector<Entry>> files, const std::string& date) {
    // Errors already in the interface or logic log, by text.
    std::multimap<std::string, long> libraryErrors;
    for (const auto& file : files) {
        for (const Entry& entry : file) {
            if ((entry.source == Source::Api || entry.source == Source::Logic) &&
                entry.marker == "!!")
                libraryErrors.emplace(entry.text, entry.timeMs);
        }
    }
    std::vector<std::vector<Entry>> kept(files.size());
    std::size_t total = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (Entry& entry : files[f]) {
            if (entry.source == Source::Error) {
                if (!date.empty() && !entry.date.empty() && entry.date != date)
                    continue;
                bool copy = false;
                const auto range = libraryErrors.equal_range(entry.text);
                for (auto it = range.first; it != range.second && !copy; ++it) {
                    copy = std::labs(it->second - entry.timeMs) <= kCopySlackMs;
                }
                if (copy)
                    continue;
            }
            kept[f].push_back(std::move(entry));
            ++total;
        }
    }

    // Each file's lines in their own order; between files by time, and within one
    // millisecond a line waits for its cause in another file, else by rank.
    std::vector<std::size_t> head(kept.size(), 0);
    auto blocked = [&](std::size_t f) {
        const Entry& effect = kept[f][head[f]];
        for (std::size_t g = 0; g < kept.size(); ++g) {
            if (g == f)
                continue;
            const std::size_t last = std::min(kept[g].size(), head[g] + kCauseLookLines);
            for (std::size_t j = head[g]; j < last && kept[g][j].timeMs <= effect.timeMs; ++j) {
                if (causes(kept[g][j], effect))
                    return true;
            }
        }
        return false;
    };
    std::vector<Entry> merged;
    merged.reserve(total);
    std::vector<std::size_t> candidates;
    while (merged.size() < total) {
        candidates.clear();
        for (std::size_t f = 0; f < kept.size(); ++f) {
            if (head[f] < kept[f].size())
                candidates.push_back(f);
        }
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            const Entry& x = kept[a][head[a]];
            const Entry& y = kept[b][head[b]];
            if (x.timeMs != y.timeMs)
                return x.timeMs < y.timeMs;
            return rank(x) < rank(y);
        });
        // The first whose cause is not still to come; when each waits for another
        // (no order fits them all), the first.
        std::size_t pick = candidates.front();
        const long earliest = kept[pick][head[pick]].timeMs;
        for (const std::size_t f : candidates) {
            if (kept[f][head[f]].timeMs != earliest)
                break;
            if (!blocked(f)) {
                pick = f;
                break;
            }
        }
        merged.push_back(std::move(kept[pick][head[pick]]));
        ++head[pick];
    }
    for (std::size_t i = 0; i < merged.size(); ++i)
        merged[i].order = i;
    return merged;
}

}  // namespace kxlog
