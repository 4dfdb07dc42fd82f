// Reading the files and merging their lines by time into one sequence.
#pragma once

#include <string>
#include <vector>

#include "utils/kxlog/entry.h"
#include "utils/kxlog/log_files.h"

namespace kxlog {

// One line of a file of the given kind.
Entry parseLine(const std::string& line, Source source);

// The parsed lines of one file, in file order. A foreign line takes the time of the
// line before it (or after it, at the start), so it keeps its place in the merge.
std::vector<Entry> parseLines(const std::vector<std::string>& lines, Source source);

// Merges the lines of several files by time, each file's lines in their order.
// Within one millisecond a line comes after its cause in another file where the
// logs show it (a device message as the driver received it before the logic
// library's copy, the message before the callback it raised, an interface call
// before its operation in the logic log, that operation's lines and the
// driver's answer before the call's result, a request before the driver took it, the simulator's
// frames before and after the driver's); otherwise what comes from the device goes first, then what
// goes to it, the error log's own lines last. Error-log lines of other dates than `date` (when
// given) are left out, and so are error-log copies of an error that the interface or logic log
// holds.
std::vector<Entry> mergeByTime(std::vector<std::vector<Entry>> files, const std::string& date);

}  // namespace kxlog
