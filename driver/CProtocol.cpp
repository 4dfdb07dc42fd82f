// Start-up and shut-down of the driver's machinery.
#include "driver/CProtocol.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "common/text_buffer.h"
#include "driver/KXLogg.h"
#include "driver/callback_delivery.h"
#include "driver/connection_monitor.h"
#include "driver/driver_pipes.h"
#include "driver/link_protocol.h"
#include "driver/protocol_thread.h"

CKXportLinux* thePort = nullptr;
std::atomic<callbfunc_type> C_Func{nullptr};
std::atomic<dispatcher_type> C_FuncThreaded{nullptr};
std::atomic<bool> g_bInitiated{false};
std::atomic<unsigned> g_nLostConnectionTimeoutSeconds{15};

namespace {

void logDebug(const std::string& text) {
    KXLogg::LogMessage(text, KXDEBUG, KXLOG);
}
void logError(const std::string& text) {
    KXLogg::LogMessage(text, KXERROR, KXLOG);
}

struct PipeSpec {
    int (*pipe)[2];
    const char* answer;
    const char* logText;
};

const PipeSpec kPipes[] = {
    {&g_hSendEvent, "Create Send pipe failed",
     "CProtocol::initialize: Failed to create send event pipe"},
    {&g_hExitEvent, "Create Exit pipe failed",
     "CProtocol::initialize: Failed to create exit event pipe"},
    {&g_hLoggedInEvent, "Creation of Connection Timeout Login pipe failed",
     "CProtocol::initialize: Failed to create connection timeout login event pipe"},
    {&g_hLoggedOutEvent, "Creation of Connection Timeout Logout pipe failed",
     "CProtocol::initialize: Failed to create connection timeout logout event pipe"},
    {&g_hReceivedMessageEvent, "Creation of Connection Timeout Message Received pipe failed",
     "CProtocol::initialize: Failed to create connection timeout message received event pipe"},
    {&g_hExitAPIEvent, "Creation of Connection Timeout Exit pipe failed",
     "CProtocol::initialize: Failed to create connection timeout exit event pipe"},
};

void closeAllPipes() {
    for (const PipeSpec& spec : kPipes) {
        closeSignalPipe(*spec.pipe);
    }
}

// Undoes a start-up that failed half-way, so that nothing is left behind and
// the next start-up begins afresh.
void releasePort() {
    if (thePort) {
        char answer[KX_MESSAGE_CAPACITY] = "";
        thePort->closeDevice(answer);  // a port that never opened just says so
        delete thePort;
        thePort = nullptr;
    }
}

}  // namespace

CProtocol::CProtocol() {
    logDebug("CProtocol::CProtocol()");
    KX_Status = deviceStatusDigit(DEVICE_READY_PAYIN_ENABLED);
    KX_Mode = deviceModeDigit(DEVICE_CLOSED);
    g_bInitiated = false;
    bAllowLogoutWhileBusy = false;
    g_bLogUnchangedCallbacks = false;
}

CProtocol::~CProtocol() {
    if (g_bInitiated) {
        // Unloaded without a stop: end the threads without further deliveries.
        std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
        g_portHandover.beginStop();
        endCommandAnswerWait();
        {
            std::lock_guard<std::mutex> request(m_requestMutex);
            g_bInitiated = false;
            stopThreads();
            closeAllPipes();
            releasePort();
        }
        kxdelivery::stop(false);
    }
    logDebug("CProtocol::~CProtocol()");
    g_bInitiated = false;
}

void CProtocol::setLostConnectionTimeout(unsigned lostConnectionTimeout) {
    logDebug("CProtocol::setLostConnectionTimeout()");
    g_nLostConnectionTimeoutSeconds = lostConnectionTimeout;
}

void CProtocol::setAllowLogoutWhileBusy(bool allowed) {
    logDebug("CProtocol::setAllowLogoutWhileBusy()");
    bAllowLogoutWhileBusy = allowed;
}

void CProtocol::setLogUnchangedCallbacks(bool logUnchanged) {
    logDebug(std::string("CProtocol::setLogUnchangedCallbacks(") +
             (logUnchanged ? "true" : "false") + ")");
    g_bLogUnchangedCallbacks = logUnchanged;
}

int CProtocol::initialize(callbfunc_type func, const char* CommPort, char* message) {
    logDebug("CProtocol::initialize called");
    std::unique_lock<std::mutex> lifecycle(m_lifecycleMutex, std::defer_lock);
    if (kxdelivery::onDeliveryThread()) {
        // Another thread may be stopping the driver and waiting for this
        // delivery to end.
        if (!lifecycle.try_lock()) {
            kxSetMessage(message, "Memory already allocated");
            return 2;
        }
    } else {
        lifecycle.lock();
    }
    if (g_bInitiated) {
        kxSetMessage(message, "Memory already allocated");
        return 2;
    }
    std::lock_guard<std::mutex> request(m_requestMutex);
    // A new start-up does not inherit the zeroing of an earlier one's payout
    // whose closing "c" message never came.
    fZeroAmount = false;
    C_Func = func;
    C_FuncThreaded = &C_FuncDispatcher;

    thePort = CKXportLinux::getDevice(CommPort);
    if (!thePort) {
        logError("CProtocol::initialize: Failed to choose device");
        return 2;
    }
    if (thePort->openDevice(CommPort, message) != 0) {
        logError("CProtocol::initialize: Failed to open device");
        releasePort();
        return 2;
    }
    for (const PipeSpec& spec : kPipes) {
        if (!createSignalPipe(*spec.pipe)) {
            kxSetMessage(message, spec.answer);
            logError(spec.logText);
            closeAllPipes();
            releasePort();
            return 2;
        }
    }
    if (!kxdelivery::start(func)) {
        kxSetMessage(message, "Error starting protocol thread");
        logError("CProtocol::initialize: Failed to start delivery thread");
        closeAllPipes();
        releasePort();
        return 2;
    }
    g_portHandover.setSenderDone(true);
    g_portHandover.setState(Idle);
    if (g_nLostConnectionTimeoutSeconds != 0) {
        try {
            lc_thread = std::thread(fnConnectionTimeoutThread);
        } catch (const std::system_error&) {
            kxSetMessage(message, "Error starting connection timeout thread");
            logError("CProtocol::initialize: Failed to start connection timeout thread");
            kxdelivery::stop(false);
            closeAllPipes();
            releasePort();
            return 2;
        }
        logDebug("CProtocol::initialize: Lost connection detection is enabled.");
    } else {
        logDebug("CProtocol::initialize: Lost connection detection is disabled.");
    }
    g_bBrokenPortExitProtocolThread = false;
    g_bProtocolThreadFinished = false;
    g_portHandover.protocolThreadStarted();
    try {
        a_thread = std::thread(fnProtocolThread);
    } catch (const std::system_error&) {
        g_portHandover.protocolThreadEnded();
        kxSetMessage(message, "Error starting protocol thread");
        logError("CProtocol::initialize: Failed to start protocol thread");
        stopThreads();
        kxdelivery::stop(false);
        closeAllPipes();
        releasePort();
        return 2;
    }
    g_bInitiated = true;
    kxSetMessage(message, "Done");
    return 0;
}

void CProtocol::stopThreads() {
    if (lc_thread.joinable()) {
        writeSignal(g_hExitAPIEvent, 'e');
        lc_thread.join();
    }
    if (a_thread.joinable()) {
        if (!g_portHandover.waitForState(Idle, std::chrono::milliseconds(2000))) {
            logDebug("CProtocol::exit: Receive state not Idle prior to thread cancel");
        }
        logDebug("CProtocol::exit: Signal protocol to quit by sending event g_hExitEvent");
        // Also as a flag: a port that always has data wins every wait over
        // the exit pipe.
        g_portHandover.requestExit();
        writeSignal(g_hExitEvent, 'e');
        logDebug("CProtocol::exit: Wait for protocol thread to finish");
        a_thread.join();
    }
}

int CProtocol::exit(char* message) {
    logDebug("CProtocol::exit called");
    std::unique_lock<std::mutex> lifecycle(m_lifecycleMutex, std::defer_lock);
    if (kxdelivery::onDeliveryThread()) {
        // A request in progress need not wait for this callback to return.
        releaseCommandAnswerWait();
        // From inside a delivery: another thread may be stopping the driver
        // and waiting for this very delivery to end.
        if (!lifecycle.try_lock()) {
            kxSetMessage(message, "Not initiated");
            return 2;
        }
    } else {
        lifecycle.lock();
    }
    if (!g_bInitiated) {
        kxSetMessage(message, "Not initiated");
        return 2;
    }
    // A request in progress ends at its next step (at most one wait of the
    // link protocol), one waiting for the device's answer at once, as a
    // time-out; later ones find the driver stopped. The stop does not wait
    // for the device.
    g_portHandover.beginStop();
    endCommandAnswerWait();
    bool failed = false;
    {
        std::lock_guard<std::mutex> request(m_requestMutex);
        g_bInitiated = false;
        stopThreads();
        if (!g_bProtocolThreadFinished) {
            logError("CProtocol::exit: Failed to stop protocol thread");
            failed = true;
        } else {
            logDebug("CProtocol::exit: Protocol thread stopped");
        }
        closeAllPipes();
        char answer[KX_MESSAGE_CAPACITY] = "";
        if (!thePort || thePort->closeDevice(answer) != 0) {
            logError("CProtocol::exit: Failed to close port");
            failed = true;
        } else {
            logDebug("CProtocol::exit: Port closed");
        }
        delete thePort;
        thePort = nullptr;
    }
    // Messages received before the stop still reach the callback; its threads
    // are joined (all but the calling one, when stopped from a delivery).
    kxdelivery::stop(true);
    if (failed) {
        logError("CProtocol::exit: Failed to close device, returning KX_STATUS_ERROR");
        kxSetMessage(message, "Exit failed");
        return 2;
    }
    kxSetMessage(message, "Done");
    return 0;
}
