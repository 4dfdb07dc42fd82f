// Opening and closing a cashier session on the device, and what the session
// logic knows about the device (isOpen, info).
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/device_request.h"
#include "common/device_status.h"
#include "common/kxstatus.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// Opens and closes the cashier session and answers questions about the device from stored values.
// login waits out a busy device, verifies it where that applies, resets the payout bookkeeping,
// sends the request and then waits for the open mode, because the gateway's OK does not yet mean
// that the session is open. logout mirrors this with the closed mode and one retry when busy. Both
// work on g_KXState, which the other operations check before they send anything. The text login
// only converts its ids and calls the numeric one.
constexpr int kBusyWaitMs = 15000;
constexpr int kModeWaitMs = 5000;
constexpr int kModeClosed = 0;
constexpr int kModeOpen = 1;

std::string localDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct, where localtime would use a static one that other
    // threads may overwrite.
    localtime_r(&now, &local);
    char date[16] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

// The device takes two-digit ids: the absolute value, then its last two digits.
short reduceToTwoDigits(short id) {
    // Widening to int before abs keeps -32768 in range: it becomes 32768 and then 68. Likewise
    // -1234 gives 34, and 100 gives 0.
    return static_cast<short>(std::abs(static_cast<int>(id)) % 100);
}

// A text id as a number: absent or empty gives 1; only the last two characters
// count; a text that does not read as a number falls back to its last character.
short idFromText(const char* text) {
    if (text == nullptr || *text == '\0')
        return 1;
    std::string id = text;
    if (id.size() > 2)
        id = id.substr(id.size() - 2);
    // A 0 from kxAtoi is ambiguous, either a real zero or unreadable text, so the steps below look
    // at the last character. "1234" is cut to "34" and returns 34 here.
    const int value = kxAtoi(id);
    if (value != 0)
        return static_cast<short>(value);
    const std::string last(1, id.back());
    const int lastValue = kxAtoi(last);
    if (lastValue != 0)
        return static_cast<short>(lastValue);
    // Tells a real zero from unreadable text: "100" is cut to "00" and ends here with 0, while
    // "AB" falls through to 1.
    if (id.back() == '0')
        return 0;
    return 1;
}

}  // namespace

short CKXLogics::login(short cashRegId, short cashierId, char* message) {
    logLine("CKXLogics::login(" + std::to_string(cashRegId) + "," + std::to_string(cashierId) + ")",
            CR2API);
    logLine("CKXLogics::login, date: " + localDate(), KXDEBUG);

    const short regId = reduceToTwoDigits(cashRegId);
    const short cashier = reduceToTwoDigits(cashierId);

    const KXSTATES stateBefore = g_KXState.load();
    // Straight after init the state is KXS_LOGGED_OUT, so a first login skips this wait.
    if (stateBefore != KXS_LOGGED_OUT && stateBefore != KXS_UNINITIATED) {
        // An error ending the wait does not stop the login.
        const short gate = busyGate("CKXLogics::login", kBusyWaitMs, false, false, message);
        if (gate != KX_STATUS_OK)
            return gate;
    }

    // Taken before the request, since the status and state may have changed by the time the device
    // has opened. When it is false, the login leaves the pay-in state in g_KXState alone.
    const bool takePayinStateFromDevice =
        g_nLastCallbackStatus.load() == DEVICE_ERROR || g_KXState.load() == KXS_LOGGED_OUT;

    int verified = 0;
    if (g_nLegacySystem.load() == 1) {
        logLine("CKXLogics::login: Legacy system, not calling verifyKX()", KXDEBUG);
        // With the status not at VERIFIED_OK, the operations that need a verified device, such as
        // deposit and dispense, are refused on a legacy system.
        m_verifyKXStatus = VERIFIED_NOT_TESTED;
        // info reports this level, and any level other than 1 gets the fixed command list.
        m_nKXLevel = 0;
    } else if (m_verifyKXStatus == VERIFIED_NO_RESPONSE) {
        // Spares each further login the same timeout. The status stays until init, or a login with
        // the legacy flag set, resets it.
        logLine(
            "CKXLogics::login: Not calling verifyKX since a previous attempt to call verifyKX "
            "timed out, most likely because the LegacySystem flag is unset and the attached "
            "KX is an old system.",
            KXDEBUG);
        logLine("CKXLogics::login: Not changing already set values for verifyKXStatus=" +
                    std::to_string(m_verifyKXStatus) + " and KXLevel=" + std::to_string(m_nKXLevel),
                KXDEBUG);
    } else {
        logLine("CKXLogics::login: calling verifyKX()", KXDEBUG);
        // A failed verification is only logged and the login goes on; m_verifyKXStatus then
        // decides what later operations accept.
        const short result = verifyKX(verified, message);
        if (result != KX_STATUS_OK)
            logError("CKXLogics::login: VerifyKX failed: nReturn=" + std::to_string(result) +
                     ": verified=" + std::to_string(verified) + ": " + messageText(message));
        else
            logLine("CKXLogics::login: VerifyKX got verified=" + std::to_string(verified) + ": " +
                        messageText(message),
                    KXDEBUG);
    }

    logLine(
        "CKXLogics::login: Resetting low level warning state to LOW_LEVEL_WARNING_TRUE to "
        "make sure the first payout call is made with an askPayout first.",
        KXDEBUG);
    // These three are reset together so that an askPayout answered in an earlier session cannot
    // stand in for one in this session.
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_TRUE;
    g_bLastCmdWasAskPayoutWithOk = false;
    g_nLastAskPayoutAmount = 0;

    prepareRequest(frameLetter(REQUEST_LOGIN));
    const short sent = wirello.login(regId, cashier, message);
    if (sent != KX_STATUS_OK) {
        logError("CKXLogics::login: CWirello::login failed");
        return sent;
    }

    // The request has already been sent, so a timeout or error from here on does not prove that
    // the device ignored it.
    const short opened = waitForMode(kModeOpen, kModeWaitMs, false);
    if (opened == KX_STATUS_TIMEOUT) {
        kxSetMessage(message, KX_TEXT_TIMED_OUT);
        logError("CKXLogics::login: Opening timed out");
        return KX_STATUS_TIMEOUT;
    }
    if (opened == KX_STATUS_ERROR) {
        kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
        logError("CKXLogics::login: Kovantrix has error(s)");
        return KX_STATUS_ERROR;
    }

    // Example: the first login after init ends with DEVICE_READY_PAYIN_DISABLED, so the state
    // becomes KXS_PAYIN_DISABLED, from which deposit is accepted and payout refused.
    if (takePayinStateFromDevice) {
        const int status = g_nLastCallbackStatus.load();
        if (status == DEVICE_READY_PAYIN_ENABLED)
            g_KXState = KXS_PAYIN_ENABLED;
        else if (status == DEVICE_READY_PAYIN_DISABLED)
            g_KXState = KXS_PAYIN_DISABLED;
        else
            logLine("CKXLogics::login: Last callback status == unexpected! g_nLastCallbackStatus=" +
                        std::to_string(status),
                    KXDEBUG);
    }

    // Has to come after the state is set above, because disablePayin refuses KXS_LOGGED_OUT. Its
    // failure is logged but does not fail the login.
    if (g_nLegacySystem.load() == 0 && g_nAutoDisable.load() == 1) {
        const short disabled = disablePayin(message);
        if (disabled != KX_STATUS_OK)
            logError("CKXLogics::login: AutoDisable failed: nReturn=" + std::to_string(disabled) +
                     ": verified=" + std::to_string(verified) + ": " + messageText(message));
    }

    // Replaces any text that verifyKX or disablePayin left in message.
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::login(char* cashRegId, char* cashierId, char* message) {
    const std::string regText = cashRegId != nullptr ? cashRegId : "";
    const std::string cashierText = cashierId != nullptr ? cashierId : "";
    logLine("CKXLogics::login(" + regText + "," + cashierText + ")", CR2API);
    // The numeric login clears this flag only after its busy wait; clearing it here covers a login
    // that ends at that wait.
    g_bLastCmdWasAskPayoutWithOk = false;

    // Absent text and a numeric zero differ: a null id logs in as 1, whereas 0 passed to the
    // numeric login stays 0.
    const short regId = idFromText(cashRegId);
    const short cashier = idFromText(cashierId);
    logLine("CKXLogics::login calling numeric login with params(" + std::to_string(regId) + "," +
                std::to_string(cashier) + ")",
            KXDEBUG);

    const short result = login(regId, cashier, message);
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::login: Login failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::logout(char* message) {
    logLine("CKXLogics::logout()", CR2API);
    g_bLastCmdWasAskPayoutWithOk = false;

    prepareRequest(frameLetter(REQUEST_LOGOUT));
    short result = wirello.logout(message);
    // Only a busy answer is retried, and only once. Unless the wait times out, the request is sent
    // again and the second result is final.
    if (result == KX_STATUS_BUSY) {
        logLine("CKXLogics::logout: Kovantrix was Busy. Wait for Ok and try again", KXDEBUG);
        if (waitForStatus(DEVICE_READY_PAYIN_ENABLED, DEVICE_READY_PAYIN_DISABLED,
                          statusOkTimeoutMs()) == KX_STATUS_TIMEOUT) {
            kxSetMessage(message, KX_TEXT_KX_BUSY);
            logError("CKXLogics::logout: Kovantrix is still busy");
            // Busy, not timeout, so the caller can tell a logout the device never accepted from
            // one whose closing was not seen in time.
            return KX_STATUS_BUSY;
        }
        logLine("CKXLogics::logout() internal class wirello.logout was busy, now trying again",
                KXDEBUG);
        result = wirello.logout(message);
    }
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::logout: CWirello::logout failed, return code = " +
                 std::to_string(result) + ", message = " + messageText(message));
        return result;
    }

    // Only a timeout stops the logout here, whereas login also gives up on an error.
    if (waitForMode(kModeClosed, kModeWaitMs, true) == KX_STATUS_TIMEOUT) {
        kxSetMessage(message, KX_TEXT_TIMED_OUT);
        logError("CKXLogics::logout: Closing timed out, returning KX_STATUS_TIMEOUT");
        return KX_STATUS_TIMEOUT;
    }

    // Set after the wait: following a timeout the old state remains, and the next login goes
    // through the busy gate.
    g_KXState = KXS_LOGGED_OUT;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::isOpen(int& open, char* message) {
    logLine("CKXLogics::isOpen()", CR2API);
    // Answers from the stored flag without asking the device, so it returns OK in any state.
    open = g_bKXOpened.load() ? 1 : 0;
    logLine("CKXLogics::isOpen status = " + std::to_string(open) + ".", KXDEBUG);
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::info(int& level, char* commands, char* master, char* info, char* message) {
    logLine("CKXLogics::info()", CR2API);
    // On this refusal level and the three text buffers are left untouched.
    if (g_KXState.load() == KXS_LOGGED_OUT) {
        kxSetMessage(message, KX_TEXT_CLOSED);
        logError("CKXLogics::info: Info is not allowed from logged out state.");
        return KX_STATUS_CLOSED;
    }

    level = m_nKXLevel;
    // Emptied first so that the branch for other levels returns empty master and info texts
    // instead of what the caller's buffers held.
    kxCopyText(commands, KX_INFO_COMMANDS_SIZE, "");
    kxCopyText(master, KX_INFO_MASTER_SIZE, "");
    kxCopyText(info, KX_INFO_INFO_SIZE, "");
    if (level == 1) {
        kxCopyText(commands, KX_INFO_COMMANDS_SIZE, m_supportedCommands);
        kxCopyText(master, KX_INFO_MASTER_SIZE, m_masterVersion);
        kxCopyText(info, KX_INFO_INFO_SIZE, "Kovantrix");
    } else {
        kxCopyText(commands, KX_INFO_COMMANDS_SIZE, "ABCDEF");
    }
    kxSetMessage(message, KX_TEXT_DONE);

    logLine("CKXLogics::info: level=" + std::to_string(level) + ", commands=\"" +
                (commands != nullptr ? std::string(commands) : std::string()) + "\", master=\"" +
                (master != nullptr ? std::string(master) : std::string()) + "\", info=\"" +
                (info != nullptr ? std::string(info) : std::string()) + "\", message=\"" +
                messageText(message) + "\".",
            KXDEBUG);
    return KX_STATUS_OK;
}
