// The lost-connection monitor.
#include <gtest/gtest.h>

#include <thread>

#include "link_fixture.h"

using namespace drivertest;

namespace {

// Turns the monitor on with a limit of 15 s. The 20000 ms wait in the silence test has to stay
// longer than this value, or it would give up before the lost-connection message is due.
constexpr const char* kMonitorIni = "[Operation]\nLostConnectionTimeout=15\n";

}  // namespace

TEST_F(LinkTest, SilenceAfterLoginGivesOneLostConnectionMessage) {
    // The timeout takes effect when the driver starts, so the driver that is already running is
    // stopped and started again with the monitor's settings.
    stopDriver();
    startWith(kMonitorIni);
    std::string frame;
    ASSERT_EQ(served(req('a', {"01", "02", "1200"}), &frame, "a0000123401").status, 0);
    // The login's own message must be recorded before the silence begins; otherwise the wait for a
    // second message could not tell it from the monitor's.
    ASSERT_TRUE(Recorder::instance().waitFor(1));

    // 15 s of silence.
    ASSERT_TRUE(Recorder::instance().waitFor(2, 20000));
    auto messages = Recorder::instance().messages();
    ASSERT_EQ(messages.size(), 2u);
    // The message is built on the last one received. From a0000123401 it keeps the amount 00001234
    // and the mode 1, while the type becomes b, the status goes from 0 to 2 and the error text is
    // added.
    EXPECT_EQ(messages[1], "b0000123421ERROR CODE KX 00");
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  "fnConnectionTimeoutThread: In Connected State: Connection timed out! Changing "
                  "state to TimedOut."),
              std::string::npos);

    // The device speaks again: its message arrives and nothing else.
    deviceReports("a0000123401");
    // Gives an unwanted extra message time to reach the recorder before the whole list is
    // compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    messages = Recorder::instance().messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"a0000123401", "b0000123421ERROR CODE KX 00",
                                                  "a0000123401"}));
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  "fnConnectionTimeoutThread: State=TimedOut: Received message from cash changer. "
                  "Changing state to "
                  "Connected."),
              std::string::npos);
}

TEST(MonitorThread, RunsOnlyWithATimeout) {
    FakeDevice device;
    DriverEnvironment& env = DriverEnvironment::instance();
    env.writeIni(kQuietIni);
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    stopDriver();
    // The baseline is taken after one full start and stop, so threads that outlive a first run are
    // not counted as the driver's.
    const int before = settledThreadCount();

    env.writeIni(kQuietIni);
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    const int withoutMonitor = threadCount() - before;  // protocol and delivery
    stopDriver();
    // The threads of this run must be gone before the next start, or they would be added to the
    // count with the monitor.
    ASSERT_TRUE(eventually([&] { return threadCount() == before; }));

    env.writeIni(kMonitorIni);
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    const int withMonitor = threadCount() - before;
    stopDriver();

    EXPECT_EQ(withoutMonitor, 2);
    EXPECT_EQ(withMonitor, 3);
    const std::string log = env.driverLog();
    EXPECT_NE(log.find("CProtocol::initialize: Lost connection detection is disabled."),
              std::string::npos);
    EXPECT_NE(log.find("CProtocol::initialize: Lost connection detection is enabled."),
              std::string::npos);
    EXPECT_NE(log.find("fnConnectionTimeoutThread: Lost connection detection thread started, "
                       "detection is enabled "
                       "with LostConnectionTimeout = 15 seconds."),
              std::string::npos);
}
