// Paying money out: payout (change while pay-in is enabled), dispense (an amount
// with pay-in disabled) and amountDue (the change from an amount due), and the
// restore of temporary settings after a payout that reached the device.
#include <climits>
#include <string>

#include "common/device_request.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

constexpr int kBusyWaitMs = 15000;
constexpr int kLargestAmount = 99999999;  // the request's eight-digit field

using Steps = CKXLogics::DeviceRunSteps;
constexpr Steps kPayoutSteps =
    Steps::payout("CWirello::doPayOut", "doPayout start", "doPayout stop");
constexpr Steps kDispenseSteps = Steps::dispense("dispense", "dispense start", "dispense stop");

// Marks the known cash-level state as pending before a payout request; a status
// message or cash-level report meanwhile wins.
void markLowLevelWarningPending(const std::string& op) {
    int expected = LOW_LEVEL_WARNING_FALSE;
    if (g_nCurrentLowLevelWarningState.compare_exchange_strong(expected,
                                                               LOW_LEVEL_WARNING_FALSE_PENDING)) {
        logLine(op + ": Updating g_nCurrentLowLevelWarningState: 0 - > 1 "
                     "(LOW_LEVEL_WARNING_FALSE_PENDING)",
                KXDEBUG);
        return;
    }
    expected = LOW_LEVEL_WARNING_TRUE;
    if (g_nCurrentLowLevelWarningState.compare_exchange_strong(expected,
                                                               LOW_LEVEL_WARNING_TRUE_PENDING)) {
        logLine(op + ": Updating g_nCurrentLowLevelWarningState: 3 - > 2 "
                     "(LOW_LEVEL_WARNING_TRUE_PENDING)",
                KXDEBUG);
    }
}

// Writes the text, logs the line as an error and returns the code.
short refuse(const char* text, const std::string& line, short code, char* message) {
    kxSetMessage(message, text);
    logError(line);
    return code;
}

// An amount of a request, as its range refusals name it.
struct AmountField {
    const char* subject;  // "<op>: <subject> is too small" / "... is too big"
    const char* textTooSmall;
    const char* textTooBig;
};
const AmountField kDispensed = {"Amount to dispense", KX_TEXT_DISPENSE_TOO_SMALL,
                                KX_TEXT_DISPENSE_TOO_BIG};
const AmountField kDeposited = {"Amount to deposit", KX_TEXT_DEPOSIT_TOO_SMALL,
                                KX_TEXT_DEPOSIT_TOO_BIG};
const AmountField kAmountDue = {"Amount due", KX_TEXT_AMOUNT_DUE_TOO_SMALL,
                                KX_TEXT_AMOUNT_DUE_TOO_BIG};

// Refuses an amount outside the request's eight-digit field (4). 0 to go on.
short refuseOutOfRange(const std::string& op, int amount, const AmountField& field, char* message) {
    if (amount < 0)
        return refuse(field.textTooSmall, op + ": " + field.subject + " is too small",
                      KX_STATUS_INPUT_PARAM_ERROR, message);
    if (amount > kLargestAmount)
        return refuse(field.textTooBig, op + ": " + field.subject + " is too big",
                      KX_STATUS_INPUT_PARAM_ERROR, message);
    return KX_STATUS_OK;
}

}  // namespace

// The steps of a payout (bPayout) or dispense between its checks and its request:
// the ask-payout when the rule said so, the per-time limit (a payout counts the
// deposit against it), then the ask-payout flag cleared and the cash-level state
// marked pending. 0 to go on.
short CKXLogics::askThenCheckLimit(const std::string& op, bool bPayout, bool askFirst,
                                   int amountDispense, int amountDeposit, int& amountRest,
                                   char* message) {
    if (askFirst) {
        logLine(op + ": Performing askPayout prior to " + (bPayout ? "payout" : "dispense"),
                KXDEBUG);
        const short asked = askPayout(amountDispense, amountRest, message);
        if (asked != KX_STATUS_OK) {
            logError2(op + ": askPayout failed, return code = " + std::to_string(asked) +
                      ", message = " + CKXLogics::messageText(message));
            return asked;
        }
    }

    const short limit = checkPayoutLimit(op, amountDispense, amountDeposit, bPayout, message);
    if (limit != KX_STATUS_OK)
        return limit;

    g_bLastCmdWasAskPayoutWithOk = false;
    markLowLevelWarningPending(op);
    return KX_STATUS_OK;
}

short CKXLogics::payout(int amountDispense, int amountDeposit, char* transactId, char* message) {
    const std::string strTransactId = transactId != nullptr ? transactId : "";
    logLine("CKXLogics::payout(" + std::to_string(amountDispense) + "," +
                std::to_string(amountDeposit) + "," + strTransactId + ")",
            CR2API);
    int amountRest = 0;
    return payout(amountDispense, amountDeposit, transactId, amountRest, message);
}

short CKXLogics::payout(int amountDispense, int amountDeposit, char* transactId, int& amountRest,
                        char* message) {
    const std::string op = "CKXLogics::payout";
    // The device gets a copy of the id: any length, never written back.
    std::string strTransactId = transactId != nullptr ? transactId : "";
    logLine(op + "(" + std::to_string(amountDispense) + ", " + std::to_string(amountDeposit) +
                ", " + strTransactId + ", amountRest)",
            CR2API);
    amountRest = 0;

    const short gate = refuseBusyOrError(op, kBusyWaitMs, true, message);
    if (gate != KX_STATUS_OK)
        return gate;

    if (g_nAmountPayedIn.load() < amountDeposit)
        return refuse(KX_TEXT_DEPOSIT_TOO_BIG,
                      op + ": Amount to deposit was bigger than amount payed in",
                      KX_STATUS_DEPOSIT_TOO_BIG, message);
    const short dispenseRange = refuseOutOfRange(op, amountDispense, kDispensed, message);
    if (dispenseRange != KX_STATUS_OK)
        return dispenseRange;
    const short depositRange = refuseOutOfRange(op, amountDeposit, kDeposited, message);
    if (depositRange != KX_STATUS_OK)
        return depositRange;

    const bool askFirst = askPayoutRuleSaysAsk(op, "pay out", amountDispense);

    const KXSTATES state = g_KXState.load();
    if (state == KXS_LOGGED_OUT)
        return refuse(KX_TEXT_CLOSED, op + ": Payout is not allowed from logged out state.",
                      KX_STATUS_CLOSED, message);
    if (state != KXS_PAYIN_ENABLED)
        return refuse(KX_TEXT_NOT_SUPPORTED,
                      op + ": Payout is not supported from state " + kxStateText(state),
                      KX_STATUS_NOT_SUPPORTED, message);

    const short asked =
        askThenCheckLimit(op, true, askFirst, amountDispense, amountDeposit, amountRest, message);
    if (asked != KX_STATUS_OK)
        return asked;

    prepareRequest(frameLetter(REQUEST_PAYOUT));
    return runDeviceRequest(
        op, kPayoutSteps, StartWait::Awaited,
        [&](char* text) {
            return wirello.doPayOut(amountDispense, amountDeposit, strTransactId.data(), text);
        },
        message, g_nAmountPayedIn.load());
}

short CKXLogics::dispense(int amountDispense, char* transactId, int& amountRest, char* message) {
    const std::string op = "CKXLogics::dispense";
    std::string strTransactId = transactId != nullptr ? transactId : "";
    logLine(op + "(" + std::to_string(amountDispense) + ", " + strTransactId + ", amountRest)",
            CR2API);
    amountRest = 0;

    const short gate = refuseBusyOrError(op, kBusyWaitMs, false, message);
    if (gate != KX_STATUS_OK)
        return gate;

    const short range = refuseOutOfRange(op, amountDispense, kDispensed, message);
    if (range != KX_STATUS_OK)
        return range;

    const KXSTATES state = g_KXState.load();
    if (state == KXS_LOGGED_OUT)
        return refuse(KX_TEXT_CLOSED, op + ": Dispense is not allowed from logged out state.",
                      KX_STATUS_CLOSED, message);
    if (m_verifyKXStatus != VERIFIED_OK)
        return refuse(KX_TEXT_NOT_SUPPORTED, op + ": Dispense is not supported.",
                      KX_STATUS_NOT_SUPPORTED, message);
    if (state != KXS_PAYIN_DISABLED && state != KXS_CASH_DEPOSITED)
        return refuse(KX_TEXT_NOT_SUPPORTED,
                      op + ": Dispense is not supported from state " + kxStateText(state),
                      KX_STATUS_NOT_SUPPORTED, message);

    const bool askFirst = askPayoutRuleSaysAsk(op, "dispense", amountDispense);
    const short asked =
        askThenCheckLimit(op, false, askFirst, amountDispense, 0, amountRest, message);
    if (asked != KX_STATUS_OK)
        return asked;

    prepareRequest(frameLetter(REQUEST_DISPENSE));
    return runDeviceRequest(
        op, kDispenseSteps, StartWait::Awaited,
        [&](char* text) { return wirello.dispense(amountDispense, strTransactId.data(), text); },
        message);
}

short CKXLogics::amountDue(int amountDue, char* transactId, int& amountRest, char* message) {
    const std::string strTransactId = transactId != nullptr ? transactId : "";
    logLine(
        "CKXLogics::amountDue(" + std::to_string(amountDue) + "," + strTransactId + ", amountRest)",
        CR2API);

    // An amount due outside the request's field is refused before any request: a
    // negative one would pay out more than was paid in.
    const short range = refuseOutOfRange("CKXLogics::amountDue", amountDue, kAmountDue, message);
    if (range != KX_STATUS_OK)
        return range;

    const int deposit = g_nAmountPayedIn.load();
    // Computed wide: an amount due near the ends of int must not wrap.
    const long long change = static_cast<long long>(deposit) - amountDue;
    if (change < 0) {
        kxSetMessage(message, KX_TEXT_PAID_IN_TOO_SMALL);
        logError("CKXLogics::amountDue: Paid in amount smaller than amount due");
        return KX_STATUS_INPUT_PARAM_ERROR;
    }
    // A change beyond int is refused by payout's range check like any amount above
    // 99999999.
    const int changeToPay = change > INT_MAX ? INT_MAX : static_cast<int>(change);
    return payout(changeToPay, deposit, transactId, amountRest, message);
}

void CKXLogics::restoreTempSettingsAfterPayout() {
    if (m_kxSettings.GetDurationType() != 1)
        return;
    m_kxSettings.RestoreSettings();
    refreshRestoredSettingMirrors();
}
