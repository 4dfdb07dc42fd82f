// A pseudo-terminal for tests of the serial line set-up: the line starts with settings
// far from the cash device's, and a descriptor of the test's own reads them back.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kxtest {

// The line starts cooked, echoing, translating, at 19200 baud, 7E2 with both kinds
// of flow control.
class OddSerialLine {
public:
    OddSerialLine() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = ::ptsname(m_master);
        m_observer = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_observer < 0)
            return;
        termios odd{};
        ::tcgetattr(m_observer, &odd);
        ::cfsetispeed(&odd, B19200);
        ::cfsetospeed(&odd, B19200);
        odd.c_cflag =
            (odd.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
        odd.c_iflag |= ICRNL | INLCR | IXON | IXOFF | IXANY | ISTRIP | INPCK | BRKINT | IMAXBEL;
        odd.c_lflag |= ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN;
        odd.c_oflag |= OPOST | ONLCR;
        odd.c_cc[VMIN] = 1;
        odd.c_cc[VTIME] = 5;
        ::tcsetattr(m_observer, TCSANOW, &odd);
        m_odd = settings();
    }
    ~OddSerialLine() {
        if (m_observer >= 0)
            ::close(m_observer);
        if (m_master >= 0)
            ::close(m_master);
    }
    bool ok() const { return m_observer >= 0; }
    const std::string& path() const { return m_path; }
    const termios& odd() const { return m_odd; }
    termios settings() const {
        termios now{};
        ::tcgetattr(m_observer, &now);
        return now;
    }

private:
    int m_master = -1;
    int m_observer = -1;
    std::string m_path;
    termios m_odd{};
};

// Every setting that the set-up touches is the same in a and b.
inline void expectSameLine(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(::cfgetispeed(&a), ::cfgetispeed(&b));
    EXPECT_EQ(::cfgetospeed(&a), ::cfgetospeed(&b));
    EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
    EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

}  // namespace kxtest
