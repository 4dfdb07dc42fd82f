// The device's key commands: change (pay back what was paid in), regret (give
// back the last note or all cash inserted) and reset.
#include <functional>
#include <string>

#include "common/device_request.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// Used by change and reset; regret gives a busy device less time, with the constant below.
constexpr int kBusyWaitMs = 15000;
constexpr int kRegretBusyWaitMs = 10000;

// Change and regret give back what was paid in: the device starts only when there
// was something.
using Steps = CKXLogics::DeviceRunSteps;
constexpr Steps kChangeSteps = Steps::giveBack("CWirello::change", CHANGEOKCHECK);
constexpr Steps kRegretSteps = Steps::giveBack("CWirello::regret", REGRETOKCHECK);

// The two values a caller may pass as regretType; regret refuses any other as an input error.
constexpr short kRegretLastNote = 0;
constexpr short kRegretAll = 1;

// Refuses a logged-out session (5) or a state outside the accepted ones (12); 0 to go on.
short refuseState(const std::string& op, const std::string& text, bool acceptDeposited,
                  char* message) {
    const KXSTATES state = g_KXState.load();
    if (state == KXS_LOGGED_OUT) {
        kxSetMessage(message, KX_TEXT_CLOSED);
        logError(op + ": " + text + " is not allowed from logged out state.");
        return KX_STATUS_CLOSED;
    }
    // Cash already deposited is accepted only where the caller allows it: change and regret of the
    // last note do, regret of all does not.
    const bool accepted = state == KXS_PAYIN_ENABLED || state == KXS_PAYIN_DISABLED ||
                          (acceptDeposited && state == KXS_CASH_DEPOSITED);
    if (!accepted) {
        kxSetMessage(message, KX_TEXT_NOT_SUPPORTED);
        logError(op + ": " + text + " is not supported from state " + kxStateText(state));
        return KX_STATUS_NOT_SUPPORTED;
    }
    return KX_STATUS_OK;
}

}  // namespace

short CKXLogics::change(char* message) {
    const std::string op = "CKXLogics::change";
    logLine("CKXLogics::change()", CR2API);
    // Paying out changes the cash in the device, so an earlier successful ask must not spare the
    // next payout its own. It is cleared before the gate, so a refused change drops it too.
    g_bLastCmdWasAskPayoutWithOk = false;
    const int paidIn = g_nAmountPayedIn.load();

    const short gate = refuseBusyOrError(op, kBusyWaitMs, false, message);
    if (gate != KX_STATUS_OK)
        return gate;
    const short state = refuseState(op, "Change", true, message);
    if (state != KX_STATUS_OK)
        return state;

    prepareRequest(KEY_CHANGE);
    // The amount paid in serves twice: above 0 it makes the run wait for the device to start, and
    // it is what the amount is compared with once a ready status was awaited. If 500 was paid in
    // and 500 is still there, the request counts as not carried out and the caller gets
    // KX_STATUS_SENDFAILED. With 0 that comparison is skipped.
    return runDeviceRequest(
        op, kChangeSteps, startWaitWhen(paidIn > 0),
        [](char* text) { return wirello.change(text); }, message, paidIn);
}

// Each valid type checks the session state, prepares its request and picks the call to make; the
// shared run at the end then sends it and follows the device. The type is examined only after the
// gate, so an invalid one also waits for a busy device.
short CKXLogics::regret(short regretType, char* message) {
    const std::string op = "CKXLogics::regret";
    logLine(op + "(" + std::to_string(regretType) + ")", CR2API);

    const short gate = refuseBusyOrError(op, kRegretBusyWaitMs, false, message);
    if (gate != KX_STATUS_OK)
        return gate;

    g_bLastCmdWasAskPayoutWithOk = false;
    const int paidIn = g_nAmountPayedIn.load();

    // Stays empty until a branch fills it. The invalid type returns before the run below, which
    // would otherwise call an empty function and throw.
    std::function<short(char*)> send;
    if (regretType == kRegretLastNote) {
        const short state = refuseState(op, "Regret Last Note", true, message);
        if (state != KX_STATUS_OK)
            return state;
        prepareRequest(KEY_REGRET_ONE);
        send = [](char* text) { return wirello.regretOne(text); };
    } else if (regretType == kRegretAll) {
        const short state = refuseState(op, "Regret All", false, message);
        if (state != KX_STATUS_OK)
            return state;
        prepareRequest(frameLetter(REQUEST_PAYOUT));
        // Both variants are prepared as a payout request, so the choice between them affects only
        // which call is made.
        if (m_verifyKXStatus == VERIFIED_OK) {
            logLine(op + ": True regret all is supported.", KXDEBUG);
            send = [](char* text) { return wirello.regretAll(text); };
        } else {
            logLine(op + ": True regret all is not supported, using normal payout instead.",
                    KXDEBUG);
            send = [](char* text) { return wirello.regretAllSum(text); };
        }
    } else {
        kxSetMessage(message, KX_TEXT_INVALID_REGRETTYPE);
        logError(op + ": Invalid regretType");
        return KX_STATUS_INPUT_PARAM_ERROR;
    }

    return runDeviceRequest(op, kRegretSteps, startWaitWhen(paidIn > 0), send, message, paidIn);
}

// Unlike change and regret, this does not look at the session state, so it also works when logged
// out, and it does not follow the device afterwards: "done" means that the request succeeded, not
// that the device has finished resetting.
short CKXLogics::reset(char* message) {
    const std::string op = "CKXLogics::reset";
    logLine("CKXLogics::reset()", CR2API);

    // An error status, before or during the wait, does not stop a reset.
    const short gate = busyGate(op, kBusyWaitMs, false, false, message);
    // What can still refuse here is a device that stays busy for the whole wait.
    if (gate != KX_STATUS_OK)
        return gate;

    g_bLastCmdWasAskPayoutWithOk = false;
    prepareRequest(KEY_RESET);
    const short result = wirello.reset(message);
    if (result != KX_STATUS_OK) {
        logError(op + ": CWirello::reset failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }

    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}
