/*
 * Plays the host's side of an ENQ/ACK link over a TCP socket or a serial path, with both kinds of
 * line behind one descriptor. Opening replaces any earlier line; after that sendRequest and
 * receiveMessage run whole exchanges on top of sendBytes and readByte. All reading goes through
 * readByte and its block buffer, so bytes left by one call are the first ones the next call sees.
 * A failed exchange stops where it is and leaves the line open.
 */
#include "support/raw_host_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/link_control.h"

namespace kxtest {

namespace {

std::string shown(int byte) {
    if (byte < 0)
        return "nothing";
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

std::string hostFrame(const std::string& text) {
    // The check starts at ETX, so only the text has to be folded in: for H it is 03 xor 48 = 4B.
    // STX stays outside it.
    unsigned char check = static_cast<unsigned char>(ETX);
    for (const char c : text) {
        check ^= static_cast<unsigned char>(c);
    }
    return std::string(1, STX) + text + std::string(1, ETX) +
           std::string(1, static_cast<char>(check));
}

RawHostLink::~RawHostLink() {
    close();
}

void RawHostLink::close() {
    // Bytes buffered from the old line must not be handed out as input of the next one.
    m_next = m_end = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool RawHostLink::connectTcp(const std::string& host, int port) {
    close();
    // close() leaves this flag as it was; without the reset, readByte on the new line would return
    // -1 after an earlier end.
    m_closed = false;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_lastError = "socket failed";
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        m_lastError = "connect to " + host + ":" + std::to_string(port) + " failed";
        close();
        return false;
    }
    const int yes = 1;
    // Control bytes travel alone; without this the kernel may hold a small write back until
    // earlier data is acknowledged.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return true;
}

bool RawHostLink::openSerial(const std::string& path) {
    close();
    m_closed = false;
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        m_lastError = "open " + path + " failed";
        return false;
    }
    termios settings{};
    if (tcgetattr(m_fd, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(m_fd, TCSANOW, &settings);
    }
    return true;
}

bool RawHostLink::sendBytes(const std::string& bytes) {
    std::size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // send() can suppress SIGPIPE when the peer is gone, but works on sockets only; a serial
        // descriptor gives ENOTSOCK and goes through write().
        ssize_t written = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written < 0 && errno == ENOTSOCK) {
            written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return m_fd >= 0;
}

int RawHostLink::readByte(int timeoutMs) {
    if (m_next < m_end) {
        return m_block[m_next++];
    }
    // Checked after the buffer, so bytes that came before the end are still delivered.
    if (m_fd < 0 || m_closed) {
        return -1;
    }
    pollfd in{m_fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&in, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return -1;
    }
    const ssize_t got = ::read(m_fd, m_block, sizeof m_block);
    // poll also wakes on a hang-up; end of file and a read error both mark the line as ended,
    // while a time-out leaves the flag alone.
    if (got <= 0) {
        m_closed = true;
        return -1;
    }
    m_next = 1;
    m_end = static_cast<int>(got);
    return m_block[0];
}

std::string RawHostLink::readSome(int timeoutMs, int quietMs) {
    std::string bytes;
    int byte = readByte(timeoutMs);
    while (byte >= 0) {
        bytes.push_back(static_cast<char>(byte));
        byte = readByte(quietMs);
    }
    return bytes;
}

bool RawHostLink::waitClosed(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads and drops input, because the end only shows once the bytes before it are consumed.
    while (!m_closed && std::chrono::steady_clock::now() < end) {
        readByte(10);
    }
    return m_closed;
}

bool RawHostLink::sendRequest(const std::string& text, int timeoutMs) {
    if (!sendBytes(std::string(1, ENQ))) {
        m_lastError = "cannot write ENQ";
        return false;
    }
    int answer = readByte(timeoutMs);
    // A byte left in the buffer counts as the answer too; the time-out applies to each answer
    // separately.
    if (answer != ACK) {
        m_lastError = "ENQ answered with " + shown(answer);
        return false;
    }
    if (!sendBytes(hostFrame(text))) {
        m_lastError = "cannot write the frame";
        return false;
    }
    answer = readByte(timeoutMs);
    if (answer != ACK) {
        m_lastError = "frame answered with " + shown(answer);
        return false;
    }
    return sendBytes(std::string(1, EOT));
}

bool RawHostLink::receiveMessage(std::string& text, int timeoutMs) {
    text.clear();
    int byte = readByte(timeoutMs);
    if (byte != ENQ) {
        m_lastError = "expected ENQ, got " + shown(byte);
        return false;
    }
    sendBytes(std::string(1, ACK));
    byte = readByte(timeoutMs);
    if (byte != STX) {
        m_lastError = "expected STX, got " + shown(byte);
        return false;
    }
    std::string body;
    for (;;) {
        byte = readByte(timeoutMs);
        if (byte < 0) {
            m_lastError = "frame not ended";
            return false;
        }
        if (byte == ETX)
            break;
        body.push_back(static_cast<char>(byte));
        // A text of 256 bytes still passes; the 257th ends the attempt.
        if (body.size() > 256) {
            m_lastError = "frame too long";
            return false;
        }
    }
    const int check = readByte(timeoutMs);
    // Rebuilds the frame to get its check byte; the cast makes values from 0x80 up compare equal
    // where char is signed.
    if (check < 0 || hostFrame(body).back() != static_cast<char>(check)) {
        m_lastError = "wrong check byte " + shown(check);
        return false;
    }
    sendBytes(std::string(1, ACK));
    byte = readByte(timeoutMs);
    if (byte != EOT) {
        m_lastError = "expected EOT, got " + shown(byte);
        return false;
    }
    // Handed over only after EOT, so text stays empty on every failure.
    text = body;
    return true;
}

}  // namespace kxtest
