// The driver's request layer: starts and stops the driver's machinery (port,
// pipes, protocol thread, lost-connection monitor, delivery) and turns each
// request text into one device request frame.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "driver/driver_globals.h"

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
    int sendRequest(const unsigned char* request);
    // 1 a device message came, 0 none in time, -1 port failure.
    int waitReceiveStatus();

private:
    int openKX(const std::string& req, char* Ans);
    int closeKX(const std::string& req, char* Ans);
    int payoutKX(const std::string& req, char* Ans);
    int askPayoutKX(const std::string& req, char* Ans);
    int keyCommandKX(const std::string& req, char* Ans);
    int payoutVer2KX(const std::string& req, char* Ans);
    int disableCashInputKX(const std::string& req, char* Ans);
    int enableCashInputKX(const std::string& req, char* Ans);
    int verifyKX(const std::string& req, char* Ans);

    // Builds the frame for `text`, sends it, releases the port and, when
    // `waits`, waits for the device's next message. `name` prefixes the
    // operation's own failure log lines; `result` receives sendRequest's.
    int performRequest(char letter, const std::string& text, bool waits, char* Ans,
                       int* result = nullptr, int* receiveStatus = nullptr);
    void stopThreads();

    std::atomic<bool> bAllowLogoutWhileBusy{false};
    std::thread a_thread;         // protocol thread
    std::thread lc_thread;        // lost-connection monitor
    std::mutex m_lifecycleMutex;  // initialize and exit
    std::mutex
        m_requestMutex;  // one request at a time; exit ends the one in progress, then waits for it
    unsigned char request_buffer[64] = {};
    // Step-asides of the protocol thread counted before the request in
    // progress claimed the port; m_requestMutex.
    unsigned long m_lineMark = 0;
};

extern CProtocol theProtocol;
