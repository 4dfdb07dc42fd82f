// The interface call frame seen from the cash register: every function loaded from
// libkxlogics.so.2, each case in a fresh process with its own logs and directories.
#include <unistd.h>
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_test_support.h"

namespace fs = std::filesystem;
using namespace kxapitest;

namespace {

constexpr const char* kPortSettings = "Type:RS232;Name:127.0.0.1:1";

// One interface function with its other arguments already bound, so that a loop can vary the
// message buffer alone and still name the function in a failure.
struct NamedCall {
    const char* name;
    std::function<short(char* message)> call;
};

// Every function called with harmless arguments and the given message buffer.
std::vector<NamedCall> allCalls(const KxApi& api, int* open, int* level, char* commands,
                                char* master, char* info, int* rest) {
    // Static storage lets the lambdas use these arrays without capturing them, and keeps the
    // arrays alive after this function has returned.
    static char port[] = "Type:RS232;Name:127.0.0.1:1";
    static char settings[] = "LogDebug:1";
    static char id[] = "T1";
    static char one[] = "1";
    // The lambdas hold api by reference and the output pointers by value, so the caller's objects
    // must outlive the returned vector. The names must match the exported ones exactly, because
    // the tests build the expected log lines from them.
    return {
        {"initKX", [&api](char* m) { return api.initKX(port, nullptr, m); }},
        {"changeSettingsKX", [&api](char* m) { return api.changeSettingsKX(settings, 0, m); }},
        {"registerEventsKX",
         [&api](char* m) { return api.registerEventsKX(noStatus, noError, noCashLevel, m); }},
        {"registerEvents2KX",
         [&api](char* m) {
             return api.registerEvents2KX(noStatus, noError, noCashLevel, noCashSession, m);
         }},
        {"registerEvents3KX",
         [&api](char* m) {
             return api.registerEvents3KX(noStatus, noError, noLevelWarning, noCashSession, m);
         }},
        {"registerEvents23KX",
         [&api](char* m) {
             return api.registerEvents23KX(noStatus, noError, noCashLevel, noLevelWarning,
                                           noCashSession, m);
         }},
        {"exitKX", [&api](char* m) { return api.exitKX(m); }},
        {"loginKX", [&api](char* m) { return api.loginKX(1, 2, m); }},
        {"loginStrKX", [&api](char* m) { return api.loginStrKX(one, one, m); }},
        {"logoutKX", [&api](char* m) { return api.logoutKX(m); }},
        {"isOpenKX", [&api, open](char* m) { return api.isOpenKX(open, m); }},
        {"infoKX", [&api, level, commands, master,
                    info](char* m) { return api.infoKX(level, commands, master, info, m); }},
        {"enablePayinKX", [&api](char* m) { return api.enablePayinKX(m); }},
        {"disablePayinKX", [&api](char* m) { return api.disablePayinKX(m); }},
        {"depositKX", [&api](char* m) { return api.depositKX(id, m); }},
        {"dispenseKX", [&api, rest](char* m) { return api.dispenseKX(100, id, rest, m); }},
        {"askPayoutKX", [&api](char* m) { return api.askPayoutKX(100, m); }},
        {"askPayout2KX", [&api, rest](char* m) { return api.askPayout2KX(100, rest, m); }},
        {"payoutKX", [&api](char* m) { return api.payoutKX(100, 0, id, m); }},
        {"payout2KX", [&api, rest](char* m) { return api.payout2KX(100, 0, id, rest, m); }},
        {"amountDueKX", [&api, rest](char* m) { return api.amountDueKX(100, id, rest, m); }},
        {"changeKX", [&api](char* m) { return api.changeKX(m); }},
        {"regretKX", [&api](char* m) { return api.regretKX(0, m); }},
        {"resetKX", [&api](char* m) { return api.resetKX(m); }},
    };
}

// True when text starts with pattern, where '9' stands for a digit, 'A' for an upper-case
// and 'a' for a lower-case letter, and every other character for itself.
bool matchesPattern(const std::string& text, const std::string& pattern) {
    // The text may be longer than the pattern; just its beginning is compared. A shorter text
    // fails here, before the loop could index past its end.
    if (text.size() < pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The character functions are undefined for negative values, which a plain char above 127
        // can have.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // For example, "w07 12:30:05.123 => x" matches "w99 99:99:99.999 ": the w, colons, dot and
        // spaces stand for themselves and each 9 takes one digit.
        const bool ok = pattern[i] == '9'   ? std::isdigit(c) != 0
                        : pattern[i] == 'A' ? std::isupper(c) != 0
                        : pattern[i] == 'a' ? std::islower(c) != 0
                                            : text[i] == pattern[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The six functions that may be called before a session exists are left out: initKX,
// changeSettingsKX and the four whose names begin with registerEvents. Of the 24 functions 18
// remain, the number NotInitiatedRefusals counts. A new function that works without a session has
// to be added here.
bool hasInitiationCheck(const std::string& name) {
    return name != "initKX" && name != "changeSettingsKX" && name.rfind("registerEvents", 0) != 0;
}

// Copies the library into a directory of the sandbox, so that the directory next to
// it (where it also looks for the driver) holds only what the case puts there.
std::string isolatedLibrary(const Sandbox& box) {
    const std::string dir = box.path() + "/lib";
    fs::create_directories(dir);
    // Without an overwrite option copy_file throws when the target exists, so call this once per
    // sandbox.
    fs::copy_file(builtLogicsLibrary(), dir + "/libkxlogics.so.2");
    return dir + "/libkxlogics.so.2";
}

// The file keeps the name libwirello.so.1 whatever the variant, because that is the name the
// library opens. Overwriting lets a case replace a driver it put there earlier.
void putFakeDriver(const std::string& dir, const std::string& variant = "full") {
    fs::copy_file(fakeDriverDir(variant) + "/libwirello.so.1", dir + "/libwirello.so.1",
                  fs::copy_options::overwrite_existing);
}

// A library copy with the stand-in driver next to it (and loaded already), the calls
// recorded in driver_calls.txt.
std::string libraryWithFakeDriver(const Sandbox& box) {
    // This comes first because it creates the lib directory that the driver is then copied into.
    const std::string library = isolatedLibrary(box);
    putFakeDriver(box.path() + "/lib");
    preloadDriver(box.path() + "/lib/libwirello.so.1");
    // The loaded driver and the environment variable belong to the whole process, so call this
    // inside the runFresh child, and before initKX makes the first driver call.
    setenv("KXFAKE_RECORD", (box.path() + "/driver_calls.txt").c_str(), 1);
    return library;
}

// Returns the recorded lines in file order. A record file that doesn't exist gives an empty list,
// which is how a case can show that the driver was not called at all.
std::vector<std::string> driverCalls(const Sandbox& box) {
    std::vector<std::string> calls;
    for (const auto& line : [&] {
             std::vector<std::string> lines;
             FILE* file = std::fopen((box.path() + "/driver_calls.txt").c_str(), "r");
             if (file == nullptr) {
                 return lines;
             }
             char buffer[4096];
             while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
                 std::string line = buffer;
                 // A last line without a newline is kept whole; just a newline that is there gets
                 // removed.
                 if (!line.empty() && line.back() == '\n') {
                     line.pop_back();
                 }
                 lines.push_back(line);
             }
             std::fclose(file);
             return lines;
         }()) {
        calls.push_back(line);
    }
    return calls;
}

TEST(InterfaceFrame, NullMessageIsRefusedByEveryFunction) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        // The outputs start with values the library would not write when clearing them, so both a
        // reset to 0 and a forwarded call would be noticed below.
        int open = 5, level = 5, rest = 5;
        char commands[32] = "c", master[6] = "m", info[10] = "i";
        const auto calls = allCalls(api, &open, &level, commands, master, info, &rest);
        // Guards the table itself: a function missing from allCalls would otherwise go untested
        // without any failure.
        ASSERT_EQ(calls.size(), 24u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.call(nullptr), KX_STATUS_INPUT_PARAM_ERROR) << call.name;
            // A null buffer leaves no way to return the text, so the log line is the one place
            // where the reason can be read. It is expected in the interface log and in the error
            // log.
            const std::string line = std::string(call.name) +
                                     ": Failed! Returning 4 (KX_STATUS_INPUT_PARAM_ERROR): "
                                     "message parameter is null";
            EXPECT_TRUE(box.logHasLine("kxapi", line)) << line;
            EXPECT_TRUE(box.logHasLine("kxerror", line)) << line;
        }
        // Nothing was forwarded: the outputs are untouched and initKX initiated nothing.
        EXPECT_EQ(open, 5);
        EXPECT_EQ(level, 5);
        EXPECT_STREQ(commands, "c");
        // initKX was called with well-formed port settings, so an entry here would mean that the
        // null check came too late.
        EXPECT_TRUE(box.logMatching("kxlogic", "CKXLogics::init").empty());
        EXPECT_TRUE(box.logMatching("kxlogic", "CKXLogics::registerEvents").empty());
        char message[64];
        // A valid buffer this time. The answer shows that no session was started, and the refusal
        // adds one more line to the error log, which the count of 25 below includes.
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
        // The entry line comes before the check.
        EXPECT_TRUE(box.logHasLine("kxapi", "=> initKX(Type:RS232;Name:127.0.0.1:1, , message)"));
        // Text arguments such as the transaction id appear in quotes, while output pointers and
        // the message appear by parameter name, not by value.
        EXPECT_TRUE(box.logHasLine("kxapi", "=> depositKX(\"T1\", message)"));
        EXPECT_TRUE(box.logHasLine("kxapi", "=> payout2KX(100, 0, \"T1\", amountRest, message)"));
        // Callbacks are logged as "value" and not as addresses, so the line is the same in each
        // run.
        EXPECT_TRUE(box.logHasLine(
            "kxapi", "=> registerEvents23KX(value, value, value, value, value, message)"));

        // Interface lines: week, time, marker; error lines: date and weekday first.
        const auto apiLines = box.logLines("kxapi");
        const auto errorLines = box.logLines("kxerror");
        EXPECT_EQ(errorLines.size(), 25u);  // 24 refusals and the exitKX above
        for (const auto& line : apiLines) {
            EXPECT_TRUE(matchesPattern(line, "w99 99:99:99.999 ")) << line;
        }
        for (const auto& line : errorLines) {
            // An error line is the interface line's week and time with the date and weekday in
            // front, then the "!!" marker.
            EXPECT_TRUE(matchesPattern(line, "9999-99-99 Aaa w99 99:99:99.999 !! ")) << line;
        }
    }));
}

TEST(InterfaceFrame, NotInitiatedRefusals) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        // Nonzero starting values make the clearing visible: open and level must come back as 0,
        // while rest must keep its 42.
        int open = 7, level = 7, rest = 42;
        char commands[32] = "old", master[6] = "old", info[10] = "old";
        int checked = 0;
        for (const auto& call : allCalls(api, &open, &level, commands, master, info, &rest)) {
            // The skipped functions are allowed without a session, so they would not give the
            // refusal tested here.
            if (!hasInitiationCheck(call.name)) {
                continue;
            }
            ++checked;
            // A fresh buffer for each call, so that the text of the previous refusal can't satisfy
            // the check.
            char message[64] = "untouched";
            EXPECT_EQ(call.call(message), KX_STATUS_ERROR) << call.name;
            EXPECT_STREQ(message, "Not initiated") << call.name;
        }
        // 24 functions less the 6 skipped ones. Without this count, a filter that skipped too many
        // names would let the loop pass with little tested.
        EXPECT_EQ(checked, 18);
        EXPECT_EQ(open, 0);
        EXPECT_EQ(level, 0);
        EXPECT_STREQ(commands, "");
        EXPECT_STREQ(master, "");
        EXPECT_STREQ(info, "");
        EXPECT_EQ(rest, 42);  // the initiation check leaves amountRest alone
        // For isOpenKX and infoKX the refusal line includes the cleared output value.
        EXPECT_TRUE(box.logHasLine(
            "kxerror", "isOpenKX: Failed! Returning 2 (KX_STATUS_ERROR): open=0: Not initiated"));
        EXPECT_TRUE(box.logHasLine(
            "kxapi", "infoKX: Failed! Returning 2 (KX_STATUS_ERROR): level=0: Not initiated"));
        // Here the line carries no amountRest, in keeping with the value being left alone.
        EXPECT_TRUE(box.logHasLine(
            "kxapi", "payout2KX: Failed! Returning 2 (KX_STATUS_ERROR): Not initiated"));
        EXPECT_TRUE(box.logHasLine("kxapi", "=> loginKX(1, 2, message)"));
        // The entry line is written for a refused login, but the "loginKX, date: " line is not.
        EXPECT_TRUE(box.logMatching("kxapi", "loginKX, date: ").empty());
        // Lines about the constructor also contain "CKXLogics::", so they are in both counts. The
        // comparison holds when the class logged nothing besides its construction, meaning that no
        // refused call reached it.
        EXPECT_TRUE(box.logMatching("kxlogic", "CKXLogics::").size() <=
                    box.logMatching("kxlogic", "CKXLogics::CKXLogics").size());
    }));
}

// No session is started in this case, so a function that checked in the other order would answer 2
// with "Not initiated" instead of 4 with the name of the parameter.
TEST(InterfaceFrame, ArgumentChecksComeBeforeTheInitiationCheck) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        char id[] = "T1";
        int level = 0;
        char commands[32], master[6], info[10];
        struct Case {
            const char* name;
            std::function<short(char*)> call;
            const char* text;
        };
        // Each row passes null for one pointer and valid values for the rest, so the text can be
        // traced to that one parameter. infoKX needs four rows, one for each of its outputs.
        const std::vector<Case> cases = {
            {"payout2KX", [&](char* m) { return api.payout2KX(1, 0, id, nullptr, m); },
             "amountRest parameter is null"},
            {"dispenseKX", [&](char* m) { return api.dispenseKX(1, id, nullptr, m); },
             "amountRest parameter is null"},
            {"askPayout2KX", [&](char* m) { return api.askPayout2KX(1, nullptr, m); },
             "amountRest parameter is null"},
            {"amountDueKX", [&](char* m) { return api.amountDueKX(1, id, nullptr, m); },
             "amountRest parameter is null"},
            {"isOpenKX", [&](char* m) { return api.isOpenKX(nullptr, m); },
             "open parameter is null"},
            {"infoKX", [&](char* m) { return api.infoKX(nullptr, commands, master, info, m); },
             "level parameter is null"},
            {"infoKX", [&](char* m) { return api.infoKX(&level, nullptr, master, info, m); },
             "commands parameter is null"},
            {"infoKX", [&](char* m) { return api.infoKX(&level, commands, nullptr, info, m); },
             "master parameter is null"},
            {"infoKX", [&](char* m) { return api.infoKX(&level, commands, master, nullptr, m); },
             "info parameter is null"},
        };
        for (const auto& c : cases) {
            char message[64] = "";
            EXPECT_EQ(c.call(message), KX_STATUS_INPUT_PARAM_ERROR) << c.name << " " << c.text;
            EXPECT_STREQ(message, c.text) << c.name;
            // The interface log line is built from the same text that the caller gets in the
            // message buffer.
            const std::string line =
                std::string(c.name) +
                ": Failed! Returning 4 (KX_STATUS_INPUT_PARAM_ERROR): " + c.text;
            EXPECT_TRUE(box.logHasLine("kxerror", line)) << line;
        }
    }));
}

TEST(InterfaceFrame, InitKXPortSettingsChecks) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        char message[64] = "";
        // With callbacks registered, a refusal below can't be the "No callback defined" one and
        // must come from the port settings.
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        struct Case {
            const char* settings;  // null: a null pointer
            short code;
            const char* text;
            const char* logTail;
        };
        // The code tells the reasons apart: USB and CAN are recognised but not implemented and
        // give 2, while an unknown or missing type gives 4. The type is case-sensitive, so "rs232"
        // counts as unknown. Null and empty settings return the same text but differ in the log
        // line.
        const std::vector<Case> cases = {
            {nullptr, 4, "portSettings is empty",
             "initKX: Failed! Returning 4 (KX_STATUS_INPUT_PARAM_ERROR): portSettings is null"},
            {"", 4, "portSettings is empty",
             "initKX: Failed! Returning 4 (KX_STATUS_INPUT_PARAM_ERROR): portSettings is empty"},
            {"Type:USB;Name:/dev/ttyUSB0", 2, "Port type not implemented",
             "initKX: Failed! Returning 2: Port type not implemented"},
            {"Type:CAN;Name:can0", 2, "Port type not implemented",
             "initKX: Failed! Returning 2: Port type not implemented"},
            {"Type:rs232;Name:127.0.0.1:1", 4, "portSettings invalid",
             "initKX: Failed! Returning 4: portSettings invalid"},
            {"Name:127.0.0.1:1", 4, "portSettings invalid",
             "initKX: Failed! Returning 4: portSettings invalid"},
        };
        for (const auto& c : cases) {
            std::vector<char> settings;
            if (c.settings != nullptr) {
                // The extra byte copies the terminator, so an empty string becomes a buffer of one
                // zero byte and stays distinct from the null case.
                settings.assign(c.settings, c.settings + std::strlen(c.settings) + 1);
            }
            EXPECT_EQ(
                api.initKX(c.settings != nullptr ? settings.data() : nullptr, nullptr, message),
                c.code)
                << (c.settings != nullptr ? c.settings : "(null)");
            EXPECT_STREQ(message, c.text);
            EXPECT_TRUE(box.logHasLine("kxerror", c.logTail)) << c.logTail;
        }
        // Null and empty settings look alike in the entry line; the failure line that follows says
        // which it was.
        EXPECT_TRUE(box.logHasLine("kxapi", "=> initKX(, , message)"));
        // None of them reached the session logic or loaded the driver.
        EXPECT_TRUE(box.logMatching("kxlogic", "CKXLogics::init called").empty());
        EXPECT_TRUE(box.logMatching("kxlogic", "loadTheComLibrary").empty());
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
    }));
}

TEST(InterfaceFrame, InitKXRefusalsOfTheSessionLogic) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        char message[64] = "";
        char port[] = "Type:RS232;Name:127.0.0.1:1";
        // The port settings are valid, so the call passes the interface checks and is refused by
        // the session logic for lack of callbacks.
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "No callback defined");
        EXPECT_TRUE(box.logHasLine("kxerror", "initKX: Failed! Returning 2: No callback defined"));

        // A registration with a null callback stores nothing, not even the others.
        EXPECT_EQ(api.registerEventsKX(noStatus, noError, nullptr, message),
                  KX_STATUS_INPUT_PARAM_ERROR);
        EXPECT_STREQ(message, "empty callbacks");
        // The entry line shows which argument was missing: NULL for the null callback and "value"
        // for the two others.
        EXPECT_TRUE(box.logHasLine("kxapi", "=> registerEventsKX(value, value, NULL, message)"));
        EXPECT_TRUE(
            box.logHasLine("kxerror", "registerEventsKX: Failed! Returning 4: empty callbacks"));
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "No callback defined");

        // With the level-warning callback in place of the cash-level one the callback test
        // passes; a port without a name is refused next.
        EXPECT_EQ(api.registerEvents3KX(noStatus, noError, noLevelWarning, noCashSession, message),
                  KX_STATUS_OK);
        EXPECT_STREQ(message, "Done");
        EXPECT_TRUE(
            box.logHasLine("kxapi", "registerEvents3KX: Ok! Returning 0 (KX_STATUS_OK): Done"));
        // A missing Name key and a Name with nothing after it, at the end of the text, are refused
        // alike. "Type:RS232;Name:;" is a different case: with the closing semicolon the call goes
        // on to the driver, as StartFailureKeepsTheDriverTextAndCode shows.
        for (const char* settings : {"Type:RS232", "Type:RS232;Name:"}) {
            std::vector<char> text(settings, settings + std::strlen(settings) + 1);
            EXPECT_EQ(api.initKX(text.data(), nullptr, message), KX_STATUS_ERROR) << settings;
            EXPECT_STREQ(message, "Invalid portname") << settings;
        }
        // A refused initKX must leave no half-started session behind for exitKX to end.
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
    }));
}

// No callbacks are registered and initKX is not called in this case, so the final success shows
// that settings can be changed before a session exists.
TEST(InterfaceFrame, ChangeSettingsChecksAndSuccessBeforeInit) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        char message[64] = "";
        char settings[] = "LogDebug:1";
        char empty[] = "";
        // The duration types used successfully in these tests are 0 and 1; 2 is the first value
        // above them. The caller's text begins with a small "unknown" and the log line with a
        // capital one, so the two are checked separately.
        EXPECT_EQ(api.changeSettingsKX(settings, 2, message), KX_STATUS_INPUT_PARAM_ERROR);
        EXPECT_STREQ(message, "unknown durationType");
        EXPECT_TRUE(box.logHasLine(
            "kxerror",
            "changeSettingsKX: Failed! Returning 4 (KX_STATUS_INPUT_PARAM_ERROR): Unknown "
            "durationType"));
        // Null with duration type 0 and an empty string with type 1 must give the same answer, so
        // neither valid type gets round the check.
        EXPECT_EQ(api.changeSettingsKX(nullptr, 0, message), KX_STATUS_INPUT_PARAM_ERROR);
        EXPECT_STREQ(message, "initSettings is empty");
        EXPECT_EQ(api.changeSettingsKX(empty, 1, message), KX_STATUS_INPUT_PARAM_ERROR);
        EXPECT_STREQ(message, "initSettings is empty");
        // One line for the null call and one for the empty call.
        EXPECT_EQ(box.logMatching("kxerror", "(KX_STATUS_INPUT_PARAM_ERROR): initSettings is empty")
                      .size(),
                  2u);
        EXPECT_EQ(api.changeSettingsKX(settings, 1, message), KX_STATUS_OK);
        EXPECT_STREQ(message, "Done");
        EXPECT_TRUE(box.logHasLine("kxapi", "=> changeSettingsKX(LogDebug:1, 1, message)"));
        EXPECT_TRUE(
            box.logHasLine("kxapi", "changeSettingsKX: Ok! Returning 0 (KX_STATUS_OK): Done"));
    }));
}

TEST(InterfaceFrame, DebugLinesFollowLogDebug) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        char message[64] = "";
        char off[] = "LogDebug:0";
        ASSERT_EQ(api.changeSettingsKX(off, 0, message), KX_STATUS_OK);
        // The call still succeeds and returns its status; with LogDebug:0 just its "Ok!" line is
        // missing from the log.
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        EXPECT_TRUE(box.logMatching("kxapi", "registerEventsKX: Ok!").empty());
        // Entry lines and errors are not debug lines.
        EXPECT_TRUE(box.logHasLine("kxapi", "=> registerEventsKX(value, value, value, message)"));
        // There is no session, so this is an easy way to produce a failure and see that its line
        // is written with debug logging off.
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_TRUE(box.logHasLine("kxapi",
                                   "exitKX: Failed! Returning 2 (KX_STATUS_ERROR): Not initiated"));
    }));
}

TEST(InterfaceFrame, TranslatedTextsAreCutToTheMessageCapacity) {
    Sandbox box;
    const std::string longText(100, 'L');
    // The translation is keyed by the English text, so any refusal with "Not initiated" returns
    // the long text. The file is written before the library is loaded in the child.
    box.writeFile("config/kxlang.ini", "[Lang]\nNot initiated=" + longText + "\n");
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load());
        char buffer[128];
        // The buffer is twice the size of the 64-byte message and filled with a marker, so a write
        // past the end lands in memory the test can inspect.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(api.logoutKX(buffer), KX_STATUS_ERROR);
        // 63 characters and the terminator fill the 64 bytes exactly. The comparison also proves
        // the terminator is there, since without it the string would run on into the marker bytes.
        EXPECT_EQ(std::string(buffer), longText.substr(0, 63));
        // Index 63 holds the terminator, so the first byte that must be untouched is 64.
        for (std::size_t i = 64; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 'Z') << "written beyond the message buffer at " << i;
        }
    }));
}

TEST(DriverLibrary, MissingEverywhere) {
    // RTLD_NOLOAD gives a handle just when the library is already in the process. If it isn't, the
    // next line tries a real load along the loader's search path. Either hit means the driver
    // can't be missing everywhere, and the case is skipped.
    void* visible = dlopen("libwirello.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* onPath = visible != nullptr ? visible : dlopen("libwirello.so.1", RTLD_LAZY);
    if (onPath != nullptr) {
        dlclose(onPath);
        GTEST_SKIP() << "a libwirello.so.1 is installed on the loader's path";
    }
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        // The copied library has no driver beside it, unlike the built one, whose directory also
        // holds libwirello.so.1.
        ASSERT_TRUE(api.load(isolatedLibrary(box)));
        char message[64] = "";
        char port[] = "Type:RS232;Name:127.0.0.1:1";
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Failed to get dll handle");
        // Two failed attempts are logged here, against one in the next case, where the copy in the
        // current directory is found after the first failure.
        EXPECT_EQ(box.logMatching("kxerror", "CWirello::loadTheComLibrary: dlerror: ").size(), 2u);
        EXPECT_TRUE(box.logHasLine("kxerror",
                                   "CWirello::loadTheComLibrary: Failed to open Wirello library"));
        EXPECT_TRUE(
            box.logHasLine("kxapi", "initKX: Failed! Returning 2: Failed to get dll handle"));
        // The driver failed to load after the callbacks were accepted, and still no session may
        // remain.
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
    }));
}

TEST(DriverLibrary, FoundOnlyInTheCurrentDirectory) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load(isolatedLibrary(box)));
        // The driver goes into the current directory and not beside the library, and it is not
        // preloaded, so initKX has to find the file itself.
        putFakeDriver(box.cwd());
        setenv("KXFAKE_RECORD", (box.path() + "/driver_calls.txt").c_str(), 1);
        char message[64] = "";
        char port[] = "Type:RS232;Name:127.0.0.1:1";
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_OK);
        EXPECT_STREQ(message, "Done");
        // The attempt before "./libwirello.so.1" fails and leaves one dlerror line, although
        // initKX as a whole succeeds.
        EXPECT_EQ(box.logMatching("kxerror", "CWirello::loadTheComLibrary: dlerror: ").size(), 1u);
        // RTLD_NODELETE keeps the driver mapped after dlclose, and RTLD_GLOBAL makes its symbols
        // available to libraries loaded later.
        EXPECT_TRUE(
            box.logHasLine("kxlogic",
                           "CWirello::loadTheComLibrary: Completed dlopen(./libwirello.so.1, "
                           "RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)"));
        EXPECT_EQ(api.exitKX(message), KX_STATUS_OK);
        // The driver gets just the name part of the port settings, and exitKX ends the session
        // with one "dini".
        EXPECT_EQ(driverCalls(box), (std::vector<std::string>{"initiate2 127.0.0.1:1", "dini"}));
    }));
}

TEST(DriverLibrary, StartFailureKeepsTheDriverTextAndCode) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load(libraryWithFakeDriver(box)));
        setenv("KXFAKE_INIT_RESULT", "2", 1);
        setenv("KXFAKE_INIT_TEXT", "Port could not be opened", 1);
        char message[64] = "";
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        char named[] = "Type:RS232;Name:127.0.0.1:1";
        EXPECT_EQ(api.initKX(named, nullptr, message), KX_STATUS_ERROR);
        // The driver's own text reaches the caller unchanged instead of being replaced by a
        // general one.
        EXPECT_STREQ(message, "Port could not be opened");
        EXPECT_TRUE(
            box.logHasLine("kxerror", "CWirello::initialize: my_kx_initiate returned error"));
        EXPECT_TRUE(box.logHasLine("kxerror",
                                   "CWirello::initialize: my_kx_initiate returned error, portName: "
                                   "127.0.0.1:1, ans: Port could not be opened, nReturn: 2"));
        // No port name: the driver chooses, and the line shows an empty name.
        char unnamed[] = "Type:RS232;Name:;";
        // The empty name closed by a semicolon is accepted, and the driver is called with a null
        // name, recorded as "(null)".
        EXPECT_EQ(api.initKX(unnamed, nullptr, message), KX_STATUS_ERROR);
        EXPECT_TRUE(
            box.logHasLine("kxerror",
                           "CWirello::initialize: my_kx_initiate returned error, portName: , ans: "
                           "Port could not be opened, nReturn: 2"));
        // A failed start is not followed by "dini", and the first failure doesn't stop the second
        // initKX from trying again.
        EXPECT_EQ(driverCalls(box),
                  (std::vector<std::string>{"initiate2 127.0.0.1:1", "initiate2 (null)"}));
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
    }));
}

TEST(SessionLifecycle, AlreadyInitiatedExitTwiceAndInitAgain) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load(libraryWithFakeDriver(box)));
        char message[64] = "";
        char port[] = "Type:RS232;Name:127.0.0.1:1";
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        ASSERT_EQ(api.initKX(port, nullptr, message), KX_STATUS_OK);
        EXPECT_TRUE(box.logHasLine("kxapi", "initKX: Ok! Returning 0 (KX_STATUS_OK): Done"));

        // A second initKX is a warning, not an error: the running session is kept, and the driver
        // calls checked at the end show no extra start.
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_WARNING);
        EXPECT_STREQ(message, "Already initiated");
        // Warnings are written to the error log as well.
        EXPECT_TRUE(box.logHasLine(
            "kxerror", "initKX: Warning! Returning 3 (KX_STATUS_WARNING): Already initiated"));

        // Starts at 9 so that the 0 must have been written by the call. Initiated is not the same
        // as open: before a login the call succeeds and reports 0, whereas without a session it
        // fails with status 2.
        int open = 9;
        EXPECT_EQ(api.isOpenKX(&open, message), KX_STATUS_OK);
        EXPECT_EQ(open, 0);
        EXPECT_TRUE(
            box.logHasLine("kxapi", "isOpenKX: Ok! Returning 0 (KX_STATUS_OK): open=0: Done"));

        EXPECT_EQ(api.exitKX(message), KX_STATUS_OK);
        EXPECT_STREQ(message, "Done");
        EXPECT_TRUE(box.logHasLine("kxapi", "exitKX: Ok! Returning 0 (KX_STATUS_OK): Done"));
        // The first exit ended the session, so the second is refused like any call without one.
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");

        // exit forgot the callbacks; after a new registration the driver loads again.
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "No callback defined");
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        EXPECT_EQ(api.initKX(port, nullptr, message), KX_STATUS_OK);
        EXPECT_EQ(api.exitKX(message), KX_STATUS_OK);
        // Two complete pairs and nothing else: the repeated initKX, the second exitKX and the
        // initKX without callbacks did not reach the driver.
        EXPECT_EQ(driverCalls(box), (std::vector<std::string>{"initiate2 127.0.0.1:1", "dini",
                                                              "initiate2 127.0.0.1:1", "dini"}));
        // Each of the two successful exits released the driver once.
        EXPECT_EQ(box.logMatching("kxlogic", "CWirello::exit: Calling freeTheComLibrary").size(),
                  2u);
    }));
}

TEST(SessionLifecycle, UnloadEndsAnInitiatedSessionAndWritesTheBanners) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load(libraryWithFakeDriver(box)));
        char message[64] = "";
        char port[] = "Type:RS232;Name:127.0.0.1:1";
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        ASSERT_EQ(api.initKX(port, nullptr, message), KX_STATUS_OK);
        // The session is deliberately left open. Unloading destroys the session object, whose
        // destructor must end the session as exitKX would have done.
        api.unload();
        EXPECT_TRUE(box.logHasLine("kxapi", "C API Loaded"));
        EXPECT_TRUE(box.logHasLine("kxapi", "C API Unloaded"));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CKXLogics::~CKXLogics: Calling exitCom."));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CKXLogics::~CKXLogics: exitCom ans=Done"));
        // The single "dini" shows that the driver was closed exactly once during the unload.
        EXPECT_EQ(driverCalls(box), (std::vector<std::string>{"initiate2 127.0.0.1:1", "dini"}));
    }));
}

// The counterpart of the case above: with no session the destructor has nothing to end, so exitCom
// must not appear in the log.
TEST(SessionLifecycle, UnloadWithoutInitTouchesNoDriver) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        box.enter();
        KxApi api;
        ASSERT_TRUE(api.load(libraryWithFakeDriver(box)));
        api.unload();
        EXPECT_TRUE(box.logHasLine("kxapi", "C API Loaded"));
        EXPECT_TRUE(box.logHasLine("kxapi", "C API Unloaded"));
        EXPECT_TRUE(box.logMatching("kxlogic", "exitCom").empty());
        // The driver is already loaded and ready to record, so an empty list means that neither
        // loading nor unloading the library called it.
        EXPECT_TRUE(driverCalls(box).empty());
    }));
}

}  // namespace
