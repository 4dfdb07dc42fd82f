// Device verification: a time-stamp challenge sent to the device, whose scrambled
// reply must equal the local scramble of the same challenge.
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/device_request.h"
#include "common/KXLangSupport.h"
#include "common/device_status.h"
#include "common/kxstatus.h"
#include "common/scramble.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"
#include "logic/message_stream.h"
#include "logic/verification_probe.h"

namespace {

constexpr int kVerifyReplyWaitMs = 5000;
constexpr int kBusyWaitMs = 15000;

// Waits from `cursor` on for the device's "x" reply, at most timeoutMs. An error
// that the device reports meanwhile reaches the cash register as any other (the
// message handler raises it), but does not end the wait: the reply, whenever it
// comes within the time, decides whether the device is genuine. The reply's type
// is consumed, as by waitForCallback. 0 when it came, 6 otherwise; errorSeen tells
// whether an error status was in force or reported during the wait.
short waitForReply(KXStreamCursor& cursor, int timeoutMs, bool& errorSeen) {
    KXWaitRequest request;
    request.deadline = CKXMessageStream::Clock::now() + std::chrono::milliseconds(timeoutMs);
    request.found = [&errorSeen](const KXDeviceState& state) {
        if (state.status == DEVICE_ERROR)
            errorSeen = true;
        return state.type == CALLBACK_TYPE_X[0];
    };
    request.consume = KXConsume::Type;
    const KXWaitResult result = g_deviceMessages.waitFor(cursor, request);
    if (result.missed != 0)
        logError("CKXLogics::verifyKX: " + std::to_string(result.missed) +
                 " device messages were overwritten before they were seen");
    return result.end == KXWaitEnd::Found ? KX_STATUS_OK : KX_STATUS_TIMEOUT;
}

// True when the driver's answer says the challenge went out (the device
// acknowledged its frame): a success, or the time-out of the wait for the device's
// first message after it. A refusal, "Send failed" and "Port error" mean it did not.
bool challengeWentOut(short code, const std::string& driverAnswer) {
    if (code == KX_STATUS_OK)
        return true;
    const std::string timedOut = KXLangSupport::getText("KX timed out");
    return driverAnswer.size() > 2 && driverAnswer[0] == 'X' && driverAnswer.substr(2) == timedOut;
}

}  // namespace

short CKXLogics::runVerification(int& verified, char* message, KXVerificationFacts* facts) {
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

    prepareRequest(frameLetter(REQUEST_VERIFY));
    KXStreamCursor cursor = g_deviceMessages.mark();
    setVerifyKXTimestamp();
    std::string driverAnswer;
    const short result = wirello.verifyKX(m_verifyKXTimestamp, message, driverAnswer);
    if (facts != nullptr) {
        facts->challenge = m_verifyKXTimestamp;
        facts->challengeAcknowledged = challengeWentOut(result, driverAnswer);
    }
    if (result != KX_STATUS_OK) {
        logError("CKXLogics::verifyKX: verifyKX failed, return code = " + std::to_string(result) +
                 ", message = " + CKXLogics::messageText(message));
        m_verifyKXStatus = VERIFIED_NO_RESPONSE;
        verified = 0;
        m_nKXLevel = 0;
        return result;
    }

    bool errorSeen = false;
    const short waited = waitForReply(cursor, kVerifyReplyWaitMs, errorSeen);
    if (errorSeen)
        logLine(
            "CKXLogics::verifyKX: the device reports an error; its reply to the challenge "
            "decides the verification",
            KXDEBUG);
    if (waited == KX_STATUS_TIMEOUT) {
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

    const std::string reply = g_encryptedKXTimestamp.get();
    if (reply != localEncryption) {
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
    if (facts != nullptr) {
        facts->reply = reply;
        facts->masterVersion = masterVersion;
        facts->supportedCommands = supportedCommands;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CKXLogics::verifyKX(int& verified, char* message) {
    return runVerification(verified, message, nullptr);
}

short kxProbeVerification(KXVerificationFacts& facts) {
    facts = KXVerificationFacts();
    char message[KX_MESSAGE_CAPACITY] = "";
    facts.code = kxLogics.runVerification(facts.verified, message, &facts);
    facts.text = message;
    return facts.code;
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
