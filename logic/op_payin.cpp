// Pay-in control: enabling and disabling the device's cash intake, and
// depositing what was paid in (a payout of nothing).
#include <initializer_list>
#include <string>

#include "common/device_request.h"
#include "common/device_status.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// Switches the cash intake on and off and books the paid-in money as a deposit. Each operation
// gets past a busy device, runs payinChecks, sends its request and changes g_KXState last, so a
// failure on the way leaves the state as it was. They differ in what they take as proof:
// enablePayin accepts the gateway's OK, disablePayin waits for the device's status, and deposit
// may have to read the outcome from status messages. deposit is refused while pay-in is enabled,
// so disablePayin comes first.
constexpr int kBusyWaitMs = 15000;
// A deposit sent without the device's confirmation: how long its busy status may take.
constexpr int kDepositStartWaitMs = 5000;
constexpr int kDisableWaitMs = 5000;

void logGatewayFailure(const std::string& op, const std::string& name, short result,
                       const char* message) {
    // Quotes the text the gateway left in message, so call it before message is overwritten.
    logError(op + ": " + name + " failed, return code = " + std::to_string(result) +
             ", message = " + CKXLogics::messageText(message));
}

}  // namespace

// The checks every member of the family makes after its busy gate: error status,
// logged out, verification, accepted states. 0 to go on.
short CKXLogics::payinChecks(const std::string& op, const std::string& text,
                             std::initializer_list<KXSTATES> accepted, char* message) {
    // The order of the checks decides the code returned: an error status comes before logged out,
    // and a logged-out, unverified device gives KX_STATUS_CLOSED, not KX_STATUS_NOT_SUPPORTED.
    const short error = refuseErrorStatus(op, message);
    if (error != KX_STATUS_OK)
        return error;

    // Read once, so the tests and the log line below speak of the same state even if it changes
    // meanwhile.
    const KXSTATES state = g_KXState.load();
    if (state == KXS_LOGGED_OUT) {
        kxSetMessage(message, KX_TEXT_CLOSED);
        logError(op + ": " + text + " is not allowed from logged out state.");
        return KX_STATUS_CLOSED;
    }
    if (m_verifyKXStatus != VERIFIED_OK) {
        kxSetMessage(message, KX_TEXT_NOT_SUPPORTED);
        logError(op + ": " + text + " is not supported.");
        return KX_STATUS_NOT_SUPPORTED;
    }
    bool isAccepted = false;
    // Example: deposit accepts KXS_PAYIN_DISABLED and KXS_CASH_DEPOSITED, so from
    // KXS_PAYIN_ENABLED no candidate matches and it is refused.
    for (KXSTATES candidate : accepted)
        isAccepted = isAccepted || candidate == state;
    if (!isAccepted) {
        kxSetMessage(message, KX_TEXT_NOT_SUPPORTED);
        logError(op + ": " + text + " is not supported from state " + kxStateText(state));
        return KX_STATUS_NOT_SUPPORTED;
    }
    return KX_STATUS_OK;
}

short CKXLogics::enablePayin(char* message) {
    const std::string op = "CKXLogics::enablePayin";
    logLine("CKXLogics::enablePayin()", CR2API);

    if (g_nLastCallbackStatus.load() == DEVICE_BUSY) {
        logLine(op + ": Kovantrix is Busy. Wait for Ok", KXDEBUG);
        markDeviceMessages();
        const short status =
            waitForStatus(DEVICE_READY_PAYIN_ENABLED, DEVICE_READY_PAYIN_DISABLED, kBusyWaitMs);
        logLine(op + ": Kovantrix was Busy. Got new status nStatus=" + std::to_string(status),
                KXDEBUG);
        // Nothing has been sent yet, so the timeout is reported as busy and the caller can simply
        // try again.
        if (status == KX_STATUS_TIMEOUT) {
            kxSetMessage(message, KX_TEXT_KX_BUSY);
            logError(op + ": Kovantrix is still busy, giving up.");
            return KX_STATUS_BUSY;
        }
        if (status == KX_STATUS_ERROR) {
            kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
            logError(op + ": Kovantrix has error(s)");
            return KX_STATUS_ERROR;
        }
        logLine(op + ": The new status nStatus=" + std::to_string(status) +
                    " was neither TIMEOUT nor ERROR.",
                KXDEBUG);
    }

    // KXS_PAYIN_ENABLED is accepted as well: enabling twice sends the request again instead of
    // failing.
    const short checks =
        payinChecks(op, "Enable Payin", {KXS_PAYIN_ENABLED, KXS_PAYIN_DISABLED}, message);
    if (checks != KX_STATUS_OK)
        return checks;

    prepareRequest(frameLetter(REQUEST_ENABLE_PAYIN));
    const short result = wirello.enablePayin(message);
    if (result != KX_STATUS_OK) {
        logGatewayFailure(op, "enablePayinKX", result, message);
        return result;
    }

    g_KXState = KXS_PAYIN_ENABLED;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::disablePayin(char* message) {
    const std::string op = "CKXLogics::disablePayin";
    logLine("CKXLogics::disablePayin()", CR2API);

    // login also comes through here when auto-disable is on, so this wait can lengthen a login.
    const short gate = busyGate(op, kBusyWaitMs, false, true, message);
    if (gate != KX_STATUS_OK)
        return gate;
    const short checks =
        payinChecks(op, "Disable Payin", {KXS_PAYIN_ENABLED, KXS_PAYIN_DISABLED}, message);
    if (checks != KX_STATUS_OK)
        return checks;

    prepareRequest(frameLetter(REQUEST_DISABLE_PAYIN));
    const short result = wirello.disablePayin(message);
    if (result != KX_STATUS_OK) {
        logGatewayFailure(op, "disablePayinKX", result, message);
        return result;
    }

    // The gateway's OK does not show that the intake has stopped; only the disabled status does.
    // Any other outcome, an error included, is returned as KX_STATUS_TIMEOUT, with the actual code
    // only in the log.
    const short waited = waitForStatus(DEVICE_READY_PAYIN_DISABLED, kDisableWaitMs);
    if (waited != KX_STATUS_OK) {
        kxSetMessage(message, KX_TEXT_TIMED_OUT);
        logError(op + ": disablePayin timed out, return code = " + std::to_string(waited));
        return KX_STATUS_TIMEOUT;
    }

    g_KXState = KXS_PAYIN_DISABLED;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::deposit(char* transactId, char* message) {
    const std::string op = "CKXLogics::deposit";
    // A copy gives the gateway a writable buffer, turns null into empty text and keeps the
    // caller's buffer from being written.
    std::string strTransactId = transactId != nullptr ? transactId : "";
    logLine("CKXLogics::deposit(" + strTransactId + ")", CR2API);

    const short gate = busyGate(op, kBusyWaitMs, false, true, message);
    if (gate != KX_STATUS_OK)
        return gate;
    const short checks =
        payinChecks(op, "Deposit", {KXS_PAYIN_DISABLED, KXS_CASH_DEPOSITED}, message);
    if (checks != KX_STATUS_OK)
        return checks;

    prepareRequest(frameLetter(REQUEST_PAYOUT));
    short result = KX_STATUS_OK;
    {
        // The inner block ends payoutCommand's lifetime right after the gateway call, before the
        // result is examined and any further wait begins.
        PayoutCommandScope payoutCommand;
        // Pays out 0 and deposits the whole paid-in amount: with 5000 paid in, the amounts are 0
        // and 5000.
        result = wirello.doPayOut(0, g_nAmountPayedIn.load(), strTransactId.data(), message);
    }
    if (result == KX_SENT_DEVICE_SPOKE_FIRST) {
        // The device was busy by itself: its messages cannot tell a deposit.
        kxSetMessage(message, KX_TEXT_TIMED_OUT);
        logError(op + ": doPayOut not confirmed by the device, which was busy by itself");
        // The request did go out, so this timeout means the outcome is unknown, not that no
        // deposit took place.
        return KX_STATUS_TIMEOUT;
    }
    if (result == KX_SENT_NOT_CONFIRMED) {
        // Sent once and not confirmed: the device's busy status says it took it,
        // ready statuses alone that it did not.
        logError(op + ": doPayOut not confirmed by the device, following its status messages");
        int lastStatus = -1;
        const short started = waitForNewStatus(DEVICE_BUSY, kDepositStartWaitMs, &lastStatus);
        // Three outcomes: busy within 5000 ms counts as started; a timeout with a ready status
        // last means not taken and becomes KX_STATUS_SENDFAILED; anything else leaves the outcome
        // open and returns KX_STATUS_TIMEOUT.
        if (started == KX_STATUS_TIMEOUT && (lastStatus == DEVICE_READY_PAYIN_ENABLED ||
                                             lastStatus == DEVICE_READY_PAYIN_DISABLED)) {
            // Not returned here, so that the common failure branch below logs it like a gateway
            // error.
            result = KX_STATUS_SENDFAILED;
            kxSetMessage(message, KX_TEXT_SEND_FAILED);
        } else if (started != KX_STATUS_OK) {
            kxSetMessage(message, KX_TEXT_TIMED_OUT);
            logError(op + ": deposit start timed out, return code = " + std::to_string(started));
            return KX_STATUS_TIMEOUT;
        } else {
            result = KX_STATUS_OK;
        }
    }
    if (result != KX_STATUS_OK) {
        logGatewayFailure(op, "doPayOut", result, message);
        return result;
    }

    // From this state deposit and dispense are accepted, but enablePayin, disablePayin and payout
    // are not.
    g_KXState = KXS_CASH_DEPOSITED;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}
