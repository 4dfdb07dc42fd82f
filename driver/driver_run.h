// One start-up of the driver and everything it makes: the port, the six
// signal pipes, the delivery, the lost-connection monitor and the protocol
// thread. start() makes them in that order; stop() undoes whatever was made,
// whether the start-up completed or failed half-way: first the threads, then
// the pipes and the port. The destructor stops what stop() has not, then ends
// the delivery (its stop may wait for callbacks). CProtocol::exit calls stop()
// to log its results; a failed start-up and an unloading leave it to the
// destructor.
#pragma once

#include <memory>
#include <thread>

#include "driver/driver_globals.h"
#include "driver/driver_pipes.h"

class CDriverRun {
public:
    CDriverRun() = default;
    ~CDriverRun();
    CDriverRun(const CDriverRun&) = delete;
    CDriverRun& operator=(const CDriverRun&) = delete;

    // Makes everything for `func` on the port `CommPort`: a status code, with
    // the answer text in `message` on failure.
    int start(callbfunc_type func, const char* CommPort, char* message);

    // What stop() found.
    struct StopResult {
        bool protocolThreadStopped;  // the protocol thread has finished
        bool portClosed;             // false when it could not be closed, or there was none
    };
    // Ends the lost-connection monitor, then the protocol thread (once the
    // receiver is idle, at most 2000 ms), closes the pipes (and clears their
    // views), then closes and deletes the port (and clears thePort). What is
    // not running is skipped; a second call finds nothing left to stop.
    StopResult stop();
    // Whether the delivery's stop, in the destructor, still hands what is
    // queued to the callback (false unless set).
    void deliverPendingAtStop(bool deliver) { m_deliverPending = deliver; }

private:
    void stopThreads();
    void closePipes();
    bool closePort();

    std::unique_ptr<CKXportLinux> m_port;  // thePort views it
    DriverPipes m_pipes;                   // g_hSendEvent and the others view them
    bool m_delivering = false;             // kxdelivery started
    bool m_deliverPending = false;
    bool m_stopped = false;  // stop() has run
    std::thread lc_thread;   // lost-connection monitor
    std::thread a_thread;    // protocol thread
};
