// kxsim as a program: started through the harness, spoken to over loopback TCP and
// a pseudo-terminal byte by byte, controlled through its input, stopped cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "common/link_control.h"
#include "support/kxsim_process.h"
#include "support/raw_host_link.h"

namespace {

using kxtest::KxSim;
using kxtest::RawHostLink;

// A started simulator with a raw host connected to it.
class KxSimProcessTest : public ::testing::Test {
protected:
    // The options are added behind the test's own, and the heartbeat is off so that receive()
    // meets just the messages a test has caused.
    void startAndConnect(std::vector<std::string> args = {}) {
        args.push_back("--heartbeat-ms");
        args.push_back("0");
        ASSERT_TRUE(m_sim.start(args)) << m_sim.lastError();
        ASSERT_EQ(m_sim.host(), "127.0.0.1");
        ASSERT_GT(m_sim.port(), 0);
        ASSERT_TRUE(m_host.connectTcp(m_sim.host(), m_sim.port())) << m_host.lastError();
        // A TCP connect can succeed before the program has accepted it. Without this wait a
        // control line could be carried out while the simulator still has no host.
        ASSERT_TRUE(m_sim.waitForTrace("## connected")) << m_sim.output();
    }

    void login() {
        ASSERT_TRUE(m_host.sendRequest("A07030905")) << m_host.lastError();
        std::string message;
        ASSERT_TRUE(m_host.receiveMessage(message)) << m_host.lastError();
        ASSERT_EQ(message, "a0000000001");
    }

    std::string receive() {
        std::string message;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // failure the caller's comparison normally fails too.
        EXPECT_TRUE(m_host.receiveMessage(message)) << m_host.lastError();
        return message;
    }

    // Declared before the host, so it is destroyed after it: the connection goes first, then the
    // simulator.
    KxSim m_sim;
    RawHostLink m_host;
};

TEST_F(KxSimProcessTest, ServesRequestsOnAFreeLoopbackPort) {
    startAndConnect();
    login();
    EXPECT_EQ(m_sim.portSettings(), "Type:RS232;Name:127.0.0.1:" + std::to_string(m_sim.port()));
    // The check bytes are real ones. For a0000000001 the ten digits XOR to 01, with 'a' (61) that
    // gives 60, and with ETX 63.
    EXPECT_TRUE(m_sim.waitForTrace("<- frame \"A07030905\" lrc 4A ok"));
    EXPECT_TRUE(m_sim.waitForTrace("== login register=07 cashier=03 time=0905"));
    EXPECT_TRUE(m_sim.waitForTrace("-> frame \"a0000000001\" lrc 63"));
    // Every trace line starts with a time stamp HH:MM:SS.mmm.
    for (const auto& line : m_sim.traceLines()) {
        // Must come first and must be an ASSERT, since the lines below index into the text up to
        // position 12.
        ASSERT_GE(line.size(), 16u) << line;
        EXPECT_EQ(line[2], ':') << line;
        EXPECT_EQ(line[8], '.') << line;
        EXPECT_EQ(line[12], ' ') << line;
    }
}

TEST_F(KxSimProcessTest, AnswersTheVerificationChallenge) {
    startAndConnect();
    ASSERT_TRUE(m_host.sendRequest("X20241231235959123")) << m_host.lastError();
    EXPECT_EQ(receive(), "xQn1Rn0Pm/Op5Ps,Ll0107CDEFGH");
}

TEST_F(KxSimProcessTest, ModelOptionsShapeTheAnswers) {
    startAndConnect({"--master-version", "03.12", "--commands", "CDF", "--login-payin", "off",
                     "--content", "1000:1:0"});
    // Each option shows in one of the answers: 03.12 appears as 0312, CDF replaces the default
    // letters, and pay-in off gives status 3. With a single item of 1000, asking for 2000 leaves a
    // rest of 1000.
    ASSERT_TRUE(m_host.sendRequest("X20241231235959123"));
    EXPECT_EQ(receive(), "xQn1Rn0Pm/Op5Ps,Ll0312CDF");
    ASSERT_TRUE(m_host.sendRequest("A07030905"));
    EXPECT_EQ(receive(), "a0000000031");
    ASSERT_TRUE(m_host.sendRequest("D00002000"));
    EXPECT_EQ(receive(), "c0000100031");
    EXPECT_EQ(receive(), "b000000003101 10 Low       ");
    EXPECT_EQ(receive(), "a0000000031");
}

TEST_F(KxSimProcessTest, ControlLinesRaiseMessages) {
    startAndConnect();
    login();
    ASSERT_TRUE(m_sim.send("insert 1000"));
    EXPECT_EQ(receive(), "a0000100001");
    ASSERT_TRUE(m_sim.send("error 17"));
    // The error keeps the amount paid in, and so does the reset: 1000 stands in all three messages
    // while the status goes 2, 1, 0.
    EXPECT_EQ(receive(), "b0000100021ERROR CODE KX 17");
    ASSERT_TRUE(m_host.sendRequest("E3"));
    EXPECT_EQ(receive(), "a0000100011");
    EXPECT_EQ(receive(), "a0000100001");
    ASSERT_TRUE(m_sim.send("no-such-command"));
    // An unknown line is answered in the trace and the program carries on.
    EXPECT_TRUE(m_sim.waitForTrace(">> error: unknown command"));
}

TEST_F(KxSimProcessTest, PayoutReportsBusyThenReady) {
    startAndConnect({"--busy-ms", "20"});
    login();
    ASSERT_TRUE(m_sim.send("insert 2000"));
    EXPECT_EQ(receive(), "a0000200001");
    // Pays 750 and keeps the 2000, so the ready message shows 0 paid in. The trace line compares
    // what was paid with what was asked.
    ASSERT_TRUE(m_host.sendRequest("F0000075000002000"));
    EXPECT_EQ(receive(), "a0000200011");
    EXPECT_EQ(receive(), "a0000000001");
    EXPECT_TRUE(m_sim.waitForTrace("== payout paid 750 of 750"));
}

// closeafter ack: the device acknowledges the payout frame, closes the connection and
// still pays; the next host is served as usual.
TEST_F(KxSimProcessTest, CloseAfterAckClosesTheConnectionAndStillPays) {
    startAndConnect({"--busy-ms", "20"});
    login();
    ASSERT_TRUE(m_sim.send("insert 2000"));
    EXPECT_EQ(receive(), "a0000200001");
    ASSERT_TRUE(m_sim.send("closeafter ack"));
    // Control input and the connection are separate channels with no order between them. The fault
    // must be seen in the trace before the first byte goes out, or the frame could overtake it.
    ASSERT_TRUE(m_sim.waitForTrace("!! closeafter ack"));
    // Sent byte by byte, because sendRequest runs a complete exchange and the connection is closed
    // here before the host can send its EOT.
    ASSERT_TRUE(m_host.sendBytes(std::string(1, ENQ)));
    ASSERT_EQ(m_host.readByte(2000), ACK);
    ASSERT_TRUE(m_host.sendBytes(kxtest::hostFrame("F0000075000002000")));
    ASSERT_EQ(m_host.readByte(2000), ACK);
    EXPECT_TRUE(m_host.waitClosed(3000));
    EXPECT_TRUE(m_sim.waitForTrace("## disconnected (closed by fault)"));
    EXPECT_TRUE(m_sim.waitForTrace("== payout paid 750 of 750"));
    // Paid once: neither the lost connection nor the missing EOT may start a second payout.
    EXPECT_EQ(m_sim.traceMatching("== payout dispense=").size(), 1u);
    m_host.close();
    ASSERT_TRUE(m_host.connectTcp(m_sim.host(), m_sim.port()));
    ASSERT_TRUE(m_host.sendRequest("A07030905")) << m_host.lastError();
    EXPECT_EQ(receive(), "a0000000001");
}

TEST_F(KxSimProcessTest, NakFaultMakesTheHostRepeatItsFrame) {
    startAndConnect();
    ASSERT_TRUE(m_sim.send("nak 1"));
    // As with closeafter, the fault has to be in force before the frame is sent.
    ASSERT_TRUE(m_sim.waitForTrace("!! nak 1"));
    ASSERT_TRUE(m_host.sendBytes(std::string(1, ENQ)));
    ASSERT_EQ(m_host.readByte(2000), ACK);
    ASSERT_TRUE(m_host.sendBytes(kxtest::hostFrame("G")));
    ASSERT_EQ(m_host.readByte(2000), NAK);
    ASSERT_TRUE(m_host.sendBytes(kxtest::hostFrame("G")));
    ASSERT_EQ(m_host.readByte(2000), ACK);
    ASSERT_TRUE(m_host.sendBytes(std::string(1, EOT)));
    EXPECT_EQ(receive(), "a0000000030");  // refused while closed: the status
    // Both copies of the frame are traced as ok with 47 ^ 03 = 44, so the NAK came from the fault
    // and not from a wrong check byte.
    EXPECT_EQ(m_sim.traceMatching("<- frame \"G\" lrc 44 ok").size(), 2u);
}

TEST_F(KxSimProcessTest, CollisionTheDeviceLetsTheHostFirst) {
    startAndConnect();
    login();
    // The login has already left ENQ lines in the trace. Searching from the mark finds the one for
    // the status message.
    const std::size_t mark = m_sim.traceMark();
    ASSERT_TRUE(m_sim.send("status"));
    ASSERT_TRUE(m_sim.waitForTrace("-> ENQ", 2000, mark));
    // The host starts its own request without having read the device's ENQ.
    ASSERT_TRUE(m_host.sendBytes(std::string(1, ENQ)));
    ASSERT_EQ(m_host.readByte(2000), ENQ);  // the device's enquiry
    ASSERT_EQ(m_host.readByte(2000), ACK);  // the device yields
    ASSERT_TRUE(m_host.sendBytes(kxtest::hostFrame("G")));
    ASSERT_EQ(m_host.readByte(2000), ACK);
    ASSERT_TRUE(m_host.sendBytes(std::string(1, EOT)));
    // Order and content both matter: the held message was raised before G took effect, so it still
    // shows status 0. The answer to G follows with status 3.
    EXPECT_EQ(receive(), "a0000000001");  // the held status message
    EXPECT_EQ(receive(), "a0000000031");  // the answer to G
    EXPECT_TRUE(m_sim.waitForTrace("!! collision", 2000, mark));
}

TEST_F(KxSimProcessTest, WhateverTheHostSendsItKeepsServing) {
    startAndConnect();
    std::string noise;
    // A fixed seed, so that a failing run can be repeated with the same 3000 bytes.
    unsigned seed = 7;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(seed >> 16));
    }
    // After plain noise come an endless frame, well-framed requests that are unknown, too short,
    // full of zero bytes or too long, and control bytes out of turn. Strings with zero bytes need
    // their explicit length, or they would be cut at the first one.
    const std::string abuse[] = {
        noise,
        std::string(1, ENQ) + "\x02" + std::string(500, 'Z'),
        std::string(1, ENQ) + kxtest::hostFrame("Q") + "\x04",
        std::string(1, ENQ) + kxtest::hostFrame("D12") + "\x04",
        std::string(1, ENQ) + kxtest::hostFrame(std::string("X\0\0", 3)) + "\x04",
        std::string(1, ENQ) + kxtest::hostFrame("F00000000000000000000") + "\x04",
        std::string("\x06\x15\x04\x03\x02", 5),
    };
    for (const auto& bytes : abuse) {
        ASSERT_TRUE(m_host.sendBytes(bytes));
        // Takes away what the simulator wrote, so that it is not mistaken for part of a later
        // answer.
        m_host.readSome(50);
    }
    EXPECT_TRUE(m_sim.running());
    // Let every half-finished exchange run out, then serve a normal request.
    m_host.readSome(1500, 1500);
    ASSERT_TRUE(m_host.sendRequest("X20260101000000000")) << m_host.lastError();
    const std::string reply = receive();
    // Letter and length are enough here: 18 characters, four version digits and six commands make
    // 28. The two trace lines below show that the framed requests were still read as such after
    // the noise.
    EXPECT_EQ(reply.substr(0, 1), "x");
    EXPECT_EQ(reply.size(), 28u);
    EXPECT_TRUE(m_sim.waitForTrace("== ignored unknown request \"Q\""));
    EXPECT_TRUE(m_sim.waitForTrace("== ignored malformed request \"D12\""));
}

TEST_F(KxSimProcessTest, WaitsForTheNextConnection) {
    startAndConnect();
    m_host.close();
    // The old connection must be finished before the next one is opened, so that the second login
    // is served by a simulator that is waiting again.
    ASSERT_TRUE(m_sim.waitForTrace("## disconnected (closed by the host)"));
    ASSERT_TRUE(m_host.connectTcp(m_sim.host(), m_sim.port()));
    login();
    ASSERT_TRUE(m_sim.send("close"));
    EXPECT_TRUE(m_host.waitClosed(3000));
    ASSERT_TRUE(m_sim.waitForTrace("## disconnected (closed by control)"));
    ASSERT_TRUE(m_host.connectTcp(m_sim.host(), m_sim.port()));
    ASSERT_TRUE(m_host.sendRequest("B")) << m_host.lastError();
    EXPECT_EQ(receive(), "a0000000030");
}

TEST_F(KxSimProcessTest, ScriptRunsOnceTheHostIsConnected) {
    // The script is written before the start because its path is an option. wait-connect holds it
    // back until the host is there. Nobody has logged in, so the message shows status 3 and mode
    // 0: a session text is also sent while the device is closed.
    const std::string script =
        m_sim.dir().writeFile("start.kxs",
                              "# raise a withdrawal once the register is there\n"
                              "wait-connect\nsleep 20\nsession BO/WD 100\n");
    startAndConnect({"--script", script});
    EXPECT_EQ(receive(), "b0000000030BO/WD00000100");
}

TEST_F(KxSimProcessTest, StopsCleanlyOnSigterm) {
    startAndConnect();
    const int status = m_sim.stop();
    // Shows that the program ended by itself with status 0 instead of being killed by the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(m_sim.running());
    EXPECT_TRUE(m_host.waitClosed(3000));
}

TEST_F(KxSimProcessTest, EndsAtTheEndOfItsInput) {
    startAndConnect();
    m_sim.closeInput();
    // Ending takes a moment, so this polls for up to 300 x 10 ms = 3 seconds and leaves the loop
    // as soon as the process is gone. The host stays connected throughout.
    for (int i = 0; i < 300 && m_sim.running(); ++i) {
        usleep(10000);
    }
    EXPECT_FALSE(m_sim.running());
}

TEST(KxSimPty, SlavePathServesTheLinkProtocol) {
    KxSim sim;
    kxtest::TempDir dir;
    const std::string link = dir.file("kxdevice");
    ASSERT_TRUE(sim.startPty({"--link", link, "--heartbeat-ms", "0"})) << sim.lastError();
    ASSERT_FALSE(sim.ptyPath().empty());
    EXPECT_EQ(sim.portSettings(), "Type:RS232;Name:" + sim.ptyPath());

    char target[256] = {};
    // readlink writes no terminating zero. The cleared buffer and the size less one supply it; a
    // failure returns -1 and stops the test here.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.ptyPath());

    RawHostLink host;
    // Opened through the link first and by the real path further down, so both names are proved to
    // work.
    ASSERT_TRUE(host.openSerial(link)) << host.lastError();
    ASSERT_TRUE(host.sendRequest("A01010800")) << host.lastError();
    std::string message;
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    EXPECT_EQ(message, "a0000000001");
    host.close();

    // The driver may close and open the port again.
    ASSERT_TRUE(host.openSerial(sim.ptyPath()));
    ASSERT_TRUE(host.sendRequest("G")) << host.lastError();
    ASSERT_TRUE(host.receiveMessage(message)) << host.lastError();
    // Mode 1 without a new login: closing and opening the port does not log the device out.
    EXPECT_EQ(message, "a0000000031");
    host.close();

    sim.stop();
    struct stat info {};
    // lstat looks at the link itself. stat would follow it and also fail for a link left behind
    // with its target gone.
    EXPECT_NE(lstat(link.c_str(), &info), 0);  // the link is gone
}

// Runs the program to its end through the shell and returns both output streams together. The
// input is /dev/null, so it cannot wait for control lines. If popen fails, status is -1, which the
// callers' WIFEXITED check rejects.
std::string runKxsim(const std::string& arguments, int& status) {
    const std::string command = kxtest::kxBinDir() + "/kxsim " + arguments + " 2>&1 </dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    // Reads up to the end of the output before pclose, so the program can finish writing. pclose
    // then gives the status in the form that waitpid uses.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    status = pclose(pipe);
    return output;
}

TEST(KxSimCommandLine, HelpDocumentsOptionsCommandsAndTrace) {
    int status = 0;
    const std::string help = runKxsim("--help", status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Every option the command line accepts, the control commands and the trace.
    const std::string words =
        "--listen --pty --link --script --trace --verbose --exit-on-eof --help |-h] --content "
        "--decimals --master-version --commands --login-payin --answer-ms --start-ms --busy-ms "
        "--payout-ms --dispense-ms --change-ms --regret-ms --reset-ms --heartbeat-ms "
        "--ack-delay-ms --reply-timeout-ms --host-timeout-ms --retry-ms --gap-ms --max-enquiries "
        "--max-frame-writes --baud insert error session rest silent nak badlrc noeot delay "
        "garbage close raw send";
    // Split at white space, so an entry here cannot contain a blank; the two texts that do have
    // their own loop. The entry |-h] keeps its neighbours because a bare -h would also be found
    // inside --help.
    std::istringstream list(words);
    for (std::string word; list >> word;) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    for (const char* text : {"<- frame", "listening on"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
    // The short form gives the same text.
    int shortStatus = 0;
    EXPECT_EQ(runKxsim("-h", shortStatus), help);
    EXPECT_TRUE(WIFEXITED(shortStatus) && WEXITSTATUS(shortStatus) == 0);
}

TEST(KxSimCommandLine, BadOptionsAreRefused) {
    // Among them are a missing port, a port above 65535, seven command letters where six fit, a
    // version without two digits per part, and --link without a pseudo-terminal. Such errors end
    // with status 2 and a line from kxsim.
    const char* bad[] = {"--bogus",         "--listen 127.0.0.1",  "--listen 127.0.0.1:70000",
                         "--content 250:1", "--busy-ms x",         "--commands TOOLONG",
                         "--link /tmp/x",   "--master-version 1.7"};
    for (const char* arguments : bad) {
        int status = 0;
        const std::string output = runKxsim(arguments, status);
        ASSERT_TRUE(WIFEXITED(status)) << arguments;
        EXPECT_EQ(WEXITSTATUS(status), 2) << arguments;
        EXPECT_NE(output.find("kxsim: "), std::string::npos) << arguments;
    }
}

TEST(KxSimCommandLine, PortInUseIsAnError) {
    // Stays alive to the end of the test and so keeps the port taken. The second start has valid
    // options and fails at run time, hence status 1 and not 2.
    KxSim first;
    ASSERT_TRUE(first.start()) << first.lastError();
    int status = 0;
    const std::string output =
        runKxsim("--listen 127.0.0.1:" + std::to_string(first.port()), status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(output.find("bind"), std::string::npos) << output;
}

}  // namespace
