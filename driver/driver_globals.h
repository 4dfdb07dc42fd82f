// State of one start-up of the driver, shared by its threads.
#pragma once

#include <atomic>

#include "common/driver_callback.h"
#include "driver/ports/CKXportLinux.h"

// For the static objects that the driver's threads and its stop use: they are
// made before, and so destroyed after, the front objects theWirello and
// theProtocol, whose destruction stops a driver still running when the
// library is unloaded or the process ends.
#define KX_OUTLIVES_FRONT_OBJECTS __attribute__((init_priority(200)))

// The dispatcher that hands a message to the delivery (C_FuncDispatcher).
typedef bool (*dispatcher_type)(unsigned char* lpMessage);

// The port of the running driver. Set and cleared by CProtocol::initialize and
// CProtocol::exit while no other driver thread runs; read by the threads that
// those two start and join.
extern CKXportLinux* thePort;
extern std::atomic<callbfunc_type> C_Func;
extern std::atomic<dispatcher_type> C_FuncThreaded;
extern std::atomic<bool> g_bInitiated;
// Silence limit of the lost-connection monitor in seconds; 0: no monitor.
extern std::atomic<unsigned> g_nLostConnectionTimeoutSeconds;
