// The driver's one-byte signal pipes between the request layer, the protocol
// thread and the lost-connection monitor.
#pragma once

enum PIPES { READ = 0, WRITE = 1 };

extern int g_hSendEvent[2];             // "s": a request is about to be sent
extern int g_hExitEvent[2];             // "e": the protocol thread is to stop
extern int g_hLoggedInEvent[2];         // "o": a login succeeded
extern int g_hLoggedOutEvent[2];        // "o": a logout succeeded
extern int g_hReceivedMessageEvent[2];  // "m": a message was delivered
extern int g_hExitAPIEvent[2];          // "e": the monitor is to stop

// Creates one pipe (both ends close-on-exec, the write end non-blocking);
// false on failure, leaving both ends at -1.
bool createSignalPipe(int (&pipe)[2]);
// Closes both ends (those that are open) and sets them to -1.
void closeSignalPipe(int (&pipe)[2]);
// Writes one signal byte; a full pipe already holds a pending signal, so a
// byte that does not fit is not an error.
bool writeSignal(const int (&pipe)[2], char signal);
