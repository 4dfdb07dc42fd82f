/*
 * Translates device status and mode numbers into fixed English words through two independent
 * switches; the results are string literals, so a caller must not free or change them.
 */
#include "common/device_status.h"

const char* deviceStatusText(int status) {
    switch (status) {
        case DEVICE_READY_PAYIN_ENABLED:
            return "ready, pay-in enabled";
        case DEVICE_BUSY:
            return "busy";
        case DEVICE_ERROR:
            return "error";
        case DEVICE_READY_PAYIN_DISABLED:
            return "ready, pay-in disabled";
        // Also taken for -1, the value held before the first message.
        default:
            return nullptr;
    }
}

const char* deviceModeText(int mode) {
    switch (mode) {
        case DEVICE_CLOSED:
            return "closed";
        case DEVICE_OPEN:
            return "open";
        default:
            return nullptr;
    }
}
