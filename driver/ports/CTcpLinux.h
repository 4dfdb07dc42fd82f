// TCP port: one client connection to the device (or a serial-to-network
// converter in front of it), carrying the link-protocol bytes unchanged.
#pragma once

#include <atomic>

#include "driver/ports/CKXportLinux.h"

// The endpoint used when no name is given and KOVANTRIX is unset.
inline constexpr const char* KX_TCP_DEFAULT_ENDPOINT = "localhost:2101";
// Time limit of the connect at start-up.
inline constexpr int KX_TCP_CONNECT_TIMEOUT_MS = 5000;

class CTcpLinux : public CKXportLinux {
public:
    CTcpLinux() = default;
    ~CTcpLinux() override;

    int openDevice(const char* portname, char* message) override;
    int closeDevice(char* message) override;
    // A terminal flush has no effect on a socket: the four leave the data alone.
    void serialFlushRx() override {}
    void serialFlushTx() override {}
    void serialFlushTxRx() override {}
    void serialFlushAll() override {}
    bool writeComm(const unsigned char* lpBuffer, int nNrBytesToWrite,
                   int& nNrBytesWritten) override;
    bool readComm(unsigned char* lpBuffer, int nNrBytesToRead, int& nNrBytesRead) override;
    bool isPortClosed() override;
    int getNoInQueue() override;
    int initPort(const char* szPort, char* message) override;

protected:
    int pollDescriptor() const override { return m_socket; }
    void markDeviceGone() override { m_bPeerClosed = true; }
    const char* className() const override { return "CTcpLinux"; }

private:
    int m_socket = -1;
    // The peer closed the connection or it broke; set by whichever thread
    // notices it.
    std::atomic<bool> m_bPeerClosed{false};
};
