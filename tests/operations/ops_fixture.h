// Fixture for the session-operation tests: the logic library driven through its
// exported C interface, the real driver, and a simulated device of its own.
//
// Each case gets its own temporary directory (home, logs, configuration, working
// directory) and its own kxsim on a free loopback port. The logic library is
// loaded with dlopen only after the environment points into that directory, so
// even its load banner goes to the case's own logs. TearDown ends the session; the
// library stays loaded until the process ends, so each case needs a process of its
// own (ctest runs every case alone; a second case in the same process is skipped).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxlogics.h"
#include "support/event_log.h"
#include "support/kxlogics_api.h"
#include "support/kxsim_process.h"

namespace opstest {

// The exported functions, bound by name (the test-support library's table).
using kxtest::KxApi;

// One call of a cash-register callback.
struct Event {
    std::string kind;  // "status", "error", "level", "warning", "session"
    long long a = 0;   // amount, error code, denomination, warning type, info type
    long long b = 0;   // status, -, pieces, denomination, amount
    long long c = 0;   // mode, -, -, pieces, -
    std::string text;
};

// Records the callbacks (they run on the driver's delivery threads).
class Recorder : public kxtest::EventLog<Event> {
public:
    static Recorder& instance();
};

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Extra lines for the [Operation] section of kxlogics.ini, written before init.
    // The base settings keep the waits short: StatusOkTimeout=1.
    virtual std::string operationSettings() const { return ""; }
    // The simulator's command line. The base keeps it quiet while nothing happens:
    // no status repeats, so a wait that must run out is not ended by one.
    virtual std::vector<std::string> simArgs() const { return {"--heartbeat-ms", "0"}; }

    // Registers all five callbacks and initiates on the simulator's port.
    short init(const std::string& initSettings = std::string());
    // init, then login(1, 2), expecting success and a verified device.
    void initAndLogin();
    // initAndLogin, then disablePayin.
    void initLoginDisabled();

    // Frames the device accepted from the host since trace index `from` ("A0102...").
    std::vector<std::string> frames(std::size_t from = 0) const;
    // Those of them that start with the letter.
    std::vector<std::string> framesOf(char letter, std::size_t from = 0) const;
    std::size_t mark() const { return m_sim.traceMark(); }
    // Waits until the device has accepted a frame starting with prefix.
    bool waitForFrame(const std::string& prefix, std::size_t from = 0, int timeoutMs = 5000) const;
    // Sends a control line to the simulator and waits until it has taken it.
    void control(const std::string& line);
    // Pays in one item and waits for the status event that reports the new total.
    void insert(int value, int total);
    // Waits until a transaction the device began after trace index `from` has ended
    // and a ready status (0 or 3) has reached the status callback (events from index
    // `events` on), so the next request does not meet a busy device.
    void waitForTransactionEnd(std::size_t from, std::size_t events);
    // Runs op while the device holds back its own reaction to a request (the control
    // line `hold`, such as "timing answer 11000"); once the request starting with
    // `letter` has arrived, `release` puts the device's timing back and the device
    // sends `injected` instead of its held reaction. Returns op's result.
    short withInjectedAnswer(const std::string& hold, char letter, const std::string& injected,
                             const std::string& release, const std::function<short()>& op);

    // Text of the logic library's logs (all files of the kind, concatenated).
    std::string logicLog() const;
    std::string errorLog() const;
    std::string apiLog() const;

    std::string text() const { return std::string(m_message); }

    KxApi api;
    kxtest::KxSim m_sim;
    std::unique_ptr<kxtest::TempDir> m_dir;
    char m_message[KX_MESSAGE_BUFFER_SIZE] = {};
    bool m_initiated = false;

private:
    std::string readLogs(const std::string& prefix) const;

    std::string m_previousDir;
};

// An amount as the device's 8-digit fields carry it.
std::string eight(long long amount);

}  // namespace opstest
