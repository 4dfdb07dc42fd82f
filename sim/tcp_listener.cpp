/*
 * Turns a host name and port into a listening IPv4 socket and then hands out the connections that
 * arrive on it. open has to succeed before accept, which takes connections from the descriptor
 * that open leaves in m_fd. close gives that descriptor back and serves the destructor and the
 * late failures of open as well.
 */
#include "sim/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxsim {

namespace {

std::string addressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

TcpListener::~TcpListener() {
    close();
}

void TcpListener::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // With -1 stored, a second close, such as the destructor's after an explicit one, does
        // nothing.
        m_fd = -1;
    }
}

bool TcpListener::open(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        error = "cannot resolve \"" + host + "\": " + gai_strerror(resolved);
        return false;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int yes = 1;
    // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "bind " + addressText(address) + ": " + std::strerror(errno);
        close();
        return false;
    }
    if (listen(m_fd, 4) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        close();
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_address = addressText(address);
    return true;
}

int TcpListener::accept(std::string& peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The flags apply to the new socket only. The listening socket is created blocking, so this
    // waits when no connection is pending.
    const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    peer = addressText(address);
    return fd;
}

}  // namespace kxsim
