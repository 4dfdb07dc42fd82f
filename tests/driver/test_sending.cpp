// The host's sending side: enquiries, acknowledgements and resends.
#include <gtest/gtest.h>

#include "driver/driver_globals.h"
#include "link_fixture.h"

using namespace drivertest;

namespace {

class Sending : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        deviceReports("a0000000001");
    }
};

}  // namespace

TEST_F(Sending, NakOnFrameThenAckSucceeds) {
    auto pending = requestAsync(req('h'));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kACK);
    bool ok = false;
    EXPECT_EQ(device.readFrame(ok), "H");
    EXPECT_TRUE(ok);
    device.writeByte(kNAK);
    EXPECT_EQ(device.readFrame(ok), "H");  // written again in the same cycle
    EXPECT_TRUE(ok);
    device.writeByte(kACK);
    EXPECT_EQ(device.readByte(), kEOT);
    const RequestResult result = pending.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.answer, answerOf('h', '0'));
}

TEST_F(Sending, ThreeNaksEndTheCycleWithEotAndANewEnquiry) {
    auto pending = requestAsync(req('h'));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kACK);
    bool ok = false;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(device.readFrame(ok), "H") << "write " << i + 1;
        device.writeByte(kNAK);
    }
    EXPECT_EQ(device.readByte(), kEOT);
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));  // the next cycle goes through
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(pending.get().status, 0);
}

TEST_F(Sending, NakOnEnquiryGetsEotAndANewEnquiry) {
    auto pending = requestAsync(req('h'));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kNAK);
    EXPECT_EQ(device.readByte(), kEOT);
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(pending.get().status, 0);
}

TEST_F(Sending, EnquiryCollisionYieldsAndRetries) {
    auto pending = requestAsync(req('h'));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kENQ);  // the device wanted to send at the same moment
    EXPECT_EQ(device.readByte(), kEOT);
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(pending.get().status, 0);
}

TEST_F(Sending, SilentDeviceGetsFifteenEnquiriesThenSendFailed) {
    auto pending = requestAsync(req('h'));
    int enquiries = 0;
    int eots = 0;
    for (int byte = device.readByte(1000); byte >= 0; byte = device.readByte(1000)) {
        enquiries += byte == kENQ;
        eots += byte == kEOT;
    }
    const RequestResult result = pending.get();
    EXPECT_EQ(enquiries, 15);
    EXPECT_EQ(eots, 15);
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.answer, errorAnswerOf("Send failed"));
    // The protocol thread has the port again: a device message still arrives.
    const std::size_t before = Recorder::instance().count();
    EXPECT_TRUE(device.sendMessage("a0000000001"));
    EXPECT_TRUE(Recorder::instance().waitFor(before + 1));
}

TEST_F(Sending, AcknowledgedPayoutZeroesAmountsUntilTheNextC) {
    std::string frame;
    EXPECT_EQ(served(req('c', {"00002500"}), &frame, "a0000250011").status, 0);
    EXPECT_TRUE(fZeroAmount.load());
    deviceReports("b0000250011LEVEL");
    deviceReports("c0000250001");
    deviceReports("a0000250001");
    const auto messages = Recorder::instance().messages();
    ASSERT_GE(messages.size(), 5u);
    const std::vector<std::string> tail(messages.end() - 4, messages.end());
    EXPECT_EQ(tail[0], "a0000000011");
    EXPECT_EQ(tail[1], "b0000000011LEVEL");
    EXPECT_EQ(tail[2], "c0000250001");  // keeps its amount and ends the zeroing
    EXPECT_EQ(tail[3], "a0000250001");
    EXPECT_FALSE(fZeroAmount.load());
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_NE(log.find("a0000250011 (amount zeroed before delivered to cashregister)"),
              std::string::npos);
}

TEST_F(Sending, ZeroingLeavesTheVerificationReplyAloneAndEndsAtTheNextStart) {
    std::string frame;
    EXPECT_EQ(served(req('c', {"00002500"}), &frame, "a0000250011").status, 0);
    ASSERT_TRUE(fZeroAmount.load());
    // The scramble of a verification reply starts right after its type letter.
    deviceReports("xHe(Ke'Fd$Hd*Ge%Ca0107CDEFGH");
    EXPECT_EQ(Recorder::instance().messages().back(), "xHe(Ke'Fd$Hd*Ge%Ca0107CDEFGH");
    // No "c" came before the stop: the next start-up zeroes nothing.
    stopDriver();
    startWith(kQuietIni);
    EXPECT_FALSE(fZeroAmount.load());
    deviceReports("a0000250001");
    EXPECT_EQ(Recorder::instance().messages().back(), "a0000250001");
}

TEST_F(Sending, OtherAcknowledgedRequestsLeaveZeroingAlone) {
    std::string frame;
    served(req('f', {"00000100", "00000000"}), &frame, "a0000000001");
    EXPECT_FALSE(fZeroAmount.load());
}

TEST_F(Sending, TwoThreadsRequestingAtOnceAreSerialised) {
    // Neither request changes what the other may do; each gets its own
    // complete exchange on the line and its own answer.
    auto first = requestAsync(req('h'));
    auto second = requestAsync(req('x', {"12345678901234567"}));
    std::string frameOne;
    std::string frameTwo;
    ASSERT_TRUE(device.serveRequest(frameOne));
    if (frameOne == "H") {
        ASSERT_TRUE(device.serveRequest(frameTwo));
        ASSERT_TRUE(device.sendMessage("x123456789ABCDEF0"));
    } else {
        ASSERT_TRUE(device.sendMessage("x123456789ABCDEF0"));
        ASSERT_TRUE(device.serveRequest(frameTwo));
    }
    EXPECT_TRUE((frameOne == "H" && frameTwo == "X12345678901234567") ||
                (frameOne == "X12345678901234567" && frameTwo == "H"));
    EXPECT_EQ(first.get().answer, answerOf('h', '0'));
    EXPECT_EQ(second.get().answer, answerOf('x', '0'));
}
