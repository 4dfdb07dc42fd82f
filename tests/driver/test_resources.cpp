// Start/stop cycles leave nothing behind.
#include <gtest/gtest.h>

#include "driver/wirello_api.h"
#include "driver_test_support.h"
#include "fake_device.h"

using namespace drivertest;

namespace {

void cycle(FakeDevice& device, int count, bool withTraffic) {
    for (int i = 0; i < count; ++i) {
        std::string answer;
        ASSERT_EQ(startDriver(device.portName(), &answer), 0) << "cycle " << i << ": " << answer;
        ASSERT_TRUE(device.accept());
        if (withTraffic) {
            ASSERT_TRUE(device.sendMessage("a0000000001"));
        }
        stopDriver();
    }
}

}  // namespace

TEST(Resources, TwoHundredCyclesLeaveNoDescriptorOrThread) {
    FakeDevice device;
    DriverEnvironment::instance().writeIni(kQuietIni);
    cycle(device, 1, true);  // the logger's files and the language lookup are made once
    device.closeConnection();
    const int fds = openDescriptorCount();
    const int threads = settledThreadCount();
    cycle(device, 100, true);
    device.closeConnection();
    EXPECT_EQ(openDescriptorCount(), fds);
    // A joined thread can still be listed for a moment while it is reaped.
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; })) << threadCount();

    DriverEnvironment::instance().writeIni("[Operation]\nLostConnectionTimeout=15\n");
    cycle(device, 100, false);
    device.closeConnection();
    EXPECT_EQ(openDescriptorCount(), fds);
    // A joined thread can still be listed for a moment while it is reaped.
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; })) << threadCount();
}

TEST(Resources, FailedStartUpsLeaveNothingBehind) {
    const RefusingEndpoint nobody;
    const std::string name = nobody.portName();
    startDriver(name);
    const int fds = openDescriptorCount();
    const int threads = settledThreadCount();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(startDriver(name), 2);
        EXPECT_EQ(startDriver("/dev/kx-missing"), 2);
    }
    EXPECT_EQ(openDescriptorCount(), fds);
    // A joined thread can still be listed for a moment while it is reaped.
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; })) << threadCount();
}

TEST(Resources, ProcessEndsCleanlyWithTheDriverStillRunning) {
    // A cash register that ends without stopping the driver: the library's
    // static objects are destroyed while its threads still run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeDevice device;
            DriverEnvironment::instance().writeIni("[Operation]\nLostConnectionTimeout=15\n");
            // A callback that owns nothing: in the real process it lives in
            // the logic library, which is torn down after the driver.
            std::string name = device.portName();
            char answer[64] = "";
            short result = -1;
            kx_initiate2([](unsigned char*) { return true; }, &name[0], answer, &result);
            if (result != 0 || !device.accept()) {
                std::exit(3);
            }
            for (int i = 0; i < 3; ++i) {
                if (!device.sendMessage("a000000000" + std::to_string(i))) {
                    std::exit(4);
                }
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
