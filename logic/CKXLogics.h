// The cash session object. The library holds exactly one, `kxLogics` (defined
// with the interface functions); every interface call forwards to one of its
// operations.
//
// Operations run on the cash register's calling thread. They send one request
// through the driver gateway (`wirello`) and then wait for the device's
// reaction in the messages handled since they marked their place (see
// logic/waits.cpp); the device's messages arrive on the driver's delivery
// threads through callbackfunc, which writes the session globals, records each
// message in g_deviceMessages (waking the waits) and calls the cash register's
// callbacks.
//
// Only the operations, the log helpers and the tests' reset of the mark are public;
// the steps the operations share and the data are the object's own. kxcheck runs the
// verification through kxProbeVerification (logic/verification_probe.h), the
// in-process tests reach the rest through CKXLogicsTestAccess (tests/logic/).
//
// Static construction: `kxLogics` is a library-wide static defined in api/. The
// session globals it touches (logic/session_globals.h) are all constant-initialised
// and never destroyed, so the constructor and destructor may use them whatever the
// order of static construction and destruction.
//
// Where the code lives:
//   logic/session_lifecycle.cpp   constructor, destructor (banners)
//   logic/waits.cpp               waitForStatus, waitForCallback, waitForMode, the marks
//   logic/message_stream.cpp      the ordered record of handled device messages
//   logic/request_preamble.cpp    prepareRequest, the step before every request
//   logic/config_file.cpp         getIniFileSettings (kxlogics.ini)
//   logic/settings_mirrors.cpp    copying settings into their library-wide mirrors
//   logic/device_messages.cpp     callbackfunc, formatCallbackArg, getErrorCode
//   logic/events.cpp              status, error and cash-session events
//   logic/level_warnings.cpp      cash-level records, level warnings, the filter
//   logic/op_*.cpp                the operations (registration, init, exit, login,
//                                 pay-in, payout, change, regret, reset, ask-payout,
//                                 paid-out list, verification)
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <string>

#include "kxlogics.h"
#include "logic/CKXSettings.h"
#include "logic/message_stream.h"
#include "logic/session_globals.h"

// One payout counted against the per-time payout limit.
struct PaidOutRecord {
    std::int64_t TimeStamp;  // seconds since the epoch when the payout was recorded
    int Amount;              // net amount paid out (negative when more was kept)
};

struct KXVerificationFacts;

// Capacities of the fixed text fields, terminator included.
inline constexpr int KX_VERIFY_TIMESTAMP_SIZE = 40;  // 17 characters used
inline constexpr int KX_VERIFY_CHALLENGE_LENGTH = 17;
inline constexpr int KX_MASTER_VERSION_SIZE = 6;       // "01.07"
inline constexpr int KX_SUPPORTED_COMMANDS_SIZE = 32;  // at most 31 characters

class CKXLogics {
public:
    // Writes the load banners and resets the session (library load).
    CKXLogics();
    // Writes the unload banners; ends a session that is still initiated by calling
    // exit (library unload).
    ~CKXLogics();

    CKXLogics(const CKXLogics&) = delete;
    CKXLogics& operator=(const CKXLogics&) = delete;

    // ===================================================================================
    // Operations. Implemented in logic/op_*.cpp. Each writes one result text into
    // `message` (through the text lookup) and returns a KX_STATUS_* code.
    // ===================================================================================

    // Registration of the cash register's callbacks (all arguments required).
    short registerEvents(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                         CCashLevelBackFunc kxCashLevelCall, char* message);
    short registerEvents2(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                          CCashLevelBackFunc kxCashLevelCall,
                          CCashSessionBackFunc kxCashSessionCall, char* message);
    short registerEvents3(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                          CLevelWarningBackFunc kxLevelWarningCall,
                          CCashSessionBackFunc kxCashSessionCall, char* message);
    short registerEvents23(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                           CCashLevelBackFunc kxCashLevelCall,
                           CLevelWarningBackFunc kxLevelWarningCall,
                           CCashSessionBackFunc kxCashSessionCall, char* message);

    // Session start and end, settings, verification.
    short init(char* portSettings, char* initSettings, char* message);
    short changeSettings(char* initSettings, short durationType, char* message);
    short verifyKX(int& verified, char* message);
    short exit(char* message);

    // Cashier session and information.
    short login(short cashRegId, short cashierId, char* message);
    short login(char* cashRegId, char* cashierId, char* message);
    short logout(char* message);
    short isOpen(int& open, char* message);
    short info(int& level, char* commands, char* master, char* info, char* message);

    // Pay-in control.
    short enablePayin(char* message);
    short disablePayin(char* message);
    short deposit(char* transactId, char* message);

    // Payout and dispense.
    short dispense(int amountDispense, char* transactId, int& amountRest, char* message);
    short askPayout(int amountAskPay, char* message);
    short askPayout(int amountAskPay, int& amountRest, char* message);
    short payout(int amountDispense, int amountDeposit, char* transactId, char* message);
    short payout(int amountDispense, int amountDeposit, char* transactId, int& amountRest,
                 char* message);
    short amountDue(int amountDue, char* transactId, int& amountRest, char* message);

    // Change, regret, reset.
    short change(char* message);
    short regret(short regretType, char* message);
    short reset(char* message);

    // The text in a message buffer, read back at most to its capacity.
    static std::string messageText(const char* message);

    // Drops the calling thread's mark in the device messages: its next wait marks at
    // its own start (the in-process tests start each case from the state at library
    // load, kxResetSessionGlobals).
    static void forgetDeviceMessageMark();

private:
    // -- internal operations of the operations (logic/op_*.cpp) --
    short registerBasicEvents(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                              char* message);
    short initialize(char* portSettings, char* message);
    void restoreTempSettingsAfterPayout();
    void setVerifyKXTimestamp();
    void encryptMessage(const char* originalMessage, char* encryptedMessage);
    void addToPaidOutList(int amount);
    void purgePaidOutList();
    long long getSumInPurgePaidOutList();  // 64-bit: a window may hold many records

    // -- shared steps of the operations (logic/op_common.cpp, logic/op_askpayout_limit.cpp) --
    // Busy gate: while the last status is busy, wait up to nTimeOut ms for ready (status
    // 0 or 3; 0 alone with bReadyZeroOnly). 0 to go on; 1 "Kovantrix is busy" after a
    // time-out; 2 "Kovantrix has error(s)" when an error ended the wait and bErrorRefuses.
    short busyGate(const std::string& strOperation, int nTimeOut, bool bReadyZeroOnly,
                   bool bErrorRefuses, char* message);
    // 2 with "Kovantrix has error(s)" while the last status is an error, else 0.
    short refuseErrorStatus(const std::string& strOperation, char* message);
    // StatusOkTimeout in milliseconds, kept within the range of int.
    int statusOkTimeoutMs() const;
    // The ask-payout rule for an amount that passed the amount checks; logs its decision.
    bool askPayoutRuleSaysAsk(const std::string& strOperation, const std::string& strWord,
                              int amount);
    // The per-time payout limit for dispensed minus deposited; 0 (recorded) or 11.
    short checkPayoutLimit(const std::string& strOperation, int amountDispense, int amountDeposit,
                           bool bPayout, char* message);
    // Keeps isProcessingPayoutCommand set while a payout-type request is inside the
    // gateway, whatever the call returns; the status message that answers the
    // request clears it when it is taken in.
    class PayoutCommandScope {
    public:
        PayoutCommandScope() { isProcessingPayoutCommand = true; }
        ~PayoutCommandScope() { isProcessingPayoutCommand = false; }
        PayoutCommandScope(const PayoutCommandScope&) = delete;
        PayoutCommandScope& operator=(const PayoutCommandScope&) = delete;
    };
    // Restores the temporary settings (restoreTempSettingsAfterPayout) when it ends:
    // made when a payout's request goes to the device, so that every end of that
    // payout, whatever its outcome, takes them back, and no refusal before the
    // request does. Inactive (restores nothing) when `active` is false.
    class TempSettingsRestore {
    public:
        TempSettingsRestore(CKXLogics& logics, bool active) : m_logics(logics), m_active(active) {}
        ~TempSettingsRestore() {
            if (m_active)
                m_logics.restoreTempSettingsAfterPayout();
        }
        TempSettingsRestore(const TempSettingsRestore&) = delete;
        TempSettingsRestore& operator=(const TempSettingsRestore&) = delete;

    private:
        CKXLogics& m_logics;
        bool m_active;
    };

public:  // the operations' files define their steps as constants
    // How an operation that sets the device running (payout, dispense, change,
    // regret) follows its request. The names go into its failure lines:
    // "<op>: <requestName> failed, return code = <c>, message = <text>",
    // "<op>: <startName> timed out, return code = <r>" and the same with stopName.
    struct DeviceRunSteps {
        // The ready statuses that end the stop wait: 0 alone, or 0 and 3.
        enum class StopOn { ReadyPayinEnabled, AnyReady };
        // Whether every end of the run, once the request went out, takes the
        // temporary settings back (a payout's runs do).
        enum class TempSettings { Kept, Restored };
        // The session state that success leaves.
        enum class SessionAfter { Unchanged, PayinDisabled };

        const char* requestName;
        const char* startName;
        const char* stopName;
        int okCheckSetting;  // the stop wait runs when this setting is 1
        StopOn stopOn;
        TempSettings tempSettings;
        SessionAfter sessionAfter;

        // A payout: checked by PayoutOkCheck, its stop wait ends on status 0 alone,
        // every end restores the temporary settings, the session state stays.
        static constexpr DeviceRunSteps payout(const char* requestName, const char* startName,
                                               const char* stopName) {
            return {requestName,
                    startName,
                    stopName,
                    PAYOUTOKCHECK,
                    StopOn::ReadyPayinEnabled,
                    TempSettings::Restored,
                    SessionAfter::Unchanged};
        }
        // A dispense: a payout whose stop wait also ends on status 3 and whose
        // success leaves pay-in disabled.
        static constexpr DeviceRunSteps dispense(const char* requestName, const char* startName,
                                                 const char* stopName) {
            DeviceRunSteps steps = payout(requestName, startName, stopName);
            steps.stopOn = StopOn::AnyReady;
            steps.sessionAfter = SessionAfter::PayinDisabled;
            return steps;
        }
        // Change or regret, which give back what was paid in: the steps "Start" and
        // "Stop", a stop wait that ends on status 0 or 3, the temporary settings
        // kept in force, the session state unchanged.
        static constexpr DeviceRunSteps giveBack(const char* requestName, int okCheckSetting) {
            return {requestName,
                    "Start",
                    "Stop",
                    okCheckSetting,
                    StopOn::AnyReady,
                    TempSettings::Kept,
                    SessionAfter::Unchanged};
        }
    };

private:
    // Whether a run waits for the device to start (status 1 within 5000 ms) before
    // its stop wait: a payout and a dispense always do, a change or a regret only
    // when something was paid in.
    enum class StartWait { Skipped, Awaited };
    static constexpr StartWait startWaitWhen(bool awaited) {
        return awaited ? StartWait::Awaited : StartWait::Skipped;
    }
    // Sends the request (`send`, inside a PayoutCommandScope; prepareRequest already
    // done) and follows the device as `steps` ask: the start wait (status 1 within
    // 5000 ms) when `startWait` is Awaited, then the stop wait for StatusOkTimeout when the
    // operation's check setting is 1. A refusal by the gateway returns its code,
    // a wait that fails 6 with "Timed out", success 0 with "Done". Temporary
    // settings are restored before the outcome is logged.
    // `paidInBefore`: the amount paid in when a payout, change or regret was sent
    // (0 for a dispense); when the stop wait ends on a ready status that still
    // shows at least that much paid in, the device did not pay (7). A request the
    // driver sent once without the device's confirmation is judged by the device's
    // messages: its busy status within the start wait means it was taken (the run
    // goes on as usual); only ready statuses mean it was not (7, "Send failed"); no
    // status at all gives 6. When the device answered the frame with a message of
    // its own, its busy status is not the request's start: its next ready status
    // decides by the amount paid in (unchanged: 7; dropped: 0), else 6.
    short runDeviceRequest(const std::string& strOperation, const DeviceRunSteps& steps,
                           StartWait startWait, const std::function<short(char*)>& send,
                           char* message, int paidInBefore = 0);
    // The busy gate (errors refuse) followed by the error-status refusal, the two
    // checks that open most cash operations. 0 to go on.
    short refuseBusyOrError(const std::string& strOperation, int nTimeOut, bool bReadyZeroOnly,
                            char* message);
    // The checks of enablePayin, disablePayin and deposit after their busy gate: error
    // status, logged out, verification, the accepted states (logic/op_payin.cpp). 0 to go on.
    short payinChecks(const std::string& op, const std::string& text,
                      std::initializer_list<KXSTATES> accepted, char* message);
    // The steps of a payout (bPayout) or dispense between its checks and its request: the
    // ask-payout when askFirst, the per-time limit, the cash-level state marked pending
    // (logic/op_payout.cpp). 0 to go on.
    short askThenCheckLimit(const std::string& op, bool bPayout, bool askFirst, int amountDispense,
                            int amountDeposit, int& amountRest, char* message);

    // ===================================================================================
    // Session core. Implemented in the other logic/ files (see the list above).
    // ===================================================================================

    // Waits over the device messages handled since the calling thread's mark
    // (logic/waits.cpp): the state in force at the mark, then every message in
    // order. An error (status 2) ends a wait with 2 and its "Error entered" line;
    // the awaited value gives 0; nTimeOut ms on a steady clock without it give 6
    // (a time-out of 0 or less always 6, or 2). A wait after another one of the
    // same operation goes on from where that one stopped.
    short waitForStatus(int nStatus, int nTimeOut);
    short waitForStatus(int nStatus1, int nStatus2, int nTimeOut);
    // Like waitForStatus, but only a message handled after the mark counts: the
    // status in force at the mark (one the device was already in) does not.
    // `lastStatus` (when given) receives the status that ended the wait: on a
    // time-out that of the last message looked at, -1 when none came.
    short waitForNewStatus(int nStatus, int nTimeOut, int* lastStatus = nullptr);
    short waitForNewStatus(int nStatus1, int nStatus2, int nTimeOut, int* lastStatus);
    // Empties g_strLastCallbackCmd when it ends without error (found or timed out).
    short waitForCallback(const std::string& strCallbackType, int nTimeOut);
    // The same; `seen` receives what the message it found carried (its rest amount).
    short waitForCallback(const std::string& strCallbackType, int nTimeOut, KXDeviceState& seen);
    // Sets g_nLastCallbackMode to -1 when it ends without error; with ignoreError an
    // error status does not end the wait.
    short waitForMode(int nMode, int nTimeOut, bool ignoreError);
    // Marks the calling thread's place in the handled messages: the next wait looks
    // at what is in force now and at every message from now on. Done by the request
    // preamble and by the busy gates.
    static void markDeviceMessages();

    // Reads kxlogics.ini (KXCONFIG directory, ./, /etc/kovantrix/) into m_kxSettings
    // and the mirrors; called by init.
    void getIniFileSettings();

    // Copies settings 7 to 18 (CurrencyDecimals .. LogDebug) from m_kxSettings into
    // the library-wide mirrors and the log gates (what changeSettings needs).
    void refreshSettingMirrors();
    // Copies the mirrors after a restore (what restoreTempSettingsAfterPayout needs):
    // all of them, as refreshSettingMirrors does.
    void refreshRestoredSettingMirrors();
    // Copies one setting's current value into its mirror (settings without a
    // mirror are left alone).
    void refreshSettingMirror(int settingType);

    // Request preamble, immediately before a gateway call: empties
    // g_strPrevCallbackArg, sets g_bMessageSentSinceLastLoggedStatusEvent, stores
    // `cLetter` in g_cLastCmd (the request's frameLetter; for change, regret the
    // last note and reset their KEYCOMMAND; for regret all the payout's frame
    // letter, whichever form it is sent in) and marks the place in the device messages
    // from which the request's waits look. (isProcessingPayoutCommand is set by the
    // payout-type operations themselves around the gateway call.)
    void prepareRequest(char cLetter);

    // The verification of verifyKX; `facts` (when given) receive what it went by
    // (logic/op_verification.cpp).
    short runVerification(int& verified, char* message, KXVerificationFacts* facts);

    // The health check's verification entry runs runVerification.
    friend short kxProbeVerification(KXVerificationFacts& facts);
    // The in-process tests' view of the internals (defined by the tests only).
    friend struct CKXLogicsTestAccess;

    // ===================================================================================
    // Data. Touched only on the calling thread, except through the globals.
    // ===================================================================================
    bool m_bInitiated;
    CKXSettings m_kxSettings;
    std::list<PaidOutRecord> m_PaidOutRecords;  // newest first
    char m_verifyKXTimestamp[KX_VERIFY_TIMESTAMP_SIZE];
    short m_verifyKXStatus;  // VERIFIED_STATUS
    int m_nKXLevel;
    char m_masterVersion[KX_MASTER_VERSION_SIZE];
    char m_supportedCommands[KX_SUPPORTED_COMMANDS_SIZE];
};

// The single session object (defined in api/ together with the interface functions).
extern CKXLogics kxLogics;

// ---- Device messages (logic/device_messages.cpp) ------------------------------------------

// Entry point handed to the driver: handles one device message (a terminated text,
// may be null) on a delivery thread. Returns true whatever happened.
bool callbackfunc(unsigned char* lpMessage);
// The message function handed to the driver: callbackfunc in two steps. With a
// message it takes the message in (values, record of messages, which events are
// due) and returns false when events are due; the driver then counts the message
// as taken in and calls it again with null, on the same thread, to raise them.
bool kxDeviceMessage(unsigned char* lpMessage);

// Splits a message into type, amount, status, mode and text. The outputs must hold 0
// and empty texts on entry. 0 when well formed, 2 when not.
short formatCallbackArg(const std::string& strCallbackArg, std::string& strCmd, int& amountOrRest,
                        int& nStatus, int& nMode, std::string& strMessage);

// Error code from characters 14 and 15 of an error text; errCode 0 when unreadable.
short getErrorCode(const std::string& strMessage, int& errCode);

// ---- Events to the cash register (logic/events.cpp, logic/level_warnings.cpp) -------------
// Forgets the last logged status event, so that the next one is logged.
void kxForgetLastLoggedStatusEvent();
short sendStatusEvent(int amountOrRest, int nStatus, int nMode);
// A money call ended with 6 or 7: the device's next status message ("a" or "b")
// raises its status event, even during a payout request and when it repeats.
void kxOweStatusEvent();
// True once after kxOweStatusEvent (the message being taken in then owes its event).
bool kxTakeOwedStatusEvent();
short sendErrorEvent(const std::string& strMessage);
short sendCashLevelEvent(const std::string& strMessage);
short sendCashSessionEvent(const std::string& strMessage);

short getCashLevels(const std::string& strMessage, int& numberOf, long& denomination,
                    int& warningType, std::string& strTypeString,
                    std::string& strDenominationString, std::string& strWarningMessage);
short getDenomination(const std::string& strMessage, std::size_t nOffset, long& denomination,
                      std::string& strKXDenominationString, std::string& strKXWarningString);
short getSessionInfo(const std::string& strMessage, short& infoType, int& amount);
