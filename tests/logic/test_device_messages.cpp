// Device messages: what each message does to the session globals, which
// events it raises, malformed input, repeats, and the order in which a
// message's values and its type become visible.
#include <random>
#include <thread>

#include "common/conversions.h"
#include "logic_test_support.h"

using namespace logictest;

namespace {

// Feeds raw device strings to the message intake and checks the session globals, the events caught
// by the Recorder and the log lines. Types a, b and c have one type letter, eight amount
// characters, one status digit, one mode digit and then free text; an x reply has its own layout.
// A test prepares the globals that a message depends on, delivers it and reads the results. The
// previous message and the previous amount, status and mode persist between deliveries, so
// delivery order decides what counts as a repeat or a change.
class DeviceMessagesTest : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        registerAllCallbacks();
        // With 1, an identical message raises no second status event. A test that expects one has
        // to change this setting, clear the remembered message or owe an event.
        g_nForwardCallbackChangeOnly = 1;
        g_nLoggSendEvents = 1;
    }
};

// One row of the message table: the globals before delivery, the message, and what must hold
// afterwards. An expected mode of -1 means that the message left the mode alone, since the rows do
// not preset it and a session starts with -1.
struct MessageCase {
    const char* name;
    KXSTATES stateBefore;
    int statusBefore;
    // Works together with statusBefore: a ready answer moves a logged-in state to pay-in enabled
    // for 'A' after status 2, but not for 'H' after status 2 or for 'A' after status 0.
    char lastCmd;
    const char* message;
    KXSTATES stateAfter;
    int statusAfter;
    int modeAfter;
    int amountAfter;
    bool openedAfter;
    const char* typeAfter;  // g_strLastCallbackCmd
    // Counts status events alone, so an event of another kind raised by the same message does not
    // make a row fail.
    int statusEvents;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure; without it the struct would be dumped as bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageTableTest : public DeviceMessagesTest,
                         public ::testing::WithParamInterface<MessageCase> {};

// The three globals that influence the outcome are set before delivery, because the intake
// compares the new message with them. Amount, mode, opened flag and type are left at their session
// start values, so a row that expects 0, -1, false or an empty type shows that the message did not
// store anything different there.
TEST_P(MessageTableTest, StoresGlobalsAndRaisesEvents) {
    const MessageCase& c = GetParam();
    g_KXState = c.stateBefore;
    g_nLastCallbackStatus = c.statusBefore;
    g_cLastCmd = c.lastCmd;

    deliver(c.message);

    EXPECT_EQ(g_KXState.load(), c.stateAfter);
    EXPECT_EQ(g_nLastCallbackStatus.load(), c.statusAfter);
    EXPECT_EQ(g_nLastCallbackMode.load(), c.modeAfter);
    EXPECT_EQ(g_nAmountPayedIn.load(), c.amountAfter);
    EXPECT_EQ(g_bKXOpened.load(), c.openedAfter);
    EXPECT_EQ(g_strLastCallbackCmd.get(), c.typeAfter);
    EXPECT_EQ(static_cast<int>(Recorder::instance().events("status").size()), c.statusEvents);
}

// Read a message by position: a0000150001 is type a, amount 00001500 = 1500, status 0, mode 1.
// From logged out, mode 1 with status 0 leads to pay-in enabled and with status 3 to pay-in
// disabled, while status 1 or mode 0 leaves the state alone. The malformed rows start from status
// 0 and end with 2, storing neither type nor mode. An a message needs 11 characters and an x reply
// 21. The row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTableTest,
    ::testing::Values(MessageCase{"OpenReadyWhileLoggedOutEnablesPayin", KXS_LOGGED_OUT, -1, 0,
                                  "a0000150001", KXS_PAYIN_ENABLED, 0, 1, 1500, true, "a", 1},
                      MessageCase{"OpenReadyDisabledWhileLoggedOut", KXS_LOGGED_OUT, -1, 0,
                                  "a0000000031", KXS_PAYIN_DISABLED, 3, 1, 0, true, "a", 1},
                      MessageCase{"ClosedLeavesStateAlone", KXS_LOGGED_OUT, -1, 0, "a0000000030",
                                  KXS_LOGGED_OUT, 3, 0, 0, false, "a", 1},
                      MessageCase{"BusyOpenIsNotOpen", KXS_LOGGED_OUT, -1, 0, "a0000000011",
                                  KXS_LOGGED_OUT, 1, 1, 0, false, "a", 1},
                      MessageCase{"LoginAnswerAfterErrorSetsState", KXS_PAYIN_DISABLED, 2, 'A',
                                  "a0000000001", KXS_PAYIN_ENABLED, 0, 1, 0, true, "a", 1},
                      MessageCase{"NoErrorBeforeKeepsLoggedInState", KXS_PAYIN_DISABLED, 0, 'A',
                                  "a0000000001", KXS_PAYIN_DISABLED, 0, 1, 0, true, "a", 1},
                      MessageCase{"ErrorBeforeButOtherRequestKeepsState", KXS_PAYIN_DISABLED, 2,
                                  'H', "a0000000001", KXS_PAYIN_DISABLED, 0, 1, 0, true, "a", 1},
                      MessageCase{"StateIsNeverMovedBack", KXS_CASH_DEPOSITED, 0, 0, "a0000000000",
                                  KXS_CASH_DEPOSITED, 0, 0, 0, false, "a", 1},
                      MessageCase{"RestWithBusyCountsAsPaidIn", KXS_PAYIN_ENABLED, 0, 'F',
                                  "c0000250011", KXS_PAYIN_ENABLED, 1, 1, 2500, false, "c", 1},
                      MessageCase{"RestWhenReadyRaisesNothing", KXS_PAYIN_ENABLED, 0, 'D',
                                  "c0000250001", KXS_PAYIN_ENABLED, 0, 1, 0, true, "c", 0},
                      MessageCase{"InformationWithChangedTriple", KXS_PAYIN_ENABLED, 0, 0,
                                  "b0000010001", KXS_PAYIN_ENABLED, 0, 1, 100, true, "b", 1},
                      MessageCase{"AmountFieldWithLetterIsMalformed", KXS_LOGGED_OUT, 0, 0,
                                  "a0000000a01", KXS_LOGGED_OUT, 2, -1, 0, false, "", 0},
                      MessageCase{"NegativeAmountIsMalformed", KXS_LOGGED_OUT, 0, 0, "a-000000101",
                                  KXS_LOGGED_OUT, 2, -1, 0, false, "", 0},
                      MessageCase{"TooShortIsMalformed", KXS_LOGGED_OUT, 0, 0, "a000000000",
                                  KXS_LOGGED_OUT, 2, -1, 0, false, "", 0},
                      MessageCase{"StatusNotADigitIsMalformed", KXS_LOGGED_OUT, 0, 0, "a00001500x1",
                                  KXS_LOGGED_OUT, 2, -1, 0, false, "", 0},
                      MessageCase{"ModeNotADigitIsMalformed", KXS_LOGGED_OUT, 0, 0, "a000015000-",
                                  KXS_LOGGED_OUT, 2, -1, 0, false, "", 0},
                      MessageCase{"EmptyIsMalformed", KXS_LOGGED_OUT, 0, 0, "", KXS_LOGGED_OUT, 2,
                                  -1, 0, false, "", 0},
                      MessageCase{"TwentyOneCharacterReplyIsAccepted", KXS_LOGGED_OUT, 0, 0,
                                  "x12345678901234567890", KXS_LOGGED_OUT, 0, -1, 0, false, "x", 0},
                      MessageCase{"TwentyCharacterReplyIsMalformed", KXS_LOGGED_OUT, 0, 0,
                                  "x1234567890123456789", KXS_LOGGED_OUT, 2, -1, 0, false, "", 0},
                      MessageCase{"UnknownTypeIsAnError", KXS_PAYIN_ENABLED, 0, 0, "d0000000001",
                                  KXS_PAYIN_ENABLED, 2, 0, 0, false, "d", 0}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Each parsing step has its own reason text: total length, then conversion and sign of the amount,
// then status, then mode. A negative amount such as -0000001 does convert, to -1, and is therefore
// refused with a different line that quotes the whole message. The x123 row shows that the longer
// minimum for x replies is reported with the same text as for the other types.
TEST_F(DeviceMessagesTest, MalformedMessagesAreLoggedWithTheirReason) {
    struct Case {
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {"", "formatCallbackArg: Callback string too short"},
        {"b123", "formatCallbackArg: Callback string too short"},
        {"a0000000a01", "formatCallbackArg: amountOrRest atoi-conversion failed"},
        {"a-000000101", "formatCallbackArg invalid amountOrRest from: a-000000101"},
        {"c00001500x1", "formatCallbackArg: nStatus atoi-conversion failed"},
        {"c000015000?", "formatCallbackArg: nMode atoi-conversion failed"},
        {"x123", "formatCallbackArg: Callback string too short"},
    };
    for (const Case& c : cases) {
        deliver(c.message);
        EXPECT_TRUE(hasLine("kxerror", c.reason)) << c.message;
        // The message is remembered even though parsing it failed.
        EXPECT_EQ(g_strPrevCallbackArg.get(), c.message);
    }
    // One line for each row in both logs, so the 7 is the length of the cases table and has to
    // change with it.
    EXPECT_EQ(countLines("kxlogic", "ckxlogics.callbackfunc: Error in format of received callback"),
              7);
    EXPECT_EQ(countLines("kxerror", "ckxlogics.callbackfunc: Error in format of received callback"),
              7);
    // A malformed message sets status 2 but tells the cash register nothing by an event.
    EXPECT_TRUE(Recorder::instance().events().empty());
}

// An unknown letter is found after the fields were split, unlike a malformed message: the table
// row for this same string expects the type d to be stored, with status 2 and mode 0 although the
// message carries mode 1.
TEST_F(DeviceMessagesTest, UnknownTypeNamesTheLetter) {
    deliver("d0000000001");
    EXPECT_TRUE(hasLine("kxerror", "ckxlogics.callbackfunc(?): Unknown command=d"));
    EXPECT_TRUE(hasLine("kxlogic", "d0000000001"));  // logged as a device message too
}

// Calls callbackfunc directly to hand over a real null pointer. Here null is treated like a
// malformed message and gives status 2; in kxDeviceMessage a null pointer means something else,
// namely to raise the events that are due.
TEST_F(DeviceMessagesTest, NullMessageIsMalformed) {
    EXPECT_TRUE(callbackfunc(nullptr));
    EXPECT_EQ(g_nLastCallbackStatus.load(), 2);
}

// The two settings act independently on a message delivered twice. Change-only forwarding decides
// between one event and two, and LoggEveryCallback between one log line and two. The row {1, 1, 1,
// 2}, for example, suppresses the second event but still logs the second message.
TEST_F(DeviceMessagesTest, RepeatsAreSuppressedOrForwardedBySettings) {
    struct Case {
        int forwardChangeOnly;
        int loggEvery;
        int expectedEvents;
        int expectedLogLines;
    };
    const Case cases[] = {{1, 0, 1, 1}, {1, 1, 1, 2}, {0, 0, 2, 1}, {0, 1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ForwardCallbackChangeOnly=" << c.forwardChangeOnly
                                          << " LoggEveryCallback=" << c.loggEvery);
        // Both deliveries of a row must start from a fresh session and an empty log, otherwise the
        // last message and the lines of the row before would be counted too. The callbacks are
        // registered and the two settings written after the reset, so that it cannot undo them.
        kxResetSessionGlobals();
        registerAllCallbacks();
        kxResetLogicsLoggerForTesting();
        std::filesystem::remove_all(logDir());
        std::filesystem::create_directories(logDir());
        Recorder::instance().clear();
        g_nForwardCallbackChangeOnly = c.forwardChangeOnly;
        g_nLoggEveryCallback = c.loggEvery;

        deliver("a0000150001");
        deliver("a0000150001");
        EXPECT_EQ(static_cast<int>(Recorder::instance().events("status").size()), c.expectedEvents);
        EXPECT_EQ(countLines("kxlogic", "a0000150001"), c.expectedLogLines);
    }
}

// Clearing the remembered text is enough to make an identical message new again, for the event as
// well as for the log. Without it the change-only setting of the fixture would leave one event
// instead of two.
TEST_F(DeviceMessagesTest, FirstMessageAfterARequestIsNeverARepeat) {
    deliver("a0000150001");
    g_strPrevCallbackArg.clear();  // what the request preamble does
    deliver("a0000150001");
    EXPECT_EQ(Recorder::instance().events("status").size(), 2u);
    EXPECT_EQ(countLines("kxlogic", "a0000150001"), 2);
}

TEST_F(DeviceMessagesTest, ZeroAmountIsReadAsZero) {
    // Starts from a non-zero amount, so that a parsed zero can be told from an amount that was not
    // stored at all.
    g_nAmountPayedIn = 500;
    deliver("a0000000001");
    EXPECT_EQ(g_nAmountPayedIn.load(), 0);
    const auto events = Recorder::instance().events("status");
    ASSERT_EQ(events.size(), 1u);
    // For a status event a is the amount, b the status and c the mode.
    EXPECT_EQ(events[0].a, 0);
    EXPECT_EQ(events[0].b, 0);
    EXPECT_EQ(events[0].c, 1);
}

// The payout flag holds back the event of the a message, not its effect on the globals. The c
// message that follows reports the rest with status 1 and does raise an event: 00002500 is stored
// as the last rest and also as the amount paid in.
TEST_F(DeviceMessagesTest, StatusMessagesDuringAPayoutRequestRaiseNoStatusEvent) {
    isProcessingPayoutCommand = true;
    deliver("a0000050011");
    EXPECT_TRUE(Recorder::instance().events("status").empty());
    EXPECT_EQ(g_nLastCallbackStatus.load(), 1);  // still stored
    deliver("c0000250011");
    const auto events = Recorder::instance().events("status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].a, 2500);
    EXPECT_EQ(g_nLastCmessageRest.load(), 2500);
    EXPECT_EQ(g_nAmountPayedIn.load(), 2500);
}

// Error text is read as such when the status changes to 2, which is why a ready message comes
// first. The status event precedes the error event, and the code 17 is taken from the text, not
// from the amount field.
TEST_F(DeviceMessagesTest, ErrorTextAfterReadyGivesStatusThenErrorEvent) {
    deliver("a0000000001");
    Recorder::instance().clear();
    deliver("b0000000021ERROR CODE KX 17");
    auto events = Recorder::instance().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "status");
    EXPECT_EQ(events[0].b, 2);
    EXPECT_EQ(events[1].kind, "error");
    EXPECT_EQ(events[1].a, 17);

    // Same text with another amount: the status was already 2, so the text goes to
    // the cash-session handling, which does not know it.
    Recorder::instance().clear();
    // The amount field goes from 0 to 00000100 = 100, so the message still raises a status event
    // although its status stays at 2.
    deliver("b0000010021ERROR CODE KX 17");
    events = Recorder::instance().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "status");
    EXPECT_TRUE(hasLine("kxerror", "getSessionInfo: Unknown infoType"));
}

// Code 00 is a valid error code: it reaches the cash register as an error event with 0 and is not
// dropped as "no error". The ready message is again needed to make status 2 a change.
TEST_F(DeviceMessagesTest, LostConnectionMessageGivesErrorCodeZero) {
    deliver("a0000000001");
    deliver("b0000000021ERROR CODE KX 00");
    const auto errors = Recorder::instance().events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].a, 0);
}

// The amount of a cash-session event comes from the digits in the text, 00002000 = 2000, while the
// amount field of the message is 0. The whole text is passed along unchanged.
TEST_F(DeviceMessagesTest, CashSessionTextGivesCashSessionEvent) {
    deliver("b0000000001BO/WD00002000");
    const auto sessions = Recorder::instance().events("session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].a, BO_WITHDRAWAL);
    EXPECT_EQ(sessions[0].b, 2000);
    EXPECT_EQ(sessions[0].texts[0], "BO/WD00002000");
}

// Both messages carry amount 0, status 0 and mode 1 but differ in their text. They are therefore
// not repeats, and both texts give a session event, while the second status event is dropped
// because the triple is the same.
TEST_F(DeviceMessagesTest, UnchangedTripleRaisesNoSecondStatusEvent) {
    deliver("b0000000001BO/WD00002000");
    deliver("b0000000001BO/RF00000500");
    EXPECT_EQ(Recorder::instance().events("status").size(), 1u);
    EXPECT_EQ(Recorder::instance().events("session").size(), 2u);
}

// With nothing behind the mode digit the text is empty and goes to the cash-level handling, which
// refuses it as too short. The refusal raises no level event, yet it moves the low-level state
// from false to true, since a record that cannot be read marks the levels as low.
TEST_F(DeviceMessagesTest, ElevenCharacterInformationTriesAnEmptyCashLevel) {
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_FALSE;
    deliver("b0000000001");
    EXPECT_EQ(Recorder::instance().events("status").size(), 1u);
    EXPECT_TRUE(Recorder::instance().events("level").empty());
    EXPECT_TRUE(hasLine("kxerror", "getCashLevels: wrong message length: "));
    EXPECT_EQ(g_nCurrentLowLevelWarningState.load(), LOW_LEVEL_WARNING_TRUE);
}

// An x reply holds 17 characters of timestamp, four version digits and then the commands. 0107 is
// stored as 01.07, with the point put in by the parser. When the reply ends after the version, the
// earlier commands stay as they were instead of being emptied.
TEST_F(DeviceMessagesTest, VerificationReplyFieldsByLength) {
    g_masterVersion.set("09.09");
    g_supportedCommands.set("OLD");
    deliver("xABCDEFGHIJKLMNOPQ0107");  // 22 characters: version, no commands
    EXPECT_EQ(g_encryptedKXTimestamp.get(), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(g_masterVersion.get(), "01.07");
    EXPECT_EQ(g_supportedCommands.get(), "OLD");

    // The percent signs would be harmful if the text were ever used as a format string: %n makes
    // printf write to memory. They must come out as the same characters.
    deliver("xRSTUVWXYZABCDEFGH0203ABCDEF%s%n");  // with commands, copied literally
    EXPECT_EQ(g_encryptedKXTimestamp.get(), "RSTUVWXYZABCDEFGH");
    EXPECT_EQ(g_masterVersion.get(), "02.03");
    EXPECT_EQ(g_supportedCommands.get(), "ABCDEF%s%n");
    EXPECT_EQ(g_strLastCallbackCmd.get(), "x");
    EXPECT_TRUE(Recorder::instance().events().empty());
}

// 21 characters is the accepted minimum, one short of a complete version: 010 is left after the
// timestamp. The timestamp is stored and the old version stays, so a partial version does not
// overwrite a good one.
TEST_F(DeviceMessagesTest, VerificationReplyOfTwentyOneCharactersKeepsVersion) {
    g_masterVersion.set("09.09");
    deliver("xABCDEFGHIJKLMNOPQ010");
    EXPECT_EQ(g_encryptedKXTimestamp.get(), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(g_masterVersion.get(), "09.09");
}

// A pending state, 1 or 2, is settled to 0 by an a message with status 0, whatever its mode. A
// settled true state stays, status 3 settles nothing, and a c message does not take part even when
// its status is 0. Both pending values end as false, including the one that was pending towards
// true.
TEST_F(DeviceMessagesTest, ReadyStatusResolvesPendingLowLevelWarning) {
    struct Case {
        int before;
        const char* message;
        int after;
    };
    const Case cases[] = {
        {LOW_LEVEL_WARNING_FALSE_PENDING, "a0000000001", LOW_LEVEL_WARNING_FALSE},
        {LOW_LEVEL_WARNING_TRUE_PENDING, "a0000000000", LOW_LEVEL_WARNING_FALSE},
        {LOW_LEVEL_WARNING_TRUE, "a0000000001", LOW_LEVEL_WARNING_TRUE},
        {LOW_LEVEL_WARNING_TRUE_PENDING, "a0000000031", LOW_LEVEL_WARNING_TRUE_PENDING},
        {LOW_LEVEL_WARNING_FALSE_PENDING, "c0000000001", LOW_LEVEL_WARNING_FALSE_PENDING},
    };
    for (const Case& c : cases) {
        // Forgets the message of the row before, so that rows may be added or reordered without
        // one being taken for a repeat.
        g_strPrevCallbackArg.clear();
        g_nCurrentLowLevelWarningState = c.before;
        deliver(c.message);
        EXPECT_EQ(g_nCurrentLowLevelWarningState.load(), c.after) << c.before << " " << c.message;
    }
    EXPECT_TRUE(hasLine("kxlogic",
                        "ckxlogics.callbackfunc(A): Updating "
                        "g_nCurrentLowLevelWarningState: 1 - > 0 (LOW_LEVEL_WARNING_FALSE)"));
    EXPECT_TRUE(hasLine("kxlogic",
                        "ckxlogics.callbackfunc(A): Updating "
                        "g_nCurrentLowLevelWarningState: 2 - > 0 (LOW_LEVEL_WARNING_FALSE)"));
}

// Calls the splitter without the intake. Eight different amount digits would expose a field that
// starts or ends one place off: 12345678 is followed by status 3 and mode 1, and the text starts
// directly after the mode with no separator.
TEST_F(DeviceMessagesTest, FormatCallbackArgSplitsFields) {
    std::string cmd;
    std::string text;
    int amount = 0;
    int status = 0;
    int mode = 0;
    EXPECT_EQ(formatCallbackArg("b1234567831info text", cmd, amount, status, mode, text), 0);
    EXPECT_EQ(cmd, "b");
    EXPECT_EQ(amount, 12345678);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(text, "info text");
}

TEST_F(DeviceMessagesTest, TypeBecomesVisibleOnlyAfterTheValues) {
    // A waiter that sees the type must see the values the same message carried.
    for (int round = 1; round <= 200; ++round) {
        // The type is cleared so that the loop below waits for this round's message and does not
        // pass at once on the x of an earlier round.
        g_strLastCallbackCmd.clear();
        g_strPrevCallbackArg.clear();
        // The last timestamp character changes from round to round, B in round 1 and C in round 2,
        // so a value left over from the round before would fail the comparison.
        const std::string reply =
            "x" + std::string(16, 'A') + static_cast<char>('A' + round % 26) + "0102CMD";
        std::thread delivery([reply] { deliver(reply); });
        while (!g_strLastCallbackCmd.equals("x"))
            std::this_thread::yield();
        // Must be read before the join. After the join the delivery has finished and the values
        // would be right even if the type had been published first.
        EXPECT_EQ(g_encryptedKXTimestamp.get(), reply.substr(1, 17));
        delivery.join();

        g_strLastCallbackCmd.clear();
        // The round number fills the eight-character amount field, so round 7 must be seen as rest
        // 7. Status 0 is enough here, as the rest is stored separately from the amount paid in.
        const std::string rest = "c" + num2str(8, round) + "01";
        std::thread restDelivery([rest] { deliver(rest); });
        while (!g_strLastCallbackCmd.equals("c"))
            std::this_thread::yield();
        EXPECT_EQ(g_nLastCmessageRest.load(), round);
        restDelivery.join();
    }
}

// The fixed seed makes a failing run repeatable. Besides not crashing, the callback counter must
// be back at 0 at the end.
TEST_F(DeviceMessagesTest, ArbitraryBytesNeverCrash) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> length(0, 120);
    // Starts at 1 because a zero byte would end the C string and shorten the message.
    std::uniform_int_distribution<int> byte(1, 255);
    const std::string prefixes = "abcx";
    for (int i = 0; i < 3000; ++i) {
        std::string message;
        const int n = length(random);
        for (int k = 0; k < n; ++k)
            message.push_back(static_cast<char>(byte(random)));
        // Half of the messages get a known type letter, since a random first byte would mostly end
        // at the unknown-type or length checks.
        if (!message.empty() && i % 2 == 0)
            message[0] = prefixes[static_cast<std::size_t>(i / 2) % prefixes.size()];
        // Overwrites amount, status and mode with 0, 0 and 1 and keeps the type letter and the
        // text. The length check makes sure that at least one character of text remains behind the
        // eleven fixed ones.
        if (message.size() > 11 && i % 4 == 0)  // well-formed head, random text
            message.replace(1, 10, "0000000001");
        deliver(message);
    }
    // A callback that raised the counter without lowering it again would show up here after 3000
    // messages.
    EXPECT_EQ(g_nInsideCallbackFunctions.load(), 0);
}

}  // namespace

// ---- A status event owed after a money call without a known result ---------------------

TEST_F(DeviceMessagesTest, OwedStatusEventComesDuringAPayoutAndWhenTheMessageRepeats) {
    // Makes the later delivery a true repeat; its own event is then cleared, so that the count
    // below covers the owed one alone.
    deliver("a0000000011");
    Recorder::instance().clear();
    // The debt outweighs two reasons to stay silent at once: the payout flag and the change-only
    // setting.
    kxOweStatusEvent();
    isProcessingPayoutCommand = true;
    deliver("a0000000011");  // a repeat, during a payout request: owed all the same
    auto events = Recorder::instance().events("status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].b, 1);
    deliver("a0000000011");  // owed once only
    EXPECT_EQ(Recorder::instance().events("status").size(), 1u);

    // An information message that changes nothing raises the owed event too.
    isProcessingPayoutCommand = false;
    // The first delivery makes the second an exact repeat with the same triple 0, 1, 1. The payout
    // flag is off here, so the debt is what brings the status event.
    deliver("b0000000011BO/WD00002000");
    Recorder::instance().clear();
    kxOweStatusEvent();
    deliver("b0000000011BO/WD00002000");
    events = Recorder::instance().events("status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].b, 1);
}

// The events of a message are decided when it is taken in: a payout request that
// begins between the intake and the events (a wait that the message ended lets the
// cash register's next call begin at once) does not hold its status event back.
TEST_F(DeviceMessagesTest, EventsAreDecidedWhenTheMessageIsTakenIn) {
    // A writable, zero-terminated copy of a0000000031, handed directly to kxDeviceMessage so that
    // intake and events can be run as two separate steps.
    std::vector<unsigned char> ready = {'a', '0', '0', '0', '0', '0', '0', '0', '0', '3', '1', 0};
    // False means that events are waiting for a second call with a null pointer. Between the two
    // calls the values and the type are already visible, but the Recorder has not been called.
    EXPECT_FALSE(kxDeviceMessage(ready.data()));  // taken in, events due
    EXPECT_EQ(g_nLastCallbackStatus.load(), 3);
    EXPECT_TRUE(g_strLastCallbackCmd.equals("a"));
    EXPECT_TRUE(Recorder::instance().events("status").empty());
    isProcessingPayoutCommand = true;  // the next request has entered the gateway
    // The flag set just before would hold back a status event decided now. The event still comes,
    // with status 3, because the decision was made at intake.
    EXPECT_TRUE(kxDeviceMessage(nullptr));
    auto events = Recorder::instance().events("status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].b, 3);

    // Taken in during a payout request: no status event, even if raised afterwards.
    Recorder::instance().clear();
    std::vector<unsigned char> busy = {'a', '0', '0', '0', '0', '0', '0', '0', '0', '1', '1', 0};
    // True from the first call means that nothing is waiting. Dropping the flag afterwards and
    // calling again with null must not bring the suppressed event back.
    EXPECT_TRUE(kxDeviceMessage(busy.data()));  // nothing due
    isProcessingPayoutCommand = false;
    EXPECT_TRUE(kxDeviceMessage(nullptr));
    EXPECT_TRUE(Recorder::instance().events("status").empty());
}

// During a payout request only the status message that answers it (the first one
// taken in) is held back: the closing ready status right behind it raises its event.
TEST_F(DeviceMessagesTest, OnlyThePayoutRequestsAnswerIsHeldBack) {
    isProcessingPayoutCommand = true;
    // The first status message after the flag is set uses up the suppression, although the flag
    // itself stays on for the next delivery.
    deliver("a0000000011");
    EXPECT_TRUE(Recorder::instance().events("status").empty());
    deliver("a0000000001");
    const auto events = Recorder::instance().events("status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].b, 0);
}
