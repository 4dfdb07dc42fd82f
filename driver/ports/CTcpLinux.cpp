#include "driver/ports/CTcpLinux.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/kxstatus.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "driver/KXLogg.h"
#include "driver/ports/kx_socket.h"

namespace {

constexpr int kAttempts = 5;
constexpr std::size_t kMaxHostLength = 254;

bool connectionBroken(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ETIMEDOUT ||
           error == EBADF || error == ENOTSOCK;
}

}  // namespace

CTcpLinux::~CTcpLinux() {
    if (m_socket >= 0) {
        char answer[KX_MESSAGE_CAPACITY] = "";
        closeDevice(answer);
        KXLogg::LogMessage(std::string("CTcpLinux::~CTcpLinux: closeDevice done: ") + answer,
                           KXDEBUG, KXLOG);
    }
}

int CTcpLinux::openDevice(const char* portname, char* message) {
    const std::string name = resolvePortName(portname, KX_TCP_DEFAULT_ENDPOINT);
    return initPort(name.c_str(), message) == KX_STATUS_OK ? KX_STATUS_OK : KX_STATUS_ERROR;
}

int CTcpLinux::initPort(const char* szPort, char* message) {
    if (m_socket >= 0) {
        kxSetMessage(message, "Port handle already exists");
        return KX_STATUS_ERROR;
    }
    const int fd = KxSocketOpen(KX_SOCKET_STREAM, 0);
    if (fd < 0) {
        KXLogg::LogMessage(
            "CTcpLinux::initPort: Socket creation failed. errno: " + std::to_string(errno) + ".",
            KXERROR, KXLOG);
        kxSetMessage(message, "Failed to create socket");
        return KX_STATUS_ERROR;
    }
    const std::string name = szPort ? szPort : "";
    const std::size_t colon = name.find(':');
    std::string host = name.substr(0, colon);
    if (host.size() > kMaxHostLength) {
        host.resize(kMaxHostLength);
    }
    const std::string portText =
        colon == std::string::npos ? std::string() : name.substr(colon + 1);
    const auto port = static_cast<unsigned short>(kxAtoi(portText));
    if (port == 0 || KxSocketConnect(fd, host.c_str(), port, KX_TCP_CONNECT_TIMEOUT_MS) != 0) {
        KXLogg::LogMessage(
            "CTcpLinux::initPort: Connection to " + host + ":" + std::to_string(port) + " failed",
            KXERROR, KXLOG);
        KxSocketClose(fd);
        kxSetMessage(message, "Failed to connect");
        return KX_STATUS_ERROR;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // The link protocol exchanges single bytes and waits for each answer:
    // they must leave at once, not wait to be coalesced.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    m_socket = fd;
    m_bPeerClosed = false;
    return KX_STATUS_OK;
}

int CTcpLinux::closeDevice(char* message) {
    if (m_socket < 0) {
        kxSetMessage(message, "Invalid port handle");
        return KX_STATUS_ERROR;
    }
    KxSocketClose(m_socket);
    m_socket = -1;
    kxSetMessage(message, "Done");
    return KX_STATUS_OK;
}

bool CTcpLinux::writeComm(const unsigned char* lpBuffer, int nNrBytesToWrite,
                          int& nNrBytesWritten) {
    nNrBytesWritten = 0;
    if (m_socket < 0 || m_bPeerClosed) {
        KXLogg::LogMessage("CTcpLinux::writeComm: Port is not open!", KXERROR, KXLOG);
        return false;
    }
    auto sendRest = [&]() {
        const int n =
            KxSocketSend(m_socket, lpBuffer + nNrBytesWritten, nNrBytesToWrite - nNrBytesWritten);
        if (n > 0) {
            nNrBytesWritten += n;
        } else if (n < 0 && connectionBroken(errno)) {
            m_bPeerClosed = true;
        }
    };
    for (int attempt = 1;
         attempt <= kAttempts && nNrBytesWritten < nNrBytesToWrite && !m_bPeerClosed; ++attempt) {
        sendRest();
        if (nNrBytesWritten < nNrBytesToWrite) {
            KXLogg::LogMessage("CTcpLinux::writeComm: Bytes written " +
                                   std::to_string(nNrBytesWritten) + " (out of " +
                                   std::to_string(nNrBytesToWrite) + ")!",
                               COM2KX, KXLOG);
            sendRest();
            if (nNrBytesWritten == nNrBytesToWrite) {
                KXLogg::LogMessage("CTcpLinux::writeComm: All bytes written in second attempt",
                                   COM2KX, KXLOG);
            }
        }
        if (nNrBytesWritten < nNrBytesToWrite) {
            KXLogg::LogMessage(
                "CTcpLinux::writeComm: Attempt " + std::to_string(attempt) + " failed!", KXERROR,
                KXLOG);
        }
    }
    // The same byte-level record as a serial line leaves (LogProtocol=1).
    KXLogg::LogProtocolBytes(lpBuffer, static_cast<std::size_t>(nNrBytesWritten), COM2KX);
    return nNrBytesWritten == nNrBytesToWrite;
}

bool CTcpLinux::readComm(unsigned char* lpBuffer, int nNrBytesToRead, int& nNrBytesRead) {
    nNrBytesRead = 0;
    if (m_socket < 0 || m_bPeerClosed) {
        KXLogg::LogMessage("CTcpLinux::readComm: Port is not open!", KXERROR, KXLOG);
        return false;
    }
    auto recvRest = [&]() {
        const int n =
            KxSocketRecv(m_socket, lpBuffer + nNrBytesRead, nNrBytesToRead - nNrBytesRead);
        if (n > 0) {
            nNrBytesRead += n;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // End of stream, or a connection that failed: the device is gone
            // and waits on this socket would only ever come back at once.
            m_bPeerClosed = true;
        }
    };
    for (int attempt = 1; attempt <= kAttempts && nNrBytesRead < nNrBytesToRead && !m_bPeerClosed;
         ++attempt) {
        recvRest();
        if (nNrBytesRead < nNrBytesToRead && !m_bPeerClosed) {
            recvRest();
        }
    }
    KXLogg::LogProtocolBytes(lpBuffer, static_cast<std::size_t>(nNrBytesRead), KX2COM);
    return nNrBytesRead == nNrBytesToRead;
}

bool CTcpLinux::isPortClosed() {
    if (m_socket < 0 || m_bPeerClosed) {
        KXLogg::LogMessage("CTcpLinux::isPortClosed: Port is closed", KXDEBUG, KXLOG);
        return true;
    }
    return false;
}

int CTcpLinux::getNoInQueue() {
    if (m_socket < 0) {
        return 0;
    }
    int waiting = 0;
    if (::ioctl(m_socket, FIONREAD, &waiting) != 0) {
        return 0;
    }
    return waiting;
}
