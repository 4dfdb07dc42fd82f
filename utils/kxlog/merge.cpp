#include "utils/kxlog/merge.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "utils/kxlog/driver_lines.h"
#include "utils/kxlog/library_lines.h"
#include "utils/kxlog/trace_lines.h"

namespace kxlog {

namespace {

// An error is copied into the error log with a time stamp of its own.
constexpr long kCopySlackMs = 50;

// Order between files within one millisecond. A callback follows the device
// message that caused it, though the interface log comes first otherwise.
int rank(const Entry& entry) {
    const int base = static_cast<int>(entry.source) * 2;
    if (entry.source == Source::Api && entry.marker == "<=")
        return static_cast<int>(Source::Driver) * 2 + 1;
    return base;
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
    std::vector<Entry> merged;
    for (auto& file : files) {
        for (Entry& entry : file) {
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
            merged.push_back(std::move(entry));
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) {
        if (a.timeMs != b.timeMs)
            return a.timeMs < b.timeMs;
        return rank(a) < rank(b);
    });
    for (std::size_t i = 0; i < merged.size(); ++i)
        merged[i].order = i;
    return merged;
}

}  // namespace kxlog
