// Helpers of kxbench: a private environment. kxsim, the library's interface and the
// process figures come from the test-support library.
#pragma once

#include <string>

namespace kxbench {

// Points HOME, KXLOGS and KXCONFIG into a fresh directory (removed by cleanup()),
// writes kxlogics.ini and wirello.ini there and makes it the working directory.
// With logsOff the optional log lines of the library and the driver are turned off.
std::string makeEnvironment(const std::string& operationSection, bool logsOff);
void cleanup(const std::string& dir);

}  // namespace kxbench
