// A bare host end of the link protocol for tests that talk to kxsim byte by byte:
// a TCP connection (or an opened pty slave) with reads bounded by time-outs, and the
// host's two basic exchanges.
#pragma once

#include <string>

namespace kxtest {

// STX, text, ETX, check byte (exclusive-or of the text and the ETX).
std::string hostFrame(const std::string& text);

class RawHostLink {
public:
    RawHostLink() = default;
    ~RawHostLink();
    RawHostLink(const RawHostLink&) = delete;
    RawHostLink& operator=(const RawHostLink&) = delete;

    bool connectTcp(const std::string& host, int port);
    // Opens a serial device path (the pty slave) raw.
    bool openSerial(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    bool sendBytes(const std::string& bytes);
    // One byte (0..255), or -1 on time-out or end of the connection. Reads
    // what is waiting in one block and hands it out a byte at a time, as a
    // host that reads its line in blocks does.
    int readByte(int timeoutMs);
    // Waits up to timeoutMs for a first byte, then takes what follows within
    // quietMs of each other.
    std::string readSome(int timeoutMs, int quietMs = 20);
    // True when the other side has closed the connection (within timeoutMs).
    bool waitClosed(int timeoutMs);

    // Host request: ENQ, ACK expected, frame, ACK expected, EOT. False (and what was
    // received instead in lastError()) when an ACK does not come.
    bool sendRequest(const std::string& text, int timeoutMs = 2000);
    // Device message: waits for ENQ, answers ACK, reads the frame, answers ACK when
    // its check byte is right, waits for EOT. The frame's text goes to text.
    bool receiveMessage(std::string& text, int timeoutMs = 2000);

    const std::string& lastError() const { return m_lastError; }

private:
    int m_fd = -1;
    bool m_closed = false;
    unsigned char m_block[512] = {};  // read but not yet handed out: [m_next, m_end)
    int m_next = 0;
    int m_end = 0;
    std::string m_lastError;
};

}  // namespace kxtest
