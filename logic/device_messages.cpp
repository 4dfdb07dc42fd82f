// Device messages: everything the cash device sends on its own reaches the
// library through callbackfunc, on a delivery thread of the driver. A message
// is validated and split, its values are stored in the session globals, the
// message is recorded in g_deviceMessages (after the values, so a wait that
// sees it sees the values; recording wakes the waits), repeats are logged and
// forwarded according to the settings, and the events for the cash register
// are raised. No lock is held while the events run.
//
// Message layout (positions from 0):
//   "a", "b", "c": type, 8-digit amount, status digit, mode digit, text from 11 on
//   "x":           type, 17-character reply, 2+2 version digits, commands from 22 on
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "common/device_status.h"
#include "common/settings_string.h"
#include "common/thread_annotations.h"
#include "logging/KXLogicsLogger.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

constexpr std::size_t kStatusMessageMinLength = 11;
constexpr std::size_t kVerifyMessageMinLength = 21;
constexpr std::size_t kReplyLength = 17;
constexpr std::size_t kErrorTextMinLength = 16;

// A digit character gives its value; anything else gives -1.
int digitValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The device counts as open when ready (status 0 or 3) with a cashier logged in.
bool deviceOpen(int nStatus, int nMode) {
    return (nStatus == DEVICE_READY_PAYIN_ENABLED || nStatus == DEVICE_READY_PAYIN_DISABLED) &&
           nMode == 1;
}

void storeStatusMessage(int A, int S, int D, int S0) {
    const bool open = deviceOpen(S, D);
    g_bKXOpened = open;
    const bool loginAnswerAfterError = S0 == DEVICE_ERROR && g_cLastCmd.load() == 'A';
    if ((g_KXState.load() == KXS_LOGGED_OUT || loginAnswerAfterError) && open) {
        if (S == DEVICE_READY_PAYIN_ENABLED)
            g_KXState = KXS_PAYIN_ENABLED;
        else if (S == DEVICE_READY_PAYIN_DISABLED)
            g_KXState = KXS_PAYIN_DISABLED;
    }
    g_nAmountPayedIn = A;
    g_nLastCallbackStatus = S;
    g_nLastCallbackMode = D;

    // A ready status after a payout confirms that the levels are sufficient.
    if (S == DEVICE_READY_PAYIN_ENABLED) {
        int old = g_nCurrentLowLevelWarningState.load();
        while (old == LOW_LEVEL_WARNING_FALSE_PENDING || old == LOW_LEVEL_WARNING_TRUE_PENDING) {
            if (g_nCurrentLowLevelWarningState.compare_exchange_weak(old,
                                                                     LOW_LEVEL_WARNING_FALSE)) {
                KXLogicsLogger::LogMessage(
                    "ckxlogics.callbackfunc(A): Updating g_nCurrentLowLevelWarningState: " +
                        std::to_string(old) + " - > 0 (LOW_LEVEL_WARNING_FALSE)",
                    KXDEBUG, KXLOGICSLOG);
                break;
            }
        }
    }
}

// True when the values changed (the message then raises a status event).
bool storeInformationMessage(int A, int S, int D) {
    g_bKXOpened = deviceOpen(S, D);
    if (A == g_nAmountPayedIn.load() && S == g_nLastCallbackStatus.load() &&
        D == g_nLastCallbackMode.load())
        return false;
    g_nAmountPayedIn = A;
    g_nLastCallbackStatus = S;
    g_nLastCallbackMode = D;
    return true;
}

void storeRestMessage(int A, int S, int D) {
    g_bKXOpened = deviceOpen(S, D);
    g_nLastCmessageRest = A;
    g_nLastCallbackStatus = S;
    g_nLastCallbackMode = D;
}

void storeVerificationReply(const std::string& X) {
    // A field that the reply lacks keeps its previous value.
    if (X.size() >= kReplyLength)
        g_encryptedKXTimestamp.set(X.substr(0, kReplyLength));
    if (X.size() >= kReplyLength + 4)
        g_masterVersion.set(X.substr(17, 2) + "." + X.substr(19, 2));
    if (X.size() >= kReplyLength + 5)
        g_supportedCommands.set(X.substr(21));
}

// What a well-formed message leaves in force for the waits.
KXMessageEffect messageEffect(const std::string& T, int A, int S, int D) {
    KXMessageEffect effect;
    effect.setsType = true;
    effect.type = T[0];
    if (T == CALLBACK_TYPE_A || T == CALLBACK_TYPE_B || T == CALLBACK_TYPE_C) {
        effect.setsStatus = effect.setsMode = true;
        effect.status = S;
        effect.mode = D;
        if (T == CALLBACK_TYPE_C) {
            effect.setsRest = true;
            effect.rest = A;
        }
    } else if (T != CALLBACK_TYPE_X) {
        effect.setsStatus = effect.setsMode = true;
        effect.status = DEVICE_ERROR;
        effect.mode = 0;
    }
    return effect;
}

// The events one handled message raises, decided when the message was taken in
// (what was in progress then), raised afterwards with no lock held.
struct PendingEvents {
    std::string T;
    int A = 0;
    int S = 0;
    int D = 0;
    int S0 = 0;
    std::string X;
    bool statusEvent = false;  // a status event for "a", "b" (changed values) or "c" (busy)
    bool typeEvents = false;   // the error, cash-session or cash-level event of a "b"
};

void raiseEvents(const PendingEvents& events) {
    if (events.statusEvent)
        sendStatusEvent(events.A, events.S, events.D);
    if (!events.typeEvents)
        return;
    if (events.S == DEVICE_ERROR && events.S0 != DEVICE_ERROR)
        sendErrorEvent(events.X);
    else if (!events.X.empty() && isAsciiLetter(events.X[0]))
        sendCashSessionEvent(events.X);
    else
        sendCashLevelEvent(events.X);
}

}  // namespace

short formatCallbackArg(const std::string& strCallbackArg, std::string& strCmd, int& amountOrRest,
                        int& nStatus, int& nMode, std::string& strMessage) {
    const std::string& M = strCallbackArg;
    if (M.empty()) {
        logError("formatCallbackArg: Callback string too short");
        return KX_STATUS_ERROR;
    }
    strCmd = M.substr(0, 1);

    if (strCmd == CALLBACK_TYPE_A || strCmd == CALLBACK_TYPE_B || strCmd == CALLBACK_TYPE_C) {
        if (M.size() < kStatusMessageMinLength) {
            logError("formatCallbackArg: Callback string too short");
            return KX_STATUS_ERROR;
        }
        const std::string amountField = M.substr(1, 8);
        int amount = 0;
        if (amountField != "00000000") {
            amount = kxAtoi(amountField);
            if (amount == 0) {
                logError("formatCallbackArg: amountOrRest atoi-conversion failed");
                return KX_STATUS_ERROR;
            }
            if (amount < 0) {
                amountOrRest = 0;
                logError("formatCallbackArg invalid amountOrRest from: " + M);
                return KX_STATUS_ERROR;
            }
        }
        amountOrRest = amount;

        const int status = digitValue(M[9]);
        if (status < 0) {
            logError("formatCallbackArg: nStatus atoi-conversion failed");
            return KX_STATUS_ERROR;
        }
        nStatus = status;

        const int mode = digitValue(M[10]);
        if (mode < 0) {
            logError("formatCallbackArg: nMode atoi-conversion failed");
            return KX_STATUS_ERROR;
        }
        nMode = mode;

        if (M.size() > kStatusMessageMinLength)
            strMessage = M.substr(kStatusMessageMinLength);
        return KX_STATUS_OK;
    }

    if (strCmd == CALLBACK_TYPE_X) {
        if (M.size() < kVerifyMessageMinLength) {
            logError("formatCallbackArg: Callback string too short");
            return KX_STATUS_ERROR;
        }
        strMessage = M.substr(1);
        return KX_STATUS_OK;
    }

    // Unknown type: callbackfunc reports it.
    return KX_STATUS_OK;
}

short getErrorCode(const std::string& strMessage, int& errCode) {
    errCode = 0;
    if (strMessage.size() < kErrorTextMinLength) {
        logError("getErrorCode: wrong message length: " + strMessage);
        return KX_STATUS_ERROR;
    }
    const std::string field = strMessage.substr(14, 2);
    if (field == "00")
        return KX_STATUS_OK;
    const int code = kxAtoi(field);
    if (code == 0) {
        logError("getErrorCode: errCode atoi-conversion failed");
        return KX_STATUS_ERROR;
    }
    if (code < 0) {
        logError("getErrorCode: invalid errorCode from: " + strMessage);
        return KX_STATUS_ERROR;
    }
    errCode = code;
    return KX_STATUS_OK;
}

namespace {

// Takes one message in: validates and splits it, stores its values, records it
// (which wakes the waits) and decides which events it raises. Whether a
// message raises its events is decided here, by what was in progress when it
// arrived: a wait that this message ends lets the cash register's next call
// begin at once, and that call must not change the fate of this message.
void takeIn(unsigned char* lpMessage, PendingEvents& events) {
    const std::string M = lpMessage != nullptr
                              ? std::string(reinterpret_cast<const char*>(lpMessage))
                              : std::string();
    const int S0 = g_nLastCallbackStatus.load();

    std::string T;
    int A = 0;
    int S = 0;
    int D = 0;
    std::string X;
    if (formatCallbackArg(M, T, A, S, D, X) != KX_STATUS_OK) {
        g_nLastCallbackStatus = DEVICE_ERROR;
        KXMessageEffect effect;
        effect.setsStatus = true;
        effect.status = DEVICE_ERROR;
        g_deviceMessages.record(effect);
        g_strPrevCallbackArg.set(M);
        logError("ckxlogics.callbackfunc: Error in format of received callback");
        logError(M);
        return;
    }

    // While a payout-type request is inside the gateway, the status message that
    // answers it raises no status event; one that follows the answer does (it
    // arrived after the request had its answer, and may be the closing ready
    // status that the register's next call follows at once).
    const bool payoutAnswer = T == CALLBACK_TYPE_A && isProcessingPayoutCommand.exchange(false);

    // After a money call that ended without a known result, the device's next
    // status message raises its status event whatever else holds it back.
    const bool owed = (T == CALLBACK_TYPE_A || T == CALLBACK_TYPE_B) && kxTakeOwedStatusEvent();

    bool infoChanged = false;
    if (T == CALLBACK_TYPE_A) {
        storeStatusMessage(A, S, D, S0);
    } else if (T == CALLBACK_TYPE_B) {
        infoChanged = storeInformationMessage(A, S, D);
    } else if (T == CALLBACK_TYPE_C) {
        storeRestMessage(A, S, D);
    } else if (T == CALLBACK_TYPE_X) {
        storeVerificationReply(X);
    } else {
        g_nLastCallbackStatus = DEVICE_ERROR;
        g_nLastCallbackMode = 0;
        logError("ckxlogics.callbackfunc(?): Unknown command=" + T);
    }

    // Recorded last (it sets the type): a wait that sees the message also sees
    // the values stored above.
    g_deviceMessages.record(messageEffect(T, A, S, D));

    events.T = T;
    events.A = A;
    events.S = S;
    events.D = D;
    events.S0 = S0;
    events.X = X;
    // A "b" whose values changed raises its status event even when it repeats.
    events.statusEvent = (T == CALLBACK_TYPE_B && infoChanged) || owed;

    if (!g_strPrevCallbackArg.equals(M)) {
        KXLogicsLogger::LogMessage(M, KX2API, KXLOGICSLOG);
        g_strPrevCallbackArg.set(M);
    } else {
        if (g_nLoggEveryCallback.load() == 1)
            KXLogicsLogger::LogMessage(M, KX2API, KXLOGICSLOG);
        if (g_nForwardCallbackChangeOnly.load() == 1)
            return;
    }

    if (T == CALLBACK_TYPE_A) {
        if (!payoutAnswer)
            events.statusEvent = true;
    } else if (T == CALLBACK_TYPE_B) {
        events.typeEvents = true;
    } else if (T == CALLBACK_TYPE_C) {
        if (S == DEVICE_BUSY) {
            g_nAmountPayedIn = A;
            events.statusEvent = true;
        }
    }
}

void logCaught(const char* what) {
    try {
        logError(std::string("ckxlogics.callbackfunc: exception caught: ") + what);
    } catch (...) {
    }
}

// The events of the messages that the driver's delivery threads have taken in and
// not yet raised, by thread. Not thread-local on purpose: a thread-local with a
// destructor keeps the library loaded after dlclose for as long as a driver thread
// that called in is alive. An entry whose thread the driver's stop dropped before
// its second step is replaced by that thread id's next message, or freed with the
// library. Made before and destroyed after the session object, whose destructor
// stops the driver's delivery threads that still use it.
KxMutex g_pendingMutex;
__attribute__((init_priority(200))) std::map<std::thread::id, PendingEvents> g_pendingEvents
    KX_GUARDED_BY(g_pendingMutex);

void keepPendingEvents(PendingEvents events) KX_EXCLUDES(g_pendingMutex) {
    KxLockGuard lock(g_pendingMutex);
    g_pendingEvents[std::this_thread::get_id()] = std::move(events);
}

// The calling thread's pending events, taken out; none when it has none.
bool takePendingEvents(PendingEvents& events) KX_EXCLUDES(g_pendingMutex) {
    KxLockGuard lock(g_pendingMutex);
    const auto found = g_pendingEvents.find(std::this_thread::get_id());
    if (found == g_pendingEvents.end())
        return false;
    events = std::move(found->second);
    g_pendingEvents.erase(found);
    return true;
}

void dropPendingEvents() KX_EXCLUDES(g_pendingMutex) {
    PendingEvents dropped;
    takePendingEvents(dropped);
}

}  // namespace

// The driver's delivery thread calls in here: nothing may be thrown back
// into it (the whole body is the barrier).
bool callbackfunc(unsigned char* lpMessage) try {
    PendingEvents events;
    takeIn(lpMessage, events);
    raiseEvents(events);
    return true;
} catch (const std::exception& error) {
    logCaught(error.what());
    return true;
} catch (...) {
    logCaught("unknown exception");
    return true;
}

bool kxDeviceMessage(unsigned char* lpMessage) try {
    if (lpMessage != nullptr) {
        dropPendingEvents();
        PendingEvents events;
        takeIn(lpMessage, events);
        if (!events.statusEvent && !events.typeEvents)
            return true;
        keepPendingEvents(std::move(events));
        return false;
    }
    PendingEvents events;
    if (takePendingEvents(events))
        raiseEvents(events);
    return true;
} catch (const std::exception& error) {
    dropPendingEvents();
    logCaught(error.what());
    return true;
} catch (...) {
    dropPendingEvents();
    logCaught("unknown exception");
    return true;
}
