/*
 * Sets up a private environment for the logic library, records its callbacks, and works out from a
 * simulator trace which device frames the host acknowledged. The callbacks are plain functions
 * that turn their arguments into an Event and pass it to the one Recorder, whose add() applies the
 * mode a test has set: delay, block, throw, count or keep. One mutex guards these modes and the
 * counts, and one condition variable serves the waits on them. The trace reader uses no recorder
 * state, so a test can compare what went over the line with what was delivered.
 */
#include "faults/library_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kxhard {

namespace fs = std::filesystem;

// The callbacks carry no context pointer, so they need one instance that they can reach by
// themselves. It is built on first use, which the language makes thread-safe.
Recorder& Recorder::instance() {
    static Recorder recorder;
    return recorder;
}

void Recorder::add(const Event& event) {
    // The delay is read and slept before the mutex is taken, so a slow callback doesn't stop a
    // test from changing modes or reading counts.
    const int slow = slowMs();
    if (slow > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held) {
            // The count goes up before the notification so that waitHeld() sees it. The wait gives
            // up the mutex, which lets release() get in and clear the flag.
            ++m_blocked;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
            --m_blocked;
        }
        // Disarmed before the throw, so just one status callback fails. Other kinds of event leave
        // it armed. The exception also skips the recording and the final notification.
        if (event.kind == 's' && m_throwNextStatus) {
            m_throwNextStatus = false;
            throw std::runtime_error("cash register callback failed");
        }
        if (!m_countOnly) {
            m_log.add(event);
        } else if (event.kind == 's') {
            ++m_counted;
            // Compares with the previous amount, not with a running count, so one gap counts once:
            // 1, 2, 4, 5 gives one error, at the 4. Events other than status are dropped in this
            // mode.
            if (event.a != m_lastAmount + 1) {
                ++m_outOfOrder;
            }
            m_lastAmount = event.a;
        }
    }
    // Wakes all waiters because they wait for different conditions on the same variable.
    m_changed.notify_all();
}

void Recorder::hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

void Recorder::release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

void Recorder::throwOnNextStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_throwNextStatus = true;
}

bool Recorder::waitHeld(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_blocked > 0; });
}

// Switching either way clears the counts, so they have to be read before the mode is turned off.
// The next flood must start again at amount 1.
void Recorder::setCountOnly(bool countOnly) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_countOnly = countOnly;
    m_counted = 0;
    m_outOfOrder = 0;
    m_lastAmount = 0;
}

long Recorder::counted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counted;
}

long Recorder::outOfOrder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outOfOrder;
}

// Returns at once if the count is already reached, and false if the time runs out first. Only
// count-only mode raises the count.
bool Recorder::waitForCount(long count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_counted >= count; });
}

void Recorder::setSlowMs(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slowMs = ms;
}

int Recorder::slowMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slowMs;
}

namespace {

void onStatus(int amountOrRest, short nStatus, short nMode) {
    Recorder::instance().add(Event{'s', amountOrRest, nStatus, nMode});
}
void onError(int errorCode, char*, char*) {
    Recorder::instance().add(Event{'e', errorCode, 0, 0});
}
void onCashLevel(long denomination, short numberOf, char*) {
    Recorder::instance().add(Event{'l', denomination, numberOf, 0});
}
void onLevelWarning(short warningType, long denomination, short numberOf, char*, char*, char*,
                    char*) {
    Recorder::instance().add(Event{'w', warningType, denomination, numberOf});
}
void onCashSession(short infoType, int amount, char*) {
    Recorder::instance().add(Event{'c', infoType, amount, 0});
}

// The text between the quotes after `what` (which ends with the opening quote).
bool quotedAfter(const std::string& line, const std::string& what, std::string& quoted) {
    const std::size_t at = line.find(what);
    if (at == std::string::npos) {
        return false;
    }
    // Scanning starts right behind the opening quote. A backslash makes the next character
    // literal, so a\"b" yields a"b and does not end at the inner quote.
    std::size_t close = at + what.size();
    std::string text;
    while (close < line.size() && line[close] != '"') {
        if (line[close] == '\\' && close + 1 < line.size()) {
            ++close;
        }
        text.push_back(line[close]);
        ++close;
    }
    // The line ended without a closing quote; the caller's string is left as it was.
    if (close >= line.size()) {
        return false;
    }
    quoted = text;
    return true;
}

}  // namespace

void prepareEnvironment(const kxtest::TempDir& dir, const std::string& operationSection,
                        const std::string& driverSection) {
    for (const char* sub : {"home", "logs", "config", "work"}) {
        fs::create_directories(dir.file(sub));
    }
    dir.writeFile("config/kxlogics.ini",
                  "[Operation]\n" + operationSection + "\n[Logging]\nLogDebug=0\n");
    dir.writeFile("config/wirello.ini", "[Operation]\n" + driverSection + "\n");
    setenv("HOME", dir.file("home").c_str(), 1);
    setenv("KXLOGS", dir.file("logs").c_str(), 1);
    setenv("KXCONFIG", dir.file("config").c_str(), 1);
    // Values inherited from the shell must not reach the library.
    unsetenv("LOGFILE");
    unsetenv("KOVANTRIX");
    fs::current_path(dir.file("work"));
}

std::string loadLibrary(KxApi& api) {
    return kxtest::loadKxApi(KX_LIB_DIR, api);
}

short registerRecorder(const KxApi& api, char* message) {
    return api.registerEvents23KX(onStatus, onError, onCashLevel, onLevelWarning, onCashSession,
                                  message);
}

std::vector<CompletedFrame> completedDeviceFrames(const std::vector<std::string>& trace,
                                                  std::size_t from, std::size_t to) {
    std::vector<CompletedFrame> completed;
    bool clean = true;
    std::string sent;  // last frame sent with a right check byte
    bool haveSent = false;
    for (std::size_t i = from; i < trace.size() && i < to; ++i) {
        const std::string& line = trace[i];
        std::string text;
        if (quotedAfter(line, "-> frame \"", text)) {
            // A frame sent with a wrong check byte is never pending, so an ACK after it completes
            // nothing.
            haveSent = line.find(" bad (want") == std::string::npos;
            sent = text;
            clean = true;
        } else if (line.find("-> bytes") != std::string::npos ||
                   line.find("<- bytes") != std::string::npos) {
            clean = false;
        } else if (line.find("<- ACK") != std::string::npos) {
            // The host has it from its ACK on: it delivers the message when the
            // EOT comes, and also when it does not.
            if (haveSent) {
                completed.push_back(CompletedFrame{sent, clean, i});
            }
            // Cleared so that a second ACK can't complete the same frame twice.
            haveSent = false;
        } else if (line.find("<- NAK") != std::string::npos) {
            // A refused frame counts only if it is sent again, which shows up as a new frame line.
            haveSent = false;
        } else if (line.find("-> EOT") != std::string::npos ||
                   line.find("-> ENQ") != std::string::npos ||
                   line.find("## ") != std::string::npos) {
            haveSent = false;
        }
    }
    return completed;
}

}  // namespace kxhard
