// Definitions and load values of the session globals.
#include "logic/session_globals.h"

#include "logic/CKXLogics.h"

// Holds the session state that the calling thread and the delivery threads share, from library
// load to unload. Each global starts at its load value, kxResetSessionGlobals puts the same values
// back, and releaseSessionTexts frees the texts' storage at the very end. A load value therefore
// stands in two places that must agree, and a new shared text also needs its release.
std::atomic<KXSTATES> g_KXState{KXS_UNINITIATED};
// Zero is a real status and a real mode, so -1 marks that nothing has been received.
std::atomic<int> g_nLastCallbackStatus{-1};
std::atomic<int> g_nLastCallbackMode{-1};
CKXSharedText g_strLastCallbackCmd;
CKXSharedText g_strPrevCallbackArg;
std::atomic<int> g_nAmountPayedIn{0};
std::atomic<int> g_nLastCmessageRest{0};
CKXSharedText g_encryptedKXTimestamp;
CKXSharedText g_masterVersion;
CKXSharedText g_supportedCommands;
std::atomic<bool> g_bKXOpened{false};
std::atomic<int> g_nCurrentLowLevelWarningState{LOW_LEVEL_WARNING_TRUE};
std::atomic<bool> g_bLastCmdWasAskPayoutWithOk{false};
std::atomic<int> g_nLastAskPayoutAmount{0};
std::atomic<char> g_cLastCmd{0};
std::atomic<bool> isProcessingPayoutCommand{false};
std::atomic<bool> g_bStatusEventOwed{false};
std::atomic<int> g_nInsideCallbackFunctions{0};
// Starts true so that the first status event is logged even if it looks unchanged.
std::atomic<bool> g_bMessageSentSinceLastLoggedStatusEvent{true};
std::atomic<int> g_nLastLoggedStatusEventAmount{-1};
std::atomic<int> g_nLastLoggedStatusEventStatus{-1};
std::atomic<int> g_nLastLoggedStatusEventMode{-1};

std::atomic<CStatusBackFunc> g_fStatusCallback{nullptr};
std::atomic<CErrorBackFunc> g_fErrorCallback{nullptr};
std::atomic<CCashLevelBackFunc> g_fCashLevelCallback{nullptr};
std::atomic<CLevelWarningBackFunc> g_fLevelWarningCallback{nullptr};
std::atomic<CCashSessionBackFunc> g_fCashSessionCallback{nullptr};

std::atomic<int> g_nCurrencyDecimals{2};
std::atomic<int> g_nLegacySystem{0};
std::atomic<int> g_nAutoDisable{0};
std::atomic<int> g_nForwardCallbackChangeOnly{0};
CKXSharedText g_strLevelWarningFilter;
std::atomic<int> g_nLoggEveryCallback{0};
std::atomic<int> g_nLoggSendEvents{0};

const char* kxStateText(int state) {
    // The count follows the table, which is indexed by the KXSTATES value: five texts allow 0 to
    // 4, and 5 or -1 gives "Unknown". A new state needs its text at the same position.
    constexpr int count = static_cast<int>(sizeof(KXSTATE_STRINGS) / sizeof(KXSTATE_STRINGS[0]));
    if (state < 0 || state >= count)
        return "Unknown";
    return KXSTATE_STRINGS[state];
}

void kxResetSessionGlobals() {
    g_KXState = KXS_UNINITIATED;
    g_nLastCallbackStatus = -1;
    g_nLastCallbackMode = -1;
    g_strLastCallbackCmd.clear();
    // Clearing empties a text but keeps its storage, unlike release, so the text stays ready for
    // use.
    g_strPrevCallbackArg.clear();
    g_nAmountPayedIn = 0;
    g_nLastCmessageRest = 0;
    g_encryptedKXTimestamp.clear();
    g_masterVersion.clear();
    g_supportedCommands.clear();
    g_bKXOpened = false;
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_TRUE;
    g_bLastCmdWasAskPayoutWithOk = false;
    g_nLastAskPayoutAmount = 0;
    g_cLastCmd = 0;
    isProcessingPayoutCommand = false;
    g_bStatusEventOwed = false;
    g_nInsideCallbackFunctions = 0;
    g_bMessageSentSinceLastLoggedStatusEvent = true;
    g_nLastLoggedStatusEventAmount = -1;
    g_nLastLoggedStatusEventStatus = -1;
    g_nLastLoggedStatusEventMode = -1;
    g_fStatusCallback = nullptr;
    g_fErrorCallback = nullptr;
    g_fCashLevelCallback = nullptr;
    g_fLevelWarningCallback = nullptr;
    g_fCashSessionCallback = nullptr;
    // Only the mirror goes back, not the setting in the session object; the two can differ until
    // refreshSettingMirrors runs again.
    g_nCurrencyDecimals = 2;
    g_nLegacySystem = 0;
    g_nAutoDisable = 0;
    g_nForwardCallbackChangeOnly = 0;
    g_strLevelWarningFilter.clear();
    g_nLoggEveryCallback = 0;
    g_nLoggSendEvents = 0;
    CKXLogics::forgetDeviceMessageMark();
}

// The shared texts keep their storage through every static destructor of the
// library (destructors may still log or read them). This runs after all of
// them, when the library is unloaded or the process ends, so nothing is left
// allocated behind an unloaded library.
__attribute__((destructor(101))) static void releaseSessionTexts() {
    // Priorities up to 100 are reserved, and destructors with lower numbers run later, hence 101.
    // A text set after its release would allocate again with nothing left to free it.
    g_strLastCallbackCmd.release();
    g_strPrevCallbackArg.release();
    g_encryptedKXTimestamp.release();
    g_masterVersion.release();
    g_supportedCommands.release();
    g_strLevelWarningFilter.release();
}
