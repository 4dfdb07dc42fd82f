// The request's wait for the device's answer. The request opens it once its
// frame is out (resetCommandAnswer); the first device message queued for
// delivery after that is the answer (claimCommandAnswer, with the message's
// delivery number); the wait ends once the logic library has taken that
// message in (commandAnswerSeen: its message function returned, or asked for
// the second call that raises the cash register's events), so a request never
// waits for the cash register's own callbacks. A callback that itself calls
// into the driver releases the wait (releaseCommandAnswerWait). Port and receive errors
// end it at once. Everything here is guarded by one mutex (command_answer.cpp).
#pragma once

#include <atomic>
#include <chrono>

// What the protocol thread tells a request that waits for the device.
enum SR_COMMANDS { ANSWER_RECEIVED = 0, PORT_ERROR = 1, RECEIVE_ERROR = 2, NOT_SET = 3 };

extern std::atomic<int> g_eCommandAnswer;  // SR_COMMANDS

// Request side: no answer yet, none claimed.
void resetCommandAnswer();
// Protocol side: sets g_eCommandAnswer and wakes a request waiting for it (an
// answer set this way, with no message claimed, ends the wait at once).
void setCommandAnswer(SR_COMMANDS answer);
// Stop side: a request waiting for the device's answer ends at once: as
// answered when its answer has come (its callback is not waited for), else
// as a time-out (RECEIVE_ERROR).
void endCommandAnswerWait();
// Delivery side: message `number` (never 0) was queued; it is the answer when
// none has come since the request was sent.
void claimCommandAnswer(unsigned long long number);
// Delivery side: the logic library has taken message `number` in.
void commandAnswerSeen(unsigned long long number);
// Delivery side: a callback called into the driver; the waiting request need
// not wait for callbacks any more.
void releaseCommandAnswerWait();
// Request side: waits, at most `limit`, until an error is set or the answer has
// been taken in; returns g_eCommandAnswer. `callbackDone` is false when the
// answer arrived but had not been taken in by the limit.
int waitForCommandAnswer(std::chrono::milliseconds limit, bool& callbackDone);
