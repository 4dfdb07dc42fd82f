// The device side of the link protocol: framing, check byte, NAK and resend,
// time-outs, collisions and the injected faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/device_link.h"
#include "sim/link_bytes.h"
#include "sim/link_host.h"

namespace kxsim {
namespace {

const std::string kEnq(1, ENQ);
const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
const std::string kEot(1, EOT);
const std::string kStx(1, STX);

// Flips the lowest bit of the last byte, which is the check byte, so text and framing stay right
// and the check alone fails. For "H" the right byte is 48 ^ 03 = 4B and this frame carries 4A.
std::string badFrame(const std::string& text) {
    std::string frame = buildFrame(text);
    frame.back() = static_cast<char>(frame.back() ^ 0x01);
    return frame;
}

// Drives the link by hand: bytes go in through feed, time passes through wait, and both return
// what the device has written since the last take. Output that a test does not look at must still
// be fetched by one of the two, or it turns up in the next comparison.
class DeviceLinkTest : public LinkHost<::testing::Test> {
protected:
    // Feeds bytes from the host and returns what the device wrote in reply.
    std::string feed(const std::string& bytes) {
        // The bytes arrive at the present m_now. Feeding does not move the clock, so time-outs
        // need a wait.
        m_link->onBytes(bytes, m_now);
        return take();
    }

    // Lets time pass, running the link's timers, and returns what it wrote.
    std::string wait(int ms) {
        // A wait of 0 is useful too: it runs what is already due, such as the ENQ for a message
        // just queued.
        passTime(ms);
        return take();
    }
};

TEST(LinkBytes, FrameAndCheckByte) {
    // The check byte is the XOR of the text and ETX, without STX: 48 ^ 03 = 4B. The explicit
    // length 4 counts the whole frame.
    EXPECT_EQ(buildFrame("H"), std::string("\x02H\x03\x4B", 4));
    EXPECT_EQ(frameCheckByte("a0000150011"),
              0x03 ^ 'a' ^ '0' ^ '0' ^ '0' ^ '0' ^ '1' ^ '5' ^ '0' ^ '0' ^ '1' ^ '1');
    // The control byte becomes \x01, while quote and backslash each get a backslash in front, so a
    // text stays unambiguous between the quotes of a trace line.
    EXPECT_EQ(printable(std::string("a\x01\"\\", 4)), "a\\x01\\\"\\\\");
    EXPECT_EQ(controlName(NAK), "NAK");
    EXPECT_EQ(controlName('A'), "");
}

// One exchange in which the host talks and the device answers. The answers are joined over all
// chunks, so a row fixes their order but not which chunk caused which answer.
struct ReceiveCase {
    const char* name;
    std::vector<std::string> chunks;  // from the host, one read each
    std::string answers;              // everything the device writes
    std::vector<std::string> requests;
};

TEST_F(DeviceLinkTest, ReceivingRequests) {
    std::string eachByte;
    std::vector<std::string> bytewise;
    for (const char c : kEnq + buildFrame("G") + kEot)
        bytewise.emplace_back(1, c);

    // 18 characters, as long as a real X request, but with NUL bytes. It must come through whole,
    // which fails if the text is handled as a C string anywhere on the way.
    const std::string nulChallenge = "X" + std::string(17, '\0');
    // The rows differ in what completes a request. EOT hands over the acknowledged frame, and so
    // does a new ENQ, hence both G and H in that row. A second frame without ENQ or EOT between
    // replaces the first, so G is lost there. The over-long frame gets a single NAK although more
    // of its bytes follow.
    const ReceiveCase cases[] = {
        {"request", {kEnq, buildFrame("H"), kEot}, kAck + kAck, {"H"}},
        {"one read",
         {kEnq + buildFrame("F0000125000002000") + kEot},
         kAck + kAck,
         {"F0000125000002000"}},
        {"byte by byte", bytewise, kAck + kAck, {"G"}},
        {"wrong check byte, then right",
         {kEnq, badFrame("H"), buildFrame("H"), kEot},
         kAck + kNak + kAck,
         {"H"}},
        {"stray bytes while idle", {"xyz", kAck, kNak, kEot, kStx + "Q"}, "", {}},
        {"noise before the frame", {kEnq, "zz", buildFrame("B"), kEot}, kAck + kAck, {"B"}},
        {"EOT instead of a frame", {kEnq, kEot}, kAck, {}},
        {"over-long frame", {kEnq, kStx + std::string(70, 'A')}, kAck + kNak, {}},
        {"ENQ instead of EOT",
         {kEnq, buildFrame("G"), kEnq, buildFrame("H"), kEot},
         kAck + kAck + kAck + kAck,
         {"G", "H"}},
        {"new frame instead of EOT",
         {kEnq, buildFrame("G"), buildFrame("H"), kEot},
         kAck + kAck + kAck,
         {"H"}},
        {"zero bytes in the text",
         {kEnq, buildFrame(nulChallenge), kEot},
         kAck + kAck,
         {nulChallenge}},
        {"ENQ repeated before the frame",
         {kEnq, kEnq, buildFrame("G"), kEot},
         kAck + kAck + kAck,
         {"G"}},
    };
    for (const auto& c : cases) {
        make(LinkConfig());
        std::string answers;
        for (const auto& chunk : c.chunks) {
            answers += feed(chunk);
        }
        EXPECT_EQ(printable(answers), printable(c.answers)) << c.name;
        // Read before the wait below, because the time-out also hands over a frame that has no EOT
        // and would hide a missing hand-over here.
        EXPECT_EQ(m_link->takeRequests(), c.requests) << c.name;
        wait(1000);  // whatever was left half-way ends with the host's time-out
        EXPECT_EQ(m_link->state(), DeviceLink::State::Idle) << c.name;
        EXPECT_TRUE(m_link->takeRequests().empty()) << c.name;
    }
}

// The bad frame is traced with the byte received and the byte expected, 4A against 4B, so a wrong
// check can be told from other causes of a NAK.
TEST_F(DeviceLinkTest, TracesFramesWithTheirCheckByte) {
    feed(kEnq);
    feed(badFrame("H"));
    feed(buildFrame("H"));
    feed(kEot);
    EXPECT_TRUE(traced("<- frame \"H\" lrc 4A bad (want 4B)"));
    EXPECT_TRUE(traced("<- frame \"H\" lrc 4B ok"));
    EXPECT_TRUE(traced("-> NAK"));
    EXPECT_TRUE(traced("<- EOT"));
}

// The ACK for a frame does not mean that the request has been passed on. It is held until EOT
// arrives or, as here, until the host's time-out expires.
TEST_F(DeviceLinkTest, FrameWithoutEotIsTakenAfterTheTimeOut) {
    EXPECT_EQ(feed(kEnq + buildFrame("G")), kAck + kAck);
    EXPECT_TRUE(m_link->takeRequests().empty());
    wait(1000);
    EXPECT_EQ(m_link->takeRequests(), std::vector<std::string>{"G"});
    EXPECT_TRUE(traced("no EOT after the frame"));
}

// STX without ETX leaves the device in the middle of a frame. The first second brings one NAK, the
// next brings nothing more, and the link must then accept a fresh ENQ.
TEST_F(DeviceLinkTest, UnfinishedFrameIsRefusedAfterTheTimeOut) {
    feed(kEnq + kStx + "AB");
    EXPECT_EQ(wait(1000), kNak);
    EXPECT_EQ(wait(1000), "");
    EXPECT_EQ(m_link->state(), DeviceLink::State::Idle);
    EXPECT_EQ(feed(kEnq), kAck);
}

// The normal sending path: ENQ, ACK, frame, ACK, EOT. The message leaves the queue with the second
// ACK.
TEST_F(DeviceLinkTest, SendingAMessage) {
    m_link->queueMessage("a0000150011");
    EXPECT_EQ(wait(0), kEnq);
    EXPECT_EQ(feed(kAck), buildFrame("a0000150011"));
    EXPECT_EQ(feed(kAck), kEot);
    EXPECT_EQ(m_link->queued(), 0u);
    EXPECT_TRUE(traced("-> frame \"a0000150011\" lrc "));
}

// Two frames are not chained under one ENQ: every message has its own enquiry and its own EOT. The
// 10 ms wait must cover the gap after the first EOT.
TEST_F(DeviceLinkTest, MessagesGoOneAfterTheOther) {
    m_link->queueMessage("a0000000001");
    m_link->queueMessage("a0000100001");
    std::string seen;
    for (int i = 0; i < 2; ++i) {
        seen += wait(10);
        seen += feed(kAck);
        seen += feed(kAck);
    }
    EXPECT_EQ(printable(seen), printable(kEnq + buildFrame("a0000000001") + kEot + kEnq +
                                         buildFrame("a0000100001") + kEot));
}

TEST_F(DeviceLinkTest, NakGetsTheFrameAgainAtMostThreeWritesPerEnquiry) {
    m_link->queueMessage("a0000000001");
    const std::string frame = buildFrame("a0000000001");
    EXPECT_EQ(wait(0), kEnq);
    EXPECT_EQ(feed(kAck), frame);
    EXPECT_EQ(feed(kNak), frame);
    EXPECT_EQ(feed(kNak), frame);
    EXPECT_EQ(feed(kNak), kEot);  // third refusal ends the enquiry
    // 99 ms and then 1 ms pin the retry pause at 100 ms. The refused message has stayed at the
    // head of the queue meanwhile.
    EXPECT_EQ(wait(99), "");
    EXPECT_EQ(wait(1), kEnq);  // a new one after the retry pause
    EXPECT_EQ(feed(kAck), frame);
    EXPECT_EQ(feed(kAck), kEot);
    EXPECT_EQ(m_link->queued(), 0u);
}

TEST_F(DeviceLinkTest, SilentHostGetsFifteenEnquiriesThenTheMessageIsDropped) {
    m_link->queueMessage("a0000000001");
    int enquiries = 0;
    std::string all;
    // 80 steps of 100 ms make 8 seconds, about 530 ms for each of the 15 enquiries. Longer
    // time-outs or pauses need a longer loop, or the count comes out short.
    for (int i = 0; i < 80; ++i) {
        all += wait(100);
    }
    for (const char c : all) {
        if (c == ENQ)
            ++enquiries;
    }
    EXPECT_EQ(enquiries, 15);
    EXPECT_EQ(m_link->queued(), 0u);
    EXPECT_TRUE(traced("gave up \"a0000000001\" after 15 enquiries"));
}

TEST_F(DeviceLinkTest, NoAnswerToTheFrameEndsTheEnquiry) {
    m_link->queueMessage("a0000000001");
    wait(0);
    feed(kAck);
    // The wait for an answer lasts 250 ms to the millisecond. The device then closes the enquiry
    // with EOT but keeps the message queued for another try.
    EXPECT_EQ(wait(249), "");
    EXPECT_EQ(wait(1), kEot);
    EXPECT_TRUE(traced("no answer to the frame"));
    EXPECT_EQ(m_link->queued(), 1u);
}

TEST_F(DeviceLinkTest, CollisionTheDeviceYieldsAndSendsAfterTheHostsRequest) {
    m_link->queueMessage("a0000000001");
    EXPECT_EQ(wait(0), kEnq);
    // The host started at the same time: its ENQ instead of an ACK.
    EXPECT_EQ(feed(kEnq), kAck);
    // The host gives the line back with EOT and starts again after its pause.
    EXPECT_EQ(feed(kEot), "");
    // After a refused frame 100 ms are enough for a new ENQ. After a collision the device must
    // hold back longer, or it would run into the host's second start.
    EXPECT_EQ(wait(100), "");  // the device holds its message meanwhile
    EXPECT_EQ(feed(kEnq), kAck);
    EXPECT_EQ(feed(buildFrame("G")), kAck);
    EXPECT_EQ(feed(kEot), kEnq);  // the host's request is through: the device's turn
    EXPECT_EQ(m_link->takeRequests(), std::vector<std::string>{"G"});
    EXPECT_EQ(feed(kAck), buildFrame("a0000000001"));
    EXPECT_EQ(feed(kAck), kEot);
    EXPECT_EQ(m_link->collisions(), 1);
    EXPECT_TRUE(traced("collision"));
}

// Here the collision comes one step later, with the frame already written. It was not
// acknowledged, so it still counts as queued, and the ENQ for it follows right behind the ACK for
// the host's request.
TEST_F(DeviceLinkTest, HostEnqInsteadOfAckForTheFrameIsACollisionToo) {
    m_link->queueMessage("a0000000001");
    wait(0);
    feed(kAck);
    EXPECT_EQ(feed(kEnq), kAck);
    EXPECT_EQ(feed(buildFrame("H") + kEot), kAck + kEnq);
    EXPECT_EQ(m_link->takeRequests(), std::vector<std::string>{"H"});
    EXPECT_EQ(m_link->queued(), 1u);
}

TEST_F(DeviceLinkTest, FaultNakNextFrames) {
    // Both refused frames are correct ones, and G still arrives as one request, not three.
    m_link->nakNextFrames(2);
    std::string answers = feed(kEnq);
    answers += feed(buildFrame("G"));
    answers += feed(buildFrame("G"));
    answers += feed(buildFrame("G"));
    answers += feed(kEot);
    EXPECT_EQ(answers, kAck + kNak + kNak + kAck);
    EXPECT_EQ(m_link->takeRequests(), std::vector<std::string>{"G"});
}

TEST_F(DeviceLinkTest, FaultWrongCheckByteOnceThenRight) {
    m_link->badCheckNextFrames(1);
    m_link->queueMessage("a0000000001");
    wait(0);
    EXPECT_EQ(
        printable(feed(kAck)),
        printable(badFrame("a0000000001").substr(0, 13) +
                  std::string(1, static_cast<char>(buildFrame("a0000000001").back() ^ 0xFF))));
    EXPECT_EQ(feed(kNak), buildFrame("a0000000001"));
    EXPECT_EQ(feed(kAck), kEot);
}

TEST_F(DeviceLinkTest, FaultLeaveOutEot) {
    m_link->dropNextEots(1);
    m_link->queueMessage("a0000000001");
    m_link->queueMessage("a0000000031");
    wait(0);
    feed(kAck);
    // The message counts as sent although its EOT is missing. The fault is then used up, so the
    // second message ends normally.
    EXPECT_EQ(feed(kAck), "");  // no EOT
    EXPECT_EQ(wait(10), kEnq);  // the next message follows
    feed(kAck);
    EXPECT_EQ(feed(kAck), kEot);
}

TEST_F(DeviceLinkTest, FaultSilent) {
    m_link->setSilent(true);
    m_link->queueMessage("a0000000001");
    EXPECT_EQ(feed(kEnq + buildFrame("G") + kEot), "");
    // Two seconds of silence do not cost the message: its ENQ goes out as soon as the fault is
    // lifted.
    EXPECT_EQ(wait(2000), "");
    EXPECT_TRUE(m_link->takeRequests().empty());
    m_link->setSilent(false);
    EXPECT_EQ(wait(0), kEnq);
}

TEST_F(DeviceLinkTest, FaultDelayedAnswers) {
    m_link->setAnswerDelay(200);
    EXPECT_EQ(feed(kEnq), "");
    EXPECT_EQ(wait(199), "");
    EXPECT_EQ(wait(1), kAck);
    feed(buildFrame("G"));
    EXPECT_EQ(wait(200), kAck);
    // EOT has no answer to delay, so the request is there without a further wait.
    feed(kEot);
    EXPECT_EQ(m_link->takeRequests(), std::vector<std::string>{"G"});
}

TEST_F(DeviceLinkTest, ResetForgetsQueuedMessagesAndLineState) {
    // Reset comes while the ENQ is unanswered, so it has to clear both the queue and the wait for
    // the host's ACK.
    m_link->queueMessage("a0000000001");
    wait(0);
    m_link->reset();
    EXPECT_EQ(m_link->queued(), 0u);
    EXPECT_EQ(m_link->state(), DeviceLink::State::Idle);
    EXPECT_EQ(feed(kEnq), kAck);
}

TEST_F(DeviceLinkTest, RandomBytesNeverStopTheLink) {
    // A fixed seed makes a failure repeatable. The bytes are taken from bit 16 upwards because the
    // low bits of such a generator repeat after a few steps.
    unsigned seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string noise;
        for (int i = 0; i < 37; ++i) {
            seed = seed * 1103515245u + 12345u;
            noise.push_back(static_cast<char>(seed >> 16));
        }
        feed(noise);
        wait(static_cast<int>(seed % 300));
    }
    wait(5000);
    // Noise may by chance have formed a valid request, so whatever was collected is thrown away
    // before the real exchange.
    m_link->takeRequests();
    EXPECT_EQ(m_link->state(), DeviceLink::State::Idle);
    EXPECT_EQ(feed(kEnq + buildFrame("H") + kEot), kAck + kAck);
    EXPECT_EQ(m_link->takeRequests(), std::vector<std::string>{"H"});
}

}  // namespace
}  // namespace kxsim
