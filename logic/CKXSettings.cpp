// The settings object: current and saved values, permanent and temporary
// changes from settings strings, and the restore after a payout.
#include "logic/CKXSettings.h"

#include "common/settings_string.h"
#include "logging/log_lines.h"

namespace {

// One row of the table that drives this file: NewSettings and RestoreSettings walk the rows by
// setting type, use the key to search the settings string and to log, and use the kind to choose
// which storage to touch. A new setting therefore needs its row at its SETTINGTYPES position, a
// larger KX_SETTING_COUNT, a value pair, a restore flag and a case in each matching switch below.
// A missing last row would leave a null key, which NewSettings turns into a std::string.
struct SettingInfo {
    const char* key;
    const char* section;
    SETTINGKINDS kind;
};

// Indexed by SETTINGTYPES.
constexpr SettingInfo kSettings[KX_SETTING_COUNT] = {
    {"PayOutAmountPerTimeLimitAmount", "Operation", SETTING_KIND_INT},
    {"PayOutAmountPerTimeLimitSeconds", "Operation", SETTING_KIND_INT},
    {"AskPayOutAmountLimit", "Operation", SETTING_KIND_INT},
    {"PayOutOkCheck", "Operation", SETTING_KIND_INT},
    {"ChangeOkCheck", "Operation", SETTING_KIND_INT},
    {"RegretOkCheck", "Operation", SETTING_KIND_INT},
    {"StatusOkTimeout", "Operation", SETTING_KIND_INT},
    {"CurrencyDecimals", "Operation", SETTING_KIND_INT},
    {"LegacySystem", "Operation", SETTING_KIND_INT},
    {"AutoDisable", "Operation", SETTING_KIND_INT},
    {"ForwardCallbackChangeOnly", "Events", SETTING_KIND_INT},
    {"LevelWarningFilter", "Events", SETTING_KIND_TEXT},
    {"LoggEveryCallback", "Logging", SETTING_KIND_INT},
    {"LoggSendEvents", "Logging", SETTING_KIND_INT},
    {"LogCRToCAPI", "Logging", SETTING_KIND_FLAG},
    {"LogCAPIToCR", "Logging", SETTING_KIND_FLAG},
    {"LogComToCAPI", "Logging", SETTING_KIND_FLAG},
    {"LogCAPIToCom", "Logging", SETTING_KIND_FLAG},
    {"LogDebug", "Logging", SETTING_KIND_FLAG},
};

// Guards each table lookup by a caller's number: with 19 settings, 0 to 18 pass, while -1 and 19
// fail.
bool validType(int settingType) {
    return settingType >= 0 && settingType < KX_SETTING_COUNT;
}

// The range test must come first, since its short circuit keeps an invalid type from indexing the
// table.
bool isKind(int settingType, SETTINGKINDS kind) {
    return validType(settingType) && kSettings[settingType].kind == kind;
}

// Slots of each value pair. The getters read CURRENT alone; SAVED has meaning only while the
// setting's restore flag is true.
constexpr int CURRENT = 0;
constexpr int SAVED = 1;

}  // namespace

// The pointer refers to a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char* kxSettingKey(int settingType) {
    return validType(settingType) ? kSettings[settingType].key : "";
}

// Gives "" for a type outside the table, like kxSettingKey.
const char* kxSettingSection(int settingType) {
    return validType(settingType) ? kSettings[settingType].section : "";
}

// An unknown type also reports SETTING_KIND_INT, so the result cannot serve as a validity check;
// intPair still gives nullptr for such a type.
SETTINGKINDS kxSettingKind(int settingType) {
    return validType(settingType) ? kSettings[settingType].kind : SETTING_KIND_INT;
}

// Both slots of a pair start with the same default and no restore is pending. Each number is
// written twice because {60} alone would set the saved slot to 0.
CKXSettings::CKXSettings()
    : m_nDurationType(0),
      m_nPayOutAmountPerTimeLimitAmount{0, 0},
      m_bPayOutAmountPerTimeLimitAmountRestore(false),
      m_nPayOutAmountPerTimeLimitSeconds{60, 60},
      m_bPayOutAmountPerTimeLimitSecondsRestore(false),
      m_nAskPayOutAmountLimit{4900, 4900},
      m_bAskPayOutAmountLimitRestore(false),
      m_nPayOutOkCheck{0, 0},
      m_bPayOutOkCheckRestore(false),
      m_nChangeOkCheck{0, 0},
      m_bChangeOkCheckRestore(false),
      m_nRegretOkCheck{0, 0},
      m_bRegretOkCheckRestore(false),
      m_nStatusOkTimeout{10, 10},
      m_bStatusOkTimeoutRestore(false),
      m_nCurrencyDecimals{2, 2},
      m_bCurrencyDecimalsRestore(false),
      m_nLegacySystem{0, 0},
      m_bLegacySystemRestore(false),
      m_nAutoDisable{0, 0},
      m_bAutoDisableRestore(false),
      m_nForwardCallbackChangeOnly{1, 1},
      m_bForwardCallbackChangeOnlyRestore(false),
      m_sLevelWarningFilter{},
      m_bLevelWarningFilterRestore(false),
      m_nLoggEveryCallback{0, 0},
      m_bLoggEveryCallbackRestore(false),
      m_nLoggSendEvents{1, 1},
      m_bLoggSendEventsRestore(false),
      m_bLogCR2CAPI{true, true},
      m_bLogCR2CAPIRestore(false),
      m_bLogCAPI2CR{true, true},
      m_bLogCAPI2CRRestore(false),
      m_bLogCom2CAPI{true, true},
      m_bLogCom2CAPIRestore(false),
      m_bLogCAPI2Com{true, true},
      m_bLogCAPI2ComRestore(false),
      m_bLogKXDEBUG{true, true},
      m_bLogKXDEBUGRestore(false) {}

CKXSettings::~CKXSettings() = default;

// Reuses the const lookup so that the switch exists once. Casting const away is well defined here
// because this overload runs only on a non-const object.
int* CKXSettings::intPair(int settingType) {
    return const_cast<int*>(static_cast<const CKXSettings*>(this)->intPair(settingType));
}

// Returns the first of two adjacent ints, to be indexed with CURRENT or SAVED. The cases must
// cover each type the table marks SETTING_KIND_INT, because NewSettings and RestoreSettings use
// the pointer without a null test.
const int* CKXSettings::intPair(int settingType) const {
    switch (settingType) {
        case PAYOUTAMOUNTPERTIMELIMITAMOUNT:
            return m_nPayOutAmountPerTimeLimitAmount;
        case PAYOUTAMOUNTPERTIMELIMITSECONDS:
            return m_nPayOutAmountPerTimeLimitSeconds;
        case ASKPAYOUTAMOUNTLIMIT:
            return m_nAskPayOutAmountLimit;
        case PAYOUTOKCHECK:
            return m_nPayOutOkCheck;
        case CHANGEOKCHECK:
            return m_nChangeOkCheck;
        case REGRETOKCHECK:
            return m_nRegretOkCheck;
        case STATUSOKTIMEOUT:
            return m_nStatusOkTimeout;
        case CURRENCYDECIMALS:
            return m_nCurrencyDecimals;
        case LEGACYSYSTEM:
            return m_nLegacySystem;
        case AUTODISABLE:
            return m_nAutoDisable;
        case FORWARDCALLBACKCHANGEONLY:
            return m_nForwardCallbackChangeOnly;
        case LOGGEVERYCALLBACK:
            return m_nLoggEveryCallback;
        case LOGGSENDEVENTS:
            return m_nLoggSendEvents;
        default:
            return nullptr;
    }
}

bool* CKXSettings::flagPair(int settingType) {
    return const_cast<bool*>(static_cast<const CKXSettings*>(this)->flagPair(settingType));
}

// Counterpart of intPair for the types marked SETTING_KIND_FLAG, with the same duty to match the
// table.
const bool* CKXSettings::flagPair(int settingType) const {
    switch (settingType) {
        case LOGCRTOCAPI:
            return m_bLogCR2CAPI;
        case LOGCAPITOCR:
            return m_bLogCAPI2CR;
        case LOGCOMTOCAPI:
            return m_bLogCom2CAPI;
        case LOGCAPITOCOM:
            return m_bLogCAPI2Com;
        case LOGDEBUG:
            return m_bLogKXDEBUG;
        default:
            return nullptr;
    }
}

bool* CKXSettings::restoreFlag(int settingType) {
    return const_cast<bool*>(static_cast<const CKXSettings*>(this)->restoreFlag(settingType));
}

// Covers all kinds, unlike the pair lookups. The loops over the table dereference the result
// unchecked, so every type below KX_SETTING_COUNT needs a case here.
const bool* CKXSettings::restoreFlag(int settingType) const {
    switch (settingType) {
        case PAYOUTAMOUNTPERTIMELIMITAMOUNT:
            return &m_bPayOutAmountPerTimeLimitAmountRestore;
        case PAYOUTAMOUNTPERTIMELIMITSECONDS:
            return &m_bPayOutAmountPerTimeLimitSecondsRestore;
        case ASKPAYOUTAMOUNTLIMIT:
            return &m_bAskPayOutAmountLimitRestore;
        case PAYOUTOKCHECK:
            return &m_bPayOutOkCheckRestore;
        case CHANGEOKCHECK:
            return &m_bChangeOkCheckRestore;
        case REGRETOKCHECK:
            return &m_bRegretOkCheckRestore;
        case STATUSOKTIMEOUT:
            return &m_bStatusOkTimeoutRestore;
        case CURRENCYDECIMALS:
            return &m_bCurrencyDecimalsRestore;
        case LEGACYSYSTEM:
            return &m_bLegacySystemRestore;
        case AUTODISABLE:
            return &m_bAutoDisableRestore;
        case FORWARDCALLBACKCHANGEONLY:
            return &m_bForwardCallbackChangeOnlyRestore;
        case LEVELWARNINGFILTER:
            return &m_bLevelWarningFilterRestore;
        case LOGGEVERYCALLBACK:
            return &m_bLoggEveryCallbackRestore;
        case LOGGSENDEVENTS:
            return &m_bLoggSendEventsRestore;
        case LOGCRTOCAPI:
            return &m_bLogCR2CAPIRestore;
        case LOGCAPITOCR:
            return &m_bLogCAPI2CRRestore;
        case LOGCOMTOCAPI:
            return &m_bLogCom2CAPIRestore;
        case LOGCAPITOCOM:
            return &m_bLogCAPI2ComRestore;
        case LOGDEBUG:
            return &m_bLogKXDEBUGRestore;
        default:
            return nullptr;
    }
}

void CKXSettings::NewSettings(const char* initSettings, short durationType) {
    // Constructing a std::string from a null pointer is undefined, hence the substitution.
    const std::string settings = initSettings != nullptr ? initSettings : "";
    // Only exactly 1 means temporary; 0, 2 or -1 all make the change permanent.
    const bool temporary = durationType == 1;

    // The table, not the string, decides what is looked up, so the settings are applied in
    // SETTINGTYPES order whatever the order of the keys in the string.
    for (int type = 0; type < KX_SETTING_COUNT; ++type) {
        const std::string key = kSettings[type].key;
        const std::string tag = key + ":";
        // Declared inside the loop so that a message left by one key cannot show up in the log
        // line of the next.
        std::string diagnostic;
        bool* restore = restoreFlag(type);
        switch (kSettings[type].kind) {
            case SETTING_KIND_INT: {
                const int value = getSettingsTagInt(tag, settings, diagnostic);
                // A negative result leaves value, flag and log untouched, so a settings string
                // cannot store a negative number. Zero passes and is applied.
                if (value < 0)
                    break;
                applyChange(intPair(type), value, temporary, *restore);
                logConfig("CKXSettings::NewSettings: Setting new " + key + ": " +
                          std::to_string(value));
                break;
            }
            case SETTING_KIND_FLAG: {
                const int value = getSettingsTagInt(tag, settings, diagnostic);
                if (value < 0)
                    break;
                // The comparison makes the argument a bool, which applyChange needs to deduce one
                // type for pair and value. A value of 2 is stored as true, although the log line
                // shows 2.
                applyChange(flagPair(type), value != 0, temporary, *restore);
                logConfig("CKXSettings::NewSettings: Setting new " + key + ": " +
                          std::to_string(value));
                break;
            }
            case SETTING_KIND_TEXT: {
                const std::string value = getSettingsTag(tag, settings, diagnostic);
                // Text has no negative range to signal failure, so the lookup's result is compared
                // with a reserved value; on a match the current text stays.
                if (value == GETSETTINGSTAGINVALID) {
                    logConfig("CKXSettings::NewSettings: Failed to get " + key +
                              ", with error message: " + diagnostic);
                    break;
                }
                applyChange(m_sLevelWarningFilter, value, temporary, *restore);
                logConfig("CKXSettings::NewSettings: Setting new " + key + ": " + value);
                break;
            }
        }
    }
    // A permanent change must not hide an earlier temporary one: after a temporary StatusOkTimeout
    // and then a permanent PayOutOkCheck, the first flag is still set and the type stays 1.
    m_nDurationType = temporary || anyRestorePending() ? 1 : 0;
}

// Shared by the int, bool and string pairs. Example with StatusOkTimeout at 10: temporary 20 saves
// 10, temporary 30 still keeps 10, permanent 15 replaces the saved value with 15, and the restore
// then yields 15.
template <typename T>
void CKXSettings::applyChange(T* pair, const T& value, bool temporary, bool& restore) {
    if (temporary) {
        // The value to go back to is the one in force before the first pending
        // temporary change, not that of a later one.
        if (!restore)
            pair[SAVED] = pair[CURRENT];
        // Set only after the test above, which needs the old flag to recognise the first temporary
        // change.
        restore = true;
    } else if (restore) {
        // A permanent change while a temporary one is pending: the restore goes to it.
        pair[SAVED] = value;
    }
    // Must stay last, because the temporary branch copies the old current value into the saved
    // slot.
    pair[CURRENT] = value;
}

bool CKXSettings::anyRestorePending() const {
    for (int type = 0; type < KX_SETTING_COUNT; ++type)
        if (*restoreFlag(type))
            return true;
    return false;
}

// The saved slots keep their old contents, which does no harm: they are read only under a set
// flag, and the next temporary change refills them before setting it.
void CKXSettings::DiscardRestores() {
    for (int type = 0; type < KX_SETTING_COUNT; ++type)
        *restoreFlag(type) = false;
    m_nDurationType = 0;
}

// Each flag is cleared as its setting is put back, so a second call in a row changes no value.
void CKXSettings::RestoreSettings() {
    m_nDurationType = 0;
    for (int type = 0; type < KX_SETTING_COUNT; ++type) {
        bool* restore = restoreFlag(type);
        if (!*restore)
            continue;
        *restore = false;
        const std::string prefix =
            std::string("CKXSettings::RestoreSettings: Restored ") + kSettings[type].key + ": ";
        switch (kSettings[type].kind) {
            case SETTING_KIND_INT: {
                int* pair = intPair(type);
                pair[CURRENT] = pair[SAVED];
                logConfig(prefix + std::to_string(pair[CURRENT]));
                break;
            }
            case SETTING_KIND_FLAG: {
                bool* pair = flagPair(type);
                pair[CURRENT] = pair[SAVED];
                logConfig(prefix + (pair[CURRENT] ? "1" : "0"));
                break;
            }
            case SETTING_KIND_TEXT:
                // The table has a single text row, so its member is named directly; a second text
                // setting would need a lookup like intPair, here and in NewSettings.
                m_sLevelWarningFilter[CURRENT] = m_sLevelWarningFilter[SAVED];
                logConfig(prefix + m_sLevelWarningFilter[CURRENT]);
                break;
        }
    }
}

// The member only ever holds 0 or 1, so narrowing to short loses nothing.
short CKXSettings::GetDurationType() const {
    return static_cast<short>(m_nDurationType);
}

// Writes the current slot alone, without range check, flag or log line. If a restore is pending
// for the setting, RestoreSettings will overwrite this value; calling DiscardRestores first
// prevents that.
void CKXSettings::SetSettingInt(int settingType, int value) {
    if (int* pair = intPair(settingType))
        pair[CURRENT] = value;
}

void CKXSettings::SetSettingBool(int settingType, bool value) {
    if (bool* pair = flagPair(settingType))
        pair[CURRENT] = value;
}

// Needs the kind test because the text member is reached without a lookup that could return
// nullptr.
void CKXSettings::SetSettingStr(int settingType, const std::string& value) {
    if (isKind(settingType, SETTING_KIND_TEXT))
        m_sLevelWarningFilter[CURRENT] = value;
}

// The 0 for a wrong type looks the same as a stored 0, so the caller must pass a type of the
// integer kind.
int CKXSettings::GetSettingInt(int settingType) const {
    const int* pair = intPair(settingType);
    return pair != nullptr ? pair[CURRENT] : 0;
}

bool CKXSettings::GetSettingBool(int settingType) const {
    const bool* pair = flagPair(settingType);
    return pair != nullptr ? pair[CURRENT] : false;
}

// Returns a copy, so a later change or restore does not alter text the caller already holds.
std::string CKXSettings::GetSettingStr(int settingType) const {
    return isKind(settingType, SETTING_KIND_TEXT) ? m_sLevelWarningFilter[CURRENT] : std::string();
}
