// Start/stop cycles leave nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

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

namespace {

// Lowers the process's descriptor limit so that exactly `spare` more
// descriptors can be opened: the holes below the highest open descriptor are
// filled first (descriptors are handed out lowest first). Restores both on
// destruction.
class DescriptorBudget {
public:
    explicit DescriptorBudget(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = -1;
        for (int fd = 0; fd < 4096; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) {
                highest = fd;
            }
        }
        for (int fd = 0; fd < highest; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1) {
                m_fillers.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorBudget() {
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        for (int fd : m_fillers) {
            ::close(fd);
        }
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

}  // namespace

TEST(Resources, StartUpThatRunsOutOfDescriptorsUndoesEachStep) {
    // The port takes one descriptor, each of the six pipes two. With too few,
    // the start-up fails at that pipe, says which, and leaves nothing open.
    const std::vector<std::string> answers = {
        "Create Send pipe failed",
        "Create Exit pipe failed",
        "Creation of Connection Timeout Login pipe failed",
        "Creation of Connection Timeout Logout pipe failed",
        "Creation of Connection Timeout Message Received pipe failed",
        "Creation of Connection Timeout Exit pipe failed",
    };
    FakeDevice device;
    DriverEnvironment::instance().writeIni(kQuietIni);
    cycle(device, 1, false);  // the logger's files and the language lookup are made once
    device.closeConnection();
    const int fds = openDescriptorCount();
    const int threads = settledThreadCount();
    for (std::size_t pipes = 0; pipes < answers.size(); ++pipes) {
        std::string answer;
        short status = -1;
        {
            DescriptorBudget budget(1 + 2 * static_cast<int>(pipes) + 1);
            status = startDriver(device.portName(), &answer);
        }
        EXPECT_EQ(status, 2) << pipes;
        EXPECT_EQ(answer, answers[pipes]);
        // The connection was made (and closed again by the start-up): take it
        // off the listener's queue.
        EXPECT_TRUE(device.accept());
        device.closeConnection();
        EXPECT_EQ(openDescriptorCount(), fds) << pipes;
    }
    {
        // Enough for all of them: the budget is what the start-up needs.
        std::string answer;
        short status = -1;
        {
            DescriptorBudget budget(1 + 2 * static_cast<int>(answers.size()));
            status = startDriver(device.portName(), &answer);
        }
        EXPECT_EQ(status, 0) << answer;
        ASSERT_TRUE(device.accept());
        stopDriver();
        device.closeConnection();
    }
    EXPECT_EQ(openDescriptorCount(), fds);
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; })) << threadCount();
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_NE(log.find("CProtocol::initialize: Failed to create send event pipe"),
              std::string::npos);
    EXPECT_NE(
        log.find("CProtocol::initialize: Failed to create connection timeout exit event pipe"),
        std::string::npos);
}
