// Serial port: 9600 baud, 8N1, no flow control, raw and non-blocking. The
// line settings found at opening are put back at closing. The only port that
// writes the byte-level protocol log.
#pragma once

#include <termios.h>

#include "driver/ports/CKXportLinux.h"

class CRs232Linux : public CKXportLinux {
public:
    CRs232Linux() = default;
    ~CRs232Linux() override;

    int openDevice(const char* portname, char* message) override;
    int closeDevice(char* message) override;
    void serialFlushTx() override;
    void serialFlushTxRx() override;
    void serialFlushAll() override;
    int initPort(const char* szPort, char* message);

protected:
    int pollDescriptor() const override { return m_fd; }
    int rawRead(unsigned char* buffer, int size) override;
    int rawWrite(const unsigned char* buffer, int size) override;
    const char* className() const override { return "CRs232Linux"; }
    // The serial port's older name, kept in its "Port is not open!" lines.
    const char* closedPortLogName() const override { return "Rs232Linux"; }
    void logSendENQStep(const char* text) override;
    void logWaitFailure(const char* text) override;

private:
    void flush(int queue, const char* operation);

    int m_fd = -1;
    termios m_prev_termios{};
};
