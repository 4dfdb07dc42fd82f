// State of one start-up of the driver, shared by its threads, and how those
// threads work together.
//
// Threads
//   caller     the threads of kx_initiate, kx_002 and kx_dini: start-up and
//              stop (CProtocol::initialize, exit), requests and the sending
//              half of the link protocol (sendRequest). Requests may also come
//              from a delivery thread, from inside the callback.
//   protocol   fnProtocolThread: receives the device's messages; owns the port
//              whenever no request is sending (PortHandover).
//   monitor    fnConnectionTimeoutThread: lost-connection detection (only with
//              a LostConnectionTimeout); waits on four pipes.
//   delivery   kxdelivery: calls the logic library's callback, one message at
//              a time, in order (callback_delivery.h). Once a message is taken
//              in, a fresh delivery thread takes the queue while the cash
//              register's callbacks for it run; those callbacks keep the order
//              of the messages, one message's at a time.
//   The start-up (CDriverRun) makes the port and pipes before it starts the
//   threads and ends the threads before it closes them; thePort and the pipe
//   views (driver_pipes.h) are set and cleared only then, under the request
//   lock.
//
// Mutexes, and what each guards
//   lifecycle   CProtocol::m_lifecycleMutex: initialize, exit, the stop at unload
//   request     CProtocol::m_requestMutex: one request at a time; the running
//               start-up (m_run), the request frame buffer, the line mark
//   hand-over   PortHandover::m_mutex (port_handover.h): the receive state,
//               sender-done, stop and exit flags (written under it), the
//               step-aside counts, the protocol thread's offer of an idle line
//               and whether a request took it (the request asks the port
//               whether a byte waits under it: a system call, no lock)
//   answer      g_answerMutex (command_answer.cpp): the request's wait for the
//               device's answer, g_eCommandAnswer (written under it)
//   queues      g_queueMutex: which delivery runs (g_queue)
//   queue       DeliveryQueue::mutex: one start-up's messages and threads, the
//               turns of the cash register's callbacks
//   last-logged g_lastLoggedMutex (last_delivered.cpp): the last message
//               handed to the callback, the amount field of the last status
//               message the device sent
//   orphans     Orphans::m_mutex: delivery threads left to end by themselves
//   logger      KXLogg::_mutex: the log files
//
// Lock order: lifecycle before request; request before any of the others;
// queue before answer; logger after every other. Nested today: lifecycle then
// request; request then hand-over, answer, queues, queue, last-logged (a
// request, or a start-up); queue then answer (a message claimed as an answer,
// or dropped); any then logger. Hand-over, answer, queues, last-logged and
// orphans take nothing else. No lock is held while the callback runs; only
// lifecycle and request are held while the start-up or stop joins the
// protocol and monitor threads, which take neither.
//
// Atomics: written by, read by (declared below, unless another header is named)
//   g_bInitiated                 caller (start-up, stop; both locks) | requests
//   C_Func, C_FuncThreaded       start-up | protocol
//   g_nLostConnectionTimeoutSeconds  caller (kx_initiate) | start-up, protocol,
//                                requests, monitor
//   bAllowLogoutWhileBusy (CProtocol.h), g_bLogUnchangedCallbacks  caller
//                                (kx_initiate) | requests; protocol and delivery
//   KX_Status, KX_Mode           protocol (status messages), requests "a"/"b" |
//                                requests
//   fZeroAmount                  requests (payout acknowledged), start-up,
//                                protocol ("c" message) | protocol
//   g_bProtocolThreadFinished, g_bBrokenPortExitProtocolThread  (protocol_thread.h)
//                                protocol, start-up | stop, protocol
//   g_eCommandAnswer             (command_answer.h) under answer: protocol,
//                                delivery, requests, stop | requests
//   PortHandover state and flags (port_handover.h) under hand-over: requests,
//                                protocol, stop | protocol, requests
//   log gates (KXLogg.h), wirello.ini settings  caller (kx_initiate) | all
//   port's device-gone flag      whichever thread sees the device go | all port
//                                users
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
// Whether a message that repeats the last one handed over is logged again
// (LogUnchangedCallbacks).
extern std::atomic<bool> g_bLogUnchangedCallbacks;

// The digits of the last status message (deviceStatusDigit, deviceModeDigit).
extern std::atomic<char> KX_Status;  // status character of the last status message
extern std::atomic<char> KX_Mode;    // mode character of the last status message
// From the acknowledgement of a dispense request ("C") until the next "c"
// message, the amount of every device message but the verification reply is
// handed over as zeros.
extern std::atomic<bool> fZeroAmount;
