// The serial side of kxsim: a pseudo-terminal whose slave the driver opens like a
// serial port. kxsim keeps the slave open itself, so the line stays usable while
// the driver closes and reopens it.
#pragma once

#include <string>

namespace kxsim {

class PtyDevice {
public:
    PtyDevice() = default;
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Opens the pair, sets the slave raw at 9600 baud, and makes the symbolic link
    // linkPath to the slave when it is not empty (an existing symbolic link there is
    // replaced; any other file is refused).
    bool open(const std::string& linkPath, std::string& error);
    int masterFd() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }
    void close();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

}  // namespace kxsim
