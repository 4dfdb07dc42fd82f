// Construction and destruction of the session object: the load and unload
// banners, and ending a session that is still initiated at unload.
#include <string>

#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

// A constant array, not a std::string: the banners are written from the constructor and
// destructor of a library-wide object, before and after other files' objects exist.
constexpr char kSeparator[] = "==============================================================";

}  // namespace

CKXLogics::CKXLogics()
    : m_bInitiated(false),
      m_kxSettings(),
      m_PaidOutRecords(),
      m_verifyKXTimestamp{},
      m_verifyKXStatus(VERIFIED_NOT_TESTED),
      m_nKXLevel(0),
      m_masterVersion{},
      m_supportedCommands{} {
    logApiLine(kSeparator, KXCONFIG);
    logApiLine("C API Loaded", KXCONFIG);
    logApiLine(kSeparator, KXCONFIG);
    logConfig("Session Starting");
    logConfig(kSeparator);
    logConfig("CKXLogics::CKXLogics");
    logConfig(kSeparator);

    m_bInitiated = false;
    g_nInsideCallbackFunctions = 0;
    g_KXState = KXS_UNINITIATED;
    m_verifyKXStatus = VERIFIED_NOT_TESTED;
    m_nKXLevel = 0;
    g_cLastCmd = 0;
}

CKXLogics::~CKXLogics() {
    logConfig(kSeparator);
    logConfig("CKXLogics::~CKXLogics");
    logConfig(kSeparator);
    logConfig("Session Ending");
    logApiLine(kSeparator, KXCONFIG);
    logApiLine("C API Unloaded", KXCONFIG);
    logApiLine(kSeparator, KXCONFIG);

    if (m_bInitiated) {
        logDebug("CKXLogics::~CKXLogics: Calling exitCom.");
        char answer[KX_MESSAGE_BUFFER_SIZE] = {};
        exit(answer);
        answer[KX_MESSAGE_BUFFER_SIZE - 1] = '\0';
        logDebug(std::string("CKXLogics::~CKXLogics: exitCom ans=") + answer);
        m_bInitiated = false;
        g_KXState = KXS_UNINITIATED;
        m_verifyKXStatus = VERIFIED_NOT_TESTED;
        m_nKXLevel = 0;
    }

    g_cLastCmd = 0;
    g_nInsideCallbackFunctions = 0;
}
