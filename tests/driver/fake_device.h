// A scripted cash device for the driver's tests: a loopback TCP listener that
// the driver connects to, with helpers to speak the link protocol byte by byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "common/link_control.h"

namespace drivertest {

inline constexpr unsigned char kSTX = STX;
inline constexpr unsigned char kETX = ETX;
inline constexpr unsigned char kEOT = EOT;
inline constexpr unsigned char kENQ = ENQ;
inline constexpr unsigned char kACK = ACK;
inline constexpr unsigned char kNAK = NAK;

// STX, text, ETX, check byte (exclusive-or of text and ETX, or a wrong one).
std::string frameBytes(const std::string& text, bool goodCheckByte = true);

class FakeDevice {
public:
    FakeDevice();  // listens on 127.0.0.1, a free port
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // "127.0.0.1:PORT"
    std::string portName() const;
    int port() const { return m_port; }
    // Takes the driver's connection (the driver connects during start-up).
    bool accept(int timeoutMs = 3000);
    // Closes the connection to the driver (the device goes away).
    void closeConnection();
    void closeListener();

    // Next byte from the driver, or -1 after timeoutMs.
    int readByte(int timeoutMs = 1000);
    // Bytes received until timeoutMs pass without one.
    std::string drain(int quietMs = 100);
    bool write(const std::string& bytes);
    bool writeByte(unsigned char byte) { return write(std::string(1, static_cast<char>(byte))); }

    // Reads STX .. ETX + check byte; returns the text, sets ok when the check
    // byte is right. Empty text with ok false on a timeout.
    std::string readFrame(bool& ok, int timeoutMs = 1000);

    // The device side of one host request: expects ENQ, answers ACK, reads the
    // frame, answers ACK, expects EOT. Gives the frame text; false on any
    // deviation.
    bool serveRequest(std::string& text, int timeoutMs = 3000);
    // The device sends one message: ENQ, (ACK), frame, (ACK), EOT.
    bool sendMessage(const std::string& text, int timeoutMs = 1000);

    // A hostile device: writes `pattern` over and over, `bytesPerSecond`
    // (faster than the driver reads; 0: as fast as the connection takes
    // them), and reads and drops what the driver writes, on a thread of its
    // own until stopFlood(). With `limit` it stops writing after that many
    // bytes (a burst) but goes on reading. Meanwhile the other operations
    // must not be used.
    void startFlood(const std::string& pattern, std::size_t limit = 0,
                    std::size_t bytesPerSecond = 200000);
    // Ends the flood, then drops what the driver still writes until it has
    // been quiet for `quietMs`. Returns the bytes the flood wrote.
    std::size_t stopFlood(int quietMs = 300);
    // Bytes the flood has written so far.
    std::size_t flooded() const { return m_flooded.load(); }

private:
    int m_listen = -1;
    int m_conn = -1;
    int m_port = 0;
    std::thread m_flood;
    std::atomic<bool> m_floodStop{false};
    std::atomic<std::size_t> m_flooded{0};
};

// An endpoint on 127.0.0.1 where nobody listens: its port stays bound (not
// listening) for the object's life, so no other test can take it meanwhile
// and a connect to it is always refused.
class RefusingEndpoint {
public:
    RefusingEndpoint();
    ~RefusingEndpoint();
    RefusingEndpoint(const RefusingEndpoint&) = delete;
    RefusingEndpoint& operator=(const RefusingEndpoint&) = delete;
    // "127.0.0.1:PORT"
    std::string portName() const;

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace drivertest
