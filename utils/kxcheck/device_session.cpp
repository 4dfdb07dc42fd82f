#include "utils/kxcheck/device_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/kxstatus.h"
#include "kxlogics.h"
#include "logic/CKXLogics.h"
#include "logic/session_globals.h"

namespace kxcheck {

namespace {

constexpr int kMessageSize = 256;
// How long the library waits for the verification reply.
constexpr int kVerifyReplyMs = 5000;

// What the device reported through the library's callbacks. The callbacks run on the
// driver's delivery threads; everything here is guarded by lock.
struct DeviceReports {
    std::mutex lock;
    std::condition_variable changed;    // an error was reported
    StatusFacts status;                 // guarded by lock
    std::vector<LevelReport> levels;    // guarded by lock
    std::vector<ErrorReport> errors;    // guarded by lock
    std::vector<std::string> sessions;  // guarded by lock
};

DeviceReports g_reports;

std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

void onStatus(int amountOrRest, short nStatus, short nMode) {
    std::lock_guard<std::mutex> guard(g_reports.lock);
    g_reports.status.reported = true;
    g_reports.status.amount = amountOrRest;
    g_reports.status.status = nStatus;
    g_reports.status.mode = nMode;
}

void onError(int errorCode, char* chErrorText, char* /*chExtInfo*/) {
    {
        std::lock_guard<std::mutex> guard(g_reports.lock);
        g_reports.errors.push_back(ErrorReport{errorCode, text(chErrorText)});
    }
    g_reports.changed.notify_all();
}

// Every record also reaches the level-warning callback, with the library's texts.
void onCashLevel(long, short, char*) {}

void onLevelWarning(short warningType, long denomination, short numberOf, char* /*type*/,
                    char* /*denominationText*/, char* chWarningMessage, char* chExtInfo) {
    std::lock_guard<std::mutex> guard(g_reports.lock);
    g_reports.levels.push_back(
        LevelReport{warningType, denomination, numberOf, text(chWarningMessage), text(chExtInfo)});
}

void onCashSession(short, int, char* chExtInfo) {
    std::lock_guard<std::mutex> guard(g_reports.lock);
    g_reports.sessions.push_back(text(chExtInfo));
}

// A reply that the library's wait did not get to see. The wait looks at the type of
// the latest device message only and ends at once on an error status: an error
// report during the verification, or any message that follows the reply within one
// poll, hides the reply from it. Waits (up to waitMs) for the reply and judges it
// with the library's own scramble of the challenge that was sent; this process sent
// no other challenge, so any reply is the answer to this one.
bool judgeReplyAfterWait(int waitMs, VerificationFacts& facts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (g_encryptedKXTimestamp.get().empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char local[KX_VERIFY_CHALLENGE_LENGTH + 1] = {};
    kxLogics.encryptMessage(kxLogics.m_verifyKXTimestamp, local);
    facts.verified = g_encryptedKXTimestamp.get() == local;
    facts.masterVersion = g_masterVersion.get();
    facts.commands = g_supportedCommands.get();
    facts.judgedAfterWait = true;
    return true;
}

void verify(VerificationFacts& facts) {
    facts.tried = true;
    // An error reported before the verification would end the library's wait at
    // once; the reports keep it, the wait starts from "nothing reported".
    if (g_nLastCallbackStatus.load() == 2) {
        g_nLastCallbackStatus = -1;
    }
    char message[kMessageSize] = {};
    int verified = 0;
    short code = kxLogics.verifyKX(verified, message);
    facts.libraryCode = code;
    facts.libraryText = message;
    facts.verified = verified == 1;
    facts.masterVersion = kxLogics.m_masterVersion;
    facts.commands = kxLogics.m_supportedCommands;

    if (!facts.verified && g_encryptedKXTimestamp.get().empty() && code == KX_STATUS_OK) {
        // Done without any reply: an error report ended the wait early.
        if (!judgeReplyAfterWait(kVerifyReplyMs, facts)) {
            facts.outcome = "no reply";
            return;
        }
    } else if (!facts.verified && code == KX_STATUS_TIMEOUT && judgeReplyAfterWait(0, facts)) {
        // The reply came, but a later message hid it from the wait.
        code = KX_STATUS_OK;
    }
    if (code == KX_STATUS_OK) {
        facts.outcome = facts.verified ? "verified" : "wrong reply";
    } else if (code == KX_STATUS_TIMEOUT) {
        facts.outcome = "no reply";
    } else if (code == KX_STATUS_BUSY) {
        facts.outcome = "busy";
    } else {
        facts.outcome = "not sent";
    }
}

}  // namespace

void runDeviceSession(const std::string& portSettings, int listenMs, CheckResult& result) {
    char message[kMessageSize] = {};
    if (registerEvents23KX(onStatus, onError, onCashLevel, onLevelWarning, onCashSession,
                           message) != KX_STATUS_OK) {
        result.sessionError = message;
        return;
    }
    std::vector<char> settings(portSettings.begin(), portSettings.end());
    settings.push_back('\0');
    char noSettings[] = "";
    const short started = initKX(settings.data(), noSettings, message);
    if (started != KX_STATUS_OK) {
        result.sessionError = message;
        return;
    }
    result.sessionStarted = true;

    verify(result.verification);

    {
        std::unique_lock<std::mutex> guard(g_reports.lock);
        g_reports.changed.wait_for(guard, std::chrono::milliseconds(listenMs < 0 ? 0 : listenMs),
                                   [] { return !g_reports.errors.empty(); });
    }

    exitKX(message);

    std::lock_guard<std::mutex> guard(g_reports.lock);
    result.status = g_reports.status;
    result.levels = g_reports.levels;
    result.errors = g_reports.errors;
    result.cashSessions = g_reports.sessions;
}

}  // namespace kxcheck
