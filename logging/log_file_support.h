// Pieces shared by the logic library's logger and the driver's logger: the
// clock, time stamps and names of days and months, the choice and creation of
// the log directory, path building and the rotation of a log file by the
// marker at its start.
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
#include <sys/stat.h>
#include <sys/types.h>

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
// reported on standard error and gives false.
inline bool createLogDirectory(const std::string& directory) {
    if (::mkdir(directory.c_str(), 0775) == 0 || errno == EEXIST) {
        return true;
    }
    std::perror("InitLogFile: mkdir failed");
    return false;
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
    Week,  // lines begin with "w" and the week number
    Year   // lines begin with the year
};

// Reads the marker at the start of `head`. False when the file does not start
// with one (an empty file, or one not written by this logger).
inline bool parseRotationMarker(const char* head, std::size_t length, RotationMarker kind,
                                int& value) {
    std::size_t pos = 0;
    if (kind == RotationMarker::Week) {
        if (length == 0 || head[0] != 'w') {
            return false;
        }
        pos = 1;
    }
    const std::size_t firstDigit = pos;
    long number = 0;
    while (pos < length && head[pos] >= '0' && head[pos] <= '9') {
        if (pos - firstDigit >= 9) {
            return false;  // no week or year has that many digits
        }
        number = number * 10 + (head[pos] - '0');
        ++pos;
    }
    if (pos == firstDigit) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Opens a log file for reading and appending ("a+"). When the file starts
// with a marker that differs from `current`, the file is emptied first; an
// empty file, a file of the current period and a file not written by this
// logger are appended to. Null when the path is empty or does not open.
inline std::FILE* openRotatedLogFile(const std::string& path, RotationMarker kind, int current) {
    if (path.empty()) {
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "a+");
    if (!file) {
        return nullptr;
    }
    char head[16];
    std::rewind(file);
    const std::size_t length = std::fread(head, 1, sizeof head, file);
    int marker = 0;
    if (parseRotationMarker(head, length, kind, marker) && marker != current) {
        std::fclose(file);
        if (std::FILE* truncated = std::fopen(path.c_str(), "w")) {
            std::fclose(truncated);
        }
        return std::fopen(path.c_str(), "a+");
    }
    std::fseek(file, 0, SEEK_END);
    return file;
}

}  // namespace kxlog
