/*
 * Carries the port operations over one TCP client connection, beneath the shared loops of
 * CKXportLinux. An open splits the name into host and port, connects within a time limit and then
 * makes the socket non-blocking, since the base class expects reads that do not wait. m_socket is
 * set only after that, and -1 means closed. A closed or broken connection is reported as -1 by the
 * raw calls, which makes the base class treat the port as closed until it is opened again.
 */
#include "driver/ports/CTcpLinux.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/kxstatus.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "driver/KXLogg.h"
#include "driver/ports/kx_socket.h"

using namespace kxdriver;

namespace {

constexpr std::size_t kMaxHostLength = 254;

// Errors after which this socket cannot send any more. Others, such as EAGAIN with a full send
// buffer, count as nothing moved, so writeComm may retry.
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
    // Refusing a second open keeps the connected socket from being overwritten and left open.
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
    // Splits at the first colon: in "localhost:2101" it is at index 9, giving host "localhost" and
    // port text "2101". Without a colon the whole name is the host.
    std::string host = name.substr(0, colon);
    if (host.size() > kMaxHostLength) {
        host.resize(kMaxHostLength);
    }
    const std::string portText =
        colon == std::string::npos ? std::string() : name.substr(colon + 1);
    const auto port = static_cast<unsigned short>(kxAtoi(portText));
    // Port 0 is refused before any connect is tried. Both failures share one path, which closes
    // the socket because m_socket does not own it yet.
    if (port == 0 || KxSocketConnect(fd, host.c_str(), port, KX_TCP_CONNECT_TIMEOUT_MS) != 0) {
        KXLogg::LogMessage(
            "CTcpLinux::initPort: Connection to " + host + ":" + std::to_string(port) + " failed",
            KXERROR, KXLOG);
        KxSocketClose(fd);
        kxSetMessage(message, "Failed to connect");
        return KX_STATUS_ERROR;
    }
    // KxSocketConnect puts the socket's flags back as they were, so non-blocking mode has to be
    // set after it.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // The link protocol exchanges single bytes and waits for each answer:
    // they must leave at once, not wait to be coalesced.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // From here on the object owns the socket, and closeDevice or the destructor closes it.
    m_socket = fd;
    m_bDeviceGone = false;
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

int CTcpLinux::rawWrite(const unsigned char* buffer, int size) {
    const int n = KxSocketSend(m_socket, buffer, size);
    if (n > 0) {
        return n;
    }
    return n < 0 && connectionBroken(errno) ? -1 : 0;
}

int CTcpLinux::rawRead(unsigned char* buffer, int size) {
    // The loops in readComm ask for at least one byte, so 0 can only mean that the peer has
    // closed. errno is looked at only for a negative result, as a successful call leaves it
    // undefined.
    const int n = KxSocketRecv(m_socket, buffer, size);
    if (n > 0) {
        return n;
    }
    // End of stream, or a connection that failed: the device is gone and
    // waits on this socket would only ever come back at once.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ? -1 : 0;
}
