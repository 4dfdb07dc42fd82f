// The polling waits with which the operations follow the device's reaction.
//
// Every wait sleeps 10 ms, adds 10 to a nominal count (no clock is read, so the
// real duration is the sum of the sleeps) and then looks at the globals that
// the device-message handler writes on the driver's delivery threads:
//   - an error status ends the wait at once with 2 (except waitForMode with
//     ignoreError);
//   - the awaited value, or a count above the time-out, ends the loop;
//   - the result is 0 when the count is still below the time-out, else 6.
// A time-out of T ms thus polls at most T/10 + 1 times, a value seen at the
// poll on which the count reaches T still counts as a time-out, and a time-out
// of 0 always gives 6 (or 2).
#include <functional>
#include <string>

#include "common/conversions.h"
#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"

namespace {

constexpr int kPollMs = 10;
constexpr int kDeviceError = 2;

enum class WaitEnd { Error, Finished };

// Runs the loop; `elapsed` receives the nominal count at its end.
WaitEnd pollUntil(const std::function<bool()>& found, int nTimeOut, bool stopOnError,
                  const char* errorLine, long long& elapsed) {
    elapsed = 0;
    for (;;) {
        kxSleep(kPollMs);
        elapsed += kPollMs;
        if (stopOnError && g_nLastCallbackStatus.load() == kDeviceError) {
            KXLogicsLogger::LogMessage(errorLine, KXERROR, KXLOGICSLOG, KXERRORLOG);
            return WaitEnd::Error;
        }
        if (elapsed > nTimeOut || found())
            return WaitEnd::Finished;
    }
}

short waitResult(long long elapsed, int nTimeOut) {
    return elapsed < nTimeOut ? KX_STATUS_OK : KX_STATUS_TIMEOUT;
}

}  // namespace

short CKXLogics::waitForStatus(int nStatus, int nTimeOut) {
    long long elapsed = 0;
    const auto end = pollUntil([nStatus] { return g_nLastCallbackStatus.load() == nStatus; },
                               nTimeOut, true, "CKXLogics::waitForStatus: Error entered", elapsed);
    if (end == WaitEnd::Error)
        return KX_STATUS_ERROR;
    return waitResult(elapsed, nTimeOut);
}

short CKXLogics::waitForStatus(int nStatus1, int nStatus2, int nTimeOut) {
    long long elapsed = 0;
    const auto end = pollUntil(
        [nStatus1, nStatus2] {
            const int status = g_nLastCallbackStatus.load();
            return status == nStatus1 || status == nStatus2;
        },
        nTimeOut, true, "CKXLogics::waitForStatus: Error entered", elapsed);
    if (end == WaitEnd::Error)
        return KX_STATUS_ERROR;
    return waitResult(elapsed, nTimeOut);
}

short CKXLogics::waitForCallback(const std::string& strCallbackType, int nTimeOut) {
    long long elapsed = 0;
    const auto end =
        pollUntil([&strCallbackType] { return g_strLastCallbackCmd.equals(strCallbackType); },
                  nTimeOut, true, "CKXLogics::waitForCallback: Error entered", elapsed);
    if (end == WaitEnd::Error)
        return KX_STATUS_ERROR;
    // The type found (or not) is consumed: the next wait needs a new message.
    g_strLastCallbackCmd.clear();
    return waitResult(elapsed, nTimeOut);
}

short CKXLogics::waitForMode(int nMode, int nTimeOut, bool ignoreError) {
    long long elapsed = 0;
    const auto end = pollUntil([nMode] { return g_nLastCallbackMode.load() == nMode; }, nTimeOut,
                               !ignoreError, "CKXLogics::waitForMode: Error entered", elapsed);
    if (end == WaitEnd::Error)
        return KX_STATUS_ERROR;
    g_nLastCallbackMode = -1;
    return waitResult(elapsed, nTimeOut);
}
