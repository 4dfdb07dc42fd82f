// kxcheck's link probe on a serial line, in process: it takes and sets the line as
// the driver's serial port does (the shared set-up), and gives it back as it was.
#include <gtest/gtest.h>

#include <termios.h>

#include <string>

#include "common/serial_line.h"
#include "support/odd_serial_line.h"
#include "utils/kxcheck/link_probe.h"
#include "utils/kxcheck/port_target.h"

using kxtest::expectSameLine;
using kxtest::OddSerialLine;

TEST(KxcheckLinkProbe, SetsTheLineAsTheDriverDoesAndGivesItBack) {
    OddSerialLine line;
    ASSERT_TRUE(line.ok());

    // The line as the driver's serial port leaves it.
    const int fd = kxOpenSerialDevice(line.path());
    ASSERT_GE(fd, 0);
    termios previous{};
    int error = 0;
    ASSERT_EQ(kxSetUpSerialLine(fd, previous, error), KxSerialSetup::Done);
    const termios driverLine = line.settings();
    kxRestoreSerialLine(fd, previous);
    ::close(fd);
    expectSameLine(line.settings(), line.odd());

    kxcheck::LinkProbe probe;
    kxcheck::PortFacts port;
    ASSERT_TRUE(probe.open(kxcheck::targetForName(line.path()), kxcheck::ProbeLimits(), port))
        << port.error;
    EXPECT_EQ(port.settings, "9600 baud, 8N1, no flow control");
    {
        SCOPED_TRACE("the probe's line against the driver's");
        expectSameLine(line.settings(), driverLine);
    }
    probe.close();
    {
        SCOPED_TRACE("the line given back");
        expectSameLine(line.settings(), line.odd());
    }
}
