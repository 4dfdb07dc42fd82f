// Sending one request frame: ENQ, ACK, frame, ACK, EOT, with resends.
//
// A money request (a payout, dispense, change or regret) is written at most once
// per call unless the device refuses the frame with NAK: once it went out, a
// missing or garbled acknowledgement is no proof that the device did not take it
// (it may have, and carry it out), so the frame is not written again and the
// request ends as sent but not confirmed; the logic then goes by the device's own
// messages. Every answer is awaited a while past its usual 250 ms, so that a late
// ACK counts for the byte it answers and is never taken for the answer to the
// next enquiry.
#include "driver/link_sender.h"

#include <chrono>
#include <thread>

#include "common/device_request.h"
#include "driver/CProtocol.h"
#include "driver/KXLogg.h"
#include "driver/link_frame.h"
#include "driver/port_handover.h"

using namespace kxdriver;

namespace {

constexpr int kMaxCycles = 14;  // CompleteResends above this gives up (15 cycles)
constexpr int kBackOffMs = 100;
// How long after its enquiry, and after its frame, a late ACK is still taken as
// their answer (the usual wait is 250 ms).
constexpr std::chrono::milliseconds kEnquiryAnswerLimit{500};
constexpr std::chrono::milliseconds kFrameAnswerLimit{1000};

using Clock = std::chrono::steady_clock;

// Milliseconds until `until`, at least 0.
int msUntil(Clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

int CProtocol::sendRequest(const unsigned char* request, bool yieldToDevice) {
    CKXportLinux* port = thePort;
    if (!port) {
        return -1;
    }
    SendState state = Send_Command;
    short CompleteResends = -1;
    short nResends = 0;
    const bool money = frameCarriesMoney(request + 1);
    // The frame of a money request went out and no NAK has refused it since.
    bool frameOut = false;
    Clock::time_point answerDue = Clock::now();
    auto notConfirmed = [&](const char* why) {
        port->sendEOT();  // a device waiting for the end takes the frame as ended
        LOGMSGFrame(request, KXERROR);
        logError(why);
        return kSentNotConfirmed;
    };
    // Every step below is bounded (waits of at most 1 s, bounded drops of
    // waiting input); the whole request is bounded by kSenderLimit, and ends
    // at its next step when the driver is being stopped.
    const auto deadline = std::chrono::steady_clock::now() + kSenderLimit;
    for (;;) {
        if (state != Too_Many_Resends) {
            const char* why =
                g_portHandover.stopping()
                    ? "CProtocol::sendRequest: the driver is being stopped: returning"
                : std::chrono::steady_clock::now() >= deadline
                    ? "CProtocol::sendRequest: the request kept the port longer than its limit: "
                      "returning"
                    : nullptr;
            if (why && frameOut) {
                return notConfirmed(why);
            }
            if (why) {
                LOGMSGFrame(request, KXERROR);
                logError(why);
                g_portHandover.setSenderDone(true);
                return 0;
            }
        }
        switch (state) {
            case Send_Command:
                ++CompleteResends;
                if (CompleteResends > kMaxCycles) {
                    state = Too_Many_Resends;
                } else if (port->sendENQ()) {
                    nResends = 0;
                    answerDue = Clock::now() + kEnquiryAnswerLimit;
                    state = Wait_for_ACK_after_ENQ;
                } else {
                    logError("Send_Command: Send ENQ Failed");
                    state = Comm_Failure_Send;
                }
                break;

            case Wait_for_ACK_after_ENQ: {
                const Event event = port->waitForMultipleEvents(false, 0, msUntil(answerDue));
                if (event == TIMEOUT_EVENT) {
                    if (port->sendEOT()) {
                        state = Send_Command;
                    } else {
                        logError("Wait_for_ACK_after_ENQ: Send EOT Failed");
                        state = Comm_Failure_Send;
                    }
                } else if (event == PORT_EVENT) {
                    unsigned char byte = 0;
                    if (!port->readByte(true, byte)) {
                        logError("Wait_for_ACK_after_ENQ: ReadByte failed");
                        state = Comm_Failure_Send;
                    } else if (byte == ACK) {
                        std::this_thread::yield();
                        if (sendFrame(request)) {
                            ++nResends;
                            frameOut = money;
                            answerDue = Clock::now() + kFrameAnswerLimit;
                            state = Wait_for_ACK_after_data;
                        } else {
                            logError("Wait_for_ACK_after_ENQ: Send Frame Failed");
                            state = Comm_Failure_Send;
                        }
                    } else if (port->sendEOT()) {
                        // The device wants to send too (or is talking): give the
                        // line back and try again shortly.
                        if (byte == ENQ && yieldToDevice) {
                            return kDeviceSendsFirst;  // the caller gives the port back
                        }
                        state = Wait_for_EOT_or_TIME;
                    } else {
                        logError("Wait_for_ACK_after_ENQ: Send EOT Failed");
                        state = Comm_Failure_Send;
                    }
                } else {
                    logError(
                        event == EXIT_EVENT
                            ? "CProtocol::sendRequest: Wait_for_ACK_after_ENQ: EXIT_EVENT signaled"
                        : event == EVENT_ERROR
                            ? "CProtocol::sendRequest: Wait_for_ACK_after_ENQ: EVENT_ERROR signaled"
                            : "CProtocol::sendRequest: Wait_for_ACK_after_ENQ: Unknown event "
                              "signaled");
                    state = Comm_Failure_Send;
                }
                break;
            }

            case Wait_for_ACK_after_data: {
                // Once the time is up, bytes that keep coming do not prolong the wait.
                const Event event = Clock::now() >= answerDue
                                        ? TIMEOUT_EVENT
                                        : port->waitForMultipleEvents(false, 0, msUntil(answerDue));
                if (event == TIMEOUT_EVENT) {
                    if (frameOut) {
                        return notConfirmed(
                            "CProtocol::sendRequest: Wait_for_ACK_after_data: no acknowledgement, "
                            "the frame is not sent again: returning");
                    }
                    if (port->sendEOT()) {
                        state = Send_Command;
                    } else {
                        logError("Wait_for_ACK_after_data: Send EOT Failed");
                        state = Comm_Failure_Send;
                    }
                } else if (event == PORT_EVENT) {
                    unsigned char byte = 0;
                    // One byte: a byte in place of the ACK may be followed by the
                    // ACK itself, which must not be dropped.
                    if (!port->readByte(false, byte)) {
                        logError("Wait_for_ACK_after_data: ReadByte failed");
                        state = Comm_Failure_Send;
                    } else if (byte == ACK) {
                        port->sendEOT();  // the request is complete even if this fails
                        if (request[1] == frameLetter(REQUEST_DISPENSE)) {
                            fZeroAmount = true;
                        }
                        LOGMSGFrame(request, COM2KX);
                        return 1;
                    } else if (byte == ENQ && frameOut) {
                        // The device wants to send in place of acknowledging.
                        port->sendEOT();
                        LOGMSGFrame(request, KXERROR);
                        logError(
                            "CProtocol::sendRequest: Wait_for_ACK_after_data: the device sends "
                            "first, the frame is not sent again: returning");
                        return kSentDeviceSpokeFirst;
                    } else if (byte == NAK) {
                        // The device says it did not take the frame.
                        frameOut = false;
                        if (nResends <= 2) {
                            ++nResends;
                            std::this_thread::sleep_for(std::chrono::milliseconds(kBackOffMs));
                            if (sendFrame(request)) {
                                frameOut = money;
                                answerDue = Clock::now() + kFrameAnswerLimit;
                            } else {
                                logError("Wait_for_ACK_after_data: Send Frame Failed");
                                state = Comm_Failure_Send;
                            }
                        } else {
                            port->sendEOT();
                            state = Send_Command;
                        }
                    }
                    // Any other byte is not the answer: the ACK may still come
                    // until answerDue.
                } else {
                    logError(
                        event == EXIT_EVENT
                            ? "CProtocol::sendRequest: Wait_for_ACK_after_data: EXIT_EVENT signaled"
                        : event == EVENT_ERROR ? "CProtocol::sendRequest: Wait_for_ACK_after_data: "
                                                 "EVENT_ERROR signaled"
                                               : "CProtocol::sendRequest: Wait_for_ACK_after_data: "
                                                 "Unknown event signaled");
                    state = Comm_Failure_Send;
                }
                break;
            }

            case Wait_for_EOT_or_TIME:
                port->waitForMultipleEvents(false, 0, kBackOffMs);
                state = Send_Command;
                break;

            case Comm_Failure_Send:
                port->serialFlushAll();
                port->clearPortError();
                if (frameOut) {
                    return notConfirmed(
                        "CProtocol::sendRequest: Comm_Failure_Send: the frame is not sent again: "
                        "returning");
                }
                if (CompleteResends + 1 > kMaxCycles) {
                    logError("CProtocol::sendRequest: Comm_Failure_Send: returning");
                    g_portHandover.setSenderDone(true);
                    return -1;
                }
                state = Send_Command;
                break;

            case Too_Many_Resends:
            default:
                LOGMSGFrame(request, KXERROR);
                logError("CProtocol::sendRequest: Too_Many_Resends: returning");
                g_portHandover.setSenderDone(true);
                return 0;
        }
    }
}
