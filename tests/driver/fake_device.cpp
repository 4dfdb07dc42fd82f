/*
 * Plays the device end of the link over a real loopback TCP socket, so a test can script each
 * control byte and frame. The constructor opens the listener and accept() fills m_conn; readByte
 * and write then carry the handshakes that readFrame, serveRequest and sendMessage build on them.
 * A flood uses the same connection from a thread of its own, steered through an atomic stop flag
 * and an atomic byte count. RefusingEndpoint binds a port and does not listen on it.
 */
#include "fake_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace drivertest {

// Exclusive-or does not depend on order, so starting with ETX gives the same check byte as
// readFrame, which takes ETX in last. For "E1": 0x03 ^ 0x45 ^ 0x31 = 0x77.
std::string frameBytes(const std::string& text, bool goodCheckByte) {
    unsigned char lrc = kETX;
    for (unsigned char c : text) {
        lrc ^= c;
    }
    // Exclusive-or with a non-zero value changes the byte whatever it was, so a bad frame cannot
    // be right by chance.
    if (!goodCheckByte) {
        lrc ^= 0x5A;
    }
    std::string out;
    out += static_cast<char>(kSTX);
    out += text;
    out += static_cast<char>(kETX);
    out += static_cast<char>(lrc);
    return out;
}

// Once listen() has run, the system completes a connect by itself. The driver can therefore
// connect during its start-up, and accept() may follow later on the same test thread.
FakeDevice::FakeDevice() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_listen, 4);
    socklen_t length = sizeof(addr);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
}

FakeDevice::~FakeDevice() {
    // The flood thread must be joined before its descriptor is closed, and destroying a joinable
    // std::thread would end the process. A quiet time of 0 skips the drain.
    if (m_flood.joinable()) {
        stopFlood(0);
    }
    closeConnection();
    closeListener();
}

std::string FakeDevice::portName() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

bool FakeDevice::accept(int timeoutMs) {
    pollfd pfd{m_listen, POLLIN, 0};
    if (m_listen < 0 || ::poll(&pfd, 1, timeoutMs) != 1) {
        return false;
    }
    // A later accept() replaces the earlier connection, so one device can serve a driver that is
    // stopped and started again.
    closeConnection();
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_conn >= 0) {
        // Control bytes go out one at a time; without this the system could hold one back until
        // earlier data is acknowledged.
        const int noDelay = 1;
        ::setsockopt(m_conn, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    }
    return m_conn >= 0;
}

void FakeDevice::closeConnection() {
    if (m_conn >= 0) {
        ::close(m_conn);
        m_conn = -1;
    }
}

void FakeDevice::closeListener() {
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

// A missing connection, a timeout and a connection closed by the driver all give -1, which no byte
// (0 to 255) can equal.
int FakeDevice::readByte(int timeoutMs) {
    if (m_conn < 0) {
        return -1;
    }
    pollfd pfd{m_conn, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) != 1) {
        return -1;
    }
    unsigned char byte = 0;
    if (::recv(m_conn, &byte, 1, 0) != 1) {
        return -1;
    }
    return byte;
}

std::string FakeDevice::drain(int quietMs) {
    std::string out;
    // Each byte starts the quiet time afresh, so this does not return while the driver keeps
    // sending at shorter intervals.
    for (int byte = readByte(quietMs); byte >= 0; byte = readByte(quietMs)) {
        out += static_cast<char>(byte);
    }
    return out;
}

bool FakeDevice::write(const std::string& bytes) {
    if (m_conn < 0) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return where SIGPIPE would end the test process.
        const ssize_t n = ::send(m_conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The timeout counts for each byte, not for the frame. A frame that breaks off returns the text so
// far with ok false.
std::string FakeDevice::readFrame(bool& ok, int timeoutMs) {
    ok = false;
    int byte = readByte(timeoutMs);
    if (byte != kSTX) {
        return std::string();
    }
    std::string text;
    unsigned char lrc = 0;
    for (;;) {
        byte = readByte(timeoutMs);
        if (byte < 0) {
            return text;
        }
        // ETX goes into the sum before the loop ends and STX stays out, as in frameBytes.
        lrc ^= static_cast<unsigned char>(byte);
        if (byte == kETX) {
            break;
        }
        text += static_cast<char>(byte);
    }
    byte = readByte(timeoutMs);
    // The sign is tested first because a timeout's -1 becomes 0xFF when cast and would match a sum
    // of 0xFF.
    ok = byte >= 0 && static_cast<unsigned char>(byte) == lrc;
    return text;
}

bool FakeDevice::serveRequest(std::string& text, int timeoutMs) {
    if (readByte(timeoutMs) != kENQ || !writeByte(kACK)) {
        return false;
    }
    bool ok = false;
    text = readFrame(ok, timeoutMs);
    // A wrong check byte gets no answer at all, not a NAK; text then still holds what was read.
    if (!ok || !writeByte(kACK)) {
        return false;
    }
    return readByte(timeoutMs) == kEOT;
}

// True means the link handshake is complete. The driver's callback may not have run yet, so tests
// wait on the Recorder for that.
bool FakeDevice::sendMessage(const std::string& text, int timeoutMs) {
    if (!writeByte(kENQ) || readByte(timeoutMs) != kACK) {
        return false;
    }
    if (!write(frameBytes(text)) || readByte(timeoutMs) != kACK) {
        return false;
    }
    return writeByte(kEOT);
}

void FakeDevice::startFlood(const std::string& pattern, std::size_t limit,
                            std::size_t bytesPerSecond) {
    m_floodStop = false;
    m_flooded = 0;
    // The thread works with this copy of the descriptor, so the connection has to stay open until
    // stopFlood() has joined the thread.
    const int conn = m_conn;
    m_flood = std::thread([this, conn, pattern, limit, bytesPerSecond] {
        const auto start = std::chrono::steady_clock::now();
        // Bytes the rate allows by now.
        auto allowed = [&]() -> std::size_t {
            if (bytesPerSecond == 0) {
                return static_cast<std::size_t>(-1);
            }
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            // At 200000 bytes per second, 10 ms allow 10000 * 200000 / 1000000 + 64 = 2064 bytes.
            // The 64 lets the first write go out at once.
            return static_cast<std::size_t>(us) * bytesPerSecond / 1000000 + 64;
        };
        std::string block;
        // The pattern must not be empty: the block would never grow.
        while (block.size() < 4096) {
            block += pattern;
        }
        std::size_t offset = 0;  // into block, where the next write starts
        char sink[4096];
        while (!m_floodStop) {
            const std::size_t budget = allowed();
            const bool writing = (limit == 0 || m_flooded < limit) && m_flooded < budget;
            pollfd pfd{conn, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
            // POLLOUT is left out while nothing may be written, or poll would return at once and
            // the loop would spin. The short timeouts also bound how late the stop flag is
            // noticed.
            if (::poll(&pfd, 1, writing ? 10 : 1) <= 0) {
                continue;
            }
            if (pfd.revents & POLLIN) {
                if (::recv(conn, sink, sizeof(sink), MSG_DONTWAIT) == 0) {
                    break;  // the driver has gone
                }
            }
            if (writing && (pfd.revents & POLLOUT)) {
                std::size_t length = block.size() - offset;
                // Neither subtraction can wrap: writing requires m_flooded to be below both the
                // limit and the budget, and this thread alone adds to it.
                if (limit > 0 && length > limit - m_flooded) {
                    length = limit - m_flooded;
                }
                if (length > budget - m_flooded) {
                    length = budget - m_flooded;
                }
                const ssize_t n =
                    ::send(conn, block.data() + offset, length, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    m_flooded += static_cast<std::size_t>(n);
                    // Taking the remainder by the pattern keeps the byte sequence unbroken across
                    // partial writes. With a 256-byte pattern, 1000 bytes sent from offset 0 give
                    // offset 232, where the block holds the same byte as at 1000.
                    offset = (offset + static_cast<std::size_t>(n)) % pattern.size();
                }
            }
            if (pfd.revents & (POLLHUP | POLLERR)) {
                break;
            }
        }
    });
}

std::size_t FakeDevice::stopFlood(int quietMs) {
    m_floodStop = true;
    if (m_flood.joinable()) {
        // Joining comes before draining, so two threads do not read the connection at the same
        // time.
        m_flood.join();
    }
    if (quietMs > 0) {
        drain(quietMs);
    }
    return m_flooded;
}

RefusingEndpoint::RefusingEndpoint() {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
}

RefusingEndpoint::~RefusingEndpoint() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

std::string RefusingEndpoint::portName() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

}  // namespace drivertest
