// Registering the cash register's callbacks and changing settings.
#include <string>

#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// Writes "empty callbacks", logs the operation's refusal line and returns 4.
short refuseEmptyCallbacks(const std::string& strOperation, char* message) {
    kxSetMessage(message, KX_TEXT_EMPTY_CALLBACKS);
    logError(strOperation + ": empty callbacks");
    return KX_STATUS_INPUT_PARAM_ERROR;
}

}  // namespace

// Stores the two callbacks that the wider registration methods have in common. The message is
// written only on a refusal; on success it is left as it was, so the wider methods set the done
// text themselves.
short CKXLogics::registerBasicEvents(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                     char* message) {
    logLine("CKXLogics::registerBasicEvents()", KXDEBUG);
    // Both pointers are tested before either is stored, so a refusal leaves the earlier
    // registration in force.
    if (kxStatusCall == nullptr || kxErrorCall == nullptr)
        return refuseEmptyCallbacks("CKXLogics::registerBasicEvents", message);
    g_fStatusCallback = kxStatusCall;
    g_fErrorCallback = kxErrorCall;
    return KX_STATUS_OK;
}

// The level-warning and cash-session callbacks are not touched, so ones registered earlier stay in
// force beside these three.
short CKXLogics::registerEvents(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                CCashLevelBackFunc kxCashLevelCall, char* message) {
    logLine("CKXLogics::registerEvents()", CR2API);
    // A null cash-level callback must be refused before the first two are stored. Testing all
    // three here also makes the refusal line name this method instead of registerBasicEvents.
    if (kxStatusCall == nullptr || kxErrorCall == nullptr || kxCashLevelCall == nullptr)
        return refuseEmptyCallbacks("CKXLogics::registerEvents", message);
    // The result can be dropped: registerBasicEvents refuses only null pointers, and both were
    // tested above.
    registerBasicEvents(kxStatusCall, kxErrorCall, message);
    g_fCashLevelCallback = kxCashLevelCall;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::registerEvents2(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                 CCashLevelBackFunc kxCashLevelCall,
                                 CCashSessionBackFunc kxCashSessionCall, char* message) {
    logLine("CKXLogics::registerEvents2()", CR2API);
    if (kxStatusCall == nullptr || kxErrorCall == nullptr || kxCashLevelCall == nullptr ||
        kxCashSessionCall == nullptr)
        return refuseEmptyCallbacks("CKXLogics::registerEvents2", message);
    registerBasicEvents(kxStatusCall, kxErrorCall, message);
    g_fCashLevelCallback = kxCashLevelCall;
    g_fCashSessionCallback = kxCashSessionCall;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

// Takes a level-warning callback where registerEvents2 takes a cash-level one, and leaves
// g_fCashLevelCallback as it is. After registerEvents2 followed by registerEvents3, both kinds are
// therefore set.
short CKXLogics::registerEvents3(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                 CLevelWarningBackFunc kxLevelWarningCall,
                                 CCashSessionBackFunc kxCashSessionCall, char* message) {
    logLine("CKXLogics::registerEvents3()", CR2API);
    if (kxStatusCall == nullptr || kxErrorCall == nullptr || kxLevelWarningCall == nullptr ||
        kxCashSessionCall == nullptr)
        return refuseEmptyCallbacks("CKXLogics::registerEvents3", message);
    registerBasicEvents(kxStatusCall, kxErrorCall, message);
    g_fLevelWarningCallback = kxLevelWarningCall;
    g_fCashSessionCallback = kxCashSessionCall;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

// Replaces all five callback globals, so after a success nothing from an earlier registration
// remains.
short CKXLogics::registerEvents23(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                  CCashLevelBackFunc kxCashLevelCall,
                                  CLevelWarningBackFunc kxLevelWarningCall,
                                  CCashSessionBackFunc kxCashSessionCall, char* message) {
    logLine("CKXLogics::registerEvents23()", CR2API);
    if (kxStatusCall == nullptr || kxErrorCall == nullptr || kxCashLevelCall == nullptr ||
        kxLevelWarningCall == nullptr || kxCashSessionCall == nullptr)
        return refuseEmptyCallbacks("CKXLogics::registerEvents23", message);
    registerBasicEvents(kxStatusCall, kxErrorCall, message);
    g_fCashLevelCallback = kxCashLevelCall;
    g_fLevelWarningCallback = kxLevelWarningCall;
    g_fCashSessionCallback = kxCashSessionCall;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::changeSettings(char* initSettings, short durationType, char* message) {
    // A std::string must not be built from a null pointer, so null is handled as an empty text.
    const std::string settings = initSettings != nullptr ? initSettings : "";
    // Logged before the new settings apply: the logging switches among the mirrors still have
    // their old values here.
    logLine("CKXLogics::changeSettings(\"" + settings + "\", " + std::to_string(durationType) + ")",
            CR2API);
    m_kxSettings.NewSettings(settings.c_str(), durationType);
    // The device-message handling reads the mirrors and not m_kxSettings, so without this step it
    // would go on with the old values.
    refreshSettingMirrors();
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}
