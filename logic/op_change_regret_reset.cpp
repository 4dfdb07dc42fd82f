// The device's key commands: change (pay back what was paid in), regret (give
// back the last note or all cash inserted) and reset.
#include <string>

#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"

namespace {

constexpr int kBusyWaitMs = 15000;
constexpr int kRegretBusyWaitMs = 10000;
constexpr int kStartWaitMs = 5000;
constexpr int kStatusBusy = 1;

constexpr short kRegretLastNote = 0;
constexpr short kRegretAll = 1;

// Refuses a logged-out session (5) or a state outside the accepted ones (12); 0 to go on.
short refuseState(const std::string& op, const std::string& text, bool acceptDeposited,
                  char* message) {
    const KXSTATES state = g_KXState.load();
    if (state == KXS_LOGGED_OUT) {
        kxSetMessage(message, KX_TEXT_CLOSED);
        CKXLogics::logError(op + ": " + text + " is not allowed from logged out state.");
        return KX_STATUS_CLOSED;
    }
    const bool accepted = state == KXS_PAYIN_ENABLED || state == KXS_PAYIN_DISABLED ||
                          (acceptDeposited && state == KXS_CASH_DEPOSITED);
    if (!accepted) {
        kxSetMessage(message, KX_TEXT_NOT_SUPPORTED);
        CKXLogics::logError(op + ": " + text + " is not supported from state " +
                            kxStateText(state));
        return KX_STATUS_NOT_SUPPORTED;
    }
    return KX_STATUS_OK;
}

}  // namespace

short CKXLogics::change(char* message) {
    const std::string op = "CKXLogics::change";
    logLine("CKXLogics::change()", CR2API);
    g_bLastCmdWasAskPayoutWithOk = false;
    const int paidIn = g_nAmountPayedIn.load();

    const short gate = busyGate(op, kBusyWaitMs, false, true, message);
    if (gate != KX_STATUS_OK)
        return gate;
    const short error = refuseErrorStatus(op, message);
    if (error != KX_STATUS_OK)
        return error;
    const short state = refuseState(op, "Change", true, message);
    if (state != KX_STATUS_OK)
        return state;

    prepareRequest('1');
    short result = KX_STATUS_OK;
    {
        PayoutCommandScope payoutCommand;
        result = wirello.change(message);
    }
    if (result != KX_STATUS_OK) {
        logError(op + ": CWirello::change failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }

    if (paidIn > 0) {
        const short started = waitForStatus(kStatusBusy, kStartWaitMs);
        if (started != KX_STATUS_OK) {
            kxSetMessage(message, KX_TEXT_TIMED_OUT);
            logError(op + ": Start timed out, return code = " + std::to_string(started));
            return KX_STATUS_TIMEOUT;
        }
    }
    if (m_kxSettings.GetSettingInt(CHANGEOKCHECK) == 1) {
        const short stopped = waitForStatus(0, 3, statusOkTimeoutMs());
        if (stopped != KX_STATUS_OK) {
            kxSetMessage(message, KX_TEXT_TIMED_OUT);
            logError(op + ": Stop timed out, return code = " + std::to_string(stopped));
            return KX_STATUS_TIMEOUT;
        }
    }

    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::regret(short regretType, char* message) {
    const std::string op = "CKXLogics::regret";
    logLine(op + "(" + std::to_string(regretType) + ")", CR2API);

    const short gate = busyGate(op, kRegretBusyWaitMs, false, true, message);
    if (gate != KX_STATUS_OK)
        return gate;
    const short error = refuseErrorStatus(op, message);
    if (error != KX_STATUS_OK)
        return error;

    g_bLastCmdWasAskPayoutWithOk = false;
    const int paidIn = g_nAmountPayedIn.load();

    short result = KX_STATUS_OK;
    if (regretType == kRegretLastNote) {
        const short state = refuseState(op, "Regret Last Note", true, message);
        if (state != KX_STATUS_OK)
            return state;
        prepareRequest('2');
        PayoutCommandScope payoutCommand;
        result = wirello.regretOne(message);
    } else if (regretType == kRegretAll) {
        const short state = refuseState(op, "Regret All", false, message);
        if (state != KX_STATUS_OK)
            return state;
        prepareRequest('F');
        if (m_verifyKXStatus == VERIFIED_OK) {
            logLine(op + ": True regret all is supported.", KXDEBUG);
            PayoutCommandScope payoutCommand;
            result = wirello.regretAll(message);
        } else {
            logLine(op + ": True regret all is not supported, using normal payout instead.",
                    KXDEBUG);
            PayoutCommandScope payoutCommand;
            result = wirello.regretAllSum(message);
        }
    } else {
        kxSetMessage(message, KX_TEXT_INVALID_REGRETTYPE);
        logError(op + ": Invalid regretType");
        return KX_STATUS_INPUT_PARAM_ERROR;
    }

    if (result != KX_STATUS_OK) {
        logError(op + ": CWirello::regret failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }

    if (paidIn > 0) {
        const short started = waitForStatus(kStatusBusy, kStartWaitMs);
        if (started != KX_STATUS_OK) {
            kxSetMessage(message, KX_TEXT_TIMED_OUT);
            logError(op + ": Start timed out, return code = " + std::to_string(started));
            return KX_STATUS_TIMEOUT;
        }
    }
    if (m_kxSettings.GetSettingInt(REGRETOKCHECK) == 1) {
        const short stopped = waitForStatus(0, 3, statusOkTimeoutMs());
        if (stopped != KX_STATUS_OK) {
            kxSetMessage(message, KX_TEXT_TIMED_OUT);
            logError(op + ": Stop timed out, return code = " + std::to_string(stopped));
            return KX_STATUS_TIMEOUT;
        }
    }

    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::reset(char* message) {
    const std::string op = "CKXLogics::reset";
    logLine("CKXLogics::reset()", CR2API);

    // An error status, before or during the wait, does not stop a reset.
    const short gate = busyGate(op, kBusyWaitMs, false, false, message);
    if (gate != KX_STATUS_OK)
        return gate;

    g_bLastCmdWasAskPayoutWithOk = false;
    prepareRequest('3');
    const short result = wirello.reset(message);
    if (result != KX_STATUS_OK) {
        logError(op + ": CWirello::reset failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }

    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}
