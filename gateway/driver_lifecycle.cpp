// Starting the driver, sending the verification challenge, stopping the driver.
#include <cstring>
#include <string>

#include "common/device_request.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"

// Takes the driver through its life: load and bind, start, verify, stop, release. initialize must
// succeed in loadTheComLibrary before my_kx_initiate has an entry point to call, and verifyKX
// sends its challenge over the same request channel as the cash operations. exit stops the driver
// first and only then considers closing the library, depending on how many callbacks are still
// running.
short CWirello::initialize(callbfunc_type func, char* portName, char* message) {
    logDebug("CWirello::initialize: Calling loadTheComLibrary");
    char loadText[KX_MESSAGE_CAPACITY] = "";
    if (loadTheComLibrary(loadText) != KX_STATUS_OK) {
        kxCopyText(message, KX_MESSAGE_CAPACITY, loadText);
        return KX_STATUS_ERROR;
    }

    logDebug("CWirello::initialize: Calling my_kx_initiate");
    char answer[KX_ANSWER_SIZE] = "";
    const short result = my_kx_initiate(func, portName, answer);
    // my_kx_initiate does not terminate the buffer itself, unlike my_kx_002, so the end is forced
    // here before the text is logged and copied.
    answer[KX_ANSWER_SIZE - 1] = '\0';
    if (result != KX_STATUS_OK) {
        // The driver library stays loaded and bound; the next initKX loads it again.
        logError("CWirello::initialize: my_kx_initiate returned error");
        logError("CWirello::initialize: my_kx_initiate returned error, portName: " +
                 kxTextOrEmpty(portName) + ", ans: " + answer +
                 ", nReturn: " + std::to_string(result));
        // The driver's own text and code go to the caller unchanged, whereas a loading failure is
        // reduced to KX_STATUS_ERROR.
        kxCopyText(message, KX_MESSAGE_CAPACITY, answer);
        return result;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    logDebug("CWirello::initialize: returning KX_STATUS_OK");
    return KX_STATUS_OK;
}

short CWirello::verifyKX(char* timestamp, char* message) {
    std::string driverAnswer;
    return verifyKX(timestamp, message, driverAnswer);
}

short CWirello::verifyKX(char* timestamp, char* message, std::string& driverAnswer) {
    logDebug("CWirello::verifyKX: Calling my_kx_002");
    // "x", FS, the challenge; the request buffer holds KX_VERIFY_REQUEST_SIZE
    // characters, so a longer challenge is cut.
    std::string request = verifyRequest(kxTextOrEmpty(timestamp));
    // Leaves 39 characters plus the terminator: "x", FS and 37 of the challenge. A 50-character
    // challenge makes 52, of which the last 13 are dropped.
    if (request.size() > static_cast<std::size_t>(KX_VERIFY_REQUEST_SIZE - 1)) {
        request.resize(KX_VERIFY_REQUEST_SIZE - 1);
    }
    char answer[KX_ANSWER_SIZE] = "";
    const short result = sendRequest(request, answer, message);

    const std::string messageText = kxTextOrEmpty(message);
    logDebug("CWirello::verifyKX: sent command: " + request);
    logDebug("CWirello::verifyKX: return value: " + std::to_string(result) +
             ", message: " + messageText);
    logDebug(std::string("CWirello::verifyKX: received ans: ") + answer);
    // Filled before the result is tested, so that the caller can also examine the answer of a
    // failed verification.
    driverAnswer.assign(answer, ::strnlen(answer, sizeof answer));
    if (result != KX_STATUS_OK) {
        logDebug("CWirello::verifyKX: the verifyKX command failed");
        return result;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CWirello::exit(char* message) {
    logDebug("CWirello::exit: Calling my_kx_dini");
    // Writes to message only on failure. In that case the library stays open, since the driver may
    // not have stopped.
    const short diniResult = my_kx_dini(message);
    if (diniResult != KX_STATUS_OK) {
        logDebug("CWirello::exit: my_kx_dini returned error, returning the same error code");
        return diniResult;
    }

    // A cash-register callback calling exitKX runs on a delivery thread that returns
    // into the driver's code: the library is kept then.
    const int runningCallbacks = kxRunningCallbackCount();
    // At zero the handle is closed; from one upwards closing is skipped, yet exit still reports
    // success because the driver itself has stopped.
    if (runningCallbacks < 1) {
        logDebug("CWirello::exit: Calling freeTheComLibrary");
        char freeText[KX_MESSAGE_CAPACITY] = "";
        if (freeTheComLibrary(freeText) != KX_STATUS_OK) {
            logDebug(
                "CWirello::exit: freeTheComLibrary returned error, returning error code "
                "KX_STATUS_ERROR");
            kxCopyText(message, KX_MESSAGE_CAPACITY, freeText);
            return KX_STATUS_ERROR;
        }
    } else {
        logDebug(
            "CWirello::exit: NOT calling freeTheComLibrary since we're currently "
            "processing (" +
            std::to_string(runningCallbacks) + ") callback function(s) in that library.");
    }
    logDebug("CWirello::exit: Done, returning KX_STATUS_OK");
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}
