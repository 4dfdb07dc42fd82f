// Asking the device whether it can pay an amount, the rule that decides when a
// payout asks first, and the per-time payout limit with its paid-out list.
#include <ctime>
#include <string>

#include "common/device_request.h"
#include "common/conversions.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// Longest wait, in milliseconds, for a busy device to become ready again before the ask is refused
// as busy.
constexpr int kBusyWaitMs = 15000;
// Given separately to the "c", "b" and "a" waits below, so a "not possible" answer can take up to
// 15 seconds after the request went out, besides any busy wait before it.
constexpr int kAnswerWaitMs = 5000;
// The asked amount travels in an eight-character field.
constexpr int kLargestAmount = 99999999;

inline constexpr const char* kTextAskTooSmall = "Amount to ask payout too small";
inline constexpr const char* kTextAskTooBig = "Amount to ask payout too big";

}  // namespace

// Shares all its work with the overload below and drops the rest amount: a caller that needs to
// know how much is left over must use the other one.
short CKXLogics::askPayout(int amountAskPay, char* message) {
    logLine("CKXLogics::askPayout(" + std::to_string(amountAskPay) + ")", CR2API);
    int amountRest = 0;
    return askPayout(amountAskPay, amountRest, message);
}

// Checks the device, then the amount, then the session state, and only then sends the request and
// waits for the "c" message that answers it. amountRest is non-zero only together with
// KX_STATUS_NOT_POSSIBLE; every other outcome leaves it at 0.
short CKXLogics::askPayout(int amountAskPay, int& amountRest, char* message) {
    const std::string op = "CKXLogics::askPayout";
    logLine(op + "(" + std::to_string(amountAskPay) + ", amountRest)", CR2API);
    amountRest = 0;
    g_nLastAskPayoutAmount = amountAskPay;

    // The false accepts either ready status, pay-in enabled or disabled, as the end of a busy
    // period. This runs before the amount is looked at, so even an amount out of range first waits
    // for a busy device.
    const short gate = refuseBusyOrError(op, kBusyWaitMs, false, message);
    if (gate != KX_STATUS_OK)
        return gate;

    // An amount outside the request's field never reaches the device.
    if (amountAskPay < 0) {
        kxSetMessage(message, kTextAskTooSmall);
        logError(op + ": Amount to ask payout is too small");
        return KX_STATUS_INPUT_PARAM_ERROR;
    }
    // The largest amount itself still passes: 99999999 is sent, 100000000 is refused.
    if (amountAskPay > kLargestAmount) {
        kxSetMessage(message, kTextAskTooBig);
        logError(op + ": Amount to ask payout is too big");
        return KX_STATUS_INPUT_PARAM_ERROR;
    }

    const KXSTATES state = g_KXState.load();
    if (state == KXS_LOGGED_OUT) {
        kxSetMessage(message, KX_TEXT_CLOSED);
        logError(op + ": Ask Payout is not allowed from logged out state.");
        return KX_STATUS_CLOSED;
    }
    // The state was read once into a local, so the checks and the logged text speak of the same
    // state even if another thread changes the session meanwhile.
    if (state != KXS_PAYIN_ENABLED && state != KXS_PAYIN_DISABLED && state != KXS_CASH_DEPOSITED) {
        kxSetMessage(message, KX_TEXT_NOT_SUPPORTED);
        logError(op + ": Ask Payout is not supported from state " + kxStateText(state));
        return KX_STATUS_NOT_SUPPORTED;
    }

    // Zero needs no answer from the device and counts as a successful ask, but only after the gate
    // and the state checks have passed.
    if (amountAskPay == 0) {
        logLine(op + ": Zero askPayout, Ok", KXDEBUG);
        g_bLastCmdWasAskPayoutWithOk = true;
        kxSetMessage(message, KX_TEXT_DONE);
        return KX_STATUS_OK;
    }

    // Only a "c" that answers this request counts, not one still in force.
    g_strLastCallbackCmd.clear();
    prepareRequest(frameLetter(REQUEST_ASK_PAYOUT));
    // A code other than OK ends the ask here, unchanged, and no "c" message is awaited.
    const short result = wirello.askPayOut(amountAskPay, message);
    if (result != KX_STATUS_OK) {
        logError(op + ": CWirello::askPayOut failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }

    KXDeviceState answer;
    const short answered = waitForCallback(CALLBACK_TYPE_C, kAnswerWaitMs, answer);
    if (answered == KX_STATUS_TIMEOUT) {
        kxSetMessage(message, KX_TEXT_TIMED_OUT);
        logError(op + ": askPayout timed out");
        return KX_STATUS_TIMEOUT;
    }
    if (answered == KX_STATUS_ERROR) {
        kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
        logError(op + ": Kovantrix has error(s)");
        return KX_STATUS_ERROR;
    }

    // The rest comes from the state that ended the wait, not from the session global, which a
    // later "c" message could overwrite. Rest 0 means the whole amount can be paid.
    const int rest = answer.rest;
    if (rest == 0) {
        kxSetMessage(message, KX_TEXT_DONE);
        g_bLastCmdWasAskPayoutWithOk = true;
        return KX_STATUS_OK;
    }

    // Not possible: let the information and status messages that follow arrive first.
    amountRest = rest;
    const std::string restText = std::to_string(rest);
    // The "b" and "a" waits look at the messages after the "c", in order, so
    // those that followed it at once are seen too.
    logLine(op + ": Not possible (rest: " + restText + "). Waiting for b message ...", KXDEBUG);
    // The results of this wait and the next are only logged. If either message fails to come, the
    // caller still gets "not possible", just later.
    const short waitedB = waitForCallback(CALLBACK_TYPE_B, kAnswerWaitMs);
    logLine(op + ": Waiting for b message resulted in:" + std::to_string(waitedB), KXDEBUG);
    logLine(op + ": Not possible (rest: " + restText + "). Waiting for a message ...", KXDEBUG);
    const short waitedA = waitForCallback(CALLBACK_TYPE_A, kAnswerWaitMs);
    logLine(op + ": Waiting for a message resulted in:" + std::to_string(waitedA), KXDEBUG);

    kxSetMessage(message, KX_TEXT_NOT_POSSIBLE);
    logError(op + ": Not possible (rest: " + restText + ")");
    return KX_STATUS_NOT_POSSIBLE;
}

// Decides whether a payout must ask the device first; true means ask. The order of the tests
// matters: a small amount is settled by the cash levels alone, so with low levels it asks again
// even right after a successful ask for the same amount. With a limit of 100, an amount of 50
// takes that path, while 100 is no longer small and goes on to the test of the previous ask.
bool CKXLogics::askPayoutRuleSaysAsk(const std::string& strOperation, const std::string& strWord,
                                     int amount) {
    const int smallLimit = m_kxSettings.GetSettingInt(ASKPAYOUTAMOUNTLIMIT);
    const int warningState = g_nCurrentLowLevelWarningState.load();

    if (amount == 0) {
        logLine(strOperation + ": Zero amount to " + strWord + ", askPayout not called", KXDEBUG);
        return false;
    }
    if (amount < smallLimit) {
        // A pending return to "no warning" already counts as good levels; every other warning
        // state, a pending one included, counts as low.
        const bool levelsOk = warningState == LOW_LEVEL_WARNING_FALSE ||
                              warningState == LOW_LEVEL_WARNING_FALSE_PENDING;
        if (!levelsOk) {
            logLine(strOperation + ": Small amount to " + strWord +
                        " but Cash Levels are low, call askPayout",
                    KXDEBUG);
            return true;
        }
        logLine(strOperation + ": Small amount to " + strWord +
                    " and Cash Levels are ok, askPayout not called",
                KXDEBUG);
        return false;
    }
    // Both conditions are needed: the flag says that the last ask succeeded, the stored amount
    // says what it was for. Change, regret and reset clear the flag, so an answer given before
    // them is not reused.
    if (g_bLastCmdWasAskPayoutWithOk.load() && g_nLastAskPayoutAmount.load() == amount) {
        logLine(
            strOperation + ": Previous askPayout with same amount performed, askPayout not called",
            KXDEBUG);
        return false;
    }
    return true;
}

// Checks the limit and books the payout in one step: on success the net amount goes into the
// paid-out list. Calling it twice for one payout therefore counts that payout twice. A refused
// payout is not booked.
short CKXLogics::checkPayoutLimit(const std::string& strOperation, int amountDispense,
                                  int amountDeposit, bool bPayout, char* message) {
    const int amountLimit = m_kxSettings.GetSettingInt(PAYOUTAMOUNTPERTIMELIMITAMOUNT);
    const int secondsLimit = m_kxSettings.GetSettingInt(PAYOUTAMOUNTPERTIMELIMITSECONDS);
    const std::string line = strOperation +
                             ": PayOutAmountPerTimeLimitAmount = " + std::to_string(amountLimit) +
                             ", seconds limit = " + std::to_string(secondsLimit);
    // A limit below 1 switches the check off. Nothing is booked then either, so payouts made
    // meanwhile do not count if a limit is set later.
    if (amountLimit < 1) {
        logLine(line + ", not checking paid out amounts.", KXDEBUG);
        return KX_STATUS_OK;
    }

    logLine(line + ", checking paid out amounts. Purging paid out list...", KXDEBUG);
    // The purge must come before the sum, which adds up whatever is in the list without looking at
    // its age.
    purgePaidOutList();
    const long long sum = getSumInPurgePaidOutList();
    if (bPayout)
        logLine(strOperation + ": sumPaidInAmount = " + std::to_string(sum), KXDEBUG);

    // Both amounts lie within 0..99999999 here, so their difference fits an int.
    const int net = amountDispense - amountDeposit;
    // Reaching the limit exactly is allowed. With a limit of 1000 and 700 in the list, dispensing
    // 500 against a deposit of 200 gives 700 + 300 = 1000 and passes; after that even a net of 1
    // is refused. The addition is done in long long, so a large sum does not overflow.
    if (sum + net > amountLimit) {
        // bPayout changes only the log texts, not the decision.
        if (bPayout) {
            logLine(strOperation + ": sumPaidOutAmount = " + std::to_string(sum) +
                        ", amountDispense = " + std::to_string(amountDispense) +
                        ", amountDeposit = " + std::to_string(amountDeposit),
                    KXDEBUG);
            logError(strOperation + ": (" + std::to_string(sum) + " + (" +
                     std::to_string(amountDispense) + " - " + std::to_string(amountDeposit) +
                     ") > " + std::to_string(amountLimit) +
                     "), Payout larger than allowed limit per time unit: " +
                     std::to_string(secondsLimit) + " seconds!");
        } else {
            logLine(strOperation + ": sumPaidOutAmount = " + std::to_string(sum) +
                        ", amountDispense = " + std::to_string(amountDispense),
                    KXDEBUG);
            logError(strOperation + ": (" + std::to_string(sum) + " + " + std::to_string(net) +
                     " > " + std::to_string(amountLimit) +
                     "), Payout larger than allowed limit per time unit: " +
                     std::to_string(secondsLimit) + " seconds!");
        }
        kxSetMessage(message, KX_TEXT_PAYOUT_LIMIT);
        return KX_STATUS_PAYOUT_LIMIT;
    }

    // The net is negative when more was deposited than dispensed; such a record lowers the sum and
    // leaves more room for later payouts.
    logLine(strOperation + ": adding " + std::to_string(net) + " to paid out list.", KXDEBUG);
    addToPaidOutList(net);
    return KX_STATUS_OK;
}

// New records go to the front, which keeps the oldest at the back, where purgePaidOutList removes
// them.
void CKXLogics::addToPaidOutList(int amount) {
    m_PaidOutRecords.push_front(
        PaidOutRecord{static_cast<std::int64_t>(std::time(nullptr)), amount});
}

// Removes records from the back until one is young enough, relying on the order that
// addToPaidOutList keeps. With a window of 60 seconds, a record aged 61 goes and one aged 60
// stays.
void CKXLogics::purgePaidOutList() {
    const std::time_t now = std::time(nullptr);
    const double window = m_kxSettings.GetSettingInt(PAYOUTAMOUNTPERTIMELIMITSECONDS);
    // A record exactly as old as the window stays.
    while (!m_PaidOutRecords.empty() &&
           std::difftime(now, static_cast<std::time_t>(m_PaidOutRecords.back().TimeStamp)) > window)
        m_PaidOutRecords.pop_back();
}

// Sums in long long because many int amounts together can exceed an int. An empty list gives 0.
long long CKXLogics::getSumInPurgePaidOutList() {
    long long sum = 0;
    for (const PaidOutRecord& record : m_PaidOutRecords)
        sum += record.Amount;
    return sum;
}
