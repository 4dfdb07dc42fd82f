/*
 * Supplies the serial line beneath the shared read and write loops of CKXportLinux. Whether the
 * port is open is held in m_fd alone, with -1 for closed. Opening stores the descriptor and the
 * line's earlier settings only after the whole setup has worked, and closing puts those settings
 * back. Raw reads and writes turn errno into the base class's three answers: bytes moved, nothing
 * now, or device gone. Flushes act on the terminal's queues and only log an error when the port is
 * closed.
 */
#include "driver/ports/CRs232Linux.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/kxstatus.h"
#include "common/serial_line.h"
#include "common/serial_port_lock.h"
#include "common/text_buffer.h"
#include "driver/KXLogg.h"

using namespace kxdriver;

namespace {

// The second opener's log line: who holds the port, where that can be known.
void logPortInUse(const std::string& name) {
    // The holder can be unknown; the empty result is then replaced by a general wording.
    const std::string holder = kxSerialPortHolder(name);
    KXLogg::LogMessage("CRs232Linux::initPort: port in use: " + name + " is held by " +
                           (holder.empty() ? std::string("another program") : holder) +
                           "; a serial port serves one program at a time",
                       KXERROR, KXLOG);
}

// These errors mean that the descriptor or its device can no longer be used. EAGAIN and EINTR are
// not among them, so they end as 0 and the caller may try again.
bool deviceGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// What one read() or write() moved, as rawRead and rawWrite answer it.
int bytesMoved(ssize_t n) {
    if (n > 0) {
        return static_cast<int>(n);
    }
    // Reads errno, so it must be called directly on the result of read or write. A result of 0 is
    // not taken as a lost device here; a hang-up is noticed by the wait.
    return n < 0 && deviceGoneError(errno) ? -1 : 0;
}

}  // namespace

CRs232Linux::~CRs232Linux() {
    if (m_fd >= 0) {
        char answer[KX_MESSAGE_CAPACITY] = "";
        closeDevice(answer);
        KXLogg::LogMessage(std::string("CRs232Linux::~CRs232Linux: closeDevice done: ") + answer,
                           KXDEBUG, KXLOG);
    }
}

int CRs232Linux::openDevice(const char* portname, char* message) {
    const std::string name = resolvePortName(portname, "/dev/ttyS0");
    return initPort(name.c_str(), message) == KX_STATUS_OK ? KX_STATUS_OK : KX_STATUS_ERROR;
}

int CRs232Linux::initPort(const char* szPort, char* message) {
    // A second open is refused, since it would overwrite the open descriptor and the saved line
    // settings.
    if (m_fd >= 0) {
        kxSetMessage(message, "Port handle already exists");
        return KX_STATUS_ERROR;
    }
    const std::string name = szPort ? szPort : "";
    const int fd = kxOpenSerialDevice(name);
    if (fd < 0) {
        // Saved at once, because the logging below may change errno.
        const int error = errno;
        KXLogg::LogMessage("CRs232Linux::initPort: failed to open port: " + name +
                               ". errno: " + std::to_string(error) + ".",
                           KXERROR, KXLOG);
        if (error == EBUSY) {
            logPortInUse(name);
        }
        kxSetMessage(message, "Failed to open port");
        return KX_STATUS_ERROR;
    }
    termios previous{};
    int error = 0;
    const KxSerialSetup setup = kxSetUpSerialLine(fd, previous, error);
    // The descriptor is not yet in m_fd, so it is closed here and the object stays closed, ready
    // for another try.
    if (setup != KxSerialSetup::Done) {
        ::close(fd);
        KXLogg::LogMessage("CRs232Linux::initPort: failed to open port: " + name +
                               ". errno: " + std::to_string(error) + ".",
                           KXERROR, KXLOG);
        if (setup == KxSerialSetup::InUse) {
            logPortInUse(name);
        }
        kxSetMessage(message, "Failed to open port");
        return KX_STATUS_ERROR;
    }
    // Members change only from here on, when nothing can fail any more. Clearing m_bDeviceGone
    // makes a port usable again that was reopened after its device had gone.
    m_prev_termios = previous;
    m_fd = fd;
    m_bDeviceGone = false;
    return KX_STATUS_OK;
}

int CRs232Linux::closeDevice(char* message) {
    if (m_fd < 0) {
        kxSetMessage(message, "Invalid port handle");
        return KX_STATUS_ERROR;
    }
    // The settings are restored through the descriptor, so this has to come before the close.
    kxRestoreSerialLine(m_fd, m_prev_termios);
    ::close(m_fd);
    m_fd = -1;
    kxSetMessage(message, "Done");
    return KX_STATUS_OK;
}

// TCOFLUSH discards output not yet sent; TCIOFLUSH also discards input not yet read.
void CRs232Linux::flush(int queue, const char* operation) {
    if (m_fd < 0) {
        KXLogg::LogMessage(std::string("Rs232Linux::") + operation + ": Port is not open!", KXERROR,
                           KXLOG);
        return;
    }
    ::tcflush(m_fd, queue);
}

void CRs232Linux::serialFlushTx() {
    flush(TCOFLUSH, "serialFlushTx");
}
void CRs232Linux::serialFlushTxRx() {
    flush(TCIOFLUSH, "serialFlushTxRx");
}
void CRs232Linux::serialFlushAll() {
    flush(TCIOFLUSH, "serialFlushAll");
}

int CRs232Linux::rawWrite(const unsigned char* buffer, int size) {
    return bytesMoved(::write(m_fd, buffer, static_cast<std::size_t>(size)));
}

int CRs232Linux::rawRead(unsigned char* buffer, int size) {
    return bytesMoved(::read(m_fd, buffer, static_cast<std::size_t>(size)));
}

void CRs232Linux::logSendENQStep(const char* text) {
    KXLogg::LogMessage(text, COM2KX, PROTLOG);
}

void CRs232Linux::logWaitFailure(const char* text) {
    KXLogg::LogMessage(text, KXERROR, KXLOG);
}
