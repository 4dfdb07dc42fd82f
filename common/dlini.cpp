#include "common/dlini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "common/settings_file.h"
#include "common/settings_string.h"

void dlini_file_closer::operator()(std::FILE* file) const {
    if (file != nullptr) {
        std::fclose(file);  // closing the descriptor releases the lock
    }
}

std::string dlini_int_ResolveFileName(const char* fileName) {
    return fileName == nullptr ? std::string("win.ini") : std::string(fileName);
}

namespace {

// How long a lookup waits for the advisory lock before it reads without it: anyone
// who can read a settings file can also lock it, and a lock held for ever must not
// hold initKX with it.
constexpr std::chrono::milliseconds kLockWait(2000);
constexpr std::chrono::milliseconds kLockRetry(10);

// Files whose lock was not granted within kLockWait: their next lookups try the lock
// once and do not wait again until it has been granted once more.
struct ContendedFiles {
    std::mutex mutex;
    std::set<std::string> names;  // guarded by mutex
};

ContendedFiles& contendedFiles() {
    static ContendedFiles files;  // made at first use, whenever that is
    return files;
}

bool isContended(const std::string& fileName) {
    ContendedFiles& files = contendedFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    return files.names.count(fileName) != 0;
}

// Records the outcome of a lock attempt; true when the file was not marked before.
bool markContended(const std::string& fileName, bool contended) {
    ContendedFiles& files = contendedFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    if (contended) {
        return files.names.insert(fileName).second;
    }
    files.names.erase(fileName);
    return false;
}

enum class LockResult { Granted, Busy, Failed };

LockResult tryLock(int fd, int lockType) {
    for (;;) {
        if (::flock(fd, lockType | LOCK_NB) == 0) {
            return LockResult::Granted;
        }
        if (errno == EWOULDBLOCK) {
            return LockResult::Busy;
        }
        if (errno != EINTR) {
            return LockResult::Failed;
        }
    }
}

// Takes the lock, waiting at most kLockWait (not at all for a file whose lock was
// busy at its last lookup).
LockResult lockBounded(int fd, int lockType, const std::string& fileName) {
    LockResult result = tryLock(fd, lockType);
    if (result != LockResult::Busy || isContended(fileName)) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (result == LockResult::Busy && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLockRetry);
        result = tryLock(fd, lockType);
    }
    return result;
}

}  // namespace

dlini_file_t dlini_int_Open(const std::string& fileName, dlini_bool_t write) {
    const int fd = kxOpenSettingsFile(fileName, write == dliniTrue);
    if (fd < 0) {
        const int error = errno;
        // not a regular file: "not found", silently
        if (error != EINVAL && kxFirstReportOf("open", fileName)) {
            errno = error;
            std::perror("INI open failed:");
        }
        return dlini_file_t();
    }
    const int lockType = write == dliniTrue ? LOCK_EX : LOCK_SH;
    const LockResult locked = lockBounded(fd, lockType, fileName);
    if (locked == LockResult::Failed) {
        ::close(fd);
        return dlini_file_t();
    }
    if (locked == LockResult::Busy) {
        if (markContended(fileName, true)) {
            std::fprintf(stderr,
                         write == dliniTrue
                             ? "Settings file %s stays locked by another process: not written\n"
                             : "Settings file %s stays locked by another process: read without "
                               "the lock\n",
                         fileName.c_str());
        }
        if (write == dliniTrue) {  // never written without the lock
            ::close(fd);
            return dlini_file_t();
        }
    } else {
        markContended(fileName, false);
    }
    std::FILE* stream = ::fdopen(fd, write == dliniTrue ? "r+" : "r");
    if (stream == nullptr) {
        ::close(fd);
        return dlini_file_t();
    }
    return dlini_file_t(stream);
}

void dlini_int_Close(dlini_file_t& file) {
    file.reset();
}

std::string dlini_int_CreateResolvedSectionName(const std::string& section) {
    return "[" + section + "]";
}

void dlini_int_DestroyResolvedSectionName(std::string& resolved) {
    resolved.clear();
    resolved.shrink_to_fit();
}

namespace {

// Reads up to maxChars characters or through the next line feed. A NUL byte ends the
// text of the piece (the rest of the piece is consumed but ignored).
bool readPiece(std::FILE* file, std::size_t maxChars, std::string& piece) {
    piece.clear();
    std::size_t taken = 0;
    while (taken < maxChars) {
        const int c = std::getc(file);
        if (c == EOF) {
            break;
        }
        ++taken;
        piece.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    if (taken == 0) {
        return false;
    }
    const std::string::size_type nul = piece.find('\0');
    if (nul != std::string::npos) {
        piece.resize(nul);
    }
    return true;
}

}  // namespace

bool dlini_int_ReadLine(std::FILE* file, std::string& line) {
    // Nothing beyond the first KX_SETTINGS_FILE_MAX bytes is read.
    const long position = std::ftell(file);
    if (position < 0 || static_cast<unsigned long>(position) >= KX_SETTINGS_FILE_MAX) {
        line.clear();
        return false;
    }
    return readPiece(file, DLINI_LINE_MAX, line);
}

void dlini_int_ChopComment(std::string& text) {
    const std::string::size_type semicolon = text.find(';');
    if (semicolon != std::string::npos) {
        text.resize(semicolon);
    }
}

void dlini_int_ChopCrap(std::string& text) {
    const std::string::size_type last = text.find_last_not_of("\n\r ");
    text.resize(last == std::string::npos ? 0 : last + 1);
}

std::string dlini_int_strupr(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string dlini_int_strlwr(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int dlini_int_stricmp(const std::string& a, const std::string& b) {
    return dlini_int_strupr(a).compare(dlini_int_strupr(b));
}

bool dlini_int_FindSection(std::FILE* file, const std::string& section) {
    std::string header = dlini_int_CreateResolvedSectionName(section);
    std::rewind(file);
    std::string line;
    bool found = false;
    while (dlini_int_ReadLine(file, line)) {
        dlini_int_ChopComment(line);
        dlini_int_ChopCrap(line);
        if (dlini_int_stricmp(line, header) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        std::rewind(file);
    }
    dlini_int_DestroyResolvedSectionName(header);
    return found;
}

bool dlini_int_FindKey(std::FILE* file, const std::string& key) {
    std::string line;
    for (;;) {
        const long lineStart = std::ftell(file);
        if (lineStart < 0 || !dlini_int_ReadLine(file, line)) {
            return false;
        }
        if (line.compare(0, key.size(), key) == 0) {
            return std::fseek(file, lineStart, SEEK_SET) == 0;
        }
    }
}

bool SeekToKeysValue(std::FILE* file) {
    const long lineStart = std::ftell(file);
    std::string line;
    if (lineStart < 0 || !dlini_int_ReadLine(file, line)) {
        return false;
    }
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    return std::fseek(file, lineStart + static_cast<long>(equals) + 1, SEEK_SET) == 0;
}

bool dlini_int_ReadValue(std::FILE* file, std::string& value) {
    if (!readPiece(file, DLINI_VALUE_MAX, value)) {
        value.clear();
        return false;
    }
    dlini_int_ChopComment(value);
    dlini_int_ChopCrap(value);
    return !value.empty();
}

int dlini_int_StringToPositiveInteger(const std::string& text) {
    const int value = kxAtoi(text);
    return value < 0 ? 0 : value;
}
