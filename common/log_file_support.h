// Pieces shared by the logic library's logger and the driver's logger: the
// clock, time stamps and names of days and months, the choice and creation of
// the log directory, path building, the rotation of a log file by the
// marker at its start, and the escaping of control bytes in log lines.
//
// Header only, so that each library compiles its own (hidden) copy.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kxlog {

// Local time with microseconds.
struct LogClockReading {
    std::tm local{};
    long microseconds = 0;
};

// Tests replace the clock through this hook; null means the system clock.
using LogClockHook = LogClockReading (*)();
inline std::atomic<LogClockHook> g_pfnLogClockHook{nullptr};

inline LogClockReading readLogClock() {
    if (LogClockHook hook = g_pfnLogClockHook.load()) {
        return hook();
    }
    using namespace std::chrono;
    const long long micros =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    LogClockReading reading;
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    reading.microseconds = static_cast<long>(micros % 1000000);
    localtime_r(&seconds, &reading.local);
    return reading;
}

inline std::string formatTime(const std::tm& time, const char* format) {
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &time);
    return std::string(buffer, length);
}

// Week of the year, Monday as first day, "00" to "53".
inline std::string weekNumberText(const std::tm& time) {
    return formatTime(time, "%W");
}
inline int weekNumber(const std::tm& time) {
    return std::atoi(weekNumberText(time).c_str());
}
inline int yearNumber(const std::tm& time) {
    return time.tm_year + 1900;
}

// "%Y-%m-%d"
inline std::string dateText(const std::tm& time) {
    return formatTime(time, "%Y-%m-%d");
}

// English abbreviations, independent of the locale (as asctime gives them).
inline std::string weekdayAbbreviation(const std::tm& time) {
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return (time.tm_wday >= 0 && time.tm_wday < 7) ? names[time.tm_wday] : "???";
}

inline std::string monthAbbreviation(const std::tm& time) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return (time.tm_mon >= 0 && time.tm_mon < 12) ? names[time.tm_mon] : "???";
}

// "w07 14:03:22.015": week number, time of day, milliseconds.
inline std::string timeStamp(const LogClockReading& now) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "w%s %.2d:%.2d:%.2d.%03ld",
                  weekNumberText(now.local).c_str(), now.local.tm_hour, now.local.tm_min,
                  now.local.tm_sec, now.microseconds / 1000);
    return buffer;
}

// HOME + "/temp", or the relative "temp" without HOME.
inline std::string defaultLogDirectory() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + "/temp" : std::string("temp");
}

// KXLOGS, else LOGFILE, else the default directory.
inline std::string chooseLogDirectory(const std::string& defaultDirectory) {
    if (const char* logs = std::getenv("KXLOGS")) {
        return logs;
    }
    if (const char* logFile = std::getenv("LOGFILE")) {
        return logFile;
    }
    return defaultDirectory;
}

// Creates the directory (0775). An existing one is fine; any other failure is
// reported on standard error and gives false. So is a name that exists but is no
// usable directory (a regular file, a link to a device, a link loop): one line
// naming the directory and the reason.
inline bool createLogDirectory(const std::string& directory) {
    if (::mkdir(directory.c_str(), 0775) != 0 && errno != EEXIST) {
        std::perror("InitLogFile: mkdir failed");
        return false;
    }
    struct stat info {};
    const int error =
        ::stat(directory.c_str(), &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? 0 : ENOTDIR);
    if (error != 0) {
        std::fprintf(stderr, "InitLogFile: log directory %s unusable: %s\n", directory.c_str(),
                     std::strerror(error));
        return false;
    }
    return true;
}

// Longest full path of a log file. A longer one is not used at all: its
// file's messages are discarded rather than written to a cut-off path.
constexpr std::size_t kMaxLogPathLength = 255;

// directory + "/" + stem + "_" + suffix + ".log", or "" when it does not fit.
inline std::string buildLogPath(const std::string& directory, const std::string& stem,
                                const std::string& suffix) {
    std::string path = directory + "/" + stem + "_" + suffix + ".log";
    return path.size() <= kMaxLogPathLength ? path : std::string();
}

enum class RotationMarker {
    Week,  // lines begin with "wNN HH:" (week number, hour)
    Year   // lines begin with "YYYY-MM-DD Www wNN " (date, weekday, week number)
};

namespace detail {

inline bool digitsAt(const char* head, std::size_t length, std::size_t pos, std::size_t count) {
    if (pos + count > length) {
        return false;
    }
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (head[i] < '0' || head[i] > '9') {
            return false;
        }
    }
    return true;
}

inline bool charAt(const char* head, std::size_t length, std::size_t pos, char wanted) {
    return pos < length && head[pos] == wanted;
}

inline bool letterAt(const char* head, std::size_t length, std::size_t pos) {
    return pos < length &&
           ((head[pos] >= 'A' && head[pos] <= 'Z') || (head[pos] >= 'a' && head[pos] <= 'z'));
}

inline int numberAt(const char* head, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        value = value * 10 + (head[i] - '0');
    }
    return value;
}

}  // namespace detail

// Bytes of a file's start that parseRotationMarker needs to see.
constexpr std::size_t kRotationMarkerLength = 20;

// Reads the marker at the start of `head`: the whole start of a line as this
// logger writes it, "wNN HH:" for the week files and "YYYY-MM-DD Www wNN " for
// the error file. Gives the week number or the year. False when the file does
// not start with a whole marker (an empty file, or one not written by this
// logger, such as one written by hand).
inline bool parseRotationMarker(const char* head, std::size_t length, RotationMarker kind,
                                int& value) {
    using namespace detail;
    if (kind == RotationMarker::Week) {
        if (!(charAt(head, length, 0, 'w') && digitsAt(head, length, 1, 2) &&
              charAt(head, length, 3, ' ') && digitsAt(head, length, 4, 2) &&
              charAt(head, length, 6, ':'))) {
            return false;
        }
        value = numberAt(head, 1, 2);
        return true;
    }
    if (!(digitsAt(head, length, 0, 4) && charAt(head, length, 4, '-') &&
          digitsAt(head, length, 5, 2) && charAt(head, length, 7, '-') &&
          digitsAt(head, length, 8, 2) && charAt(head, length, 10, ' ') &&
          letterAt(head, length, 11) && letterAt(head, length, 12) && letterAt(head, length, 13) &&
          charAt(head, length, 14, ' ') && charAt(head, length, 15, 'w') &&
          digitsAt(head, length, 16, 2) && charAt(head, length, 18, ' '))) {
        return false;
    }
    value = numberAt(head, 0, 4);
    return true;
}

// Opens a log file for reading and appending, without following a symbolic
// link and only when it is our own regular file with one link (a symbolic
// link, anything but a regular file, another user's file or a file with a
// second hard link is refused with one line on standard error and left as it
// is). When the file starts with a whole marker that differs from `current`,
// the file is emptied first; an empty file, a file of the current period and a
// file not written by this logger are appended to. Null when the path is empty
// or the file is not used.
inline std::FILE* openRotatedLogFile(const std::string& path, RotationMarker kind, int current) {
    if (path.empty()) {
        return nullptr;
    }
    const int fd =
        ::open(path.c_str(),
               O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP) {
            std::fprintf(stderr, "InitLogFile: %s is a symbolic link, not used\n", path.c_str());
        }
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "InitLogFile: %s is not a regular file, not used\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    // In a directory that others may write to (a sticky one such as /tmp), the name may
    // have been taken by another user's file, or be a hard link to one: emptying it or
    // writing the log into it would hand the log to that user, or destroy the file.
    if (info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "InitLogFile: %s belongs to another user, not used\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    if (info.st_nlink > 1) {
        std::fprintf(stderr, "InitLogFile: %s has more than one link, not used\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    char head[kRotationMarkerLength];
    const ssize_t length = ::pread(fd, head, sizeof head, 0);
    int marker = 0;
    if (length > 0 && parseRotationMarker(head, static_cast<std::size_t>(length), kind, marker) &&
        marker != current) {
        // The same file that was checked is emptied, never what a name points to now.
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    std::FILE* file = ::fdopen(fd, "a+");
    if (!file) {
        ::close(fd);
    }
    return file;
}

}  // namespace kxlog
