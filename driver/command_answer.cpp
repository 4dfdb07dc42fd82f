// The request's wait for the device's answer.
#include "driver/command_answer.h"

#include <condition_variable>

#include "common/thread_annotations.h"
#include "driver/driver_globals.h"

std::atomic<int> g_eCommandAnswer{NOT_SET};

namespace {
KX_OUTLIVES_FRONT_OBJECTS KxMutex g_answerMutex;
KX_OUTLIVES_FRONT_OBJECTS std::condition_variable g_answerChanged;  // waits under g_answerMutex
// Delivery number of the answer, 0 none.
unsigned long long g_answerNumber KX_GUARDED_BY(g_answerMutex) = 0;
bool g_answerSeen KX_GUARDED_BY(g_answerMutex) = false;      // taken in by the logic library
bool g_answerReleased KX_GUARDED_BY(g_answerMutex) = false;  // a callback called into the driver

// The wait is over.
bool answerWaitOver() KX_REQUIRES(g_answerMutex) {
    const int answer = g_eCommandAnswer.load();
    if (answer == PORT_ERROR || answer == RECEIVE_ERROR) {
        return true;
    }
    return answer == ANSWER_RECEIVED && (g_answerNumber == 0 || g_answerSeen || g_answerReleased);
}
}  // namespace

void resetCommandAnswer() {
    KxLockGuard lock(g_answerMutex);
    g_eCommandAnswer = NOT_SET;
    g_answerNumber = 0;
    g_answerSeen = false;
    g_answerReleased = false;
}

void setCommandAnswer(SR_COMMANDS answer) {
    {
        // Taken so that a request between its look at the answer and its wait
        // cannot miss the wake-up.
        KxLockGuard lock(g_answerMutex);
        g_eCommandAnswer = answer;
    }
    g_answerChanged.notify_all();
}

void endCommandAnswerWait() {
    {
        KxLockGuard lock(g_answerMutex);
        if (g_eCommandAnswer == ANSWER_RECEIVED) {
            g_answerReleased = true;  // answered: the request need not wait for its callback
        } else {
            g_eCommandAnswer = RECEIVE_ERROR;
        }
    }
    g_answerChanged.notify_all();
}

void claimCommandAnswer(unsigned long long number) {
    KxLockGuard lock(g_answerMutex);
    if (g_eCommandAnswer == NOT_SET) {
        g_eCommandAnswer = ANSWER_RECEIVED;
        g_answerNumber = number;
        g_answerSeen = false;
    }
}

void commandAnswerSeen(unsigned long long number) {
    {
        KxLockGuard lock(g_answerMutex);
        if (g_answerNumber != number || g_answerSeen) {
            return;
        }
        g_answerSeen = true;
    }
    g_answerChanged.notify_all();
}

void releaseCommandAnswerWait() {
    {
        KxLockGuard lock(g_answerMutex);
        g_answerReleased = true;
    }
    g_answerChanged.notify_all();
}

int waitForCommandAnswer(std::chrono::milliseconds limit, bool& callbackDone) {
    KxUniqueLock lock(g_answerMutex);
    g_answerChanged.wait_for(lock.native(), limit,
                             []() KX_REQUIRES(g_answerMutex) { return answerWaitOver(); });
    callbackDone = answerWaitOver();
    return g_eCommandAnswer.load();
}
