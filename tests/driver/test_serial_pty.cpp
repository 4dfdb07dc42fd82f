// The serial port on a pseudo-terminal: line settings and their restore,
// bytes carried unchanged, the protocol log, and a device that goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "driver/link_frame.h"
#include "driver/protocol_thread.h"
#include "driver/ports/CRs232Linux.h"
#include "driver_test_support.h"
#include "fake_device.h"

using namespace drivertest;

namespace {

// The device side of a pty: the master end.
class PtyDevice {
public:
    PtyDevice() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            m_slavePath = ::ptsname(m_master);
        }
        // A descriptor of our own on the line, to look at its settings.
        m_observer = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyDevice() {
        closeMaster();
        if (m_observer >= 0) {
            ::close(m_observer);
        }
    }
    const std::string& path() const { return m_slavePath; }
    bool ok() const { return m_master >= 0 && m_observer >= 0; }
    termios lineSettings() const {
        termios settings{};
        ::tcgetattr(m_observer, &settings);
        return settings;
    }
    void setLine(const termios& settings) { ::tcsetattr(m_observer, TCSANOW, &settings); }
    void closeMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    int readByte(int timeoutMs = 1000) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) != 1) {
            return -1;
        }
        unsigned char byte = 0;
        return ::read(m_master, &byte, 1) == 1 ? byte : -1;
    }
    bool write(const std::string& bytes) {
        return ::write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool sendMessage(const std::string& text) {
        return write(std::string(1, static_cast<char>(kENQ))) && readByte() == kACK &&
               write(frameBytes(text)) && readByte() == kACK &&
               write(std::string(1, static_cast<char>(kEOT)));
    }

private:
    int m_master = -1;
    int m_observer = -1;
    std::string m_slavePath;
};

// A message text whose check byte is 0x0D (a carriage return).
std::string textWithCarriageReturnCheckByte() {
    for (char last = '0'; last <= 'z'; ++last) {
        const std::string text = std::string("b00001234011") + last;
        const std::string frame = frameBytes(text);
        if (static_cast<unsigned char>(frame.back()) == 0x0D) {
            return text;
        }
    }
    return {};
}

}  // namespace

TEST(SerialPort, LineIsRawAt9600AndRestoredAtClose) {
    PtyDevice pty;
    ASSERT_TRUE(pty.ok());
    termios before = pty.lineSettings();
    ::cfsetispeed(&before, B19200);
    ::cfsetospeed(&before, B19200);
    before.c_cflag |= CRTSCTS | PARENB;
    before.c_iflag |= ICRNL | IXON;
    before.c_lflag |= ICANON | ECHO;
    before.c_oflag |= OPOST;
    pty.setLine(before);
    before = pty.lineSettings();

    DriverEnvironment::instance().writeIni(kQuietIni);
    std::string answer;
    ASSERT_EQ(startDriver(pty.path(), &answer), 0) << answer;
    const termios running = pty.lineSettings();
    EXPECT_EQ(::cfgetispeed(&running), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&running), static_cast<speed_t>(B9600));
    EXPECT_EQ(running.c_cflag & (CRTSCTS | PARENB | CSTOPB), 0u);
    EXPECT_EQ(running.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(running.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(
        running.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | BRKINT | PARMRK),
        0u);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(running.c_oflag & OPOST, 0u);

    // A check byte of 0x0D reaches the driver unchanged.
    const std::string text = textWithCarriageReturnCheckByte();
    ASSERT_FALSE(text.empty());
    Recorder::instance().clear();
    ASSERT_TRUE(pty.sendMessage(text));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages().at(0), text);

    stopDriver();
    const termios after = pty.lineSettings();
    EXPECT_EQ(::cfgetispeed(&after), static_cast<speed_t>(B19200));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// The line serves one program: while another holds it, the driver refuses to start
// on it with the open failure and names the holder in its log; while the driver
// holds it, a second opener is refused and other programs see the driver's lock.
TEST(SerialPort, TakenExclusivelyAndASecondOpenerIsRefused) {
    PtyDevice pty;
    ASSERT_TRUE(pty.ok());
    DriverEnvironment::instance().writeIni(kQuietIni);

    // Another program on the line (the way a second driver or kxcheck takes it).
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::string answer;
    EXPECT_EQ(startDriver(pty.path(), &answer), 2);
    EXPECT_NE(answer.find("Failed to open port"), std::string::npos) << answer;
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  "CRs232Linux::initPort: port in use: " + pty.path() + " is held by process " +
                  std::to_string(::getpid())),
              std::string::npos)
        << DriverEnvironment::instance().driverLog();
    ::close(other);

    ASSERT_EQ(startDriver(pty.path(), &answer), 0) << answer;
    CRs232Linux second;
    char message[256] = "";
    EXPECT_EQ(second.initPort(pty.path().c_str(), message), 2);
    EXPECT_STREQ(message, "Failed to open port");
    const int probe = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (::geteuid() != 0) {
        // The exclusive mode refuses an unprivileged opener at the open itself.
        EXPECT_LT(probe, 0);
        EXPECT_EQ(errno, EBUSY);
    } else {
        ASSERT_GE(probe, 0);
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    stopDriver();

    // Given back at the stop: lock and exclusive mode.
    const int after = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(after, 0) << std::strerror(errno);
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
    ::close(after);
}

TEST(SerialPort, ProtocolLogShowsTheBytesByName) {
    PtyDevice pty;
    ASSERT_TRUE(pty.ok());
    DriverEnvironment::instance().writeIni(
        "[Operation]\nLostConnectionTimeout=0\n[Logging]\nLogProtocol=1\n");
    ASSERT_EQ(startDriver(pty.path()), 0);
    Recorder::instance().clear();
    ASSERT_TRUE(pty.sendMessage("a0000000001"));
    ASSERT_TRUE(Recorder::instance().waitFor(1));

    // A request: ENQ, frame H with check byte K, EOT.
    std::thread requester([] { request(req('h')); });
    EXPECT_EQ(pty.readByte(), kENQ);
    pty.write(std::string(1, static_cast<char>(kACK)));
    std::string frame;
    for (int i = 0; i < 4; ++i) {
        frame += static_cast<char>(pty.readByte());
    }
    EXPECT_EQ(frame, frameBytes("H"));
    pty.write(std::string(1, static_cast<char>(kACK)));
    EXPECT_EQ(pty.readByte(), kEOT);
    requester.join();
    stopDriver();

    const std::string log = DriverEnvironment::instance().protocolLog();
    for (const char* line :
         {" -> ENQ\n", " -> STX\n", " -> H\n", " -> ETX\n", " -> K\n", " -> EOT\n", " <- ENQ\n",
          " <- STX\n", " <- a0000000001\n", " <- ETX\n", " -> ACK\n", " <- EOT\n",
          " -> KxRs232::sendENQ: calling writeComm(ENQ)\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST(SerialPort, DeviceGoneEndsTheProtocolThread) {
    PtyDevice pty;
    ASSERT_TRUE(pty.ok());
    DriverEnvironment::instance().writeIni(kQuietIni);
    ASSERT_EQ(startDriver(pty.path()), 0);
    Recorder::instance().clear();
    ASSERT_TRUE(pty.sendMessage("a0000000001"));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    pty.closeMaster();
    EXPECT_TRUE(eventually([] { return g_bProtocolThreadFinished.load(); }));
    int status = -1;
    EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Port error"));
    EXPECT_EQ(status, 9);
    stopDriver();
}
