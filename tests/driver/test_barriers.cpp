// The exception barrier: a failure that throws inside a request, on the
// protocol thread or inside a delivery (injected through the driver's test fault point, which only
// this program defines) is logged with what was caught, the call answers its failure, and the
// driver and the process go on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

#include "driver/DriverTestHooks.h"
#include "driver/wirello_api.h"
#include "link_fixture.h"

using namespace drivertest;

namespace {

enum class Failure { None, BadAlloc, Runtime };

// Null means nothing is armed. Atomic because the test thread arms the point and driver threads
// look at it.
std::atomic<const char*> g_faultPoint{nullptr};
std::atomic<Failure> g_failure{Failure::None};

// Arms the fault point `point` for one throw.
void armOnce(const char* point, Failure failure) {
    // The kind of failure is stored before the point, so a thread that finds the point armed also
    // sees the failure that belongs to it.
    g_failure = failure;
    g_faultPoint = point;
}

}  // namespace

// The driver calls this with the name of the place it has reached. Names are compared as text,
// since equal literals may have different addresses. The exchange disarms the point before the
// throw, so one thread at most throws for each arming and later passes go through.
void kxDriverTestFault(const char* point) {
    const char* armed = g_faultPoint.load();
    if (!armed || std::strcmp(armed, point) != 0 ||
        !g_faultPoint.compare_exchange_strong(armed, nullptr)) {
        return;
    }
    if (g_failure == Failure::BadAlloc) {
        throw std::bad_alloc();
    }
    throw std::runtime_error("injected failure");
}

namespace {

// `what` is the text the caught exception reports, which the tests expect to find in the driver
// log.
struct Case {
    const char* name;
    Failure failure;
    const char* what;
};

// GoogleTest finds this function by its name and prints the case name with it instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {{"allocation", Failure::BadAlloc, "std::bad_alloc"},
                       {"runtime_error", Failure::Runtime, "injected failure"}};

class BarrierTest : public LinkTest, public ::testing::WithParamInterface<Case> {};

// The device's next message still arrives.
void expectDeliveryGoesOn(LinkTest& test, FakeDevice& device, const std::string& message) {
    (void)test;
    // Counted before sending: a delivery quicker than this thread would otherwise be in the count
    // already, and the wait for one more would time out.
    const std::size_t before = Recorder::instance().count();
    ASSERT_TRUE(device.sendMessage(message));
    ASSERT_TRUE(Recorder::instance().waitFor(before + 1));
    EXPECT_EQ(Recorder::instance().messages().back(), message);
}

}  // namespace

TEST_P(BarrierTest, ThrowInsideARequestIsLoggedAndAnsweredSendFailed) {
    armOnce("request", GetParam().failure);
    // The literal is split because a hex escape takes in all hex digits that follow: "\x1c1" would
    // be one escape, not the separator and the digit 1.
    char Req[] =
        "e\x1c"
        "1";
    char Ans[64] = "";
    // Called directly, without the request() helper, to check the text the driver itself writes
    // into the answer buffer. The device side does nothing here, because the throw is expected to
    // end the call.
    kx_002(Req, Ans);
    EXPECT_EQ(std::string(Ans), errorAnswerOf("Send failed"));
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  std::string("Wirello kx_002(): exception caught: ") + GetParam().what +
                  "; answering Send failed"),
              std::string::npos);
    // The port went back to the protocol thread, and the next request works.
    expectDeliveryGoesOn(*this, device, "a0000000001");
    // A full exchange shows that the fault has left no lasting state behind: the device gets "E1"
    // for letter e with field 1, and its reply is delivered.
    std::string frame;
    const RequestResult result = served(req('e', {"1"}), &frame, "a0000000001");
    EXPECT_EQ(result.status, 0) << result.answer;
    EXPECT_EQ(frame, "E1");
}

TEST_P(BarrierTest, ThrowInsideADeliveryIsLoggedAndTheNextMessageArrives) {
    armOnce("delivery", GetParam().failure);
    // The handshake must succeed although the fault is armed, as the throw belongs to the later
    // delivery step.
    ASSERT_TRUE(device.sendMessage("a0000000001"));
    // The log line comes from another thread, so the test polls for its start and then checks the
    // full text.
    EXPECT_TRUE(eventually([] {
        return DriverEnvironment::instance().driverLog().find(
                   "C_FuncCallerThread: exception caught: ") != std::string::npos;
    }));
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  std::string("C_FuncCallerThread: exception caught: ") + GetParam().what +
                  "; the message is lost, delivery goes on"),
              std::string::npos);
    expectDeliveryGoesOn(*this, device, "a0000000201");
    // The whole list is compared, which shows that the first message was lost and was not
    // delivered late or a second time.
    EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{"a0000000201"}));
}

TEST_P(BarrierTest, ThrowOnTheProtocolThreadIsLoggedAndReceivingGoesOn) {
    armOnce("receive", GetParam().failure);
    // Even with the fault on the receiving side, the device must see its message acknowledged; the
    // throw may cost the message but not the link handshake.
    ASSERT_TRUE(device.sendMessage("a0000000001"));
    EXPECT_TRUE(eventually([] {
        return DriverEnvironment::instance().driverLog().find(
                   std::string("fnProtocolThread: exception caught: ")) != std::string::npos;
    }));
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  std::string("fnProtocolThread: exception caught: ") + GetParam().what +
                  "; receiving goes on"),
              std::string::npos);
    expectDeliveryGoesOn(*this, device, "a0000000201");
    EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{"a0000000201"}));
    // A request needs the port that the protocol thread normally holds, so its success shows that
    // the thread still hands it over after the throw.
    std::string frame;
    const RequestResult result = served(req('e', {"1"}), &frame, "a0000000001");
    EXPECT_EQ(result.status, 0) << result.answer;
}

INSTANTIATE_TEST_SUITE_P(Failures, BarrierTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Becomes part of the test name, where GoogleTest accepts just
                             // letters, digits and underscores; case names have to keep to that
                             // and be unique.
                             return std::string(info.param.name);
                         });

TEST_F(LinkTest, CallbackThatThrowsIsLoggedAndTheNextMessageArrives) {
    // The hook runs inside the callback before the message is recorded, so the throwing message
    // does not count and deviceReports below waits for the next one alone.
    Recorder::instance().setHook([](const std::string& text) {
        if (text == "b0000000001THROW") {
            throw std::runtime_error("cash register failed");
        }
    });
    ASSERT_TRUE(device.sendMessage("b0000000001THROW"));
    EXPECT_TRUE(eventually([] {
        return DriverEnvironment::instance().driverLog().find(
                   "C_FuncCallerThread: exception caught: cash register failed; the message is "
                   "lost, delivery goes "
                   "on") != std::string::npos;
    }));
    deviceReports("a0000000201");
    EXPECT_EQ(Recorder::instance().messages().back(), "a0000000201");
    // The Recorder is shared by the whole process, so the hook is taken out before another test
    // can run into it.
    Recorder::instance().setHook(nullptr);
}
