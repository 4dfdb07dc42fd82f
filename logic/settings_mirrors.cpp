// Copies of settings that the device-message handling and the logger read
// without going through the session object.
#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"

void CKXLogics::refreshSettingMirror(int settingType) {
    const CKXSettings& s = m_kxSettings;
    switch (settingType) {
        case CURRENCYDECIMALS:
            g_nCurrencyDecimals = s.GetSettingInt(CURRENCYDECIMALS);
            break;
        case LEGACYSYSTEM:
            g_nLegacySystem = s.GetSettingInt(LEGACYSYSTEM);
            break;
        case AUTODISABLE:
            g_nAutoDisable = s.GetSettingInt(AUTODISABLE);
            break;
        case FORWARDCALLBACKCHANGEONLY:
            g_nForwardCallbackChangeOnly = s.GetSettingInt(FORWARDCALLBACKCHANGEONLY);
            break;
        case LEVELWARNINGFILTER:
            g_strLevelWarningFilter.set(s.GetSettingStr(LEVELWARNINGFILTER));
            break;
        case LOGGEVERYCALLBACK:
            g_nLoggEveryCallback = s.GetSettingInt(LOGGEVERYCALLBACK);
            break;
        case LOGGSENDEVENTS:
            g_nLoggSendEvents = s.GetSettingInt(LOGGSENDEVENTS);
            break;
        case LOGCRTOCAPI:
            logCR2CAPI = s.GetSettingBool(LOGCRTOCAPI);
            break;
        case LOGCAPITOCR:
            logCAPI2CR = s.GetSettingBool(LOGCAPITOCR);
            break;
        case LOGCOMTOCAPI:
            logCom2CAPI = s.GetSettingBool(LOGCOMTOCAPI);
            break;
        case LOGCAPITOCOM:
            logCAPI2Com = s.GetSettingBool(LOGCAPITOCOM);
            break;
        case LOGDEBUG:
            logKXDEBUG = s.GetSettingBool(LOGDEBUG);
            break;
        default:
            break;
    }
}

void CKXLogics::refreshSettingMirrors() {
    for (int type = CURRENCYDECIMALS; type <= LOGDEBUG; ++type)
        refreshSettingMirror(type);
}

void CKXLogics::refreshRestoredSettingMirrors() {
    // A restore may put back any of the mirrored settings (LegacySystem, AutoDisable
    // and LevelWarningFilter included): every mirror follows, so each setting acts as
    // the restore's log lines say.
    refreshSettingMirrors();
}
