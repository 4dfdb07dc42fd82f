// The port through which the driver talks to the cash device: a serial line
// (CRs232Linux) or a TCP connection (CTcpLinux). The link protocol and the
// request layer use nothing but these operations.
#pragma once

#include <atomic>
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
    virtual void serialFlushTx() = 0;
    virtual void serialFlushTxRx() = 0;
    virtual void serialFlushAll() = 0;
    // Writes all bytes, retrying a partial write (5 attempts of two writes
    // each), and logs them in the protocol log. True when all were written.
    virtual bool writeComm(const unsigned char* lpBuffer, int nNrBytesToWrite,
                           int& nNrBytesWritten);
    // Never waits for data. True when the wanted number of bytes was read.
    virtual bool readComm(unsigned char* lpBuffer, int nNrBytesToRead, int& nNrBytesRead);
    // One byte; with bReadUntilEmpty the bytes waiting behind it are dropped,
    // at most KX_DROP_LIMIT of them: a device that sends without a pause
    // cannot keep the caller reading.
    virtual bool readByte(bool bReadUntilEmpty, unsigned char& byte);
    virtual void clearPortError() {}
    // True when the port is not open, or when its device has gone (the peer
    // closed the connection, the serial device disappeared).
    virtual bool isPortClosed();
    // Waits for port data, the exit pipe and (with bWaitSend) the send pipe.
    virtual Event waitForMultipleEvents(bool bWaitSend, unsigned long dwWaitFlags,
                                        int nMilliseconds);
    virtual bool sendNAK();
    virtual bool sendACK();
    virtual bool sendEOT();
    virtual bool sendENQ();
    // Bytes waiting to be read.
    virtual int getNoInQueue();

    // A new port of the kind the name calls for (a ":" anywhere means TCP).
    static std::unique_ptr<CKXportLinux> getDevice(const char* portname);

protected:
    // The port name to open: the one given, else $KOVANTRIX, else `fallback`;
    // `origin`, when given, says which ("parameter", "enviroment", "default").
    static std::string resolvePortName(const char* portname, const char* fallback,
                                       const char** origin = nullptr);
    // Descriptor to wait on, or -1 when closed.
    virtual int pollDescriptor() const = 0;
    // One read or write of the descriptor: the bytes moved (> 0), 0 when none
    // could be moved now, -1 when the device has gone (it is then marked so).
    virtual int rawRead(unsigned char* buffer, int size) = 0;
    virtual int rawWrite(const unsigned char* buffer, int size) = 0;
    // Marks the port's device as gone (a wait saw it hang up, a read or write
    // failed for good); reopening clears it.
    void markDeviceGone() { m_bDeviceGone = true; }
    // Class name for log lines ("CRs232Linux", "CTcpLinux").
    virtual const char* className() const = 0;
    // The name in the "Port is not open!" lines of readComm and writeComm.
    virtual const char* closedPortLogName() const { return className(); }
    // Hooks for the serial port's log lines: the steps of sendENQ (protocol
    // log) and the failures of waitForMultipleEvents.
    virtual void logSendENQStep(const char* /*text*/) {}
    virtual void logWaitFailure(const char* /*text*/) {}

    // Set from the protocol thread when the device has gone; read by the
    // request thread.
    std::atomic<bool> m_bDeviceGone{false};

private:
    // False, with the "Port is not open!" line, when the port is closed or
    // its device has gone.
    bool usable(const char* operation);
    // Adds what one rawRead or rawWrite moved to `total`; marks the device
    // gone when it answered -1.
    void addMoved(int moved, int& total);
    bool sendControlByte(unsigned char byte, const char* operation);
};
