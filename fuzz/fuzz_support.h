// Shared set-up of the fuzz targets: logs and configuration go to a private
// temporary directory, never to the user's home.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kxfuzz {

// Points HOME, KXLOGS and KXCONFIG at a fresh directory under $TMPDIR (once).
inline const std::string& privateDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        std::string path = made ? std::string(made) : std::string("/tmp");
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("KXLOGS", path.c_str(), 1);
        ::setenv("KXCONFIG", path.c_str(), 1);
        if (::chdir(path.c_str()) != 0) {
            std::perror("chdir");
        }
        return path;
    }();
    return dir;
}

// Writes the bytes into a file of the private directory and returns its path.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size) {
    const std::string path = privateDir() + "/" + name;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0 && std::fwrite(data, 1, size, file) != size) {
            std::perror("fwrite");
        }
        std::fclose(file);
    }
    return path;
}

// Takes the bytes up to the first separator (or the end) off the front of the input.
inline std::string takeField(const uint8_t*& data, size_t& size, uint8_t separator = '\n') {
    std::string field;
    while (size > 0) {
        const uint8_t byte = *data++;
        --size;
        if (byte == separator) {
            break;
        }
        field.push_back(static_cast<char>(byte));
    }
    return field;
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace kxfuzz
