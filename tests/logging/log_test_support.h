// Helpers for the logger tests: a settable clock, a private temporary
// directory with the log environment pointed into it, and file reading.
#pragma once

#include "common/log_file_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace logtest {

namespace fs = std::filesystem;

// Fake local time, as microseconds since the epoch read as UTC.
inline std::atomic<long long> g_fakeMicros{0};

inline kxlog::LogClockReading fakeClock() {
    const long long micros = g_fakeMicros.load();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    kxlog::LogClockReading reading;
    gmtime_r(&seconds, &reading.local);
    reading.microseconds = static_cast<long>(micros % 1000000);
    return reading;
}

// Sets the fake clock to a calendar time (month 1..12).
inline void setClock(int year, int month, int day, int hour = 12, int minute = 0, int second = 0,
                     long micros = 0) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    g_fakeMicros = static_cast<long long>(timegm(&time)) * 1000000 + micros;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Restores one environment variable when it goes out of scope.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) {
            m_hadValue = true;
            m_value = value;
        }
    }
    ~EnvGuard() {
        if (m_hadValue) {
            setenv(m_name.c_str(), m_value.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    bool m_hadValue = false;
    std::string m_value;
};

// Files put under a log file's name that are not the logger's to use: another
// user's file (in a directory others may write to), a hard link to another user's
// file, a second hard link to a file of our own.
enum class NotOurs { ForeignFile, LinkToForeignFile, LinkToOwnFile };

struct NotOursCase {
    const char* name;
    NotOurs how;
};

inline void PrintTo(const NotOursCase& c, std::ostream* os) {
    *os << c.name;
}

inline const NotOursCase kNotOursCases[] = {
    {"ForeignFile", NotOurs::ForeignFile},
    {"HardLinkToForeignFile", NotOurs::LinkToForeignFile},
    {"HardLinkToOwnFile", NotOurs::LinkToOwnFile},
};

// The user that owns the planted foreign files.
constexpr uid_t kForeignUid = 65534;

// Puts content under logPath as `how` says (the linked file lives at elsewhere).
// Gives the end of the logger's refusal line, or "" with skipReason set when this
// process cannot set the case up.
inline std::string plantNotOurs(NotOurs how, const fs::path& logPath, const fs::path& elsewhere,
                                const std::string& content, std::string& skipReason) {
    const bool foreign = how != NotOurs::LinkToOwnFile;
    if (foreign && ::geteuid() != 0) {
        skipReason = "a file of another user can only be made as root (chown)";
        return "";
    }
    const fs::path file = how == NotOurs::ForeignFile ? logPath : elsewhere;
    writeFile(file, content);
    if (foreign && ::chown(file.c_str(), kForeignUid, kForeignUid) != 0) {
        skipReason = std::string("chown to another user failed: ") + std::strerror(errno);
        return "";
    }
    if (how != NotOurs::ForeignFile && ::link(file.c_str(), logPath.c_str()) != 0) {
        skipReason = std::string("hard link failed: ") + std::strerror(errno);
        return "";
    }
    return foreign ? " belongs to another user, not used\n" : " has more than one link, not used\n";
}

// Owner of path (-1 when it is missing).
inline long ownerOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -1L;
}

// A private temporary directory with HOME inside it, KXLOGS at <tmp>/logs
// and LOGFILE unset; the working directory is the temporary directory.
// Fake clock installed; Tuesday 2024-02-13 12:00 (week 07) to start with.
class LogTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kxlogtest.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directory(home());
        setenv("HOME", home().c_str(), 1);
        setenv("KXLOGS", logs().c_str(), 1);
        unsetenv("LOGFILE");
        m_oldCwd = fs::current_path();
        fs::current_path(m_root);
        kxlog::g_pfnLogClockHook = &fakeClock;
        setClock(2024, 2, 13);
    }

    void TearDown() override {
        kxlog::g_pfnLogClockHook = nullptr;
        fs::current_path(m_oldCwd);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path home() const { return m_root / "home"; }
    fs::path logs() const { return m_root / "logs"; }
    const fs::path& root() const { return m_root; }

private:
    fs::path m_root;
    fs::path m_oldCwd;
    EnvGuard m_home{"HOME"};
    EnvGuard m_kxlogs{"KXLOGS"};
    EnvGuard m_logfile{"LOGFILE"};
};

}  // namespace logtest
