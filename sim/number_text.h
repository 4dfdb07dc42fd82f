// Whole numbers in the simulator's control lines, options and cash-content texts.
#pragma once

#include <string>

namespace kxsim {

// Reads a text of 1 to 9 decimal digits and nothing else (no sign, no blanks) that is
// at most maximum. On success sets value and returns true; otherwise leaves value as
// it was and returns false.
bool readNumber(const std::string& text, long maximum, long& value);

}  // namespace kxsim
