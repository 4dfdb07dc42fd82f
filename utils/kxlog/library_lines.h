// Lines of the logic library's files. Interface and logic log:
//   "wNN HH:MM:SS.mmm MK text"
// error log, with the date and weekday in front:
//   "YYYY-MM-DD Day wNN HH:MM:SS.mmm MK text"
// A line that does not fit comes back foreign, with its raw text kept.
#pragma once

#include <cstddef>
#include <string>

#include "utils/kxlog/entry.h"

namespace kxlog {

// Splits "wNN HH:MM:SS.mmm MK text" starting at line[pos] into entry's time,
// marker and text (unescaped). False when the line does not have that form.
bool splitWeekLine(const std::string& line, std::size_t pos, Entry& entry);

// kxapi and kxlogic lines (source Api or Logic); the driver's KX_ and KXProt_ lines
// have the same form.
Entry parseLibraryLine(const std::string& line, Source source);
// kxerror lines.
Entry parseErrorLine(const std::string& line);

}  // namespace kxlog
