// Status, error and cash-session events: the calls of the cash register's
// callbacks for the device messages sorted out by callbackfunc, with their log
// lines. Texts handed to a callback are copied literally into buffers of the
// documented sizes (cut to fit, always terminated) that live for the call.
#include <array>
#include <string>

#include "common/KXLangSupport.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"
#include "logic/callback_counter.h"

namespace {

// The sizes include the terminating zero, so an error text keeps at most 127 characters.
constexpr std::size_t kErrorTextSize = 128;
// Exactly fits kErrorExtInfo: 17 characters and the terminator. A longer text there would be cut.
constexpr std::size_t kErrorExtInfoSize = 18;
constexpr std::size_t kCashSessionExtInfoSize = 20;
const char* const kErrorExtInfo = "ErrorInfo Not set";

}  // namespace

// Makes the next status event be logged, even when it repeats the last one.
void kxForgetLastLoggedStatusEvent() {
    g_nLastLoggedStatusEventAmount = -1;
    g_nLastLoggedStatusEventStatus = -1;
    g_nLastLoggedStatusEventMode = -1;
    // This flag alone passes the check in sendStatusEvent, even for an event whose values are all
    // -1. It is cleared there once the line is written.
    g_bMessageSentSinceLastLoggedStatusEvent = true;
}

// The debt is a flag, not a count: owing twice before the next "a" or "b" message still gives one
// event. takeIn collects it through kxTakeOwedStatusEvent.
void kxOweStatusEvent() {
    g_bStatusEventOwed = true;
}

bool kxTakeOwedStatusEvent() {
    // The plain load spares the usual case a write. The exchange decides: if two delivery threads
    // both see true, one of them gets the event.
    return g_bStatusEventOwed.load() && g_bStatusEventOwed.exchange(false);
}

// The checks decide only about logging; the callback is called either way. With amount 500, status
// 3, mode 1 sent twice in a row, the second is logged only if g_nLoggEveryCallback is 1 or
// kxForgetLastLoggedStatusEvent ran in between.
short sendStatusEvent(int amountOrRest, int nStatus, int nMode) {
    if (g_nLoggSendEvents.load() != 0) {
        const bool changed = amountOrRest != g_nLastLoggedStatusEventAmount.load() ||
                             nStatus != g_nLastLoggedStatusEventStatus.load() ||
                             nMode != g_nLastLoggedStatusEventMode.load();
        if (g_nLoggEveryCallback.load() == 1 || changed ||
            g_bMessageSentSinceLastLoggedStatusEvent.load()) {
            const std::string values = "amount=" + std::to_string(amountOrRest) +
                                       ", status=" + std::to_string(nStatus) +
                                       ", mode=" + std::to_string(nMode);
            logLine("sendStatusEvent: " + values, API2CR);
            g_nLastLoggedStatusEventAmount = amountOrRest;
            g_nLastLoggedStatusEventStatus = nStatus;
            g_nLastLoggedStatusEventMode = nMode;
            g_bMessageSentSinceLastLoggedStatusEvent = false;
            logApiLine("StatusEvent: " + values, API2CR);
        }
    }

    // The pointer is loaded once, so the test and the call use the same one even if another thread
    // changes the registration meanwhile.
    if (CStatusBackFunc callback = g_fStatusCallback.load()) {
        CKXCallbackCount counting;
        callback(amountOrRest, static_cast<short>(nStatus), static_cast<short>(nMode));
    }
    return KX_STATUS_OK;
}

short sendErrorEvent(const std::string& strMessage) {
    // Done before anything else, so that a status event after this error is logged again although
    // its values may not have changed.
    kxForgetLastLoggedStatusEvent();

    int errorCode = 0;
    getErrorCode(strMessage, errorCode);  // an unreadable code is 0

    // The code forms the lookup key: 12 asks for "Error Code 12". With an unreadable code the
    // event still goes out, using the text for "Error Code 0".
    auto errorText = kxTextBuffer<kErrorTextSize>(
        KXLangSupport::getText("Error Code " + std::to_string(errorCode)));
    auto extInfo = kxTextBuffer<kErrorExtInfoSize>(kErrorExtInfo);

    const std::string values = "errorCode=" + std::to_string(errorCode) +
                               ", errorText=" + errorText.data() + ", extInfo=" + extInfo.data();
    // Logged whatever g_nLoggSendEvents says; that setting governs just the event lines below.
    logError("ErrorEvent: " + values);
    if (g_nLoggSendEvents.load() != 0)
        logEventLines("sendErrorEvent: " + values, "ErrorEvent: " + values);

    if (CErrorBackFunc callback = g_fErrorCallback.load()) {
        CKXCallbackCount counting;
        callback(errorCode, errorText.data(), extInfo.data());
    }
    return KX_STATUS_OK;
}

// The position in kTypes is the infoType given to the cash register, so the order must not change.
// "CR/WD00012500" gives infoType 2 and amount 12500. On an unknown head both outputs are left
// untouched.
short getSessionInfo(const std::string& strMessage, short& infoType, int& amount) {
    static const char* const kTypes[] = {"BO/WD", "BO/RF", "CR/WD", "CR/RF", "Kovan"};
    const std::string head = strMessage.substr(0, 5);
    for (short type = 0; type < 5; ++type) {
        if (head != kTypes[type])
            continue;
        infoType = type;
        // The head has matched five characters, so substr(5, 8) cannot throw; a shorter message
        // just yields fewer digits. For KX_BUSY the digits are not read.
        amount = type == KX_BUSY ? 0 : kxAtoi(strMessage.substr(5, 8));
        return KX_STATUS_OK;
    }
    logError("getSessionInfo: Unknown infoType");
    return KX_STATUS_ERROR;
}

short sendCashSessionEvent(const std::string& strMessage) {
    kxForgetLastLoggedStatusEvent();

    short infoType = 0;
    int amount = 0;
    const short result = getSessionInfo(strMessage, infoType, amount);
    // An unknown type ends here: getSessionInfo has logged it, and neither an event line nor a
    // callback follows.
    if (result != KX_STATUS_OK)
        return result;

    if (g_nLoggSendEvents.load() != 0) {
        const std::string values = "infoType=" + std::to_string(infoType) +
                                   ", amount=" + std::to_string(amount) + ", extInfo=" + strMessage;
        logEventLines("sendCashSessionEvent: " + values, "CashSessionEvent: " + values);
    }

    // The callback gets at most 19 characters of the message, while the event line above carries
    // it whole.
    auto extInfo = kxTextBuffer<kCashSessionExtInfoSize>(strMessage);
    if (CCashSessionBackFunc callback = g_fCashSessionCallback.load()) {
        CKXCallbackCount counting;
        callback(infoType, amount, extInfo.data());
    }
    return KX_STATUS_OK;
}
