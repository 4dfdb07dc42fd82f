// The nineteen operating settings of the logic library, each with its current
// value, a saved value and a restore flag, so that a change can hold for good
// (duration type 0) or only until the next payout (duration type 1, put back by
// RestoreSettings).
//
// Used only from the cash register's calling threads; takes no lock.
#pragma once

#include <string>

// Setting types; the order is the order of the configuration file's keys.
enum SETTINGTYPES {
    PAYOUTAMOUNTPERTIMELIMITAMOUNT = 0,
    PAYOUTAMOUNTPERTIMELIMITSECONDS = 1,
    ASKPAYOUTAMOUNTLIMIT = 2,
    PAYOUTOKCHECK = 3,
    CHANGEOKCHECK = 4,
    REGRETOKCHECK = 5,
    STATUSOKTIMEOUT = 6,
    CURRENCYDECIMALS = 7,
    LEGACYSYSTEM = 8,
    AUTODISABLE = 9,
    FORWARDCALLBACKCHANGEONLY = 10,
    LEVELWARNINGFILTER = 11,
    LOGGEVERYCALLBACK = 12,
    LOGGSENDEVENTS = 13,
    LOGCRTOCAPI = 14,
    LOGCAPITOCR = 15,
    LOGCOMTOCAPI = 16,
    LOGCAPITOCOM = 17,
    LOGDEBUG = 18
};

inline constexpr int KX_SETTING_COUNT = 19;

enum SETTINGKINDS { SETTING_KIND_INT = 0, SETTING_KIND_TEXT = 1, SETTING_KIND_FLAG = 2 };

// Key of a setting in kxlogics.ini and in settings strings ("StatusOkTimeout");
// "" for a value outside SETTINGTYPES.
const char* kxSettingKey(int settingType);
// Section of a setting in kxlogics.ini ("Operation", "Events" or "Logging").
const char* kxSettingSection(int settingType);
// Kind of a setting; SETTING_KIND_INT for a value outside SETTINGTYPES.
SETTINGKINDS kxSettingKind(int settingType);

class CKXSettings {
public:
    CKXSettings();
    ~CKXSettings();

    // Applies a settings string ("StatusOkTimeout:20;PayOutOkCheck:1"): every key it
    // gives becomes current. Duration type 1 (temporary) flags the key for the next
    // restore and saves the value in force before it (a second temporary change of a
    // flagged key keeps the value saved by the first). Any other duration type is a
    // permanent change: it flags nothing and leaves other keys' flags alone; for a key
    // already flagged it also becomes the value the restore goes back to. A null
    // string counts as empty.
    void NewSettings(const char* initSettings, short durationType);
    // Puts back the saved value of every flagged setting, clears the flags and sets
    // the duration type to 0.
    void RestoreSettings();
    // 1 while a temporary change waits for its restore, else 0.
    short GetDurationType() const;
    // Forgets every pending restore (the current values stay) and sets the duration
    // type to 0: a new session starts from its configuration file.
    void DiscardRestores();

    // Current values. A setter for a setting of another kind changes nothing; a
    // getter for a setting of another kind gives 0, false or "".
    void SetSettingInt(int settingType, int value);
    void SetSettingBool(int settingType, bool value);
    void SetSettingStr(int settingType, const std::string& value);
    int GetSettingInt(int settingType) const;
    bool GetSettingBool(int settingType) const;
    std::string GetSettingStr(int settingType) const;

private:
    // Makes value current in the pair of one setting, as NewSettings describes.
    template <typename T>
    void applyChange(T* pair, const T& value, bool temporary, bool& restore);
    bool anyRestorePending() const;

    // Current and saved value of an integer setting (nullptr for another kind).
    int* intPair(int settingType);
    const int* intPair(int settingType) const;
    bool* flagPair(int settingType);
    const bool* flagPair(int settingType) const;
    bool* restoreFlag(int settingType);
    const bool* restoreFlag(int settingType) const;

    int m_nDurationType;
    int m_nPayOutAmountPerTimeLimitAmount[2];
    bool m_bPayOutAmountPerTimeLimitAmountRestore;
    int m_nPayOutAmountPerTimeLimitSeconds[2];
    bool m_bPayOutAmountPerTimeLimitSecondsRestore;
    int m_nAskPayOutAmountLimit[2];
    bool m_bAskPayOutAmountLimitRestore;
    int m_nPayOutOkCheck[2];
    bool m_bPayOutOkCheckRestore;
    int m_nChangeOkCheck[2];
    bool m_bChangeOkCheckRestore;
    int m_nRegretOkCheck[2];
    bool m_bRegretOkCheckRestore;
    int m_nStatusOkTimeout[2];
    bool m_bStatusOkTimeoutRestore;
    int m_nCurrencyDecimals[2];
    bool m_bCurrencyDecimalsRestore;
    int m_nLegacySystem[2];
    bool m_bLegacySystemRestore;
    int m_nAutoDisable[2];
    bool m_bAutoDisableRestore;
    int m_nForwardCallbackChangeOnly[2];
    bool m_bForwardCallbackChangeOnlyRestore;
    std::string m_sLevelWarningFilter[2];
    bool m_bLevelWarningFilterRestore;
    int m_nLoggEveryCallback[2];
    bool m_bLoggEveryCallbackRestore;
    int m_nLoggSendEvents[2];
    bool m_bLoggSendEventsRestore;
    bool m_bLogCR2CAPI[2];
    bool m_bLogCR2CAPIRestore;
    bool m_bLogCAPI2CR[2];
    bool m_bLogCAPI2CRRestore;
    bool m_bLogCom2CAPI[2];
    bool m_bLogCom2CAPIRestore;
    bool m_bLogCAPI2Com[2];
    bool m_bLogCAPI2ComRestore;
    bool m_bLogKXDEBUG[2];
    bool m_bLogKXDEBUGRestore;
};
