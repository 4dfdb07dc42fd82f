// The one-command demonstration: examples/demo.sh runs a sale against kxsim and
// leaves nothing running.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "clients/client_process.h"
#include "clients/scratch_dir.h"

using namespace kxclienttest;

namespace {

// Runs the demonstration from start to finish and looks for key lines in its output. One test uses
// the shell script, which starts and stops its own simulator; the other starts kxsim itself and
// joins it to kxdemo through a named pipe that carries the control lines. The search accepts a
// text anywhere in a line and ignores the order of lines, so callbacks may fall between results.
bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

TEST(Demonstration, RunsTheSaleTwiceAndStopsTheSimulator) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string logs = scratch.file("logs");
    // Both runs share the log directory and home, so the second has to work with what the first
    // left there.
    for (int run = 1; run <= 2; ++run) {
        ClientProcess demo;
        ASSERT_TRUE(demo.start("/bin/bash",
                               {std::string(KX_SOURCE_DIR) + "/examples/demo.sh", KX_BINARY_DIR},
                               {{"KXLOGS", logs}, {"HOME", scratch.path()}}, scratch.path()));
        // The exit status is checked first; the output of both streams is shown if the script
        // fails.
        ASSERT_EQ(demo.wait(120000), 0) << "run " << run << "\n" << demo.out() << demo.err();
        const std::vector<std::string> lines = demo.outLines();
        for (const std::string& key : {
                 std::string("result of initKX: 0 (KX_STATUS_OK), message \"Done\""),
                 std::string("result of loginKX: 0 (KX_STATUS_OK), message \"Done\""),
                 std::string("result of isOpenKX: 0 (KX_STATUS_OK), message \"Done\", open = 1"),
                 std::string("result of enablePayinKX: 0 (KX_STATUS_OK)"),
                 std::string("[customer] inserts a note of 20.00"),
                 std::string("[callback] status: amount 3250 (32.50), status 0 (ready, pay-in "
                             "enabled), mode 1 (open)"),
                 std::string("result of amountDueKX: 0 (KX_STATUS_OK), message \"Done\", rest = 0"),
                 std::string("[callback] level warning: type 2 (Low), denomination 1000"),
                 std::string("result of disablePayinKX: 0 (KX_STATUS_OK)"),
                 std::string("result of logoutKX: 0 (KX_STATUS_OK)"),
                 std::string("result of exitKX: 0 (KX_STATUS_OK)"),
                 std::string("The sale is complete."),
                 std::string("log files of the libraries go to: " + logs + " (from KXLOGS)"),
             }) {
            EXPECT_TRUE(hasLine(lines, key)) << "run " << run << ": missing " << key << "\n"
                                             << demo.out();
        }
        // The simulator it started is gone.
        const std::string stopped = "Simulator (pid ";
        // Looks for a line such as "Simulator (pid 123) stopped." The ending is 10 characters
        // long, and the size check demands at least one character between the two fixed parts.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(stopped, 0) == 0 && l.size() > stopped.size() + 10 &&
                   l.compare(l.size() - 10, 10, ") stopped.") == 0;
        });
        ASSERT_NE(line, lines.end()) << demo.out();
        // stol stops at the closing bracket, so "123) stopped." gives 123.
        const pid_t pid = static_cast<pid_t>(std::stol(line->substr(stopped.size())));
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH below is
        // needed as well, because kill also returns -1 for a process that exists but may not be
        // signalled.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_TRUE(hasLine(lines, logs + "/kxapi_")) << "the log files are listed";
    }
}

TEST(Demonstration, HasTheDeviceReportALowLevelWhenThePayoutLeftNone) {
    // The standard cash content: the change leaves every denomination above its low
    // mark, so kxdemo has the simulated device report one itself.
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const char* name : {"kxlogics.ini", "wirello.ini", "kxlang.ini"}) {
        ASSERT_TRUE(writeFileAtomically(scratch.file(name), ""));
    }
    const std::string customer = scratch.file("customer");
    // The pipe must exist before the simulator's shell opens it for input.
    ASSERT_EQ(::mkfifo(customer.c_str(), 0600), 0);
    // Held open for both ends, so the simulator never sees the end of its input.
    const int keepOpen = ::open(customer.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keepOpen, 0);
    const std::map<std::string, std::string> env = {{"HOME", scratch.path()},
                                                    {"KXLOGS", scratch.path()},
                                                    {"KXCONFIG", scratch.path()},
                                                    {"LD_LIBRARY_PATH", KX_LIB_DIR}};
    ClientProcess sim;
    // The two arguments after the script become $0, the simulator, and $1, the pipe. exec replaces
    // the shell, so the child process is the simulator itself. Port 0 lets the system pick a free
    // port.
    ASSERT_TRUE(sim.start("/bin/sh",
                          {"-c", "exec \"$0\" --listen 127.0.0.1:0 <\"$1\"",
                           std::string(KX_BIN_DIR) + "/kxsim", customer},
                          env, scratch.path()));
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(sim.waitForLine(listening)) << sim.out() << sim.err();
    const std::string port = sim.outLines().front().substr(listening.size());

    ClientProcess demo;
    ASSERT_TRUE(
        demo.start(std::string(KX_BIN_DIR) + "/kxdemo",
                   {"--port", "Type:RS232;Name:127.0.0.1:" + port + ";", "--customer", customer},
                   env, scratch.path()));
    EXPECT_EQ(demo.wait(120000), 0) << demo.out() << sim.err();
    const std::vector<std::string> lines = demo.outLines();
    // The first text shows that kxdemo asked for the low level, the second that the warning came
    // back through the callback.
    for (const std::string& key : {
             std::string("(simulator control: \"level 1000 2\")"),
             std::string("[callback] level warning: type 2 (Low), denomination 1000"),
             std::string("The sale is complete."),
         }) {
        EXPECT_TRUE(hasLine(lines, key)) << "missing " << key << "\n" << demo.out();
    }
    EXPECT_EQ(sim.err(), "") << "the simulator took every control line";
    ::close(keepOpen);
}

}  // namespace
