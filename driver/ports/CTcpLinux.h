// TCP port: one client connection to the device (or a serial-to-network
// converter in front of it), carrying the link-protocol bytes unchanged.
#pragma once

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
    // A terminal flush has no effect on a socket: the three leave the data alone.
    void serialFlushTx() override {}
    void serialFlushTxRx() override {}
    void serialFlushAll() override {}
    int initPort(const char* szPort, char* message);

protected:
    int pollDescriptor() const override { return m_socket; }
    int rawRead(unsigned char* buffer, int size) override;
    int rawWrite(const unsigned char* buffer, int size) override;
    const char* className() const override { return "CTcpLinux"; }

private:
    int m_socket = -1;
};
