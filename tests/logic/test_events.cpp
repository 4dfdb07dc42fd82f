// Events to the cash register: status-event log suppression, error texts and
// codes, cash-level records, the level-warning filter, cash-session texts,
// buffer sizes, and the counter of running callbacks.
#include <random>
#include <thread>

#include "logic/level_warnings.h"
#include "logic_test_support.h"
#include "support/case_names.h"

using namespace logictest;

namespace {

// Calls the event senders and their parsers directly, without a device message around them, and
// checks what the registered callbacks receive and what reaches the kxlogic, kxapi and kxerror
// logs. A sender parses the device text, logs the values and calls its callback; a cash-level
// record serves two callbacks and first passes a date and denomination filter. The parsers return
// 0 for success and 2 for failure. The senders share the decimals setting, the low-level warning
// state, the memory of the last logged status event and the counter of running callbacks, so the
// tests set these before a call.
class EventsTest : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        registerAllCallbacks();
        g_nLoggSendEvents = 1;
        // Two decimals turn a denomination of 20 into 2000 smallest units, the value that the
        // cash-level tests expect.
        g_nCurrencyDecimals = 2;
    }
};

// Suppression concerns the log lines and not the callback, which runs for both calls. A line is
// written again when a request was sent in between or when a value differs from the last logged
// event.
TEST_F(EventsTest, IdenticalStatusEventsAreLoggedOnceButAlwaysCalled) {
    sendStatusEvent(1500, 0, 1);
    sendStatusEvent(1500, 0, 1);
    EXPECT_EQ(Recorder::instance().events("status").size(), 2u);
    EXPECT_EQ(countLines("kxlogic", "sendStatusEvent: amount=1500, status=0, mode=1"), 1);
    EXPECT_EQ(countLines("kxapi", "StatusEvent: amount=1500, status=0, mode=1"), 1);

    // Set by hand in place of a real request. It makes the same values count as new for both logs,
    // hence 2 lines in each.
    g_bMessageSentSinceLastLoggedStatusEvent = true;  // a request in between
    sendStatusEvent(1500, 0, 1);
    EXPECT_EQ(countLines("kxlogic", "sendStatusEvent: amount=1500, status=0, mode=1"), 2);
    EXPECT_EQ(countLines("kxapi", "StatusEvent: amount=1500, status=0, mode=1"), 2);

    sendStatusEvent(1500, 1, 1);  // changed
    EXPECT_EQ(countLines("kxlogic", "sendStatusEvent: amount=1500, status=1, mode=1"), 1);
}

// The setting switches the suppression off, so two identical events give two lines.
TEST_F(EventsTest, LoggEveryCallbackLogsEveryStatusEvent) {
    g_nLoggEveryCallback = 1;
    sendStatusEvent(7, 3, 1);
    sendStatusEvent(7, 3, 1);
    EXPECT_EQ(countLines("kxlogic", "sendStatusEvent: amount=7, status=3, mode=1"), 2);
}

// An event of another kind between two equal status events ends the suppression, which keeps the
// order of events readable in the log.
TEST_F(EventsTest, OtherEventsMakeTheNextStatusEventLogged) {
    sendStatusEvent(5, 0, 1);
    sendCashSessionEvent("Kovan busy");
    sendStatusEvent(5, 0, 1);
    EXPECT_EQ(countLines("kxlogic", "sendStatusEvent: amount=5, status=0, mode=1"), 2);
}

// The setting governs logging alone: the callbacks still receive all five events, with the
// cash-level record giving two of them. An error is written to kxlogic and kxerror regardless,
// under the short name ErrorEvent.
TEST_F(EventsTest, WithoutLoggSendEventsOnlyTheErrorLineIsWritten) {
    g_nLoggSendEvents = 0;
    sendStatusEvent(5, 0, 1);
    sendErrorEvent("ERROR CODE KX 17");
    sendCashLevelEvent("05 20 Banknotes  ");
    sendCashSessionEvent("BO/WD00002000");

    EXPECT_EQ(Recorder::instance().events().size(), 5u);  // status, error, level, warning, session
    const std::string error =
        "ErrorEvent: errorCode=17, errorText=Error Code 17, extInfo=ErrorInfo Not set";
    EXPECT_TRUE(hasLine("kxlogic", error));
    EXPECT_TRUE(hasLine("kxerror", error));
    // Searches for parts of lines, so StatusEvent also catches a line that begins with
    // sendStatusEvent. The short error line passes the last check because the full word
    // sendErrorEvent is what is searched for.
    for (const std::string stem : {"kxlogic", "kxapi"}) {
        for (const std::string& text : logTexts(stem)) {
            EXPECT_EQ(text.find("StatusEvent"), std::string::npos) << text;
            EXPECT_EQ(text.find("CashLevelEvent"), std::string::npos) << text;
            EXPECT_EQ(text.find("LevelWarningEvent"), std::string::npos) << text;
            EXPECT_EQ(text.find("CashSessionEvent"), std::string::npos) << text;
            EXPECT_EQ(text.find("sendErrorEvent"), std::string::npos) << text;
        }
    }
    EXPECT_FALSE(hasLine("kxapi", error));
}

// With the setting on, the kxlogic line changes its prefix to sendErrorEvent and kxapi gets a line
// as well; kxerror stays the same as without it.
TEST_F(EventsTest, ErrorEventWithLoggSendEventsWritesAllThreeLines) {
    sendErrorEvent("ERROR CODE KX 17");
    const std::string values = "errorCode=17, errorText=Error Code 17, extInfo=ErrorInfo Not set";
    EXPECT_TRUE(hasLine("kxerror", "ErrorEvent: " + values));
    EXPECT_TRUE(hasLine("kxlogic", "sendErrorEvent: " + values));
    EXPECT_TRUE(hasLine("kxapi", "ErrorEvent: " + values));

    const auto errors = Recorder::instance().events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].a, 17);
    EXPECT_EQ(errors[0].texts[0], "Error Code 17");
    EXPECT_EQ(errors[0].texts[1], "ErrorInfo Not set");
}

// The code is read from the two characters behind the fixed words. 7x gives 7 because reading
// stops at the first non-digit, x7 has no leading number and fails, and -1 does convert but is
// refused as negative with its own message.
TEST_F(EventsTest, ErrorCodeReading) {
    struct Case {
        const char* text;
        short result;
        int code;
        const char* logged;  // error line, or nullptr
    };
    const Case cases[] = {
        {"ERROR CODE KX 00", 0, 0, nullptr},
        {"ERROR CODE KX 17", 0, 17, nullptr},
        {"ERROR CODE KX 7x and more", 0, 7, nullptr},
        {"ERROR CODE KX x7", 2, 0, "getErrorCode: errCode atoi-conversion failed"},
        {"ERROR CODE KX -1", 2, 0, "getErrorCode: invalid errorCode from: ERROR CODE KX -1"},
        {"ERROR 10c", 2, 0, "getErrorCode: wrong message length: ERROR 10c"},
        {"", 2, 0, "getErrorCode: wrong message length: "},
    };
    for (const Case& c : cases) {
        // An impossible start value proves that the function also writes the code when it fails:
        // the failing rows expect 0, not -99.
        int code = -99;
        EXPECT_EQ(getErrorCode(c.text, code), c.result) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        if (c.logged != nullptr) {
            EXPECT_TRUE(hasLine("kxerror", c.logged)) << c.text;
        }
    }
}

// A text that is too short is logged as an error but does not cancel the event. The cash register
// is told with code 0, the same number that a text ending in 00 gives.
TEST_F(EventsTest, ShortErrorTextGivesCodeZero) {
    sendErrorEvent("ERROR 10c!");
    EXPECT_TRUE(hasLine("kxerror", "getErrorCode: wrong message length: ERROR 10c!"));
    const auto errors = Recorder::instance().events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].a, 0);
    EXPECT_EQ(errors[0].texts[0], "Error Code 0");
}

// A record and what the parser must make of it. When result is not 0, just the result and the
// warning state are compared, so the value fields of those rows are fillers.
struct LevelCase {
    const char* name;
    const char* record;
    int decimals;
    short result;
    int numberOf;
    long denomination;
    int warningType;
    const char* denominationText;
    const char* warningMessage;
    int stateAfter;  // low-level warning state, starting from LOW_LEVEL_WARNING_FALSE
};

// Prints the row's name instead of its bytes when a case fails.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class CashLevelTest : public EventsTest, public ::testing::WithParamInterface<LevelCase> {};

// The outputs start at -1 so that a value which was not written cannot pass as a parsed one. The
// state is compared before the early return, because some failing records change it and others do
// not.
TEST_P(CashLevelTest, ParsesTheRecord) {
    const LevelCase& c = GetParam();
    g_nCurrencyDecimals = c.decimals;
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_FALSE;
    int numberOf = -1;
    long denomination = -1;
    int warningType = -1;
    std::string typeText;
    std::string denominationText;
    std::string warningMessage;
    EXPECT_EQ(getCashLevels(c.record, numberOf, denomination, warningType, typeText,
                            denominationText, warningMessage),
              c.result);
    EXPECT_EQ(g_nCurrentLowLevelWarningState.load(), c.stateAfter);
    // A failed parse promises nothing about its output values, so they are not looked at.
    if (c.result != 0)
        return;
    EXPECT_EQ(numberOf, c.numberOf);
    EXPECT_EQ(denomination, c.denomination);
    EXPECT_EQ(warningType, c.warningType);
    EXPECT_EQ(denominationText, c.denominationText);
    EXPECT_EQ(warningMessage, c.warningMessage);
}

// Two digits and a blank start a low record: 05 20 is a count of 5 and 20 * 100 = 2000, with
// warning type 2, or type 1 when the count is 0. A longer digit run such as 100 is a high record
// with type 3 and the fixed count 999. The state becomes 3 as soon as the low form is recognised,
// so 0a 20 fails and still sets it, whereas A5 20 leaves it at 0. A scaled value beyond the range,
// as with 400 decimals, is a failure.
INSTANTIATE_TEST_SUITE_P(
    Records, CashLevelTest,
    ::testing::Values(
        LevelCase{"Low", "05 20 Banknotes  ", 2, 0, 5, 2000, 2, "20", "20 Low (5 Left)", 3},
        LevelCase{"LowTwoDigits", "12 10/20 notes   ", 2, 0, 12, 1000, 2, "10/20",
                  "10/20 Low (12 Left)", 3},
        LevelCase{"EmptyFraction", "00 0,50 coins    ", 2, 0, 0, 50, 1, "0,50", "0,50 Empty", 3},
        LevelCase{"FractionWithPoint", "03 0.05          ", 2, 0, 3, 5, 2, "0.05",
                  "0.05 Low (3 Left)", 3},
        LevelCase{"NoDecimals", "09 20            ", 0, 0, 9, 20, 2, "20", "20 Low (9 Left)", 3},
        LevelCase{"High", "100 High level   ", 2, 0, 999, 10000, 3, "100", "100 High ( High level)",
                  0},
        LevelCase{"HighWithoutFreeText", "5000            ", 2, 0, 999, 500000, 3, "5000",
                  "5000 High ()", 0},
        LevelCase{"CountNotANumber", "0a 20 Banknotes  ", 2, 2, 0, 0, 0, "", "", 3},
        LevelCase{"SingleDigitBeforeSeparator", "05 5,00 coins    ", 2, 2, 0, 0, 0, "", "", 3},
        LevelCase{"NoDenomination", "05 Banknotes     ", 2, 2, 0, 0, 0, "", "", 3},
        LevelCase{"FirstNotADigit", "A5 20 Banknotes  ", 2, 2, 0, 0, 0, "", "", 0},
        LevelCase{"TooShort", "05 20", 2, 2, 0, 0, 0, "", "", 0},
        LevelCase{"Empty", "", 2, 2, 0, 0, 0, "", "", 0},
        LevelCase{"HighWithoutValue", "0,x              ", 2, 2, 0, 0, 0, "", "", 0},
        LevelCase{"ScaledValueTooLarge", "05 20            ", 400, 2, 0, 0, 0, "", "", 3},
        LevelCase{"VeryLongDigitRun", "05 99999999999999999999999999999999", 2, 2, 0, 0, 0, "", "",
                  3}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// The outputs are of no interest here; the log must tell the failures apart. A bad denomination
// leaves two lines, one from getDenomination with the text it could not convert and one from its
// caller.
TEST_F(EventsTest, CashLevelParsingFailuresAreLogged) {
    int n = 0;
    long d = 0;
    int w = 0;
    std::string a, b, c;
    getCashLevels("0a 20 Banknotes  ", n, d, w, a, b, c);
    EXPECT_TRUE(hasLine("kxerror", "getCashLevels: strNumberOf conversion failed"));
    getCashLevels("05 5,00 coins    ", n, d, w, a, b, c);
    EXPECT_TRUE(hasLine("kxerror",
                        "ckxlogics.getDenomination: strDenomination conversion failed "
                        "(denom=0), strDenomination = 5,00"));
    EXPECT_TRUE(hasLine("kxerror", "getCashLevels: getDenomination failed"));
    getCashLevels("A5 20 Banknotes  ", n, d, w, a, b, c);
    EXPECT_TRUE(
        hasLine("kxerror", "getCashLevels: First character in message string is not numeric"));
}

// The level event comes before the warning event, and both carry the complete record as their last
// text. The argument order differs: level has denomination then count, warning has type,
// denomination, count.
TEST_F(EventsTest, CashLevelEventCallsBothCallbacksInOrder) {
    sendCashLevelEvent("05 20 Banknotes  ");
    const auto events = Recorder::instance().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "level");
    EXPECT_EQ(events[0].a, 2000);
    EXPECT_EQ(events[0].b, 5);
    EXPECT_EQ(events[0].texts[0], "05 20 Banknotes  ");
    EXPECT_EQ(events[1].kind, "warning");
    EXPECT_EQ(events[1].a, 2);
    EXPECT_EQ(events[1].b, 2000);
    EXPECT_EQ(events[1].c, 5);
    EXPECT_EQ(events[1].texts,
              (std::vector<std::string>{"Low", "20", "20 Low (5 Left)", "05 20 Banknotes  "}));
    EXPECT_TRUE(hasLine(
        "kxlogic", "sendCashLevelEvent: denomination=2000, numberOf=5, extInfo=05 20 Banknotes  "));
    EXPECT_TRUE(hasLine(
        "kxapi", "CashLevelEvent: denomination=2000, numberOf=5, extInfo=05 20 Banknotes  "));
    EXPECT_TRUE(hasLine("kxapi",
                        "LevelWarningEvent: warningType=2, denomination=2000, numberOf=5, "
                        "typeString=Low, denominationString=20, warningMessage=20 Low (5 "
                        "Left), extInfo=05 20 Banknotes  "));
}

// The parser alone leaves the state untouched for this record, as its row in the table shows. The
// sender is what marks the levels as low after a failure, here from 1 to 3, and it returns the
// parser's 2.
TEST_F(EventsTest, FailedCashLevelRecordRaisesNothingAndMarksLevelsLow) {
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_FALSE_PENDING;
    EXPECT_EQ(sendCashLevelEvent("A5 20 Banknotes  "), 2);
    EXPECT_TRUE(Recorder::instance().events().empty());
    EXPECT_EQ(g_nCurrentLowLevelWarningState.load(), LOW_LEVEL_WARNING_TRUE);
    EXPECT_TRUE(hasLine("kxlogic",
                        "sendCashLevelEvent: Updating g_nCurrentLowLevelWarningState: 1 - "
                        "> 3 (LOW_LEVEL_WARNING_TRUE)"));
}

// A high record says nothing about low levels, so the state stays false even though a warning is
// raised. The 999 stands in for a count, which such a record does not contain.
TEST_F(EventsTest, HighRecordLeavesLowLevelStateAlone) {
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_FALSE;
    sendCashLevelEvent("100 High level   ");
    EXPECT_EQ(g_nCurrentLowLevelWarningState.load(), LOW_LEVEL_WARNING_FALSE);
    const auto warnings = Recorder::instance().events("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].a, 3);
    EXPECT_EQ(warnings[0].b, 10000);
    EXPECT_EQ(warnings[0].c, 999);
}

TEST_F(EventsTest, UnregisteredCallbacksAreSkipped) {
    // The two cash-level callbacks are independent: without the first, the warning still arrives.
    // The kxapi line belongs to the call itself and is missing together with it.
    g_fCashLevelCallback = nullptr;
    sendCashLevelEvent("05 20 Banknotes  ");
    EXPECT_TRUE(Recorder::instance().events("level").empty());
    EXPECT_EQ(Recorder::instance().events("warning").size(), 1u);
    EXPECT_EQ(
        countLines("kxapi",
                   "CashLevelEvent: denomination=2000, numberOf=5, extInfo=05 20 Banknotes  "),
        0);

    g_fStatusCallback = nullptr;
    g_fErrorCallback = nullptr;
    g_fLevelWarningCallback = nullptr;
    g_fCashSessionCallback = nullptr;
    // Without a callback a sender still parses its text and returns 0, since a missing
    // registration is not an error.
    EXPECT_EQ(sendStatusEvent(1, 0, 1), 0);
    EXPECT_EQ(sendErrorEvent("ERROR CODE KX 01"), 0);
    EXPECT_EQ(sendCashSessionEvent("BO/WD00000001"), 0);
    EXPECT_EQ(sendCashLevelEvent("05 20 Banknotes  "), 0);
    // Still the one warning from the first part; the four senders after it added nothing.
    EXPECT_EQ(Recorder::instance().events().size(), 1u);
    EXPECT_EQ(g_nInsideCallbackFunctions.load(), 0);
}

// One filter text tried against a denomination and a day. The day is passed in as text, so the
// result does not depend on when the test runs.
struct FilterCase {
    const char* name;
    const char* filter;
    long denomination;
    const char* today;
    bool matches;
};

// The printed name may also end up in the test name, so it should stay unique among the rows.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterTest : public EventsTest, public ::testing::WithParamInterface<FilterCase> {};

// The filter is a comma-separated list of date:denomination entries. It matches when one entry has
// the wanted denomination and a date that is not later than today.
TEST_P(FilterTest, Matches) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(kxLevelWarningFilterMatches(c.filter, c.denomination, c.today), c.matches);
}

// 20240101:2000 matches from that day on, so 20231231 is one day too early. An entry that does not
// match does not end the search: the one for 2099 is passed over and the next one decides. 2024011
// would compare as earlier than 20250101, so it is the missing eighth digit that makes it fail.
// Malformed or empty entries match nothing, while a blank before the denomination is accepted.
INSTANTIATE_TEST_SUITE_P(
    Entries, FilterTest,
    ::testing::Values(
        FilterCase{"SameDay", "20240101:2000", 2000, "20240101", true},
        FilterCase{"LaterDay", "20240101:2000", 2000, "20250615", true},
        FilterCase{"DayBefore", "20240101:2000", 2000, "20231231", false},
        FilterCase{"OtherDenomination", "20240101:2000", 1000, "20240101", false},
        FilterCase{"SevenDigitDate", "2024011:2000", 2000, "20250101", false},
        FilterCase{"NineDigitDate", "202401011:2000", 2000, "20250101", false},
        FilterCase{"SecondEntryMatches", "20240101:1000,20240101:2000", 2000, "20240101", true},
        FilterCase{"FutureEntryThenMatching", "20990101:2000,20240101:2000", 2000, "20240101",
                   true},
        FilterCase{"TrailingComma", "20240101:2000,", 2000, "20240101", true},
        FilterCase{"GarbageAfterOtherEntry", "20240101:1000,garbage", 2000, "20240101", false},
        FilterCase{"Garbage", "garbage", 2000, "20240101", false},
        FilterCase{"ColonOnly", ":", 2000, "20240101", false},
        FilterCase{"SeparatorsOnly", ",,,:,:", 2000, "20240101", false},
        FilterCase{"NoDenomination", "20240101:", 2000, "20240101", false},
        FilterCase{"BlankBeforeDenomination", "20240101: 2000", 2000, "20240101", true},
        FilterCase{"Empty", "", 2000, "20240101", false}),
    kxtest::PrintedCaseName());

// A filtered record is a success, so the sender returns 0. It is still evaluated for the warning
// state, which becomes true; the filter withholds just the events and their log lines.
TEST_F(EventsTest, FilterSuppressesEventsOfMatchingRecordsFromItsDate) {
    g_strLevelWarningFilter.set("20240101:2000");
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_FALSE;
    EXPECT_EQ(sendCashLevelEvent("05 20 Banknotes  "), 0);
    EXPECT_TRUE(Recorder::instance().events().empty());
    EXPECT_EQ(g_nCurrentLowLevelWarningState.load(), LOW_LEVEL_WARNING_TRUE);
    for (const std::string& text : logTexts("kxlogic"))
        EXPECT_EQ(text.find("sendCashLevelEvent: denomination"), std::string::npos);

    // An entry whose date lies in the future does not suppress yet; other denominations pass.
    g_strLevelWarningFilter.set("29991231:2000,20240101:1000");
    // The first entry has the right denomination but a far future date, the second a date in the
    // past but another denomination. Neither half may count for the other, so both events come.
    sendCashLevelEvent("05 20 Banknotes  ");
    EXPECT_EQ(Recorder::instance().events().size(), 2u);
}

// The filter compares dates of eight digits, so today's date must have leading zeros in month and
// day: the fifth of March has to end in 0305.
TEST(LevelWarningDate, TodayHasEightDigits) {
    const std::string today = kxTodayYYYYMMDD();
    ASSERT_EQ(today.size(), 8u);
    EXPECT_EQ(today.find_first_not_of("0123456789"), std::string::npos);
}

// The two value fields matter when result is 0; for a refused text they are fillers and are not
// compared.
struct SessionCase {
    const char* text;
    short result;
    short infoType;
    int amount;
};

// There is no name field, so the text itself identifies the row. The brackets make the empty text
// and trailing blanks visible.
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class SessionInfoTest : public EventsTest, public ::testing::WithParamInterface<SessionCase> {};

// On failure the log line is checked instead of the values, since the parser makes no promise
// about them.
TEST_P(SessionInfoTest, Parses) {
    const SessionCase& c = GetParam();
    short infoType = -1;
    int amount = -1;
    EXPECT_EQ(getSessionInfo(c.text, infoType, amount), c.result);
    if (c.result == 0) {
        EXPECT_EQ(infoType, c.infoType);
        EXPECT_EQ(amount, c.amount);
    } else {
        EXPECT_TRUE(hasLine("kxerror", "getSessionInfo: Unknown infoType"));
    }
}

// The first five characters select the type and the digits behind them are the amount, 00002000 =
// 2000. Missing digits or letters give 0 without an error, and text after the number is ignored.
// The prefix is case-sensitive and must be complete. The busy text has amount 0 even though a
// number follows it.
INSTANTIATE_TEST_SUITE_P(Texts, SessionInfoTest,
                         ::testing::Values(SessionCase{"BO/WD00002000", 0, BO_WITHDRAWAL, 2000},
                                           SessionCase{"BO/RF00000100 extra", 0, BO_REFILL, 100},
                                           SessionCase{"CR/WD", 0, CR_WITHDRAWAL, 0},
                                           SessionCase{"CR/RF12", 0, CR_REFILL, 12},
                                           SessionCase{"CR/RFabc", 0, CR_REFILL, 0},
                                           SessionCase{"Kovantrix busy 1234", 0, KX_BUSY, 0},
                                           SessionCase{"bo/wd00002000", 2, 0, 0},
                                           SessionCase{"BO/W", 2, 0, 0}, SessionCase{"", 2, 0, 0}),
                         kxtest::PrintedCaseName());

// The amount in the log and in the event is the number 1234, without the leading zeros of the
// text. The type appears in the log as the plain number 3, which is CR_REFILL.
TEST_F(EventsTest, CashSessionEventLogsAndCalls) {
    sendCashSessionEvent("CR/RF00001234");
    EXPECT_TRUE(
        hasLine("kxlogic", "sendCashSessionEvent: infoType=3, amount=1234, extInfo=CR/RF00001234"));
    EXPECT_TRUE(
        hasLine("kxapi", "CashSessionEvent: infoType=3, amount=1234, extInfo=CR/RF00001234"));
    const auto sessions = Recorder::instance().events("session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].a, CR_REFILL);
    EXPECT_EQ(sessions[0].b, 1234);
}

// The callback texts have fixed limits: 19 characters for the session text and the denomination,
// 63 for the record and the warning message. A longer text is cut and the event still goes out.
// Changing a limit changes what the cash register receives.
TEST_F(EventsTest, LongTextsAreCutToTheCallbackBuffers) {
    const std::string session = "BO/WD00002000" + std::string(17, 'x');  // 30 characters
    sendCashSessionEvent(session);
    const auto sessions = Recorder::instance().events("session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].texts[0], session.substr(0, 19));

    const std::string record = "05 20 " + std::string(100, 'n');
    sendCashLevelEvent(record);
    const auto levels = Recorder::instance().events("level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].texts[0], record.substr(0, 63));
    const auto warnings = Recorder::instance().events("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].texts[3], record.substr(0, 63));

    const std::string longDenomination = "05 " + std::string(30, '1') + "/";
    // With no decimals the clamped value is not multiplied. With two, a digit run of this size
    // would exceed the range and the record would be refused, as the table row with the long run
    // shows.
    g_nCurrencyDecimals = 0;
    Recorder::instance().clear();
    sendCashLevelEvent(longDenomination);  // value clamps, text is cut to 19
    const auto cut = Recorder::instance().events("warning");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].texts[1], std::string(19, '1'));
    // The message is built from the full denomination before that is cut, so all 30 digits and the
    // slash appear here while the separate text ends after 19.
    EXPECT_EQ(cut[0].texts[2], std::string(30, '1') + "/ Low (5 Left)");

    Recorder::instance().clear();
    sendCashLevelEvent("500 " + std::string(90, 'h'));  // warning message of 100 characters
    const auto high = Recorder::instance().events("warning");
    ASSERT_EQ(high.size(), 1u);
    // 11 characters of heading and 52 of the free text make up the limit of 63; the closing
    // bracket is cut off.
    EXPECT_EQ(high[0].texts[2], "500 High ( " + std::string(52, 'h'));
}

// Device text reaches both the callback buffers and the log, so in neither place may it serve as a
// format string: %s would read and %n would write through arguments that do not exist. Both texts
// are shorter than their limits, so cutting plays no part in the comparison.
TEST_F(EventsTest, DeviceTextsAreCopiedLiterally) {
    const std::string record = "05 20 %s%n%x%d%%";
    sendCashLevelEvent(record);
    const auto levels = Recorder::instance().events("level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].texts[0], record);
    EXPECT_TRUE(
        hasLine("kxlogic", "sendCashLevelEvent: denomination=2000, numberOf=5, extInfo=" + record));

    sendCashSessionEvent("Kovan%s%n%s");
    const auto sessions = Recorder::instance().events("session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].texts[0], "Kovan%s%n%s");
}

// The Recorder notes the counter while it is being called. The value 1 for both events of the
// cash-level record shows that the counter is lowered after the first callback before the second
// one starts.
TEST_F(EventsTest, CounterIsRaisedDuringEachCallback) {
    sendStatusEvent(1, 0, 1);
    sendErrorEvent("ERROR CODE KX 05");
    sendCashLevelEvent("05 20 Banknotes  ");
    sendCashSessionEvent("BO/WD00002000");
    const auto events = Recorder::instance().events();
    ASSERT_EQ(events.size(), 5u);
    for (const Event& event : events)
        EXPECT_EQ(event.insideCount, 1) << event.kind;
    EXPECT_EQ(g_nInsideCallbackFunctions.load(), 0);
}

// Highest number of callbacks seen running at once. It sits at namespace scope because the
// callback is a plain function pointer and cannot carry state.
std::atomic<int> g_maxInside{0};
void slowStatus(int, short, short) {
    const int now = g_nInsideCallbackFunctions.load();
    int seen = g_maxInside.load();
    // Raises the maximum without a lock. A failed exchange reloads seen with the current value:
    // with now at 3 and another thread having just stored 4, seen becomes 4 and the loop ends
    // without lowering it.
    while (now > seen && !g_maxInside.compare_exchange_weak(seen, now)) {
    }
    // Keeps the callback open for a moment, which makes it likely that calls from several threads
    // overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// 8 threads make 20 calls each, 160 in total. A lost update in the counter would leave it off zero
// after the joins. The maximum can lie between 1 and 8: overlap depends on the scheduler, so more
// than 1 is not demanded.
TEST_F(EventsTest, CounterCountsCallbacksOnManyThreads) {
    g_fStatusCallback = &slowStatus;
    g_maxInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i)
                sendStatusEvent(i, 0, 1);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(g_nInsideCallbackFunctions.load(), 0);
    EXPECT_GE(g_maxInside.load(), 1);
    EXPECT_LE(g_maxInside.load(), 8);
}

// Random texts of up to 90 characters with a fixed seed go through the parsers, the filter and the
// senders; what counts is that nothing crashes and the counter returns to 0.
TEST_F(EventsTest, ParsersAcceptAnyInput) {
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> length(0, 90);
    std::uniform_int_distribution<int> pick(0, 99);
    const std::string likely = "0123456789 ,./:BOCRWDFKovan";
    auto randomText = [&] {
        std::string text;
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            const int p = pick(random);
            // About four fifths of the characters come from the set that real records use, so that
            // many texts get past the first checks. The rest are arbitrary bytes, and adding 1
            // after the remainder keeps them from being zero.
            text.push_back(p < 80 ? likely[static_cast<std::size_t>(p) % likely.size()]
                                  : static_cast<char>(1 + (p * 37) % 255));
        }
        return text;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomText();
        // Runs through 0 to 24 decimals. The upper values scale even small denominations beyond
        // the range of a long, which exercises the overflow check.
        g_nCurrencyDecimals = i % 25;
        int n = 0;
        long d = 0;
        int w = 0;
        std::string a, b, c;
        getCashLevels(text, n, d, w, a, b, c);
        short type = 0;
        int amount = 0;
        getSessionInfo(text, type, amount);
        int code = 0;
        getErrorCode(text, code);
        // Holds for failed parses too, as these set the code to 0.
        EXPECT_GE(code, 0);
        kxLevelWarningFilterMatches(text, 2000, "20240101");
        // The filter is set from the configuration text and is just as arbitrary here, so the
        // sender meets broken filters together with broken records.
        g_strLevelWarningFilter.set(randomText());
        sendCashLevelEvent(text);
        sendCashSessionEvent(text);
        sendErrorEvent(text);
    }
    EXPECT_EQ(g_nInsideCallbackFunctions.load(), 0);
}

}  // namespace
