// Lost-connection monitor: while a cashier session is open the device must
// send something at least every LostConnectionTimeout seconds; after a silence
// that long the monitor delivers one lost-connection message of its own.
#pragma once

enum ConnectionState { Disconnected = 0, Connected = 1, TimedOut = 2 };

enum ConnectionMonitorEvent {
    CONNECTION_LOGIN_EVENT = 0,
    CONNECTION_LOGOUT_EVENT = 1,
    CONNECTION_RECEIVE_EVENT = 2,
    CONNECTION_EXIT_EVENT = 3,
    CONNECTION_TIMEOUT_EVENT = 4
};

const char* getStateString(int state);
// Builds the lost-connection message and dispatches it.
void sendLostConnectionEvent();
// The monitor thread's body.
void fnConnectionTimeoutThread();
