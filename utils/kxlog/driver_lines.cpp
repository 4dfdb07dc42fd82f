/*
 * Reads driver and protocol lines through parseLibraryLine, and turns the driver's zeroed-amount
 * note into a flag.
 */
#include "utils/kxlog/driver_lines.h"

#include "utils/kxlog/library_lines.h"

namespace kxlog {

namespace {

const std::string kZeroed = " (amount zeroed before delivered to cashregister)";

}  // namespace

Entry parseDriverLine(const std::string& line) {
    Entry entry = parseLibraryLine(line, Source::Driver);
    // With the note cut off, text is the bare device message again; raw still holds the line as
    // read.
    if (!entry.foreign && entry.marker == "<-" && entry.text.size() >= kZeroed.size() &&
        entry.text.compare(entry.text.size() - kZeroed.size(), kZeroed.size(), kZeroed) == 0) {
        entry.text.resize(entry.text.size() - kZeroed.size());
        entry.zeroedAmount = true;
    }
    return entry;
}

Entry parseProtocolLine(const std::string& line) {
    return parseLibraryLine(line, Source::Protocol);
}

}  // namespace kxlog
