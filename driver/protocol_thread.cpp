#include "driver/protocol_thread.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "common/device_message.h"
#include "driver/DriverTestHooks.h"
#include "driver/KXLogg.h"
#include "driver/callback_delivery.h"
#include "driver/command_answer.h"
#include "driver/driver_globals.h"
#include "driver/driver_pipes.h"
#include "driver/exception_barrier.h"
#include "driver/link_frame.h"
#include "driver/port_handover.h"
#include "common/conversions.h"

using namespace kxdriver;

std::atomic<bool> g_bProtocolThreadFinished{false};
std::atomic<bool> g_bBrokenPortExitProtocolThread{false};

namespace {

constexpr int kIdleWaitMs = 10000;
constexpr int kFrameWaitMs = 250;
// A request that has claimed the port this long gets it at the thread's next
// step, even while the device keeps the line busy (a message in progress
// normally ends within a few frame waits).
constexpr std::chrono::milliseconds kSendPatience{1000};
// Most noise bytes dropped in one step while looking for the device's ENQ.
constexpr int kSkipLimit = 4096;

// Milliseconds until `until`, at least 0.
int msUntil(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The receive state machine of one run of the protocol thread.
class Receiver {
public:
    explicit Receiver(CKXportLinux& port) : m_port(port) {
        // Eight "f" characters: the first message always counts as changed.
        m_amountBuffer.fill('f');
        for (std::size_t i = 8; i < m_amountBuffer.size(); ++i) {
            m_amountBuffer[i] = '\0';
        }
    }

    void run();

private:
    void setState(ReceiveState state) { g_portHandover.setState(state); }
    void idle();
    void waitSenderDone();
    void waitForSTX();
    void waitForData();
    void waitForEOT();
    void commFailure();
    void deliverMessage();
    // Appends bytes to the packet until the ETX and its check byte are seen.
    // Returns false when the text does not fit the packet.
    bool walk(int nRead);
    bool readWaiting(int& nRead);
    void nakToSTX(const char* failureText);
    // Port waits and one-byte reads that first serve the bytes held back from
    // an earlier read.
    Event waitForEvents(bool waitSend, int milliseconds);
    // The wait of Idle: offers the idle line to the requests meanwhile
    // (PortHandover::offerLine). SEND_EVENT when a request has the port.
    Event waitOnIdleLine(int milliseconds);
    // What a request's time on the port leaves behind for the receiver.
    void afterSender();
    bool readOne(unsigned char& byte);
    // Drops the bytes that wait (held back or on the port) up to and with the
    // next ENQ; true when an ENQ ended the drop.
    bool skipToEnquiry();

    CKXportLinux& m_port;
    bool m_exit = false;
    // A request came while the device was ending a message it had its ACK
    // for: the port is handed over once the line is idle again.
    bool m_sendPending = false;
    std::array<unsigned char, KX_RECBUF_SIZE> m_recBuf{};
    // Bytes that came behind an acknowledged frame's check byte in the same
    // read (the device's EOT, or its next frame), taken before the port.
    std::array<unsigned char, KX_RECBUF_SIZE> m_held{};
    std::size_t m_heldStart = 0;
    std::size_t m_heldEnd = 0;
    std::array<unsigned char, KX_PACKET_SIZE + 1> m_packet{};
    std::size_t m_packetLength = 0;
    bool m_etxSeen = false;
    bool m_lrcSeen = false;
    unsigned char m_lrc = 0;
    int m_stopPosition = 0;
    // The head (type, amount, status, mode) of the last message delivered.
    std::array<char, MESSAGE_HEAD_LENGTH> m_amountBuffer{};
};

void Receiver::run() {
    while (!m_exit && !g_bBrokenPortExitProtocolThread && !g_bProtocolThreadFinished) {
        // Each step below is bounded in time and bytes. A port that always has
        // data wins every wait over the pipes, so the stop and an overdue
        // request are looked at here, between steps.
        if (g_portHandover.exitRequested()) {
            logDebug("fnProtocolThread: exit requested");
            m_exit = true;
            break;
        }
        if (g_portHandover.state() != Wait_Sender_Done &&
            g_portHandover.sendOverdue(kSendPatience)) {
            setState(Wait_Sender_Done);
        }
        switch (g_portHandover.state()) {
            case Idle:
                idle();
                break;
            case Wait_Sender_Done:
                waitSenderDone();
                break;
            case Wait_for_STX:
                waitForSTX();
                break;
            case Wait_for_data:
                waitForData();
                break;
            case Wait_for_EOT:
                waitForEOT();
                break;
            case Comm_Failure_Receive:
            default:
                commFailure();
                break;
        }
    }
}

void Receiver::idle() {
    if (m_sendPending) {
        m_sendPending = false;
        setState(Wait_Sender_Done);
        return;
    }
    switch (waitOnIdleLine(kIdleWaitMs)) {
        case PORT_EVENT: {
            unsigned char byte = 0;
            // One byte only. Any other byte than ENQ is noise, dropped with what
            // came with it, but not an ENQ among it: that is the device starting to
            // send. What came with an ENQ is kept: a device that took an earlier ACK
            // for the answer to this ENQ has its frame right behind it, and will not
            // send that frame again.
            if (!readOne(byte)) {
                logError("Idle: ReadByte failed");
                setState(Comm_Failure_Receive);
            } else if (byte != ENQ && !skipToEnquiry()) {
                // only noise
            } else if (m_port.sendACK()) {
                setState(Wait_for_STX);
            } else {
                logError("Idle: Send ACK Failed");
                setState(Comm_Failure_Receive);
            }
            break;
        }
        case SEND_EVENT:
            setState(Wait_Sender_Done);
            break;
        case TIMEOUT_EVENT:
            setCommandAnswer(RECEIVE_ERROR);
            break;
        case EXIT_EVENT:
            logDebug("fnProtocolThread - Idle: EXIT_EVENT signaled");
            m_exit = true;
            break;
        case EVENT_ERROR:
            logError("fnProtocolThread - Idle: EVENT_ERROR signaled");
            setState(Comm_Failure_Receive);
            break;
        default:
            logError("fnProtocolThread: State = Idle: Unknown event signaled");
            setState(Comm_Failure_Receive);
            break;
    }
}

void Receiver::waitSenderDone() {
    // Off the port until the request thread is done with it; woken by its
    // signal, not by polling.
    g_portHandover.stepAsideUntilSenderDone();
    afterSender();
    setState(Idle);
}

void Receiver::afterSender() {
    m_sendPending = false;
    m_heldStart = m_heldEnd = 0;  // the request's enquiry has cleared the line
    m_amountBuffer[0] = '0';
}

void Receiver::waitForSTX() {
    switch (waitForEvents(true, kFrameWaitMs)) {
        case TIMEOUT_EVENT:
            setState(Idle);
            break;
        case PORT_EVENT: {
            m_port.clearPortError();
            unsigned char byte = 0;
            // One byte only: what follows is the frame, or the device's next ENQ.
            if (!readOne(byte)) {
                logError("Wait_for_STX: ReadByte failed");
                setState(Comm_Failure_Receive);
            } else if (byte == STX) {
                setState(Wait_for_data);
            } else if (byte == EOT) {
                setState(Idle);
            } else if (!m_port.sendNAK()) {
                logError("Wait_for_STX: Failed, Send NACK Failed");
                setState(Comm_Failure_Receive);
            }
            break;
        }
        case SEND_EVENT:
            setState(Wait_Sender_Done);
            break;
        case EXIT_EVENT:
            logDebug("fnProtocolThread - Wait_for_STX: EXIT_EVENT signaled");
            m_exit = true;
            break;
        case EVENT_ERROR:
            logError("fnProtocolThread - Wait_for_STX: EVENT_ERROR signaled");
            setState(Comm_Failure_Receive);
            break;
        default:
            logError("fnProtocolThread: State = Wait_for_STX: Unknown event signaled");
            setState(Comm_Failure_Receive);
            break;
    }
}

Event Receiver::waitForEvents(bool waitSend, int milliseconds) {
    if (m_heldStart < m_heldEnd) {
        return PORT_EVENT;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const Event event = m_port.waitForMultipleEvents(waitSend, 0, msUntil(until));
        // A send signal that no request claims any more is stale: a request that
        // got the port while the line was busy (the port wins every wait over the
        // pipes) left its signal unread. Acting on it would drop a message whose
        // ENQ this thread has already acknowledged.
        if (event != SEND_EVENT || !g_portHandover.senderDone()) {
            return event;
        }
    }
}

Event Receiver::waitOnIdleLine(int milliseconds) {
    if (m_heldStart < m_heldEnd) {
        return PORT_EVENT;  // a device message has begun: the line is not idle
    }
    // Withdraws the offer however the wait ends (also by an exception).
    class Offer {
    public:
        Offer() { g_portHandover.offerLine(); }
        ~Offer() {
            if (!m_withdrawn) {
                std::chrono::steady_clock::time_point returnedAt;
                g_portHandover.withdrawLine(returnedAt);
            }
        }
        Offer(const Offer&) = delete;
        Offer& operator=(const Offer&) = delete;
        IdleLine withdraw(std::chrono::steady_clock::time_point& returnedAt) {
            m_withdrawn = true;
            return g_portHandover.withdrawLine(returnedAt);
        }

    private:
        bool m_withdrawn = false;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        std::chrono::steady_clock::time_point returnedAt;
        Event event = EVENT_ERROR;
        IdleLine line = IdleLine::Kept;
        {
            Offer offer;
            event = m_port.waitForMultipleEvents(true, 0, msUntil(until));
            line = offer.withdraw(returnedAt);
        }
        if (line == IdleLine::Taken) {
            // The port is the request's: off it until the request is done,
            // whatever the wait saw (its bytes are the request's answers).
            return event == EXIT_EVENT ? EXIT_EVENT : SEND_EVENT;
        }
        if (line == IdleLine::Returned) {
            // A request came and went while this thread waited: the port's
            // readiness may have been the request's answer, read since, and
            // the idle time counts from the request's end, as after a
            // step-aside.
            afterSender();
            until = returnedAt + std::chrono::milliseconds(milliseconds);
            if (event == PORT_EVENT || event == TIMEOUT_EVENT) {
                continue;
            }
        }
        // A stale send signal is ignored here as in waitForEvents.
        if (event != SEND_EVENT || !g_portHandover.senderDone()) {
            return event;
        }
    }
}

bool Receiver::readOne(unsigned char& byte) {
    if (m_heldStart < m_heldEnd) {
        byte = m_held[m_heldStart++];
        return true;
    }
    return m_port.readByte(false, byte);
}

bool Receiver::skipToEnquiry() {
    while (m_heldStart < m_heldEnd) {
        if (m_held[m_heldStart++] == ENQ) {
            return true;
        }
    }
    m_heldStart = m_heldEnd = 0;
    // In blocks of what is waiting, at most kSkipLimit bytes in this step; the
    // bytes behind an ENQ are kept for the next steps.
    int left = kSkipLimit;
    for (int waiting = m_port.getNoInQueue(); waiting > 0 && left > 0;
         waiting = m_port.getNoInQueue()) {
        int chunk = waiting < left ? waiting : left;
        if (chunk > static_cast<int>(m_held.size())) {
            chunk = static_cast<int>(m_held.size());
        }
        int nRead = 0;
        m_port.readComm(m_held.data(), chunk, nRead);
        if (nRead <= 0) {
            break;
        }
        left -= nRead;
        for (int i = 0; i < nRead; ++i) {
            if (m_held[static_cast<std::size_t>(i)] == ENQ) {
                m_heldStart = static_cast<std::size_t>(i) + 1;
                m_heldEnd = static_cast<std::size_t>(nRead);
                return true;
            }
        }
    }
    return false;
}

bool Receiver::readWaiting(int& nRead) {
    if (m_heldStart < m_heldEnd) {
        nRead = static_cast<int>(m_heldEnd - m_heldStart);
        std::memcpy(m_recBuf.data(), m_held.data() + m_heldStart, static_cast<std::size_t>(nRead));
        m_heldStart = m_heldEnd = 0;
        return true;
    }
    m_port.clearPortError();
    int waiting = m_port.getNoInQueue();
    nRead = 0;
    if (waiting < 1) {
        // Nothing there yet: the rest of the frame is still on its way (the
        // STX can come alone on a slow line), or the device has gone. One
        // read tells them apart: a port whose device has gone reports itself
        // closed after it.
        m_port.readComm(m_recBuf.data(), 1, nRead);
        return nRead > 0 || !m_port.isPortClosed();
    }
    if (waiting > static_cast<int>(KX_RECBUF_SIZE)) {
        waiting = static_cast<int>(KX_RECBUF_SIZE);
    }
    m_port.readComm(m_recBuf.data(), waiting, nRead);
    return nRead > 0;
}

bool Receiver::walk(int nRead) {
    int i = 0;
    for (; i < nRead; ++i) {
        const unsigned char byte = m_recBuf[i];
        if (m_etxSeen) {
            m_lrc = byte;
            m_lrcSeen = true;
            break;
        }
        if (m_packetLength >= KX_PACKET_SIZE) {
            return false;  // the text does not fit the packet
        }
        m_packet[m_packetLength++] = byte;
        if (byte == ETX) {
            m_etxSeen = true;
        }
    }
    m_stopPosition = i;
    return true;
}

void Receiver::nakToSTX(const char* failureText) {
    // What came behind a refused frame was sent before the device had the NAK.
    m_heldStart = m_heldEnd = 0;
    if (m_port.sendNAK()) {
        setState(Wait_for_STX);
    } else {
        logError(failureText);
        setState(Comm_Failure_Receive);
    }
}

void Receiver::waitForData() {
    int nRead = 0;
    if (!readWaiting(nRead)) {
        logError("Wait_for_data: ReadComm failed");
        setState(Comm_Failure_Receive);
        return;
    }
    m_packetLength = 0;
    m_etxSeen = false;
    m_lrcSeen = false;
    for (;;) {
        const bool fits = walk(nRead);
        if (!fits || m_stopPosition > 62) {
            nakToSTX("Wait_for_data: Send NACK failed");
            return;
        }
        if (m_etxSeen && m_lrcSeen) {
            break;
        }
        // A device that trickles a frame without end would hold the line here
        // byte by byte: an overdue request and the stop are looked at between
        // the bytes too (the partial frame is dropped; the device sends it again).
        if (g_portHandover.exitRequested()) {
            return;
        }
        if (g_portHandover.sendOverdue(kSendPatience)) {
            setState(Wait_Sender_Done);
            return;
        }
        const Event event = waitForEvents(true, kFrameWaitMs);
        if (event == TIMEOUT_EVENT) {
            nakToSTX("Wait_for_data: Send NACK failed");
            return;
        }
        if (event == PORT_EVENT) {
            if (!readWaiting(nRead)) {
                logError("Wait_for_data: ReadComm (cont.) failed");
                setState(Comm_Failure_Receive);
                return;
            }
            continue;
        }
        if (event == SEND_EVENT) {
            setState(Wait_Sender_Done);
        } else if (event == EXIT_EVENT) {
            m_exit = true;
        } else if (event == EVENT_ERROR) {
            setState(Comm_Failure_Receive);
        } else {
            logError("fnProtocolThread: State = Wait_for_data: Unknown event signaled");
            setState(Comm_Failure_Receive);
        }
        return;
    }
    if (checkLRC(m_packet.data(), static_cast<int>(m_packetLength), m_lrc)) {
        // Bytes behind the check byte are kept for the next steps: a device
        // that does not wait for this ACK (or took an earlier one for it) has
        // sent its EOT already, and will not send it again.
        const int rest = m_stopPosition + 1;
        if (rest < nRead) {
            m_heldEnd = static_cast<std::size_t>(nRead - rest);
            std::memcpy(m_held.data(), m_recBuf.data() + rest, m_heldEnd);
            m_heldStart = 0;
        }
        if (m_port.sendACK()) {
            setState(Wait_for_EOT);
        } else {
            logError("Wait_for_data: Failed to send ACK after Data");
            setState(Comm_Failure_Receive);
        }
    } else {
        logError("Wait_for_data: Invalid LRC");
        nakToSTX("Wait_for_data: Failed to send NACK");
    }
}

void Receiver::waitForEOT() {
    switch (waitForEvents(true, kFrameWaitMs)) {
        case TIMEOUT_EVENT:
            // The device has had its ACK and will not send this message again:
            // it is delivered without its EOT (a message delivered twice does no
            // harm, a lost one does).
            deliverMessage();
            setState(Idle);
            break;
        case PORT_EVENT: {
            unsigned char byte = 0;
            // One byte only: an ENQ right behind the EOT starts the next message
            // and must not be dropped.
            if (!readOne(byte)) {
                logError("Wait_for_EOT: ReadByte failed");
                deliverMessage();  // acknowledged before the line failed
                setState(Comm_Failure_Receive);
            } else if (byte == STX) {
                setState(Wait_for_data);
            } else if (byte == EOT) {
                deliverMessage();
                setState(Idle);
            } else if (byte == ENQ) {
                // The device starts its next message without ending this one:
                // this one was acknowledged and counts; the ENQ is answered.
                deliverMessage();
                if (m_port.sendACK()) {
                    setState(Wait_for_STX);
                } else {
                    logError("Wait_for_EOT: Send ACK Failed");
                    setState(Comm_Failure_Receive);
                }
            } else {
                deliverMessage();
                setState(Idle);
            }
            break;
        }
        case SEND_EVENT:
            logDebug(
                "fnProtocolThread - Wait_for_EOT: SEND_EVENT signaled, wait receiving. Setting "
                "CurrentReceiveState = Wait_Sender_Done");
            // The device has had its ACK and will not send this message again: let
            // it end the message (its EOT, or a new copy of the frame first) before
            // the request gets the port, or the message is lost. Every wait on the
            // way is bounded; the port goes to the request when the line is idle.
            m_sendPending = true;
            break;
        case EXIT_EVENT:
            logDebug("fnProtocolThread - Wait_for_EOT: EXIT_EVENT signaled");
            m_exit = true;
            break;
        case EVENT_ERROR:
            logError("fnProtocolThread - Wait_for_EOT: EVENT_ERROR signaled");
            deliverMessage();  // acknowledged before the line failed
            setState(Comm_Failure_Receive);
            break;
        default:
            logError("fnProtocolThread: State = Wait_for_EOT: Unknown event signaled");
            setState(Comm_Failure_Receive);
            break;
    }
}

void Receiver::deliverMessage() {
    kxTestFaultPoint("receive");
    // The text without the ETX, terminated.
    std::array<unsigned char, KX_PACKET_SIZE> message{};
    const std::size_t length = m_packetLength > 0 ? m_packetLength - 1 : 0;
    std::memcpy(message.data(), m_packet.data(), length);
    const MessageReader reader(message.data(), length);
    const char type = reader.type();

    // Only status messages carry a status and a mode; the verification reply
    // has scramble characters at those places.
    if (reader.hasHead()) {
        KX_Status = reader.statusDigit();
        KX_Mode = reader.modeDigit();
    }

    const std::string text(reinterpret_cast<const char*>(message.data()),
                           ::strnlen(reinterpret_cast<const char*>(message.data()), length));
    if (type == MESSAGE_REST) {
        fZeroAmount = false;
        KXLogg::LogMessage(text, KX2COM, KXLOG);
    } else if (type == MESSAGE_INFORMATION) {
        KXLogg::LogMessage(text, fZeroAmount ? ZERO_AMOUNT : KX2COM, KXLOG);
    } else if (fZeroAmount && type != MESSAGE_VERIFY_REPLY) {
        KXLogg::LogMessage(text, ZERO_AMOUNT, KXLOG);
    } else if (type == MESSAGE_STATUS) {
        if (std::memcmp(message.data(), m_amountBuffer.data(), m_amountBuffer.size()) != 0 ||
            g_bLogUnchangedCallbacks) {
            KXLogg::LogMessage(text, KX2COM, KXLOG);
        }
    } else if (type == MESSAGE_VERIFY_REPLY) {
        KXLogg::LogMessage(text, KX2COM, KXLOG);
    }
    std::memcpy(m_amountBuffer.data(), message.data(), m_amountBuffer.size());

    // The verification reply carries no amount: its amount places are part of
    // its scramble, which zeroing would spoil (a genuine device would then be
    // taken for one that failed the check).
    if (fZeroAmount && type != MESSAGE_VERIFY_REPLY) {
        zeroMessageAmount(message.data(), length);
    }
    if (C_Func.load()) {
        if (g_nLostConnectionTimeoutSeconds != 0) {
            writeSignal(g_hReceivedMessageEvent, 'm');
        }
        // The delivery takes the message as the answer of a waiting request and
        // wakes that request once the callback has seen it.
        dispatcher_type dispatcher = C_FuncThreaded.load();
        if (!dispatcher || !dispatcher(message.data())) {
            setCommandAnswer(ANSWER_RECEIVED);
        }
    } else {
        logDebug("fnProtocolThread: Callback function not defined!");
        setCommandAnswer(ANSWER_RECEIVED);
    }
}

void Receiver::commFailure() {
    setCommandAnswer(PORT_ERROR);
    logDebug("fnProtocolThread - Comm_Failure_Receive: Communication failure");
    m_port.serialFlushAll();
    m_port.clearPortError();
    m_heldStart = m_heldEnd = 0;
    if (m_port.isPortClosed()) {
        logError(
            "fnProtocolThread - Comm_Failure_Receive: The port is closed! Preparing to terminate "
            "protocol "
            "thread.");
        g_bBrokenPortExitProtocolThread = true;
    }
    setState(Idle);
}

}  // namespace

void fnProtocolThread() {
    logDebug("fnProtocolThread: Protocol thread started");
    g_bBrokenPortExitProtocolThread = false;
    g_bProtocolThreadFinished = false;
    CKXportLinux* port = thePort;
    if (port) {
        // A failure that throws (an allocation that fails) ends the message
        // being received, not the thread: the receiver starts again at Idle.
        for (bool running = true; running;) {
            try {
                Receiver receiver(*port);
                receiver.run();
                running = false;
            } catch (...) {
                kxLogCaughtException("fnProtocolThread", "receiving goes on");
                // Off the port while a request holds it.
                g_portHandover.setState(g_portHandover.senderDone() ? Idle : Wait_Sender_Done);
                kxSleep(10);  // no busy loop if the failure persists
            }
        }
        try {
            port->serialFlushAll();
        } catch (...) {
            kxLogCaughtException("fnProtocolThread", "ending");
        }
    }
    g_bProtocolThreadFinished = true;
    g_portHandover.protocolThreadEnded();
    logDebug("fnProtocolThread: Protocol thread stopped");
}
