// The device's side of the link protocol.
//
// Receiving: the host's ENQ is answered with ACK; the frame that follows is checked
// (check byte, length) and answered with ACK or NAK; the host's EOT hands the frame's
// text to the model. Sending: each queued message goes out as ENQ, frame, EOT; a NAK
// gets the frame again (at most maxFrameWrites writes per enquiry), a missing answer
// ends the enquiry with EOT and a new one follows after retryMs, at most maxCycles
// enquiries per message. When both sides send ENQ at once the device yields: it
// answers the host's ENQ, takes the host's request and sends its own message later.
//
// The link is a byte-level state machine with no I/O of its own: bytes come in
// through onBytes(), bytes go out through the writer, and time is passed in.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_clock.h"
#include "sim/trace.h"

namespace kxsim {

struct LinkConfig {
    int answerDelayMs = 0;          // pause before each ACK or NAK to the host
    int replyTimeoutMs = 250;       // wait for the host's answer to the device's ENQ or frame
    int hostTimeoutMs = 1000;       // wait for the host's frame, its end and its EOT
    int retryMs = 100;              // pause before a new enquiry after a failed one
    int gapMs = 5;                  // pause between two messages of the device
    int maxCycles = 15;             // enquiries per message before it is dropped
    int maxFrameWrites = 3;         // writes of one frame per enquiry (NAK resends)
    std::size_t maxFrameText = 64;  // longest host frame text accepted
};

class DeviceLink {
public:
    using Writer = std::function<void(const std::string& bytes)>;

    enum class State {
        Idle,
        ReceiveWaitStx,
        ReceiveFrame,
        ReceiveWaitEot,
        SendWaitEnqAck,
        SendWaitFrameAck
    };

    DeviceLink(LinkConfig config, Trace& trace, Writer writer);

    void onBytes(const std::string& bytes, Millis now);
    void advance(Millis now);
    // Time at which advance() has something to do, or -1.
    Millis nextDeadline() const;

    // Queues one of the device's own messages (the frame text).
    void queueMessage(const std::string& text);
    // Request texts the host has delivered since the last call, in order.
    std::vector<std::string> takeRequests();
    // Forgets the line state and the queued messages (the connection has ended).
    void reset();

    // Faults.
    void setSilent(bool silent);
    void nakNextFrames(int count) { m_nakFrames = count; }
    void badCheckNextFrames(int count) { m_badCheckFrames = count; }
    void dropNextEots(int count) { m_dropEots = count; }
    void setAnswerDelay(int ms) { m_config.answerDelayMs = ms < 0 ? 0 : ms; }
    // The next count acknowledgements of host frames go out as 0x86; each such frame is
    // taken as acknowledged (carried out once, whatever the host sends next).
    void spoilNextAcks(int count) { m_badAcks = count < 0 ? 0 : count; }
    // Which request texts carry money (the device model's cash requests).
    void setMoneyRequestTest(std::function<bool(const std::string&)> test) {
        m_isMoney = std::move(test);
    }
    // At the next host money frame the device turns busy by itself: turnBusy runs
    // (the model goes busy and its messages are queued here), the frame is not taken
    // and the device's own ENQ goes out in place of the frame's ACK.
    // ms is what the fault's control line gave, for activeFaults.
    void armSelfBusy(std::function<void(Millis)> turnBusy, int ms = 0) {
        m_selfBusy = std::move(turnBusy);
        m_selfBusyMs = ms;
    }
    enum class CloseAfter { None, Ack, Busy, Ready };
    // Close the connection once: after the ACK of the next host money frame (the frame
    // is taken), after the busy status that follows it, or after the ready status that
    // ends that busy phase.
    void closeAfter(CloseAfter when);
    // True once when the connection is to be closed now (the fault of closeAfter).
    bool takeCloseRequest();
    enum class StatusKind { None, Busy, Ready };
    // Leave out the EOT after the next busy ("a" status 1) or ready (status 0 or 3)
    // status message only.
    void dropEotAfterNext(StatusKind kind) { m_dropEotKind = kind; }
    // Writes the bytes as they are, outside the protocol.
    void sendRaw(const std::string& bytes);

    State state() const { return m_state; }
    std::size_t queued() const { return m_outbox.size(); }
    int collisions() const { return m_collisions; }
    bool silent() const { return m_silent; }
    // The faults now in force, each as the control line that would set it
    // ("silent on", "nak 2", "delay 300"); empty when the link behaves.
    std::vector<std::string> activeFaults() const;
    LinkConfig& config() { return m_config; }

private:
    void handleByte(char byte, Millis now);
    void flushStray();
    void write(const std::string& bytes, Millis now, int delayMs = 0);
    void writeNow(const std::string& bytes);
    void answer(char control, Millis now);
    void answerAndAwaitFrame(char control, Millis now);
    void startFrame(Millis now);
    void startEnquiry(Millis now);
    void sendFrame(Millis now);
    void failCycle(const std::string& why, Millis now);
    void finishFrame(Millis now);
    void deliver(const std::string& text);
    bool isMoney(const std::string& text) const { return m_isMoney && m_isMoney(text); }
    void messageSent(const std::string& text, Millis now);
    void yieldToHost(Millis now);
    void toState(State state, Millis deadline);

    LinkConfig m_config;
    Trace& m_trace;
    Writer m_writer;

    State m_state = State::Idle;
    Millis m_deadline = -1;
    std::string m_frame;  // host frame being assembled: text and ETX
    bool m_sawEtx = false;
    unsigned char m_lastCheck = 0;
    std::string m_accepted;  // acknowledged host frame, waiting for its EOT
    std::string m_stray;     // unexpected bytes of the current read, for the trace
    std::vector<std::string> m_requests;

    std::deque<std::string> m_outbox;
    int m_cycles = 0;       // enquiries made for the message at the head
    int m_frameWrites = 0;  // writes of the frame in the current enquiry
    Millis m_nextSendAt = 0;
    int m_collisions = 0;

    struct DelayedWrite {
        Millis due;
        std::string bytes;
    };
    std::deque<DelayedWrite> m_delayed;

    bool m_silent = false;
    int m_nakFrames = 0;
    int m_badCheckFrames = 0;
    int m_dropEots = 0;
    int m_badAcks = 0;
    bool m_acceptedFirm = false;  // m_accepted got a spoiled ACK: it is taken in any case
    std::function<bool(const std::string&)> m_isMoney;
    std::function<void(Millis)> m_selfBusy;
    int m_selfBusyMs = 0;
    CloseAfter m_closeAfter = CloseAfter::None;
    int m_closeStage = 0;  // 1: the money frame was taken; 2: its busy status went out
    bool m_closeDue = false;
    StatusKind m_dropEotKind = StatusKind::None;
};

const char* linkStateName(DeviceLink::State state);

}  // namespace kxsim
