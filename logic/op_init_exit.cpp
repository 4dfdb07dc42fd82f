// Starting a session with the driver (init, initialize) and ending it (exit).
#include <string>

#include "common/KXLangSupport.h"
#include "common/kxstatus.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "common/version.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// Brings a driver session up and takes it down again. init refuses a running session, resets what
// was known about the device, reads the ini settings, applies the caller's settings, checks the
// callbacks and lets initialize take the port name from the settings text and call the gateway.
// Only after that succeeds do m_bInitiated and g_KXState change, and exit accepts nothing but an
// initiated session. exit closes the gateway first and then clears the callbacks, so they have to
// be registered before init and again before the init that follows an exit.
const std::string kSeparator(62, '=');

}  // namespace

short CKXLogics::init(char* portSettings, char* initSettings, char* message) {
    logLine("CKXLogics::init called", CR2API);
    // A second init is refused before any session data changes, so the running session keeps its
    // verification result and settings.
    if (m_bInitiated) {
        kxSetMessage(message, KX_TEXT_ALREADY_INITIATED);
        logError("CKXLogics::init: Already initiated");
        return KX_STATUS_ERROR;
    }

    // A new session starts afresh: the device is verified again at the next login
    // (also one that did not reply before), and temporary settings of an earlier
    // session are not put back over this session's configuration.
    m_verifyKXStatus = VERIFIED_NOT_TESTED;
    m_nKXLevel = 0;
    m_kxSettings.DiscardRestores();

    logConfig(kSeparator);
    logConfig(std::string("Library Name: ") + g_strDllName);
    logConfig("Library Version: " + getKXLogicsLibraryVersion(g_strDllName));
    logConfig(kSeparator);
    logConfig("kxlang.ini Path: " + KXLangSupport::getIniFilePath());

    // The ini file is read before initSettings is applied; the other order could let file values
    // replace what the caller asked for.
    getIniFileSettings();

    const std::string strPortSettings = portSettings != nullptr ? portSettings : "";
    const std::string strInitSettings = initSettings != nullptr ? initSettings : "";
    logConfig("CKXLogics::init, supplied parameter portSettings: " + strPortSettings);
    logConfig("CKXLogics::init, supplied parameter initSettings: " + strInitSettings);

    // A non-empty copy also proves that initSettings is not null, so the raw pointer can be passed
    // on.
    if (!strInitSettings.empty())
        changeSettings(initSettings, 0, message);

    // Either level callback is enough: status, error and level warning pass, while status and
    // error alone are refused.
    const bool haveLevelCallback =
        g_fCashLevelCallback.load() != nullptr || g_fLevelWarningCallback.load() != nullptr;
    if (g_fStatusCallback.load() == nullptr || g_fErrorCallback.load() == nullptr ||
        !haveLevelCallback) {
        kxSetMessage(message, KX_TEXT_NO_CALLBACK);
        logError("CKXLogics::init: No callback defined");
        return KX_STATUS_ERROR;
    }

    const short result = initialize(portSettings, message);
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::init: CKXLogics::initialize failed, return code = " +
                 std::to_string(result) + ", message = " + messageText(message));
        return result;
    }

    // Set only now, so that after a failed initialize the caller can call init again.
    m_bInitiated = true;
    g_KXState = KXS_LOGGED_OUT;
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::initialize(char* portSettings, char* message) {
    const std::string strPortSettings = portSettings != nullptr ? portSettings : "";
    std::string diagnostic;
    std::string portName = getSettingsTag("Name:", strPortSettings, diagnostic);

    logConfig("CKXLogics::initialize: strPortSettings: " + strPortSettings);
    logConfig("CKXLogics::initialize: PortName: " + portName);

    if (portName == GETSETTINGSTAGINVALID) {
        kxSetMessage(message, KX_TEXT_INVALID_PORTNAME);
        logError("CKXLogics::initialize: Invalid portname");
        return KX_STATUS_ERROR;
    }

    // An empty name (";" right after the tag) lets the driver choose the port.
    char* name = portName.empty() ? nullptr : portName.data();
    // name points into the local portName, so it is valid only until this function returns.
    const short result = wirello.initialize(kxDeviceMessage, name, message);
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::initialize: CWirello::initialize failed");
        logError("CKXLogics::initialize: CWirello::initialize return code: " +
                 std::to_string(result) + ", message: " + messageText(message));
        return result;
    }

    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::exit(char* message) {
    logLine("CKXLogics::exit()", CR2API);
    if (!m_bInitiated) {
        kxSetMessage(message, KX_TEXT_ALREADY_DEINITIATED);
        logError("CKXLogics::exit: Already de-initiated");
        return KX_STATUS_ERROR;
    }

    logLine(
        "CKXLogics::exit(): Calling the exit function which will uninitiate the underlying "
        "communication layer.",
        KXDEBUG);
    // On failure the callbacks and m_bInitiated stay as they are: the session still counts as
    // initiated and exit can be called again.
    const short result = wirello.exit(message);
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::exit: Exit failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        return result;
    }

    logLine("CKXLogics::exit: setting callback functions to 0.", KXDEBUG);
    g_fStatusCallback = nullptr;
    g_fErrorCallback = nullptr;
    g_fCashLevelCallback = nullptr;
    g_fLevelWarningCallback = nullptr;
    g_fCashSessionCallback = nullptr;
    // What the last callbacks left behind is dropped too, so a new session does not start from the
    // old mode and status; login, for one, reads g_nLastCallbackStatus.
    g_strPrevCallbackArg.clear();
    g_bMessageSentSinceLastLoggedStatusEvent = true;
    g_nLastCallbackMode = -1;
    g_nLastCallbackStatus = -1;
    logLine("CKXLogics::exit: done setting callback functions to 0.", KXDEBUG);
    logLine("CKXLogics::exit: setting m_bInitiated = false and g_KXState = KXS_UNINITIATED",
            KXDEBUG);

    // From here init is accepted again and a second exit is refused.
    m_bInitiated = false;
    g_KXState = KXS_UNINITIATED;
    kxSetMessage(message, KX_TEXT_DONE);
    logLine("CKXLogics::exit: returning ok", KXDEBUG);
    return KX_STATUS_OK;
}
