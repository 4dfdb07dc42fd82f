// The protocol log over TCP: with LogProtocol=1 the TCP port leaves the same
// byte-level record as the serial port; with it off, none.
#include <gtest/gtest.h>

#include <thread>

#include "driver_test_support.h"
#include "fake_device.h"

using namespace drivertest;

namespace {

// One request (enable pay-in) with a NAK of its first frame, and one message of the
// device, over a TCP connection to the scripted device.
void requestAndMessage(FakeDevice& device) {
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    Recorder::instance().clear();
    ASSERT_TRUE(device.sendMessage("a0000000001"));
    ASSERT_TRUE(Recorder::instance().waitFor(1));

    std::thread requester([] { request(req('h')); });
    EXPECT_EQ(device.readByte(), kENQ);
    device.writeByte(kACK);
    bool ok = false;
    EXPECT_EQ(device.readFrame(ok), "H");
    EXPECT_TRUE(ok);
    device.writeByte(kNAK);  // once more, please
    EXPECT_EQ(device.readFrame(ok), "H");
    device.writeByte(kACK);
    EXPECT_EQ(device.readByte(), kEOT);
    requester.join();
    stopDriver();
}

}  // namespace

TEST(TcpProtocolLog, ShowsEveryByteByNameWhenOn) {
    DriverEnvironment::instance().writeIni(
        "[Operation]\nLostConnectionTimeout=0\n[Logging]\nLogProtocol=1\n");
    FakeDevice device;
    requestAndMessage(device);

    const std::string log = DriverEnvironment::instance().protocolLog();
    // The device's message: ENQ, frame, EOT, with the host's ACKs.
    const std::vector<std::string> message = {" <- ENQ\n",         " -> ACK\n", " <- STX\n",
                                              " <- a0000000001\n", " <- ETX\n", " <- c\n",
                                              " -> ACK\n",         " <- EOT\n"};
    // The host's request, its frame sent twice after the device's NAK.
    const std::vector<std::string> requestLines = {
        " -> ENQ\n", " <- ACK\n", " -> STX\n", " -> H\n", " -> ETX\n", " -> K\n",  " <- NAK\n",
        " -> STX\n", " -> H\n",   " -> ETX\n", " -> K\n", " <- ACK\n", " -> EOT\n"};
    std::size_t at = 0;
    for (const auto* lines : {&message, &requestLines}) {
        for (const std::string& line : *lines) {
            const std::size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
            at = found + line.size();
        }
    }
    // Lines carry the week and the time like every other log line.
    EXPECT_EQ(log.rfind("w", 0), 0u) << log;
}

TEST(TcpProtocolLog, WritesNothingWhenOff) {
    DriverEnvironment::instance().writeIni("[Operation]\nLostConnectionTimeout=0\n");
    FakeDevice device;
    requestAndMessage(device);
    // The file may exist until the logger closes; it holds no line.
    EXPECT_EQ(DriverEnvironment::instance().protocolLog(), "");
}
