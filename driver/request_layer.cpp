// Requests from the logic library: refusals from the device's last status,
// the request frames and the answers.
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "common/KXLangSupport.h"
#include "common/device_request.h"
#include "common/device_status.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "driver/CProtocol.h"
#include "driver/DriverTestHooks.h"
#include "driver/KXLogg.h"
#include "driver/callback_delivery.h"
#include "driver/last_delivered.h"
#include "driver/driver_pipes.h"
#include "driver/command_answer.h"
#include "driver/link_frame.h"
#include "driver/link_sender.h"
#include "driver/port_handover.h"

using namespace kxdriver;

namespace {

constexpr std::size_t kMaxRequestLength = 256;
constexpr std::chrono::milliseconds kIdleWait{10000};
constexpr std::chrono::milliseconds kStepAsideWait{10000};
// A money request whose enquiry met the device's gives the line back this often
// at most, each time until the device's message has come or this long.
constexpr int kMaxHandBacks = 2;
constexpr std::chrono::milliseconds kHandBackWait{1200};

// The port belongs to the request from construction to destruction (also
// when the request ends by an exception).
class SenderClaim {
public:
    SenderClaim() { g_portHandover.setSenderDone(false); }
    ~SenderClaim() { g_portHandover.setSenderDone(true); }
    SenderClaim(const SenderClaim&) = delete;
    SenderClaim& operator=(const SenderClaim&) = delete;
};

// With the port claimed: takes it at once when the protocol thread waits on an
// idle line and no byte of the device waits on the port; otherwise signals the
// thread to step aside (the caller waits for that).
void takePort() {
    CKXportLinux* port = thePort;
    if (!port || !g_portHandover.takeIdleLine([port]() { return port->getNoInQueue() == 0; })) {
        writeSignal(g_hSendEvent, 's');
    }
}

// "X, FS, translated text".
std::string errorAnswer(const char* text) {
    return failureAnswer(KXLangSupport::getText(text));
}

void writeAnswer(char* Ans, const std::string& answer) {
    kxCopyText(Ans, KX_MESSAGE_CAPACITY, answer);
}

std::string localClock(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32] = "";
    std::strftime(buffer, sizeof(buffer), format, &local);
    return buffer;
}

const char* operationName(char letter) {
    switch (letter) {
        case REQUEST_LOGIN:
            return "openKX";
        case REQUEST_LOGOUT:
            return "closeKX";
        case REQUEST_DISPENSE:
            return "payoutKX";
        case REQUEST_ASK_PAYOUT:
            return "askPayoutKX";
        case REQUEST_KEY_COMMAND:
            return "keyCommandKX";
        case REQUEST_PAYOUT:
            return "payoutVer2KX";
        case REQUEST_DISABLE_PAYIN:
            return "disableCashInputKX";
        case REQUEST_ENABLE_PAYIN:
            return "enableCashInputKX";
        case REQUEST_VERIFY:
            return "verifyKX";
        default:
            return "unknown";
    }
}

}  // namespace

int CProtocol::startRequest(const char* Req, char* Ans) {
    const std::string req =
        Req ? std::string(Req, ::strnlen(Req, kMaxRequestLength)) : std::string();
    const char letter = req.empty() ? '\0' : req[0];
    logDebug("CProtocol::startRequest(" + req + ") starting");

    auto notInitiated = [&]() {
        KXLogg::LogMessage(std::string(1, letter), CAPI2COM, KXLOG);
        const std::string answer = errorAnswer("Not initiated");
        writeAnswer(Ans, answer);
        logError(answer);
        logError("CProtocol::startRequest not initiated, returning error.");
        return KX_STATUS_ERROR;
    };
    if (!g_bInitiated) {
        return notInitiated();
    }
    // A waiting request made from inside a delivery must not hold up the
    // delivery of the answer it waits for, nor the request in progress that
    // may wait for this very callback to return.
    if (kxdelivery::onDeliveryThread()) {
        kxdelivery::handOverQueue();
        releaseCommandAnswerWait();
    }
    KxLockGuard serialised(m_requestMutex);
    if (!g_bInitiated) {
        return notInitiated();
    }

    // The request claims the port from here on: the protocol thread ends the
    // message it is receiving, or steps aside by itself once the request has
    // waited long enough (a device that keeps the line busy). However the
    // request ends, the port goes back to the protocol thread.
    m_lineMark = g_portHandover.stepAsideCount();
    SenderClaim claim;
    g_portHandover.waitForLine(m_lineMark, kIdleWait);
    kxdelivery::clearLastDeliveredFirstChar();

    const RequestReader request(req);
    const char status = KX_Status;
    const char mode = KX_Mode;
    const bool login = letter == REQUEST_LOGIN;
    const bool verify = letter == REQUEST_VERIFY;
    const bool logout = letter == REQUEST_LOGOUT;
    const bool keyCommand = letter == REQUEST_KEY_COMMAND;
    const bool reset = keyCommand && request.field(FIELD_KEY)[0] == KEY_RESET;
    REQUESTANSWER refusal = ANSWER_DONE;
    int refusalStatus = KX_STATUS_OK;
    const char* refusalText = nullptr;
    if (status == deviceStatusDigit(DEVICE_BUSY) &&
        !(login || verify || (logout && bAllowLogoutWhileBusy))) {
        refusal = ANSWER_BUSY;
        refusalStatus = KX_STATUS_BUSY;
        refusalText = "CProtocol::startRequest: Kovantrix is busy";
    } else if (status == deviceStatusDigit(DEVICE_ERROR) && !(login || logout || verify || reset)) {
        refusal = ANSWER_ERROR;
        refusalStatus = KX_STATUS_ERROR;
        refusalText = "CProtocol::startRequest: Kovantrix has error(s)";
    } else if (mode == deviceModeDigit(DEVICE_CLOSED) && !(login || verify || keyCommand)) {
        refusal = ANSWER_CLOSED;
        refusalStatus = KX_STATUS_CLOSED;
        refusalText = "CProtocol::startRequest: Kovantrix is closed";
    }
    if (refusal != ANSWER_DONE) {
        logError("CProtocol::startRequest nReturn != KX_STATUS_OK");
        logDebug(std::string(1, letter));
        logDebug(refusalText);
        const std::string answer = requestAnswer(letter, refusal);
        writeAnswer(Ans, answer);
        logError(answer);
        logDebug("CProtocol::startRequest(" + req + ") returning");
        return refusalStatus;
    }

    logDebug(std::string("CProtocol::startRequest calling ") + operationName(letter));
    int nReturn = KX_STATUS_ERROR;
    switch (letter) {
        case REQUEST_LOGIN:
            nReturn = openKX(req, Ans);
            break;
        case REQUEST_LOGOUT:
            nReturn = closeKX(req, Ans);
            break;
        case REQUEST_DISPENSE:
            nReturn = payoutKX(req, Ans);
            break;
        case REQUEST_ASK_PAYOUT:
            nReturn = askPayoutKX(req, Ans);
            break;
        case REQUEST_KEY_COMMAND:
            nReturn = keyCommandKX(req, Ans);
            break;
        case REQUEST_PAYOUT:
            nReturn = payoutVer2KX(req, Ans);
            break;
        case REQUEST_DISABLE_PAYIN:
            nReturn = disableCashInputKX(req, Ans);
            break;
        case REQUEST_ENABLE_PAYIN:
            nReturn = enableCashInputKX(req, Ans);
            break;
        case REQUEST_VERIFY:
            nReturn = verifyKX(req, Ans);
            break;
        default:
            writeAnswer(Ans, errorAnswer("Unknown command"));
            nReturn = KX_STATUS_INPUT_PARAM_ERROR;
            break;
    }
    logDebug(Ans ? std::string(Ans, ::strnlen(Ans, KX_MESSAGE_CAPACITY)) : std::string());
    if (nReturn == KX_STATUS_OK) {
        logDebug("CProtocol::startRequest(" + req + ") returning KX_STATUS_OK");
    } else {
        logDebug("CProtocol::startRequest(" + req + ") returning nReturn != KX_STATUS_OK");
        logError("CProtocol::startRequest returning nReturn != KX_STATUS_OK");
    }
    return nReturn;
}

int CProtocol::performRequest(char letter, const std::string& text, bool waits, char* Ans,
                              int* result, int* receiveStatus) {
    // Frame: STX, text, ETX, check byte.
    std::memset(request_buffer, 0, sizeof(request_buffer));
    request_buffer[0] = STX;
    std::memcpy(request_buffer + 1, text.data(), text.size());
    request_buffer[text.size() + 1] = ETX;
    buildLRC(request_buffer, static_cast<int>(text.size() + 1));

    // Take the port at once when the line is idle, or else once the protocol
    // thread has stepped aside (the request claimed it in startRequest).
    g_portHandover.setSenderDone(false);
    takePort();
    int sent = 0;
    bool busyMeanwhile = false;
    const bool money = frameCarriesMoney(request_buffer + 1);
    for (int handBacks = 0;; ++handBacks) {
        if (!g_portHandover.waitForStepAside(m_lineMark, kStepAsideWait)) {
            logError(g_portHandover.stopping()
                         ? "CProtocol::sendRequest: the driver is being stopped, request not sent"
                         : "CProtocol::sendRequest: the line did not become free for sending");
            break;
        }
        kxTestFaultPoint("request");
        // A device that reported busy while the request waited for the line
        // went busy by itself: a money request is refused as at its start,
        // before any of it reaches the device.
        busyMeanwhile = money && KX_Status == deviceStatusDigit(DEVICE_BUSY);
        if (busyMeanwhile) {
            break;
        }
        sent = sendRequest(request_buffer, money && handBacks < kMaxHandBacks);
        if (sent != kDeviceSendsFirst) {
            break;
        }
        // The device's ENQ met ours before the frame went out: the line goes
        // back to the protocol thread for the device's message (it may be a
        // busy status, which then refuses the request above), then the
        // request takes it again.
        logDebug("CProtocol::performRequest: the device sends first, the line is given back");
        sent = 0;
        m_lineMark = g_portHandover.stepAsideCount();
        resetCommandAnswer();
        g_portHandover.setSenderDone(true);
        bool takenIn = false;
        waitForCommandAnswer(kHandBackWait, takenIn);
        g_portHandover.setSenderDone(false);
        takePort();
    }
    // The answer signal is reset before the protocol thread gets the port
    // back, so a quick answer from the device is never missed.
    resetCommandAnswer();
    g_portHandover.setSenderDone(true);
    if (busyMeanwhile) {
        logDebug("CProtocol::startRequest: Kovantrix is busy");
        writeAnswer(Ans, requestAnswer(letter, ANSWER_BUSY));
        return KX_STATUS_BUSY;
    }
    if (result) {
        *result = sent;
    }
    if (sent == kSentDeviceSpokeFirst) {
        logError(
            "CProtocol::performRequest: the frame went out, the device sent its own message in "
            "place of confirming it");
        writeAnswer(Ans, requestAnswer(letter, ANSWER_DEVICE_SPOKE_FIRST));
        return KX_STATUS_SENDFAILED;
    }
    if (sent == kSentNotConfirmed) {
        // Not sent again, and no answer awaited: the logic library follows the
        // device's own messages.
        logError("CProtocol::performRequest: the frame went out, the device did not confirm it");
        writeAnswer(Ans, requestAnswer(letter, ANSWER_NOT_CONFIRMED));
        return KX_STATUS_SENDFAILED;
    }
    if (sent == -1) {
        writeAnswer(Ans, errorAnswer("Port error"));
        return KX_STATUS_PORT_ERROR;
    }
    if (sent == 0) {
        writeAnswer(Ans, errorAnswer("Send failed"));
        return KX_STATUS_SENDFAILED;
    }
    if (!waits) {
        writeAnswer(Ans, requestAnswer(letter, ANSWER_DONE));
        return KX_STATUS_OK;
    }
    // A stop that began before the answer signal was reset has not ended this
    // wait (CProtocol::exit): the request ends at once, as a time-out.
    const int received = g_portHandover.stopping() ? 0 : waitReceiveStatus();
    if (receiveStatus) {
        *receiveStatus = received;
    }
    if (received != 1 && frameCarriesMoney(request_buffer + 1)) {
        // The device acknowledged the frame: it has the request, and may be
        // carrying it out. Not "not delivered": the logic library follows the
        // device's own messages to tell whether it paid.
        logError(
            "CProtocol::performRequest: no answer after the acknowledged frame, the device "
            "has the request");
        writeAnswer(Ans, requestAnswer(letter, ANSWER_DONE));
        return KX_STATUS_OK;
    }
    if (received == 1) {
        writeAnswer(Ans, requestAnswer(letter, ANSWER_DONE));
        return KX_STATUS_OK;
    }
    if (received == 0) {
        writeAnswer(Ans, errorAnswer("KX timed out"));
        return KX_STATUS_TIMEOUT;
    }
    writeAnswer(Ans, errorAnswer("Port error"));
    return KX_STATUS_PORT_ERROR;
}

int CProtocol::waitReceiveStatus() {
    // Woken when the answer has been through the callback, or by an error.
    bool callbackDone = true;
    switch (waitForCommandAnswer(std::chrono::milliseconds(10000), callbackDone)) {
        case NOT_SET:
            logError("CProtocol::waitReceiveStatus: Time out waiting for receive answer");
            return 0;
        case ANSWER_RECEIVED:
            if (!callbackDone) {
                logDebug(
                    "CProtocol::waitReceiveStatus: Answer received, its callback has not returned "
                    "yet");
            }
            return 1;
        case PORT_ERROR:
            logError("CProtocol::waitReceiveStatus: PORT_ERROR");
            return -1;
        case RECEIVE_ERROR:
            logError("CProtocol::waitReceiveStatus: RECEIVE_ERROR");
            return 0;
        default:
            return 0;
    }
}

int CProtocol::openKX(const std::string& req, char* Ans) {
    logDebug("CProtocol::openKX starting. Date: " + localClock("%Y-%m-%d"));
    KX_Mode = deviceModeDigit(DEVICE_CLOSED);
    KX_Status = deviceStatusDigit(DEVICE_READY_PAYIN_ENABLED);
    // The device gets the driver's own clock, not the one in the request.
    const std::string text = RequestReader(req).frameText(FIELD_CLOCK, localClock("%H%M"));
    int sent = 1;
    int received = 1;
    const int nReturn = performRequest(REQUEST_LOGIN, text, true, Ans, &sent, &received);
    if (sent == -1) {
        logError("CProtocol::openKX sendRequest returned -1, i.e. port error.");
    } else if (sent == 0) {
        logError("CProtocol::openKX sendRequest returned 0, i.e. send failed.");
    } else if (received == 0) {
        logError("CProtocol::openKX got receive status 0, i.e. time out.");
    } else if (received == -1) {
        logError("CProtocol::openKX got receive status -1, i.e. port error.");
    }
    if (nReturn == KX_STATUS_OK && g_nLostConnectionTimeoutSeconds != 0) {
        writeSignal(g_hLoggedInEvent, 'o');
    }
    return nReturn;
}

int CProtocol::closeKX(const std::string& req, char* Ans) {
    const int nReturn = performRequest(REQUEST_LOGOUT, RequestReader(req).frameText(), false, Ans);
    if (nReturn == KX_STATUS_OK) {
        KX_Mode = deviceModeDigit(DEVICE_CLOSED);
        if (g_nLostConnectionTimeoutSeconds != 0) {
            writeSignal(g_hLoggedOutEvent, 'o');
        }
    }
    return nReturn;
}

int CProtocol::payoutKX(const std::string& req, char* Ans) {
    logDebug("CProtocol::payoutKX: starting...");
    return performRequest(REQUEST_DISPENSE, RequestReader(req).frameText(), true, Ans);
}

int CProtocol::askPayoutKX(const std::string& req, char* Ans) {
    logDebug("CProtocol::askPayoutKX: starting...");
    logDebug("CProtocol::askPayoutKX: sending D message...");
    int sent = 1;
    int received = 1;
    const int nReturn = performRequest(REQUEST_ASK_PAYOUT, RequestReader(req).frameText(), true,
                                       Ans, &sent, &received);
    if (sent == 0) {
        logError("CProtocol::askPayoutKX: Got iRes == 0, i.e. SEND FAILED");
    } else if (sent == -1) {
        logError("CProtocol::askPayoutKX: Got iRes == -1, i.e. PORT ERROR");
    } else {
        logDebug("CProtocol::askPayoutKX: Sent D message, waiting for receive status...");
        if (received == 1) {
            logDebug("CProtocol::askPayoutKX: Got receive status ok");
            logDebug("CProtocol::askPayoutKX: Done, returning KX_STATUS_OK");
        } else if (received == 0) {
            logError("CProtocol::askPayoutKX: Got receive status TIMED OUT");
            logError("CProtocol::askPayoutKX: Done, returning KX_STATUS_TIMEOUT");
        } else {
            logError("CProtocol::askPayoutKX: Got receive status PORT ERROR");
            logError("CProtocol::askPayoutKX: Done, returning KX_STATUS_PORT_ERROR");
        }
    }
    return nReturn;
}

int CProtocol::keyCommandKX(const std::string& req, char* Ans) {
    // A key waits for the device's message only while a session is open.
    return performRequest(REQUEST_KEY_COMMAND, RequestReader(req).frameText(),
                          KX_Mode == deviceModeDigit(DEVICE_OPEN), Ans);
}

int CProtocol::payoutVer2KX(const std::string& req, char* Ans) {
    logDebug("CProtocol::payoutVer2KX: starting...");
    const RequestReader request(req);
    if (request.hasTransactionId()) {
        logDebug("transactId: " + request.transactionId());
    }
    return performRequest(REQUEST_PAYOUT, request.frameText(), true, Ans);
}

int CProtocol::disableCashInputKX(const std::string& req, char* Ans) {
    const int nReturn =
        performRequest(REQUEST_DISABLE_PAYIN, RequestReader(req).frameText(), true, Ans);
    if (nReturn == KX_STATUS_PORT_ERROR) {
        logError("CProtocol::disableCashInputKX returning KX_STATUS_PORT_ERROR");
    } else if (nReturn == KX_STATUS_SENDFAILED) {
        logError("CProtocol::disableCashInputKX returning KX_STATUS_SENDFAILED");
    }
    return nReturn;
}

int CProtocol::enableCashInputKX(const std::string& req, char* Ans) {
    const int nReturn =
        performRequest(REQUEST_ENABLE_PAYIN, RequestReader(req).frameText(), false, Ans);
    if (nReturn == KX_STATUS_PORT_ERROR) {
        logError("CProtocol::enableCashInputKX returning KX_STATUS_PORT_ERROR");
    } else if (nReturn == KX_STATUS_SENDFAILED) {
        logError("CProtocol::enableCashInputKX returning KX_STATUS_SENDFAILED");
    }
    return nReturn;
}

int CProtocol::verifyKX(const std::string& req, char* Ans) {
    return performRequest(REQUEST_VERIFY, RequestReader(req).frameText(), true, Ans);
}
