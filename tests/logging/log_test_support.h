// Helpers for the logger tests: a settable clock, a private temporary
// directory with the log environment pointed into it, and file reading.
#pragma once

#include "common/log_file_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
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
