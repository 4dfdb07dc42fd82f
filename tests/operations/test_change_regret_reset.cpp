// Change, regret and reset through the exported interface against the simulated
// device.
#include <string>
#include <vector>

#include "operations/ops_fixture.h"

namespace opstest {
namespace {

// Drives change, regret and reset and checks each result against the "E" and "F" frames, the
// simulator's trace and the logs. Where frames are counted, mark() is taken after login and
// preparation, so earlier traffic stays out of the count. By default a change needs only the
// device's start to succeed. RegretOkCheckTest reruns change and regret with settings that make
// them wait for the device to be ready again.
class KeyCommandTest : public OperationsTest {
protected:
    // The digit tells the requests apart: E1 is change, E2 is regret with type 0, E3 is reset and
    // E4 is regret with type 1.
    std::vector<std::string> keys(std::size_t from) const { return framesOf('E', from); }
};

TEST_F(KeyCommandTest, ChangeWithNothingPaidInNeedsNoWait) {
    initAndLogin();
    const std::size_t from = mark();
    ASSERT_EQ(api.changeKX(m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(text(), "Done");
    ASSERT_EQ(keys(from).size(), 1u);
    EXPECT_EQ(keys(from)[0], "E1");
}

TEST_F(KeyCommandTest, ChangeWithCashPaidInWaitsForTheStart) {
    initAndLogin();
    insert(500, 500);
    const std::size_t from = mark();
    ASSERT_EQ(api.changeKX(m_message), KX_STATUS_OK) << text();
    // Nothing waits here, so the line has to be in the trace by the time changeKX returns.
    EXPECT_FALSE(m_sim.traceMatching("change started", from).empty());
}

TEST_F(KeyCommandTest, ChangeStartTimesOutWhenTheDeviceNeverReportsBusy) {
    initAndLogin();
    insert(500, 500);
    // The injected status reports 500 paid in with status 0, so the device has answered the
    // request but has never shown busy, which is status 1.
    ASSERT_EQ(withInjectedAnswer("timing start 8000", 'E', "a0000050001", "timing start 10",
                                 [this] { return api.changeKX(m_message); }),
              KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::change: Start timed out, return code = 6"),
              std::string::npos);
}

TEST_F(KeyCommandTest, RegretTypeIsCheckedAfterTheBusyGate) {
    initAndLogin();
    control("busy 300");
    // The busy status must have reached the host before regretKX is called; otherwise the call
    // could pass the gate without waiting.
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 1; }, 5000));
    // Marked while the device is still busy, so a "busy done" line after this point shows that the
    // rejected call lasted until the busy phase ended.
    const std::size_t from = mark();
    EXPECT_EQ(api.regretKX(2, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_EQ(text(), "Invalid regretType");
    EXPECT_FALSE(m_sim.traceMatching("busy done", from).empty()) << "waited for ready first";
    EXPECT_TRUE(keys(from).empty());
    EXPECT_EQ(api.regretKX(-1, m_message), KX_STATUS_INPUT_PARAM_ERROR);
    EXPECT_TRUE(keys(from).empty());
}

TEST_F(KeyCommandTest, RegretAllOnAVerifiedDeviceUsesTheKeyRequest) {
    initAndLogin();
    insert(500, 500);
    const std::size_t from = mark();
    ASSERT_EQ(api.regretKX(1, m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(keys(from).size(), 1u);
    EXPECT_EQ(keys(from)[0], "E4");
    EXPECT_TRUE(framesOf('F', from).empty());
}

TEST_F(KeyCommandTest, RegretAllOnAnUnverifiedDeviceUsesAPayoutOfNothing) {
    // LegacySystem skips verification. The test logs in directly because initAndLogin expects a
    // verified device.
    ASSERT_EQ(init("LegacySystem:1"), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    ASSERT_EQ(api.regretKX(1, m_message), KX_STATUS_OK) << text();
    const std::vector<std::string> payouts = framesOf('F', from);
    ASSERT_EQ(payouts.size(), 1u);
    EXPECT_EQ(payouts[0], "F" + eight(0) + eight(0));
    EXPECT_TRUE(keys(from).empty());
    EXPECT_NE(logicLog().find("CKXLogics::regret: True regret all is not supported, using normal "
                              "payout instead."),
              std::string::npos);
}

TEST_F(KeyCommandTest, RegretStatesAfterDeposit) {
    initLoginDisabled();
    std::size_t from = mark();
    // Counted before the deposit, so a ready status that arrives before waitForTransactionEnd
    // starts is still found.
    const std::size_t events = Recorder::instance().size();
    ASSERT_EQ(api.depositKX(nullptr, m_message), KX_STATUS_OK) << text();
    waitForTransactionEnd(from, events);
    from = mark();
    EXPECT_EQ(api.regretKX(1, m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_NE(
        errorLog().find("CKXLogics::regret: Regret All is not supported from state Cash Deposited"),
        std::string::npos);
    EXPECT_EQ(api.regretKX(0, m_message), KX_STATUS_OK) << text();
    // The mark precedes both regrets, so a single key also shows that the refused regret all sent
    // nothing.
    ASSERT_EQ(keys(from).size(), 1u);
    EXPECT_EQ(keys(from)[0], "E2");
}

TEST_F(KeyCommandTest, ChangeAndRegretWhileLoggedOutAreClosedResetIsSent) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    EXPECT_EQ(api.changeKX(m_message), KX_STATUS_CLOSED);
    EXPECT_EQ(api.regretKX(0, m_message), KX_STATUS_CLOSED);
    EXPECT_EQ(text(), "Closed");
    EXPECT_TRUE(keys(from).empty());
    // reset makes no state test.
    EXPECT_EQ(api.resetKX(m_message), KX_STATUS_OK) << text();
    // Counted from before the two refused calls, so the one key frame is the reset's.
    ASSERT_EQ(keys(from).size(), 1u);
    EXPECT_EQ(keys(from)[0], "E3");
}

class RegretOkCheckTest : public KeyCommandTest {
protected:
    // Without these settings the calls do not wait for the closing ready status, and the stop
    // timeouts tested below could not occur.
    std::string operationSettings() const override { return "RegretOkCheck=1\nChangeOkCheck=1\n"; }
};

TEST_F(RegretOkCheckTest, ChangeWaitsUntilTheDeviceIsReadyAgainOrTimesOut) {
    initAndLogin();
    insert(500, 500);
    std::size_t from = mark();
    ASSERT_EQ(api.changeKX(m_message), KX_STATUS_OK) << text();
    EXPECT_FALSE(m_sim.traceMatching("change done", from).empty());

    // The expected total is 200 and not 700, because the finished change has taken the first 500
    // out.
    insert(200, 200);
    // At 2500 ms the change outlasts the wait for ready, which the base settings keep at one
    // second.
    control("timing change 2500");
    ASSERT_EQ(api.changeKX(m_message), KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::change: Stop timed out, return code = 6"),
              std::string::npos);
}

TEST_F(RegretOkCheckTest, RegretWaitsUntilTheDeviceIsReadyAgain) {
    initAndLogin();
    insert(500, 500);
    const std::size_t from = mark();
    ASSERT_EQ(api.regretKX(0, m_message), KX_STATUS_OK) << text();
    EXPECT_FALSE(m_sim.traceMatching("regret done", from).empty());
}

TEST_F(RegretOkCheckTest, RegretStopWaitTimesOut) {
    initAndLogin();
    insert(500, 500);
    control("timing regret 2500");
    ASSERT_EQ(api.regretKX(0, m_message), KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::regret: Stop timed out, return code = 6"),
              std::string::npos);
}

}  // namespace
}  // namespace opstest
