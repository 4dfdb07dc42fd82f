// The profile-file reader: GetPrivateProfileString and GetPrivateProfileInt on
// arbitrary file content, with output buffers of exactly the given size.
//
// Input: "section\nkey\ncontent of the file".
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/profile.h"
#include "fuzz_support.h"

// Writes the input's last part to a profile file and reads it with each pairing of four sections
// and four keys, as text and as a number. Only the text length is checked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::privateDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int sizes[] = {0, 1, 2, 8, 64, 3001};
    // The first byte also belongs to the section name; 65 % 6 is 5, which picks 3001.
    const int nSize = size > 0 ? sizes[data[0] % 6] : 64;
    const std::string section = kxfuzz::takeField(data, size);
    const std::string key = kxfuzz::takeField(data, size);
    const std::string path = kxfuzz::writeInput("profile.ini", data, size);

    const char* sections[] = {section.c_str(), "Operation", "Logging", "Events"};
    const char* keys[] = {key.c_str(), "StatusOkTimeout", "LogLevel", ""};
    for (const char* s : sections) {
        for (const char* k : keys) {
            // Allocated at the exact size so that a sanitizer can catch a write one byte past it;
            // size 0 still needs a valid pointer.
            std::unique_ptr<char[]> buffer(new char[nSize > 0 ? nSize : 1]);
            const int n =
                GetPrivateProfileString(s, k, "default", buffer.get(), nSize, path.c_str());
            // The length excludes the terminator, so size 8 allows 0 to 7.
            if (nSize > 0 &&
                (n < 0 || n >= nSize || std::strlen(buffer.get()) != static_cast<size_t>(n))) {
                kxfuzz::fail("GetPrivateProfileString length does not match its text");
            }
            GetPrivateProfileInt(s, k, -7, path.c_str());
        }
    }
    return 0;
}
