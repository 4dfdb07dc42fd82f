// The device requests: one request text per operation, sent through my_kx_002.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/conversions.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/KXLogicsLogger.h"

namespace {

void logDebug(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXDEBUG, KXLOGICSLOG);
}

std::string textOrEmpty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// printf-style "%02d" / "%08d" of a number.
std::string zeroPadded(int width, int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

// Appends FS and the transaction id when the id is not empty (null counts as empty).
std::string withTransactionId(std::string request, const char* transactId) {
    if (transactId != nullptr && transactId[0] != '\0') {
        request += strFS;
        request += transactId;
    }
    return request;
}

// The four lines a failed pay-in request writes.
void logPayinFailure(const char* operation, const std::string& request, short result,
                     const char* message, const char* answer) {
    const std::string prefix = std::string("CWirello::") + operation;
    logDebug(prefix + ": sent command: " + request);
    logDebug(prefix + ": return value: " + std::to_string(result) +
             ", message: " + textOrEmpty(message));
    logDebug(prefix + ": received ans: " + answer);
    logDebug(prefix + ": the " + operation + " command failed");
}

}  // namespace

short CWirello::sendRequest(const std::string& request, char* answer, char* message) {
    // The driver takes a writable text; the request may be of any length, the driver
    // copies the fixed fields it frames.
    std::vector<char> requestText(request.begin(), request.end());
    requestText.push_back('\0');
    const short result = my_kx_002(requestText.data(), answer, message);
    if (result == KX_STATUS_OK) {
        kxSetMessage(message, KX_TEXT_DONE);
    }
    return result;
}

short CWirello::login(short cashRegId, short cashierId, char* message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string request = "a" + strFS + zeroPadded(2, cashRegId) + strFS +
                                zeroPadded(2, cashierId) + strFS + zeroPadded(2, local.tm_hour) +
                                zeroPadded(2, local.tm_min);
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(request, answer, message);
}

short CWirello::logout(char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest("b", answer, message);
    if (result != KX_STATUS_OK) {
        logDebug(std::string("CWirello::logout: received ans: ") + answer +
                 ", message: " + textOrEmpty(message));
        logDebug("CWirello::logout: returning not ok: " + std::to_string(result));
    }
    return result;
}

short CWirello::dispense(int amountDispense, char* transactId, char* message) {
    const std::string request =
        withTransactionId("c" + strFS + num2str(8, amountDispense), transactId);
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(request, answer, message);
}

short CWirello::askPayOut(int amountAsk, char* message) {
    // "%08d", of which the first 8 characters are sent.
    const std::string request = "d" + strFS + zeroPadded(8, amountAsk).substr(0, 8);
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(request, answer, message);
}

short CWirello::change(char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest("e" + strFS + "1", answer, message);
}

short CWirello::regretOne(char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest("e" + strFS + "2", answer, message);
}

short CWirello::reset(char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest("e" + strFS + "3", answer, message);
}

short CWirello::regretAll(char* message) {
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest("e" + strFS + "4", answer, message);
}

short CWirello::doPayOut(int amountDispense, int amountDeposit, char* transactId, char* message) {
    const std::string request = withTransactionId(
        "f" + strFS + num2str(8, amountDispense) + strFS + num2str(8, amountDeposit), transactId);
    logDebug("CWirello::doPayOut: Transaction Id: " + textOrEmpty(transactId));
    logDebug("CWirello::doPayOut: Amount Deposit: " + std::to_string(amountDeposit));
    logDebug("CWirello::doPayOut: Amount Dispense: " + std::to_string(amountDispense));
    logDebug("CWirello::doPayOut: Amount Due: " +
             std::to_string(static_cast<long long>(amountDeposit) - amountDispense));
    char answer[KX_ANSWER_SIZE] = "";
    return sendRequest(request, answer, message);
}

short CWirello::regretAllSum(char* message) {
    char regretAllId[] = "regretAll";
    const short result = doPayOut(0, 0, regretAllId, message);
    if (result == KX_STATUS_OK) {
        kxSetMessage(message, KX_TEXT_DONE);
    }
    return result;
}

short CWirello::disablePayin(char* message) {
    const std::string request = "g";
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest(request, answer, message);
    if (result != KX_STATUS_OK) {
        logPayinFailure("disablePayin", request, result, message, answer);
    }
    return result;
}

short CWirello::enablePayin(char* message) {
    const std::string request = "h";
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest(request, answer, message);
    if (result != KX_STATUS_OK) {
        logPayinFailure("enablePayin", request, result, message, answer);
    }
    return result;
}
