// Device verification: a time-stamp challenge sent to the device, whose scrambled
// reply must equal the local scramble of the same challenge.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/kxstatus.h"
#include "common/scramble.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"

namespace {

constexpr int kVerifyReplyWaitMs = 5000;
constexpr int kBusyWaitMs = 15000;

}  // namespace

short CKXLogics::verifyKX(int& verified, char* message) {
    logLine("CKXLogics::verifyKX()", CR2API);
    verified = 0;
    m_nKXLevel = 0;
    m_verifyKXStatus = VERIFIED_NOT_TESTED;

    const KXSTATES state = g_KXState.load();
    if (state != KXS_LOGGED_OUT && state != KXS_UNINITIATED) {
        // An error ending the wait does not stop the verification.
        const short gate = busyGate("CKXLogics::verifyKX", kBusyWaitMs, false, false, message);
        if (gate != KX_STATUS_OK)
            return gate;
    }

    prepareRequest('X');
    setVerifyKXTimestamp();
    const short result = wirello.verifyKX(m_verifyKXTimestamp, message);
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::verifyKX: verifyKX failed, return code = " + std::to_string(result) +
                 ", message = " + messageText(message));
        m_verifyKXStatus = VERIFIED_NO_RESPONSE;
        verified = 0;
        m_nKXLevel = 0;
        return result;
    }

    if (waitForCallback(CALLBACK_TYPE_X, kVerifyReplyWaitMs) == KX_STATUS_TIMEOUT) {
        kxSetMessage(message, KX_TEXT_TIMED_OUT);
        logError("CKXLogics::verifyKX: verifyKX timed out");
        m_verifyKXStatus = VERIFIED_NO_RESPONSE;
        verified = 0;
        m_nKXLevel = 0;
        return KX_STATUS_TIMEOUT;
    }

    char localEncryption[KX_VERIFY_CHALLENGE_LENGTH + 1] = {};
    encryptMessage(m_verifyKXTimestamp, localEncryption);
    logLine(std::string("CKXLogics::verifyKX: local encryption: ") + localEncryption, KXDEBUG);

    if (g_encryptedKXTimestamp.get() != localEncryption) {
        logLine("CKXLogics::verifyKX: Not verified according to encryption!", KXDEBUG);
        m_verifyKXStatus = VERIFIED_FAILED;
        verified = 0;
        m_nKXLevel = 0;
    } else {
        logLine("CKXLogics::verifyKX: Verified according to encryption!", KXDEBUG);
        m_verifyKXStatus = VERIFIED_OK;
        verified = 1;
        m_nKXLevel = 1;
    }

    const std::string masterVersion = g_masterVersion.get();
    const std::string supportedCommands = g_supportedCommands.get();
    kxCopyText(m_masterVersion, sizeof m_masterVersion, masterVersion);
    kxCopyText(m_supportedCommands, sizeof m_supportedCommands, supportedCommands);
    logLine("CKXLogics::verifyKX: Master Version: " + masterVersion, KXDEBUG);
    logLine("CKXLogics::verifyKX: Supported Commands: " + supportedCommands, KXDEBUG);
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

void CKXLogics::setVerifyKXTimestamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);

    char milliseconds[24] = {};
    std::snprintf(milliseconds, sizeof milliseconds, "%03ld",
                  static_cast<long>(now.tv_usec / 1000));
    char challenge[96] = {};
    std::snprintf(challenge, sizeof challenge, "%04d%.2d%.2d%.2d%.2d%.2d%s", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);

    std::memset(m_verifyKXTimestamp, 0, sizeof m_verifyKXTimestamp);
    std::memcpy(m_verifyKXTimestamp, challenge, KX_VERIFY_CHALLENGE_LENGTH);
}

void CKXLogics::encryptMessage(const char* originalMessage, char* encryptedMessage) {
    if (encryptedMessage == nullptr)
        return;
    std::string challenge;
    if (originalMessage != nullptr) {
        const void* end = std::memchr(originalMessage, '\0', KX_VERIFY_CHALLENGE_LENGTH);
        const std::size_t length =
            end != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(end) - originalMessage)
                : KX_VERIFY_CHALLENGE_LENGTH;
        challenge.assign(originalMessage, length);
    }
    const std::string scrambled = kxScramble(challenge);
    kxCopyText(encryptedMessage, KX_VERIFY_CHALLENGE_LENGTH + 1, scrambled);
}
