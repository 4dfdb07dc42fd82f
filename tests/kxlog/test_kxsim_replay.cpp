// kxsim's two script commands for replays, byte by byte from a bare host: `replay`
// keeps the model quiet but for the verification reply, `expect` holds a script until
// the host has sent the frame.
#include <gtest/gtest.h>

#include <string>

#include "support/kxsim_process.h"
#include "support/raw_host_link.h"

using kxtest::KxSim;
using kxtest::RawHostLink;

namespace {

void startWithScript(KxSim& sim, RawHostLink& host, const std::string& script) {
    const std::string path = sim.dir().writeFile("replay.kxsim", script);
    ASSERT_TRUE(sim.start({"--script", path})) << sim.lastError();
    ASSERT_TRUE(host.connectTcp(sim.host(), sim.port())) << host.lastError();
    ASSERT_TRUE(sim.waitForTrace("## connected")) << sim.output();
}

}  // namespace

TEST(KxSimReplay, OnlyTheScriptSpeaksButTheChallengeIsAnswered) {
    KxSim sim;
    RawHostLink host;
    startWithScript(sim, host,
                    "replay on\nversion 02 03\ncommands CDF\nwait-connect\n"
                    "expect A\nsleep 30\nsend a0000000031\n"
                    "expect H\nsend a0000100001\n");
    ASSERT_TRUE(host.sendRequest("X20261221120000000")) << host.lastError();
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message.substr(18), "0203CDF");  // the scramble itself, and the fields set
    ASSERT_TRUE(host.sendRequest("A01021200")) << host.lastError();
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "a0000000031");  // the script's, not the model's "a0000000001"
    // A frame the model would answer: nothing but what the script says.
    ASSERT_TRUE(host.sendRequest("G")) << host.lastError();
    EXPECT_EQ(host.readSome(300), "");
    ASSERT_TRUE(host.sendRequest("H")) << host.lastError();
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "a0000100001");
    EXPECT_TRUE(sim.waitForTrace("== replay: request \"G\" left to the script"));
}

TEST(KxSimReplay, ExpectCountsAFrameThatCameEarly) {
    KxSim sim;
    RawHostLink host;
    // The host's H arrives while the script still sleeps before its expect.
    startWithScript(sim, host, "replay on\nwait-connect\nsleep 300\nexpect H\nsend a0000200001\n");
    ASSERT_TRUE(host.sendRequest("H")) << host.lastError();
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message, 3000)) << host.lastError();
    EXPECT_EQ(message, "a0000200001");
}

TEST(KxSimReplay, ExpectSkipsOtherFramesAndWaits) {
    KxSim sim;
    RawHostLink host;
    startWithScript(sim, host, "replay on\nwait-connect\nexpect F000\nsend c0000000001\n");
    ASSERT_TRUE(host.sendRequest("G")) << host.lastError();
    ASSERT_TRUE(host.sendRequest("D00000100")) << host.lastError();
    EXPECT_EQ(host.readSome(300), "");  // still waiting
    ASSERT_TRUE(host.sendRequest("F0000010000000000")) << host.lastError();
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "c0000000001");
    EXPECT_TRUE(sim.traceMatching("== expected frame \"F0000010000000000\" seen").size() == 1);
}

// A fault on the next frames is for the messages after it in the script: a message
// raised before it that has not gone out yet keeps its good check byte.
TEST(KxSimReplay, AFaultOnTheNextFrameSparesTheMessageBeforeIt) {
    KxSim sim;
    RawHostLink host;
    startWithScript(sim, host,
                    "replay on\nwait-connect\nsend a0000000001\nbadlrc 1\nsend a0000100001\n");
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "a0000000001");
    EXPECT_FALSE(host.receiveMessage(message));
    EXPECT_EQ(host.lastError().rfind("wrong check byte", 0), 0u) << host.lastError();
}

TEST(KxSimReplay, BadLinesAreRefused) {
    KxSim sim;
    RawHostLink host;
    startWithScript(sim, host, "replay maybe\nexpect\nexpect \\x4\nwait-connect\nstatus\n");
    EXPECT_TRUE(sim.waitForTrace(">> error: usage: replay on|off"));
    EXPECT_TRUE(sim.waitForTrace(">> error: usage: expect TEXT"));
    EXPECT_EQ(sim.traceMatching(">> error:").size(), 3u);
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message))
        << host.lastError();  // not in replay: the model reports
    EXPECT_EQ(message.substr(0, 1), "a");
}

TEST(KxSimReplay, HeartbeatRepeatsTheScriptsLastStatusWhileOpen) {
    KxSim sim;
    RawHostLink host;
    const std::string path = sim.dir().writeFile(
        "replay.kxsim", "replay on\nwait-connect\nsend a0000150001\nexpect B\nsend a0000000030\n");
    ASSERT_TRUE(sim.start({"--script", path, "--heartbeat-ms", "150"})) << sim.lastError();
    ASSERT_TRUE(host.connectTcp(sim.host(), sim.port())) << host.lastError();
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "a0000150001");
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();  // the heartbeat
    EXPECT_EQ(message, "a0000150001");
    ASSERT_TRUE(host.sendRequest("B")) << host.lastError();
    // A heartbeat may be on its way already.
    for (int i = 0; i < 3 && message != "a0000000030"; ++i)
        ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "a0000000030");
    EXPECT_EQ(host.readSome(500), "");  // closed: no heartbeat
}
