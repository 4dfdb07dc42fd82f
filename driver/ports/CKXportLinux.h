// The port through which the driver talks to the cash device: a serial line
// (CRs232Linux) or a TCP connection (CTcpLinux). The link protocol and the
// request layer use nothing but these operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/link_control.h"  // the control bytes the port sends by itself

// Result of CKXportLinux::waitForMultipleEvents.
enum Event {
    PORT_EVENT = 0,     // the device has bytes to read
    SEND_EVENT = 1,     // a request waits to be sent (one byte taken from the send pipe)
    TIMEOUT_EVENT = 2,  // nothing happened in time
    EXIT_EVENT = 3,     // the protocol thread is asked to stop (one byte taken from the exit pipe)
    EVENT_ERROR = 4     // the port is not open, or the wait failed
};

// Most bytes one readByte with bReadUntilEmpty drops behind the byte it reads.
inline constexpr int KX_DROP_LIMIT = 4096;

class CKXportLinux {
public:
    CKXportLinux() = default;
    CKXportLinux(const CKXportLinux&) = delete;
    CKXportLinux& operator=(const CKXportLinux&) = delete;

    virtual ~CKXportLinux() = default;
    // A null name takes $KOVANTRIX, else the port's default. 0, or 2 with the
    // (translated) reason in message.
    virtual int openDevice(const char* portname, char* message) = 0;
    virtual int closeDevice(char* message) = 0;
    virtual void serialFlushRx() = 0;
    virtual void serialFlushTx() = 0;
    virtual void serialFlushTxRx() = 0;
    virtual void serialFlushAll() = 0;
    virtual bool writeComm(const unsigned char* lpBuffer, int nNrBytesToWrite,
                           int& nNrBytesWritten) = 0;
    // Never waits for data. True when the wanted number of bytes was read.
    virtual bool readComm(unsigned char* lpBuffer, int nNrBytesToRead, int& nNrBytesRead) = 0;
    // One byte; with bReadUntilEmpty the bytes waiting behind it are dropped,
    // at most KX_DROP_LIMIT of them: a device that sends without a pause
    // cannot keep the caller reading.
    virtual bool readByte(bool bReadUntilEmpty, unsigned char& byte);
    virtual void clearPortError() {}
    // True when the port is not open, or when its device has gone (the peer
    // closed the connection, the serial device disappeared).
    virtual bool isPortClosed() = 0;
    // Waits for port data, the exit pipe and (with bWaitSend) the send pipe.
    virtual Event waitForMultipleEvents(bool bWaitSend, unsigned long dwWaitFlags,
                                        int nMilliseconds);
    virtual bool sendNAK();
    virtual bool sendACK();
    virtual bool sendEOT();
    virtual bool sendENQ();
    virtual int getNoInQueue() = 0;
    virtual int initPort(const char* szPort, char* message) = 0;

    // A new port of the kind the name calls for (a ":" anywhere means TCP).
    static std::unique_ptr<CKXportLinux> getDevice(const char* portname);

protected:
    // The port name to open: the one given, else $KOVANTRIX, else the port type's default.
    static std::string resolvePortName(const char* portname, const char* fallback);
    // Descriptor to wait on, or -1 when closed.
    virtual int pollDescriptor() const = 0;
    // Marks the port's device as gone (called when a wait sees it hang up).
    virtual void markDeviceGone() = 0;
    // Class name for log lines ("CRs232Linux", "CTcpLinux").
    virtual const char* className() const = 0;
    // Hook for the serial port's protocol-log lines in sendENQ.
    virtual void logSendENQStep(const char* /*text*/) {}

private:
    bool sendControlByte(unsigned char byte, const char* operation);
};
