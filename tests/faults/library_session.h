// The logic library loaded at run time through its exported C interface, with
// the real driver, for the fault, soak and resource tests.
//
// prepareEnvironment() points HOME, KXLOGS and KXCONFIG into a temporary
// directory and writes the two settings files before the library is loaded,
// so nothing touches the user's home. The library stays loaded until the
// process ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kxlogics.h"
#include "support/event_log.h"
#include "support/kxlogics_api.h"
#include "support/kxsim_process.h"
#include "support/process_figures.h"

namespace kxhard {

// The interface table and the process figures of the test-support library, under the
// names these tests use.
using kxtest::KxApi;
using kxtest::processCpuSeconds;
using kxtest::ProcessResources;
using kxtest::processResources;

// One callback as the cash register saw it.
struct Event {
    char kind = '?';  // 's' status, 'e' error, 'l' cash level, 'w' level warning, 'c' session
    long long a = 0;  // amount, error code, denomination, warning type, info type
    long long b = 0;  // status, -, pieces, denomination, amount
    long long c = 0;  // mode, -, -, pieces, -
};

class Recorder {
public:
    static Recorder& instance();
    void add(const Event& event);
    std::vector<Event> events() const { return m_log.events(); }
    std::size_t size() const { return m_log.size(); }
    bool waitFor(const std::function<bool(const Event&)>& pred, int timeoutMs,
                 std::size_t from = 0) const {
        return m_log.waitFor(pred, timeoutMs, from);
    }
    // Each callback sleeps this long first (a cash register that is slow to take events).
    void setSlowMs(int ms);
    int slowMs() const;
    // While held, every callback blocks until release() (a cash register whose
    // callback does not return).
    void hold();
    void release();
    // Waits until a callback is blocked by hold().
    bool waitHeld(int timeoutMs) const;
    // The next status callback throws std::runtime_error("cash register callback
    // failed") instead of recording its event.
    void throwOnNextStatus();
    // Count-only mode for long floods: status events are counted and checked to come
    // with amounts 1, 2, 3, ... instead of being kept (so the memory figures are the
    // library's).
    void setCountOnly(bool countOnly);
    long counted() const;
    long outOfOrder() const;
    bool waitForCount(long count, int timeoutMs) const;

private:
    kxtest::EventLog<Event> m_log;  // the events kept (not in count-only mode)
    // The modes and counts below; add() holds it while it hands an event to m_log.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // a callback blocked, or one was counted
    int m_slowMs = 0;                           // guarded by m_mutex
    bool m_held = false;                        // guarded by m_mutex
    int m_blocked = 0;               // guarded by m_mutex; callbacks blocked by hold() now
    bool m_throwNextStatus = false;  // guarded by m_mutex
    bool m_countOnly = false;        // guarded by m_mutex
    long m_counted = 0;              // guarded by m_mutex
    long m_outOfOrder = 0;           // guarded by m_mutex
    long long m_lastAmount = 0;      // guarded by m_mutex
};

// Environment in dir: home/, logs/, config/kxlogics.ini, config/wirello.ini, work/ (the
// working directory from now on).
void prepareEnvironment(const kxtest::TempDir& dir, const std::string& operationSection,
                        const std::string& driverSection);

// Loads the build's driver and logic library and binds the functions; "" or the reason.
std::string loadLibrary(KxApi& api);

// Registers the recorder's five callbacks.
short registerRecorder(const KxApi& api, char* message);

// A frame the device completed: sent and acknowledged by the host (the host
// delivers an acknowledged frame whether or not its EOT follows). Not clean when
// other bytes went over the line between the frame and that ACK (noise, or bytes
// written outside the protocol): the ACK may then answer something else.
struct CompletedFrame {
    std::string text;
    bool clean = true;
    std::size_t line = 0;  // trace line of the host's ACK
};

// The frames the device completed in trace lines [from, to), in order.
std::vector<CompletedFrame> completedDeviceFrames(const std::vector<std::string>& trace,
                                                  std::size_t from = 0,
                                                  std::size_t to = static_cast<std::size_t>(-1));

}  // namespace kxhard
