/*
 * Gives each library's version as a fixed text, "Version: " included.
 */
#include "common/version.h"

std::string getKXLogicsLibraryVersion(const char* /*applName*/) {
    return "Version: 2.4.2.5";
}

std::string getWirelloLibraryVersion(const char* /*applName*/) {
    return "Version: 1.4.5.0";
}
