// Link protocol: frames and their check byte, and the state
// shared between the request thread (sending) and the protocol thread
// (receiving).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "common/thread_annotations.h"

#include "common/device_status.h"
#include "common/link_control.h"

// Receive states of the protocol thread.
enum ReceiveState {
    Comm_Failure_Receive = 0,
    Idle = 1,
    Wait_Sender_Done = 2,
    Wait_for_STX = 3,
    Wait_for_data = 4,
    Wait_for_EOT = 5
};

// Send states of CProtocol::sendRequest.
enum SendState {
    Too_Many_Resends = 0,
    Send_Command = 1,
    Comm_Failure_Send = 2,
    Wait_for_EOT_or_TIME = 3,
    Wait_for_ACK_after_ENQ = 4,
    Wait_for_ACK_after_data = 5
};

// What the protocol thread tells a request that waits for the device.
enum SR_COMMANDS { ANSWER_RECEIVED = 0, PORT_ERROR = 1, RECEIVE_ERROR = 2, NOT_SET = 3 };

// Frame text received: 28 characters and the ETX.
inline constexpr std::size_t KX_PACKET_SIZE = 29;
// Bytes taken from the port in one read.
inline constexpr std::size_t KX_RECBUF_SIZE = 64;
// Request frame buffer.
inline constexpr std::size_t KX_REQUEST_BUFFER_SIZE = 64;

// Exclusive-or of lpFrame[1..nChars], stored at lpFrame[nChars + 1].
void buildLRC(unsigned char* lpFrame, int nChars);
// True when the exclusive-or of the first nBytes of lpPacket equals bLRC.
bool checkLRC(const unsigned char* lpPacket, int nBytes, unsigned char bLRC);
// Sends one complete frame (up to the first ETX, the ETX and the check byte).
bool sendFrame(const unsigned char* lpFrame);

// The digits of the last status message (deviceStatusDigit, deviceModeDigit).
extern std::atomic<char> KX_Status;  // status character of the last status message
extern std::atomic<char> KX_Mode;    // mode character of the last status message
extern std::atomic<bool> fZeroAmount;
extern std::atomic<bool> g_bLogUnchangedCallbacks;
extern std::atomic<bool> g_bProtocolThreadFinished;
extern std::atomic<bool> g_bBrokenPortExitProtocolThread;
extern std::atomic<int> g_eCommandAnswer;  // SR_COMMANDS

// The request's wait for the device's answer. The request opens it once its
// frame is out (resetCommandAnswer); the first device message queued for
// delivery after that is the answer (claimCommandAnswer, with the message's
// delivery number); the wait ends once the logic library has taken that
// message in (commandAnswerSeen: its message function returned, or asked for
// the second call that raises the cash register's events), so a request never
// waits for the cash register's own callbacks. A callback that itself calls
// into the driver releases the wait (releaseCommandAnswerWait). Port and receive errors
// end it at once. Everything here is guarded by one mutex (link_protocol.cpp).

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

// Hand-over of the port between the request thread and the protocol thread.
// The receive state, the sender-done flag and a count of the protocol
// thread's step-asides are kept under one mutex so that either side can wait
// for the other without polling.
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

    // Protocol side: enters Wait_Sender_Done and waits until the sender is
    // done, or the thread is to end. The port is not touched meanwhile: the
    // sender bounds its own time on the port (kSenderLimit).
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
};

// Longest one request may keep the port (sendRequest ends itself after it):
// 15 enquiry cycles of at most about 1.3 s each, with margin.
inline constexpr std::chrono::milliseconds kSenderLimit{25000};

// sendRequest's result for a money request whose frame went out but whose
// acknowledgement never came: the device may have taken it, so it is not
// written again; the caller asks the device's own messages.
inline constexpr int kSentNotConfirmed = 2;
// sendRequest's result when the device's ENQ met the enquiry and the request,
// which asked for it, gives the device the line first (nothing was sent).
inline constexpr int kDeviceSendsFirst = 3;
// sendRequest's result for a money request whose frame went out and was
// answered by the device's own ENQ in place of the ACK: the device did not
// confirm it and has a message of its own first (it turned busy by itself).
// The frame is not sent again.
inline constexpr int kSentDeviceSpokeFirst = 4;

extern PortHandover g_portHandover;
