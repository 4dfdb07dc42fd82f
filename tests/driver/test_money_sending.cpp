// The sending side under a hostile line: a late, garbled or missing acknowledgement.
// A money request (payout, dispense, change, regret) reaches the device at most once
// per call unless the device refuses it with NAK; a late ACK counts for the byte it
// answers and never for the next enquiry.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "link_fixture.h"
#include "support/case_names.h"

using namespace drivertest;

namespace {

constexpr unsigned char kGarbledAck = 0x86;  // ACK with its top bit flipped

enum class Answer { LateAck, GarbledAck, NoAnswer, NakThenAck };

struct SendCase {
    const char* name;
    char letter;
    std::vector<std::string> fields;
    const char* frameText;
    Answer answer;
    int delayMs;         // before the device's ACK of the frame (LateAck)
    int framesExpected;  // times the frame reaches the device
    char digit;          // the driver's answer digit
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class MoneySending : public LinkTest, public ::testing::WithParamInterface<SendCase> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        deviceReports("a0000000001");
    }
};

TEST_P(MoneySending, FrameReachesTheDeviceAtMostOnceUnlessRefused) {
    const SendCase& c = GetParam();
    auto pending = requestAsync(req(c.letter, c.fields));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kACK);
    bool ok = false;
    ASSERT_EQ(device.readFrame(ok), c.frameText);
    ASSERT_TRUE(ok);
    int frames = 1;
    switch (c.answer) {
        case Answer::LateAck:
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            device.writeByte(kACK);
            break;
        case Answer::GarbledAck:
            device.writeByte(kGarbledAck);
            break;
        case Answer::NoAnswer:
            break;
        case Answer::NakThenAck:
            device.writeByte(kNAK);
            ASSERT_EQ(device.readFrame(ok), c.frameText);
            ++frames;
            device.writeByte(kACK);
            break;
    }
    // Everything the host writes until it has been quiet for 1.5 s: its EOT, and
    // any new enquiry or copy of the frame (which the device does not answer).
    const std::string after = device.drain(1500);
    if (c.digit == '0' && c.letter != 'h') {
        // An acknowledged payout waits for the device's answer.
        ASSERT_TRUE(device.sendMessage("a0000000011"));
    }
    const RequestResult result = pending.get();
    for (std::size_t at = after.find(static_cast<char>(kSTX)); at != std::string::npos;
         at = after.find(static_cast<char>(kSTX), at + 1)) {
        ++frames;
    }
    EXPECT_EQ(frames, c.framesExpected)
        << "host wrote after the frame: " << after.size() << " bytes";
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(static_cast<unsigned char>(after[0]), kEOT);
    EXPECT_EQ(result.answer, answerOf(c.letter, c.digit));
    EXPECT_EQ(result.status, c.digit == '0' ? 0 : 7);
    // The port is back with the protocol thread: the device's next message arrives.
    deviceReports("a0000000001");
}

const std::vector<std::string> kDispense = {"00002500"};
const std::vector<std::string> kPayout = {"00000100", "00001000"};

INSTANTIATE_TEST_SUITE_P(
    Faults, MoneySending,
    ::testing::Values(
        SendCase{"dispense_ack_300ms", 'c', kDispense, "C00002500", Answer::LateAck, 300, 1, '0'},
        SendCase{"payout_ack_400ms", 'f', kPayout, "F0000010000001000", Answer::LateAck, 400, 1,
                 '0'},
        SendCase{"payout_ack_garbled", 'f', kPayout, "F0000010000001000", Answer::GarbledAck, 0, 1,
                 '4'},
        SendCase{"dispense_no_ack", 'c', kDispense, "C00002500", Answer::NoAnswer, 0, 1, '4'},
        SendCase{"change_no_ack", 'e', {"1"}, "E1", Answer::NoAnswer, 0, 1, '4'},
        SendCase{"regret_all_ack_garbled", 'e', {"4"}, "E4", Answer::GarbledAck, 0, 1, '4'},
        SendCase{"payout_nak_then_ack", 'f', kPayout, "F0000010000001000", Answer::NakThenAck, 0, 2,
                 '0'},
        // Requests without money: a late ACK is the frame's, not the next enquiry's.
        SendCase{"enable_payin_ack_300ms", 'h', {}, "H", Answer::LateAck, 300, 1, '0'}),
    kxtest::PrintedCaseName());

}  // namespace

// A late ACK of the enquiry is the enquiry's answer: the frame follows it, and
// no second enquiry is sent.
TEST_F(LinkTest, LateAckOfTheEnquiryIsItsAnswer) {
    deviceReports("a0000000001");
    auto pending = requestAsync(req('c', {"00002500"}));
    ASSERT_EQ(device.readByte(), kENQ);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    device.writeByte(kACK);
    bool ok = false;
    EXPECT_EQ(device.readFrame(ok), "C00002500");
    device.writeByte(kACK);
    EXPECT_EQ(device.readByte(), kEOT);
    EXPECT_EQ(device.drain(600), "");
    ASSERT_TRUE(device.sendMessage("a0000000011"));
    EXPECT_EQ(pending.get().answer, answerOf('c', '0'));
}

// A request without money whose ACK came garbled keeps its resend: after the
// wait for a late ACK, EOT and a new enquiry.
TEST_F(LinkTest, GarbledAckOfARequestWithoutMoneyGetsANewCycle) {
    deviceReports("a0000000001");
    auto pending = requestAsync(req('h'));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kACK);
    bool ok = false;
    EXPECT_EQ(device.readFrame(ok), "H");
    device.writeByte(kGarbledAck);
    EXPECT_EQ(device.readByte(1500), kEOT);
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(pending.get().status, 0);
}

// The device turns busy by itself as a payout starts: its ENQ meets the host's.
// The host gives the line back, receives the device's busy status first, and
// refuses the payout as busy; the frame never reaches the device.
TEST_F(LinkTest, DeviceBusyByItselfAtAPayoutGetsTheLineAndRefusesThePayout) {
    deviceReports("a0000100001");
    auto pending = requestAsync(req('f', {"00000100", "00001000"}));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kENQ);  // the device wants to send at the same moment
    ASSERT_EQ(device.readByte(), kEOT);
    ASSERT_TRUE(device.sendMessage("a0000100011"));  // busy, by itself
    const RequestResult result = pending.get();
    EXPECT_EQ(result.answer, answerOf('f', '1'));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(device.drain(500).find(static_cast<char>(kSTX)), std::string::npos);
}

// A request without money keeps the enquiry collision as it was: EOT, a pause,
// a new enquiry.
TEST_F(LinkTest, EnquiryCollisionOfARequestWithoutMoneyKeepsTheLine) {
    deviceReports("a0000000001");
    auto pending = requestAsync(req('h'));
    ASSERT_EQ(device.readByte(), kENQ);
    device.writeByte(kENQ);
    ASSERT_EQ(device.readByte(), kEOT);
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(pending.get().status, 0);
}
