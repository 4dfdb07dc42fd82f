// Serial port: 9600 baud, 8N1, no flow control, raw and non-blocking. The
// line settings found at opening are put back at closing. The only port that
// writes the byte-level protocol log.
#pragma once

#include <termios.h>

#include <atomic>

#include "driver/ports/CKXportLinux.h"

class CRs232Linux : public CKXportLinux {
public:
    CRs232Linux() = default;
    ~CRs232Linux() override;

    int openDevice(const char* portname, char* message) override;
    int closeDevice(char* message) override;
    void serialFlushRx() override;
    void serialFlushTx() override;
    void serialFlushTxRx() override;
    void serialFlushAll() override;
    bool writeComm(const unsigned char* lpBuffer, int nNrBytesToWrite,
                   int& nNrBytesWritten) override;
    bool readComm(unsigned char* lpBuffer, int nNrBytesToRead, int& nNrBytesRead) override;
    bool readByte(bool bReadUntilEmpty, unsigned char& byte) override;
    bool isPortClosed() override;
    int getNoInQueue() override;
    int initPort(const char* szPort, char* message) override;

protected:
    int pollDescriptor() const override { return m_fd; }
    void markDeviceGone() override { m_bDeviceGone = true; }
    const char* className() const override { return "CRs232Linux"; }
    void logSendENQStep(const char* text) override;

private:
    void flush(int queue, const char* operation);

    int m_fd = -1;
    termios m_prev_termios{};
    // Set from the protocol thread when the device reports it has gone;
    // read by the request thread.
    std::atomic<bool> m_bDeviceGone{false};
};
