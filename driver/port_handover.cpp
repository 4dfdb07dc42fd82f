// Hand-over of the port between the request thread and the protocol thread.
#include "driver/port_handover.h"

#include "driver/driver_globals.h"

// Passes one port back and forth between a sending and a receiving thread, with all changes of the
// shared flags, counts and times made under one mutex. A sender claims the port with
// setSenderDone(false), then either takes a line on offer or waits for the receiver to step aside,
// and releases it with setSenderDone(true). The receiver brackets its idle wait with offerLine and
// withdrawLine, and blocks in stepAsideUntilSenderDone while a sender holds the port.
KX_OUTLIVES_FRONT_OBJECTS PortHandover g_portHandover;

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
    // An ended thread also satisfies this wait, so true does not prove that the state was reached.
    const bool reached = m_changed.wait_for(lock.native(), timeout, [&]() KX_REQUIRES(m_mutex) {
        return m_state == state || !m_threadRunning || (endOnStop && m_stopping);
    });
    return reached && !(endOnStop && m_stopping);
}

void PortHandover::setSenderDone(bool done) {
    {
        KxLockGuard lock(m_mutex);
        // Only the change from done to not done starts the clock; a repeated claim keeps the
        // earlier time, so sendOverdue measures the whole wait.
        if (!done && m_senderDone) {
            m_senderSince = std::chrono::steady_clock::now();
        } else if (done && !m_senderDone) {
            ++m_releases;
        }
        m_senderDone = done;
        if (done && m_lineTaken) {
            // The protocol thread has not looked since the request took the
            // line: it still waits on it, and the line is idle again.
            m_lineTaken = false;
            m_lineReturnedAt = std::chrono::steady_clock::now();
            m_state = Idle;
        }
    }
    m_changed.notify_all();
}

void PortHandover::claimOfferedLine() {
    if (m_senderDone) {
        m_senderSince = std::chrono::steady_clock::now();
    }
    m_senderDone = false;
    m_lineTaken = true;
    // Stays set when setSenderDone(true) clears m_lineTaken, which is how withdrawLine tells
    // Returned from Kept.
    m_offerTaken = true;
    m_state = Wait_Sender_Done;
    ++m_stepAsides;
}

void PortHandover::offerLine() {
    KxLockGuard lock(m_mutex);
    m_lineOffered = true;
    m_lineTaken = false;
    m_offerTaken = false;
}

IdleLine PortHandover::withdrawLine(std::chrono::steady_clock::time_point& returnedAt) {
    KxLockGuard lock(m_mutex);
    IdleLine line = IdleLine::Kept;
    if (m_lineTaken) {
        // From here on the request lets the port go as after a step-aside.
        line = IdleLine::Taken;
    } else if (m_offerTaken) {
        // returnedAt is written in this case only; otherwise the caller's value stays as it was.
        line = IdleLine::Returned;
        returnedAt = m_lineReturnedAt;
    }
    m_lineOffered = false;
    m_lineTaken = false;
    m_offerTaken = false;
    return line;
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
        // The count rules out an earlier step-aside: with mark 4, a state still left at
        // Wait_Sender_Done does not count until m_stepAsides is 5.
        return (m_stepAsides != mark && m_state == Wait_Sender_Done) || !m_threadRunning ||
               m_stopping;
    }) && !m_stopping;
}

bool PortHandover::waitForLine(unsigned long mark, std::chrono::milliseconds timeout) {
    KxUniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), timeout, [&]() KX_REQUIRES(m_mutex) {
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
    // If m_releases was 7, a release makes it 8 and ends the wait even if a new claim has already
    // cleared m_senderDone. beginStop alone does not end it; requestExit does.
    m_changed.wait(lock.native(), [&]() KX_REQUIRES(m_mutex) {
        return m_senderDone || m_releases != releases || m_exitRequested;
    });
}

void PortHandover::protocolThreadEnded() {
    {
        KxLockGuard lock(m_mutex);
        // Lets waiting requests return at once and makes takeIdleLine refuse from here on.
        m_threadRunning = false;
        m_lineOffered = false;
        m_lineTaken = false;
        m_offerTaken = false;
    }
    m_changed.notify_all();
}

void PortHandover::protocolThreadStarted() {
    KxLockGuard lock(m_mutex);
    m_threadRunning = true;
    m_lineOffered = false;
    m_lineTaken = false;
    m_offerTaken = false;
    // Clears a previous stop, since the waits above would otherwise keep failing after a restart.
    m_stopping = false;
    m_exitRequested = false;
}
