// The link faults that touch money requests: a spoiled ACK, the device turning busy by
// itself at a money frame, the connection closed after a money frame, its busy or its
// ready status, and the EOT left out after a busy or a ready status. Each case plays the
// host's bytes and shows what the device wrote, which requests it took and when it
// asked for the connection to be closed.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/device_link.h"
#include "sim/device_model.h"
#include "sim/link_bytes.h"
#include "sim/link_host.h"

namespace kxsim {
namespace {

const std::string kEnq(1, ENQ);
const std::string kAck(1, ACK);
const std::string kEot(1, EOT);
const std::string kSpoiled(1, static_cast<char>(0x86));

const std::string kPayout = "F0000075000002000";
const std::string kBusy = "a0000200011";
const std::string kReady = "a0000000001";

struct Step {
    enum Kind { Feed, Queue, Wait } kind;
    std::string text;  // bytes from the host, or the device message queued
    int ms = 0;
};

Step feed(const std::string& bytes) {
    return Step{Step::Feed, bytes, 0};
}
Step queue(const std::string& message) {
    return Step{Step::Queue, message, 0};
}
Step pause(int ms) {
    return Step{Step::Wait, std::string(), ms};
}

// The host takes one message of the device: ACK to its ENQ, ACK to its frame.
std::vector<Step> takeMessage() {
    return {pause(10), feed(kAck), feed(kAck)};
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct FaultCase {
    const char* name;
    void (*arm)(DeviceLink& link);
    std::vector<Step> steps;
    std::string written;                // everything the device wrote
    std::vector<std::string> requests;  // what it took, in order
    int closeAfterStep;                 // step after which it asked to close; -1: never
    const char* traced;                 // a fault line of the trace
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

void armBadAck(DeviceLink& link) {
    link.spoilNextAcks(1);
}
void armSelfBusy(DeviceLink& link) {
    link.armSelfBusy([&link](Millis) { link.queueMessage(kBusy); });
}
void armCloseAfterAck(DeviceLink& link) {
    link.closeAfter(DeviceLink::CloseAfter::Ack);
}
void armCloseAfterBusy(DeviceLink& link) {
    link.closeAfter(DeviceLink::CloseAfter::Busy);
}
void armCloseAfterReady(DeviceLink& link) {
    link.closeAfter(DeviceLink::CloseAfter::Ready);
}
void armNoEotBusy(DeviceLink& link) {
    link.dropEotAfterNext(DeviceLink::StatusKind::Busy);
}
void armNoEotReady(DeviceLink& link) {
    link.dropEotAfterNext(DeviceLink::StatusKind::Ready);
}

const std::string kF = buildFrame(kPayout);
const std::string kG = buildFrame("G");

const FaultCase kCases[] = {
    {"BadAckThenEot",
     armBadAck,
     {feed(kEnq), feed(kF), feed(kEot)},
     kAck + kSpoiled,
     {kPayout},
     -1,
     "!! ACK sent as 0x86 (0 more); the frame is taken"},
    {"BadAckFrameSentAgainAtOnce",
     armBadAck,
     {feed(kEnq), feed(kF), feed(kF), feed(kEot)},
     kAck + kSpoiled + kAck,
     {kPayout, kPayout},
     -1,
     "!! new frame instead of EOT; the acknowledged one is taken"},
    {"BadAckFrameSentAgainInANewEnquiry",
     armBadAck,
     {feed(kEnq), feed(kF), feed(kEot), feed(kEnq), feed(kF), feed(kEot)},
     kAck + kSpoiled + kAck + kAck,
     {kPayout, kPayout},
     -1,
     "!! ACK sent as 0x86"},
    {"BadAckWithoutEot",
     armBadAck,
     {feed(kEnq), feed(kF), pause(1000)},
     kAck + kSpoiled,
     {kPayout},
     -1,
     "!! no EOT after the frame; the frame is taken"},
    {"BadAckSpoilsOneAckOnly",
     armBadAck,
     {feed(kEnq), feed(kG), feed(kEot), feed(kEnq), feed(kG), feed(kEot)},
     kAck + kSpoiled + kAck + kAck,
     {"G", "G"},
     -1,
     "!! ACK sent as 0x86"},
    {"SelfBusyHostGivesTheLineBackAndSendsAgain",
     armSelfBusy,
     join({{feed(kEnq), feed(kF), feed(kEot), feed(kEnq), feed(kF), feed(kEot)},
           {feed(kAck), feed(kAck)}}),
     // ENQ in place of the ACK; the host's EOT ends that enquiry; the repeated frame is
     // taken and the busy status follows at once.
     kAck + kEnq + kEot + kAck + kAck + kEnq + buildFrame(kBusy) + kEot,
     {kPayout},
     -1,
     "!! turned busy by itself before \"F0000075000002000\": ENQ in place of the ACK, the "
     "frame is not taken"},
    {"SelfBusyHostTakesTheStatusFirst",
     armSelfBusy,
     {feed(kEnq), feed(kF), feed(kAck), feed(kAck)},
     kAck + kEnq + buildFrame(kBusy) + kEot,
     {},
     -1,
     "!! turned busy by itself"},
    {"SelfBusyLeavesOtherRequestsAlone",
     armSelfBusy,
     {feed(kEnq), feed(kG), feed(kEot), feed(kEnq), feed(kF)},
     kAck + kAck + kAck + kEnq,
     {"G"},
     -1,
     "!! turned busy by itself"},
    {"CloseAfterAck",
     armCloseAfterAck,
     {feed(kEnq), feed(kF)},
     kAck + kAck,
     {kPayout},
     1,
     "!! closing the connection after the ACK of \"F0000075000002000\"; the frame is taken"},
    {"CloseAfterAckWaitsForAMoneyFrame",
     armCloseAfterAck,
     {feed(kEnq), feed(kG), feed(kEot), feed(kEnq), feed(kF)},
     kAck + kAck + kAck + kAck,
     {"G", kPayout},
     4,
     "!! closing the connection after the ACK"},
    {"CloseAfterBusy",
     armCloseAfterBusy,
     join({{queue(kBusy)},
           takeMessage(),
           {feed(kEnq), feed(kF), feed(kEot), queue(kBusy)},
           takeMessage()}),
     // A busy status before the money frame does not count.
     kEnq + buildFrame(kBusy) + kEot + kAck + kAck + kEnq + buildFrame(kBusy) + kEot,
     {kPayout},
     10,
     "!! closing the connection after \"a0000200011\""},
    {"CloseAfterReady",
     armCloseAfterReady,
     join({{feed(kEnq), feed(kF), feed(kEot), queue(kBusy)},
           takeMessage(),
           {queue(kReady)},
           takeMessage()}),
     kAck + kAck + kEnq + buildFrame(kBusy) + kEot + kEnq + buildFrame(kReady) + kEot,
     {kPayout},
     10,
     "!! closing the connection after \"a0000000001\""},
    {"NoEotAfterTheNextBusyOnly",
     armNoEotBusy,
     join({{queue(kReady), queue(kBusy), queue(kBusy)},
           takeMessage(),
           takeMessage(),
           takeMessage()}),
     kEnq + buildFrame(kReady) + kEot + kEnq + buildFrame(kBusy) + kEnq + buildFrame(kBusy) + kEot,
     {},
     -1,
     "!! EOT left out after \"a0000200011\""},
    {"NoEotAfterTheNextReadyOnly",
     armNoEotReady,
     join({{queue(kBusy), queue(kReady), queue(kReady)},
           takeMessage(),
           takeMessage(),
           takeMessage()}),
     kEnq + buildFrame(kBusy) + kEot + kEnq + buildFrame(kReady) + kEnq + buildFrame(kReady) + kEot,
     {},
     -1,
     "!! EOT left out after \"a0000000001\""},
};

class LinkFaultTest : public LinkHost<::testing::TestWithParam<FaultCase>> {
protected:
    LinkFaultTest() { m_link->setMoneyRequestTest(&DeviceModel::isMoneyRequest); }

    void run(const Step& step) {
        switch (step.kind) {
            case Step::Feed:
                m_link->onBytes(step.text, m_now);
                break;
            case Step::Queue:
                m_link->queueMessage(step.text);
                break;
            case Step::Wait:
                passTime(step.ms);
                break;
        }
    }
};

TEST_P(LinkFaultTest, BytesRequestsAndClose) {
    const FaultCase& c = GetParam();
    c.arm(*m_link);
    int closedAfter = -1;
    std::vector<std::string> requests;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        run(c.steps[i]);
        for (auto& request : m_link->takeRequests())
            requests.push_back(request);
        if (m_link->takeCloseRequest()) {
            EXPECT_EQ(closedAfter, -1) << "asked to close twice";
            closedAfter = static_cast<int>(i);
        }
    }
    EXPECT_EQ(printable(m_written), printable(c.written));
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(closedAfter, c.closeAfterStep);
    EXPECT_TRUE(traced(c.traced)) << c.traced;
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LinkFaults, MoneyRequestsAreTheCashMovingOnes) {
    for (const char* money : {"F0000075000002000", "C00001000", "E1", "E2", "E4"})
        EXPECT_TRUE(DeviceModel::isMoneyRequest(money)) << money;
    for (const char* other : {"D00001000", "E3", "G", "H", "A07030905", "B", "F00", "E"})
        EXPECT_FALSE(DeviceModel::isMoneyRequest(other)) << other;
}

}  // namespace
}  // namespace kxsim
