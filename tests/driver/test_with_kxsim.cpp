// End to end against the simulated device, over loopback TCP and over a pty.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver_globals.h"
#include "driver/link_frame.h"
#include "driver/protocol_thread.h"
#include "driver_test_support.h"
#include "support/kxsim_process.h"

using namespace drivertest;

namespace {

class WithKxsim : public ::testing::Test {
protected:
    void startOn(bool pty, const std::vector<std::string>& args = {}) {
        DriverEnvironment::instance().writeIni(kQuietIni);
        Recorder::instance().clear();
        ASSERT_TRUE(pty ? sim.startPty(args) : sim.start(args)) << sim.lastError();
        std::string answer;
        ASSERT_EQ(startDriver(sim.portName(), &answer), 0) << answer;
        started = true;
    }
    void TearDown() override {
        if (started) {
            stopDriver();
        }
    }

    // Login: the device answers with open and ready.
    void login() {
        int status = -1;
        EXPECT_EQ(request(req('a', {"01", "02", "0000"}), &status), answerOf('a', '0'));
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(eventually([] { return KX_Mode.load() == '1'; }));
    }

    bool delivered(const std::string& prefix, int timeoutMs = 3000) {
        return eventually(
            [&] {
                for (const std::string& m : Recorder::instance().messages()) {
                    if (m.rfind(prefix, 0) == 0) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

    kxtest::KxSim sim;
    bool started = false;
};

}  // namespace

TEST_F(WithKxsim, LoginPayInAndLogoutOverTcp) {
    startOn(false, {"--heartbeat-ms", "0"});
    login();
    EXPECT_TRUE(sim.waitForTrace("<- frame \"A0102"));
    EXPECT_EQ(KX_Status.load(), '0');

    sim.send("insert 1000");
    EXPECT_TRUE(delivered("a00001000"));

    int status = -1;
    EXPECT_EQ(request(req('b'), &status), answerOf('b', '0'));
    EXPECT_TRUE(sim.waitForTrace("<- frame \"B\""));
    EXPECT_EQ(KX_Mode.load(), '0');
    EXPECT_EQ(request(req('h'), &status), answerOf('h', '3'));  // closed now
}

TEST_F(WithKxsim, VerificationReplyIsDeliveredWithoutChangingTheStatus) {
    startOn(false, {"--heartbeat-ms", "0"});
    login();
    const char statusBefore = KX_Status.load();
    int status = -1;
    EXPECT_EQ(request(req('x', {"20261220123456789"}), &status), answerOf('x', '0'));
    EXPECT_TRUE(sim.waitForTrace("<- frame \"X20261220123456789\""));
    EXPECT_TRUE(delivered("x"));
    EXPECT_EQ(KX_Status.load(), statusBefore);
    EXPECT_EQ(KX_Mode.load(), '1');
}

TEST_F(WithKxsim, DeviceFaultsAreRecoveredOnTheLink) {
    startOn(false, {"--heartbeat-ms", "0"});
    login();

    // A frame with a wrong check byte is answered with NAK and repeated.
    std::size_t mark = sim.traceMark();
    sim.send("badlrc 1");
    sim.send("status");
    EXPECT_TRUE(sim.waitForTrace("<- NAK", 3000, mark));
    EXPECT_TRUE(eventually([&] { return Recorder::instance().count() >= 2; }));

    // The device NAKs the host's frame twice: the request still succeeds. An "h"
    // request does not wait for a message; the device answers it with its status
    // a few milliseconds later, which the step waits for, so that the next step
    // sees the device's next messages alone.
    sim.send("nak 2");
    const std::size_t beforeEnable = Recorder::instance().count();
    int status = -1;
    EXPECT_EQ(request(req('h'), &status), answerOf('h', '0'));
    ASSERT_TRUE(Recorder::instance().waitFor(beforeEnable + 1));
    EXPECT_EQ(Recorder::instance().messages().at(beforeEnable), "a0000000001");

    // A message without EOT was acknowledged: it is delivered, once, before the
    // next; a status asked for last shows that nothing else came in between.
    const std::size_t before = Recorder::instance().count();
    sim.send("noeot 1");
    sim.send("send b0000000001NOEOT");
    sim.send("send b0000000001AFTER");
    EXPECT_TRUE(delivered("b0000000001AFTER"));
    sim.send("status");
    EXPECT_TRUE(Recorder::instance().waitFor(before + 3));
    const std::vector<std::string> messages = Recorder::instance().messages();
    const std::vector<std::string> tail(messages.begin() + static_cast<std::ptrdiff_t>(before),
                                        messages.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"b0000000001NOEOT", "b0000000001AFTER", "a0000000001"}));
}

TEST_F(WithKxsim, DeviceClosingTheConnectionAndStartingAfresh) {
    startOn(false, {"--heartbeat-ms", "0"});
    login();
    sim.send("close");
    EXPECT_TRUE(eventually([] { return g_bProtocolThreadFinished.load(); }));
    int status = -1;
    EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Port error"));
    EXPECT_EQ(status, 9);
    stopDriver();

    std::string answer;
    ASSERT_EQ(startDriver(sim.portName(), &answer), 0) << answer;
    login();
}

TEST_F(WithKxsim, LoginAndPayInOverAPty) {
    startOn(true, {"--heartbeat-ms", "0"});
    login();
    sim.send("insert 200 50");
    EXPECT_TRUE(delivered("a00000250"));
}
