// Every interface function called from C through the public header, before initKX.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "header_calls.h"
#include "temp_dir.h"

namespace {

// Has header_calls.c make its calls inside a temporary directory, then compares every record with
// a table keyed by call label. The environment and working directory must be set before that,
// because the library is opened within kxCallEveryFunction. A call added there needs an entry here
// as well. Some calls are also checked for what they did to their output argument.
struct Expected {
    int code;
    const char* message;
};

TEST(PublicHeaderCalls, EveryFunctionAnswersBeforeInit) {
    TempDir dir;
    // The library writes its logs from the moment it is loaded: keep them in here.
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("KXLOGS", dir.path().c_str(), 1);
    ::setenv("KXCONFIG", dir.path().c_str(), 1);
    ::unsetenv("LOGFILE");
    // Files written under a relative path land in the temporary directory too.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);

    // Left uninitialised on purpose of use: only the first count entries are filled and read.
    KxCallRecord records[KX_CALL_RECORDS];
    char error[256] = "";
    // KX_LIB_DIR must be a string literal, since it is joined with the file name at compile time.
    const int count =
        kxCallEveryFunction(KX_LIB_DIR "/libkxlogics.so.2", records, error, sizeof error);
    // A result of -1 means the library or one of its symbols was not found, and error says which.
    ASSERT_GT(count, 0) << error;

    const std::string notInitiated = "Not initiated";
    // The codes are those of the public header: 0 is KX_STATUS_OK, 2 KX_STATUS_ERROR and 4
    // KX_STATUS_INPUT_PARAM_ERROR. Calls with a bad argument give 4 even though the library is not
    // initiated.
    const std::map<std::string, Expected> expected = {
        {"initKX", {2, "Port type not implemented"}},
        {"changeSettingsKX", {4, "unknown durationType"}},
        {"registerEventsKX", {4, "empty callbacks"}},
        {"registerEvents2KX", {4, "empty callbacks"}},
        {"registerEvents23KX", {4, "empty callbacks"}},
        {"registerEvents3KX", {0, "Done"}},
        {"exitKX", {2, "Not initiated"}},
        {"loginKX", {2, "Not initiated"}},
        {"loginStrKX", {2, "Not initiated"}},
        {"logoutKX", {2, "Not initiated"}},
        {"isOpenKX", {2, "Not initiated"}},
        {"infoKX", {2, "Not initiated"}},
        {"enablePayinKX", {2, "Not initiated"}},
        {"disablePayinKX", {2, "Not initiated"}},
        {"depositKX", {2, "Not initiated"}},
        {"dispenseKX", {4, "amountRest parameter is null"}},
        {"askPayoutKX", {2, "Not initiated"}},
        {"askPayout2KX", {2, "Not initiated"}},
        {"payoutKX", {2, "Not initiated"}},
        {"payout2KX", {4, "amountRest parameter is null"}},
        {"amountDueKX", {2, "Not initiated"}},
        {"changeKX", {2, "Not initiated"}},
        {"regretKX", {2, "Not initiated"}},
        {"resetKX", {2, "Not initiated"}},
        {"resetKX(NULL)", {4, "untouched"}},
    };
    // With distinct labels, an equal count and a match for every record together show that no
    // expected call is missing.
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    for (int i = 0; i < count; ++i) {
        const KxCallRecord& record = records[i];
        const auto it = expected.find(record.name);
        // Must stop the test here, as the lines below use the entry found.
        ASSERT_NE(it, expected.end()) << record.name;
        EXPECT_EQ(record.code, it->second.code) << record.name;
        EXPECT_STREQ(record.message, it->second.message) << record.name;
        const std::string name = record.name;
        // header_calls.c presets these outputs to 5 and 7, so 0 can only come from the library.
        if (name == "isOpenKX" || name == "infoKX") {
            EXPECT_EQ(record.output, 0) << name << " clears its output when not initiated";
        }
        if (name == "infoKX") {
            EXPECT_TRUE(record.textsEmpty);
        }
        // The value preset before the call; a 0 here would mean that the library had written to
        // it.
        if (name == "askPayout2KX") {
            EXPECT_EQ(record.output, 33) << "amountRest untouched";
        }
        if (name == "amountDueKX") {
            EXPECT_EQ(record.output, 44) << "amountRest untouched";
        }
    }
}

}  // namespace
