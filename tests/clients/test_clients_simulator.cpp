// The three clients against the simulated device, as a cash register would use them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "clients/client_process.h"
#include "clients/scratch_dir.h"
#include "support/kxsim_process.h"

using namespace kxclienttest;

namespace {

// Runs the client programs as child processes against a simulated device and compares what they
// print, log and send. The fixture gives each test its own scratch directory, fixed files and
// freshly started simulator. kx_loop takes one command file at a time, tools reads typed letters,
// and kxclient gets its command as arguments. Callback lines can fall anywhere between the
// results, so they are filtered out before output is compared in order and are checked separately.
const std::string BIN = KX_BIN_DIR;

// Only five 10.00 notes, five of them counting as low: paying one out as change
// makes the device report the level.
const std::string CONTENT =
    "10000:10:2,5000:20:3,2000:30:5,1000:5:5,500:30:5,200:50:10,"
    "100:50:10,50:50:10,20:50:10,10:50:10,5:50:10,2:50:10,1:50:10";

// A prefix counts only at the very start of the line, because rfind with position 0 cannot match
// further on. A result line that merely contains one of these words is kept.
bool isCallbackLine(const std::string& line) {
    return line.rfind("error_callbfunc:", 0) == 0 ||
           line.rfind("levelwarning_callbfunc:", 0) == 0 || line.rfind("warningMessage:", 0) == 0 ||
           line.rfind("cashsession_callbfunc:", 0) == 0;
}

// Keeps the original order, which the comparisons with an expected list rely on. Yields an empty
// list when there are only callback lines.
std::vector<std::string> withoutCallbackLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                 [](const std::string& line) { return !isCallbackLine(line); });
    return kept;
}

// GoogleTest builds a new fixture object for each test, so the simulator, the directory and the
// expected lines are not carried over. The helpers that use ASSERT macros return void because
// those macros need it.
class ClientsWithSimulator : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. The simulator comes up last, and the
    // tests then take its port settings for the clients.
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(tmp.ok()) << "no private directory for the clients' fixed files";
        for (const char* name : {"kxlogics.ini", "wirello.ini", "kxlang.ini"}) {
            ASSERT_TRUE(writeFileAtomically(scratch.file(name), ""));
        }
        ASSERT_TRUE(sim.start({"--content", CONTENT})) << sim.lastError();
    }

    // Home, logs and configuration all point into the scratch directory, where SetUp put the empty
    // ini files. LD_LIBRARY_PATH tells the dynamic loader where to look for the libraries, and tmp
    // adds its own variable.
    std::map<std::string, std::string> env() const {
        return {{"HOME", scratch.path()},
                {"KXLOGS", scratch.path()},
                {"KXCONFIG", scratch.path()},
                {"LD_LIBRARY_PATH", KX_LIB_DIR},
                tmp.variable()};
    }

    // Where the clients of this test keep the fixed file name (/tmp/name by default).
    std::string fixed(const std::string& name) const { return tmp.file(name); }

    bool start(ClientProcess& client, const std::string& program,
               const std::vector<std::string>& args) {
        return client.start(BIN + "/" + program, args, env(), scratch.path());
    }

    // One command file; waits for the command's last line and keeps the expectation.
    void command(ClientProcess& loop, const std::string& content, const std::string& resultLine) {
        // Taken before the command file is written. Taken later, it could already lie behind the
        // answer; without it, the same result line from an earlier command would satisfy the wait.
        const std::size_t mark = loop.outLines().size();
        ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), content));
        ASSERT_TRUE(loop.waitForLine(resultLine, mark)) << content << ":\n"
                                                        << loop.out() << sim.output();
        // Keeps the text before the first space: "h 1870" gives "You have chosen: h".
        expected.push_back("You have chosen: " + content.substr(0, content.find(' ')));
        expected.push_back(resultLine);
    }

    // Asks for the amount paid in until the callbacks have reported `amount`.
    void waitForPaidIn(ClientProcess& loop, int amount) {
        const std::string wanted = "Amount payed in: " + std::to_string(amount);
        // Each answer goes into the expected lines, even one with a smaller amount, so the
        // comparison at the end of the test holds however many attempts were needed.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::size_t mark = loop.outLines().size();
            ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "p 0"));
            ASSERT_TRUE(loop.waitForLine("Amount payed in: ", mark)) << loop.out();
            expected.push_back("You have chosen: p");
            // A callback line may follow the answer, so the last line is taken only after
            // filtering.
            const std::vector<std::string> lines = withoutCallbackLines(loop.outLines());
            expected.push_back(lines.back());
            // Compares the whole line: when 3000 is wanted, neither 2000 nor 30000 ends the loop.
            if (lines.back() == wanted) {
                return;
            }
        }
        FAIL() << "the status events never reported " << amount << "\n" << loop.out();
    }

    // The order of these members matters: tmp is built from scratch, and destruction runs
    // backwards, so the simulator goes first and the directory last.
    ScratchDir scratch;
    ClientTmpDir tmp{scratch};
    kxtest::KxSim sim;
    // The lines the client should print, in order and without callbacks. The command helpers
    // append to it.
    std::vector<std::string> expected;
};

TEST_F(ClientsWithSimulator, KxLoopRunsASale) {
    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {sim.portSettings()}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    // An assignment replaces the whole list, so it has to come before the first command. The two
    // results printed during startup end in a space after "Done"; the later ones do not.
    expected = {
        "=========== Program start ===========",
        "=========== libkxlogics.so.2 loaded ===========",
        "=========== dll functions found ===========",
        "registerEvents3KX result: 0. message: Done ",
        "=========== registerEvents3KX done ===========",
        "initKX result: 0. message: Done ",
        "=========== initKX done ===========",
    };

    command(loop, "g 0", "isOpenKX result: 0. IsOpen: 0 (no). message: Done");
    command(loop, "a 0", "loginKX result: 0. message: Done");
    command(loop, "j 0", "enablePayinKX result: 0. message: Done");
    ASSERT_TRUE(sim.send("insert 2000"));
    ASSERT_TRUE(sim.send("insert 1000"));
    // The sale goes on only when both notes are reported: 2000 + 1000 = 3000.
    waitForPaidIn(loop, 3000);
    // 30.00 paid in, 18.70 due: 11.30 change, one of the five 10.00 notes among it.
    command(loop, "h 1870", "amountDueKX(1870) result: 0. Rest: 0. message: Done");
    // No mark is passed, since the warning may arrive before or after the result line. Five notes
    // in stock, one inserted and one paid out leave the five named here.
    ASSERT_TRUE(loop.waitForLine("levelwarning_callbfunc: warningMessage: 10 Low (5 Left)"))
        << loop.out();
    command(loop, "k 0", "disablePayinKX result: 0. message: Done");
    command(loop, "b 0", "logoutKX result: 0. message: Done");
    // Written directly instead of through command(), because the program ends on this letter. Its
    // closing lines are added by hand below.
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0) << loop.out();
    expected.push_back("You have chosen: q");
    expected.push_back("exitKX result: 0. message: Done");
    expected.push_back("=========== Program end ===========");

    std::vector<std::string> lines = withoutCallbackLines(loop.outLines());
    ASSERT_FALSE(lines.empty());
    // The last line holds the number of callbacks, which varies with the status events, so it is
    // removed before the exact comparison and checked on its own.
    const std::string count = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(count.rfind("No of callbacks received: ", 0), 0u) << count;
    // The prefix "No of callbacks received: " is 26 characters long, so the number starts at index
    // 26.
    EXPECT_GE(std::stoi(count.substr(26)), 4) << "status events and the level warning";

    const std::string cashLevel = readFile(fixed("kx_cashlevel.log"));
    EXPECT_NE(cashLevel.find("levelwarning_callbfunc: warningMessage: 10 Low (5 Left)\n"),
              std::string::npos)
        << cashLevel;
    EXPECT_NE(cashLevel.find("Done"), std::string::npos) << cashLevel;
    EXPECT_EQ(readFile(fixed("valuepayed")), "3000");
    // The device side of the same sale: 3000 - 1870 = 1130.
    EXPECT_TRUE(sim.waitForTrace("== payout dispense=1130")) << sim.output();
}

TEST_F(ClientsWithSimulator, KxLoopWithoutDeviceStillEndsOnQ) {
    // Nothing listens on this port: initKX reports its failure, the loop still runs.
    const std::string port = "Type:RS232;Name:127.0.0.1:" + std::to_string(sim.port()) + ";";
    sim.stop();
    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {port}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    // This variable hides the fixture's start() for the rest of the test. The last line is the
    // "initKX done" banner, so the result is the one before it.
    const std::vector<std::string> start = loop.outLines();
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(start[start.size() - 2].rfind("initKX result: ", 0), 0u);
    // Rules out success only; the failure code itself is left open.
    EXPECT_NE(start[start.size() - 2], "initKX result: 0. message: Done ");
    const std::size_t mark = loop.outLines().size();
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "a 0"));
    ASSERT_TRUE(loop.waitForLine("loginKX result: 2. message: Not initiated", mark)) << loop.out();
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0);
    const std::vector<std::string> lines = loop.outLines();
    // Counted from the end: the exit result, the end banner, and a final line that is not compared
    // here.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "exitKX result: 2. message: Not initiated");
    EXPECT_EQ(lines[lines.size() - 2], "=========== Program end ===========");
}

TEST_F(ClientsWithSimulator, ToolsRunsASaleFromTheKeyboard) {
    ClientProcess tools;
    ASSERT_TRUE(start(tools, "tools", {sim.portSettings()}));
    tools.write("g\na\nj\n");
    ASSERT_TRUE(tools.waitForLine("enablePayinKX result:")) << tools.out() << sim.output();
    ASSERT_TRUE(sim.send("insert 500"));
    std::string last;
    // The amount arrives by a status event, so the question is repeated up to 100 times, with a
    // pause before every attempt but the first.
    for (int attempt = 0; attempt < 100 && last != "Amount payed in: 500"; ++attempt) {
        if (attempt > 0) {
            tools.collectFor(100);  // the status event is on its way
        }
        const std::size_t mark = tools.outLines().size();
        tools.write("p\n");
        ASSERT_TRUE(tools.waitForLine("Amount payed in: ", mark));
        // Goes through all output so far; the last match wins, which is the newest answer.
        for (const std::string& line : tools.outLines()) {
            if (line.rfind("Amount payed in: ", 0) == 0) {
                last = line;
            }
        }
    }
    // Fails here if the loop ran out of attempts before the amount appeared.
    ASSERT_EQ(last, "Amount payed in: 500");
    // Regret everything inserted: the customer gets the 5.00 back.
    tools.write("e3\nk\nb\nq\n");
    EXPECT_EQ(tools.wait(), 0) << tools.out();

    std::vector<std::string> results;
    // Only result lines are kept, because the number of answers to "p" differs from run to run.
    for (const std::string& line : withoutCallbackLines(tools.outLines())) {
        if (line.find(" result: ") != std::string::npos) {
            results.push_back(line);
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{
                           "registerEvents3KX result: 0. message: Done ",
                           "initKX result: 0. message: Done ",
                           "isOpenKX result: 0. IsOpen: 0 (no). message: Done",
                           "loginKX result: 0. message: Done",
                           "enablePayinKX result: 0. message: Done",
                           "regretKX all result: 0. message: Done",
                           "disablePayinKX result: 0. message: Done",
                           "logoutKX result: 0. message: Done",
                           "exitKX result: 0. message: Done",
                       }));
    const std::string log = readFile(fixed("kovantrix2.log"));
    EXPECT_NE(log.find("Amount payed in=500\n"), std::string::npos) << log;
    EXPECT_TRUE(sim.waitForTrace("<- frame \"E")) << "the regret reached the device";
}

TEST_F(ClientsWithSimulator, KxClientLogsInAndLeavesTheLatestCallbackLine) {
    {
        // The inner block ends this client's lifetime before the simulator is stopped and started
        // again.
        ClientProcess client;
        ASSERT_TRUE(start(client, "kxclient", {sim.portSettings(), "a", "0"}));
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(withoutCallbackLines(client.outLines()),
                  (std::vector<std::string>{"=========== Program start ===========",
                                            "=========== Program end ==========="}));
        EXPECT_TRUE(sim.waitForTrace("<- frame \"A")) << sim.output();
    }
    // The device reports an error as soon as the client connects: the error callback's
    // line is what the log holds afterwards.
    sim.stop();
    // Waiting for the connection first keeps the error from being raised before a client is there
    // to receive it.
    const std::string script = scratch.file("error.script");
    ASSERT_TRUE(writeFileAtomically(script, "wait-connect\nerror 17\n"));
    ASSERT_TRUE(sim.start({"--script", script})) << sim.lastError();
    ClientProcess client;
    // The port settings are asked for again because the simulator has been restarted.
    ASSERT_TRUE(start(client, "kxclient", {sim.portSettings(), "hello", "15x"}));
    EXPECT_EQ(client.wait(), 0);
    const std::vector<std::string> lines = client.outLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Amount payed in: 0"), lines.end())
        << client.out();
    // The error text is not fixed here, so the line is found by its prefix and then used as the
    // expected log content.
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("error_callbfunc: Errorcode: 17, Errortext: ", 0) == 0;
    });
    ASSERT_NE(error, lines.end()) << client.out();
    // The whole file must be this one line and a blank one, so nothing from the first client or
    // from earlier callbacks may remain.
    EXPECT_EQ(readFile(fixed("kovantrix.log")), *error + "\n\n");
}

}  // namespace
