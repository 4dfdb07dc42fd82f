// Start-up and shut-down of the driver's machinery.
#include "driver/CProtocol.h"

#include "common/device_status.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "driver/KXLogg.h"
#include "driver/callback_delivery.h"
#include "driver/command_answer.h"
#include "driver/port_handover.h"

using namespace kxdriver;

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
        KxLockGuard lifecycle(m_lifecycleMutex);
        CDriverRun::StopResult stopped{};
        // The delivery, dropping what is still queued.
        stopRun(&stopped).reset();
    }
    logDebug("CProtocol::~CProtocol()");
    g_bInitiated = false;
}

std::unique_ptr<CDriverRun> CProtocol::stopRun(CDriverRun::StopResult* stopped) {
    // A request in progress ends at its next step (at most one wait of the
    // link protocol), one waiting for the device's answer at once, as a
    // time-out; later ones find the driver stopped. The stop does not wait
    // for the device.
    g_portHandover.beginStop();
    endCommandAnswerWait();
    KxLockGuard request(m_requestMutex);
    g_bInitiated = false;
    std::unique_ptr<CDriverRun> run = std::move(m_run);
    if (run) {
        *stopped = run->stop();
    }
    return run;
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

bool CProtocol::lockLifecycle() {
    if (kxdelivery::onDeliveryThread()) {
        // Another thread may be stopping the driver and waiting for this
        // very delivery to end.
        return m_lifecycleMutex.try_lock();
    }
    m_lifecycleMutex.lock();
    return true;
}

int CProtocol::initialize(callbfunc_type func, const char* CommPort, char* message) {
    logDebug("CProtocol::initialize called");
    if (!lockLifecycle()) {
        kxSetMessage(message, "Memory already allocated");
        return KX_STATUS_ERROR;
    }
    KxLockGuard lifecycle(m_lifecycleMutex, KxAdoptLock{});
    if (g_bInitiated) {
        kxSetMessage(message, "Memory already allocated");
        return KX_STATUS_ERROR;
    }
    KxLockGuard request(m_requestMutex);
    // A new start-up does not inherit the zeroing of an earlier one's payout
    // whose closing "c" message never came.
    fZeroAmount = false;
    C_Func = func;
    C_FuncThreaded = &C_FuncDispatcher;
    // What a failed start-up made goes with `run`.
    auto run = std::make_unique<CDriverRun>();
    const int status = run->start(func, CommPort, message);
    if (status != KX_STATUS_OK) {
        return status;
    }
    m_run = std::move(run);
    g_bInitiated = true;
    kxSetMessage(message, "Done");
    return KX_STATUS_OK;
}

int CProtocol::exit(char* message) {
    logDebug("CProtocol::exit called");
    if (kxdelivery::onDeliveryThread()) {
        // A request in progress need not wait for this callback to return.
        releaseCommandAnswerWait();
    }
    if (!lockLifecycle()) {
        kxSetMessage(message, "Not initiated");
        return KX_STATUS_ERROR;
    }
    KxLockGuard lifecycle(m_lifecycleMutex, KxAdoptLock{});
    if (!g_bInitiated) {
        kxSetMessage(message, "Not initiated");
        return KX_STATUS_ERROR;
    }
    CDriverRun::StopResult stopped{};
    std::unique_ptr<CDriverRun> run = stopRun(&stopped);
    bool failed = false;
    if (!stopped.protocolThreadStopped) {
        logError("CProtocol::exit: Failed to stop protocol thread");
        failed = true;
    } else {
        logDebug("CProtocol::exit: Protocol thread stopped");
    }
    if (!stopped.portClosed) {
        logError("CProtocol::exit: Failed to close port");
        failed = true;
    } else {
        logDebug("CProtocol::exit: Port closed");
    }
    // Messages received before the stop still reach the callback; its threads
    // are joined (all but the calling one, when stopped from a delivery).
    run->deliverPendingAtStop(true);
    run.reset();
    if (failed) {
        logError("CProtocol::exit: Failed to close device, returning KX_STATUS_ERROR");
        kxSetMessage(message, "Exit failed");
        return KX_STATUS_ERROR;
    }
    kxSetMessage(message, "Done");
    return KX_STATUS_OK;
}
