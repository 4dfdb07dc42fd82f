// Bytes of log texts for the timeline and the scripts. The loggers write control
// bytes escaped; kxUnescapeLogText (common/log_escapes.h) undoes that.
#pragma once

#include <string>

namespace kxlog {

// True for a text of one or more ASCII digits and nothing else.
bool allDigits(const std::string& text);

// The text for a terminal: printable ASCII as it is, every other byte as \xNN.
std::string printable(const std::string& text);
// A text for a kxsim control line: printable, with backslashes doubled.
std::string scriptText(const std::string& text);

}  // namespace kxlog
