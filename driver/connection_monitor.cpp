/*
 * Watches for silence from the device while a session is open and reports it through the delivery
 * queue. fnConnectionTimeoutThread runs monitorLoop, which waits on four pipes with a time limit,
 * turns each wake-up into one event number and feeds it to a state machine. Only in Connected does
 * an expired limit matter: the state becomes TimedOut and sendLostConnectionEvent queues the
 * message. The state is a local of the loop, so a new thread begins in Disconnected; other threads
 * steer it by writing to the pipes or changing the limit.
 */
#include "driver/connection_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "driver/KXLogg.h"
#include "driver/callback_delivery.h"
#include "driver/last_delivered.h"
#include "driver/driver_globals.h"
#include "driver/driver_pipes.h"
#include "driver/exception_barrier.h"

using namespace kxdriver;

namespace {

// Takes a single byte, so one byte counts as one event and further bytes stay in the pipe for
// later passes. A read interrupted by a signal is repeated; end of file or another error gives
// false.
bool takeByte(int fd) {
    unsigned char byte = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

}  // namespace

// Gives text for unknown values too, never null, because monitorLoop appends the result to a
// std::string for its error lines.
const char* getStateString(int state) {
    switch (state) {
        case Disconnected:
            return "Disconnected";
        case Connected:
            return "Connected";
        case TimedOut:
            return "TimedOut";
        default:
            return "Unknown state";
    }
}

// Only queues the message, so the monitor is not held up by the callback. The LostConnection
// origin keeps it from being dropped when the queue is full.
void sendLostConnectionEvent() {
    const std::string packet = kxdelivery::buildLostConnectionMessage();
    kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(packet.data()), packet.size(),
                         kxdelivery::Origin::LostConnection);
}

namespace {

// Handles one event per pass. As each pass waits with the full limit again, any event seen in
// Connected, even a repeated login, restarts the measured silence.
void monitorLoop() {
    // Read once here to decide whether detection runs at all; the copy also serves as the fallback
    // when the shared value later becomes 0.
    const unsigned timeout = g_nLostConnectionTimeoutSeconds;
    if (timeout == 0) {
        logDebug(
            "fnConnectionTimeoutThread: Lost connection detection thread started, detection is "
            "disabled.");
        logDebug("fnConnectionTimeoutThread: Connection timeout thread stopped");
        return;
    }
    logDebug(
        "fnConnectionTimeoutThread: Lost connection detection thread started, detection is enabled "
        "with "
        "LostConnectionTimeout = " +
        std::to_string(timeout) + " seconds.");
    int state = Disconnected;
    bool running = true;
    while (running) {
        // The order must match ConnectionMonitorEvent: the index of the pipe that yields a byte is
        // used directly as the event number.
        const SignalPipe* pipes[4] = {g_hLoggedInEvent, g_hLoggedOutEvent, g_hReceivedMessageEvent,
                                      g_hExitAPIEvent};
        pollfd pfds[4];
        for (int i = 0; i < 4; ++i) {
            pfds[i] = {signalReadEnd(pipes[i]), POLLIN, 0};
        }
        // The limit is read anew for every wait; a value of 0 set by a refused
        // second start-up must not turn the waits into a busy loop.
        unsigned seconds = g_nLostConnectionTimeoutSeconds.load();
        if (seconds == 0) {
            seconds = timeout;
        }
        // Computed in 64 bits and capped for poll's int argument: 15 seconds give 15000, while
        // 3000000 seconds would give 3000000000 and are cut to 2147483647, about 24.8 days.
        const long long limitMs = static_cast<long long>(seconds) * 1000;
        int rc = 0;
        do {
            rc = ::poll(pfds, 4, limitMs > 0x7fffffff ? 0x7fffffff : static_cast<int>(limitMs));
        } while (rc < 0 && errno == EINTR);
        const std::string prefix =
            std::string("fnConnectionTimeoutThread - ") + getStateString(state);
        if (rc < 0) {
            KXLogg::LogMessage(prefix + ": select() ERROR, return code " + std::to_string(rc),
                               KXERROR, KXLOG);
            break;
        }
        // Stays the event when poll returns 0, meaning that no pipe became readable within the
        // limit.
        int event = CONNECTION_TIMEOUT_EVENT;
        if (rc > 0) {
            event = -1;
            // The lowest index wins. With login and receive both pending, login is handled now;
            // the receive byte stays unread, so the next poll returns at once and delivers it.
            for (int i = 0; i < 4 && event < 0; ++i) {
                if ((pfds[i].revents & POLLIN) && takeByte(pfds[i].fd)) {
                    event = i;
                }
            }
            // Reached when poll reported something but no byte could be read, for instance a
            // closed write end. Leaving the loop avoids polling the same condition endlessly.
            if (event < 0) {
                KXLogg::LogMessage(prefix + ": select() OK, but no event found!", KXERROR, KXLOG);
                break;
            }
        }
        switch (state) {
            case Disconnected:
                switch (event) {
                    case CONNECTION_LOGIN_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: In Disconnected State: Detected login. "
                            "Changing state to "
                            "Connected.");
                        state = Connected;
                        break;
                    case CONNECTION_LOGOUT_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: In Disconnected State: Detected logout. "
                            "Remaining in "
                            "Disconnected state.");
                        break;
                    case CONNECTION_RECEIVE_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: In Disconnected State: Received message "
                            "from cash changer. "
                            "Remaining in Disconnected state.");
                        break;
                    case CONNECTION_EXIT_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: In Disconnected State: Detected exit. "
                            "Remaining in "
                            "Disconnected state and preparing to terminate thread.");
                        running = false;
                        break;
                    // An expired limit without a session means nothing, so silence before a login
                    // is not reported.
                    default:
                        break;
                }
                break;
            case Connected:
                switch (event) {
                    case CONNECTION_LOGIN_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: In Connected State: Detected login. "
                            "Remaining in Connected "
                            "state.");
                        break;
                    case CONNECTION_LOGOUT_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: In Connected State: Detected logout. "
                            "Changing state to "
                            "Disconnected.");
                        state = Disconnected;
                        break;
                    case CONNECTION_RECEIVE_EVENT:
                        // No state change is needed: waking up has already restarted the limit for
                        // the next wait.
                        break;
                    case CONNECTION_EXIT_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: State=Connected: Detected exit. Changing "
                            "state to "
                            "Disconnected and preparing to terminate thread.");
                        state = Disconnected;
                        running = false;
                        break;
                    // The four pipe events are named above, so only the timeout arrives here.
                    default:
                        KXLogg::LogMessage(
                            "fnConnectionTimeoutThread: In Connected State: Connection timed out! "
                            "Changing "
                            "state to TimedOut.",
                            KXERROR, KXLOG);
                        // In TimedOut further expired limits do nothing, so one silence yields one
                        // message, however long it lasts.
                        state = TimedOut;
                        sendLostConnectionEvent();
                        break;
                }
                break;
            case TimedOut:
                switch (event) {
                    case CONNECTION_LOGIN_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: State=TimedOut: Detected login. Changing "
                            "state to Connected.");
                        state = Connected;
                        break;
                    case CONNECTION_LOGOUT_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: State=TimedOut: Detected logout. Changing "
                            "state to "
                            "Disconnected.");
                        state = Disconnected;
                        break;
                    case CONNECTION_RECEIVE_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: State=TimedOut: Received message from cash "
                            "changer. Changing "
                            "state to Connected.");
                        // A message shows that the device is talking again, so no new login is
                        // needed; a later silence is reported anew.
                        state = Connected;
                        break;
                    case CONNECTION_EXIT_EVENT:
                        logDebug(
                            "fnConnectionTimeoutThread: State=TimedOut: Detected exit. Changing "
                            "state to "
                            "Disconnected and preparing to terminate thread.");
                        state = Disconnected;
                        running = false;
                        break;
                    default:
                        break;
                }
                break;
            default:
                KXLogg::LogMessage("fnConnectionTimeoutThread: Unexpected state!", KXERROR, KXLOG);
                running = false;
                break;
        }
    }
    logDebug("fnConnectionTimeoutThread: Connection timeout thread stopped");
}

}  // namespace

void fnConnectionTimeoutThread() {
    try {
        // An exception leaving a std::thread's function would end the whole process.
        monitorLoop();
    } catch (...) {
        // As after a failing wait: detection is off until the next start-up.
        kxLogCaughtException("fnConnectionTimeoutThread", "lost connection detection stopped");
    }
}
