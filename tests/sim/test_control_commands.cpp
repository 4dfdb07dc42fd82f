// Control lines: parsing, refusals and their effect on the model and the link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/control_commands.h"
#include "sim/link_bytes.h"

namespace kxsim {
namespace {

// Runs control lines through the interpreter and checks their effect on a real model and link,
// with no socket and no real time. A line may change the model, whose messages are read with
// takeMessages(), make the link write into m_written, or call a hook that counts or collects text.
// The fixture does not pass requests from the link to the model or messages back, so a test moves
// them by hand and gives each step its time.
class ControlTest : public ::testing::Test {
protected:
    ControlTest() {
        m_trace.keepInMemory(true);
        ModelConfig config;
        config.timings.heartbeatMs = 0;
        m_model = std::make_unique<DeviceModel>(config, m_trace);
        m_link = std::make_unique<DeviceLink>(
            LinkConfig(), m_trace, [this](const std::string& bytes) { m_written += bytes; });
        ControlHooks hooks;
        hooks.closeConnection = [this]() { ++m_closes; };
        hooks.quit = [this]() { ++m_quits; };
        hooks.print = [this](const std::string& text) { m_printed += text; };
        m_control = std::make_unique<ControlInterpreter>(*m_model, *m_link, m_trace, hooks);
    }

    // Every line runs at time 1000, so the steps a test drives itself take times that fit around
    // it.
    ControlResult run(const std::string& line) { return m_control->execute(line, 1000); }

    Trace m_trace;
    std::unique_ptr<DeviceModel> m_model;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<ControlInterpreter> m_control;
    std::string m_written;
    std::string m_printed;
    int m_closes = 0;
    int m_quits = 0;
};

TEST_F(ControlTest, RefusesBadLines) {
    // These run on a model that has had no request yet, so a well-formed line can be refused for
    // its state as well as its syntax.
    const char* bad[] = {
        "frobnicate",
        "insert",
        "insert 20x0",
        "insert 2000",  // closed: no pay-in
        "level 2000",
        "level 2000 x",
        "level 2000 3 loud",
        "error",
        "error 100",
        "session",
        "session XX/YY 5",
        "session BO/WD x",
        "busy",
        "rest -5",
        "timing payout",
        "timing fast 5",
        "version 1 07",
        "commands TOOLONG",
        "silent maybe",
        "nak",
        "badlrc x",
        "delay -1",
        "garbage 0",
        "raw",
        "raw 0G",
        "send",
        "send \\q",
        "record 2000 full",
        "content 2000",
        "threshold 123 1",
        "login-payin yes",
        "sleep x",
        "noeot sometimes",
        "badack",
        "badack x",
        "selfbusy",
        "selfbusy -5",
        "closeafter",
        "closeafter eot",
    };
    for (const char* line : bad) {
        const ControlResult result = run(line);
        EXPECT_FALSE(result.ok) << line;
        EXPECT_FALSE(result.error.empty()) << line;
    }
}

TEST_F(ControlTest, CommentsAndEmptyLinesDoNothing) {
    EXPECT_TRUE(run("").ok);
    EXPECT_TRUE(run("   ").ok);
    // The same insert without the # is refused in this state, so an ok result shows that the line
    // was skipped.
    EXPECT_TRUE(run("# insert 2000").ok);
    EXPECT_TRUE(m_model->takeMessages().empty());
}

TEST_F(ControlTest, ModelCommands) {
    // Pay-in has to be enabled by this request before insert is accepted. Its answer is taken and
    // dropped, so that the list compared below starts with the first insert.
    m_model->onRequest("A01020905", 0);
    m_model->advance(100);
    m_model->takeMessages();

    EXPECT_TRUE(run("insert 2000 500").ok);
    EXPECT_EQ(m_model->paidIn(), 2500);
    EXPECT_TRUE(run("error 17").ok);
    EXPECT_EQ(m_model->errorCode(), 17);
    EXPECT_TRUE(run("clear").ok);
    EXPECT_EQ(m_model->errorCode(), -1);
    EXPECT_TRUE(run("session BO/RF 1500 shiftlong").ok);
    EXPECT_TRUE(run("session Kovan busy now").ok);
    EXPECT_TRUE(run("level 2000 1").ok);
    EXPECT_TRUE(run("send b0000000001CR/WD00000100").ok);
    EXPECT_TRUE(run("send \\x41BC").ok);
    // Messages come in command order, and each inserted item raises its own. After the letter come
    // eight digits of amount and one of status: 2500 with status 2 during the error, 0 again after
    // clear. The two send lines arrive unchanged apart from the decoded escape.
    EXPECT_EQ(m_model->takeMessages(),
              (std::vector<std::string>{"a0000200001", "a0000250001", "b0000250021ERROR CODE KX 17",
                                        "a0000250001",
                                        "b0000250001BO/RF00001500shif",  // cut to 28 characters
                                        "b0000250001Kovan busy now", "b000025000101 20 Low       ",
                                        "b0000000001CR/WD00000100", "ABC"}));
    EXPECT_TRUE(run("rest 300").ok);
    // With no answer delay, advancing to the request's own time is enough to get the answer, which
    // front() needs to be there. It carries the rest of 300 set above.
    EXPECT_TRUE(run("timing answer 0").ok);
    m_model->onRequest("D00000100", 2000);
    m_model->advance(2000);
    EXPECT_EQ(m_model->takeMessages().front(), "c0000030001");
    EXPECT_TRUE(run("content 1000:3:1").ok);
    EXPECT_EQ(m_model->content().describe(), "1000:3:1");
    EXPECT_TRUE(run("state").ok);
    EXPECT_NE(m_printed.find("paidin=2500"), std::string::npos);
}

TEST_F(ControlTest, RawAndGarbageBytesGoStraightToTheLine) {
    EXPECT_TRUE(run("raw ENQ 41 \"b\\x03\" NAK").ok);
    // The literal is split after \x05 because a hex escape takes in all hex digits that follow,
    // and A and b are such digits.
    EXPECT_EQ(m_written, std::string("\x05"
                                     "Ab\x03\x15",
                                     5));
    m_written.clear();
    EXPECT_TRUE(run("garbage 16").ok);
    EXPECT_EQ(m_written.size(), 16u);
}

TEST_F(ControlTest, FaultsReachTheLink) {
    EXPECT_TRUE(run("nak 1").ok);
    // The ENQ is still acknowledged (06); it is the frame behind it that gets the NAK (15).
    m_link->onBytes(std::string(1, ENQ) + buildFrame("G"), 0);
    EXPECT_EQ(m_written, std::string("\x06\x15"));
    m_written.clear();
    EXPECT_TRUE(run("silent on").ok);
    EXPECT_TRUE(m_link->silent());
    EXPECT_TRUE(run("silent off").ok);
    EXPECT_FALSE(m_link->silent());
    EXPECT_TRUE(run("delay 50").ok);
    EXPECT_EQ(m_link->config().answerDelayMs, 50);
    EXPECT_TRUE(run("close").ok);
    EXPECT_EQ(m_closes, 1);
}

// The device turns busy by itself at the payout frame: it does not take that frame, its
// busy status goes first, the frame sent again is refused, and the ready status that
// follows still shows the amount paid in.
TEST_F(ControlTest, SelfBusyRefusesThePayoutAndKeepsTheAmountPaidIn) {
    const std::string enq(1, ENQ);
    const std::string ack(1, ACK);
    const std::string eot(1, EOT);
    const std::string payout = "F0000000000000100";
    m_model->onRequest("A01020905", 0);
    m_model->advance(100);
    ASSERT_TRUE(run("insert 100").ok);
    m_model->takeMessages();

    ASSERT_TRUE(run("selfbusy 120").ok);
    m_link->onBytes(enq + buildFrame(payout), 1000);
    // The ACK answers the host's ENQ. The frame gets no ACK; the device sends an ENQ of its own to
    // ask for the line.
    EXPECT_EQ(printable(m_written), printable(ack + enq));
    EXPECT_TRUE(m_link->takeRequests().empty());
    EXPECT_EQ(m_model->status(), 1);
    EXPECT_EQ(m_link->queued(), 1u);  // its busy status
    m_written.clear();

    // The host takes the status, then sends its frame again.
    m_link->onBytes(ack, 1001);
    // The first ACK lets the device send its status frame, the second confirms that frame and is
    // answered with EOT.
    m_link->onBytes(ack, 1002);
    EXPECT_EQ(printable(m_written), printable(buildFrame("a0000010011") + eot));
    m_link->onBytes(enq + buildFrame(payout) + eot, 1010);
    const auto requests = m_link->takeRequests();
    ASSERT_EQ(requests, std::vector<std::string>{payout});
    // At 1010 the busy time of 120 ms that began at 1000 is still running, so the model refuses a
    // frame the link has accepted. By 1200 it is over.
    m_model->onRequest(requests[0], 1010);
    m_model->advance(1200);
    EXPECT_EQ(m_model->takeMessages(), (std::vector<std::string>{"a0000010011", "a0000010001"}));
    EXPECT_EQ(m_model->paidIn(), 100);
    bool refused = false;
    bool paid = false;
    for (const auto& line : m_trace.lines()) {
        refused = refused || line == "== refused F: busy";
        paid = paid || line.find("== payout") != std::string::npos;
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(paid);
}

TEST_F(ControlTest, FlowCommands) {
    // The waiting commands hand their wait back in the result, for the caller to carry out.
    EXPECT_EQ(run("sleep 250").sleepMs, 250);
    EXPECT_TRUE(run("wait-connect").waitConnect);
    EXPECT_TRUE(run("quit").ok);
    EXPECT_EQ(m_quits, 1);
    EXPECT_TRUE(run("help").ok);
    EXPECT_NE(m_printed.find("wait-connect"), std::string::npos);
}

TEST_F(ControlTest, HelpNamesEveryCommand) {
    ASSERT_TRUE(run("help").ok);
    const char* commands[] = {
        "insert",   "content",     "level",   "threshold", "record", "error",        "clear",
        "session",  "busy",        "rest",    "status",    "state",  "timing",       "version",
        "commands", "login-payin", "send",    "raw",       "silent", "nak",          "badlrc",
        "noeot",    "delay",       "garbage", "close",     "sleep",  "wait-connect", "help",
        "quit",     "exit",        "expect",  "replay",    "badack", "selfbusy",     "closeafter"};
    // Most of these lack their arguments and may be refused; just the error for an unknown name
    // counts here. The list is kept by hand, so a new command has to be added to it.
    for (const char* command : commands) {
        // Each command is accepted (not "unknown") and named at the start of a help line
        // (or as the alternative after "|").
        const ControlResult result = run(command);
        EXPECT_EQ(result.error.find("unknown command"), std::string::npos) << command;
        // The space after the name keeps a longer one from matching, as closeafter would for
        // close.
        const bool named =
            m_printed.find(std::string("\n  ") + command + " ") != std::string::npos ||
            m_printed.find(std::string(" | ") + command + " ") != std::string::npos;
        EXPECT_TRUE(named) << command << " is not in the help";
    }
}

TEST(ControlEscapes, Decode) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(decodeEscapes("a\\x00b\\\\c\\t", bytes, error));
    // The length is given because the decoded text holds a zero byte, which would otherwise end
    // the string after the a.
    EXPECT_EQ(bytes, std::string("a\0b\\c\t", 6));
    EXPECT_FALSE(decodeEscapes("x\\", bytes, error));
    EXPECT_FALSE(decodeEscapes("\\x4", bytes, error));
    EXPECT_FALSE(decodeEscapes("\\xZZ", bytes, error));
}

}  // namespace
}  // namespace kxsim
