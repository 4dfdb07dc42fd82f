// A device end of the link protocol that sends status messages as fast as the
// host acknowledges them, on a loopback TCP port (port 0: a free one). Used to
// measure delivery and to push a million messages through the driver; kxsim
// paces its messages and is the device for everything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class FastDevice {
public:
    FastDevice();
    ~FastDevice();
    FastDevice(const FastDevice&) = delete;
    FastDevice& operator=(const FastDevice&) = delete;

    // Listening port (0 when listening failed).
    int port() const { return m_port; }
    std::string portSettings() const;
    // Waits for the host to connect.
    bool waitConnected(int timeoutMs);
    // Sends `count` messages "a" + 8-digit amount (first, first + 1, ...) + "01"
    // and returns once the last EOT is written; false when the host stopped
    // answering. With `eotTimes`, the time of each message's EOT is recorded.
    bool sendMessages(long first, std::size_t count,
                      std::vector<std::chrono::steady_clock::time_point>* eotTimes = nullptr);
    // Frames NAKed by the host (a correct host never NAKs these).
    std::size_t naks() const { return m_naks; }

private:
    bool readByte(unsigned char& byte, int timeoutMs);
    bool writeAll(const unsigned char* data, std::size_t size);

    int m_listenFd = -1;
    int m_fd = -1;
    int m_port = 0;
    std::size_t m_naks = 0;
};

}  // namespace kxtest
