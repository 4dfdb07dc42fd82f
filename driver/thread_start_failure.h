// The log line of a delivery thread that could not be started.
#pragma once

#include <string>

namespace kxdelivery {

// The log line of a delivery thread that could not be started: ring position
// and error number, with an explanation for the known errors.
std::string threadStartFailureText(int index, int error);

}  // namespace kxdelivery
