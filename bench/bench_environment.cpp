/*
 * Sets up a throwaway directory with configuration files and environment variables for a benchmark
 * run, and removes it afterwards. makeEnvironment() also makes it the working directory, so
 * cleanup() steps out of it before deleting.
 */
#include "bench/bench_environment.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kxbench {

namespace fs = std::filesystem;

std::string makeEnvironment(const std::string& operationSection, bool logsOff) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxbench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's writable data.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::string dir = pattern;
    fs::create_directories(dir + "/logs");
    std::ofstream(dir + "/kxlogics.ini")
        << "[Operation]\n"
        << operationSection << "\n[Logging]\nLogDebug=0\n"
        << (logsOff
                ? "LoggSendEvents=0\nLogCRToCAPI=0\nLogCAPIToCR=0\nLogComToCAPI=0\nLogCAPIToCom=0\n"
                : "");
    std::ofstream(dir + "/wirello.ini") << "[Operation]\nLostConnectionTimeout=0\n";
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("KXLOGS", (dir + "/logs").c_str(), 1);
    ::setenv("KXCONFIG", dir.c_str(), 1);
    ::unsetenv("LOGFILE");
    ::unsetenv("KOVANTRIX");
    fs::current_path(dir);
    return dir;
}

void cleanup(const std::string& dir) {
    // With an error_code the calls report failure here instead of throwing, and cleanup goes on.
    std::error_code error;
    fs::current_path("/", error);
    fs::remove_all(dir, error);
}

}  // namespace kxbench
