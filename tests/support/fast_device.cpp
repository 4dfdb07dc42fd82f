/*
 * Plays the sending end of the link over one TCP connection. The constructor opens a listening
 * socket on a free loopback port, portSettings() gives the text that names it, and waitConnected()
 * accepts the connection that sendMessages() then uses. Each message goes through enquiry, frame
 * and end in step with the host's answers, all on the calling thread. Until waitConnected() has
 * succeeded m_fd is -1, so the first write fails and sendMessages() returns false.
 */
#include "support/fast_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/link_control.h"

namespace kxtest {

FastDevice::FastDevice() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 1) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
}

FastDevice::~FastDevice() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
}

std::string FastDevice::portSettings() const {
    return "Type:RS232;Name:127.0.0.1:" + std::to_string(m_port);
}

bool FastDevice::waitConnected(int timeoutMs) {
    pollfd fd{m_listenFd, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) != 1) {
        return false;
    }
    m_fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_fd < 0) {
        return false;
    }
    // Without this, Nagle's algorithm could hold back a small write while earlier data is
    // unacknowledged, which would distort the measured times.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool FastDevice::readByte(unsigned char& byte, int timeoutMs) {
    pollfd fd{m_fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&fd, 1, timeoutMs);
        // An interrupted poll() starts again with the full timeoutMs.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 1) {
            return false;
        }
        const ssize_t n = ::read(m_fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of connection (0) and a read error count as no byte, just like a time-out.
        return n == 1;
    }
}

bool FastDevice::writeAll(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FastDevice::sendMessages(long first, std::size_t count,
                              std::vector<std::chrono::steady_clock::time_point>* eotTimes) {
    unsigned char frame[16];
    for (std::size_t i = 0; i < count; ++i) {
        char text[16];
        // The modulo keeps the amount at eight digits, so the text has 11 characters: after
        // a9999999901 comes a0000000001.
        std::snprintf(text, sizeof text, "a%08ld01", (first + static_cast<long>(i)) % 100000000L);
        frame[0] = STX;
        unsigned char lrc = 0;
        for (int k = 0; k < 11; ++k) {
            frame[1 + k] = static_cast<unsigned char>(text[k]);
            lrc ^= frame[1 + k];
        }
        frame[12] = ETX;
        // The check byte is the XOR of the 11 text bytes and ETX; STX stays out.
        lrc ^= ETX;
        frame[13] = lrc;
        bool sent = false;
        // A message gets up to 15 enquiries with up to three frame writes each. A NAK or an
        // unexpected byte repeats the frame; silence for 2 seconds drops back to a new ENQ.
        for (int enquiry = 0; enquiry < 15 && !sent; ++enquiry) {
            if (!writeAll(&ENQ, 1)) {
                return false;
            }
            unsigned char answer = 0;
            if (!readByte(answer, 2000)) {
                continue;
            }
            if (answer != ACK) {
                continue;
            }
            for (int write = 0; write < 3; ++write) {
                if (!writeAll(frame, 14)) {
                    return false;
                }
                if (!readByte(answer, 2000)) {
                    break;
                }
                if (answer == ACK) {
                    sent = true;
                    break;
                }
                if (answer == NAK) {
                    ++m_naks;
                }
            }
        }
        if (!sent || !writeAll(&EOT, 1)) {
            return false;
        }
        if (eotTimes) {
            eotTimes->push_back(std::chrono::steady_clock::now());
        }
    }
    return true;
}

}  // namespace kxtest
