// Port choice, opening failures and the wait for port data and signals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>

#include "driver/driver_pipes.h"
#include "driver/ports/CKXportLinux.h"
#include "driver/ports/CRs232Linux.h"
#include "driver/ports/CTcpLinux.h"
#include "driver_test_support.h"
#include "fake_device.h"
#include "support/case_names.h"

using namespace drivertest;

TEST(PortChoice, ColonAnywhereSelectsTcp) {
    DriverEnvironment::instance();
    std::unique_ptr<CKXportLinux> tcp(CKXportLinux::getDevice("devicehost:2101"));
    std::unique_ptr<CKXportLinux> odd(CKXportLinux::getDevice("/dev/serial/by-path/pci-0:1"));
    std::unique_ptr<CKXportLinux> serial(CKXportLinux::getDevice("/dev/ttyUSB0"));
    EXPECT_NE(dynamic_cast<CTcpLinux*>(tcp.get()), nullptr);
    EXPECT_NE(dynamic_cast<CTcpLinux*>(odd.get()), nullptr);
    EXPECT_NE(dynamic_cast<CRs232Linux*>(serial.get()), nullptr);
}

TEST(PortChoice, NullNameTakesKovantrixThenDefaultSerial) {
    DriverEnvironment::instance();
    ::setenv("KOVANTRIX", "devicehost:2101", 1);
    std::unique_ptr<CKXportLinux> fromEnv(CKXportLinux::getDevice(nullptr));
    ::unsetenv("KOVANTRIX");
    std::unique_ptr<CKXportLinux> fallback(CKXportLinux::getDevice(nullptr));
    EXPECT_NE(dynamic_cast<CTcpLinux*>(fromEnv.get()), nullptr);
    EXPECT_NE(dynamic_cast<CRs232Linux*>(fallback.get()), nullptr);
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_NE(log.find("CKXportLinux::getDevice: Selected TCP from portname: \"devicehost:2101\" "
                       "from enviroment"),
              std::string::npos);
    EXPECT_NE(
        log.find(
            "CKXportLinux::getDevice: Selected RS232 from portname: \"/dev/ttyS0\" from default"),
        std::string::npos);
}

namespace {

struct StartFailure {
    const char* port;
    const char* answer;
};

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.port;
}

class StartUpFailure : public ::testing::TestWithParam<StartFailure> {};

}  // namespace

TEST_P(StartUpFailure, AnswersWithReasonAndStatusTwo) {
    std::string answer;
    EXPECT_EQ(startDriver(GetParam().port, &answer), 2);
    EXPECT_EQ(answer, GetParam().answer);
    // Nothing is left started: a request is refused as not initiated.
    int status = -1;
    EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Not initiated"));
    EXPECT_EQ(status, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpFailure,
                         ::testing::Values(StartFailure{"/dev/kx-no-such-device",
                                                        "Failed to open port"},
                                           StartFailure{"/tmp", "Failed to open port"},
                                           StartFailure{"127.0.0.1:1", "Failed to connect"},
                                           StartFailure{"127.0.0.1:notaport", "Failed to connect"},
                                           // A host that cannot be resolved (looked up
                                           // without asking any name server).
                                           StartFailure{":2101x", "Failed to connect"}),
                         kxtest::PrintedCaseName());

TEST(StartUp, NoListenerLogsTheEndpoint) {
    const RefusingEndpoint nobody;
    const std::string name = nobody.portName();
    std::string answer;
    EXPECT_EQ(startDriver(name, &answer), 2);
    EXPECT_EQ(answer, "Failed to connect");
    EXPECT_NE(DriverEnvironment::instance().driverLog().find("CTcpLinux::initPort: Connection to " +
                                                             name + " failed"),
              std::string::npos);
}

TEST(StartUp, MissingSerialDeviceLogsErrno) {
    std::string answer;
    EXPECT_EQ(startDriver("/dev/kx-missing", &answer), 2);
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  "CRs232Linux::initPort: failed to open port: /dev/kx-missing. errno: 2."),
              std::string::npos);
}

TEST(StartUp, NullPortUsesKovantrix) {
    FakeDevice device;
    ::setenv("KOVANTRIX", device.portName().c_str(), 1);
    std::string answer;
    EXPECT_EQ(startDriverNullPort(&answer), 0);
    ::unsetenv("KOVANTRIX");
    EXPECT_EQ(answer, "Done");
    EXPECT_TRUE(device.accept());
    stopDriver();
}

TEST(TcpPort, OpeningTwiceAnswersHandleExists) {
    DriverEnvironment::instance();
    FakeDevice device;
    CTcpLinux port;
    char answer[64] = "";
    ASSERT_EQ(port.openDevice(device.portName().c_str(), answer), 0);
    EXPECT_EQ(port.openDevice(device.portName().c_str(), answer), 2);
    EXPECT_STREQ(answer, "Port handle already exists");
    EXPECT_EQ(port.closeDevice(answer), 0);
    EXPECT_EQ(port.closeDevice(answer), 2);
    EXPECT_STREQ(answer, "Invalid port handle");
}

TEST(TcpPort, PeerCloseMakesThePortClosed) {
    DriverEnvironment::instance();
    FakeDevice device;
    CTcpLinux port;
    char answer[64] = "";
    ASSERT_EQ(port.openDevice(device.portName().c_str(), answer), 0);
    ASSERT_TRUE(device.accept());
    EXPECT_FALSE(port.isPortClosed());
    device.closeConnection();
    // The end of stream wakes the wait; reading it marks the port closed.
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 1000), PORT_EVENT);
    unsigned char byte = 0;
    EXPECT_FALSE(port.readByte(false, byte));
    EXPECT_TRUE(port.isPortClosed());
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 1000), EVENT_ERROR);
    int written = 0;
    EXPECT_FALSE(port.writeComm(&byte, 1, written));  // and no SIGPIPE
}

TEST(PortWait, PortDataWinsThenSignalsInOrder) {
    DriverEnvironment::instance();
    ASSERT_TRUE(createSignalPipe(g_hSendEvent));
    ASSERT_TRUE(createSignalPipe(g_hExitEvent));
    FakeDevice device;
    CTcpLinux port;
    char answer[64] = "";
    ASSERT_EQ(port.openDevice(device.portName().c_str(), answer), 0);
    ASSERT_TRUE(device.accept());

    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 20), TIMEOUT_EVENT);
    writeSignal(g_hSendEvent, 's');
    EXPECT_EQ(port.waitForMultipleEvents(false, 0, 20), TIMEOUT_EVENT);  // send signal ignored
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 20), SEND_EVENT);

    ASSERT_TRUE(device.writeByte(kENQ));
    writeSignal(g_hExitEvent, 'e');
    EXPECT_TRUE(eventually([&] { return port.getNoInQueue() == 1; }));
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 100), PORT_EVENT);
    unsigned char byte = 0;
    ASSERT_TRUE(port.readByte(true, byte));
    EXPECT_EQ(byte, kENQ);
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 100), EXIT_EVENT);
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 20), TIMEOUT_EVENT);
    port.closeDevice(answer);
    closeSignalPipe(g_hSendEvent);
    closeSignalPipe(g_hExitEvent);
}
