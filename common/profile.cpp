/*
 * Reads single values from INI-style files, opening and closing the file within each call. Both
 * readers share one search, which leaves the value in a string before the file is closed. Without
 * a file, the integer reader still gives its default, but the string reader does not use
 * lpDefault.
 */
#include "common/profile.h"

#include <algorithm>
#include <string>

#include "common/dlini.h"

namespace {

// Finds section, key and value in an open file.
bool findValue(std::FILE* file, const char* section, const char* key, std::string& value) {
    // The steps must run in this order, as each continues from the file position the one before it
    // left; the first failure ends the search.
    return dlini_int_FindSection(file, section) && dlini_int_FindKey(file, key) &&
           SeekToKeysValue(file) && dlini_int_ReadValue(file, value);
}

}  // namespace

int GetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* fileName) {
    if (section == nullptr || key == nullptr) {
        return nDefault;
    }
    dlini_file_t file = dlini_int_Open(dlini_int_ResolveFileName(fileName), dliniFalse);
    if (!file) {
        return nDefault;
    }
    std::string value;
    const bool found = findValue(file.get(), section, key, value);
    dlini_int_Close(file);
    return found ? dlini_int_StringToPositiveInteger(value) : nDefault;
}

int GetPrivateProfileString(const char* section, const char* key, const char* lpDefault,
                            char* buffer, int nSize, const char* fileName) {
    if (section == nullptr || key == nullptr || buffer == nullptr || nSize <= 0) {
        return 0;
    }
    dlini_file_t file = dlini_int_Open(dlini_int_ResolveFileName(fileName), dliniFalse);
    if (!file) {
        return 0;
    }
    std::string value;
    const bool found = findValue(file.get(), section, key, value);
    dlini_int_Close(file);
    if (!found) {
        value = lpDefault == nullptr ? std::string() : std::string(lpDefault);
    }
    // One place is kept for the terminator: a 10-character value with nSize 8 copies 7 characters
    // and returns 7.
    const std::size_t count = std::min(value.size(), static_cast<std::size_t>(nSize) - 1);
    std::copy_n(value.data(), count, buffer);
    buffer[count] = '\0';
    return static_cast<int>(count);
}
