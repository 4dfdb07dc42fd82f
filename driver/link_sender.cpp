// Sending one request frame: ENQ, ACK, frame, ACK, EOT, with resends.
#include <chrono>
#include <thread>

#include "driver/CProtocol.h"
#include "driver/KXLogg.h"
#include "driver/link_protocol.h"

namespace {

constexpr int kMaxCycles = 14;  // CompleteResends above this gives up (15 cycles)
constexpr int kAckWaitMs = 250;
constexpr int kBackOffMs = 100;

}  // namespace

int CProtocol::sendRequest(const unsigned char* request) {
    CKXportLinux* port = thePort;
    if (!port) {
        return -1;
    }
    SendState state = Send_Command;
    short CompleteResends = -1;
    short nResends = 0;
    // Every step below is bounded (waits of at most 250 ms, bounded drops of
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
                    state = Wait_for_ACK_after_ENQ;
                } else {
                    logError("Send_Command: Send ENQ Failed");
                    state = Comm_Failure_Send;
                }
                break;

            case Wait_for_ACK_after_ENQ: {
                const Event event = port->waitForMultipleEvents(false, 0, kAckWaitMs);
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
                            state = Wait_for_ACK_after_data;
                        } else {
                            logError("Wait_for_ACK_after_ENQ: Send Frame Failed");
                            state = Comm_Failure_Send;
                        }
                    } else if (port->sendEOT()) {
                        // The device wants to send too (or is talking): give the
                        // line back and try again shortly.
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
                const Event event = port->waitForMultipleEvents(false, 0, kAckWaitMs);
                if (event == TIMEOUT_EVENT) {
                    if (port->sendEOT()) {
                        state = Send_Command;
                    } else {
                        logError("Wait_for_ACK_after_data: Send EOT Failed");
                        state = Comm_Failure_Send;
                    }
                } else if (event == PORT_EVENT) {
                    unsigned char byte = 0;
                    if (!port->readByte(true, byte)) {
                        logError("Wait_for_ACK_after_data: ReadByte failed");
                        state = Comm_Failure_Send;
                    } else if (byte == ACK) {
                        port->sendEOT();  // the request is complete even if this fails
                        if (request[1] == 'C') {
                            fZeroAmount = true;
                        }
                        LOGMSGFrame(request, COM2KX);
                        return 1;
                    } else if (byte == NAK && nResends <= 2) {
                        ++nResends;
                        std::this_thread::sleep_for(std::chrono::milliseconds(kBackOffMs));
                        if (!sendFrame(request)) {
                            logError("Wait_for_ACK_after_data: Send Frame Failed");
                            state = Comm_Failure_Send;
                        }
                    } else {
                        port->sendEOT();
                        state = Send_Command;
                    }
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
