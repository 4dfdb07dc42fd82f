// The waits with which the operations follow the device's reaction.
//
// A wait is a condition over the device messages handled since the calling
// operation marked its place (markDeviceMessages: the request preamble does it
// just before every request, the busy gates before they wait). It looks at the
// state in force at that mark and then at every message after it, in the
// order the handler took them, so a status that came and went, or a "c" that
// was followed at once by "b" and "a", is still seen. The calling thread
// sleeps until a message is handled (g_deviceMessages wakes it) or the time
// runs out; time is measured on a steady clock from the start of the wait.
//   - a message with status 2 ends the wait with 2 and its error line (not
//     waitForMode with ignoreError); a value awaited that came before the
//     error still counts;
//   - an error in force at the mark ends it only while no message has
//     followed (a login or verification made while the device reports an
//     error goes by the device's answer);
//   - the awaited value in force at the mark, or in a message handled before
//     the time-out, gives 0; otherwise 6. A time-out of 0 or less always
//     gives 6 (or 2 on an error).
// Consecutive waits of one operation continue where the previous one stopped:
// the stop wait of a payout looks at the messages after the busy status that
// its start wait found. waitForCallback consumes the type it ended on, and
// waitForMode leaves the mode at -1 (both also at a time-out).
//
// The mark is kept per thread: a cash-register callback that calls into the
// library from a delivery thread has marks of its own.
#include <chrono>
#include <string>

#include "common/device_status.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"
#include "logic/message_stream.h"

namespace {

struct WaitMark {
    bool armed = false;
    KXStreamCursor cursor;
};

// The calling thread's place in the record of handled messages.
thread_local WaitMark t_mark;

short runWait(const char* name, const char* errorLine, int nTimeOut, bool stopOnError,
              const std::function<bool(const KXDeviceState&)>& found, KXConsume consume,
              KXDeviceState& seen) {
    if (!t_mark.armed) {
        t_mark.cursor = g_deviceMessages.mark();
        t_mark.armed = true;
    }
    KXWaitRequest request;
    request.nonBlocking = nTimeOut <= 0;
    request.deadline = CKXMessageStream::Clock::now() +
                       std::chrono::milliseconds(request.nonBlocking ? 0 : nTimeOut);
    request.stopOnError = stopOnError;
    request.found = found;
    request.consume = consume;
    const KXWaitResult result = g_deviceMessages.waitFor(t_mark.cursor, request);
    seen = result.seen;
    if (result.missed != 0)
        logError(std::string(name) + ": " + std::to_string(result.missed) +
                 " device messages were overwritten before they were seen");
    if (result.end == KXWaitEnd::Error) {
        logError(errorLine);
        return KX_STATUS_ERROR;
    }
    if (request.nonBlocking || result.end == KXWaitEnd::TimedOut)
        return KX_STATUS_TIMEOUT;
    return KX_STATUS_OK;
}

}  // namespace

void CKXLogics::markDeviceMessages() {
    t_mark.cursor = g_deviceMessages.mark();
    t_mark.armed = true;
}

void CKXLogics::forgetDeviceMessageMark() {
    t_mark.armed = false;
}

short CKXLogics::waitForStatus(int nStatus, int nTimeOut) {
    KXDeviceState seen;
    return runWait(
        "CKXLogics::waitForStatus", "CKXLogics::waitForStatus: Error entered", nTimeOut, true,
        [nStatus](const KXDeviceState& s) { return s.status == nStatus; }, KXConsume::Nothing,
        seen);
}

short CKXLogics::waitForStatus(int nStatus1, int nStatus2, int nTimeOut) {
    KXDeviceState seen;
    return runWait(
        "CKXLogics::waitForStatus", "CKXLogics::waitForStatus: Error entered", nTimeOut, true,
        [nStatus1, nStatus2](const KXDeviceState& s) {
            return s.status == nStatus1 || s.status == nStatus2;
        },
        KXConsume::Nothing, seen);
}

short CKXLogics::waitForCallback(const std::string& strCallbackType, int nTimeOut) {
    KXDeviceState seen;
    return waitForCallback(strCallbackType, nTimeOut, seen);
}

short CKXLogics::waitForCallback(const std::string& strCallbackType, int nTimeOut,
                                 KXDeviceState& seen) {
    const char type = strCallbackType.size() == 1 ? strCallbackType[0] : 0;
    return runWait(
        "CKXLogics::waitForCallback", "CKXLogics::waitForCallback: Error entered", nTimeOut, true,
        [type](const KXDeviceState& s) { return type != 0 && s.type == type; }, KXConsume::Type,
        seen);
}

short CKXLogics::waitForMode(int nMode, int nTimeOut, bool ignoreError) {
    KXDeviceState seen;
    return runWait(
        "CKXLogics::waitForMode", "CKXLogics::waitForMode: Error entered", nTimeOut, !ignoreError,
        [nMode](const KXDeviceState& s) { return s.mode == nMode; }, KXConsume::Mode, seen);
}

namespace {

// The next wait looks at messages only: the state in force at the mark is
// forgotten (a wait that already went on from the mark is left as it is).
void ignoreStateAtMark() {
    if (!t_mark.armed) {
        t_mark.cursor = g_deviceMessages.mark();
        t_mark.armed = true;
    }
    t_mark.cursor.inForce.status = -1;
}

}  // namespace

short CKXLogics::waitForNewStatus(int nStatus, int nTimeOut, int* lastStatus) {
    return waitForNewStatus(nStatus, nStatus, nTimeOut, lastStatus);
}

short CKXLogics::waitForNewStatus(int nStatus1, int nStatus2, int nTimeOut, int* lastStatus) {
    ignoreStateAtMark();
    KXDeviceState seen;
    const short result = runWait(
        "CKXLogics::waitForStatus", "CKXLogics::waitForStatus: Error entered", nTimeOut, true,
        [nStatus1, nStatus2](const KXDeviceState& s) {
            return s.status == nStatus1 || s.status == nStatus2;
        },
        KXConsume::Nothing, seen);
    if (lastStatus != nullptr)
        *lastStatus = seen.status;
    return result;
}
