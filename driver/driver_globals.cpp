// The driver's shared state (driver_globals.h).
#include "driver/driver_globals.h"

#include "common/device_status.h"

CKXportLinux* thePort = nullptr;
std::atomic<callbfunc_type> C_Func{nullptr};
std::atomic<dispatcher_type> C_FuncThreaded{nullptr};
std::atomic<bool> g_bInitiated{false};
// Holds until another value is stored; 0 makes monitorLoop return at once.
std::atomic<unsigned> g_nLostConnectionTimeoutSeconds{15};
std::atomic<bool> g_bLogUnchangedCallbacks{false};

// Starting digits, valid until a status message or request stores others.
std::atomic<char> KX_Status{deviceStatusDigit(DEVICE_READY_PAYIN_ENABLED)};
std::atomic<char> KX_Mode{deviceModeDigit(DEVICE_CLOSED)};
std::atomic<bool> fZeroAmount{false};
