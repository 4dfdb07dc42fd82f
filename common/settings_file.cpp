/*
 * Opens settings files so that a path naming something else neither blocks the caller nor passes
 * for one. The file is opened non-blocking, its type is checked on the descriptor, and blocking
 * mode is put back before the caller receives the descriptor, which it must close. An oversized
 * file still opens; the report about it goes through a record of kind and path shared by all
 * threads under a mutex.
 */
#include "common/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

bool kxFirstReportOf(const char* kind, const std::string& path) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> reported;  // guarded by mutex
    try {
        std::lock_guard<std::mutex> lock(mutex);
        return reported.emplace(kind, path).second;
    } catch (...) {
        return false;  // out of memory: the line is left out rather than repeated
    }
}

namespace {

// Reports an oversized file once per path and process: the profile readers open
// their file again for every key.
void reportOversized(const std::string& path) {
    if (kxFirstReportOf("oversized", path)) {
        std::fprintf(
            stderr,
            "Settings file %s is larger than %zu bytes: only the first %zu bytes are read\n",
            path.c_str(), KX_SETTINGS_FILE_MAX, KX_SETTINGS_FILE_MAX);
    }
}

}  // namespace

int kxOpenSettingsFile(const std::string& path, bool write) {
    // The type is known only after the open, so the flags must suit every type: O_NONBLOCK keeps a
    // FIFO without a writer from blocking, O_NOCTTY keeps a terminal from becoming the controlling
    // one.
    const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // Checking the descriptor, not the path, means the file examined is the one opened, even if
    // the path is replaced in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        // close may overwrite errno, so the error of fcntl is carried across it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (static_cast<unsigned long long>(info.st_size) > KX_SETTINGS_FILE_MAX) {
        reportOversized(path);
    }
    return fd;
}

bool kxIsSettingsFile(const std::string& path) {
    const int fd = kxOpenSettingsFile(path);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}
