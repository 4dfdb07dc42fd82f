// The device's status, as its status ("a") messages report it in one decimal
// digit. The session logic keeps the last one in g_nLastCallbackStatus (an
// int, -1 before the first message); the driver keeps the digit itself.
#pragma once

enum DEVICESTATUS {
    DEVICE_READY_PAYIN_ENABLED = 0,
    DEVICE_BUSY = 1,
    DEVICE_ERROR = 2,
    DEVICE_READY_PAYIN_DISABLED = 3
};

// The digit a status message carries for `status`.
inline constexpr char deviceStatusDigit(DEVICESTATUS status) {
    return static_cast<char>('0' + static_cast<int>(status));
}

// The status in words, as the tools and clients show it: "ready, pay-in
// enabled", "busy", "error", "ready, pay-in disabled". Null for a value that is
// no DEVICESTATUS: each caller says that in its own way.
const char* deviceStatusText(int status);

// The device's mode, the digit after the status in a status message: whether a
// cashier session is open (an "a" request opened it, a "b" request closed it).
enum DEVICEMODE { DEVICE_CLOSED = 0, DEVICE_OPEN = 1 };

// The digit a status message carries for `mode`.
inline constexpr char deviceModeDigit(DEVICEMODE mode) {
    return static_cast<char>('0' + static_cast<int>(mode));
}

// The mode in a word: "closed", "open". Null for a value that is no DEVICEMODE.
const char* deviceModeText(int mode);
