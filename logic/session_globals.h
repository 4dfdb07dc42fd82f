// Library-wide state of the cash session: what the device last reported, which
// request was sent last, the session state, the registered callbacks and the
// settings that the device-message handling reads without the session object.
//
// These values are shared between the cash register's calling thread and the
// driver's delivery threads. Each one is read and written whole: numbers,
// characters, flags and callback pointers are atomics, every text sits behind
// its own short lock (CKXSharedText). They hold what is in force now; the
// history the waits look at is the record of handled messages
// (logic/message_stream.h), which also writes g_strLastCallbackCmd: the
// device-message handler stores the values a message carries before it
// records the message, so a wait that sees the message also sees the values.
//
// Lock order: g_deviceMessages' lock, then a shared text's own lock
// (g_strLastCallbackCmd only); no other lock of the session logic is taken
// while another is held, and none is held while a cash-register callback runs.
// The logger's lock (logging/KXLogicsLogger.h) is a leaf, never held while
// another is taken; so is the lock of the delivery threads' pending events
// (logic/device_messages.cpp), held only to store or take one thread's entry. The fields behind
// these locks are marked KX_GUARDED_BY and the functions that take them KX_EXCLUDES, so clang's
// -Wthread-safety checks every access.
#pragma once

#include <atomic>
#include <string>

#include "common/device_message.h"
#include "common/driver_callback.h"  // callbfunc_type
#include "kxlogics.h"
#include "logic/shared_text.h"

// ---- Session states ------------------------------------------------------------------
enum KXSTATES {
    KXS_UNINITIATED = 0,
    KXS_LOGGED_OUT = 1,
    KXS_PAYIN_ENABLED = 2,
    KXS_PAYIN_DISABLED = 3,
    KXS_CASH_DEPOSITED = 4
};

// Texts of the session states for log lines ("... not supported from state <text>").
inline constexpr const char* KXSTATE_STRINGS[] = {"Uninitiated", "Logged Out", "Payin Enabled",
                                                  "Payin Disabled", "Cash Deposited"};

// Text of a state; a value outside the table gives "Unknown".
const char* kxStateText(int state);

// ---- Device verification -------------------------------------------------------------
enum VERIFIED_STATUS {
    VERIFIED_NOT_TESTED = 0,
    VERIFIED_NO_RESPONSE = 1,
    VERIFIED_FAILED = 2,
    VERIFIED_OK = 3
};

// ---- Low-level warning states ----------------------------------------------------------
enum LOWLEVELWARNINGSTATES {
    LOW_LEVEL_WARNING_FALSE = 0,
    LOW_LEVEL_WARNING_FALSE_PENDING = 1,
    LOW_LEVEL_WARNING_TRUE_PENDING = 2,
    LOW_LEVEL_WARNING_TRUE = 3
};

// ---- Device status and mode values (g_nLastCallbackStatus, g_nLastCallbackMode) ------
// Status: -1 nothing received, 0 ready with pay-in enabled, 1 busy, 2 error,
// 3 ready with pay-in disabled. Mode: -1 nothing received or consumed, 0 closed, 1 open.

// ---- Device message types (common/device_message.h) -------------------------------------
inline constexpr const char* CALLBACK_TYPE_A = MESSAGE_STATUS_TEXT;       // status message
inline constexpr const char* CALLBACK_TYPE_B = MESSAGE_INFORMATION_TEXT;  // with information text
inline constexpr const char* CALLBACK_TYPE_C = MESSAGE_REST_TEXT;  // rest (answer to ask-payout)
inline constexpr const char* CALLBACK_TYPE_X = MESSAGE_VERIFY_REPLY_TEXT;  // verification reply

// The library's own file name, logged by init and used for the version text.
inline constexpr const char* g_strDllName = "libkxlogics.so";

// ---- Session globals ----------------------------------------------------------------------
extern std::atomic<KXSTATES> g_KXState;                  // session state
extern std::atomic<int> g_nLastCallbackStatus;           // -1 at load and after exit
extern std::atomic<int> g_nLastCallbackMode;             // -1 at load, after exit and mode waits
extern CKXSharedText g_strLastCallbackCmd;               // type of the last well-formed message
extern CKXSharedText g_strPrevCallbackArg;               // previous message text (repeat test)
extern std::atomic<int> g_nAmountPayedIn;                // amount paid in, as last reported
extern std::atomic<int> g_nLastCmessageRest;             // rest amount of the last "c" message
extern CKXSharedText g_encryptedKXTimestamp;             // reply of the last "x" message
extern CKXSharedText g_masterVersion;                    // master version of the last "x"
extern CKXSharedText g_supportedCommands;                // supported commands of the last "x"
extern std::atomic<bool> g_bKXOpened;                    // the device reported open
extern std::atomic<int> g_nCurrentLowLevelWarningState;  // LOWLEVELWARNINGSTATES, 3 at load
extern std::atomic<bool> g_bLastCmdWasAskPayoutWithOk;
extern std::atomic<int> g_nLastAskPayoutAmount;
extern std::atomic<char> g_cLastCmd;                 // letter of the last request
extern std::atomic<bool> isProcessingPayoutCommand;  // payout-type request awaits its answer
extern std::atomic<bool> g_bStatusEventOwed;         // a money call ended 6 or 7 (kxOweStatusEvent)
extern std::atomic<int> g_nInsideCallbackFunctions;  // cash-register callbacks now running
extern std::atomic<bool> g_bMessageSentSinceLastLoggedStatusEvent;  // true at load
extern std::atomic<int> g_nLastLoggedStatusEventAmount;             // -1 at load
extern std::atomic<int> g_nLastLoggedStatusEventStatus;             // -1 at load
extern std::atomic<int> g_nLastLoggedStatusEventMode;               // -1 at load

// The cash register's callbacks (null until registered; cleared by a successful exit).
extern std::atomic<CStatusBackFunc> g_fStatusCallback;
extern std::atomic<CErrorBackFunc> g_fErrorCallback;
extern std::atomic<CCashLevelBackFunc> g_fCashLevelCallback;
extern std::atomic<CLevelWarningBackFunc> g_fLevelWarningCallback;
extern std::atomic<CCashSessionBackFunc> g_fCashSessionCallback;

// Mirrors of settings read by the device-message handling (see CKXSettings).
extern std::atomic<int> g_nCurrencyDecimals;  // 2 at load
extern std::atomic<int> g_nLegacySystem;
extern std::atomic<int> g_nAutoDisable;
extern std::atomic<int> g_nForwardCallbackChangeOnly;
extern CKXSharedText g_strLevelWarningFilter;
extern std::atomic<int> g_nLoggEveryCallback;
extern std::atomic<int> g_nLoggSendEvents;

// Puts every global above back to its load value and drops the calling thread's
// place in the device messages. Meant for the in-process tests, which start each
// case from the state at library load; never exported.
void kxResetSessionGlobals();
