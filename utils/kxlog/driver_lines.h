// Lines of the driver's files, KX_<Day>.log and KXProt_<Day>.log:
//   "wNN HH:MM:SS.mmm MK text"
// A received message whose amount the driver zeroed carries
// " (amount zeroed before delivered to cashregister)" after its text.
#pragma once

#include <string>

#include "utils/kxlog/entry.h"

namespace kxlog {

Entry parseDriverLine(const std::string& line);
Entry parseProtocolLine(const std::string& line);

}  // namespace kxlog
