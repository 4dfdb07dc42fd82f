// The device part of the check, run through the logic library's own session code:
// register callbacks, initKX on the port settings (the library loads the driver, which
// opens the port), the library's device verification (challenge and reply), a short
// wait for what the device reports on its own (status, cash levels, errors), exitKX.
// No cashier is logged in and nothing but the verification request reaches the device.
#pragma once

#include <string>

#include "utils/kxcheck/check_result.h"

namespace kxcheck {

// Runs the session on portSettings and fills sessionStarted, sessionError,
// verification, status, levels, errors and cashSessions of result. listenMs: how long
// to wait after the verification for reports of the device (an error report ends the
// wait at once).
void runDeviceSession(const std::string& portSettings, int listenMs, CheckResult& result);

}  // namespace kxcheck
