// Steps shared by the operations: the busy gate, the error-status refusal, the
// ready-wait time-out and the log helpers.
#include <climits>
#include <cstring>
#include <string>

#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"

namespace {

constexpr int kStatusReadyPayinEnabled = 0;
constexpr int kStatusBusy = 1;
constexpr int kStatusError = 2;
constexpr int kStatusReadyPayinDisabled = 3;

}  // namespace

void CKXLogics::logLine(const std::string& text, int logtype) {
    KXLogicsLogger::LogMessage(text, logtype, KXLOGICSLOG);
}

void CKXLogics::logError(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXERROR, KXLOGICSLOG, KXERRORLOG);
}

void CKXLogics::logError2(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXERROR2, KXLOGICSLOG, KXERRORLOG);
}

std::string CKXLogics::messageText(const char* message) {
    if (message == nullptr)
        return std::string();
    const void* end = std::memchr(message, '\0', KX_MESSAGE_CAPACITY);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - message)
                       : KX_MESSAGE_CAPACITY - 1;
    return std::string(message, length);
}

short CKXLogics::busyGate(const std::string& strOperation, int nTimeOut, bool bReadyZeroOnly,
                          bool bErrorRefuses, char* message) {
    if (g_nLastCallbackStatus.load() != kStatusBusy)
        return KX_STATUS_OK;

    logLine(strOperation + ": Kovantrix is Busy. Wait for Ok", KXDEBUG);
    markDeviceMessages();
    const short result = bReadyZeroOnly ? waitForStatus(kStatusReadyPayinEnabled, nTimeOut)
                                        : waitForStatus(kStatusReadyPayinEnabled,
                                                        kStatusReadyPayinDisabled, nTimeOut);
    if (result == KX_STATUS_TIMEOUT) {
        kxSetMessage(message, KX_TEXT_KX_BUSY);
        logError(strOperation + ": Kovantrix is still busy, giving up.");
        return KX_STATUS_BUSY;
    }
    if (result == KX_STATUS_ERROR && bErrorRefuses) {
        kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
        logError(strOperation + ": Kovantrix has error(s)");
        return KX_STATUS_ERROR;
    }
    return KX_STATUS_OK;
}

short CKXLogics::refuseErrorStatus(const std::string& strOperation, char* message) {
    if (g_nLastCallbackStatus.load() != kStatusError)
        return KX_STATUS_OK;
    kxSetMessage(message, KX_TEXT_KX_HAS_ERRORS);
    logError(strOperation + ": Kovantrix has error(s)");
    return KX_STATUS_ERROR;
}

int CKXLogics::statusOkTimeoutMs() const {
    const long long ms = static_cast<long long>(m_kxSettings.GetSettingInt(STATUSOKTIMEOUT)) * 1000;
    if (ms > INT_MAX)
        return INT_MAX;
    if (ms < 0)
        return 0;
    return static_cast<int>(ms);
}
