#include "utils/kxcheck/check_result.h"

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
    if (!result.sessionStarted) {
        return EXIT_CHECK_FAILED;
    }
    if (!result.verification.verified) {
        return EXIT_NOT_VERIFIED;
    }
    if (!result.errors.empty() || result.status.status == 2) {
        return EXIT_DEVICE_ERROR;
    }
    return EXIT_OK;
}

std::string statusText(int status) {
    switch (status) {
        case 0:
            return "ready, pay-in enabled";
        case 1:
            return "busy";
        case 2:
            return "error";
        case 3:
            return "ready, pay-in disabled";
        default:
            return "unknown (" + std::to_string(status) + ")";
    }
}

std::string modeText(int mode) {
    switch (mode) {
        case 0:
            return "closed";
        case 1:
            return "open (a cashier session is open)";
        default:
            return "unknown (" + std::to_string(mode) + ")";
    }
}

}  // namespace kxcheck
