/*
 * Runs one library session and copies what it learned into the caller's result. Callbacks on the
 * driver's threads write into the global g_reports under its lock, while the calling thread
 * registers them, starts the session, verifies the device and then waits for an error report or
 * the end of the listening time. After exitKX the gathered reports are copied out under the same
 * lock.
 */
#include "utils/kxcheck/device_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/kxstatus.h"
#include "kxlogics.h"
#include "logic/verification_probe.h"

namespace kxcheck {

namespace {

constexpr int kMessageSize = 256;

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

// Global because the callbacks are plain functions whose parameters carry no context pointer.
DeviceReports g_reports;

// Building a std::string from a null pointer is undefined, so null becomes an empty string.
std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

// Each status overwrites the one before, so the latest is kept; errors, levels and cash sessions
// accumulate instead.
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
    // Only an error wakes the waiting session. The lock is already released, so the woken thread
    // can take it at once.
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

// The library's own verification, with the facts it went by.
void verify(VerificationFacts& facts) {
    facts.tried = true;
    KXVerificationFacts probe;
    const short code = kxProbeVerification(probe);
    facts.libraryCode = code;
    facts.libraryText = probe.text;
    facts.verified = probe.verified == 1;
    facts.masterVersion = probe.masterVersion;
    facts.commands = probe.supportedCommands;
    facts.challenge = probe.challenge;
    facts.reply = probe.reply;
    facts.challengeAcknowledged = probe.challengeAcknowledged;
    // KX_STATUS_OK alone does not mean genuine: the verified flag separates a right reply from a
    // wrong one.
    if (code == KX_STATUS_OK) {
        facts.outcome = facts.verified ? "verified" : "wrong reply";
    } else if (code == KX_STATUS_TIMEOUT) {
        facts.outcome = "no reply";
    } else if (code == KX_STATUS_BUSY) {
        facts.outcome = "busy";
    } else if (probe.challengeAcknowledged) {
        // 7 after the device took the challenge: it sent nothing at all afterwards.
        facts.outcome = "no reply";
        facts.silentAfterChallenge = true;
    } else {
        facts.outcome = "not sent";
    }
}

}  // namespace

// Both early returns leave sessionStarted false, which decideExitCode reads as a check that could
// not be made.
void runDeviceSession(const std::string& portSettings, int listenMs, CheckResult& result) {
    char message[kMessageSize] = {};
    if (registerEvents23KX(onStatus, onError, onCashLevel, onLevelWarning, onCashSession,
                           message) != KX_STATUS_OK) {
        result.sessionError = message;
        return;
    }
    // initKX takes writable char pointers, so it gets a terminated copy rather than the const
    // string.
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
        // The predicate is tested before waiting, so an error that arrived during verification
        // ends the wait immediately. A negative listenMs counts as 0.
        g_reports.changed.wait_for(guard, std::chrono::milliseconds(listenMs < 0 ? 0 : listenMs),
                                   [] { return !g_reports.errors.empty(); });
    }

    // The lock is not held here, so a callback still running can store its report and return.
    exitKX(message);

    std::lock_guard<std::mutex> guard(g_reports.lock);
    result.status = g_reports.status;
    result.levels = g_reports.levels;
    result.errors = g_reports.errors;
    result.cashSessions = g_reports.sessions;
}

}  // namespace kxcheck
