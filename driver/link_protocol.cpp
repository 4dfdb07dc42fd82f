// Check byte, frame sending and the port hand-over.
#include "driver/link_protocol.h"

#include "driver/KXLogg.h"
#include "driver/driver_globals.h"

using namespace kxdriver;

std::atomic<char> KX_Status{deviceStatusDigit(DEVICE_READY_PAYIN_ENABLED)};
std::atomic<char> KX_Mode{deviceModeDigit(DEVICE_CLOSED)};
std::atomic<bool> fZeroAmount{false};
std::atomic<bool> g_bLogUnchangedCallbacks{false};
std::atomic<bool> g_bProtocolThreadFinished{false};
std::atomic<bool> g_bBrokenPortExitProtocolThread{false};
std::atomic<int> g_eCommandAnswer{NOT_SET};
KX_OUTLIVES_FRONT_OBJECTS PortHandover g_portHandover;

namespace {
KX_OUTLIVES_FRONT_OBJECTS KxMutex g_answerMutex;
KX_OUTLIVES_FRONT_OBJECTS std::condition_variable g_answerChanged;  // waits under g_answerMutex
// Delivery number of the answer, 0 none.
unsigned long long g_answerNumber KX_GUARDED_BY(g_answerMutex) = 0;
bool g_answerSeen KX_GUARDED_BY(g_answerMutex) = false;      // taken in by the logic library
bool g_answerReleased KX_GUARDED_BY(g_answerMutex) = false;  // a callback called into the driver

// The wait is over.
bool answerWaitOver() KX_REQUIRES(g_answerMutex) {
    // An error ends the wait whatever has been claimed. A received answer ends it when no message
    // was claimed (number 0), when the claimed one has been taken in, or after a release; NOT_SET
    // keeps waiting even after a release.
    const int answer = g_eCommandAnswer.load();
    if (answer == PORT_ERROR || answer == RECEIVE_ERROR) {
        return true;
    }
    return answer == ANSWER_RECEIVED && (g_answerNumber == 0 || g_answerSeen || g_answerReleased);
}
}  // namespace

void resetCommandAnswer() {
    // All four are reset under one lock, so nothing left from the previous request can end the new
    // wait.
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
            // Also replaces an error already set, so PORT_ERROR becomes RECEIVE_ERROR here.
            g_eCommandAnswer = RECEIVE_ERROR;
        }
    }
    g_answerChanged.notify_all();
}

void claimCommandAnswer(unsigned long long number) {
    KxLockGuard lock(g_answerMutex);
    // Only the first message after the reset is claimed: if 12 is queued and then 13, the answer
    // stays 12. An error set earlier is not overwritten either.
    if (g_eCommandAnswer == NOT_SET) {
        g_eCommandAnswer = ANSWER_RECEIVED;
        g_answerNumber = number;
        g_answerSeen = false;
    }
}

void commandAnswerSeen(unsigned long long number) {
    {
        KxLockGuard lock(g_answerMutex);
        // A number other than the claimed one, or a repeat of it, changes nothing and wakes
        // nobody.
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
    // Evaluated again under the lock, because wait_for also returns on the limit; it is then false
    // both for NOT_SET and for an answer not yet taken in.
    callbackDone = answerWaitOver();
    return g_eCommandAnswer.load();
}

void buildLRC(unsigned char* lpFrame, int nChars) {
    unsigned char lrc = 0;
    for (int i = 1; i <= nChars; ++i) {
        lrc ^= lpFrame[i];
    }
    lpFrame[nChars + 1] = lrc;
}

bool checkLRC(const unsigned char* lpPacket, int nBytes, unsigned char bLRC) {
    unsigned char lrc = 0;
    // Covers position 0, unlike buildLRC, so lpPacket has to start after the byte that buildLRC
    // leaves out.
    for (int i = 0; i < nBytes; ++i) {
        lrc ^= lpPacket[i];
    }
    return lrc == bLRC;
}

bool sendFrame(const unsigned char* lpFrame) {
    int length = 0;
    // Without an ETX the scan ends at 62 and 64 bytes are sent, so lpFrame must then point at a
    // full request buffer.
    while (length < static_cast<int>(KX_REQUEST_BUFFER_SIZE) - 2 && lpFrame[length] != ETX) {
        ++length;
    }
    length += 2;
    CKXportLinux* port = thePort;
    if (!port) {
        return false;
    }
    port->serialFlushTxRx();
    int written = 0;
    if (!port->writeComm(lpFrame, length, written) || written != length) {
        KXLogg::LogMessage("sendFrame: Failed to send frame:", KXERROR, KXLOG);
        LOGMSGFrame(lpFrame, KXERROR);
        return false;
    }
    return true;
}

void PortHandover::setState(ReceiveState state) {
    {
        KxLockGuard lock(m_mutex);
        m_state = state;
    }
    m_changed.notify_all();
}

bool PortHandover::waitForState(ReceiveState state, std::chrono::milliseconds timeout,
                                bool endOnStop) {
    KxUniqueLock lock(m_mutex);
    // The end of the protocol thread counts as reached, so a true result does not prove that the
    // state is the one asked for; it keeps callers from waiting out the timeout for a thread that
    // is gone.
    const bool reached = m_changed.wait_for(lock.native(), timeout, [&]() KX_REQUIRES(m_mutex) {
        return m_state == state || !m_threadRunning || (endOnStop && m_stopping);
    });
    return reached && !(endOnStop && m_stopping);
}

void PortHandover::setSenderDone(bool done) {
    {
        KxLockGuard lock(m_mutex);
        // Only real changes count: a repeated false keeps the first start time for sendOverdue,
        // and a repeated true does not add a release.
        if (!done && m_senderDone) {
            m_senderSince = std::chrono::steady_clock::now();
        } else if (done && !m_senderDone) {
            ++m_releases;
        }
        m_senderDone = done;
    }
    m_changed.notify_all();
}

bool PortHandover::sendOverdue(std::chrono::milliseconds patience) {
    KxLockGuard lock(m_mutex);
    return !m_senderDone && std::chrono::steady_clock::now() - m_senderSince >= patience;
}

void PortHandover::beginStop() {
    {
        KxLockGuard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

void PortHandover::requestExit() {
    {
        KxLockGuard lock(m_mutex);
        m_exitRequested = true;
    }
    m_changed.notify_all();
}

unsigned long PortHandover::stepAsideCount() {
    KxLockGuard lock(m_mutex);
    return m_stepAsides;
}

bool PortHandover::waitForStepAside(unsigned long mark, std::chrono::milliseconds timeout) {
    KxUniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), timeout, [&]() KX_REQUIRES(m_mutex) {
        // A step-aside left from an earlier request does not count: with a mark of 4 the count has
        // to move past 4 while the state is Wait_Sender_Done.
        return (m_stepAsides != mark && m_state == Wait_Sender_Done) || !m_threadRunning ||
               m_stopping;
    }) && !m_stopping;
}

bool PortHandover::waitForLine(unsigned long mark, std::chrono::milliseconds timeout) {
    KxUniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), timeout, [&]() KX_REQUIRES(m_mutex) {
        // Unlike in waitForStepAside, an Idle receiver is enough. The stop test after the wait
        // turns a wake-up by beginStop into false.
        return m_state == Idle || (m_stepAsides != mark && m_state == Wait_Sender_Done) ||
               !m_threadRunning || m_stopping;
    }) && !m_stopping;
}

void PortHandover::stepAsideUntilSenderDone() {
    KxUniqueLock lock(m_mutex);
    m_state = Wait_Sender_Done;
    ++m_stepAsides;
    m_changed.notify_all();
    // Until this request has let the port go, even when the next one claims it
    // again before this thread has woken up: that one gets the port after the
    // thread's next step.
    const unsigned long releases = m_releases;
    // If m_releases was 7 on entry and the sender finishes, it becomes 8; the wait ends on that
    // even if the next request has already set m_senderDone back to false.
    m_changed.wait(lock.native(), [&]() KX_REQUIRES(m_mutex) {
        return m_senderDone || m_releases != releases || m_exitRequested;
    });
}

void PortHandover::protocolThreadEnded() {
    {
        KxLockGuard lock(m_mutex);
        m_threadRunning = false;
    }
    m_changed.notify_all();
}

void PortHandover::protocolThreadStarted() {
    KxLockGuard lock(m_mutex);
    m_threadRunning = true;
    // A new start-up drops the stop and exit requests of the previous one; left set, they would
    // cut short the waits of the new protocol thread and of its requests.
    m_stopping = false;
    m_exitRequested = false;
}
