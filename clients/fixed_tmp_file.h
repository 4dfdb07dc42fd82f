// The clients' fixed files under /tmp.
//
// /tmp is shared by every user, so a fixed name there may have been planted by
// someone else. These files are opened without following a symbolic link, only when
// they are regular files owned by the user running the program, and are created
// readable and writable by the user alone.
// A refused file is reported with one line on standard error, once per file and run
// of the program however often it is tried again; the caller goes on without it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

enum class FixedFileMode {
    Truncate,  // like fopen "w"
    Append     // like fopen "a"
};

struct FileCloser {
    void operator()(std::FILE* file) const;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The directory of the fixed files: /tmp. For tests only, the environment variable
// KXCLIENTS_TEST_TMPDIR names another one in its place when it is set and not empty,
// so that test runs on one machine never share the files (nor disturb a client that
// someone runs by hand meanwhile). Everything else about the files stays the same.
constexpr const char* FIXED_TMP_DIR = "/tmp";
constexpr const char* FIXED_TMP_DIR_TEST_VARIABLE = "KXCLIENTS_TEST_TMPDIR";

// The path of the fixed file name ("kxpay", "valuepayed", ...): FIXED_TMP_DIR + "/" +
// name, or the test directory in its place.
std::string fixedTmpPath(const std::string& name);

// Why a file found under a fixed name is not to be used: a symbolic link, not a
// regular file, or owned by another user than the one running the program. Empty when
// it is ours.
std::string whyNotOurs(const struct stat& info);

// Opens path for writing; null (after the one line on standard error) when refused.
FilePtr openFixedFile(const std::string& path, FixedFileMode mode, const char* program);

// Opens, writes text and closes; false (after the one line) when refused.
bool writeFixedFile(const std::string& path, FixedFileMode mode, const std::string& text,
                    const char* program);
