/*
 * Wraps socket calls so that callers get a plain result and find the reason for a failure in
 * errno. Calls interrupted by a signal are repeated here, and errno is saved where a cleanup call
 * could change it. Connecting is the one operation with a time limit: it makes the socket
 * non-blocking for a while, waits with poll and then restores the earlier flags.
 */
#include "driver/ports/kx_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int KxSocketOpen(KxSocketType Type, unsigned short Port) {
    // SOCK_CLOEXEC keeps the socket from being inherited by a program started with exec.
    const int fd =
        ::socket(AF_INET, (Type == KX_SOCKET_STREAM ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(Port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        // close may change errno, and the caller needs the reason why bind failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int KxSocketConnect(int Socket, const char* ToIPAddress, unsigned short ToPort, int nTimeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!ToIPAddress || ::getaddrinfo(ToIPAddress, nullptr, &hints, &found) != 0 || !found) {
        if (found) {
            ::freeaddrinfo(found);
        }
        // getaddrinfo reports failure through its return value, not dependably through errno, so a
        // fitting errno is set for the caller.
        errno = EHOSTUNREACH;
        return -1;
    }
    sockaddr_in remote{};
    // Copied because the result list is freed on the next line. The AF_INET hint makes the address
    // a sockaddr_in.
    std::memcpy(&remote, found->ai_addr, sizeof(remote));
    ::freeaddrinfo(found);
    remote.sin_port = htons(ToPort);

    const int flags = ::fcntl(Socket, F_GETFL, 0);
    // A blocking connect could not be held to nTimeoutMs. In this mode it normally returns at once
    // with EINPROGRESS, and poll does the waiting.
    if (flags < 0 || ::fcntl(Socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    int rc = ::connect(Socket, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd pfd{Socket, POLLOUT, 0};
        do {
            rc = ::poll(&pfd, 1, nTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        // A writable socket only says that the connect has ended, not that it worked. SO_ERROR
        // gives the outcome, with 0 for a connection.
        if (rc == 1) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                rc = 0;
            } else {
                errno = error ? error : ECONNREFUSED;
                rc = -1;
            }
        } else {
            // poll returned 0 when the time ran out, and sets no errno for that; on a negative
            // result its own errno is kept.
            errno = rc == 0 ? ETIMEDOUT : errno;
            rc = -1;
        }
    }
    // Restoring the flags may change errno, which must still describe the connect.
    const int saved = errno;
    ::fcntl(Socket, F_SETFL, flags);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

int KxSocketSend(int Socket, const unsigned char* Data, int Length) {
    ssize_t n = 0;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // signal that would end the process by default.
        n = ::send(Socket, Data, static_cast<size_t>(Length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int KxSocketRecv(int Socket, unsigned char* Data, int Length) {
    ssize_t n = 0;
    do {
        n = ::recv(Socket, Data, static_cast<size_t>(Length), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

void KxSocketClose(int Socket) {
    // A negative descriptor is ignored, so closing a socket that was not opened does nothing.
    if (Socket >= 0) {
        ::shutdown(Socket, SHUT_RDWR);
        ::close(Socket);
    }
}
