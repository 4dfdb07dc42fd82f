// Steps shared by the operations: the busy gate, the error-status refusal, the
// ready-wait time-out, and following a request that sets the device running.
#include <climits>
#include <cstring>
#include <string>

#include "common/device_status.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

constexpr int kStartWaitMs = 5000;
// A device busy by itself when a request came: how long its ready status may take.
constexpr int kSelfBusyWaitMs = 15000;

// Where a request that sets the device running ended.
enum class DeviceRunEnd { RequestFailed, NotTaken, StartTimedOut, StopTimedOut, Done };

}  // namespace

std::string CKXLogics::messageText(const char* message) {
    if (message == nullptr)
        return std::string();
    const void* end = std::memchr(message, '\0', KX_MESSAGE_CAPACITY);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - message)
                       : KX_MESSAGE_CAPACITY - 1;
    return std::string(message, length);
}

short CKXLogics::busyGate(const std::string& strOperation, int nTimeOut, bool bReadyZeroOnly,
                          bool bErrorRefuses, char* message) {
    if (g_nLastCallbackStatus.load() != DEVICE_BUSY)
        return KX_STATUS_OK;

    logLine(strOperation + ": Kovantrix is Busy. Wait for Ok", KXDEBUG);
    markDeviceMessages();
    const short result = bReadyZeroOnly ? waitForStatus(DEVICE_READY_PAYIN_ENABLED, nTimeOut)
                                        : waitForStatus(DEVICE_READY_PAYIN_ENABLED,
                                                        DEVICE_READY_PAYIN_DISABLED, nTimeOut);
    if (result == KX_STATUS_TIMEOUT) {
        kxSetMessage(message, KX_TEXT_KX_BUSY);
        logError(strOperation + ": Kovantrix is still busy, giving up.");
        return KX_STATUS_BUSY;
    }
    if (result == KX_STATUS_ERROR && bErrorRefuses) {
        kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
        logError(strOperation + ": Kovantrix has error(s)");
        return KX_STATUS_ERROR;
    }
    return KX_STATUS_OK;
}

short CKXLogics::refuseErrorStatus(const std::string& strOperation, char* message) {
    if (g_nLastCallbackStatus.load() != DEVICE_ERROR)
        return KX_STATUS_OK;
    kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
    logError(strOperation + ": Kovantrix has error(s)");
    return KX_STATUS_ERROR;
}

int CKXLogics::statusOkTimeoutMs() const {
    const long long ms = static_cast<long long>(m_kxSettings.GetSettingInt(STATUSOKTIMEOUT)) * 1000;
    if (ms > INT_MAX)
        return INT_MAX;
    if (ms < 0)
        return 0;
    return static_cast<int>(ms);
}

short CKXLogics::refuseBusyOrError(const std::string& strOperation, int nTimeOut,
                                   bool bReadyZeroOnly, char* message) {
    const short gate = busyGate(strOperation, nTimeOut, bReadyZeroOnly, true, message);
    if (gate != KX_STATUS_OK)
        return gate;
    return refuseErrorStatus(strOperation, message);
}

short CKXLogics::runDeviceRequest(const std::string& strOperation, const DeviceRunSteps& steps,
                                  StartWait startWait, const std::function<short(char*)>& send,
                                  char* message, int paidInBefore) {
    DeviceRunEnd end = DeviceRunEnd::Done;
    short code = KX_STATUS_OK;
    {
        // Ends before the outcome is logged: the restore's lines come first.
        TempSettingsRestore restore(*this,
                                    steps.tempSettings == DeviceRunSteps::TempSettings::Restored);
        {
            PayoutCommandScope payoutCommand;
            code = send(message);
        }
        // The frame went out once, unconfirmed, and is not sent again: whether the
        // device took it, only its own messages can tell.
        const bool unconfirmed = code == KX_SENT_NOT_CONFIRMED;
        const bool deviceSpokeFirst = code == KX_SENT_DEVICE_SPOKE_FIRST;
        if (unconfirmed || deviceSpokeFirst) {
            logError(strOperation + ": " + steps.requestName +
                     " not confirmed by the device, following its status messages");
            code = KX_STATUS_OK;
        }
        bool readyWaited = false;
        int lastStatus = -1;
        if (code != KX_STATUS_OK) {
            end = DeviceRunEnd::RequestFailed;
        } else if (deviceSpokeFirst) {
            // The device was busy by itself when the frame came: its busy status
            // says nothing about the request; its ready status and the amount paid
            // in that it shows do.
            code = waitForNewStatus(DEVICE_READY_PAYIN_ENABLED, DEVICE_READY_PAYIN_DISABLED,
                                    kSelfBusyWaitMs, &lastStatus);
            if (code == KX_STATUS_OK && paidInBefore <= 0)
                code = KX_STATUS_TIMEOUT;  // nothing paid in: no amount can tell
            if (code != KX_STATUS_OK)
                end = DeviceRunEnd::StartTimedOut;
            readyWaited = true;
        } else if ((startWait == StartWait::Awaited || unconfirmed) &&
                   (code = waitForNewStatus(DEVICE_BUSY, kStartWaitMs, &lastStatus)) !=
                       KX_STATUS_OK) {
            const bool readyOnly = lastStatus == DEVICE_READY_PAYIN_ENABLED ||
                                   lastStatus == DEVICE_READY_PAYIN_DISABLED;
            end = unconfirmed && code == KX_STATUS_TIMEOUT && readyOnly
                      ? DeviceRunEnd::NotTaken
                      : DeviceRunEnd::StartTimedOut;
        } else if (m_kxSettings.GetSettingInt(steps.okCheckSetting) == 1) {
            code = steps.stopOn == DeviceRunSteps::StopOn::AnyReady
                       ? waitForStatus(DEVICE_READY_PAYIN_ENABLED, DEVICE_READY_PAYIN_DISABLED,
                                       statusOkTimeoutMs())
                       : waitForStatus(DEVICE_READY_PAYIN_ENABLED, statusOkTimeoutMs());
            if (code != KX_STATUS_OK)
                end = DeviceRunEnd::StopTimedOut;
            readyWaited = true;
        }
        // Ready again with what was paid in still there: the device kept the money
        // and paid nothing (it was busy by itself and refused the request).
        if (end == DeviceRunEnd::Done && readyWaited && paidInBefore > 0 &&
            g_nAmountPayedIn.load() >= paidInBefore) {
            logError(strOperation + ": the device is ready with " +
                     std::to_string(g_nAmountPayedIn.load()) +
                     " still paid in: the request was not carried out");
            end = DeviceRunEnd::NotTaken;
        }
        if (end == DeviceRunEnd::Done &&
            steps.sessionAfter == DeviceRunSteps::SessionAfter::PayinDisabled)
            g_KXState = KXS_PAYIN_DISABLED;
    }

    switch (end) {
        case DeviceRunEnd::NotTaken:
            code = KX_STATUS_SENDFAILED;
            kxSetMessage(message, KX_TEXT_SEND_FAILED);
            [[fallthrough]];
        case DeviceRunEnd::RequestFailed:
            logError(strOperation + ": " + steps.requestName + " failed, return code = " +
                     std::to_string(code) + ", message = " + messageText(message));
            return code;
        case DeviceRunEnd::StartTimedOut:
        case DeviceRunEnd::StopTimedOut: {
            const char* step =
                end == DeviceRunEnd::StartTimedOut ? steps.startName : steps.stopName;
            kxSetMessage(message, KX_TEXT_TIMED_OUT);
            logError(strOperation + ": " + step +
                     " timed out, return code = " + std::to_string(code));
            return KX_STATUS_TIMEOUT;
        }
        case DeviceRunEnd::Done:
            break;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}
