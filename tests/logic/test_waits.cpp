// The waits: a value in force found at once, time-out rules, error ends,
// consumption of a found message type and mode, values arriving from another
// thread.
#include <functional>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "logic_test_support.h"

using namespace logictest;

namespace {

// Gives each case its own CKXLogics. It is built after the base SetUp and destroyed before the
// base TearDown, so the object lives wholly inside the environment that the base fixture prepares.
// The waits read process-wide globals, so a case sets those itself before it waits.
class WaitsTest : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        m_logics = std::make_unique<CKXLogics>();
    }
    void TearDown() override {
        m_logics.reset();
        LogicTest::TearDown();
    }
    CKXLogics& logics() { return *m_logics; }

    std::unique_ptr<CKXLogics> m_logics;
};

// One row of the wait table: three globals to set, the wait to run, and what must hold afterwards.
// The code is 0 when the awaited value was found, 6 at time-out and 2 when an error ended the
// wait. A consumed mode reads -1 and a consumed type reads as empty text, so modeAfter and
// typeAfter show whether the wait took the value or left it.
struct WaitCase {
    const char* name;
    int status;        // g_nLastCallbackStatus before
    int mode;          // g_nLastCallbackMode before
    const char* type;  // g_strLastCallbackCmd before
    std::function<short(CKXLogics&)> wait;
    short expected;
    int modeAfter;
    const char* typeAfter;
};

// Found by GoogleTest through the argument's namespace. Without it a failing row would be printed
// as raw bytes, since the struct holds a std::function.
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitTableTest : public WaitsTest, public ::testing::WithParamInterface<WaitCase> {};

// The globals are written directly, with no message delivered, so the rows test how a wait judges
// values already in force. Mode and type are compared after the wait because a wait may reset
// them.
TEST_P(WaitTableTest, Result) {
    const WaitCase& c = GetParam();
    g_nLastCallbackStatus = c.status;
    g_nLastCallbackMode = c.mode;
    g_strLastCallbackCmd.set(c.type);
    EXPECT_EQ(c.wait(logics()), c.expected);
    EXPECT_EQ(g_nLastCallbackMode.load(), c.modeAfter);
    EXPECT_EQ(g_strLastCallbackCmd.get(), c.typeAfter);
}

// The time-out rows fix the limits: with status 0 awaited and present, time-out 0 still gives 6,
// while status 1 awaited and present with time-out 1 gives 0. An error status of 2 ends a wait
// even when 2 is the awaited status. The ignoring mode wait passes over that error, but still
// resets the mode to -1 both when it finds it and when it times out.
INSTANTIATE_TEST_SUITE_P(
    Waits, WaitTableTest,
    ::testing::Values(
        WaitCase{"StatusAlreadyPresent", 1, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 1, 5000); }, 0, 1,
                 ""},
        WaitCase{"TimeOutZeroAlwaysTimesOut", 0, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 0, 0); }, 6, 1,
                 ""},
        WaitCase{"PresentValueFoundAtOnceWithShortTimeOut", 1, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 1, 1); }, 0, 1,
                 ""},
        WaitCase{"SeenBeforeCountReachesTimeOut", 1, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 1, 11); }, 0, 1,
                 ""},
        WaitCase{"NegativeTimeOutTimesOut", 1, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 1, -100); }, 6, 1,
                 ""},
        WaitCase{"StatusAbsentTimesOut", 0, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 1, 40); }, 6, 1,
                 ""},
        WaitCase{"EitherOfTwoStatuses", 3, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 0, 3, 5000); }, 0,
                 1, ""},
        WaitCase{"NeitherOfTwoStatuses", 1, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 0, 3, 30); }, 6, 1,
                 ""},
        WaitCase{"ErrorEndsStatusWait", 2, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 0, 5000); }, 2, 1,
                 ""},
        WaitCase{"ErrorEndsTwoStatusWait", 2, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 0, 3, 5000); }, 2,
                 1, ""},
        WaitCase{"ErrorWinsOverAwaitedStatus", 2, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForStatus(l, 2, 5000); }, 2, 1,
                 ""},
        WaitCase{"TypePresentIsConsumed", 0, 1, "x",
                 [](CKXLogics& l) {
                     // The found type "x" is cleared to empty text, so a second wait cannot be
                     // satisfied by the same message.
                     return CKXLogicsTestAccess::waitForCallback(l, CALLBACK_TYPE_X, 5000);
                 },
                 0, 1, ""},
        WaitCase{"OtherTypeIsConsumedAtTimeOut", 0, 1, "a",
                 [](CKXLogics& l) {
                     // Type "a" does not satisfy the wait for C, yet it is cleared when the time
                     // runs out. A time-out therefore leaves no old type behind for the next wait.
                     return CKXLogicsTestAccess::waitForCallback(l, CALLBACK_TYPE_C, 30);
                 },
                 6, 1, ""},
        WaitCase{"ErrorEndsCallbackWaitWithoutConsuming", 2, 1, "x",
                 [](CKXLogics& l) {
                     // The error wins although the awaited type is present, and "x" stays in
                     // place. This is the difference from the time-out row, where the type is
                     // cleared.
                     return CKXLogicsTestAccess::waitForCallback(l, CALLBACK_TYPE_X, 5000);
                 },
                 2, 1, "x"},
        WaitCase{"ModePresentIsConsumed", 0, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForMode(l, 1, 5000, false); },
                 0, -1, ""},
        WaitCase{"ModeAbsentIsConsumedAtTimeOut", 0, 0, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForMode(l, 1, 30, false); }, 6,
                 -1, ""},
        WaitCase{"ErrorEndsModeWaitWithoutConsuming", 2, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForMode(l, 1, 5000, false); },
                 2, 1, ""},
        WaitCase{"IgnoredErrorDoesNotEndModeWait", 2, 0, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForMode(l, 0, 5000, true); }, 0,
                 -1, ""},
        WaitCase{"IgnoredErrorModeWaitTimesOut", 2, 1, "",
                 [](CKXLogics& l) { return CKXLogicsTestAccess::waitForMode(l, 0, 30, true); }, 6,
                 -1, ""}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Status 2 stays in force through all the calls, so each wait that heeds errors ends with its own
// log line. Both overloads of waitForStatus log under one name, hence the count of 2. The last
// mode wait ignores errors and runs to its time-out, which keeps the count for waitForMode at 1.
TEST_F(WaitsTest, EachWaitLogsItsErrorLine) {
    g_nLastCallbackStatus = 2;
    CKXLogicsTestAccess::waitForStatus(logics(), 0, 100);
    CKXLogicsTestAccess::waitForStatus(logics(), 0, 3, 100);
    CKXLogicsTestAccess::waitForCallback(logics(), "a", 100);
    CKXLogicsTestAccess::waitForMode(logics(), 1, 100, false);
    CKXLogicsTestAccess::waitForMode(logics(), 1, 20, true);  // no line
    // The same line must appear in both logs, so the counts are checked once per file stem.
    for (const std::string stem : {"kxlogic", "kxerror"}) {
        EXPECT_EQ(countLines(stem, "CKXLogics::waitForStatus: Error entered"), 2) << stem;
        EXPECT_EQ(countLines(stem, "CKXLogics::waitForCallback: Error entered"), 1) << stem;
        EXPECT_EQ(countLines(stem, "CKXLogics::waitForMode: Error entered"), 1) << stem;
    }
}

// The message carries status 2 and mode 1. It arrives after the wait for status 1 has normally
// begun, so the wait must notice an error while it is pending and return 2 rather than run to its
// time-out.
TEST_F(WaitsTest, ErrorArrivingDuringTheWaitEndsIt) {
    g_nLastCallbackStatus = 0;
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        deliver("a0000000021");
    });
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 1, 5000), 2);
    device.join();
}

// The first message brings status 2 with mode 1, which is an error and not the awaited mode, so
// the wait must go on. The second still has status 2 but mode 0, which ends the wait with 0. The
// found mode is then consumed to -1.
TEST_F(WaitsTest, ModeWaitIgnoringErrorsKeepsWaitingThroughAnError) {
    g_nLastCallbackStatus = 0;
    g_nLastCallbackMode = 1;
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        deliver("a0000000021");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        deliver("a0000000020");
    });
    EXPECT_EQ(CKXLogicsTestAccess::waitForMode(logics(), 0, 5000, true), 0);
    device.join();
    EXPECT_EQ(g_nLastCallbackMode.load(), -1);
    EXPECT_FALSE(hasLine("kxlogic", "CKXLogics::waitForMode: Error entered"));
}

// The message reads as type a, amount 00001000, status 1 and mode 1. The status satisfies the wait
// and the amount ends up in g_nAmountPayedIn as 1000.
TEST_F(WaitsTest, StatusArrivingFromADeliveryThreadIsFound) {
    g_nLastCallbackStatus = 0;
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        deliver("a0000100011");
    });
    // The time-out is far longer than the thread's delay, so a slow start of the thread does not
    // fail the case.
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 1, 5000), 0);
    device.join();
    EXPECT_EQ(g_nAmountPayedIn.load(), 1000);
}

// The 17 characters after the x are stored as the timestamp. Finding the type uses it up, so a
// further wait needs a new message, and an identical message counts as new.
TEST_F(WaitsTest, FoundMessageTypeIsConsumed) {
    deliver("xABCDEFGHIJKLMNOPQ0107CMDS");
    EXPECT_EQ(CKXLogicsTestAccess::waitForCallback(logics(), CALLBACK_TYPE_X, 5000), 0);
    EXPECT_EQ(g_encryptedKXTimestamp.get(), "ABCDEFGHIJKLMNOPQ");
    // No new message: the second wait times out.
    EXPECT_EQ(CKXLogicsTestAccess::waitForCallback(logics(), CALLBACK_TYPE_X, 50), 6);
    // A new message is found again.
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deliver("xABCDEFGHIJKLMNOPQ0107CMDS");  // a repeat still records its type
    });
    EXPECT_EQ(CKXLogicsTestAccess::waitForCallback(logics(), CALLBACK_TYPE_X, 5000), 0);
    device.join();
}

// One message with mode 1 satisfies one wait. The second wait asks for the same mode, but the
// first has consumed it, so it ends with 6.
TEST_F(WaitsTest, FoundModeIsConsumed) {
    deliver("a0000000001");
    EXPECT_EQ(CKXLogicsTestAccess::waitForMode(logics(), 1, 5000, false), 0);
    EXPECT_EQ(CKXLogicsTestAccess::waitForMode(logics(), 1, 50, false), 6);
}

// ---- Every message since the mark, in order ---------------------------------------------

TEST_F(WaitsTest, StatusThatCameAndWentBeforeTheWaitIsSeen) {
    deliver("a0000000001");
    // The mark sets the point from which the following waits read messages. Both deliveries below
    // run on this thread and are finished before the first wait, so the busy status is no longer
    // in force by then and can only be found in the recorded sequence.
    CKXLogicsTestAccess::markDeviceMessages();
    deliver("a0000000011");  // busy ...
    deliver("a0000000001");  // ... and ready again before the wait starts
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 1, 100), 0);
    // The next wait goes on after the busy status: it finds the ready one.
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 0, 100), 0);
    // The busy message was passed by the first wait and is not read again. The current status is
    // 0, so the wait for 1 times out.
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 1, 50), 6);
}

// A sequence of messages delivered after the mark, and the result of one wait for status 1. The
// first message that decides the wait gives the result, not the state left at the end.
struct OrderCase {
    const char* name;
    std::vector<const char*> messages;  // handled after the mark
    short expected;                     // of waitForStatus(1, 100)
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorOrderTest : public WaitsTest, public ::testing::WithParamInterface<OrderCase> {};

// The ready message before the mark clears the way: without an error in force, the result depends
// on the listed messages alone.
TEST_P(ErrorOrderTest, ErrorCountsInMessageOrder) {
    deliver("a0000000001");
    CKXLogicsTestAccess::markDeviceMessages();
    for (const char* message : GetParam().messages)
        deliver(message);
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 1, 100), GetParam().expected);
}

// With busy first and the error second the wait returns 0; in reverse order it returns 2. A status
// message that is too short, such as the 9 characters of a00000000 against the usual 11, and a
// message of unknown type q count as errors too. The x reply does not change the status, so the
// wait reads on to the busy message and returns 0.
INSTANTIATE_TEST_SUITE_P(
    Waits, ErrorOrderTest,
    ::testing::Values(OrderCase{"AwaitedBeforeError", {"a0000000011", "a0000000021"}, 0},
                      OrderCase{"ErrorBeforeAwaited", {"a0000000021", "a0000000011"}, 2},
                      OrderCase{"MalformedBeforeAwaited", {"a00000000", "a0000000011"}, 2},
                      OrderCase{"UnknownTypeBeforeAwaited", {"q0000000001", "a0000000011"}, 2},
                      OrderCase{"VerificationReplyKeepsTheStatus",
                                {"xABCDEFGHIJKLMNOPQ0107CMDS", "a0000000011"},
                                0}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// An error that was already there at the mark does not end the wait if a message after the mark
// answers it. The first wait therefore finds mode 1 and logs no error.
TEST_F(WaitsTest, ErrorInForceAtTheMarkGivesWayToTheDevicesAnswer) {
    deliver("a0000000020");
    CKXLogicsTestAccess::markDeviceMessages();
    deliver("a0000000001");  // the answer: ready and open
    EXPECT_EQ(CKXLogicsTestAccess::waitForMode(logics(), 1, 100, false), 0);
    EXPECT_FALSE(hasLine("kxlogic", "CKXLogics::waitForMode: Error entered"));
    // With nothing after it, the error in force ends the wait at once.
    deliver("a0000000021");
    // This mark comes after the error message, so nothing follows it. That message also carried
    // mode 1, the awaited mode, yet the error takes precedence and the wait returns 2.
    CKXLogicsTestAccess::markDeviceMessages();
    EXPECT_EQ(CKXLogicsTestAccess::waitForMode(logics(), 1, 5000, false), 2);
}

// All messages are handled before the first wait. The waits must be made in the order of the
// messages, since each one goes on behind the message that the last one found. The c message holds
// 00000250 after its type letter, and the answer still gives that rest of 250 although two
// messages came later.
TEST_F(WaitsTest, RestAnswerFollowedAtOnceByInformationAndStatusIsSeenWhole) {
    deliver("a0000000001");
    CKXLogicsTestAccess::markDeviceMessages();
    deliver("c0000025001");
    deliver("b000000000105 0,50");
    deliver("a0000000001");
    KXDeviceState answer;
    EXPECT_EQ(CKXLogicsTestAccess::waitForCallback(logics(), CALLBACK_TYPE_C, 100, answer), 0);
    EXPECT_EQ(answer.rest, 250);
    EXPECT_EQ(CKXLogicsTestAccess::waitForCallback(logics(), CALLBACK_TYPE_B, 100), 0);
    EXPECT_EQ(CKXLogicsTestAccess::waitForCallback(logics(), CALLBACK_TYPE_A, 100), 0);
}

TEST_F(WaitsTest, WaiterIsWokenByTheMessageLongBeforeItsTimeOut) {
    CKXLogicsTestAccess::markDeviceMessages();
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deliver("a0000000011");
    });
    // The waiter sleeps on the record, not on a timer: it is back long before
    // its time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CKXLogicsTestAccess::waitForStatus(logics(), 1, 10000), 0);
    // The bound is half the time-out and far above the 20 ms delay, so a loaded machine passes
    // while a wait that sleeps its full time fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    device.join();
}

// The first two globals start with the opposite of what is expected afterwards, so the checks
// prove that prepareRequest changed them. The command letter is recorded as well.
TEST_F(WaitsTest, PrepareRequestResetsRepeatAndLogMemory) {
    g_strPrevCallbackArg.set("a0000000001");
    g_bMessageSentSinceLastLoggedStatusEvent = false;
    CKXLogicsTestAccess::prepareRequest(logics(), 'H');
    EXPECT_TRUE(g_strPrevCallbackArg.empty());
    EXPECT_TRUE(g_bMessageSentSinceLastLoggedStatusEvent.load());
    EXPECT_EQ(g_cLastCmd.load(), 'H');
}

}  // namespace
