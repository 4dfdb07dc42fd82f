// The serial line set-up that the driver's serial port and kxcheck share, on a
// pseudo-terminal: the line it leaves, the second opener it refuses, the settings
// it gives back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/serial_line.h"
#include "support/odd_serial_line.h"

using kxtest::expectSameLine;
using kxtest::OddSerialLine;

TEST(SerialLine, SetUpGivesTheDeviceLineAndRestoreTheFormerOne) {
    OddSerialLine line;
    ASSERT_TRUE(line.ok());
    const int fd = kxOpenSerialDevice(line.path());
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    termios previous{};
    int error = -1;
    ASSERT_EQ(kxSetUpSerialLine(fd, previous, error), KxSerialSetup::Done);
    EXPECT_EQ(error, 0);
    expectSameLine(previous, line.odd());

    const termios set = line.settings();
    EXPECT_EQ(::cfgetispeed(&set), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&set), static_cast<speed_t>(B9600));
    EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(set.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(set.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(set.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR |
                             IGNBRK | BRKINT | PARMRK | IGNPAR | IUCLC | IMAXBEL),
              0u);
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
    EXPECT_EQ(set.c_cc[VMIN], 0);
    EXPECT_EQ(set.c_cc[VTIME], 0);

    kxRestoreSerialLine(fd, previous);
    ::close(fd);
    expectSameLine(line.settings(), line.odd());
}

// While one descriptor holds the line, the set-up on another one is refused before
// it touches the line; given back, the line can be taken again.
TEST(SerialLine, ASecondSetUpIsRefusedUntilTheLineIsGivenBack) {
    OddSerialLine line;
    ASSERT_TRUE(line.ok());
    const int first = kxOpenSerialDevice(line.path());
    ASSERT_GE(first, 0);
    termios previous{};
    int error = 0;
    ASSERT_EQ(kxSetUpSerialLine(first, previous, error), KxSerialSetup::Done);
    const termios held = line.settings();

    // The exclusive mode refuses an unprivileged opener at the open itself; a
    // privileged one gets through and meets the lock.
    const int second = kxOpenSerialDevice(line.path());
    if (second < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        termios other{};
        EXPECT_EQ(kxSetUpSerialLine(second, other, error), KxSerialSetup::InUse);
        EXPECT_EQ(error, EWOULDBLOCK);
        ::close(second);
        expectSameLine(line.settings(), held);
    }

    kxRestoreSerialLine(first, previous);
    ::close(first);
    const int again = kxOpenSerialDevice(line.path());
    ASSERT_GE(again, 0);
    EXPECT_EQ(kxSetUpSerialLine(again, previous, error), KxSerialSetup::Done);
    kxRestoreSerialLine(again, previous);
    ::close(again);
}

// Another program's advisory lock on the device refuses the set-up, which leaves the
// line as it was.
TEST(SerialLine, AnotherProgramsLockRefusesTheSetUp) {
    OddSerialLine line;
    ASSERT_TRUE(line.ok());
    const int other = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    const int fd = kxOpenSerialDevice(line.path());
    ASSERT_GE(fd, 0);
    termios previous{};
    int error = 0;
    EXPECT_EQ(kxSetUpSerialLine(fd, previous, error), KxSerialSetup::InUse);
    EXPECT_EQ(error, EWOULDBLOCK);
    ::close(fd);
    expectSameLine(line.settings(), line.odd());
    ::close(other);
}

// A file that is no terminal: the settings cannot be read.
TEST(SerialLine, NoTerminalFailsAtReadingTheSettings) {
    char path[] = "/tmp/kx_serial_line_XXXXXX";
    const int made = ::mkstemp(path);
    ASSERT_GE(made, 0);
    ::close(made);
    const int fd = kxOpenSerialDevice(path);
    ASSERT_GE(fd, 0);
    termios previous{};
    int error = 0;
    EXPECT_EQ(kxSetUpSerialLine(fd, previous, error), KxSerialSetup::ReadFailed);
    EXPECT_EQ(error, ENOTTY);
    ::close(fd);
    // Given back: the file's lock is free again.
    const int again = ::open(path, O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
    ::unlink(path);
}
