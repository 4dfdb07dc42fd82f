/*
 * Turns the collected facts of a check into an exit code, and numeric codes into readable text.
 * The facts are judged in the order in which the check gathers them, so a later fact counts only
 * when the earlier ones are good.
 */
#include "utils/kxcheck/check_result.h"

#include "common/device_status.h"

namespace kxcheck {

const char* exitCodeText(int code) {
    switch (code) {
        case EXIT_OK:
            return "device present and verified";
        case EXIT_NO_PORT:
            return "no port";
        case EXIT_NO_ANSWER:
            return "port but no answer";
        case EXIT_NOT_VERIFIED:
            return "answers but not verified";
        case EXIT_DEVICE_ERROR:
            return "device reports an error";
        default:
            return "check could not be made";
    }
}

int decideExitCode(const CheckResult& result) {
    if (!result.port.opened) {
        return EXIT_NO_PORT;
    }
    if (!result.link.answered) {
        return EXIT_NO_ANSWER;
    }
    // The port and link are good here, so a session that did not start gives 1, the code for a
    // check that could not be made.
    if (!result.sessionStarted) {
        return EXIT_CHECK_FAILED;
    }
    if (!result.verification.verified) {
        return EXIT_NOT_VERIFIED;
    }
    if (!result.errors.empty() || result.status.status == DEVICE_ERROR) {
        return EXIT_DEVICE_ERROR;
    }
    return EXIT_OK;
}

std::string statusText(int status) {
    const char* text = deviceStatusText(status);
    // A value without a text keeps its number, as in "unknown (42)".
    return text != nullptr ? text : "unknown (" + std::to_string(status) + ")";
}

std::string modeText(int mode) {
    const char* text = deviceModeText(mode);
    if (text == nullptr) {
        return "unknown (" + std::to_string(mode) + ")";
    }
    return mode == DEVICE_OPEN ? std::string(text) + " (a cashier session is open)" : text;
}

}  // namespace kxcheck
