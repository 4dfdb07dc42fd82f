// What the gateway needs from the session logic above it, declared here so that
// the gateway does not depend on the session's own headers; logic/session_hooks.cpp
// implements it.
#pragma once

// The driver-to-logic message function (callbfunc_type): the session logic's
// device-message handler, handed to the driver at start-up.
#include "common/driver_callback.h"

// Number of cash-register callbacks running now on the driver's delivery threads.
// While one runs the driver library is not let go: the callback returns into it.
int kxRunningCallbackCount();
