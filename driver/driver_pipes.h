// The driver's one-byte signal pipes between the request layer, the protocol
// thread and the lost-connection monitor.
#pragma once

enum PIPES { READ = 0, WRITE = 1 };

// One signal pipe: both ends close-on-exec, the write end non-blocking. It
// closes itself when it goes.
class SignalPipe {
public:
    SignalPipe() = default;
    ~SignalPipe() { close(); }
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // False on failure, leaving both ends at -1.
    bool open();
    // Closes both ends (those that are open) and sets them to -1.
    void close();
    // The end to wait on and read from; -1 when closed.
    int readEnd() const { return m_fds[READ]; }
    // Writes one signal byte; a full pipe already holds a pending signal, so a
    // byte that does not fit is not an error.
    bool write(char signal) const;

private:
    int m_fds[2] = {-1, -1};
};

// The six pipes of one start-up of the driver (owned by CDriverRun).
struct DriverPipes {
    SignalPipe send;             // "s": a request is about to be sent
    SignalPipe exit;             // "e": the protocol thread is to stop
    SignalPipe loggedIn;         // "o": a login succeeded
    SignalPipe loggedOut;        // "o": a logout succeeded
    SignalPipe receivedMessage;  // "m": a message was delivered
    SignalPipe exitAPI;          // "e": the monitor is to stop
};

// Views of the running start-up's pipes (null while the driver is stopped).
// They own nothing: CDriverRun sets them once its pipes are open, before any
// thread that uses them starts, and clears them after joining those threads,
// both under the request lock.
extern const SignalPipe* g_hSendEvent;
extern const SignalPipe* g_hExitEvent;
extern const SignalPipe* g_hLoggedInEvent;
extern const SignalPipe* g_hLoggedOutEvent;
extern const SignalPipe* g_hReceivedMessageEvent;
extern const SignalPipe* g_hExitAPIEvent;

// Points the views at `pipes`, or clears them (null).
void publishSignalPipes(const DriverPipes* pipes);
// The read end of a viewed pipe; -1 for none.
int signalReadEnd(const SignalPipe* pipe);
// Writes one signal byte to a viewed pipe; false for none (see SignalPipe::write).
bool writeSignal(const SignalPipe* pipe, char signal);
