// The protocol thread: owns the port whenever no request is being sent,
// receives the device's messages and hands each to the delivery.
#pragma once

#include "driver/link_protocol.h"

// The thread's body (started by CProtocol::initialize, ended through the exit
// pipe by CProtocol::exit, or by itself when the port is found closed).
void fnProtocolThread();
