// Decoding into plain words: device messages, requests, frames, answers, calls
// with their results, callbacks.
#include <gtest/gtest.h>

#include <string>

#include "common/device_request.h"
#include "utils/kxlog/call_text.h"
#include "utils/kxlog/device_text.h"
#include "utils/kxlog/request_text.h"
#include "utils/kxlog/text_escapes.h"

using namespace kxlog;

namespace {

// One input and the exact words expected for it; the tables below are lists of these.
struct TextCase {
    std::string in;
    std::string out;
};

// The field separator of request and answer texts. It is a string of its own because in one
// literal a hex escape takes in the hex digits that follow it, as in \x1c25.
const std::string FSs(1, '\x1c');

}  // namespace

TEST(Decoding, DeviceMessages) {
    // A message is a letter, eight amount digits, a status digit and a session digit, then text
    // for some kinds. So a0000325011 splits into 00003250, 1 and 1: 32.50, busy, open. A level
    // record is the 16 characters after that: "05 10 Low" padded with blanks gives a count of 5
    // and the value 10.00. The verification replies test the length limit: with 21 characters the
    // reply is accepted without a version, with 20 it is malformed.
    const std::vector<TextCase> cases = {
        {"a0000200001", "status: paid in 20.00, ready, pay-in enabled, session open"},
        {"a0000325011", "status: paid in 32.50, busy, session open"},
        {"a0000000030", "status: paid in 0.00, ready, pay-in disabled, session closed"},
        {"c0000000001", "rest: 0.00 (can pay all), ready, pay-in enabled, session open"},
        {"c0000138001", "rest: 13.80 it cannot pay, ready, pay-in enabled, session open"},
        {"c0000250011", "paid: 25.00, busy, session open"},
        // Cash levels in the words of the library's level warning.
        {"b000032501105 10 Low       ",
         "cash level: 10 Low (5 Left), value 10.00 (\"05 10 Low\"); paid in 32.50, busy, session "
         "open"},
        {"b000000000100 0,50          ",
         "cash level: 0,50 Empty, value 0.50 (\"00 0,50\"); paid in 0.00, ready, pay-in enabled, "
         "session open"},
        {"b0000000001100 High        ",
         "cash level: 100 High ( High), value 100.00 (\"100 High\"); paid in 0.00, ready, pay-in "
         "enabled, session open"},
        {"b0000000001100EUR          ",
         "cash level: 100 High (EUR), value 100.00 (\"100EUR\"); paid in 0.00, ready, pay-in "
         "enabled, session open"},
        {"b00000000015000            ",
         "cash level: 5000 High (), value 5000.00 (\"5000\"); paid in 0.00, ready, pay-in "
         "enabled, session open"},
        {"b000000000112 10/20 notes  ",
         "cash level: 10/20 Low (12 Left), value 10.00 (\"12 10/20 notes\"); paid in 0.00, "
         "ready, pay-in enabled, session open"},
        // Records the library does not take: no events, an error in its log.
        {"b000000000100 0,50",
         "cash level: not taken by the library (shorter than 16 characters) (\"00 0,50\"); paid "
         "in 0.00, ready, pay-in enabled, session open"},
        {"b000000000105 5,00 coins    ",
         "cash level: not taken by the library (no denomination value) (\"05 5,00 coins\"); "
         "paid in 0.00, ready, pay-in enabled, session open"},
        {"b00000000010a 20 Banknotes  ",
         "cash level: not taken by the library (the count is not a number) (\"0a 20 "
         "Banknotes\"); paid in 0.00, ready, pay-in enabled, session open"},
        {"b0000000001/5 20 Banknotes  ",
         "cash level: not taken by the library (not starting with a digit) (\"/5 20 "
         "Banknotes\"); paid in 0.00, ready, pay-in enabled, session open"},
        {"b0000100021ERROR CODE KX 12",
         "error 12: \"ERROR CODE KX 12\"; paid in 10.00, error, session open"},
        {"b0000000021ERROR CODE KX 00",
         "error 00: \"ERROR CODE KX 00\" (lost connection when the driver made it); paid in 0.00, "
         "error, session open"},
        {"b0000000021short", "error: \"short\"; paid in 0.00, error, session open"},
        {"b0000000001BO/WD00002000",
         "cash session: back-office withdrawal 20.00; paid in 0.00, ready, pay-in enabled, session "
         "open"},
        {"b0000000001Kovan busy",
         "cash session: device busy \"Kovan busy\"; paid in 0.00, ready, pay-in enabled, session "
         "open"},
        {"b0000000001ZZ/ZZ",
         "cash session: unknown type \"ZZ/ZZ\"; paid in 0.00, ready, pay-in enabled, session open"},
        {"b0000000001",
         "cash level: not taken by the library (shorter than 16 characters); paid in 0.00, ready, "
         "pay-in enabled, session open"},
        {"xTq4Wq3Rp0Rs4Rr4Ss0107CDEFGH", "verification reply, version 01.07, commands CDEFGH"},
        {"xTq4Wq3Rp0Rs4Rr4Ss010", "verification reply"},
        {"xTq4Wq3Rp0Rs4Rr4Ss01", "malformed verification reply \"xTq4Wq3Rp0Rs4Rr4Ss01\""},
        {"xshort", "malformed verification reply \"xshort\""},
        {"a000000", "malformed message \"a000000\""},
        {"a0000000A01", "malformed message \"a0000000A01\""},
        {"a-000000101", "malformed message \"a-000000101\""},
        {"d0000000001", "unknown message \"d0000000001\""},
        {std::string("a00000\x1b[01", 10), "malformed message \"a00000\\x1b[01\""},
        {"", "empty message"},
    };
    // The 2 is the number of decimals of the currency: the message holds only the smallest unit,
    // so 2000 becomes 20.00.
    for (const TextCase& c : cases)
        EXPECT_EQ(describeDeviceMessage(c.in, 2), c.out) << c.in;
    // The same digits without decimals: 00002000 is then 2000 whole units.
    EXPECT_EQ(describeDeviceMessage("a0000200001", 0),
              "status: paid in 2000, ready, pay-in enabled, session open");
    // The denomination's value follows the currency's decimals, as in the library.
    EXPECT_EQ(describeDeviceMessage("b000000000105 20 Banknotes  ", 0),
              "cash level: 20 Low (5 Left), value 20 (\"05 20 Banknotes\"); paid in 0, ready, "
              "pay-in enabled, session open");
    // Amounts below one unit are filled up with zeros: 5 with two decimals is 0.05, not .5 or 0.5.
    EXPECT_EQ(formatAmount(5, 2), "0.05");
    // The sign stays in front of the whole amount: -150 splits into 1 and 50 and reads -1.50.
    EXPECT_EQ(formatAmount(-150, 2), "-1.50");
    // 99999999 is the largest amount that eight digits can hold.
    EXPECT_EQ(formatAmount(99999999, 3), "99999.999");
}

TEST(Decoding, RequestsFramesAndAnswers) {
    // In request texts a separator stands before each field, and amounts are in the smallest unit:
    // 00001380 is 13.80. A field that is not a number, such as 12ab, is quoted as it stands
    // instead of being turned into an amount. A missing id is left out, while missing amounts show
    // as empty quotes.
    const std::vector<TextCase> requests = {
        {"a" + FSs + "25" + FSs + "32" + FSs + "0355", "login register 25, cashier 32, time 03:55"},
        {"b", "logout"},
        {"c" + FSs + "00001380", "dispense 13.80"},
        {"d" + FSs + "00001380", "ask payout 13.80"},
        {"e" + FSs + "1", "change"},
        {"e" + FSs + "3", "reset"},
        {"e" + FSs + "9", "key \"9\""},
        {"f" + FSs + "00001380" + FSs + "00003250" + FSs + "sale-1",
         "payout 13.80, deposit 32.50, id \"sale-1\""},
        {"f" + FSs + "00001380" + FSs + "00003250", "payout 13.80, deposit 32.50"},
        {"g", "disable pay-in"},
        {"h", "enable pay-in"},
        {"x" + FSs + "20261221035545667", "verify, challenge 20261221035545667"},
        {"c" + FSs + "12ab", "dispense \"12ab\""},
        {"q", "unknown request \"q\""},
        {"", "empty request"},
        {"f", "payout \"\", deposit \"\""},
    };
    for (const TextCase& c : requests)
        EXPECT_EQ(describeRequest(c.in, 2), c.out) << c.in;
    // Frames carry the same requests with a capital letter and no separators, so the fields are
    // cut by width alone: A25320355 is 25, 32 and 0355, and F0000138000003250 is 00001380 and
    // 00003250. A frame with its letter only still gets its words, with empty fields.
    const std::vector<TextCase> frames = {
        {"A25320355", "login register 25, cashier 32, time 03:55"},
        {"F0000138000003250", "payout 13.80, deposit 32.50"},
        {"D00001380", "ask payout 13.80"},
        {"H", "enable pay-in"},
        {"E3", "reset"},
        {"A", "login register , cashier , time \"\""},
        {"Z", "unknown frame \"Z\""},
    };
    for (const TextCase& c : frames)
        EXPECT_EQ(describeFrame(c.in, 2), c.out) << c.in;
    // An answer is the letter of its request, a separator and one code digit; behind X stands free
    // text with the reason. Codes 4 and 5 must not read as done or refused, since the outcome is
    // still open at that point.
    const std::vector<TextCase> answers = {
        {"f" + FSs + "0", "done"},
        {"d" + FSs + "1", "refused: device busy"},
        {"h" + FSs + "2", "refused: device has errors"},
        {"h" + FSs + "3", "refused: device closed"},
        {"f" + FSs + "4", "sent once, not confirmed: the device's messages decide"},
        {"c" + FSs + "5",
         "sent once, answered by the device's own enquiry: the device's messages decide"},
        {"X" + FSs + "KX timed out", "failed: KX timed out"},
        {"nonsense", "answer \"nonsense\""},
    };
    // No decimals are passed, because an answer carries no amount.
    for (const TextCase& c : answers)
        EXPECT_EQ(describeAnswer(c.in), c.out) << c.in;
    // Two digits after the separator are one too many for a code, so the text does not count as an
    // answer.
    EXPECT_FALSE(isAnswerText("h" + FSs + "00"));
    EXPECT_FALSE(isAnswerText("CProtocol::startRequest(h) starting"));
}

// A field that is too long is read as the driver reads it, at the fixed offsets
// of its letter's layout: the driver takes the field's width, and what follows
// stands where it looks for the next separator and field.
TEST(Decoding, OverLongRequestFieldsAsTheDriverReadsThem) {
    // With fixed offsets, one digit too many moves everything behind it. In the first payout
    // 000013800 gives 00001380, its last 0 is passed over as the separator, and the deposit then
    // starts at the real separator: \x1c0000325. The login shifts the same way: 25 is taken from
    // 255, the last 5 passes as a separator, and the cashier becomes \x1c3. Of thirty nines only
    // eight are taken, hence 999999.99.
    const std::vector<TextCase> requests = {
        {"d" + FSs + std::string(30, '9'), "ask payout 999999.99"},
        {"c" + FSs + "000013800", "dispense 13.80"},
        {"f" + FSs + "000013800" + FSs + "00003250", "payout 13.80, deposit \"\\x1c0000325\""},
        {"f" + FSs + "00001380" + FSs + "000032500" + FSs + "sale-1",
         "payout 13.80, deposit 32.50"},
        {"e" + FSs + "31", "reset"},
        {"a" + FSs + "255" + FSs + "32" + FSs + "0355",
         "login register 25, cashier \\x1c3, time \\x1c0:35"},
        {"x" + FSs + "20261221035545667999", "verify, challenge 20261221035545667"},
        // The driver does not check the separators, nor look past a layout's end.
        {"c?00001380", "dispense 13.80"},
        {"bx", "logout"},
    };
    // printable is used for the failure message because these inputs contain control bytes.
    for (const TextCase& c : requests)
        EXPECT_EQ(describeRequest(c.in, 2), c.out) << printable(c.in);
}

// Every request of the shared layouts has its words, as a request text and as a
// frame, so a new letter cannot reach the log reader without them.
TEST(Decoding, EveryRequestLetterHasItsWords) {
    // The loop runs over the shared table itself, not a copy of its letters, so a new layout is
    // tested as soon as it is added there.
    for (const RequestLayout& layout : kRequestLayouts) {
        // The letter goes in without fields, so the words must also come out when every field is
        // missing.
        const std::string letter(1, layout.letter);
        // rfind with position 0 can match only at the start of the text, so 0 means it begins with
        // "unknown"; the word further inside would not count.
        EXPECT_NE(describeRequest(letter, 2).rfind("unknown", 0), 0u) << letter;
        // Frames use the capital of the request letter: for f, 'f' - 'a' + 'A' is F.
        const std::string frame(1, static_cast<char>(layout.letter - 'a' + 'A'));
        EXPECT_NE(describeFrame(frame, 2).rfind("unknown", 0), 0u) << frame;
        EXPECT_NE(requestName(layout.letter), "request") << letter;
    }
}

TEST(Decoding, CallsWithTheirResults) {
    // A logged call, the result line that belongs to it, and the one line both are shown as.
    struct CallCase {
        std::string call;
        std::string result;  // empty: none
        std::string out;
    };
    // Output arguments leave the argument list: message is dropped, while amountRest and open come
    // back with their values from the result line, as "rest 0" and "open 1". Input arguments stay
    // as logged, so 1870 is not turned into 18.70. The comma inside "a, b" does not split the
    // argument, the empty one of initKX stays visible, and a result without its constant's name,
    // "Returning 2:", is read as well.
    const std::vector<CallCase> cases = {
        {"amountDueKX(1870, \"sale-1\", amountRest, message)",
         "amountDueKX: Ok! Returning 0 (KX_STATUS_OK): amountRest=0: Done",
         "amountDueKX(1870, \"sale-1\") -> 0 Done, rest 0"},
        {"isOpenKX(open, message)", "isOpenKX: Ok! Returning 0 (KX_STATUS_OK): open=1: Done",
         "isOpenKX() -> 0 Done, open 1"},
        {"loginKX(25, 32, message)",
         "loginKX: Failed! Returning 2 (KX_STATUS_ERROR): Not initiated",
         "loginKX(25, 32) -> 2 Not initiated"},
        {"initKX(Type:RS232;Name:127.0.0.1:1;, , message)",
         "initKX: Failed! Returning 2: Failed to connect",
         "initKX(Type:RS232;Name:127.0.0.1:1;, ) -> 2 Failed to connect"},
        {"payoutKX(100, 0, \"a, b\", message)",
         "payoutKX: Warning! Returning 3 (KX_STATUS_WARNING): Low",
         "payoutKX(100, 0, \"a, b\") -> 3 (warning) Low"},
        {"logoutKX(message)", "", "logoutKX() -> ?"},
    };
    for (const CallCase& c : cases) {
        CallLine call;
        ASSERT_TRUE(parseCall(c.call, call)) << c.call;
        ResultLine result;
        // A call whose result is not known is passed with a null pointer and ends in "-> ?".
        const bool haveResult = !c.result.empty();
        if (haveResult) {
            // A result that did not parse must stop the test here, since describeCall would
            // otherwise be given fields that were never filled.
            ASSERT_TRUE(parseResult(c.result, result)) << c.result;
        }
        EXPECT_EQ(describeCall(call, haveResult ? &result : nullptr), c.out);
    }
    CallLine call;
    ResultLine result;
    // Near misses: a scoped function name, a text with a comma after the name, nothing before KX,
    // and a parenthesis that is never closed.
    for (const char* notACall :
         {"CKXLogics::login(25,32)", "loginKX, date: 2026-12-21", "KX()", "x(", ""})
        EXPECT_FALSE(parseCall(notACall, call)) << notACall;
    // A name alone is not enough: the number after Returning must be there, and the name may not
    // contain a blank.
    for (const char* notAResult :
         {"loginKX, date: 2026-12-21", "loginKX: Ok! Returning x", "a b: Ok! Returning 0"})
        EXPECT_FALSE(parseResult(notAResult, result)) << notAResult;
    ASSERT_TRUE(parseResult("exitKX: Ok! Returning 0 (KX_STATUS_OK): Done", result));
    // Without its call, a result has to name the function itself.
    EXPECT_EQ(describeResult(result), "exitKX -> 0 Done");
}

TEST(Decoding, Callbacks) {
    // The event's fields give the same words as the device message with these values, a0000200001.
    EXPECT_EQ(describeEvent("StatusEvent: amount=2000, status=0, mode=1", 2),
              "status event: paid in 20.00, ready, pay-in enabled, session open");
    // The warning message already holds denomination, level and count, so the other fields are not
    // repeated.
    EXPECT_EQ(
        describeEvent(
            "LevelWarningEvent: warningType=2, denomination=1000, numberOf=5, typeString=Low, "
            "denominationString=10, warningMessage=10 Low (5 Left), extInfo=05 10 Low",
            2),
        "level warning: 10 Low (5 Left)");
    EXPECT_EQ(describeEvent("ErrorEvent: errorCode=12, errorText=Error Code 12", 2),
              "error event: code 12, errorText=Error Code 12");  // the code once
    EXPECT_EQ(describeEvent("ErrorEvent: errorCode=17, errorText=Error Code 17, extInfo=ERROR "
                            "CODE KX 17",
                            2),
              "error event: code 17, errorText=Error Code 17, extInfo=ERROR CODE KX 17");
    EXPECT_EQ(describeEvent("ErrorEvent: errorCode=0", 2), "error event: code 0");
    // If one number cannot be read, the whole text is kept as logged, even though status and mode
    // are fine.
    EXPECT_EQ(describeEvent("StatusEvent: amount=x, status=0, mode=1", 2),
              "StatusEvent: amount=x, status=0, mode=1");
    EXPECT_EQ(describeEvent("something else", 2), "something else");
}
