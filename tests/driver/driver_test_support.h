// Shared pieces of the driver tests: a private environment (config, logs,
// home, working directory), a recording callback, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace drivertest {

// KXCONFIG, KXLOGS and HOME point at a fresh directory (made before any static
// object of the driver), which is also the working directory. Under ctest
// every case runs in its own process and so gets its own directory.
class DriverEnvironment {
public:
    static DriverEnvironment& instance();
    const std::string& dir() const { return m_dir; }
    std::string configDir() const { return m_dir + "/config"; }
    std::string logDir() const { return m_dir + "/logs"; }
    // Writes config/wirello.ini.
    void writeIni(const std::string& content) const;
    // Whole text of the driver log KX_<Weekday>.log and of the protocol log.
    std::string driverLog() const;
    std::string protocolLog() const;
    bool protocolLogExists() const;

private:
    DriverEnvironment();
    std::string m_dir;
};

// The ini that keeps tests quick: no monitor unless a test wants it.
inline constexpr const char* kQuietIni = "[Operation]\nLostConnectionTimeout=0\n";

// Records every message the driver delivers.
class Recorder {
public:
    static Recorder& instance();
    static bool callback(unsigned char* message);

    void clear();
    std::vector<std::string> messages();
    std::size_t count();
    // Waits until at least n messages arrived.
    bool waitFor(std::size_t n, int timeoutMs = 3000);
    // Runs inside the callback (on the delivery thread) before recording.
    void setHook(std::function<void(const std::string&)> hook);
    // Same, with the bytes as the driver handed them over.
    void setRawHook(std::function<void(const unsigned char*)> hook);
    // Takes each message in two steps, as the logic library does: the message is
    // recorded and its events left for the second call (without a message), which
    // the driver makes while the next messages are taken in by another thread.
    void setTwoStep(bool twoStep);
    // Second steps made so far, and on how many different threads.
    std::size_t raised();
    std::size_t raiseThreads();
    bool waitForRaised(std::size_t n, int timeoutMs = 3000);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_messages;
    bool m_twoStep = false;
    std::size_t m_raised = 0;
    std::set<long> m_raiseThreads;
    std::function<void(const std::string&)> m_hook;
    std::function<void(const unsigned char*)> m_rawHook;
};

// Driver calls with std::string in and out (start-up through kx_initiate2).
short startDriver(const std::string& port, std::string* answer = nullptr);
short startDriverNullPort(std::string* answer = nullptr);
// One request; the status comes from the front object, the answer text is
// what kx_002 writes.
std::string request(const std::string& req, int* status = nullptr);
void stopDriver();

// Request texts as the logic library composes them.
std::string req(char letter, const std::vector<std::string>& fields = {});
// "letter FS digit"
std::string answerOf(char letter, char digit);
std::string errorAnswerOf(const std::string& text);

// Counts of this process's open descriptors and threads.
int openDescriptorCount();
int threadCount();
// The thread count once threads joined a moment ago have left the list (the
// system reaps a thread shortly after its join returns): for baselines.
int settledThreadCount();

// Polls pred every few milliseconds up to timeoutMs.
bool eventually(const std::function<bool()>& pred, int timeoutMs = 3000);

}  // namespace drivertest
