// The device model: answers to each request, transactions, levels, errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/device_model.h"

namespace kxsim {
namespace {

using Messages = std::vector<std::string>;

// Runs the model without a link or a real clock. Requests go in as plain text, m_now is moved by
// runFor, and the messages raised are compared as whole lists, so an extra or missing message
// fails as well as a wrong one.
class DeviceModelTest : public ::testing::Test {
protected:
    DeviceModelTest() { m_trace.keepInMemory(true); }

    // Each content entry is value, count and low mark: 500:6:5 means six items of 500, low at
    // five. ASSERT leaves this function only, so after a failed parse the test goes on without a
    // new model.
    void make(const std::string& content = "2000:10:3,1000:10:3,500:6:5,200:20:5,50:20:5") {
        ModelConfig config;
        // No heartbeat, since its periodic messages would break the exact lists.
        config.timings.heartbeatMs = 0;
        std::string error;
        ASSERT_TRUE(CashContent::parse(content, 2, config.content, error)) << error;
        config.payinAfterLogin = m_payinAfterLogin;
        m_model = std::make_unique<DeviceModel>(config, m_trace);
    }

    // Runs every timed step within the next `ms` and returns the messages raised.
    Messages runFor(int ms) {
        const Millis until = m_now + ms;
        // A negative deadline means that nothing is pending. The clock stops at each deadline in
        // turn, so a step that schedules another one inside the window has it run at its own time
        // rather than at the end.
        for (Millis next = m_model->nextDeadline(); next >= 0 && next <= until;
             next = m_model->nextDeadline()) {
            // A deadline may already be past when this is called; the clock must not go backwards
            // for it.
            m_now = std::max(m_now, next);
            m_model->advance(m_now);
        }
        m_now = until;
        m_model->advance(m_now);
        // This also returns messages raised before the call, for instance directly by onRequest.
        return m_model->takeMessages();
    }

    // One second is enough for the transactions at their default timings. A test that wants to
    // look into the middle of one passes a smaller ms or calls onRequest itself.
    Messages request(const std::string& text, int ms = 1000) {
        m_model->onRequest(text, m_now);
        return runFor(ms);
    }

    // Ends with the items paid in and their messages dropped, so the next list starts with the
    // answer to the test's own request. An empty list gives a plain login.
    void loginAndPay(const std::vector<long>& items) {
        ASSERT_EQ(request("A01020905"), Messages{"a0000000001"});
        std::string error;
        for (const long item : items) {
            ASSERT_TRUE(m_model->insert(item, m_now, error)) << error;
        }
        m_model->takeMessages();
    }

    Trace m_trace;
    std::unique_ptr<DeviceModel> m_model;
    Millis m_now = 100000;
    // Read by make(), so it must be set before that call.
    bool m_payinAfterLogin = true;
};

TEST_F(DeviceModelTest, MessageLayout) {
    // After the letter come eight digits of amount, then status and mode: 00001500, 1, 1.
    EXPECT_EQ(DeviceModel::message('a', 1500, 1, 1), "a0000150011");
    EXPECT_EQ(DeviceModel::message('b', 0, 2, 0, "ERROR CODE KX 17"),
              "b0000000020ERROR CODE KX 17");
    // An amount with more than eight digits is held at 99999999, which keeps status and mode in
    // their places.
    EXPECT_EQ(DeviceModel::message('c', 123456789, 0, 1), "c9999999901");
    // The limit is 28 characters. The first 11 are fixed, so 17 of the 40 x remain.
    EXPECT_EQ(DeviceModel::message('b', 0, 0, 1, std::string(40, 'x')).size(), kMaxMessageText);
}

// An empty expected list is a strong claim: the request is dropped without even a status message.
struct RequestCase {
    const char* name;
    std::vector<std::string> before;  // requests sent first (their messages dropped)
    std::string request;
    Messages expected;
};

TEST_F(DeviceModelTest, AnswersToRequests) {
    // The c message carries the part that cannot be paid, so 0 means possible. The content is
    // worth 20000 + 10000 + 3000 + 4000 + 1000 = 38000, and asking for 100000 leaves 62000. 25 is
    // below the smallest item, 50, and remains whole. In both cases a level record and the status
    // follow. The closed rows end in mode 0 with status 3.
    const RequestCase cases[] = {
        {"login", {}, "A07030905", {"a0000000001"}},
        {"logout", {"A07030905"}, "B", {"a0000000030"}},
        {"disable pay-in", {"A07030905"}, "G", {"a0000000031"}},
        {"enable pay-in", {"A07030905", "G"}, "H", {"a0000000001"}},
        {"verification", {}, "X20241231235959123", {"xQn1Rn0Pm/Op5Ps,Ll0107CDEFGH"}},
        {"ask-payout possible", {"A07030905"}, "D00003500", {"c0000000001"}},
        {"ask-payout zero", {"A07030905"}, "D00000000", {"c0000000001"}},
        {"ask-payout too much",
         {"A07030905"},
         "D00100000",
         {"c0006200001", "b000000000120 0,50 Low     ", "a0000000001"}},
        {"ask-payout not payable in coins",
         {"A07030905"},
         "D00000025",
         {"c0000002501", "b000000000120 0,50 Low     ", "a0000000001"}},
        {"dispense while closed", {}, "C00001000", {"a0000000030"}},
        {"payout while closed", {}, "F0000100000000000", {"a0000000030"}},
        {"pay-in while closed", {}, "H", {"a0000000030"}},
        {"change with nothing paid in", {"A07030905"}, "E1", {"a0000000001"}},
        {"regret with nothing paid in", {"A07030905"}, "E2", {"a0000000001"}},
        {"unknown key", {"A07030905"}, "E9", {"a0000000001"}},
        {"unknown letter", {"A07030905"}, "Q", {}},
        {"lower-case letter", {"A07030905"}, "h", {}},
        {"too short", {"A07030905"}, "D0001", {}},
        {"too long", {"A07030905"}, "G0", {}},
        {"amount not digits", {"A07030905"}, "D0000x000", {}},
        {"challenge too short", {}, "X2024", {}},
        {"empty", {}, "", {}},
    };
    for (const auto& c : cases) {
        // A fresh model per row: closed, with full content, whatever the row before did.
        make();
        for (const auto& before : c.before) {
            request(before);
        }
        EXPECT_EQ(request(c.request), c.expected) << c.name;
    }
}

TEST_F(DeviceModelTest, LoginWithPayinDisabledReportsStatus3) {
    m_payinAfterLogin = false;
    make();
    EXPECT_EQ(request("A07030905"), Messages{"a0000000031"});
}

TEST_F(DeviceModelTest, VerificationReplyFitsTheFrame) {
    make();
    std::string error;
    // The reply has 18 characters, four version digits and the command letters. Six letters fill
    // the 28 exactly, so a seventh is refused.
    EXPECT_FALSE(m_model->setCommands("ABCDEFG", error));
    ASSERT_TRUE(m_model->setCommands("ABCDEF", error));
    ASSERT_TRUE(m_model->setVersion("02", "11", error));
    // Both parts need two digits. The refused call must leave the earlier 02 in place, as the
    // reply below shows.
    EXPECT_FALSE(m_model->setVersion("2", "11", error));
    const Messages reply = request("X20260101000000000");
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].size(), kMaxMessageText);
    EXPECT_EQ(reply[0].substr(18), "0211ABCDEF");
}

TEST_F(DeviceModelTest, InsertReportsEachItem) {
    make();
    request("A07030905");
    std::string error;
    ASSERT_TRUE(m_model->insert(2000, m_now, error)) << error;
    ASSERT_TRUE(m_model->insert(50, m_now, error)) << error;
    // The amount is the running total, 2000 and then 2050, not the value of the item. The item is
    // in the content at once, before any payout settles the deposit.
    EXPECT_EQ(m_model->takeMessages(), (Messages{"a0000200001", "a0000205001"}));
    EXPECT_EQ(m_model->paidIn(), 2050);
    EXPECT_EQ(m_model->content().find(2000)->count, 11);

    EXPECT_FALSE(m_model->insert(123, m_now, error));  // no such denomination
    request("G");
    EXPECT_FALSE(m_model->insert(2000, m_now, error));  // pay-in disabled
    EXPECT_EQ(m_model->paidIn(), 2050);
}

TEST_F(DeviceModelTest, PayoutGoesBusyThenReadyAndKeepsTheDeposit) {
    make();
    loginAndPay({2000});
    // The first eight digits are the payout, 1250, the next eight the deposit to keep, 2000. 1250
    // is paid as 1000 + 200 + 50, one item less of each, and the inserted 2000 stays. Its amount
    // still stands in the busy message and is gone in the ready one.
    EXPECT_EQ(request("F0000125000002000"), (Messages{"a0000200011", "a0000000001"}));
    EXPECT_EQ(m_model->paidIn(), 0);
    EXPECT_EQ(m_model->content().find(2000)->count, 11);
    EXPECT_EQ(m_model->content().find(1000)->count, 9);
    EXPECT_EQ(m_model->content().find(200)->count, 19);
    EXPECT_EQ(m_model->content().find(50)->count, 19);
}

TEST_F(DeviceModelTest, PayoutThatLeavesADenominationLowReportsItBeforeReady) {
    make();
    loginAndPay({2000});
    // 500 has 6 items, low at 5: paying 500 leaves it low.
    EXPECT_EQ(request("F0000050000002000"),
              (Messages{"a0000200011", "b000020001105 5 Low        ", "a0000000001"}));
}

TEST_F(DeviceModelTest, PayoutGivesBackWhatIsNotDeposited) {
    make();
    loginAndPay({2000, 1000});
    // Nothing to pay and nothing to keep, so all 3000 is returned and both counts drop from 11
    // back to 10.
    request("F0000000000000000");  // keep nothing: everything goes back
    EXPECT_EQ(m_model->paidIn(), 0);
    EXPECT_EQ(m_model->content().find(2000)->count, 10);
    EXPECT_EQ(m_model->content().find(1000)->count, 10);
}

TEST_F(DeviceModelTest, DispenseEndsWithTheAmountPaid) {
    make();
    request("A07030905");
    request("G");
    // A dispense works with pay-in disabled, and the last message returns to status 3, not 0. 2500
    // is paid as 2000 + 500, which brings 500 down to its low mark.
    EXPECT_EQ(request("C00002500"), (Messages{"a0000000011", "b000000001105 5 Low        ",
                                              "c0000250011", "a0000000031"}));
    EXPECT_EQ(m_model->content().find(2000)->count, 9);
    EXPECT_EQ(m_model->content().find(500)->count, 5);
}

TEST_F(DeviceModelTest, DispenseOfMoreThanTheContentPaysWhatItCan) {
    make("1000:2:0");
    request("A07030905");
    const Messages messages = request("C00005000");
    // Stops the test before messages[1] and messages[2] are read from a shorter list. 5000 is
    // asked for and two items of 1000 exist, so the c message reports 2000.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], "b000000001100 10 Empty     ");
    EXPECT_EQ(messages[2], "c0000200011");
    EXPECT_EQ(m_model->content().find(1000)->count, 0);
}

TEST_F(DeviceModelTest, RequestsWhileBusyAreAnsweredWithTheBusyStatus) {
    make();
    loginAndPay({2000});
    // Sent without request(), which would run the transaction to its end. The D that follows gets
    // the busy status instead of a c message, and it must not disturb the running payout.
    m_model->onRequest("F0000000000002000", m_now);
    EXPECT_EQ(runFor(20), Messages{"a0000200011"});
    EXPECT_TRUE(m_model->transactionRunning());
    EXPECT_EQ(request("D00001000", 10), Messages{"a0000200011"});
    EXPECT_EQ(runFor(1000), Messages{"a0000000001"});
}

TEST_F(DeviceModelTest, LogoutWhileBusyWaitsForTheTransaction) {
    make();
    loginAndPay({2000});
    m_model->onRequest("F0000000000002000", m_now);
    runFor(20);
    // The logout is kept, not refused: first the ready message, still in mode 1, then the closed
    // one.
    EXPECT_EQ(request("B", 1000), (Messages{"a0000000001", "a0000000030"}));
    EXPECT_EQ(m_model->mode(), 0);
}

TEST_F(DeviceModelTest, KeyCommandsWithCashPaidIn) {
    struct Case {
        const char* request;
        long paidInAfter;
        int count2000After;
        int count500After;
    };
    const Case cases[] = {
        {"E2", 2000, 11, 6},  // regret one: the last item (500) goes back
        {"E4", 0, 10, 6},     // regret all
        {"E1", 0, 10, 6},     // change: 2500 paid out again from the content
    };
    for (const auto& c : cases) {
        make();
        loginAndPay({2000, 500});
        const Messages messages = request(c.request);
        ASSERT_GE(messages.size(), 2u) << c.request;
        EXPECT_EQ(messages.front(), "a0000250011") << c.request;
        EXPECT_EQ(messages.back(), DeviceModel::message('a', c.paidInAfter, 0, 1)) << c.request;
        EXPECT_EQ(m_model->paidIn(), c.paidInAfter) << c.request;
        EXPECT_EQ(m_model->content().find(2000)->count, c.count2000After) << c.request;
        EXPECT_EQ(m_model->content().find(500)->count, c.count500After) << c.request;
    }
}

TEST_F(DeviceModelTest, ErrorUntilReset) {
    make();
    loginAndPay({});
    // The error message is raised at once, without time passing. From here H and E1 bring back
    // status 2, until E3 goes through busy to ready. An errorCode of -1 means none.
    m_model->raiseError(17, m_now);
    EXPECT_EQ(m_model->takeMessages(), Messages{"b0000000021ERROR CODE KX 17"});
    EXPECT_EQ(m_model->status(), 2);
    EXPECT_EQ(request("H"), Messages{"a0000000021"});  // refused with the error status
    EXPECT_EQ(request("E1"), Messages{"a0000000021"});
    EXPECT_EQ(request("E3"), (Messages{"a0000000011", "a0000000001"}));
    EXPECT_EQ(m_model->status(), 0);
    EXPECT_EQ(m_model->errorCode(), -1);
}

TEST_F(DeviceModelTest, ErrorAbortsARunningTransaction) {
    make();
    loginAndPay({2000});
    m_model->onRequest("F0000000000002000", m_now);
    runFor(20);
    m_model->raiseError(5, m_now);
    // No ready message follows the error, and the 2000 still counts as paid in. The code is
    // written with two digits, 5 as 05.
    EXPECT_EQ(runFor(1000), Messages{"b0000200021ERROR CODE KX 05"});
    EXPECT_FALSE(m_model->transactionRunning());
}

TEST_F(DeviceModelTest, ForcedRestAnswersOneAskPayout) {
    make();
    request("A07030905");
    // 1000 could be paid from the content, yet the next D reports a rest of 250. The value is used
    // up by that one request.
    m_model->forceRest(250);
    EXPECT_EQ(request("D00001000"),
              (Messages{"c0000025001", "b000000000120 0,50 Low     ", "a0000000001"}));
    EXPECT_EQ(request("D00001000"), Messages{"c0000000001"});
}

TEST_F(DeviceModelTest, LevelsAndRecords) {
    make();
    request("A07030905");
    std::string error;
    // 2 is under the mark of 3, so low; 0 counts as empty rather than low. The quiet change to 0
    // and the two refused calls must leave no record, which the exact list at the end confirms.
    ASSERT_TRUE(m_model->setLevel(2000, 2, true, m_now, error)) << error;
    ASSERT_TRUE(m_model->setLevel(1000, 0, true, m_now, error)) << error;
    ASSERT_TRUE(m_model->setLevel(200, 15, true, m_now, error)) << error;  // normal: no record
    ASSERT_TRUE(m_model->setLevel(50, 0, false, m_now, error)) << error;   // quiet
    ASSERT_TRUE(m_model->setThresholds(500, 1, 6, error)) << error;
    ASSERT_TRUE(m_model->reportLevel(500, "high", error)) << error;
    EXPECT_FALSE(m_model->reportLevel(500, "full", error));
    EXPECT_FALSE(m_model->setLevel(150, 3, true, m_now, error));  // cannot be named
    EXPECT_EQ(m_model->takeMessages(),
              (Messages{"b000000000102 20 Low       ", "b000000000100 10 Empty     ",
                        "b00000000015// High        "}));
}

TEST_F(DeviceModelTest, CashSessionTexts) {
    make();
    request("A07030905");
    std::string error;
    // The first two kinds put eight digits of amount before the extra text; the third leaves the
    // amount out. A lower-case name is refused, and so is text with byte 03, which would end the
    // frame early.
    ASSERT_TRUE(m_model->raiseSession("BO/WD", 2000, "", error)) << error;
    ASSERT_TRUE(m_model->raiseSession("CR/RF", 150, "x", error)) << error;
    ASSERT_TRUE(m_model->raiseSession("Kovan", 0, " busy", error)) << error;
    EXPECT_FALSE(m_model->raiseSession("bo/wd", 1, "", error));
    EXPECT_FALSE(m_model->raiseSession("BO/WD", 1, std::string("a\x03", 2), error));
    EXPECT_EQ(m_model->takeMessages(),
              (Messages{"b0000000001BO/WD00002000", "b0000000001CR/RF00000150x",
                        "b0000000001Kovan busy"}));
}

TEST_F(DeviceModelTest, BusyCommand) {
    make();
    request("A07030905");
    m_model->goBusy(300, m_now);
    EXPECT_EQ(m_model->takeMessages(), Messages{"a0000000011"});
    EXPECT_EQ(runFor(299), Messages{});
    EXPECT_EQ(runFor(1), Messages{"a0000000001"});
}

TEST_F(DeviceModelTest, HeartbeatWhileOpenOnly) {
    // Built by hand because make() switches the heartbeat off.
    ModelConfig config;
    config.timings.heartbeatMs = 1000;
    m_model = std::make_unique<DeviceModel>(config, m_trace);
    EXPECT_EQ(runFor(5000), Messages{});  // closed: quiet
    request("A07030905", 10);
    // 10 + 990 ms after the login request nothing has come yet; the first heartbeat falls within
    // the next 10 ms. After B it stops again.
    EXPECT_EQ(runFor(990), Messages{});
    EXPECT_EQ(runFor(10), Messages{"a0000000001"});
    request("B", 10);
    EXPECT_EQ(runFor(5000), Messages{});
}

}  // namespace
}  // namespace kxsim
