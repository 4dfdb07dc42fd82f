// Version texts of the two libraries.
#pragma once

#include <string>

// "Version: 2.4.2.5". The argument is ignored.
std::string getKXLogicsLibraryVersion(const char* applName = nullptr);
// "Version: 1.4.5.0". The argument is ignored.
std::string getWirelloLibraryVersion(const char* applName = nullptr);
