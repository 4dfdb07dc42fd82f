// The operations that follow the device through a transaction, against device
// timings that put the busy and the ready status anywhere relative to the
// request's answer: every transaction the device carried out is reported done,
// however quickly it came and went (the same on a loaded machine:
// test_loaded_machine.cpp).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "operations/timing_fixture.h"

namespace opstest {
namespace {

// ---- The table: operation x busy time x placement ---------------------------------------

struct TimingCase {
    Op op;
    int busyMs;
    Placement placement;
    int askRest;  // ask-payout only: the rest the device answers (0: it can pay)
};

std::string timingName(const TimingCase& c) {
    std::string name = std::string(opName(c.op)) + "_" + placementName(c.placement);
    if (std::string(transactionOf(c.op)).empty())
        name += c.askRest == 0 ? "_Possible" : "_Rest" + std::to_string(c.askRest);
    else
        name += "_Busy" + std::to_string(c.busyMs);
    return name;
}

std::string caseName(const ::testing::TestParamInfo<TimingCase>& info) {
    return timingName(info.param);
}

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << timingName(c);
}

std::vector<TimingCase> timingTable() {
    std::vector<TimingCase> table;
    const Placement placements[] = {Placement::Behind, Placement::With, Placement::Before};
    for (Op op : {Op::Payout, Op::Payout2, Op::Dispense, Op::AmountDue, Op::Change, Op::Regret})
        for (int busy : {0, 1, 5, 9, 20})
            for (Placement p : placements)
                table.push_back({op, busy, p, 0});
    for (Op op : {Op::AskPayout, Op::AskPayout2})
        for (int rest : {0, 250})
            for (Placement p : placements)
                table.push_back({op, 0, p, rest});
    return table;
}

class DeviceTimingTable : public TimingTest, public ::testing::WithParamInterface<TimingCase> {
protected:
    std::vector<std::string> simArgs() const override {
        return timingArgs(GetParam().busyMs, GetParam().placement);
    }
};

TEST_P(DeviceTimingTable, WhatTheDeviceDidIsReportedDone) {
    const TimingCase& c = GetParam();
    initAndLogin();
    if (HasFatalFailure())
        return;
    const std::size_t from = mark();
    int rest = -1;
    const short result = run(c.op, c.askRest, rest);
    expectReported(c.op, c.askRest, result, rest, from);
}

INSTANTIATE_TEST_SUITE_P(Timings, DeviceTimingTable, ::testing::ValuesIn(timingTable()), caseName);

// ---- What the device did not do keeps its code -----------------------------------------

class DeviceTimingRefusal : public TimingTest {};

TEST_F(DeviceTimingRefusal, AnErrorInsteadOfTheBusyStatusIsAStartTimeOut) {
    initAndLogin();
    insert(500, 500);
    const short result = withInjectedAnswer(
        "timing start 11000", 'F', "b0000050020ERROR CODE KX 05", "timing start 10",
        [this] { return api.payoutKX(0, 500, nullptr, m_message); });
    EXPECT_EQ(result, KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::payout: doPayout start timed out, return code = 2"),
              std::string::npos);
}

TEST_F(DeviceTimingRefusal, AnErrorInsteadOfTheRestAnswerEndsTheAskPayout) {
    initAndLogin();
    int rest = -1;
    const short result = withInjectedAnswer(
        "timing answer 11000", 'D', "b0000000020ERROR CODE KX 05", "timing answer 5",
        [this, &rest] { return api.askPayout2KX(300, &rest, m_message); });
    EXPECT_EQ(result, KX_STATUS_ERROR);
    EXPECT_EQ(text(), "Kovantrix has error(s)");
    EXPECT_NE(errorLog().find("CKXLogics::waitForCallback: Error entered"), std::string::npos);
}

// ---- The closing ready status of a transaction reaches the register -------------------

// The register's next call follows the wait at once: the ready status that ended
// the dispense raises its status event, although by the time its event is raised
// the deposit's request may be inside the gateway.
class NextCallAtOnce : public OperationsTest {};

TEST_F(NextCallAtOnce, TheClosingReadyStatusRaisesItsEventWhenTheNextCallFollowsAtOnce) {
    ASSERT_EQ(init("PayOutOkCheck:1;AskPayOutAmountLimit:0"), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 2, m_message), KX_STATUS_OK) << text();
    std::size_t events = Recorder::instance().size();
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 3; }, 5000, events));
    int lost = 0;
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        events = Recorder::instance().size();
        int rest = -1;
        ASSERT_EQ(api.dispenseKX(100 + n, nullptr, &rest, m_message), KX_STATUS_OK) << text();
        api.depositKX(nullptr, m_message);
        // The dispense's ready status and the deposit's: two ready events.
        auto readies = [events] {
            const std::vector<Event> all = Recorder::instance().events();
            int count = 0;
            for (std::size_t i = events; i < all.size(); ++i)
                if (all[i].kind == "status" && all[i].a == 0 && (all[i].b == 0 || all[i].b == 3))
                    ++count;
            return count;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (readies() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (readies() < 2)
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "closing ready statuses without their status event";
}

}  // namespace
}  // namespace opstest
