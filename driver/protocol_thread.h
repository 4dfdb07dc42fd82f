// The protocol thread: owns the port whenever no request is being sent,
// receives the device's messages and hands each to the delivery.
#pragma once

#include <atomic>

// The thread's body (started by CProtocol::initialize, ended through the exit
// pipe by CProtocol::exit, or by itself when the port is found closed).
void fnProtocolThread();

// Set by the thread as its last step (or from outside, to end it).
extern std::atomic<bool> g_bProtocolThreadFinished;
// Set when the thread ends because it found the port closed.
extern std::atomic<bool> g_bBrokenPortExitProtocolThread;
