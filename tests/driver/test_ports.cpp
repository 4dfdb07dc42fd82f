// Port choice, opening failures and the wait for port data and signals.
#include <gtest/gtest.h>

#include <cctype>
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

// The colon alone decides, not the look of the name: a path under /dev that contains one goes to
// TCP as well. A serial device has to be given by a name without a colon.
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
    // The variable is looked up at each call, which is why the same null name gives another port
    // once it is unset. It belongs to the whole process, so leaving it set would also change the
    // tests that follow.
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

// Has to stay in the namespace of StartFailure, because googletest finds it through the argument's
// type. Failures then show the port name in place of raw bytes.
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
    // A failed start gives "Not initiated" with status 2, whereas a port lost after a good start
    // gives "Port error" with status 9.
    EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Not initiated"));
    EXPECT_EQ(status, 2);
}

// The answer follows from the port choice: names without a colon fail as a serial port that cannot
// be opened, names with one fail as a connection. /tmp exists but is a directory, so opening it
// fails too.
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
    // The log line must repeat the endpoint exactly as it was passed in, host and port together.
    EXPECT_NE(DriverEnvironment::instance().driverLog().find("CTcpLinux::initPort: Connection to " +
                                                             name + " failed"),
              std::string::npos);
}

TEST(StartUp, MissingSerialDeviceLogsErrno) {
    std::string answer;
    EXPECT_EQ(startDriver("/dev/kx-missing", &answer), 2);
    // On Linux errno 2 is ENOENT, no such file or directory.
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  "CRs232Linux::initPort: failed to open port: /dev/kx-missing. errno: 2."),
              std::string::npos);
}

TEST(StartUp, NullPortUsesKovantrix) {
    FakeDevice device;
    ::setenv("KOVANTRIX", device.portName().c_str(), 1);
    std::string answer;
    // The start can succeed before the device accepts, since the system completes a TCP connection
    // to a listening socket by itself. The accept below then picks up that waiting connection.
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
    // The refused second open leaves the first connection in place: the close after it still
    // succeeds, and only the close after that finds no handle.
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
    // The port does not learn of this by itself. It takes a wait and then a read that meets the
    // end of the stream before isPortClosed() turns true.
    device.closeConnection();
    // The end of stream wakes the wait; reading it marks the port closed.
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 1000), PORT_EVENT);
    unsigned char byte = 0;
    EXPECT_FALSE(port.readByte(false, byte));
    EXPECT_TRUE(port.isPortClosed());
    // Once the port is marked closed the wait reports an error and no longer port data. A loop
    // built on the wait can therefore end instead of being woken for the same end of stream again
    // and again.
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 1000), EVENT_ERROR);
    int written = 0;
    EXPECT_FALSE(port.writeComm(&byte, 1, written));  // and no SIGPIPE
}

TEST(PortWait, PortDataWinsThenSignalsInOrder) {
    DriverEnvironment::instance();
    DriverPipes pipes;
    ASSERT_TRUE(pipes.send.open());
    ASSERT_TRUE(pipes.exit.open());
    // Makes the signal pipes known to the port's wait and to writeSignal(). They are locals of
    // this test, so they are withdrawn at the end, before they are destroyed.
    publishSignalPipes(&pipes);
    FakeDevice device;
    CTcpLinux port;
    char answer[64] = "";
    ASSERT_EQ(port.openDevice(device.portName().c_str(), answer), 0);
    ASSERT_TRUE(device.accept());

    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 20), TIMEOUT_EVENT);
    // With false as first argument the wait leaves the send signal unread in its pipe. The signal
    // is not lost: the next wait with true returns it.
    writeSignal(g_hSendEvent, 's');
    EXPECT_EQ(port.waitForMultipleEvents(false, 0, 20), TIMEOUT_EVENT);  // send signal ignored
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 20), SEND_EVENT);

    ASSERT_TRUE(device.writeByte(kENQ));
    writeSignal(g_hExitEvent, 'e');
    // The byte travels through a socket while the exit signal is there at once. Without this pause
    // the wait could see the signal alone and return EXIT_EVENT first.
    EXPECT_TRUE(eventually([&] { return port.getNoInQueue() == 1; }));
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 100), PORT_EVENT);
    unsigned char byte = 0;
    // The byte has to be taken out, or the port would win the next wait again and the exit signal
    // would stay behind it.
    ASSERT_TRUE(port.readByte(true, byte));
    EXPECT_EQ(byte, kENQ);
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 100), EXIT_EVENT);
    // The wait that returned EXIT_EVENT also consumed the signal, so nothing is left to report.
    EXPECT_EQ(port.waitForMultipleEvents(true, 0, 20), TIMEOUT_EVENT);
    port.closeDevice(answer);
    publishSignalPipes(nullptr);
}

namespace {

// What a port that is not open writes to the driver's log when it is used.
struct ClosedPortCase {
    const char* name;
    // A plain function pointer, filled by lambdas without captures. Each test makes its own port,
    // which has never been opened.
    std::unique_ptr<CKXportLinux> (*make)();
    const char* readLine;
    const char* writeLine;
    bool logsWaitFailure;  // only the serial port logs its failed waits
};

void PrintTo(const ClosedPortCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kInvalidHandleLine =
    "CRs232Linux.waitForMultipleEvents: Invalid port handle, returning EVENT_ERROR";

// `text` in the log as a whole name: not the end of a longer one.
bool hasText(const std::string& log, const std::string& text) {
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        // "Rs232Linux::readComm" also stands inside "CRs232Linux::readComm". There the match is
        // preceded by the letter C, so it is passed over and the search goes on one character
        // later. A match at the very start of the log counts.
        if (at == 0 || !std::isalnum(static_cast<unsigned char>(log[at - 1]))) {
            return true;
        }
    }
    return false;
}

class ClosedPortLog : public ::testing::TestWithParam<ClosedPortCase> {};

}  // namespace

TEST_P(ClosedPortLog, RefusesEveryUseWithTheBackendsOwnLines) {
    const ClosedPortCase& c = GetParam();
    DriverEnvironment& environment = DriverEnvironment::instance();
    // The log is shared with the tests that ran earlier. Cutting it at this length leaves only the
    // lines written by this port.
    const std::size_t before = environment.driverLog().size();
    std::unique_ptr<CKXportLinux> port = c.make();
    unsigned char bytes[4] = {kENQ, kENQ, kENQ, kENQ};
    // Starts at 1 so that the 0 checked after the call proves that the failed read reset the
    // count. The write gets the same treatment.
    int moved = 1;
    EXPECT_FALSE(port->readComm(bytes, 4, moved));
    EXPECT_EQ(moved, 0);
    moved = 1;
    EXPECT_FALSE(port->writeComm(bytes, 4, moved));
    EXPECT_EQ(moved, 0);
    EXPECT_TRUE(port->isPortClosed());
    EXPECT_EQ(port->getNoInQueue(), 0);
    // A port that is not open gives an error, not a timeout, so a caller can tell it from a quiet
    // line.
    EXPECT_EQ(port->waitForMultipleEvents(true, 0, 10), EVENT_ERROR);
    const std::string log = environment.driverLog().substr(before);
    EXPECT_TRUE(hasText(log, c.readLine)) << log;
    EXPECT_TRUE(hasText(log, c.writeLine)) << log;
    // Checks both directions: the serial port must write this line, and the TCP port must not.
    EXPECT_EQ(hasText(log, kInvalidHandleLine), c.logsWaitFailure) << log;
}

// The serial lines are expected without a leading C, unlike the TCP ones. hasText() would reject
// them if the driver wrote the full class name.
INSTANTIATE_TEST_SUITE_P(
    Backends, ClosedPortLog,
    ::testing::Values(
        ClosedPortCase{"Serial", [] { return std::unique_ptr<CKXportLinux>(new CRs232Linux()); },
                       "Rs232Linux::readComm: Port is not open!",
                       "Rs232Linux::writeComm: Port is not open!", true},
        ClosedPortCase{"Tcp", [] { return std::unique_ptr<CKXportLinux>(new CTcpLinux()); },
                       "CTcpLinux::readComm: Port is not open!",
                       "CTcpLinux::writeComm: Port is not open!", false}),
    kxtest::PrintedCaseName());
