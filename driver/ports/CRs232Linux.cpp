#include "driver/ports/CRs232Linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/kxstatus.h"
#include "common/serial_port_lock.h"
#include "common/text_buffer.h"
#include "driver/KXLogg.h"

using namespace kxdriver;

namespace {

// The second opener's log line: who holds the port, where that can be known.
void logPortInUse(const std::string& name) {
    const std::string holder = kxSerialPortHolder(name);
    KXLogg::LogMessage("CRs232Linux::initPort: port in use: " + name + " is held by " +
                           (holder.empty() ? std::string("another program") : holder) +
                           "; a serial port serves one program at a time",
                       KXERROR, KXLOG);
}

bool deviceGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// What one read() or write() moved, as rawRead and rawWrite answer it.
int bytesMoved(ssize_t n) {
    if (n > 0) {
        return static_cast<int>(n);
    }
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
    if (m_fd >= 0) {
        kxSetMessage(message, "Port handle already exists");
        return KX_STATUS_ERROR;
    }
    const std::string name = szPort ? szPort : "";
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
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
    // The line is ours alone, before any of its settings is touched: a second program
    // on it would mix its bytes into the exchange.
    if (kxLockSerialPort(fd) == KxPortLock::InUse) {
        ::close(fd);
        KXLogg::LogMessage("CRs232Linux::initPort: failed to open port: " + name +
                               ". errno: " + std::to_string(EWOULDBLOCK) + ".",
                           KXERROR, KXLOG);
        logPortInUse(name);
        kxSetMessage(message, "Failed to open port");
        return KX_STATUS_ERROR;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        const int error = errno;
        kxUnlockSerialPort(fd);
        ::close(fd);
        KXLogg::LogMessage("CRs232Linux::initPort: failed to open port: " + name +
                               ". errno: " + std::to_string(error) + ".",
                           KXERROR, KXLOG);
        kxSetMessage(message, "Failed to open port");
        return KX_STATUS_ERROR;
    }
    m_prev_termios = settings;

    // Raw bytes both ways: no translation, no dropped or marked characters,
    // so that every byte (a check byte of 0x0D included) arrives unchanged.
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    settings.c_cflag |= (CREAD | CLOCAL | CS8);
    settings.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | IGNBRK |
                          BRKINT | PARMRK | IGNPAR | IUCLC | IMAXBEL);
    settings.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    settings.c_oflag &= ~OPOST;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        const int error = errno;
        kxUnlockSerialPort(fd);
        ::close(fd);
        KXLogg::LogMessage("CRs232Linux::initPort: failed to open port: " + name +
                               ". errno: " + std::to_string(error) + ".",
                           KXERROR, KXLOG);
        kxSetMessage(message, "Failed to open port");
        return KX_STATUS_ERROR;
    }
    m_fd = fd;
    m_bDeviceGone = false;
    ::tcflush(m_fd, TCIOFLUSH);
    return KX_STATUS_OK;
}

int CRs232Linux::closeDevice(char* message) {
    if (m_fd < 0) {
        kxSetMessage(message, "Invalid port handle");
        return KX_STATUS_ERROR;
    }
    ::tcsetattr(m_fd, TCSANOW, &m_prev_termios);
    ::tcflush(m_fd, TCIOFLUSH);
    kxUnlockSerialPort(m_fd);
    ::close(m_fd);
    m_fd = -1;
    kxSetMessage(message, "Done");
    return KX_STATUS_OK;
}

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
