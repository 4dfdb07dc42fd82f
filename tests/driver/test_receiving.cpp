// The protocol thread's receiving side.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/driver_globals.h"
#include "driver/driver_pipes.h"
#include "link_fixture.h"

using namespace drivertest;

namespace {

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

TEST_F(LinkTest, MessageIsAcknowledgedTwiceAndDelivered) {
    ASSERT_TRUE(device.writeByte(kENQ));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000150011")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages().at(0), "a0000150011");
    EXPECT_EQ(KX_Status.load(), '1');
    EXPECT_EQ(KX_Mode.load(), '1');
}

TEST_F(LinkTest, RepeatedMessageDeliveredAgainButLoggedOnce) {
    deviceReports("a0000160011");
    deviceReports("a0000160011");
    EXPECT_EQ(Recorder::instance().messages(),
              (std::vector<std::string>{"a0000160011", "a0000160011"}));
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_EQ(occurrences(log, " <- a0000160011"), 1u);
    EXPECT_EQ(occurrences(log, " <= a0000160011"), 1u);
}

TEST_F(LinkTest, UnchangedMessagesLoggedWhenConfigured) {
    stopDriver();
    startWith("[Operation]\nLostConnectionTimeout=0\n[Logging]\nLogUnchangedCallbacks=1\n");
    deviceReports("a0000170011");
    deviceReports("a0000170011");
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_EQ(occurrences(log, " <- a0000170011"), 2u);
    EXPECT_EQ(occurrences(log, " <= a0000170011"), 2u);
}

TEST_F(LinkTest, BadCheckByteIsNakedAndTheRepeatDeliveredOnce) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000150011", false)));
    EXPECT_EQ(device.readByte(), kNAK);
    ASSERT_TRUE(device.write(frameBytes("a0000150011")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    expectOnlyDelivered("a0000150011");
    EXPECT_NE(DriverEnvironment::instance().driverLog().find("Wait_for_data: Invalid LRC"),
              std::string::npos);
}

// The device has had the host's ACK and will not send an acknowledged frame again:
// it is delivered, once, whether its EOT comes or not.
// A request that got the port while the line was busy (the port wins every wait over
// the pipes) leaves its send signal unread. Read in the middle of the device's next
// message, with no request waiting, it must not make the thread drop that message.
TEST_F(LinkTest, StaleSendSignalDoesNotDropTheMessageInProgress) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(writeSignal(g_hSendEvent, 's'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(device.write(frameBytes("a0000150011")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    expectOnlyDelivered("a0000150011");
}

TEST_F(LinkTest, AcknowledgedFrameWithoutEotIsDeliveredOnce) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000990011")));
    ASSERT_EQ(device.readByte(), kACK);
    // No EOT: the wait for it ends after 250 ms.
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    deviceReports("a0000000001");
    EXPECT_EQ(Recorder::instance().messages(),
              (std::vector<std::string>{"a0000990011", "a0000000001"}));
}

TEST_F(LinkTest, AcknowledgedFrameFollowedByTheNextEnquiryIsDeliveredBeforeTheNextMessage) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000990011")));
    ASSERT_EQ(device.readByte(), kACK);
    // The device starts its next message in place of the EOT.
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000000001")));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(2));
    EXPECT_EQ(Recorder::instance().messages(),
              (std::vector<std::string>{"a0000990011", "a0000000001"}));
}

TEST_F(LinkTest, AcknowledgedFrameIsDeliveredWhenTheLineClosesInPlaceOfItsEot) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000990011")));
    ASSERT_EQ(device.readByte(), kACK);
    device.closeConnection();
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages().front(), "a0000990011");
}

TEST_F(LinkTest, OverLongFrameIsNakedAndNeverOverflows) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("b" + std::string(40, '7'))));
    EXPECT_EQ(device.readByte(), kNAK);
    device.drain(50);
    ASSERT_TRUE(device.writeByte(kEOT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A frame of exactly 28 characters still fits.
    const std::string longest = "b0000000001" + std::string(17, 'Z');
    deviceReports(longest);
    EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{longest}));
}

TEST_F(LinkTest, GarbageBetweenFramesIsIgnoredOrNaked) {
    // In Idle anything but ENQ is ignored.
    ASSERT_TRUE(device.write(std::string("\x41\x00\x7f\x03\x02zz", 7)));
    EXPECT_EQ(device.readByte(100), -1);
    // After the ACK anything but STX or EOT gets a NAK.
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte('?'));
    EXPECT_EQ(device.readByte(), kNAK);
    ASSERT_TRUE(device.write(frameBytes("a0000000301")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{"a0000000301"}));
}

TEST_F(LinkTest, EnquiryAmongNoiseIsAnswered) {
    // Noise is dropped with what came with it, but not the device's ENQ.
    ASSERT_TRUE(device.write(std::string("\x41\x9c\x7f\x05", 4)));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000000701")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{"a0000000701"}));
}

TEST_F(LinkTest, FrameRightBehindTheEnquiryIsKept) {
    // A device that took a stale ACK for the answer to its ENQ sends the frame
    // at once, takes the ACK of this ENQ for the frame's, and ends with EOT.
    // It will not send this message again.
    ASSERT_TRUE(device.write(std::string(1, static_cast<char>(kENQ)) + frameBytes("a0000000401")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    EXPECT_EQ(device.readByte(), kACK);
    expectOnlyDelivered("a0000000401");
}

TEST_F(LinkTest, EotInTheSameReadAsTheFrameEndsTheMessage) {
    // The EOT comes with the frame (a device that does not wait for the ACK,
    // or one that took an earlier ACK for this frame's): it is not lost with
    // the rest of the read.
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000000501") + std::string(1, static_cast<char>(kEOT))));
    EXPECT_EQ(device.readByte(), kACK);
    expectOnlyDelivered("a0000000501");
}

TEST_F(LinkTest, WhatCameBehindARefusedFrameIsDropped) {
    // Sent before the device had the NAK: the repeat is what counts.
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(
        device.write(frameBytes("a0000000601", false) + std::string(1, static_cast<char>(kEOT))));
    EXPECT_EQ(device.readByte(), kNAK);
    ASSERT_TRUE(device.write(frameBytes("a0000000601")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    expectOnlyDelivered("a0000000601");
}

TEST_F(LinkTest, FrameInPiecesIsAssembled) {
    const std::string frame = frameBytes("b0000123401HELLO");
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    for (std::size_t at = 0; at < frame.size(); at += 5) {
        ASSERT_TRUE(device.write(frame.substr(at, 5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages().at(0), "b0000123401HELLO");
}

TEST_F(LinkTest, NewFrameInsteadOfEotReplacesThePacket) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000000101")));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000000201")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    deviceReports("a0000000001");
    EXPECT_EQ(Recorder::instance().messages(),
              (std::vector<std::string>{"a0000000201", "a0000000001"}));
}

TEST_F(LinkTest, StxAloneThenTheRestIsAssembled) {
    // On a slow line the STX can be the only byte there when the driver
    // reads it: the rest of the frame comes a little later.
    const std::string frame = frameBytes("b0000123401LATE");
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frame.substr(0, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(device.write(frame.substr(1)));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_EQ(Recorder::instance().messages().at(0), "b0000123401LATE");
}

TEST_F(LinkTest, AnswerWhoseStxComesAloneIsNoPortError) {
    deviceReports("a0000000001");
    auto pending = requestAsync(req('g'));
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "G");
    const std::string reply = frameBytes("a0000000031");
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(reply.substr(0, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(device.write(reply.substr(1)));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    const RequestResult result = pending.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.answer, answerOf('g', '0'));
}

TEST_F(LinkTest, RequestWaitsWhileTheDeviceEndsAnAcknowledgedMessage) {
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.write(frameBytes("a0000000801")));
    ASSERT_EQ(device.readByte(), kACK);
    // The cash register calls now; the device, which missed the ACK, sends the
    // frame once more before its EOT. The message still arrives, then the
    // request goes out.
    auto pending = requestAsync(req('h'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(device.write(frameBytes("a0000000801")));
    EXPECT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kEOT));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(pending.get().status, 0);
    EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{"a0000000801"}));
}

// A device that trickles a frame without end, a byte every 220 ms, does not hold
// a request past the receiver's patience (about 1 s): the wait between the bytes
// looks at the overdue request too.
TEST_F(LinkTest, TricklingFrameDoesNotHoldARequest) {
    deviceReports("a0000000001");  // ready, session open
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    ASSERT_TRUE(device.writeByte(kSTX));
    const auto start = std::chrono::steady_clock::now();
    auto pending = requestAsync(req('h'));
    // Trickle until the host starts its request (its ENQ).
    int byte = -1;
    for (int i = 0; i < 100 && byte < 0; ++i) {
        ASSERT_TRUE(device.writeByte('7'));
        byte = device.readByte(220);
        while (byte == kNAK)  // the host's answer to a frame that cannot fit
            byte = device.readByte(220);
    }
    ASSERT_EQ(byte, kENQ) << DriverEnvironment::instance().driverLog();
    const auto tookLine = std::chrono::steady_clock::now() - start;
    device.writeByte(kACK);
    bool ok = false;
    EXPECT_EQ(device.readFrame(ok), "H");
    device.writeByte(kACK);
    EXPECT_EQ(device.readByte(), kEOT);
    EXPECT_EQ(pending.get().status, 0);
    // The receiver's patience is 1 s; a frame of 29 bytes would take 6.4 s.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tookLine).count(), 4000);
}
