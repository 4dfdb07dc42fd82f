/*
 * Runs the device's end of an ENQ, frame, EOT dialogue as a state machine with one deadline.
 * Received bytes pass from onBytes() to handleByte(), which moves the state and, once a host frame
 * is complete, hands its text through deliver() to the list that takeRequests() empties. Outgoing
 * messages wait in m_outbox, and the head stays there until the host acknowledges its frame or the
 * enquiries run out. advance() releases delayed writes, acts on an expired deadline and starts the
 * next enquiry, so the caller has to call it by the time nextDeadline() gives. Armed faults bend
 * single steps of this path and count down as they are used.
 */
#include "sim/device_link.h"

#include <algorithm>

#include "sim/link_bytes.h"

namespace kxsim {

namespace {

// How written bytes appear in the trace: a control byte by name, a frame with its
// text and check byte, anything else as printable bytes.
std::string describeOutgoing(const std::string& bytes) {
    if (bytes.size() == 1 && !controlName(bytes[0]).empty()) {
        return controlName(bytes[0]);
    }
    // The first ETX must be the last byte but one: for STX, "ab", ETX and a check byte the size is
    // 5 and the ETX is at 3, so 3 + 2 matches. Bytes that do not fit this shape are shown as plain
    // bytes.
    const std::size_t etx = bytes.find(ETX);
    if (bytes.size() >= 3 && bytes[0] == STX && etx != std::string::npos &&
        etx + 2 == bytes.size()) {
        const std::string text = bytes.substr(1, etx - 1);
        const auto check = static_cast<unsigned char>(bytes.back());
        std::string line = "frame \"" + printable(text) + "\" lrc " + hexByte(check);
        // The check byte is computed again from the text, so a frame spoiled on purpose by
        // sendFrame() is marked as bad in the trace.
        if (check != frameCheckByte(text)) {
            line += " bad (want " + hexByte(frameCheckByte(text)) + ")";
        }
        return line;
    }
    return "bytes \"" + printable(bytes) + "\"";
}

// Status of an "a" message (the digit after the amount), or -1 for other texts.
int statusOf(const std::string& text) {
    // The amount fills positions 1 to 8, so the status digit is at 9 and one more digit follows,
    // which makes 11 the shortest valid length. "a0000125010" gives 1.
    if (text.size() < 11 || text[0] != 'a' || text[9] < '0' || text[9] > '9') {
        return -1;
    }
    return text[9] - '0';
}

const char kSpoiledAck = static_cast<char>(0x86);  // ACK with its top bit flipped

}  // namespace

const char* linkStateName(DeviceLink::State state) {
    switch (state) {
        case DeviceLink::State::Idle:
            return "idle";
        case DeviceLink::State::ReceiveWaitStx:
            return "wait-stx";
        case DeviceLink::State::ReceiveFrame:
            return "frame";
        case DeviceLink::State::ReceiveWaitEot:
            return "wait-eot";
        case DeviceLink::State::SendWaitEnqAck:
            return "wait-ack-enq";
        case DeviceLink::State::SendWaitFrameAck:
            return "wait-ack-frame";
    }
    return "?";
}

// The configuration is the link's own copy, which setAnswerDelay() changes later. The trace is
// kept by reference and has to outlive the link, while the writer may be empty, in which case
// writes are only traced.
DeviceLink::DeviceLink(LinkConfig config, Trace& trace, Writer writer)
    : m_config(config), m_trace(trace), m_writer(std::move(writer)) {}

// State and deadline change together, so a deadline set for one state cannot expire in the next. A
// deadline of -1 means that the state has no time limit.
void DeviceLink::toState(State state, Millis deadline) {
    m_state = state;
    m_deadline = deadline;
}

// Nothing is written here. The message waits until the line is idle, the pause in m_nextSendAt is
// over and the messages before it are done.
void DeviceLink::queueMessage(const std::string& text) {
    m_outbox.push_back(text);
}

std::vector<std::string> DeviceLink::takeRequests() {
    std::vector<std::string> requests;
    requests.swap(m_requests);
    return requests;
}

// Delayed writes are dropped too, or answers meant for the old connection would go out on the next
// one. Armed faults, the configuration and the collision count are kept.
void DeviceLink::reset() {
    if (!m_outbox.empty()) {
        m_trace.fault("dropped " + std::to_string(m_outbox.size()) + " queued message(s)");
    }
    m_outbox.clear();
    m_delayed.clear();
    m_requests.clear();
    m_frame.clear();
    m_accepted.clear();
    m_acceptedFirm = false;
    m_closeDue = false;
    m_stray.clear();
    m_sawEtx = false;
    m_cycles = 0;
    m_frameWrites = 0;
    m_nextSendAt = 0;
    toState(State::Idle, -1);
}

// Counted faults are listed with what is left of them: "nak 3" reads "nak 2" after one refused
// frame and disappears after the third.
std::vector<std::string> DeviceLink::activeFaults() const {
    std::vector<std::string> faults;
    if (m_silent)
        faults.push_back("silent on");
    if (m_nakFrames > 0)
        faults.push_back("nak " + std::to_string(m_nakFrames));
    if (m_badCheckFrames > 0)
        faults.push_back("badlrc " + std::to_string(m_badCheckFrames));
    if (m_dropEots > 0)
        faults.push_back("noeot " + std::to_string(m_dropEots));
    if (m_config.answerDelayMs > 0)
        faults.push_back("delay " + std::to_string(m_config.answerDelayMs));
    if (m_badAcks > 0)
        faults.push_back("badack " + std::to_string(m_badAcks));
    if (m_selfBusy)
        faults.push_back("selfbusy " + std::to_string(m_selfBusyMs));
    if (m_closeAfter != CloseAfter::None)
        faults.push_back(m_closeAfter == CloseAfter::Ack    ? "closeafter ack"
                         : m_closeAfter == CloseAfter::Busy ? "closeafter busy"
                                                            : "closeafter ready");
    if (m_dropEotKind != StatusKind::None)
        faults.push_back(m_dropEotKind == StatusKind::Busy ? "noeot busy" : "noeot ready");
    return faults;
}

void DeviceLink::setSilent(bool silent) {
    m_silent = silent;
    // While silent, advance() leaves the state and its deadline untouched, so an old deadline
    // could expire at once when silence ends. Starting again from Idle avoids that. Queued
    // messages stay and get a new enquiry.
    if (!silent) {
        m_frame.clear();
        m_sawEtx = false;
        m_accepted.clear();
        m_acceptedFirm = false;
        m_frameWrites = 0;
        toState(State::Idle, -1);
    }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void DeviceLink::writeNow(const std::string& bytes) {
    // Tracing happens at the real write, so a delayed answer appears in the trace when it goes out
    // and not when it was decided.
    m_trace.toHost(describeOutgoing(bytes));
    if (m_writer) {
        m_writer(bytes);
    }
}

void DeviceLink::write(const std::string& bytes, Millis now, int delayMs) {
    if (delayMs <= 0 && m_delayed.empty()) {
        writeNow(bytes);
        return;
    }
    // Keep the order of everything written after a delayed answer.
    Millis due = now + std::max(delayMs, 0);
    // With an ACK due at 1300, an ENQ written at 1100 without a delay also gets 1300 and stays
    // behind it. Due times therefore never fall along the queue, and advance() needs to look only
    // at its front.
    if (!m_delayed.empty()) {
        due = std::max(due, m_delayed.back().due);
    }
    m_delayed.push_back(DelayedWrite{due, bytes});
}

void DeviceLink::answer(char control, Millis now) {
    write(std::string(1, control), now, m_config.answerDelayMs);
}

// Answers the host with ACK (the line is granted) or NAK (its frame is refused and may
// come again), and waits for the STX of its next frame.
void DeviceLink::answerAndAwaitFrame(char control, Millis now) {
    answer(control, now);
    // The host's time starts when the answer goes out: with a delay of 300 and a timeout of 1000
    // the deadline is now + 1300. Without the delay in the sum, a slow answer would use up the
    // host's time.
    toState(State::ReceiveWaitStx, now + m_config.answerDelayMs + m_config.hostTimeoutMs);
}

// These bytes go past the queue of delayed writes, so they can overtake a waiting answer, and they
// leave the state and its deadline as they were.
void DeviceLink::sendRaw(const std::string& bytes) {
    if (!bytes.empty()) {
        writeNow(bytes);
    }
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

void DeviceLink::flushStray() {
    // Callers flush before they change the state, because the trace line names the state in which
    // the bytes were ignored.
    if (!m_stray.empty()) {
        m_trace.fromHost("bytes \"" + printable(m_stray) + "\" (ignored in " +
                         linkStateName(m_state) + ")");
        m_stray.clear();
    }
}

// An STX came: the text of a new host frame follows.
void DeviceLink::startFrame(Millis now) {
    m_frame.clear();
    m_sawEtx = false;
    // This one deadline covers the whole frame up to its check byte; further bytes do not extend
    // it.
    toState(State::ReceiveFrame, now + m_config.hostTimeoutMs);
}

void DeviceLink::onBytes(const std::string& bytes, Millis now) {
    if (m_silent) {
        m_trace.fromHost("bytes \"" + printable(bytes) + "\" (silent)");
        return;
    }
    // The bytes are handled before advance() looks at the deadline, so an answer that arrives just
    // as the time runs out still counts. A frame may be spread over several calls, since m_frame
    // and m_sawEtx keep its progress.
    for (const char byte : bytes) {
        handleByte(byte, now);
    }
    flushStray();
    advance(now);
}

void DeviceLink::closeAfter(CloseAfter when) {
    m_closeAfter = when;
    // Arming again starts the sequence over, so a money request delivered earlier does not count
    // for the new setting.
    m_closeStage = 0;
}

bool DeviceLink::takeCloseRequest() {
    // The request stays pending while delayed writes wait, so the caller has to ask again after a
    // later advance().
    if (!m_closeDue || !m_delayed.empty()) {
        return false;  // the bytes written before the close go out first
    }
    m_closeDue = false;
    return true;
}

void DeviceLink::deliver(const std::string& text) {
    m_acceptedFirm = false;
    // Only the first money request after arming starts the sequence that messageSent() finishes.
    // The Ack variant never gets here armed, because finishFrame() clears it before it delivers.
    if ((m_closeAfter == CloseAfter::Busy || m_closeAfter == CloseAfter::Ready) &&
        m_closeStage == 0 && isMoney(text)) {
        m_closeStage = 1;
    }
    m_requests.push_back(text);
    m_nextSendAt = 0;  // the line is free again: waiting messages may go at once
}

void DeviceLink::yieldToHost(Millis now) {
    ++m_collisions;
    m_trace.fault(std::string("collision: host ENQ in ") + linkStateName(m_state) +
                  ", device yields");
    // The message stays at the head of m_outbox, and the enquiry given up here still counts in
    // m_cycles. deliver() ends the hold early by setting m_nextSendAt back to 0.
    m_frameWrites = 0;
    // Hold the message until the host's request is through (or the host gives up).
    m_nextSendAt = now + m_config.hostTimeoutMs;
    answerAndAwaitFrame(ACK, now);
}

// Expects m_frame to end with the ETX and m_lastCheck to hold the byte after it. The order of the
// tests matters: a wrong check byte is refused before any fault is looked at, so the counted
// faults are used up by good frames only.
void DeviceLink::finishFrame(Millis now) {
    std::string text = m_frame.substr(0, m_frame.size() - 1);  // without the ETX
    m_frame.clear();
    m_sawEtx = false;
    const unsigned char got = m_lastCheck;
    const unsigned char want = frameCheckByte(text);
    const std::string shown = "frame \"" + printable(text) + "\" lrc " + hexByte(got);
    if (got != want) {
        m_trace.fromHost(shown + " bad (want " + hexByte(want) + ")");
        answerAndAwaitFrame(NAK, now);
        return;
    }
    m_trace.fromHost(shown + " ok");
    if (m_nakFrames > 0) {
        --m_nakFrames;
        m_trace.fault("NAK for a good frame (" + std::to_string(m_nakFrames) + " more)");
        answerAndAwaitFrame(NAK, now);
        return;
    }
    if (m_selfBusy && isMoney(text)) {
        // Its own busy status crossed the frame: the device does not take the frame,
        // and its ENQ goes out where the ACK would have.
        const auto turnBusy = std::move(m_selfBusy);
        // The handler is taken out before it runs, so it fires once, and arming it again from
        // inside the call would not be wiped out afterwards.
        m_selfBusy = nullptr;
        m_trace.fault("turned busy by itself before \"" + printable(text) +
                      "\": ENQ in place of the ACK, the frame is not taken");
        turnBusy(now);
        toState(State::Idle, -1);
        if (!m_outbox.empty()) {
            // The enquiry starts here and not in advance(), which could still be holding the
            // message back because of m_nextSendAt.
            startEnquiry(now);
        }
        return;
    }
    if (m_badAcks > 0) {
        --m_badAcks;
        m_trace.fault("ACK sent as 0x86 (" + std::to_string(m_badAcks) +
                      " more); the frame is taken");
        write(std::string(1, kSpoiledAck), now, m_config.answerDelayMs);
        // If the host answers the spoiled ACK with a new STX, this flag makes handleByte() deliver
        // the frame where it would otherwise drop it.
        m_acceptedFirm = true;
    } else {
        answer(ACK, now);
    }
    if (m_closeAfter == CloseAfter::Ack && isMoney(text)) {
        m_closeAfter = CloseAfter::None;
        m_trace.fault("closing the connection after the ACK of \"" + printable(text) +
                      "\"; the frame is taken");
        // No EOT can be awaited on a connection about to close, so the text is delivered right
        // away. A delayed ACK still goes out first, because takeCloseRequest() waits for it.
        deliver(text);
        m_closeDue = true;
        toState(State::Idle, -1);
        return;
    }
    m_accepted = text;
    toState(State::ReceiveWaitEot, now + m_config.answerDelayMs + m_config.hostTimeoutMs);
}

// A message of the device went through (the host acknowledged its frame).
void DeviceLink::messageSent(const std::string& text, Millis now) {
    const int status = statusOf(text);
    bool dropEot = false;
    if (m_dropEots > 0) {
        --m_dropEots;
        dropEot = true;
    } else if ((m_dropEotKind == StatusKind::Busy && status == 1) ||
               (m_dropEotKind == StatusKind::Ready && (status == 0 || status == 3))) {
        m_dropEotKind = StatusKind::None;
        dropEot = true;
    }
    if (dropEot) {
        m_trace.fault("EOT left out after \"" + printable(text) + "\"");
    } else {
        write(std::string(1, EOT), now);
    }
    bool close = false;
    // For Ready the steps are: money request delivered (stage 1), status 1 sent (stage 2), status
    // 0 or 3 sent, then close. Busy closes at the second step. A status 2 in between changes
    // nothing.
    if (m_closeStage == 1 && status == 1) {
        if (m_closeAfter == CloseAfter::Busy) {
            close = true;
        } else if (m_closeAfter == CloseAfter::Ready) {
            m_closeStage = 2;
        }
    } else if (m_closeStage == 2 && (status == 0 || status == 3)) {
        close = true;
    }
    if (close) {
        m_trace.fault("closing the connection after \"" + printable(text) + "\"");
        m_closeAfter = CloseAfter::None;
        m_closeStage = 0;
        m_closeDue = true;
    }
}

void DeviceLink::handleByte(char byte, Millis now) {
    const std::string name = controlName(byte);
    auto traceControl = [&]() {
        flushStray();
        m_trace.fromHost(name);
    };

    switch (m_state) {
        case State::Idle:
            if (byte == ENQ) {
                traceControl();
                answerAndAwaitFrame(ACK, now);
            } else if (byte == EOT || byte == ACK || byte == NAK) {
                traceControl();
            } else {
                m_stray.push_back(byte);
            }
            return;

        case State::ReceiveWaitStx:
            if (byte == STX) {
                flushStray();
                startFrame(now);
            } else if (byte == EOT) {
                traceControl();
                toState(State::Idle, -1);
            } else if (byte == ENQ) {
                traceControl();
                answerAndAwaitFrame(ACK, now);
            } else {
                m_stray.push_back(byte);
            }
            return;

        case State::ReceiveFrame:
            // The byte after the ETX is the check byte whatever its value, so this test comes
            // first. A check byte that equals ETX or EOT must not be read as a control byte.
            if (m_sawEtx) {
                m_lastCheck = static_cast<unsigned char>(byte);
                finishFrame(now);
                return;
            }
            m_frame.push_back(byte);
            if (byte == ETX) {
                m_sawEtx = true;
                return;
            }
            // The ETX has returned above, so only text is counted: with a limit of 64 a text of 64
            // characters passes and the 65th brings the NAK. What is left of the frame then
            // arrives in ReceiveWaitStx.
            if (m_frame.size() > m_config.maxFrameText) {
                m_trace.fault("frame longer than " + std::to_string(m_config.maxFrameText) +
                              " characters: \"" + printable(m_frame) + "\"");
                m_frame.clear();
                answerAndAwaitFrame(NAK, now);
            }
            return;

        case State::ReceiveWaitEot:
            if (byte == EOT) {
                traceControl();
                deliver(m_accepted);
                m_accepted.clear();
                toState(State::Idle, -1);
            } else if (byte == STX) {
                flushStray();
                if (m_acceptedFirm) {
                    // The device took that frame when it sent its (spoiled) ACK.
                    m_trace.fault("new frame instead of EOT; the acknowledged one is taken");
                    deliver(m_accepted);
                } else {
                    // A host that missed the ACK sends its frame again. Dropping the first copy
                    // keeps the same request from being delivered twice.
                    m_trace.fault("new frame instead of EOT; the previous one is dropped");
                }
                m_accepted.clear();
                startFrame(now);
            } else if (byte == ENQ) {
                traceControl();
                m_trace.fault("ENQ instead of EOT; the frame is taken");
                deliver(m_accepted);
                m_accepted.clear();
                answerAndAwaitFrame(ACK, now);
            } else {
                m_stray.push_back(byte);
            }
            return;

        case State::SendWaitEnqAck:
            if (byte == ACK) {
                traceControl();
                sendFrame(now);
            } else if (byte == ENQ) {
                traceControl();
                yieldToHost(now);
            } else if (byte == NAK || byte == EOT) {
                traceControl();
                failCycle(std::string("host answered the ENQ with ") + name, now);
            } else {
                m_stray.push_back(byte);
            }
            return;

        case State::SendWaitFrameAck:
            if (byte == ACK) {
                traceControl();
                // The text is copied because messageSent() needs it after the entry is gone. Only
                // at this ACK does a message leave the queue as sent.
                const std::string sent = m_outbox.front();
                m_outbox.pop_front();
                m_cycles = 0;
                m_frameWrites = 0;
                messageSent(sent, now);
                m_nextSendAt = now + m_config.gapMs;
                toState(State::Idle, -1);
            } else if (byte == NAK) {
                traceControl();
                // With a limit of 3, the first and second NAK each bring another write, and the
                // third ends the enquiry through failCycle().
                if (m_frameWrites < m_config.maxFrameWrites) {
                    sendFrame(now);
                } else {
                    failCycle("frame refused " + std::to_string(m_frameWrites) + " times", now);
                }
            } else if (byte == ENQ) {
                traceControl();
                yieldToHost(now);
            } else if (byte == EOT) {
                traceControl();
                failCycle("host ended the transmission", now);
            } else {
                m_stray.push_back(byte);
            }
            return;
    }
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void DeviceLink::startEnquiry(Millis now) {
    // Counts enquiries for the message at the head, answered or not, while the frame writes start
    // again from 0 with each enquiry.
    ++m_cycles;
    m_frameWrites = 0;
    write(std::string(1, ENQ), now);
    toState(State::SendWaitEnqAck, now + m_config.replyTimeoutMs);
}

void DeviceLink::sendFrame(Millis now) {
    // The frame is built anew for each write, so a spoiled check byte does not carry over to a
    // resend. Flipping all bits always gives a different value, for example 0x35 becomes 0xCA. The
    // fault counts writes, not messages.
    std::string frame = buildFrame(m_outbox.front());
    if (m_badCheckFrames > 0) {
        --m_badCheckFrames;
        frame.back() = static_cast<char>(static_cast<unsigned char>(frame.back()) ^ 0xFF);
        m_trace.fault("wrong check byte in the next frame (" + std::to_string(m_badCheckFrames) +
                      " more)");
    }
    ++m_frameWrites;
    write(frame, now);
    toState(State::SendWaitFrameAck, now + m_config.replyTimeoutMs);
}

void DeviceLink::failCycle(const std::string& why, Millis now) {
    m_trace.fault(why);
    write(std::string(1, EOT), now);
    m_frameWrites = 0;
    toState(State::Idle, -1);
    // With maxCycles at 15, the message is dropped when its 15th enquiry fails, and the next one
    // starts with a fresh count. The retry pause below applies in both cases.
    if (m_cycles >= m_config.maxCycles && !m_outbox.empty()) {
        m_trace.fault("gave up \"" + printable(m_outbox.front()) + "\" after " +
                      std::to_string(m_cycles) + " enquiries");
        m_outbox.pop_front();
        m_cycles = 0;
    }
    m_nextSendAt = now + m_config.retryMs;
}

// Delayed writes go first, and also while silent, since they were decided earlier. A timeout that
// ends in Idle can be followed by a new enquiry in the same call if m_nextSendAt allows it.
void DeviceLink::advance(Millis now) {
    while (!m_delayed.empty() && m_delayed.front().due <= now) {
        const std::string bytes = m_delayed.front().bytes;
        m_delayed.pop_front();
        writeNow(bytes);
    }
    if (m_silent) {
        return;
    }
    if (m_deadline >= 0 && now >= m_deadline) {
        switch (m_state) {
            case State::ReceiveWaitStx:
                m_trace.fault("no frame from the host in time");
                toState(State::Idle, -1);
                break;
            case State::ReceiveFrame:
                m_trace.fault("host frame not ended in time: \"" + printable(m_frame) + "\"");
                m_frame.clear();
                m_sawEtx = false;
                // The NAK gives the host another chance to send the frame; if nothing comes, the
                // ReceiveWaitStx deadline returns the line to Idle.
                answerAndAwaitFrame(NAK, now);
                break;
            case State::ReceiveWaitEot:
                m_trace.fault("no EOT after the frame; the frame is taken");
                // The ACK has already told the host that its frame arrived, so the request counts
                // even without the EOT.
                deliver(m_accepted);
                m_accepted.clear();
                toState(State::Idle, -1);
                break;
            case State::SendWaitEnqAck:
                failCycle("no answer to ENQ", now);
                break;
            case State::SendWaitFrameAck:
                failCycle("no answer to the frame", now);
                break;
            case State::Idle:
                m_deadline = -1;
                break;
        }
    }
    // An enquiry waits until the delayed writes are out. Otherwise its ENQ would be queued behind
    // them while its reply timeout was already running.
    if (m_state == State::Idle && !m_outbox.empty() && now >= m_nextSendAt && m_delayed.empty()) {
        startEnquiry(now);
    }
}

// Mirrors the conditions in advance(): a case added there needs its time here, or the caller
// sleeps past it. The result may lie in the past, for example when deliver() has set m_nextSendAt
// to 0, and then means at once.
Millis DeviceLink::nextDeadline() const {
    Millis next = -1;
    auto consider = [&next](Millis t) {
        if (t >= 0 && (next < 0 || t < next)) {
            next = t;
        }
    };
    if (!m_delayed.empty()) {
        consider(m_delayed.front().due);
    }
    if (m_silent) {
        return next;
    }
    consider(m_deadline);
    if (m_state == State::Idle && !m_outbox.empty() && m_delayed.empty()) {
        consider(m_nextSendAt);
    }
    return next;
}

}  // namespace kxsim
