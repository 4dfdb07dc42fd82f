// The driver's request layer: starts and stops the driver's machinery (port,
// pipes, protocol thread, lost-connection monitor, delivery) and turns each
// request text into one device request frame.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/thread_annotations.h"
#include "driver/driver_globals.h"
#include "driver/driver_run.h"
#include "driver/link_frame.h"

class CProtocol {
public:
    CProtocol();
    ~CProtocol();
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    // Each returns a status code of the interface; the answer text goes into
    // the last argument (a 64-character buffer).
    int initialize(callbfunc_type func, const char* CommPort, char* message);
    int exit(char* message);
    int startRequest(const char* Req, char* Ans);

    void setLostConnectionTimeout(unsigned lostConnectionTimeout);
    void setAllowLogoutWhileBusy(bool allowed);
    void setLogUnchangedCallbacks(bool logUnchanged);

    // Sends one complete frame: 1 acknowledged, 0 given up, -1 port failure.
    // With `yieldToDevice`, a device ENQ in place of the enquiry's ACK (before
    // the frame went out) ends the request with kDeviceSendsFirst after the EOT,
    // so that the device's message can be received first.
    int sendRequest(const unsigned char* request, bool yieldToDevice = false);
    // 1 a device message came, 0 none in time, -1 port failure.
    int waitReceiveStatus();

private:
    // Takes m_lifecycleMutex; from a delivery thread only when it is free.
    bool lockLifecycle() KX_TRY_ACQUIRE(true, m_lifecycleMutex);
    // The one stop of initialize's run, for exit and the unloading: ends the
    // request in progress, marks the driver stopped and stops the run (see
    // CDriverRun::stop, whose findings go to `stopped`). Returns the run, whose
    // delivery is still going: its destructor ends it. Null when none ran.
    std::unique_ptr<CDriverRun> stopRun(CDriverRun::StopResult* stopped)
        KX_REQUIRES(m_lifecycleMutex) KX_EXCLUDES(m_requestMutex);

    int openKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int closeKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int payoutKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int askPayoutKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int keyCommandKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int payoutVer2KX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int disableCashInputKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int enableCashInputKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);
    int verifyKX(const std::string& req, char* Ans) KX_REQUIRES(m_requestMutex);

    // Builds the frame for `text`, sends it, releases the port and, when
    // `waits`, waits for the device's next message. `result` receives
    // sendRequest's result, `receiveStatus` waitReceiveStatus's.
    int performRequest(char letter, const std::string& text, bool waits, char* Ans,
                       int* result = nullptr, int* receiveStatus = nullptr)
        KX_REQUIRES(m_requestMutex);

    std::atomic<bool> bAllowLogoutWhileBusy{false};
    // initialize and exit (and the stop at unloading); taken before m_requestMutex.
    KxMutex m_lifecycleMutex KX_ACQUIRED_BEFORE(m_requestMutex);
    // One request at a time; exit ends the one in progress, then waits for it.
    KxMutex m_requestMutex;
    // The running start-up (port, pipes, threads); null while stopped.
    std::unique_ptr<CDriverRun> m_run KX_GUARDED_BY(m_requestMutex);
    unsigned char request_buffer[KX_REQUEST_BUFFER_SIZE] KX_GUARDED_BY(m_requestMutex) = {};
    // Step-asides of the protocol thread counted before the request in
    // progress claimed the port.
    unsigned long m_lineMark KX_GUARDED_BY(m_requestMutex) = 0;
};

extern CProtocol theProtocol;
