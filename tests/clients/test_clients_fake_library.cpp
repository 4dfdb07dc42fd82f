// The three clients against a stand-in library that records every call: argument
// counts, command words and characters, value parsing, printed lines, /tmp files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clients/client_process.h"
#include "clients/scratch_dir.h"

using namespace kxclienttest;

namespace {

const std::string BIN = KX_BIN_DIR;
const std::string FAKELIB = KX_FAKELIB_DIR;
const std::string PARTIAL_FAKELIB = KX_PARTIAL_FAKELIB_DIR;
const std::string PORT = "Type:RS232;Name:127.0.0.1:1;";

// What the stand-in writes into every message buffer.
std::string fakeText(const std::string& function) {
    // Mirrors the format in answer() of fake_kxlogics.cpp. The conversions have to reach the
    // client's output literally, so fakeText("exitKX") is "exitKX %s%n%d done".
    return function + " %s%n%d done";
}

const std::vector<std::string> LOGIN_CALLBACK_LINES = {
    "error_callbfunc: Errorcode: 17, Errortext: Error %s%n 17",
    "levelwarning_callbfunc: warningMessage: 20 Low (5 Left) %n%s",
    "cashsession_callbfunc: infoType: 0, amount: 500",
};

// The output of kx_loop from its start to the end of the initialisation when a port is given;
// tools has one more line after the first. The blank after these two messages is part of the
// output, and exitKX prints none.
std::vector<std::string> startLines() {
    return {
        "=========== Program start ===========",
        "=========== libkxlogics.so.2 loaded ===========",
        "=========== dll functions found ===========",
        "registerEvents3KX result: 0. message: " + fakeText("registerEvents3KX") + " ",
        "=========== registerEvents3KX done ===========",
        "initKX result: 0. message: " + fakeText("initKX") + " ",
        "=========== initKX done ===========",
    };
}

std::vector<std::string> endLines(int callbacks) {
    return {
        "exitKX result: 0. message: " + fakeText("exitKX"),
        "=========== Program end ===========",
        "No of callbacks received: " + std::to_string(callbacks),
    };
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

// Gives each test its own scratch directory, call trace and directory for the fixed files, and
// starts the clients with an environment that points to them. Tests drive kx_loop through
// command() and tools through standard input, then compare the printed lines with the recorded
// calls.
class ClientsWithFakeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no client is started
        // without its private directory.
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(tmp.ok()) << "no private directory for the clients' fixed files";
    }

    std::map<std::string, std::string> env(const std::string& libDir = FAKELIB) const {
        return {{"LD_LIBRARY_PATH", libDir}, {"FAKEKX_TRACE", trace()},    {"HOME", scratch.path()},
                {"KXLOGS", scratch.path()},  {"KXCONFIG", scratch.path()}, tmp.variable()};
    }

    // Where the clients of this test keep the fixed file name (/tmp/name by default).
    std::string fixed(const std::string& name) const { return tmp.file(name); }

    std::string trace() const { return scratch.file("calls.trace"); }
    // A trace file that does not exist reads as empty text, so an empty result means that no
    // library call was made.
    std::vector<std::string> calls() const { return splitLines(readFile(trace())); }

    bool start(ClientProcess& client, const std::string& program,
               const std::vector<std::string>& args,
               std::map<std::string, std::string> extraEnv = {}) {
        auto variables = env();
        for (const auto& [name, value] : extraEnv) {
            variables[name] = value;
        }
        return client.start(BIN + "/" + program, args, variables, scratch.path());
    }

    // Writes one command file for kx_loop and waits until the loop has printed the
    // echo and the command's last line.
    void command(ClientProcess& loop, const std::string& content, const std::string& lastLine) {
        // Only lines from this index on count. Without it, a second "g 0" would be satisfied at
        // once by the "isOpenKX result:" line of the first. A failed assertion here leaves this
        // helper only; the calling test goes on.
        const std::size_t mark = loop.outLines().size();
        ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), content));
        ASSERT_TRUE(loop.waitForLine(lastLine, mark)) << "after " << content << ":\n" << loop.out();
    }

    // The order matters: tmp is built from scratch, and members are initialised in the order of
    // their declaration.
    ScratchDir scratch;
    ClientTmpDir tmp{scratch};
};

// kx_loop and tools accept at most one argument, and kxclient needs exactly three, so it is tried
// with none, two and four. Each wrong count gives exit code 1 and the usage line as the only
// output.
TEST_F(ClientsWithFakeLibrary, WrongArgumentCountsPrintTheUsageLine) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string usage;
    };
    const std::vector<Case> cases = {
        {"kx_loop", {"a", "b"}, "Usage: " + BIN + "/kx_loop [port settings]"},
        {"tools", {"a", "b"}, "Usage: " + BIN + "/tools [port settings]"},
        {"kxclient", {}, "Usage: " + BIN + "/kxclient port_settings command value"},
        {"kxclient", {PORT, "a"}, "Usage: " + BIN + "/kxclient port_settings command value"},
        {"kxclient",
         {PORT, "a", "1", "x"},
         "Usage: " + BIN + "/kxclient port_settings command value"},
    };
    for (const Case& c : cases) {
        ClientProcess client;
        ASSERT_TRUE(start(client, c.program, c.args));
        EXPECT_EQ(client.wait(), 1) << c.program;
        EXPECT_EQ(client.outLines(), std::vector<std::string>{c.usage}) << c.program;
    }
    // The trace is shared by all the runs above, so this covers each of them.
    EXPECT_TRUE(calls().empty());
}

// The log has to be there although the argument count is wrong, so tools opens it before it gives
// up.
TEST_F(ClientsWithFakeLibrary, ToolsCreatesItsLogPrivatelyEvenWhenItOnlyPrintsUsage) {
    ClientProcess tools;
    ASSERT_TRUE(start(tools, "tools", {"a", "b"}));
    EXPECT_EQ(tools.wait(), 1);
    struct stat info {};
    // lstat does not follow a link, so a link under this name would fail the check for a regular
    // file.
    ASSERT_EQ(::lstat(fixed("kovantrix2.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask drops the file type bits and leaves the permissions, which have to be exactly read
    // and write for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// kx_loop and tools run without arguments here, which also covers their line about the default
// port. kxclient has no default and needs all three arguments to get as far as loading the
// library.
TEST_F(ClientsWithFakeLibrary, MissingLibraryEndsEachClientWithTheLoaderReason) {
    // A copy of each program away from build/bin does not find build/lib.
    const std::string bin = scratch.file("bin");
    std::filesystem::create_directory(bin);
    const std::string reason =
        "Failed to open kxlogics lib: libkxlogics.so.2: cannot open "
        "shared object file: No such file or directory";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"kx_loop",
         {"=========== Program start ===========",
          "Using default port settings: Type:RS232;Name:/dev/ttyUSB0;", reason}},
        {"tools",
         {"=========== Program start ===========",
          "Using default port settings: Type:RS232;Name:/dev/ttyUSB0;", reason}},
        {"kxclient", {"=========== Program start ===========", reason}},
    };
    for (const auto& [program, lines] : expected) {
        std::filesystem::copy_file(BIN + "/" + program, bin + "/" + program);
        ClientProcess client;
        // The directory "nolib" is never created, so the search through LD_LIBRARY_PATH finds
        // nothing.
        auto variables = env(scratch.file("nolib"));
        const std::vector<std::string> args = program == "kxclient"
                                                  ? std::vector<std::string>{PORT, "a", "0"}
                                                  : std::vector<std::string>{};
        ASSERT_TRUE(client.start(bin + "/" + program, args, variables, scratch.path()));
        client.closeInput();
        EXPECT_EQ(client.wait(), 1) << program;
        EXPECT_EQ(client.outLines(), lines) << program;
    }
}

// The partial library loads, but the lookup of loginStrKX fails. The clients have to name that
// function on their last line and exit with 1.
TEST_F(ClientsWithFakeLibrary, MissingFunctionEndsEachClientNamingIt) {
    for (const std::string program : {"kx_loop", "tools", "kxclient"}) {  // NOLINT
        ClientProcess client;
        const std::vector<std::string> args = program == "kxclient"
                                                  ? std::vector<std::string>{PORT, "a", "0"}
                                                  : std::vector<std::string>{PORT};
        ASSERT_TRUE(client.start(BIN + "/" + program, args, env(PARTIAL_FAKELIB), scratch.path()));
        client.closeInput();
        EXPECT_EQ(client.wait(), 1) << program;
        const std::vector<std::string> lines = client.outLines();
        ASSERT_FALSE(lines.empty()) << program;
        EXPECT_EQ(lines.front(), "=========== Program start ===========");
        // rfind with position 0 looks at the start of the line only, which makes this a test for a
        // prefix. The loader's own reason follows it and is not compared.
        EXPECT_EQ(lines.back().rfind("Failed to get address of loginStrKX: ", 0), 0u)
            << program << ": " << lines.back();
        EXPECT_NE(lines.back().find("loginStrKX"), std::string::npos);
    }
    // The partial library does contain initKX, loginKX and others that write to the trace, so a
    // call made too early would show up here.
    EXPECT_TRUE(calls().empty()) << "nothing may be called before every function is bound";
}

// One kx_loop carries out all the steps, while the test builds up the expected output and calls
// beside it. Both are compared as a whole at the end, so a surplus line, a missing call or a
// changed order fails too. The login has to come first, because its status callback supplies the
// 1234 that "p" and "f" use.
TEST_F(ClientsWithFakeLibrary, KxLoopCarriesOutEveryCommandWord) {
    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {PORT}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    std::vector<std::string> expected = startLines();

    struct Step {
        std::string file;
        std::string word;                // as echoed
        std::vector<std::string> lines;  // after the echo line
        std::string call;                // expected call line, empty for none
    };
    std::vector<std::string> loginLines = LOGIN_CALLBACK_LINES;
    loginLines.push_back("loginKX result: 0. message: " + fakeText("loginKX"));
    // Besides the plain commands, the steps cover the parsing. "d 250 trailing words" takes 250
    // and ignores the rest. "  m\n+300x" skips the leading blanks, accepts a line end as the
    // separator and a plus sign, and stops at the "x", giving 300. "A" and "hello" are echoed but
    // call nothing: case counts, and the whole word has to match, so "hello" does not act as "h".
    const std::vector<Step> steps = {
        {"a 0", "a", loginLines, "loginKX(25,32)"},
        {"p 0", "p", {"Amount payed in: 1234"}, ""},
        {"f 1500",
         "f",
         {"payout2KX(1500, 1234) result: 0. Rest: 11. message: " + fakeText("payout2KX")},
         "payout2KX(1500,1234,transId)"},
        {"d 250 trailing words",
         "d",
         {"askPayout2KX(250) result: 0. Rest: 125. message: " + fakeText("askPayout2KX")},
         "askPayout2KX(250)"},
        {"1 0", "1", {"changeKX result: 0. message: " + fakeText("changeKX")}, "changeKX()"},
        {"2 0", "2", {"regretKX last result: 0. message: " + fakeText("regretKX")}, "regretKX(0)"},
        {"3 0", "3", {"regretKX all result: 0. message: " + fakeText("regretKX")}, "regretKX(1)"},
        {"4 0", "4", {"resetKX result: 0. message: " + fakeText("resetKX") + " "}, "resetKX()"},
        {"g 0",
         "g",
         {"isOpenKX result: 0. IsOpen: 1 (yes). message: " + fakeText("isOpenKX")},
         "isOpenKX()"},
        {"h -700",
         "h",
         {"amountDueKX(-700) result: 0. Rest: 13. message: " + fakeText("amountDueKX")},
         "amountDueKX(-700,transId)"},
        {"i 0",
         "i",
         {"infoKX result: 0. Level: 3. Commands: ABCDEFGHX. Master: 0412. Info: KXSIM. "
          "message: " +
          fakeText("infoKX")},
         "infoKX()"},
        {"j 0",
         "j",
         {"enablePayinKX result: 0. message: " + fakeText("enablePayinKX")},
         "enablePayinKX()"},
        {"k 0",
         "k",
         {"disablePayinKX result: 0. message: " + fakeText("disablePayinKX")},
         "disablePayinKX()"},
        {"l 0",
         "l",
         {"depositKX result: 0. message: " + fakeText("depositKX") + " "},
         "depositKX(transId)"},
        {"  m\n+300x",
         "m",
         {"dispenseKX(300) result: 0. Rest: 7. message: " + fakeText("dispenseKX") + " "},
         "dispenseKX(300,transId)"},
        {"A 0", "A", {}, ""},
        {"hello 5", "hello", {}, ""},
    };
    // The second argument of initKX is an empty string, hence the comma before the closing
    // bracket.
    std::vector<std::string> expectedCalls = {"registerEvents3KX()", "initKX(" + PORT + ",)"};
    for (const Step& step : steps) {
        const std::string echo = "You have chosen: " + step.word;
        // Waits for the last line the command is expected to print, or for the echo when it prints
        // nothing else.
        command(loop, step.file, step.lines.empty() ? echo : step.lines.back());
        expected.push_back(echo);
        append(expected, step.lines);
        if (!step.call.empty()) {
            expectedCalls.push_back(step.call);
        }
        if (step.lines.empty()) {
            // Nothing but the echo: the next command's lines follow it directly.
            command(loop, "g 0", "isOpenKX result:");
            expected.push_back("You have chosen: g");
            expected.push_back("isOpenKX result: 0. IsOpen: 1 (yes). message: " +
                               fakeText("isOpenKX"));
            expectedCalls.push_back("isOpenKX()");
        }
        // The command's last line has been seen by now, so the loop must have removed the file
        // already. This matters because the next command goes to the same name.
        EXPECT_FALSE(pathExists(fixed("kxpay"))) << "the command file is consumed: " << step.file;
    }
    EXPECT_EQ(readFile(fixed("valuepayed")), "1234");
    // The login writes its warning with a line end. The messages of payout2KX ("f") and
    // amountDueKX ("h") follow in the order of the steps, with nothing between or after them. No
    // other step adds to this file.
    EXPECT_EQ(readFile(fixed("kx_cashlevel.log")),
              "levelwarning_callbfunc: warningMessage: 20 Low (5 Left) %n%s\n" +
                  fakeText("payout2KX") + fakeText("amountDueKX"));
    for (const std::string& file : {fixed("valuepayed"), fixed("kx_cashlevel.log")}) {
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }

    // command() is not used for "q", as the process ends and wait() collects the remaining output.
    // The value 9 has no effect, but a command file without a value would be rejected.
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 9"));
    EXPECT_EQ(loop.wait(), 0);
    expected.push_back("You have chosen: q");
    append(expected, endLines(4));
    EXPECT_EQ(loop.outLines(), expected);
    expectedCalls.push_back("exitKX()");
    EXPECT_EQ(calls(), expectedCalls);
    EXPECT_EQ(loop.err(), "");
}

// Covers a missing value, an empty file, text, a sign without digits, and 99999999999, which lies
// above the largest 32-bit integer, 2147483647. Each file carries "j" or nothing, so a command
// carried out by mistake would appear as enablePayinKX() among the calls.
TEST_F(ClientsWithFakeLibrary, KxLoopRejectsACommandFileWithoutAUsableValue) {
    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {PORT}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"j", "the value is missing"},
        {"", "the value is missing"},
        {"j abc", "the value is not a number"},
        {"j -", "the value is not a number"},
        {"j 99999999999", "the value is out of range"},
    };
    for (const auto& [content, problem] : cases) {
        // The number of error lines before this case. The new line has to appear at this index,
        // and exactly one line may be added.
        const std::size_t mark = loop.errLines().size();
        ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), content));
        // The rejection is the only line; the file is gone afterwards.
        ASSERT_TRUE(loop.waitForErrLine("rejected", mark)) << content;
        const std::vector<std::string> err = loop.errLines();
        ASSERT_EQ(err.size(), mark + 1) << content << "\n" << loop.err();
        EXPECT_EQ(err.back(), "kx_loop: " + fixed("kxpay") +
                                  " rejected and deleted, nothing called: " + problem);
        EXPECT_FALSE(pathExists(fixed("kxpay")));
    }
    // The loop has to go on after the rejections, so a normal "q" still ends it with exit code 0.
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0);
    std::vector<std::string> expected = startLines();
    expected.push_back("You have chosen: q");
    append(expected, endLines(0));
    EXPECT_EQ(loop.outLines(), expected) << "a rejected file is neither echoed nor carried out";
    EXPECT_EQ(calls(), (std::vector<std::string>{"registerEvents3KX()", "initKX(" + PORT + ",)",
                                                 "exitKX()"}));
}

// The planted files hold "j 0" and "k 0", valid commands that would add enablePayinKX() or
// disablePayinKX() to the calls if the loop carried them out.
TEST_F(ClientsWithFakeLibrary, KxLoopRefusesALinkOrAFileOfAnotherUserOnce) {
    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {PORT}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();

    // A planted link to a command file: refused, left in place, not carried out.
    const std::string target = scratch.file("planted");
    ASSERT_TRUE(writeFileAtomically(target, "j 0"));
    ASSERT_EQ(::symlink(target.c_str(), fixed("kxpay").c_str()), 0);
    // Further looks of the loop at the same link add no line.
    ASSERT_TRUE(loop.waitForErrLine("refusing"));
    // There is no event to wait for when nothing should be printed, so the test reads for 2.5
    // seconds, during which the loop can look again, and then compares all of standard error.
    loop.collectFor(2500);
    ASSERT_EQ(loop.errLines(),
              std::vector<std::string>{"kx_loop: refusing " + fixed("kxpay") +
                                       ", not carried out: it is a symbolic link"});
    // The loop leaves a refused link where it is, so the test has to remove it itself before kxpay
    // can serve the next case.
    EXPECT_TRUE(pathExists(fixed("kxpay")));
    EXPECT_TRUE(pathExists(target));
    ::unlink(fixed("kxpay").c_str());

    // Giving a file to another user needs root. For other users only this part is left out, and
    // the test continues below.
    if (::geteuid() == 0) {
        // A regular file of another user.
        const std::string foreign = scratch.file("foreign");
        ASSERT_TRUE(writeFileAtomically(foreign, "k 0"));
        // The owner is changed while the file still has its scratch name. Changed after the
        // rename, the loop could find a kxpay that belongs to the test's own user and carry it
        // out.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ASSERT_EQ(std::rename(foreign.c_str(), fixed("kxpay").c_str()), 0);
        // Starts at index 1, because the line about the link stands at index 0 and contains
        // "refusing" as well.
        ASSERT_TRUE(loop.waitForErrLine("refusing", 1)) << loop.err() << loop.out();
        loop.collectFor(2500);
        EXPECT_EQ(loop.errLines().size(), 2u) << loop.err();
        EXPECT_EQ(loop.errLines().back(), "kx_loop: refusing " + fixed("kxpay") +
                                              ", not carried out: it belongs to another user");
        ::unlink(fixed("kxpay").c_str());
    }

    // A proper command file works again after the refusals, and the list of calls below shows that
    // nothing else was carried out.
    command(loop, "g 0", "isOpenKX result:");
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"registerEvents3KX()", "initKX(" + PORT + ",)",
                                                 "isOpenKX()", "exitKX()"}));
}

// Nobody logs in here, so the amount stays 0. "p" tries to write valuepayed, finds the link and
// reports it, but still prints the amount; the "g" after it shows that the loop continues.
TEST_F(ClientsWithFakeLibrary, KxLoopWithoutArgumentUsesTheDefaultPortAndSkipsALinkedOutputFile) {
    // valuepayed planted as a link: refused with one line; the rest goes on.
    const std::string target = scratch.file("victim");
    ASSERT_TRUE(writeFileAtomically(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), fixed("valuepayed").c_str()), 0);

    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    command(loop, "p 0", "Amount payed in: 0");
    command(loop, "g 0", "isOpenKX result:");
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0);
    // The file behind the link must be untouched, since writing through the link would have
    // replaced "keep" with the amount.
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_EQ(loop.errLines(),
              std::vector<std::string>{"kx_loop: not using " + fixed("valuepayed") +
                                       ": it is a symbolic link"});
    // Entry 0 is registerEvents3KX(), so the initialisation is entry 1.
    EXPECT_EQ(calls().at(1), "initKX(Type:RS232;Name:/dev/ttyUSB0;,)");
    const std::vector<std::string> lines = loop.outLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "=========== Program start ===========");
    EXPECT_EQ(lines[1], "Using default port settings: Type:RS232;Name:/dev/ttyUSB0;");
}

// Puts a file of the user nobody, writable by everyone, under a fixed name, as another
// user of the machine could. Needs root.
void plantForeignFile(const std::string& scratchFile, const std::string& path) {
    // These assertions return from this helper only, not from the test that calls it.
    ASSERT_TRUE(writeFileAtomically(scratchFile, "planted"));
    // With reading and writing open to everyone, the permission bits give no reason to refuse the
    // file, which leaves its owner as the reason. Mode and owner are both set before the rename,
    // so the file appears under the fixed name in its final state.
    ASSERT_EQ(::chmod(scratchFile.c_str(), 0666), 0);
    ASSERT_EQ(::chown(scratchFile.c_str(), 65534, 65534), 0);
    ASSERT_EQ(std::rename(scratchFile.c_str(), path.c_str()), 0);
}

// Goes through all three clients, each with the output files it writes, and checks that the
// planted content survives.
TEST_F(ClientsWithFakeLibrary, OutputFilesOfAnotherUserAreLeftAloneAndReportedOnce) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "planting a file of another user needs root";
    }
    // Each output file is tried twice or more; one line each says why it is not used.
    plantForeignFile(scratch.file("a"), fixed("valuepayed"));
    plantForeignFile(scratch.file("b"), fixed("kx_cashlevel.log"));
    plantForeignFile(scratch.file("c"), fixed("kovantrix2.log"));
    plantForeignFile(scratch.file("d"), fixed("kovantrix.log"));

    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {PORT}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    command(loop, "a 0", "loginKX result:");  // the level warning goes to the cash-level file
    command(loop, "p 0", "Amount payed in: 1234");
    // The message of amountDueKX goes to the cash-level file too, so this is the second attempt at
    // that file; the "p" after it is the second at valuepayed. Neither may add another line.
    command(loop, "h 5", "amountDueKX(5) result:");
    command(loop, "p 0", "Amount payed in: 1234");
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0);
    // The order follows the commands: the login meets the cash-level file first, then "p" meets
    // valuepayed.
    EXPECT_EQ(
        loop.errLines(),
        (std::vector<std::string>{
            "kx_loop: not using " + fixed("kx_cashlevel.log") + ": it belongs to another user",
            "kx_loop: not using " + fixed("valuepayed") + ": it belongs to another user"}));

    ClientProcess tools;
    ASSERT_TRUE(start(tools, "tools", {PORT}));
    // The login callbacks and both "p" choices write to the log, so tools meets the planted file
    // several times but may report it only once.
    tools.write("a\np\np\nq\n");
    EXPECT_EQ(tools.wait(), 0);
    EXPECT_EQ(tools.errLines(),
              std::vector<std::string>{"tools: not using " + fixed("kovantrix2.log") +
                                       ": it belongs to another user"});
    // The process has ended, so this only searches the output that wait() collected.
    EXPECT_TRUE(tools.waitForLine("No of callbacks received: 4"));

    ClientProcess client;
    ASSERT_TRUE(start(client, "kxclient", {PORT, "a", "0"}));
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(client.errLines(),
              std::vector<std::string>{"kxclient: not using " + fixed("kovantrix.log") +
                                       ": it belongs to another user"});

    for (const std::string& path : {fixed("valuepayed"), fixed("kx_cashlevel.log"),
                                    fixed("kovantrix2.log"), fixed("kovantrix.log")}) {
        EXPECT_EQ(readFile(path), "planted") << path;
    }
}

// The old amount is longer than the new one on purpose. Overwriting "987654321" with "0" without
// truncating the file would leave "087654321".
TEST_F(ClientsWithFakeLibrary, KxLoopReplacesTheAmountFileAndAppendsToTheCashLevelFile) {
    ASSERT_TRUE(writeFileAtomically(fixed("valuepayed"), "987654321"));
    ASSERT_TRUE(writeFileAtomically(fixed("kx_cashlevel.log"), "earlier\n"));
    ClientProcess loop;
    ASSERT_TRUE(start(loop, "kx_loop", {PORT}));
    ASSERT_TRUE(loop.waitForLine("=========== initKX done ===========")) << loop.out();
    command(loop, "p 0", "Amount payed in: 0");
    command(loop, "h 5", "amountDueKX(5) result:");
    ASSERT_TRUE(writeFileAtomically(fixed("kxpay"), "q 0"));
    EXPECT_EQ(loop.wait(), 0);
    EXPECT_EQ(readFile(fixed("valuepayed")), "0");
    EXPECT_EQ(readFile(fixed("kx_cashlevel.log")), "earlier\n" + fakeText("amountDueKX"));
}

// The lines tools shows for one choice of a menu.
std::vector<std::string> mainMenu() {
    // tools prints this menu before it reads each main choice, and again after an invalid one.
    return {"Choice: Please select an action",
            "a - logg in",
            "b - logg out",
            "d - askPayout (x Cent)",
            "e - key command",
            "f - pay out (x Cent)",
            "g - isOpen",
            "h - amountDue (x Cent)",
            "i - infoKX",
            "j - enable payin",
            "k - disable payin",
            "l - deposit",
            "m - dispense (x Cent)",
            "p - Amount Payed in KX",
            "q - quit"};
}

// Shown after "e". An invalid key brings up this menu again, not the main one.
std::vector<std::string> keyMenu() {
    return {"Choice: Please select an action", "1 - change", "2 - regret last note",
            "3 - regret all inserted cash", "4 - reset"};
}

// Feeds all the input at once and compares the complete output, the calls and the log. The lambdas
// below add the block one valid choice produces; the irregular parts are added by hand.
TEST_F(ClientsWithFakeLibrary, ToolsRunsEveryMenuChoice) {
    ClientProcess tools;
    ASSERT_TRUE(start(tools, "tools", {PORT}));
    // Invalid choices, two choices on one line, amounts, the key-command menu with an
    // invalid key, an amount that is not a number (its text is read as choices), and
    // the end of input instead of "q".
    tools.write(
        "x\nab\nd\n250\ne\n5\n1\ne2\ne\n3\ne4\nf 1500\ng\nh\n700\ni\nj\nk\nl\nm\n300\np\n"
        "hzz\n");
    // The input holds no "q", so only its end lets tools finish.
    tools.closeInput();
    EXPECT_EQ(tools.wait(), 0);

    std::vector<std::string> expected = {
        "=========== Program start ===========",
        "Port settings supplied: " + PORT,
    };
    const std::vector<std::string> start = startLines();
    // Skips the first start line, which is already in the list, because tools prints the port line
    // right after it.
    expected.insert(expected.end(), start.begin() + 1, start.end());
    // The expected block of a main choice: the menu, the echo of the choice, then its own lines.
    const auto choose = [&expected](char choice, const std::vector<std::string>& lines) {
        append(expected, mainMenu());
        expected.push_back(std::string("You have chosen: ") + choice);
        append(expected, lines);
    };
    // The expected block of a key command: main menu, echo of "e", key menu, echo of the key, then
    // its lines.
    const auto key = [&expected](char choice, const std::vector<std::string>& lines) {
        append(expected, mainMenu());
        expected.push_back("You have chosen: e");
        append(expected, keyMenu());
        expected.push_back(std::string("You have chosen: ") + choice);
        append(expected, lines);
    };
    append(expected, mainMenu());
    expected.push_back("Incorrect choice, select again");
    std::vector<std::string> login = LOGIN_CALLBACK_LINES;
    login.push_back("loginKX result: 0. message: " + fakeText("loginKX"));
    // The input line "ab" gives two choices, as tools reads them character by character.
    choose('a', login);
    choose('b', {"logoutKX result: 0. message: " + fakeText("logoutKX")});
    choose('d', {"Type an amount for askPayout (in Cent): ",
                 "askPayout2KX(250) result: 0. Rest: 125. message: " + fakeText("askPayout2KX")});
    // Written out because of the invalid key 5: the key menu appears twice after a single "e",
    // which key() does not cover.
    append(expected, mainMenu());
    expected.push_back("You have chosen: e");
    append(expected, keyMenu());
    expected.push_back("Incorrect choice, select again");
    append(expected, keyMenu());
    expected.push_back("You have chosen: 1");
    expected.push_back("changeKX result: 0. message: " + fakeText("changeKX"));
    // In the input, "e2" has the key directly behind the choice; both menus are printed all the
    // same.
    key('2', {"regretKX last result: 0. message: " + fakeText("regretKX")});
    key('3', {"regretKX all result: 0. message: " + fakeText("regretKX")});
    key('4', {"resetKX result: 0. message: " + fakeText("resetKX") + " "});
    // The prompt appears although the amount already stands on the same input line. The 1234 is
    // the amount from the login.
    choose('f', {"Type an amount to dispense in change for payout2KX (in Cent): ",
                 "payout2KX(1500, 1234) result: 0. Rest: 11. message: " + fakeText("payout2KX")});
    choose('g', {"isOpenKX result: 0. IsOpen: 1 (yes). message: " + fakeText("isOpenKX")});
    choose('h', {"Type an amount for amountDue (in Cent): ",
                 "amountDueKX(700) result: 0. Rest: 13. message: " + fakeText("amountDueKX")});
    choose('i', {"infoKX result: 0. Level: 3. Commands: ABCDEFGHX. Master: 0412. Info: KXSIM. "
                 "message: " +
                 fakeText("infoKX")});
    choose('j', {"enablePayinKX result: 0. message: " + fakeText("enablePayinKX")});
    choose('k', {"disablePayinKX result: 0. message: " + fakeText("disablePayinKX")});
    choose('l', {"depositKX result: 0. message: " + fakeText("depositKX") + " "});
    choose('m', {"Type an amount to dispence in change for dispenseKX (in Cent): ",
                 "dispenseKX(300) result: 0. Rest: 7. message: " + fakeText("dispenseKX") + " "});
    choose('p', {"Amount payed in: 1234"});
    // In "hzz" no number follows the "h", so the call is made with 0 and the text stays in the
    // input.
    choose('h', {"Type an amount for amountDue (in Cent): ",
                 "amountDueKX(0) result: 0. Rest: 13. message: " + fakeText("amountDueKX")});
    // The two "z" left over are read as two invalid choices.
    for (int i = 0; i < 2; ++i) {
        append(expected, mainMenu());
        expected.push_back("Incorrect choice, select again");
    }
    // At the end of input the menu is printed once more, and the closing lines follow without an
    // echo of a choice.
    append(expected, mainMenu());
    append(expected, endLines(4));
    EXPECT_EQ(tools.outLines(), expected);

    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "registerEvents3KX()", "initKX(" + PORT + ",)", "loginKX(25,32)", "logoutKX()",
                  "askPayout2KX(250)", "changeKX()", "regretKX(0)", "regretKX(1)", "resetKX()",
                  "payout2KX(1500,1234,transId)", "isOpenKX()", "amountDueKX(700,transId)",
                  "infoKX()", "enablePayinKX()", "disablePayinKX()", "depositKX(transId)",
                  "dispenseKX(300,transId)", "amountDueKX(0,transId)", "exitKX()"}));
    // The log gets the three callback lines of the login, each with a line end, and then the line
    // for "p", which has "=" where the screen shows ": ".
    std::string log;
    for (const std::string& line : LOGIN_CALLBACK_LINES) {
        log += line + "\n";
    }
    EXPECT_EQ(readFile(fixed("kovantrix2.log")), log + "Amount payed in=1234\n");
}

TEST_F(ClientsWithFakeLibrary, ToolsEndsWithoutTheCallWhenInputEndsAtAPrompt) {
    // The end of input where an amount or a key command is awaited ends the program as
    // "q" does; no money call is made with an amount nobody typed.
    struct Case {
        std::string input;
        std::vector<std::string> afterChoice;  // lines after "You have chosen: ..."
    };
    const std::string payout = "Type an amount to dispense in change for payout2KX (in Cent): ";
    // The input ends after blanks, after a lone sign, directly after the choice, or in the key
    // menu. This differs from "hzz" in the test before: there text follows the prompt and the call
    // is made with 0, while here nothing more follows and no call may be made.
    const std::vector<Case> cases = {
        {"f\n  \n", {payout}},
        {"f-", {payout}},
        {"d", {"Type an amount for askPayout (in Cent): "}},
        {"h\n", {"Type an amount for amountDue (in Cent): "}},
        {"m +", {"Type an amount to dispence in change for dispenseKX (in Cent): "}},
        {"e\n", {}},
    };
    for (const Case& c : cases) {
        ::unlink(trace().c_str());
        ClientProcess tools;
        ASSERT_TRUE(start(tools, "tools", {PORT}));
        tools.write(c.input);
        tools.closeInput();
        EXPECT_EQ(tools.wait(), 0) << c.input;
        EXPECT_EQ(calls(), (std::vector<std::string>{"registerEvents3KX()", "initKX(" + PORT + ",)",
                                                     "exitKX()"}))
            << c.input;
        // Only the end of the output is compared, from the echo of the choice onwards. The first
        // character of the input is that choice.
        std::vector<std::string> expected = {"You have chosen: " + c.input.substr(0, 1)};
        if (c.input[0] == 'e') {
            append(expected, keyMenu());
        }
        append(expected, c.afterChoice);
        append(expected, endLines(0));
        const std::vector<std::string> lines = tools.outLines();
        // The size is checked first, because the iterator below would otherwise be moved to before
        // the start of the lines.
        ASSERT_GE(lines.size(), expected.size()) << tools.out();
        EXPECT_EQ(
            std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
            expected)
            << c.input;
    }
}

// The first tools runs without an argument and without a login, so it uses the default port and
// logs the amount 0 after the existing line. The second one finds a link in place of its log.
TEST_F(ClientsWithFakeLibrary, ToolsAppendsToItsLogAndGoesOnWithoutOne) {
    ASSERT_TRUE(writeFileAtomically(fixed("kovantrix2.log"), "earlier\n"));
    {
        ClientProcess tools;
        ASSERT_TRUE(start(tools, "tools", {}));
        tools.write("p\nq\n");
        EXPECT_EQ(tools.wait(), 0);
        EXPECT_EQ(tools.err(), "");
    }
    EXPECT_EQ(readFile(fixed("kovantrix2.log")), "earlier\nAmount payed in=0\n");
    EXPECT_EQ(calls().at(1), "initKX(Type:RS232;Name:/dev/ttyUSB0;,)");

    // A planted link: one warning on standard error, the menu works all the same.
    ::unlink(fixed("kovantrix2.log").c_str());
    const std::string target = scratch.file("victim");
    ASSERT_TRUE(writeFileAtomically(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), fixed("kovantrix2.log").c_str()), 0);
    ClientProcess tools;
    ASSERT_TRUE(start(tools, "tools", {PORT}));
    // The login callbacks and "p" would each write to the log, but only one warning may appear.
    tools.write("a\np\nq\n");
    EXPECT_EQ(tools.wait(), 0);
    EXPECT_EQ(tools.errLines(),
              std::vector<std::string>{"tools: not using " + fixed("kovantrix2.log") +
                                       ": it is a symbolic link"});
    EXPECT_TRUE(tools.waitForLine("Amount payed in: 1234"));
    EXPECT_TRUE(tools.waitForLine("No of callbacks received: 4"));
    EXPECT_EQ(readFile(target), "keep");
}

// The negative status comes back from every call, registration and initialisation included, and
// tools has to print it and go on to the menu.
TEST_F(ClientsWithFakeLibrary, LibraryTextsArePrintedAsDataWithinTheirBuffers) {
    // Texts that fill the whole buffer without a terminator, and a negative result.
    ClientProcess tools;
    ASSERT_TRUE(
        start(tools, "tools", {PORT}, {{"FAKEKX_UNTERMINATED", "1"}, {"FAKEKX_RESULT", "-3"}}));
    tools.write("g\nq\n");
    EXPECT_EQ(tools.wait(), 0);
    // As long as the whole message buffer. The searches below compare complete lines, so a
    // character lost or read from beyond the buffer makes them fail.
    const std::string full(64, 'M');
    const std::vector<std::string> lines = tools.outLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "registerEvents3KX result: -3. message: " + full + " "),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "isOpenKX result: -3. IsOpen: 1 (yes). message: " + full),
              lines.end());
    // The regular last line shows that tools reached its normal end; without a login the count is
    // 0.
    EXPECT_EQ(lines.back(), "No of callbacks received: 0");
}

// kxclient carries out one command per run. Only its first character counts, so "hello" acts as
// "h", unlike in kx_loop. The value is read leniently: "15x" gives 15 and "x" gives 0 instead of a
// rejection. "A", "zebra" and the empty command lead to no login, yet the library is still
// initialised and closed and the exit code is 0.
TEST_F(ClientsWithFakeLibrary, KxClientRunsTheSequenceOfTheCommandsFirstCharacter) {
    struct Case {
        std::string command;
        std::string value;
        std::vector<std::string> calls;  // between initKX and exitKX
        // Whether the run logs in, and therefore prints the callback lines and writes the log.
        bool login;
        std::string amountLine;
    };
    const std::vector<Case> cases = {
        {"a", "0", {"loginKX(25,32)"}, true, ""},
        {"b", "0", {"loginKX(25,32)", "logoutKX()"}, true, ""},
        {"3", "0", {"loginKX(25,32)", "regretKX(1)"}, true, ""},
        {"4", "0", {"loginKX(25,32)", "resetKX()"}, true, ""},
        {"hello",
         "15x",
         {"loginKX(25,32)", "amountDueKX(15,transId)"},
         true,
         "Amount payed in: 1234"},
        {"h", "x", {"loginKX(25,32)", "amountDueKX(0,transId)"}, true, "Amount payed in: 1234"},
        {"h", "-25", {"loginKX(25,32)", "amountDueKX(-25,transId)"}, true, "Amount payed in: 1234"},
        {"A", "0", {}, false, ""},
        {"zebra", "0", {}, false, ""},
        {"", "0", {}, false, ""},
    };
    // Trace and log are removed before each run, so that nothing from an earlier case can satisfy
    // the checks.
    for (const Case& c : cases) {
        ::unlink(trace().c_str());
        ::unlink(fixed("kovantrix.log").c_str());
        ClientProcess client;
        ASSERT_TRUE(start(client, "kxclient", {PORT, c.command, c.value}));
        EXPECT_EQ(client.wait(), 0) << c.command;

        std::vector<std::string> expectedCalls = {"registerEvents3KX()", "initKX(" + PORT + ",)"};
        append(expectedCalls, c.calls);
        expectedCalls.push_back("exitKX()");
        EXPECT_EQ(calls(), expectedCalls) << c.command;

        std::vector<std::string> expected = {"=========== Program start ==========="};
        if (c.login) {
            // LOGIN_CALLBACK_LINES does not fit here, because kxclient prints the level warning
            // without the "levelwarning_callbfunc: " prefix.
            append(expected, {"error_callbfunc: Errorcode: 17, Errortext: Error %s%n 17",
                              "warningMessage: 20 Low (5 Left) %n%s",
                              "cashsession_callbfunc: infoType: 0, amount: 500"});
        }
        if (!c.amountLine.empty()) {
            expected.push_back(c.amountLine);
        }
        expected.push_back("=========== Program end ===========");
        EXPECT_EQ(client.outLines(), expected) << c.command;
        // The log holds only the latest callback line (and the empty line after it).
        EXPECT_EQ(readFile(fixed("kovantrix.log")),
                  c.login ? "cashsession_callbfunc: infoType: 0, amount: 500\n\n" : "")
            << c.command;
        struct stat info {};
        // Without a login no callback line is expected in the log, so its mode is checked only
        // after a login.
        if (c.login && ::lstat(fixed("kovantrix.log").c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
}

// A log that cannot be used must not stop the command: the exit code stays 0 and the callbacks are
// still printed.
TEST_F(ClientsWithFakeLibrary, KxClientRefusesALinkedLogOnceAndGoesOn) {
    const std::string target = scratch.file("victim");
    ASSERT_TRUE(writeFileAtomically(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), fixed("kovantrix.log").c_str()), 0);
    ClientProcess client;
    ASSERT_TRUE(start(client, "kxclient", {PORT, "a", "0"}));
    EXPECT_EQ(client.wait(), 0);
    // Three callbacks try the log; one line says why it is not used.
    EXPECT_EQ(client.errLines(),
              std::vector<std::string>{"kxclient: not using " + fixed("kovantrix.log") +
                                       ": it is a symbolic link"});
    // The start line, three callback lines and the end line make five.
    EXPECT_EQ(client.outLines().size(), 5u) << client.out();
    EXPECT_EQ(readFile(target), "keep");
}

}  // namespace
