// Start-up and unwinding of the driver's machinery.
#include "driver/driver_run.h"

#include <chrono>
#include <system_error>

#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "driver/KXLogg.h"
#include "driver/callback_delivery.h"
#include "driver/connection_monitor.h"
#include "driver/port_handover.h"
#include "driver/protocol_thread.h"

using namespace kxdriver;

namespace {

// The pipes in the order they are made, with what a failure answers and logs.
struct PipeSpec {
    // Pointer to member, so one table serves both opening and closing for whichever CDriverRun
    // holds the pipes.
    SignalPipe DriverPipes::*pipe;
    const char* answer;
    const char* logText;
};

const PipeSpec kPipes[] = {
    {&DriverPipes::send, "Create Send pipe failed",
     "CProtocol::initialize: Failed to create send event pipe"},
    {&DriverPipes::exit, "Create Exit pipe failed",
     "CProtocol::initialize: Failed to create exit event pipe"},
    {&DriverPipes::loggedIn, "Creation of Connection Timeout Login pipe failed",
     "CProtocol::initialize: Failed to create connection timeout login event pipe"},
    {&DriverPipes::loggedOut, "Creation of Connection Timeout Logout pipe failed",
     "CProtocol::initialize: Failed to create connection timeout logout event pipe"},
    {&DriverPipes::receivedMessage, "Creation of Connection Timeout Message Received pipe failed",
     "CProtocol::initialize: Failed to create connection timeout message received event pipe"},
    {&DriverPipes::exitAPI, "Creation of Connection Timeout Exit pipe failed",
     "CProtocol::initialize: Failed to create connection timeout exit event pipe"},
};

}  // namespace

// A failure returns at once and undoes nothing here; the destructor's stop() later releases
// whatever was made by then. The order matters: the pipes are open and published before the
// monitor and protocol threads start.
int CDriverRun::start(callbfunc_type func, const char* CommPort, char* message) {
    m_port = CKXportLinux::getDevice(CommPort);
    thePort = m_port.get();
    if (!m_port) {
        logError("CProtocol::initialize: Failed to choose device");
        return KX_STATUS_ERROR;
    }
    if (m_port->openDevice(CommPort, message) != KX_STATUS_OK) {
        logError("CProtocol::initialize: Failed to open device");
        return KX_STATUS_ERROR;
    }
    for (const PipeSpec& spec : kPipes) {
        // If the third open fails, for example, the first two stay open until closePipes(), which
        // does nothing to pipes never opened.
        if (!(m_pipes.*spec.pipe).open()) {
            kxSetMessage(message, spec.answer);
            logError(spec.logText);
            return KX_STATUS_ERROR;
        }
    }
    publishSignalPipes(&m_pipes);
    if (!kxdelivery::start(func)) {
        kxSetMessage(message, "Error starting protocol thread");
        logError("CProtocol::initialize: Failed to start delivery thread");
        return KX_STATUS_ERROR;
    }
    // Set only after a successful start, so the destructor does not stop a delivery that never
    // ran.
    m_delivering = true;
    g_portHandover.setSenderDone(true);
    g_portHandover.setState(Idle);
    if (g_nLostConnectionTimeoutSeconds != 0) {
        try {
            lc_thread = std::thread(fnConnectionTimeoutThread);
        } catch (const std::system_error&) {
            kxSetMessage(message, "Error starting connection timeout thread");
            logError("CProtocol::initialize: Failed to start connection timeout thread");
            return KX_STATUS_ERROR;
        }
        logDebug("CProtocol::initialize: Lost connection detection is enabled.");
    } else {
        logDebug("CProtocol::initialize: Lost connection detection is disabled.");
    }
    g_bBrokenPortExitProtocolThread = false;
    g_bProtocolThreadFinished = false;
    // Marked as running before the thread exists, because the hand-over's waits end at once while
    // no thread is running; the catch block below takes the mark back.
    g_portHandover.protocolThreadStarted();
    try {
        a_thread = std::thread(fnProtocolThread);
    } catch (const std::system_error&) {
        g_portHandover.protocolThreadEnded();
        kxSetMessage(message, "Error starting protocol thread");
        logError("CProtocol::initialize: Failed to start protocol thread");
        return KX_STATUS_ERROR;
    }
    return KX_STATUS_OK;
}

CDriverRun::~CDriverRun() {
    // The threads have to be joined before the members go, since destroying a joinable std::thread
    // terminates the process.
    if (!m_stopped) {
        stop();
    }
    if (m_delivering) {
        kxdelivery::stop(m_deliverPending);
    }
}

CDriverRun::StopResult CDriverRun::stop() {
    m_stopped = true;
    StopResult result{};
    stopThreads();
    result.protocolThreadStopped = g_bProtocolThreadFinished;
    closePipes();
    result.portClosed = closePort();  // a port that never opened just says so
    return result;
}

void CDriverRun::stopThreads() {
    // joinable() is false for a thread never started or already joined, which is how a
    // half-finished start-up and a second stop() pass through.
    if (lc_thread.joinable()) {
        m_pipes.exitAPI.write('e');
        lc_thread.join();
    }
    if (a_thread.joinable()) {
        // A receiver still busy after 2000 ms is only logged and the exit goes ahead. The wait
        // also succeeds at once when the protocol thread has already reported its end.
        if (!g_portHandover.waitForState(Idle, std::chrono::milliseconds(2000))) {
            logDebug("CProtocol::exit: Receive state not Idle prior to thread cancel");
        }
        logDebug("CProtocol::exit: Signal protocol to quit by sending event g_hExitEvent");
        // Also as a flag: a port that always has data wins every wait over
        // the exit pipe.
        g_portHandover.requestExit();
        // Written after the flag, so the thread already finds exitRequested() true when the byte
        // wakes it. The flag also wakes a thread inside stepAsideUntilSenderDone, which waits on a
        // condition variable and not on this pipe.
        m_pipes.exit.write('e');
        logDebug("CProtocol::exit: Wait for protocol thread to finish");
        a_thread.join();
    }
}

void CDriverRun::closePipes() {
    // The views go first, so that none is left on a closed pipe.
    publishSignalPipes(nullptr);
    for (const PipeSpec& spec : kPipes) {
        (m_pipes.*spec.pipe).close();
    }
}

bool CDriverRun::closePort() {
    char answer[KX_MESSAGE_CAPACITY] = "";
    const bool closed = m_port && m_port->closeDevice(answer) == KX_STATUS_OK;
    // Cleared before the port is deleted, so thePort does not dangle; sendFrame then finds null
    // and returns false.
    thePort = nullptr;
    m_port.reset();
    return closed;
}
