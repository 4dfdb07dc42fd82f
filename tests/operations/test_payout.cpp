// Payout, dispense, amountDue, ask-payout and the per-time payout limit, through
// the exported interface against the simulated device.
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "operations/ops_fixture.h"

namespace opstest {
namespace {

// The limit, ok-check and temporary-settings fixtures below build on this one. Two positions are
// taken before a call, mark() in the device trace and the recorder's size, so that a later check
// sees only what that call caused.
class PayoutTest : public OperationsTest {
protected:
    // Waits until the device has ended a transaction and reported ready with pay-in
    // enabled.
    void waitReadyAfter(std::size_t from, std::size_t events) {
        // Both positions must come from before the request, or a line or event that arrived
        // quickly would be missed. The search accepts the end of a payout as well as of a
        // dispense. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(m_sim.waitForTrace(" done", 5000, from));
        // The end in the device's trace is not enough: the library learns of it through the status
        // message. A following small payout skips its ask-payout only once that ready status has
        // been taken in.
        ASSERT_TRUE(Recorder::instance().waitFor(
            [](const Event& e) { return e.kind == "status" && e.b == 0; }, 5000, events));
    }
    // Whether an ask-payout ("D") came before the first frame with the letter.
    static bool askedBefore(const std::vector<std::string>& sent, char request) {
        // Frames are scanned in sending order and the first of the two letters decides: D then F
        // gives true, F then D gives false.
        for (const std::string& frame : sent) {
            if (frame[0] == 'D')
                return true;
            if (frame[0] == request)
                return false;
        }
        // With neither letter sent the answer is also false, so a test that expects no ask-payout
        // also counts the request frames.
        return false;
    }
};

// ---- Amount checks and states --------------------------------------------------------

struct AmountCase {
    // The two amounts go to payout2KX in this order; the code and the whole message text must
    // match.
    int dispense;
    int deposit;
    short code;
    const char* text;
};

TEST_F(PayoutTest, AmountChecksComeInTheirOrderAndSendNothing) {
    initAndLogin();
    insert(500, 500);
    // With 500 paid in, a deposit of 600 is already too big. The row -1, 600 breaks two rules and
    // gets the deposit's error, so that check runs first; -1, 0 then reaches the lower bound of
    // the dispense amount. 100000000 is the first value with nine digits, one more than the
    // request's amount field holds.
    const AmountCase table[] = {
        {100, 600, KX_STATUS_DEPOSIT_TOO_BIG, "Amount to deposit too big"},
        {-1, 600, KX_STATUS_DEPOSIT_TOO_BIG, "Amount to deposit too big"},
        {-1, 0, KX_STATUS_INPUT_PARAM_ERROR, "Amount to dispense too small"},
        {INT_MIN, 0, KX_STATUS_INPUT_PARAM_ERROR, "Amount to dispense too small"},
        {100000000, 0, KX_STATUS_INPUT_PARAM_ERROR, "Amount to dispense too big"},
        {INT_MAX, 0, KX_STATUS_INPUT_PARAM_ERROR, "Amount to dispense too big"},
        {0, -1, KX_STATUS_INPUT_PARAM_ERROR, "Amount to deposit too small"},
        {0, INT_MIN, KX_STATUS_INPUT_PARAM_ERROR, "Amount to deposit too small"},
        {0, INT_MAX, KX_STATUS_DEPOSIT_TOO_BIG, "Amount to deposit too big"},
    };
    // One mark before the loop lets the single check after it cover every row: a refusal that
    // still sent something would show up there.
    const std::size_t from = mark();
    for (const AmountCase& row : table) {
        SCOPED_TRACE(std::to_string(row.dispense) + ", " + std::to_string(row.deposit));
        // The start value 77 makes the zero below meaningful: payout2KX has to clear the rest even
        // when it refuses the amounts.
        int rest = 77;
        EXPECT_EQ(api.payout2KX(row.dispense, row.deposit, nullptr, &rest, m_message), row.code);
        EXPECT_EQ(text(), row.text);
        EXPECT_EQ(rest, 0);
    }
    EXPECT_TRUE(frames(from).empty());

    // dispense makes only the two range checks (it then refuses the state here).
    int rest = 0;
    // Pay-in is still enabled, which alone would make dispense answer KX_STATUS_NOT_SUPPORTED.
    // Getting the parameter error instead shows that the range checks come before the state check.
    EXPECT_EQ(api.dispenseKX(-5, nullptr, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(text(), "Amount to dispense too small");
    EXPECT_EQ(api.dispenseKX(100000000, nullptr, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(text(), "Amount to dispense too big");
}

TEST_F(PayoutTest, AskPayoutRefusesAmountsOutsideTheField) {
    initAndLogin();
    const std::size_t from = mark();
    int rest = 5;
    EXPECT_EQ(api.askPayout2KX(-1, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(text(), "Amount to ask payout too small");
    EXPECT_EQ(rest, 0);
    // This variant has no rest to return but applies the same bounds, here at the extreme negative
    // value.
    EXPECT_EQ(api.askPayoutKX(INT_MIN, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(api.askPayout2KX(100000000, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(text(), "Amount to ask payout too big");
    EXPECT_EQ(api.askPayoutKX(INT_MAX, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_TRUE(framesOf('D', from).empty());

    // The largest amount that fits goes to the device.
    EXPECT_NE(api.askPayout2KX(99999999, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    // The mark is still the one from before the refusals, so exactly one D frame means that this
    // call sent one and the refused ones none. Only the frame matters here; whether the device can
    // pay such an amount is left open.
    const std::vector<std::string> asked = framesOf('D', from);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "D99999999");
}

TEST_F(PayoutTest, AmountDueOutsideTheFieldIsRefusedBeforeAnyRequest) {
    initAndLogin();
    int rest = 0;
    // Nothing paid in: a negative amount due must not become a payout of its size.
    std::size_t from = mark();
    EXPECT_EQ(api.amountDueKX(-5, nullptr, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(text(), "Amount due too small");
    EXPECT_NE(errorLog().find("CKXLogics::amountDue: Amount due is too small"), std::string::npos);
    EXPECT_TRUE(frames(from).empty());

    insert(500, 500);
    from = mark();
    struct DueCase {
        int due;
        const char* text;
    };
    // The range checks come before the comparison with the paid-in 500: 100000000 exceeds both
    // limits and is reported as too big. 501 is the smallest amount that fails for lack of money,
    // and 99999999 is the largest that still gets as far as that comparison.
    const DueCase table[] = {
        {-5, "Amount due too small"},
        {-1, "Amount due too small"},
        {INT_MIN, "Amount due too small"},
        {100000000, "Amount due too big"},
        {INT_MAX, "Amount due too big"},
        {501, "Paid in amount smaller than amount due"},
        {99999999, "Paid in amount smaller than amount due"},
    };
    for (const DueCase& row : table) {
        SCOPED_TRACE(row.due);
        // A refused amount due leaves amountRest as the caller passed it.
        rest = 77;
        // This differs from payout2KX, which sets the rest to 0 on refusal. A caller must not read
        // the rest after a refused amount due.
        EXPECT_EQ(api.amountDueKX(row.due, nullptr, &rest, m_message), KX_STATUS_INPUT_PARAM_ERROR);
        EXPECT_EQ(text(), row.text);
        EXPECT_EQ(rest, 77);
    }
    EXPECT_TRUE(frames(from).empty());
}

TEST_F(PayoutTest, StatesAcceptedByPayoutAndDispense) {
    initAndLogin();
    int rest = 0;
    // Dispense needs pay-in disabled, payout needs it enabled.
    EXPECT_EQ(api.dispenseKX(100, nullptr, &rest, m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_NE(
        errorLog().find("CKXLogics::dispense: Dispense is not supported from state Payin Enabled"),
        std::string::npos);
    // Disabling pay-in swaps the two answers: dispense becomes possible and payout is refused. The
    // log text is checked as well because the return code is the same for both operations and does
    // not name the state.
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(api.payoutKX(100, 0, nullptr, m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_NE(
        errorLog().find("CKXLogics::payout: Payout is not supported from state Payin Disabled"),
        std::string::npos);

    // The mark is taken after both refusals, so the one C frame found belongs to the accepted
    // dispense. The transaction id does not appear in the frame, which holds the letter and the
    // amount alone.
    const std::size_t from = mark();
    char transactId[] = "T1";
    ASSERT_EQ(api.dispenseKX(1250, transactId, &rest, m_message), KX_STATUS_OK) << text();
    const std::vector<std::string> dispensed = framesOf('C', from);
    ASSERT_EQ(dispensed.size(), 1u);
    EXPECT_EQ(dispensed[0], "C" + eight(1250));
}

TEST_F(PayoutTest, DispenseNeedsAVerifiedDevice) {
    // The setting passed to init makes the login succeed without the device counting as verified
    // for dispense.
    ASSERT_EQ(init("LegacySystem:1"), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    int rest = 0;
    EXPECT_EQ(api.dispenseKX(100, nullptr, &rest, m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(text(), "Not Supported");
    // Pay-in is enabled here too, so the state alone would also lead to a refusal. The log line
    // without a state name shows that the verification is checked first.
    EXPECT_NE(errorLog().find("CKXLogics::dispense: Dispense is not supported."),
              std::string::npos);
    // payout does not look at the verification.
    EXPECT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_OK) << text();
    EXPECT_TRUE(framesOf('C', from).empty());
    EXPECT_EQ(framesOf('F', from).size(), 1u);
}

// ---- The ask-payout rule -------------------------------------------------------------

TEST_F(PayoutTest, ZeroPayoutNeverAsks) {
    // Right after login a small payout would ask first, because the levels count as low. A zero
    // amount must skip the question even then, while the payout request itself still goes out.
    initAndLogin();
    const std::size_t from = mark();
    ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_OK) << text();
    EXPECT_FALSE(askedBefore(frames(from), 'F'));
    EXPECT_EQ(framesOf('F', from).size(), 1u);
}

TEST_F(PayoutTest, SmallPayoutAsksOnlyWhileLevelsAreUnknownOrLow) {
    initAndLogin();
    // After login the levels count as low: the first small payout asks.
    std::size_t from = mark();
    std::size_t events = Recorder::instance().size();
    ASSERT_EQ(api.payoutKX(1000, 0, nullptr, m_message), KX_STATUS_OK) << text();
    EXPECT_TRUE(askedBefore(frames(from), 'F'));
    // Without this wait the next payout could start before the ready status has confirmed the
    // levels, and would then ask again.
    waitReadyAfter(from, events);

    // The device reported ready with pay-in enabled after the payout: levels ok.
    from = mark();
    events = Recorder::instance().size();
    ASSERT_EQ(api.payoutKX(1000, 0, nullptr, m_message), KX_STATUS_OK) << text();
    EXPECT_FALSE(askedBefore(frames(from), 'F'));
    EXPECT_EQ(framesOf('F', from).size(), 1u);
    waitReadyAfter(from, events);

    // A low cash level reported by the device: the next small payout asks again.
    events = Recorder::instance().size();
    // The event is awaited before the payout starts, because the library has to have taken in the
    // low level for it to affect the decision. Either kind of event is proof of that.
    control("record 1000 low");
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "level" || e.kind == "warning"; }, 5000, events));
    from = mark();
    ASSERT_EQ(api.payoutKX(1000, 0, nullptr, m_message), KX_STATUS_OK) << text();
    EXPECT_TRUE(askedBefore(frames(from), 'F'));
}

TEST_F(PayoutTest, LargePayoutAsksUnlessTheSameAmountWasJustAskedOk) {
    initAndLogin();
    // The mark lies before the explicit ask-payout, so the single D frame counted below is that
    // one, and the payout of the same 5000 added none.
    std::size_t from = mark();
    std::size_t events = Recorder::instance().size();
    ASSERT_EQ(api.askPayoutKX(5000, m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(api.payoutKX(5000, 0, nullptr, m_message), KX_STATUS_OK) << text();
    std::vector<std::string> asks = framesOf('D', from);
    ASSERT_EQ(asks.size(), 1u) << "no second ask-payout";
    EXPECT_EQ(asks[0], "D" + eight(5000));
    waitReadyAfter(from, events);

    ASSERT_EQ(api.askPayoutKX(5000, m_message), KX_STATUS_OK) << text();
    // Here the mark lies after the explicit ask-payout for 5000, so the one D frame is the
    // payout's own. The levels are confirmed by now, yet 5001 still asks: an earlier answer counts
    // for exactly the same amount, not for one close to it.
    from = mark();
    ASSERT_EQ(api.payoutKX(5001, 0, nullptr, m_message), KX_STATUS_OK) << text();
    asks = framesOf('D', from);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0], "D" + eight(5001));
}

TEST_F(PayoutTest, AskPayoutOfZeroNeedsNoDevice) {
    initAndLogin();
    const std::size_t from = mark();
    EXPECT_EQ(api.askPayoutKX(0, m_message), KX_STATUS_OK);
    EXPECT_EQ(text(), "Done");
    EXPECT_TRUE(framesOf('D', from).empty());
}

TEST_F(PayoutTest, AskPayoutAnsweredWithARestWaitsForTheFollowingMessages) {
    initAndLogin();
    control("rest 250");
    int rest = 0;
    ASSERT_EQ(api.askPayout2KX(1000, &rest, m_message), KX_STATUS_NOT_POSSIBLE) << logicLog();
    EXPECT_EQ(text(), "Not possible (rest)");
    EXPECT_EQ(rest, 250);
    const std::string log = logicLog();
    // The call has to wait for a b message and an a message before it returns, and both waits must
    // end with 0. The two log lines show that neither was skipped or ran out.
    EXPECT_NE(log.find("CKXLogics::askPayout: Waiting for b message resulted in:0"),
              std::string::npos);
    EXPECT_NE(log.find("CKXLogics::askPayout: Waiting for a message resulted in:0"),
              std::string::npos);

    // A payout that asks first fails the same way and sends no payout.
    control("rest 250");
    const std::size_t from = mark();
    // The levels count as low after login, so this payout asks first. Its own rest then carries
    // the 250 from that question, and the refusal ends the call before any F frame is sent.
    ASSERT_EQ(api.payout2KX(1000, 0, nullptr, &rest, m_message), KX_STATUS_NOT_POSSIBLE);
    EXPECT_EQ(rest, 250);
    EXPECT_TRUE(framesOf('F', from).empty());
}

// ---- The per-time payout limit -------------------------------------------------------

class LimitTest : public PayoutTest {
protected:
    // At most 100 may be paid out within 60 seconds. Tests that need another limit or window
    // override one of the two through the init string and keep the other.
    std::string operationSettings() const override {
        return "PayOutAmountPerTimeLimitAmount=100\nPayOutAmountPerTimeLimitSeconds=60\n";
    }
};

TEST_F(LimitTest, SumWithinTheWindowMayReachTheLimitButNotExceedIt) {
    initLoginDisabled();
    const std::size_t from = mark();
    int rest = 0;
    // 60 + 40 = 100 just reaches the limit and passes; 100 + 1 = 101 exceeds it. The refused
    // dispense leaves no C frame, so two are found in all.
    EXPECT_EQ(api.dispenseKX(60, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(api.dispenseKX(40, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(api.dispenseKX(1, nullptr, &rest, m_message), KX_STATUS_PAYOUT_LIMIT);
    EXPECT_EQ(text(), "Payout larger than allowed limit per time unit");
    const std::vector<std::string> dispensed = framesOf('C', from);
    ASSERT_EQ(dispensed.size(), 2u);
    EXPECT_EQ(dispensed[1], "C" + eight(40));
    EXPECT_NE(errorLog().find("CKXLogics::dispense: (100 + 1 > 100), Payout larger than allowed "
                              "limit per time unit: 60 seconds!"),
              std::string::npos);
}

TEST_F(LimitTest, RecordsLeaveTheListAfterTheWindow) {
    // The init string shortens the window from 60 to 1 and leaves the limit at 100. The second
    // dispense must follow quickly, while the record of 100 is still in the window: 100 + 50 = 150
    // is refused.
    ASSERT_EQ(init("PayOutAmountPerTimeLimitSeconds:1"), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    int rest = 0;
    ASSERT_EQ(api.dispenseKX(100, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(api.dispenseKX(50, nullptr, &rest, m_message), KX_STATUS_PAYOUT_LIMIT);
    // Once older than the window (whole seconds, strictly greater) it is purged.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    // After 2200 ms the record is at least 2 whole seconds old, and 2 > 1 removes it. A pause just
    // over one second would count as 1, which is not greater than the window, and the sum would
    // still be 150.
    EXPECT_EQ(api.dispenseKX(50, nullptr, &rest, m_message), KX_STATUS_OK) << text();
}

TEST_F(LimitTest, AmountDueRecordsTheNegativeNet) {
    initAndLogin();
    insert(50, 50);
    const std::size_t from = mark();
    const std::size_t events = Recorder::instance().size();
    int rest = 0;
    ASSERT_EQ(api.amountDueKX(30, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    const std::vector<std::string> payouts = framesOf('F', from);
    ASSERT_EQ(payouts.size(), 1u);
    // Of the 50 paid in, 30 is due, so the request dispenses 20 and deposits 50. What is recorded
    // is the net of the two, 20 - 50 = -30.
    EXPECT_EQ(payouts[0], "F" + eight(20) + eight(50));
    EXPECT_NE(logicLog().find("CKXLogics::payout: adding -30 to paid out list."),
              std::string::npos);
    waitReadyAfter(from, events);

    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    // The negative record gives room beyond the limit: -30 + 120 = 90 passes although 120 alone
    // would not. Then 90 + 11 = 101 is refused, the smallest amount that fails.
    EXPECT_EQ(api.dispenseKX(120, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(api.dispenseKX(11, nullptr, &rest, m_message), KX_STATUS_PAYOUT_LIMIT);
}

TEST_F(LimitTest, TemporarySettingsSurviveARefusedPayoutAndReturnAfterTheNext) {
    initLoginDisabled();
    // The second argument of changeSettingsKX, 1, makes the change temporary: it holds until a
    // payout or dispense has sent its request.
    char settings[] = "PayOutOkCheck:1;StatusOkTimeout:3";
    ASSERT_EQ(api.changeSettingsKX(settings, 1, m_message), KX_STATUS_OK) << text();

    int rest = 0;
    // 120 exceeds the limit of 100 by itself, so the call ends before a request goes out and the
    // temporary values have to stay in force for the dispense of 50 below.
    EXPECT_EQ(api.dispenseKX(120, nullptr, &rest, m_message), KX_STATUS_PAYOUT_LIMIT);
    EXPECT_EQ(logicLog().find("CKXSettings::RestoreSettings: Restored"), std::string::npos)
        << "a payout refused before its request restores nothing";

    const std::size_t from = mark();
    EXPECT_EQ(api.dispenseKX(50, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    // PayOutOkCheck was still 1: the dispense waited for the device to be ready again.
    EXPECT_FALSE(m_sim.traceMatching("dispense done", from).empty());
    const std::string log = logicLog();
    EXPECT_NE(log.find("CKXSettings::RestoreSettings: Restored PayOutOkCheck: 0"),
              std::string::npos);
    EXPECT_NE(log.find("CKXSettings::RestoreSettings: Restored StatusOkTimeout: 1"),
              std::string::npos);
}

// A limit set at initKX is a permanent change: the restore after a temporary change
// leaves it in force.
TEST_F(LimitTest, LimitSetAtInitSurvivesTheRestoreOfATemporaryChange) {
    ASSERT_EQ(init("PayOutAmountPerTimeLimitAmount:70"), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    char settings[] = "StatusOkTimeout:3;PayOutOkCheck:1";
    ASSERT_EQ(api.changeSettingsKX(settings, 1, m_message), KX_STATUS_OK) << text();

    int rest = 0;
    EXPECT_EQ(api.dispenseKX(50, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    const std::string log = logicLog();
    EXPECT_NE(log.find("CKXSettings::RestoreSettings: Restored PayOutOkCheck: 0"),
              std::string::npos);
    EXPECT_EQ(log.find("CKXSettings::RestoreSettings: Restored PayOutAmountPerTimeLimitAmount"),
              std::string::npos);
    // 50 + 21 = 71 exceeds the 70 given at init but would fit the 100 from the fixture's settings.
    // The refusal therefore proves that the restore did not bring the 100 back.
    EXPECT_EQ(api.dispenseKX(21, nullptr, &rest, m_message), KX_STATUS_PAYOUT_LIMIT);
}

TEST_F(LimitTest, NoLimitRecordsNothing) {
    ASSERT_EQ(init("PayOutAmountPerTimeLimitAmount:0"), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    int rest = 0;
    // 500 is five times the fixture's limit, so success shows that a limit of 0 switches the check
    // off rather than forbidding every payout.
    EXPECT_EQ(api.dispenseKX(500, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    const std::string log = logicLog();
    EXPECT_EQ(log.find("to paid out list."), std::string::npos);
    EXPECT_NE(log.find("PayOutAmountPerTimeLimitAmount = 0, seconds limit = 60, not checking "
                       "paid out amounts."),
              std::string::npos);
}

// ---- Waits after the request ---------------------------------------------------------

class OkCheckTest : public PayoutTest {
protected:
    // With this setting a payout or dispense waits for the device to be ready again before it
    // returns, so a slow device leads to a stop timeout.
    std::string operationSettings() const override { return "PayOutOkCheck=1\n"; }
};

TEST_F(OkCheckTest, PayoutReturnsOnlyOnceTheDeviceIsReadyAgain) {
    initAndLogin();
    const std::size_t from = mark();
    ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_OK) << text();
    // The trace is read at once, without waiting: the line must already be there when the call
    // returns.
    EXPECT_FALSE(m_sim.traceMatching("payout done", from).empty());
}

TEST_F(OkCheckTest, PayoutStopWaitTimesOut) {
    initAndLogin();
    // The device stays busy for longer than the stop wait lasts. The start wait succeeds, since
    // the busy status arrives in time, and the log line below names the stop wait as the one that
    // failed.
    control("timing payout 2500");
    ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::payout: doPayout stop timed out, return code = 6"),
              std::string::npos);
}

// After a payout that timed out the register cannot know what the device did: the
// device's next status message reaches it as a status event, even a repeat that
// the settings would hold back (ForwardCallbackChangeOnly=1).
TEST_F(OkCheckTest, AfterATimedOutPayoutTheNextStatusMessageRaisesItsEvent) {
    initAndLogin();
    control("timing payout 2500");
    const std::size_t from = mark();
    ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_TIMEOUT);
    // The first busy message has to be out before the same text is injected, otherwise the
    // injected one would not be a repeat.
    ASSERT_TRUE(m_sim.waitForTrace("message \"a0000000011\"", 5000, from));
    const std::size_t events = Recorder::instance().size();
    control("send a0000000011");  // the busy status again, as the device repeats it
    EXPECT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 1; }, 2000, events));
    // Once: the ready status that ends the payout is a change, a second repeat is not.
    EXPECT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 0; }, 5000, events));
    // The size is taken after the ready event, so any further event changes it. The short pause
    // gives a wrongly forwarded repeat time to arrive.
    const std::size_t afterReady = Recorder::instance().size();
    control("send a0000000001");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Recorder::instance().size(), afterReady);
}

TEST_F(OkCheckTest, PayoutWaitsForPayinEnabledNotJustReady) {
    initAndLogin();
    // The long busy time keeps the device's own ready status away until the wait has ended, so the
    // injected message is the one ready status the payout can see.
    control("timing payout 2500");
    const std::size_t from = mark();
    // The call blocks until its wait ends, so it runs on its own thread while the test injects the
    // message. If the ASSERT below returns early, the future's destructor still waits for the
    // call, and the fixture outlives it.
    auto payout =
        std::async(std::launch::async, [this] { return api.payoutKX(0, 0, nullptr, m_message); });
    // The device has reported busy (status events are held back during the request).
    ASSERT_TRUE(m_sim.waitForTrace("message \"a0000000011\"", 5000, from));
    // Ready, but with pay-in disabled: not the end of a payout.
    control("send a0000000031");
    EXPECT_EQ(payout.get(), KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
}

TEST_F(OkCheckTest, DispenseAcceptsReadyWithPayinDisabled) {
    // The counterpart of the payout case above: for a dispense, ready with pay-in disabled is the
    // normal end, and demanding pay-in enabled would make the call time out.
    initLoginDisabled();
    const std::size_t from = mark();
    int rest = 0;
    ASSERT_EQ(api.dispenseKX(0, nullptr, &rest, m_message), KX_STATUS_OK) << text();
    EXPECT_FALSE(m_sim.traceMatching("dispense done", from).empty());
}

TEST_F(PayoutTest, PayoutStartWaitTimesOut) {
    initAndLogin();
    // The driver's wait ends on another message; the busy status comes too late.
    ASSERT_EQ(withInjectedAnswer("timing start 8000", 'F', "a0000000001", "timing start 10",
                                 [this] { return api.payoutKX(0, 0, nullptr, m_message); }),
              KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    // Start and stop timeouts share the return code and the message text; the log line alone tells
    // them apart.
    EXPECT_NE(errorLog().find("CKXLogics::payout: doPayout start timed out, return code = 6"),
              std::string::npos);
}

// ---- Temporary settings after a payout that reached the device ------------------------

// A payout or dispense whose request went to the device takes temporary settings
// back however it ends, and before it logs how it failed.
class TemporarySettingsTest : public PayoutTest {
protected:
    void changeTemporarily(const char* settings) {
        // The copy provides a writable buffer for the call. It hides the fixture's text() inside
        // this function, which is why the message is read through this->text().
        std::string text = settings;
        ASSERT_EQ(api.changeSettingsKX(text.data(), 1, m_message), KX_STATUS_OK) << this->text();
    }
    void expectRestoredBefore(const std::string& restored, const std::string& failure) {
        const std::string log = logicLog();
        const std::size_t restoredAt =
            log.find("CKXSettings::RestoreSettings: Restored " + restored);
        const std::size_t failureAt = log.find(failure);
        // Both positions are checked before they are compared. npos is the largest value of its
        // type, so a missing failure line would otherwise pass as coming later. The first
        // occurrence of each text counts.
        ASSERT_NE(restoredAt, std::string::npos) << log;
        ASSERT_NE(failureAt, std::string::npos) << log;
        EXPECT_LT(restoredAt, failureAt);
    }
};

TEST_F(TemporarySettingsTest, PayoutWhoseStopWaitTimesOutRestoresThem) {
    initAndLogin();
    // StatusOkTimeout is set to the value it already has, and the restore is still expected to log
    // it. PayOutOkCheck goes from 0 to 1, without which there would be no stop wait to time out.
    changeTemporarily("PayOutOkCheck:1;StatusOkTimeout:1");
    control("timing payout 2500");
    ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_TIMEOUT);
    expectRestoredBefore("PayOutOkCheck: 0",
                         "CKXLogics::payout: doPayout stop timed out, return code = 6");
    expectRestoredBefore("StatusOkTimeout: 1",
                         "CKXLogics::payout: doPayout stop timed out, return code = 6");
}

TEST_F(TemporarySettingsTest, PayoutWhoseStartWaitTimesOutRestoresThem) {
    initAndLogin();
    changeTemporarily("StatusOkTimeout:7");
    ASSERT_EQ(withInjectedAnswer("timing start 8000", 'F', "a0000000001", "timing start 10",
                                 [this] { return api.payoutKX(0, 0, nullptr, m_message); }),
              KX_STATUS_TIMEOUT);
    expectRestoredBefore("StatusOkTimeout: 1",
                         "CKXLogics::payout: doPayout start timed out, return code = 6");
}

TEST_F(TemporarySettingsTest, DispenseWhoseStopWaitTimesOutRestoresThem) {
    initLoginDisabled();
    changeTemporarily("PayOutOkCheck:1;StatusOkTimeout:1");
    control("timing dispense 2500");
    int rest = 0;
    ASSERT_EQ(api.dispenseKX(0, nullptr, &rest, m_message), KX_STATUS_TIMEOUT);
    expectRestoredBefore("PayOutOkCheck: 0",
                         "CKXLogics::dispense: dispense stop timed out, return code = 6");
}

TEST_F(TemporarySettingsTest, ChangeAndRegretKeepThemForTheNextPayout) {
    initAndLogin();
    changeTemporarily("StatusOkTimeout:7");
    // Neither operation restores temporary settings, even when it succeeds; the payout of nothing
    // that follows is what takes them back.
    ASSERT_EQ(api.changeKX(m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(api.regretKX(0, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(logicLog().find("CKXSettings::RestoreSettings: Restored"), std::string::npos);

    ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_OK) << text();
    EXPECT_NE(logicLog().find("CKXSettings::RestoreSettings: Restored StatusOkTimeout: 1"),
              std::string::npos);
}

// ---- A wait from inside a callback ------------------------------------------------------

// A status callback that pays out when it sees the device busy: the payout's busy
// gate waits on the delivery thread for the ready status that follows.
KxApi* g_callbackApi = nullptr;
// -1 means that the callback's payout has not returned yet. The result is atomic because the
// delivery thread writes it while the test polls it, and it is stored after the message buffer has
// been filled.
std::atomic<int> g_callbackPayout{-1};
std::atomic<bool> g_callbackPaid{false};
char g_callbackMessage[KX_MESSAGE_BUFFER_SIZE] = {};

void payOutWhenBusy(int, short status, short) {
    // The exchange lets one busy status through. The payout makes the device busy itself, and
    // without the flag that status could start another payout from the callback.
    if (status == 1 && !g_callbackPaid.exchange(true))
        g_callbackPayout = g_callbackApi->payoutKX(0, 0, nullptr, g_callbackMessage);
}
void ignoreError(int, char*, char*) {}
void ignoreCashLevel(long, short, char*) {}
void ignoreLevelWarning(short, long, short, char*, char*, char*, char*) {}
void ignoreCashSession(short, int, char*) {}

TEST_F(PayoutTest, ABusyGateInsideACallbackSeesTheReadyStatusBehindIt) {
    initAndLogin();
    // The pointer is set before the registration, since the callback may run as soon as it is
    // registered.
    g_callbackApi = &api;
    ASSERT_EQ(api.registerEvents23KX(payOutWhenBusy, ignoreError, ignoreCashLevel,
                                     ignoreLevelWarning, ignoreCashSession, m_message),
              KX_STATUS_OK)
        << text();
    const std::size_t from = mark();
    // The busy status starts the callback, and the ready status sent right behind it is the one
    // its payout waits for. If messages were taken in only after the callback returned, the payout
    // would hold up the very status it needs.
    control("send a0000000011");
    control("send a0000000001");
    // The deadline turns a callback that never finishes into a failed check, as the result is then
    // still -1, instead of a test that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_callbackPayout.load() == -1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_callbackPayout.load(), KX_STATUS_OK) << g_callbackMessage;
    EXPECT_EQ(framesOf('F', from).size(), 1u);
}

}  // namespace
}  // namespace opstest
