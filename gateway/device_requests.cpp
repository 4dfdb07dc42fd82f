// The device requests: one request text per operation, sent through my_kx_002.
#include <ctime>
#include <string>
#include <vector>

#include "common/device_request.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"

namespace {

// The four lines a failed pay-in request writes.
void logPayinFailure(const char* operation, const std::string& request, short result,
                     const char* message, const char* answer) {
    const std::string prefix = std::string("CWirello::") + operation;
    logDebug(prefix + ": sent command: " + request);
    logDebug(prefix + ": return value: " + std::to_string(result) +
             ", message: " + kxTextOrEmpty(message));
    logDebug(prefix + ": received ans: " + answer);
    logDebug(prefix + ": the " + operation + " command failed");
}

}  // namespace

// Shared last step of the request operations in this class. `answer` must hold KX_ANSWER_SIZE
// characters, because my_kx_002 writes a terminator at the last position whatever the driver
// returned. The result may also be KX_SENT_NOT_CONFIRMED or KX_SENT_DEVICE_SPOKE_FIRST, which pass
// through unchanged.
short CWirello::sendRequest(const std::string& request, char* answer, char* message) {
    // The driver takes a writable text; the request may be of any length, the driver
    // copies the fixed fields it frames.
    std::vector<char> requestText(request.begin(), request.end());
    // The copied range leaves out the string's terminator, and kx_002 receives no length, so it
    // has to be added here.
    requestText.push_back('\0');
    const short result = my_kx_002(requestText.data(), answer, message);
    if (result == KX_STATUS_OK) {
        kxSetMessage(message, KX_TEXT_DONE);
    }
    return result;
}

// The request carries the local hour and minute besides the two ids; localtime_r fills a
// caller-owned struct instead of the static one localtime shares between threads.
short CWirello::login(short cashRegId, short cashierId, char* message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string request = loginRequest(cashRegId, cashierId, local.tm_hour, local.tm_min);
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(request, answer, message);
}

// Keeps the raw answer in a local buffer so that a failure can be logged with it; the caller gets
// only the code and the message text.
short CWirello::logout(char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest(logoutRequest(), answer, message);
    if (result != KX_STATUS_OK) {
        logDebug(std::string("CWirello::logout: received ans: ") + answer +
                 ", message: " + kxTextOrEmpty(message));
        logDebug("CWirello::logout: returning not ok: " + std::to_string(result));
    }
    return result;
}

short CWirello::dispense(int amountDispense, char* transactId, char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(dispenseRequest(amountDispense, transactId), answer, message);
}

short CWirello::askPayOut(int amountAsk, char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(askPayoutRequest(amountAsk), answer, message);
}

// The four key operations differ only in the key they pass. The driver's answer is dropped here,
// so the mapped code and message are all that reaches the caller.
short CWirello::sendKeyCommand(KEYCOMMAND key, char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(keyCommandRequest(key), answer, message);
}

short CWirello::change(char* message) {
    return sendKeyCommand(KEY_CHANGE, message);
}

short CWirello::regretOne(char* message) {
    return sendKeyCommand(KEY_REGRET_ONE, message);
}

short CWirello::reset(char* message) {
    return sendKeyCommand(KEY_RESET, message);
}

short CWirello::regretAll(char* message) {
    return sendKeyCommand(KEY_REGRET_ALL, message);
}

short CWirello::doPayOut(int amountDispense, int amountDeposit, char* transactId, char* message) {
    const std::string request = payoutRequest(amountDispense, amountDeposit, transactId);
    logDebug("CWirello::doPayOut: Transaction Id: " + kxTextOrEmpty(transactId));
    logDebug("CWirello::doPayOut: Amount Deposit: " + std::to_string(amountDeposit));
    logDebug("CWirello::doPayOut: Amount Dispense: " + std::to_string(amountDispense));
    // Widened before subtracting, so extreme int amounts cannot overflow. A deposit of 500 and a
    // dispense of 200 log 300; the value is only logged, not sent.
    logDebug("CWirello::doPayOut: Amount Due: " +
             std::to_string(static_cast<long long>(amountDeposit) - amountDispense));
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(request, answer, message);
}

// Goes out as a payout of 0 with a deposit of 0 and a fixed transaction id, unlike regretAll,
// which sends a key command.
short CWirello::regretAllSum(char* message) {
    // A local array, since doPayOut takes a writable char* and a string literal does not convert
    // to one.
    char regretAllId[] = "regretAll";
    const short result = doPayOut(0, 0, regretAllId, message);
    if (result == KX_STATUS_OK) {
        kxSetMessage(message, KX_TEXT_DONE);
    }
    return result;
}

// The request is kept in a variable because the failure log quotes it after sending.
short CWirello::disablePayin(char* message) {
    const std::string request = disablePayinRequest();
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest(request, answer, message);
    if (result != KX_STATUS_OK) {
        logPayinFailure("disablePayin", request, result, message, answer);
    }
    return result;
}

short CWirello::enablePayin(char* message) {
    const std::string request = enablePayinRequest();
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest(request, answer, message);
    // Every nonzero code counts as a failure here, the two internal "sent" codes included: an
    // unrecognised third answer character gives 7, and the log then shows "return value: 7".
    if (result != KX_STATUS_OK) {
        logPayinFailure("enablePayin", request, result, message, answer);
    }
    return result;
}
