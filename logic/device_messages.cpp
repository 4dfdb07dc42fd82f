// Device messages: everything the cash device sends on its own reaches the
// library through callbackfunc, on a delivery thread of the driver. A message
// is validated and split, its values are stored in the session globals, the
// message is recorded in g_deviceMessages (after the values, so a wait that
// sees it sees the values; recording wakes the waits), repeats are logged and
// forwarded according to the settings, and the events for the cash register
// are raised. No lock is held while the events run.
//
// The messages' layout, and their reader: common/device_message.h.
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "common/device_message.h"
#include "common/device_status.h"
#include "common/settings_string.h"
#include "common/thread_annotations.h"
#include "logging/KXLogicsLogger.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The device counts as open when ready (status 0 or 3) with a cashier logged in.
bool deviceOpen(int nStatus, int nMode) {
    return (nStatus == DEVICE_READY_PAYIN_ENABLED || nStatus == DEVICE_READY_PAYIN_DISABLED) &&
           nMode == 1;
}

void storeStatusMessage(int amount, int status, int mode, int statusBefore) {
    const bool open = deviceOpen(status, mode);
    g_bKXOpened = open;
    const bool loginAnswerAfterError = statusBefore == DEVICE_ERROR && g_cLastCmd.load() == 'A';
    if ((g_KXState.load() == KXS_LOGGED_OUT || loginAnswerAfterError) && open) {
        if (status == DEVICE_READY_PAYIN_ENABLED)
            g_KXState = KXS_PAYIN_ENABLED;
        else if (status == DEVICE_READY_PAYIN_DISABLED)
            g_KXState = KXS_PAYIN_DISABLED;
    }
    g_nAmountPayedIn = amount;
    g_nLastCallbackStatus = status;
    g_nLastCallbackMode = mode;

    // A ready status after a payout confirms that the levels are sufficient.
    if (status == DEVICE_READY_PAYIN_ENABLED) {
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
bool storeInformationMessage(int amount, int status, int mode) {
    g_bKXOpened = deviceOpen(status, mode);
    if (amount == g_nAmountPayedIn.load() && status == g_nLastCallbackStatus.load() &&
        mode == g_nLastCallbackMode.load())
        return false;
    g_nAmountPayedIn = amount;
    g_nLastCallbackStatus = status;
    g_nLastCallbackMode = mode;
    return true;
}

void storeRestMessage(int rest, int status, int mode) {
    g_bKXOpened = deviceOpen(status, mode);
    g_nLastCmessageRest = rest;
    g_nLastCallbackStatus = status;
    g_nLastCallbackMode = mode;
}

// Ends where a field ends: the message has all of it.
bool hasWhole(const MessageReader& message, MessageField field) {
    return message.size() >= field.at + field.width;
}

void storeVerificationReply(const MessageReader& message) {
    // A field that the reply lacks keeps its previous value.
    if (hasWhole(message, MESSAGE_REPLY_FIELD))
        g_encryptedKXTimestamp.set(message.reply());
    if (hasWhole(message, MESSAGE_VERSION_MINOR_FIELD))
        g_masterVersion.set(message.versionMajor() + "." + message.versionMinor());
    if (message.size() > MESSAGE_COMMANDS_AT)
        g_supportedCommands.set(message.commands());
}

// What a well-formed message leaves in force for the waits.
KXMessageEffect messageEffect(const std::string& type, int amount, int status, int mode) {
    KXMessageEffect effect;
    effect.setsType = true;
    effect.type = type[0];
    if (carriesStatus(effect.type)) {
        effect.setsStatus = effect.setsMode = true;
        effect.status = status;
        effect.mode = mode;
        if (type == CALLBACK_TYPE_C) {
            effect.setsRest = true;
            effect.rest = amount;
        }
    } else if (type != CALLBACK_TYPE_X) {
        effect.setsStatus = effect.setsMode = true;
        effect.status = DEVICE_ERROR;
        effect.mode = 0;
    }
    return effect;
}

// The events one handled message raises, decided when the message was taken in
// (what was in progress then), raised afterwards with no lock held.
struct PendingEvents {
    std::string type;
    int amount = 0;
    int status = 0;
    int mode = 0;
    int statusBefore = 0;  // the status before the message
    std::string information;
    bool statusEvent = false;  // a status event for "a", "b" (changed values) or "c" (busy)
    bool typeEvents = false;   // the error, cash-session or cash-level event of a "b"
};

void raiseEvents(const PendingEvents& events) {
    if (events.statusEvent)
        sendStatusEvent(events.amount, events.status, events.mode);
    if (!events.typeEvents)
        return;
    if (events.status == DEVICE_ERROR && events.statusBefore != DEVICE_ERROR)
        sendErrorEvent(events.information);
    else if (!events.information.empty() && isAsciiLetter(events.information[0]))
        sendCashSessionEvent(events.information);
    else
        sendCashLevelEvent(events.information);
}

}  // namespace

short formatCallbackArg(const std::string& strCallbackArg, std::string& strCmd, int& amountOrRest,
                        int& nStatus, int& nMode, std::string& strMessage) {
    const MessageReader message(strCallbackArg);
    if (message.size() == 0) {
        logError("formatCallbackArg: Callback string too short");
        return KX_STATUS_ERROR;
    }
    strCmd = message.typeText();

    if (carriesStatus(message.type())) {
        if (!message.hasHead()) {
            logError("formatCallbackArg: Callback string too short");
            return KX_STATUS_ERROR;
        }
        const std::string amountField = message.amountField();
        int amount = 0;
        if (amountField != std::string(MESSAGE_AMOUNT_FIELD.width, '0')) {
            amount = kxAtoi(amountField);
            if (amount == 0) {
                logError("formatCallbackArg: amountOrRest atoi-conversion failed");
                return KX_STATUS_ERROR;
            }
            if (amount < 0) {
                amountOrRest = 0;
                logError("formatCallbackArg invalid amountOrRest from: " + strCallbackArg);
                return KX_STATUS_ERROR;
            }
        }
        amountOrRest = amount;

        const int status = message.statusValue();
        if (status < 0) {
            logError("formatCallbackArg: nStatus atoi-conversion failed");
            return KX_STATUS_ERROR;
        }
        nStatus = status;

        const int mode = message.modeValue();
        if (mode < 0) {
            logError("formatCallbackArg: nMode atoi-conversion failed");
            return KX_STATUS_ERROR;
        }
        nMode = mode;

        if (message.size() > MESSAGE_HEAD_LENGTH)
            strMessage = message.information();
        return KX_STATUS_OK;
    }

    if (message.type() == MESSAGE_VERIFY_REPLY) {
        if (message.size() < VERIFY_REPLY_MIN_LENGTH) {
            logError("formatCallbackArg: Callback string too short");
            return KX_STATUS_ERROR;
        }
        strMessage = message.afterType();
        return KX_STATUS_OK;
    }

    // Unknown type: callbackfunc reports it.
    return KX_STATUS_OK;
}

short getErrorCode(const std::string& strMessage, int& errCode) {
    errCode = 0;
    if (strMessage.size() < ERROR_TEXT_MIN_LENGTH) {
        logError("getErrorCode: wrong message length: " + strMessage);
        return KX_STATUS_ERROR;
    }
    const std::string field = errorCodeField(strMessage);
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
    const std::string messageText = lpMessage != nullptr
                                        ? std::string(reinterpret_cast<const char*>(lpMessage))
                                        : std::string();
    const MessageReader message(messageText);
    const int statusBefore = g_nLastCallbackStatus.load();

    std::string type;
    int amount = 0;
    int status = 0;
    int mode = 0;
    std::string information;
    if (formatCallbackArg(messageText, type, amount, status, mode, information) != KX_STATUS_OK) {
        g_nLastCallbackStatus = DEVICE_ERROR;
        KXMessageEffect effect;
        effect.setsStatus = true;
        effect.status = DEVICE_ERROR;
        g_deviceMessages.record(effect);
        g_strPrevCallbackArg.set(messageText);
        logError("ckxlogics.callbackfunc: Error in format of received callback");
        logError(messageText);
        return;
    }

    // While a payout-type request is inside the gateway, the status message that
    // answers it raises no status event; one that follows the answer does (it
    // arrived after the request had its answer, and may be the closing ready
    // status that the register's next call follows at once).
    const bool payoutAnswer = type == CALLBACK_TYPE_A && isProcessingPayoutCommand.exchange(false);

    // After a money call that ended without a known result, the device's next
    // status message raises its status event whatever else holds it back.
    const bool owed =
        (type == CALLBACK_TYPE_A || type == CALLBACK_TYPE_B) && kxTakeOwedStatusEvent();

    bool infoChanged = false;
    if (type == CALLBACK_TYPE_A) {
        storeStatusMessage(amount, status, mode, statusBefore);
    } else if (type == CALLBACK_TYPE_B) {
        infoChanged = storeInformationMessage(amount, status, mode);
    } else if (type == CALLBACK_TYPE_C) {
        storeRestMessage(amount, status, mode);
    } else if (type == CALLBACK_TYPE_X) {
        storeVerificationReply(message);
    } else {
        g_nLastCallbackStatus = DEVICE_ERROR;
        g_nLastCallbackMode = 0;
        logError("ckxlogics.callbackfunc(?): Unknown command=" + type);
    }

    // Recorded last (it sets the type): a wait that sees the message also sees
    // the values stored above.
    g_deviceMessages.record(messageEffect(type, amount, status, mode));

    events.type = type;
    events.amount = amount;
    events.status = status;
    events.mode = mode;
    events.statusBefore = statusBefore;
    events.information = information;
    // A "b" whose values changed raises its status event even when it repeats.
    events.statusEvent = (type == CALLBACK_TYPE_B && infoChanged) || owed;

    if (!g_strPrevCallbackArg.equals(messageText)) {
        KXLogicsLogger::LogMessage(messageText, KX2API, KXLOGICSLOG);
        g_strPrevCallbackArg.set(messageText);
    } else {
        if (g_nLoggEveryCallback.load() == 1)
            KXLogicsLogger::LogMessage(messageText, KX2API, KXLOGICSLOG);
        if (g_nForwardCallbackChangeOnly.load() == 1)
            return;
    }

    if (type == CALLBACK_TYPE_A) {
        if (!payoutAnswer)
            events.statusEvent = true;
    } else if (type == CALLBACK_TYPE_B) {
        events.typeEvents = true;
    } else if (type == CALLBACK_TYPE_C) {
        if (status == DEVICE_BUSY) {
            g_nAmountPayedIn = amount;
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
