// The port shared by the request thread (sending) and the protocol thread
// (receiving): the protocol thread's receive states and the hand-over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "common/thread_annotations.h"

// Receive states of the protocol thread.
enum ReceiveState {
    Comm_Failure_Receive = 0,
    Idle = 1,
    Wait_Sender_Done = 2,
    Wait_for_STX = 3,
    Wait_for_data = 4,
    Wait_for_EOT = 5
};

// How the protocol thread's wait on an idle line ended (PortHandover::withdrawLine).
enum class IdleLine {
    Kept,      // no request took the port meanwhile: the thread has it
    Taken,     // a request holds the port now: the thread steps aside, off the port
    Returned,  // a request took the port and let it go again meanwhile
};

// Hand-over of the port between the request thread and the protocol thread.
// The receive state, the sender-done flag and a count of the protocol
// thread's step-asides are kept under one mutex so that either side can wait
// for the other without polling.
//
// On an idle line the request need not wait for the protocol thread: while
// the thread waits for the device's first byte with nothing in progress, it
// offers the line (offerLine), and a request takes the port at once
// (takeIdleLine) as if the thread had stepped aside. The thread does not read
// the port before it has withdrawn its offer; a request that took the port
// has it until it lets it go, whatever the thread's wait saw meanwhile.
class PortHandover {
public:
    ReceiveState state() const { return m_state.load(); }
    void setState(ReceiveState state);
    // Waits until the receive state is `state`; false after `timeout` (and,
    // with `endOnStop`, as soon as the driver is being stopped).
    bool waitForState(ReceiveState state, std::chrono::milliseconds timeout,
                      bool endOnStop = false);

    bool senderDone() const { return m_senderDone.load(); }
    void setSenderDone(bool done);
    // Request side: a request has been waiting for the port (or holding it)
    // for `patience` or longer. The protocol thread then steps aside at its
    // next step even while the device keeps the line busy.
    bool sendOverdue(std::chrono::milliseconds patience);

    // The driver is being stopped: requests in progress end at their next
    // step, and the waits of this hand-over give up. Cleared at start-up.
    void beginStop();
    bool stopping() const { return m_stopping.load(); }
    // The protocol thread is to end at its next step, whatever the device
    // sends (set just before its exit signal is written).
    void requestExit();
    bool exitRequested() const { return m_exitRequested.load(); }

    // Request side: the number of step-asides so far, taken before the
    // request takes the port (setSenderDone(false)).
    unsigned long stepAsideCount();
    // Request side: waits until the receiver is Idle, or has stepped aside
    // after `mark` (it does so by itself once the request is overdue), or
    // has ended; false after `timeout` or when the driver is being stopped.
    bool waitForLine(unsigned long mark, std::chrono::milliseconds timeout);
    // Request side: waits until the protocol thread has stepped aside after
    // `mark` (or has ended); false after `timeout`.
    bool waitForStepAside(unsigned long mark, std::chrono::milliseconds timeout);

    // Request side, with the port claimed (setSenderDone(false)): takes the
    // port when the protocol thread offers an idle line and nothing waits on
    // the port (`lineQuiet`, asked under the hand-over lock): the state is then
    // Wait_Sender_Done and the step-aside count has moved on, as after the
    // thread's own step-aside. False otherwise: the request signals the thread
    // and waits for it (waitForStepAside).
    template <typename Quiet>
    bool takeIdleLine(Quiet lineQuiet);

    // Protocol side: the thread waits for the device on an idle line (state
    // Idle, no message in progress, no byte held back). Until withdrawLine a
    // request may take the port without waiting for the thread.
    void offerLine();
    // Protocol side: the wait is over; see IdleLine. With Returned, whatever
    // the wait saw on the port may have been the request's, already read, and
    // `returnedAt` is when the request let the port go.
    IdleLine withdrawLine(std::chrono::steady_clock::time_point& returnedAt);

    // Protocol side: enters Wait_Sender_Done and waits until the sender is
    // done, or the thread is to end. The port is not touched meanwhile: the
    // sender bounds its own time on the port (kSenderLimit,
    // link_sender.h).
    void stepAsideUntilSenderDone();
    // Protocol side: wakes a request waiting for the step-aside when the
    // thread ends.
    void protocolThreadEnded();
    void protocolThreadStarted();

private:
    KxMutex m_mutex;
    std::condition_variable m_changed;  // waits under m_mutex
    // Written under m_mutex (so that a waiter cannot miss the change), read
    // without it.
    std::atomic<ReceiveState> m_state{Idle};
    std::atomic<bool> m_senderDone{true};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_exitRequested{false};
    // When the sender last took the port (m_senderDone false).
    std::chrono::steady_clock::time_point m_senderSince KX_GUARDED_BY(m_mutex){};
    unsigned long m_stepAsides KX_GUARDED_BY(m_mutex) = 0;
    unsigned long m_releases KX_GUARDED_BY(m_mutex) = 0;  // times a sender let the port go
    bool m_threadRunning KX_GUARDED_BY(m_mutex) = false;
    // The protocol thread waits on an idle line and may be passed by.
    bool m_lineOffered KX_GUARDED_BY(m_mutex) = false;
    // A request took the offered line; the thread has not withdrawn since.
    bool m_lineTaken KX_GUARDED_BY(m_mutex) = false;
    // The current offer was taken (and maybe returned) at least once.
    bool m_offerTaken KX_GUARDED_BY(m_mutex) = false;
    // When a request last let go of a line it took while offered.
    std::chrono::steady_clock::time_point m_lineReturnedAt KX_GUARDED_BY(m_mutex){};

    void claimOfferedLine() KX_REQUIRES(m_mutex);
};

template <typename Quiet>
bool PortHandover::takeIdleLine(Quiet lineQuiet) {
    {
        KxLockGuard lock(m_mutex);
        if (!m_lineOffered || m_lineTaken || m_state != Idle || !m_threadRunning || m_stopping ||
            m_exitRequested || !lineQuiet()) {
            return false;
        }
        claimOfferedLine();
    }
    m_changed.notify_all();
    return true;
}

extern PortHandover g_portHandover;
