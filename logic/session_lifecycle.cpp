// Construction and destruction of the session object: the load and unload
// banners, and ending a session that is still initiated at unload.
#include <string>

#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"

namespace {

// A constant array, not a std::string: the banners are written from the constructor and
// destructor of a library-wide object, before and after other files' objects exist.
constexpr char kSeparator[] = "==============================================================";

void logConfig(const std::string& text, int logfile) {
    KXLogicsLogger::LogMessage(text, KXCONFIG, logfile);
}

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
    logConfig(kSeparator, KXAPILOG);
    logConfig("C API Loaded", KXAPILOG);
    logConfig(kSeparator, KXAPILOG);
    logConfig("Session Starting", KXLOGICSLOG);
    logConfig(kSeparator, KXLOGICSLOG);
    logConfig("CKXLogics::CKXLogics", KXLOGICSLOG);
    logConfig(kSeparator, KXLOGICSLOG);

    m_bInitiated = false;
    g_nInsideCallbackFunctions = 0;
    g_KXState = KXS_UNINITIATED;
    m_verifyKXStatus = VERIFIED_NOT_TESTED;
    m_nKXLevel = 0;
    g_cLastCmd = 0;
}

CKXLogics::~CKXLogics() {
    logConfig(kSeparator, KXLOGICSLOG);
    logConfig("CKXLogics::~CKXLogics", KXLOGICSLOG);
    logConfig(kSeparator, KXLOGICSLOG);
    logConfig("Session Ending", KXLOGICSLOG);
    logConfig(kSeparator, KXAPILOG);
    logConfig("C API Unloaded", KXAPILOG);
    logConfig(kSeparator, KXAPILOG);

    if (m_bInitiated) {
        KXLogicsLogger::LogMessage("CKXLogics::~CKXLogics: Calling exitCom.", KXDEBUG, KXLOGICSLOG);
        char answer[KX_MESSAGE_BUFFER_SIZE] = {};
        exit(answer);
        answer[KX_MESSAGE_BUFFER_SIZE - 1] = '\0';
        KXLogicsLogger::LogMessage(std::string("CKXLogics::~CKXLogics: exitCom ans=") + answer,
                                   KXDEBUG, KXLOGICSLOG);
        m_bInitiated = false;
        g_KXState = KXS_UNINITIATED;
        m_verifyKXStatus = VERIFIED_NOT_TESTED;
        m_nKXLevel = 0;
    }

    g_cLastCmd = 0;
    g_nInsideCallbackFunctions = 0;
}
