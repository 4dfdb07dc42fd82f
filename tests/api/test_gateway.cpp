// The driver gateway on its own: the request text of every operation, the mapping of
// the driver's answers, its failure lines, binding failures and the callback rule at
// exit. The stand-in driver records what it is sent; each case runs in a fresh
// process with the stand-in in its current directory.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_test_support.h"
#include "gateway/CWirello.h"
#include "kxlogics.h"
#include "logic/CKXLogics.h"
#include "logging/KXLogicsLoggerTestHooks.h"

namespace fs = std::filesystem;
using namespace kxapitest;

namespace {

// A callback for initialize where the test has no interest in the driver's messages: it takes
// whatever comes and answers true.
bool ignoreMessage(unsigned char*) {
    return true;
}

// Enters the sandbox with the stand-in driver variant in the current directory.
// The logger made its files when the program started; the case gets files of its own.
void enterWithFakeDriver(const Sandbox& box, const std::string& variant = "full") {
    // The order matters: the sandbox is entered before the logger is reset, so that the new log
    // files belong to this case, and the driver is copied in before startGateway has the gateway
    // load it. The variant only picks the source directory; the copy has the same file name each
    // time.
    box.enter();
    kxResetLogicsLoggerForTesting();
    fs::copy_file(fakeDriverDir(variant) + "/libwirello.so.1", box.cwd() + "/libwirello.so.1");
    setenv("KXFAKE_RECORD", (box.path() + "/driver_calls.txt").c_str(), 1);
    unsetenv("KXFAKE_ANSWER");
}

// Reads the whole record again on each call, one driver call per line, oldest first. If the file
// does not exist the stream fails at once and the list is empty, which
// MissingEntryPointClosesTheLibraryAgain depends on.
std::vector<std::string> driverCalls(const Sandbox& box) {
    std::vector<std::string> lines;
    std::ifstream in(box.path() + "/driver_calls.txt");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Gives an empty string when nothing was recorded, because back() on an empty vector is undefined;
// the comparison in the test then fails with a readable message.
std::string lastRequest(const Sandbox& box) {
    const auto calls = driverCalls(box);
    return calls.empty() ? std::string() : calls.back();
}

// The fatal assertions leave only this helper, not the test body that called it, so a failed start
// is reported here and the case still runs on.
void startGateway() {
    char message[64] = "";
    char port[] = "127.0.0.1:1";
    ASSERT_EQ(wirello.initialize(ignoreMessage, port, message), KX_STATUS_OK) << message;
    ASSERT_STREQ(message, "Done");
}

TEST(Gateway, RequestTexts) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        char message[64] = "";
        char t1[] = "T1";
        char empty[] = "";
        // The call is kept as a function so that it runs inside the loop, after message has been
        // overwritten, and not while the table is being built.
        struct Case {
            const char* what;
            std::function<short()> send;
            std::string request;
        };
        // Amounts are padded to eight digits, so 1250 becomes 00001250 and 99999999 fills the
        // field. A null and an empty id both drop the last field together with its separator. Four
        // operations share the letter e and differ only in the number after it.
        const std::vector<Case> cases = {
            {"logout", [&] { return wirello.logout(message); }, "002 b"},
            {"dispense with id", [&] { return wirello.dispense(1250, t1, message); },
             "002 c<FS>00001250<FS>T1"},
            {"dispense, empty id", [&] { return wirello.dispense(1250, empty, message); },
             "002 c<FS>00001250"},
            {"dispense, null id", [&] { return wirello.dispense(1250, nullptr, message); },
             "002 c<FS>00001250"},
            {"askPayOut", [&] { return wirello.askPayOut(5, message); }, "002 d<FS>00000005"},
            {"change", [&] { return wirello.change(message); }, "002 e<FS>1"},
            {"regretOne", [&] { return wirello.regretOne(message); }, "002 e<FS>2"},
            {"reset", [&] { return wirello.reset(message); }, "002 e<FS>3"},
            {"regretAll", [&] { return wirello.regretAll(message); }, "002 e<FS>4"},
            {"doPayOut", [&] { return wirello.doPayOut(1250, 2000, nullptr, message); },
             "002 f<FS>00001250<FS>00002000"},
            {"doPayOut with id", [&] { return wirello.doPayOut(0, 99999999, t1, message); },
             "002 f<FS>00000000<FS>99999999<FS>T1"},
            {"regretAllSum", [&] { return wirello.regretAllSum(message); },
             "002 f<FS>00000000<FS>00000000<FS>regretAll"},
            {"disablePayin", [&] { return wirello.disablePayin(message); }, "002 g"},
            {"enablePayin", [&] { return wirello.enablePayin(message); }, "002 h"},
        };
        for (const auto& c : cases) {
            // Every operation is expected to answer Done, so the text of the previous row would
            // hide a call that writes no message. The filler makes that visible.
            std::snprintf(message, sizeof message, "stale");
            EXPECT_EQ(c.send(), KX_STATUS_OK) << c.what;
            EXPECT_STREQ(message, "Done") << c.what;
            EXPECT_EQ(lastRequest(box), c.request) << c.what;
        }
        // The payout lines: plain decimal, the amount due being deposit minus dispense.
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Amount Due: 750"));
        // This id comes from the regretAllSum row, yet the line carries the name of doPayOut:
        // regretAllSum is a payout with both amounts zero and a fixed id. The 750 above belongs to
        // the first doPayOut row, 2000 - 1250.
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Transaction Id: regretAll"));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Amount Deposit: 2000"));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Amount Dispense: 1250"));
    }));
}

TEST(Gateway, LoginCarriesTheIdsAndTheLocalTime) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        char message[64] = "";
        // The request holds the time in minutes, which can change between reading the clock and
        // sending. An attempt counts only if the minute is the same before and after login;
        // otherwise it is repeated, three attempts at most.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Hour and minute in two digits each, so five past nine gives 0905. The four digits
            // and the closing zero fit the eight bytes.
            const auto stamp = [] {
                const std::time_t now = std::time(nullptr);
                std::tm local{};
                localtime_r(&now, &local);
                char text[8];
                std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour, local.tm_min);
                return std::string(text);
            };
            const std::string before = stamp();
            ASSERT_EQ(wirello.login(7, 3, message), KX_STATUS_OK);
            if (stamp() != before) {
                continue;  // the minute turned during the call
            }
            // Both ids are padded to two digits, 7 to 07 and 3 to 03, and the time follows as the
            // last field.
            EXPECT_EQ(lastRequest(box), "002 a<FS>07<FS>03<FS>" + before);
            return;
        }
        // Reached only when the minute changed in all three attempts, since a completed check
        // returns from the lambda.
        ADD_FAILURE() << "the minute kept turning";
    }));
}

TEST(Gateway, TransactionIdOfAnyLengthGoesToTheDriverWhole) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        char message[64] = "";
        // The distinct first and last characters show in a failure message whether the start or
        // the end of the id was lost.
        std::string id(3000, 'x');
        id.front() = 'A';
        id.back() = 'Z';
        // The gateway takes a char pointer, so the id is copied to a writable buffer and closed
        // with a zero by hand; the vector's range copy does not bring one along.
        std::vector<char> text(id.begin(), id.end());
        text.push_back('\0');
        EXPECT_EQ(wirello.doPayOut(10, 20, text.data(), message), KX_STATUS_OK);
        EXPECT_EQ(lastRequest(box), "002 f<FS>00000010<FS>00000020<FS>" + id);
        EXPECT_EQ(wirello.dispense(10, text.data(), message), KX_STATUS_OK);
        EXPECT_EQ(lastRequest(box), "002 c<FS>00000010<FS>" + id);
        EXPECT_STREQ(message, "Done");
    }));
}

TEST(Gateway, VerificationChallengeIsCutToTheRequestBuffer) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        char message[64] = "";
        // These 17 characters are short enough to arrive whole, which gives the contrast to the 60
        // characters sent further down.
        char challenge[] = "20240305090512345";
        EXPECT_EQ(wirello.verifyKX(challenge, message), KX_STATUS_OK);
        EXPECT_EQ(lastRequest(box), "002 x<FS>20240305090512345");
        EXPECT_TRUE(
            box.logHasLine("kxlogic", "CWirello::verifyKX: return value: 0, message: Done"));
        // Of the 60 sevens, 37 reach the driver and 23 are dropped, and the call still returns
        // KX_STATUS_OK. A caller cannot tell from the result that its challenge was shortened,
        // unlike a transaction id, which is never cut here.
        std::string longChallenge(60, '7');
        std::vector<char> text(longChallenge.begin(), longChallenge.end());
        text.push_back('\0');
        EXPECT_EQ(wirello.verifyKX(text.data(), message), KX_STATUS_OK);
        EXPECT_EQ(lastRequest(box), "002 x<FS>" + std::string(37, '7'));
    }));
}

TEST(Gateway, AnswerMapping) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        struct Case {
            const char* answer;
            short code;
            const char* text;
        };
        // Code and text are both checked because the text alone is ambiguous: answer 4 and answer
        // 9 both read Send failed but return different codes. An empty answer, or the command
        // letter with no result after it, counts as a failed send.
        const std::vector<Case> cases = {
            {"c<FS>0", KX_STATUS_OK, "Done"},
            {"c<FS>1", KX_STATUS_BUSY, "Busy"},
            {"c<FS>2", KX_STATUS_ERROR, "Error"},
            {"c<FS>3", KX_STATUS_CLOSED, "Closed"},
            // Sent once, not confirmed: the logic follows the device's messages.
            {"c<FS>4", KX_SENT_NOT_CONFIRMED, "Send failed"},
            {"c<FS>9", KX_STATUS_SENDFAILED, "Send failed"},
            {"X<FS>Unknown command", KX_STATUS_SENDFAILED, "Send failed"},
            {"X<FS>KX timed out", KX_STATUS_SENDFAILED, "Send failed"},
            {"", KX_STATUS_SENDFAILED, "Send failed"},
            {"c", KX_STATUS_SENDFAILED, "Send failed"},
        };
        for (const auto& c : cases) {
            // The answer changes between requests to the same loaded driver, with no new
            // initialize. The message buffer is new in each round, so the text cannot come from
            // the row before.
            setenv("KXFAKE_ANSWER", c.answer, 1);
            char message[64] = "";
            EXPECT_EQ(wirello.dispense(1, nullptr, message), c.code) << c.answer;
            EXPECT_STREQ(message, c.text) << c.answer;
        }
    }));
}

TEST(Gateway, FailureLinesOfThePayinAndLogoutRequests) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        char message[64] = "";
        // The answer repeats the letter of the command, h here and g below, followed by the
        // result. Result 1 comes back as KX_STATUS_BUSY and shows up in the log as return value 1.
        setenv("KXFAKE_ANSWER", "h<FS>1", 1);
        EXPECT_EQ(wirello.enablePayin(message), KX_STATUS_BUSY);
        EXPECT_STREQ(message, "Busy");
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::enablePayin: sent command: h"));
        EXPECT_TRUE(
            box.logHasLine("kxlogic", "CWirello::enablePayin: return value: 1, message: Busy"));
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // in one piece, the 1 would become part of \x1C. The logout line below needs no split,
        // since P is not a hex digit. The log holds the real separator byte where the answer was
        // set with <FS>.
        EXPECT_TRUE(box.logHasLine("kxlogic",
                                   "CWirello::enablePayin: received ans: h\x1C"
                                   "1"));
        EXPECT_TRUE(
            box.logHasLine("kxlogic", "CWirello::enablePayin: the enablePayin command failed"));

        setenv("KXFAKE_ANSWER", "g<FS>2", 1);
        EXPECT_EQ(wirello.disablePayin(message), KX_STATUS_ERROR);
        EXPECT_TRUE(
            box.logHasLine("kxlogic", "CWirello::disablePayin: the disablePayin command failed"));

        setenv("KXFAKE_ANSWER", "X<FS>Port error", 1);
        EXPECT_EQ(wirello.logout(message), KX_STATUS_SENDFAILED);
        EXPECT_TRUE(box.logHasLine(
            "kxlogic", "CWirello::logout: received ans: X\x1CPort error, message: Send failed"));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::logout: returning not ok: 7"));

        // Success writes none of them.
        unsetenv("KXFAKE_ANSWER");
        // The same log already holds the enablePayin lines of the failure above, so only lines
        // added after this count are examined.
        const auto before = box.logLines("kxlogic").size();
        EXPECT_EQ(wirello.enablePayin(message), KX_STATUS_OK);
        const auto lines = box.logLines("kxlogic");
        for (std::size_t i = before; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].find("CWirello::enablePayin"), std::string::npos) << lines[i];
        }
    }));
}

TEST(Gateway, MissingEntryPointClosesTheLibraryAgain) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box, "no_initiate2");
        char message[64] = "";
        char port[] = "127.0.0.1:1";
        // This variant fails inside initialize, and the message names the function that was not
        // found. The empty record shows that the driver was not asked to do anything before that.
        EXPECT_EQ(wirello.initialize(ignoreMessage, port, message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "kx_initiate is null");
        EXPECT_TRUE(driverCalls(box).empty());
    }));
}

TEST(Gateway, ExitKeepsTheDriverWhileACallbackRuns) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        startGateway();
        char message[64] = "";
        // The gateway reads this counter in exit. Setting it by hand stands for a callback still
        // on the stack, where unloading would remove the code the callback returns to. It goes
        // back to zero so that the second exit takes the other branch.
        g_nInsideCallbackFunctions = 1;
        EXPECT_EQ(wirello.exit(message), KX_STATUS_OK);
        g_nInsideCallbackFunctions = 0;
        EXPECT_STREQ(message, "Done");
        EXPECT_TRUE(
            box.logHasLine("kxlogic",
                           "CWirello::exit: NOT calling freeTheComLibrary since we're currently "
                           "processing (1) callback function(s) in that library."));
        EXPECT_TRUE(
            box.logMatching("kxlogic", "CWirello::exit: Calling freeTheComLibrary").empty());
        // The driver is still told to shut down with dini; only the unloading is left out. The
        // whole record is compared, so this check has to come before the second startGateway adds
        // to it.
        EXPECT_EQ(driverCalls(box), (std::vector<std::string>{"initiate2 127.0.0.1:1", "dini"}));

        // Loading once more gets the same driver back.
        startGateway();
        EXPECT_EQ(wirello.exit(message), KX_STATUS_OK);
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::exit: Calling freeTheComLibrary"));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::exit: Done, returning KX_STATUS_OK"));
    }));
}

TEST(Gateway, FailedExitKeepsTheLibraryInitiated) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        enterWithFakeDriver(box);
        char message[64] = "";
        char port[] = "Type:RS232;Name:127.0.0.1:1";
        // This case goes through the public functions, because the state under test, initiated or
        // not, shows in what initKX and exitKX return. The callbacks are registered before initKX.
        ASSERT_EQ(registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        ASSERT_EQ(initKX(port, nullptr, message), KX_STATUS_OK);

        // Letting the library go fails when the gateway has lost its handle.
        void* handle = wirello.m_htoDll;
        // The handle is saved first because it is put back below; without it the later exitKX
        // could not succeed.
        wirello.m_htoDll = nullptr;
        EXPECT_EQ(exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Handle to library is null");
        EXPECT_TRUE(box.logHasLine("kxlogic",
                                   "CWirello::exit: freeTheComLibrary returned error, "
                                   "returning error code KX_STATUS_ERROR"));
        EXPECT_TRUE(
            box.logHasLine("kxerror", "exitKX: Failed! Returning 2: Handle to library is null"));
        // The warning is the proof that the failed exitKX did not clear the initiated state: a
        // second initKX is turned away instead of loading the driver again.
        EXPECT_EQ(initKX(port, nullptr, message), KX_STATUS_WARNING);
        EXPECT_STREQ(message, "Already initiated");

        // A later exitKX tries again.
        wirello.m_htoDll = handle;
        // With the handle back, the first call succeeds and clears the state, so the next one
        // finds nothing to end and reports an error.
        EXPECT_EQ(exitKX(message), KX_STATUS_OK);
        EXPECT_EQ(exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
    }));
}

}  // namespace
