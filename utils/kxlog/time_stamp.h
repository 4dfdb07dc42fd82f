// The time stamps of the log lines: "wNN HH:MM:SS.mmm" in the libraries' and the
// driver's files, "HH:MM:SS.mmm" in the kxsim trace.
#pragma once

#include <cstddef>
#include <string>

namespace kxlog {

// Reads "HH:MM:SS.mmm" at text[pos]; milliseconds since midnight, or -1.
long parseClock(const std::string& text, std::size_t pos);
// Reads a time given on the command line: "HH:MM", "HH:MM:SS" or "HH:MM:SS.mmm".
long parseClockOption(const std::string& text);
// "HH:MM:SS.mmm"
std::string formatClock(long ms);

}  // namespace kxlog
