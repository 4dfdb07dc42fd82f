// The operations that follow the device through a transaction, against device
// timings that put the busy and the ready status anywhere relative to the
// request's answer: every transaction the device carried out is reported done,
// however quickly it came and went, also on a machine whose every core is busy.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "operations/ops_fixture.h"

namespace opstest {
namespace {

enum class Op { Payout, Payout2, Dispense, AmountDue, Change, Regret, AskPayout, AskPayout2 };

const char* opName(Op op) {
    switch (op) {
    case Op::Payout: return "Payout";
    case Op::Payout2: return "Payout2";
    case Op::Dispense: return "Dispense";
    case Op::AmountDue: return "AmountDue";
    case Op::Change: return "Change";
    case Op::Regret: return "Regret";
    case Op::AskPayout: return "AskPayout";
    case Op::AskPayout2: return "AskPayout2";
    }
    return "?";
}

// The device transaction an operation makes ("" for an ask-payout).
const char* transactionOf(Op op) {
    switch (op) {
    case Op::Payout:
    case Op::Payout2:
    case Op::AmountDue: return "payout";
    case Op::Dispense: return "dispense";
    case Op::Change: return "change";
    case Op::Regret: return "regret";
    default: return "";
    }
}

// Where the device's messages fall relative to the request's answer (for a
// transaction the answer is its busy status).
enum class Placement {
    Behind,  // ready a link gap (5 ms) behind the busy status
    With,    // busy and ready back to back, no gap
    Before,  // busy raised at once, while the host is still ending its request
};

const char* placementName(Placement p) {
    switch (p) {
    case Placement::Behind: return "Behind";
    case Placement::With: return "With";
    case Placement::Before: return "Before";
    }
    return "?";
}

std::vector<std::string> timingArgs(int busyMs, Placement placement) {
    const bool gap = placement == Placement::Behind;
    const bool start = placement != Placement::Before;
    return {"--heartbeat-ms", "0",  "--busy-ms", std::to_string(busyMs),
            "--gap-ms",       gap ? "5" : "0", "--start-ms", start ? "10" : "0"};
}

// Base for the tables: both the start and the stop waits of every operation run.
class TimingTest : public OperationsTest {
protected:
    std::string operationSettings() const override {
        return "PayOutOkCheck=1\nChangeOkCheck=1\nRegretOkCheck=1\n";
    }

    // Runs one operation from a logged-in session with pay-in enabled and nothing
    // paid in (500 are paid in first, except for an ask-payout); `askRest` is the
    // rest the device answers to an ask-payout. Returns the operation's result.
    short run(Op op, int askRest, int& rest) {
        rest = -1;
        if (op == Op::Dispense)
            EXPECT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
        else if (op != Op::AskPayout && op != Op::AskPayout2)
            insert(500, 500);
        if (askRest > 0)
            control("rest " + std::to_string(askRest));
        switch (op) {
        case Op::Payout: return api.payoutKX(0, 500, nullptr, m_message);
        case Op::Payout2: return api.payout2KX(100, 400, nullptr, &rest, m_message);
        case Op::Dispense: return api.dispenseKX(100, nullptr, &rest, m_message);
        case Op::AmountDue: return api.amountDueKX(400, nullptr, &rest, m_message);
        case Op::Change: return api.changeKX(m_message);
        case Op::Regret: return api.regretKX(1, m_message);
        case Op::AskPayout: return api.askPayoutKX(300, m_message);
        case Op::AskPayout2: return api.askPayout2KX(300, &rest, m_message);
        }
        return -1;
    }

    // Checks the result of `op` against what the device did since trace index `from`.
    void expectReported(Op op, int askRest, short result, int rest, std::size_t from) {
        const std::string transaction = transactionOf(op);
        if (!transaction.empty()) {
            EXPECT_TRUE(m_sim.waitForTrace("== " + transaction + " done", 5000, from))
                << "the device did not carry out the " << transaction;
            EXPECT_EQ(result, KX_STATUS_OK) << text();
            EXPECT_EQ(text(), "Done");
            return;
        }
        if (askRest == 0) {
            EXPECT_EQ(result, KX_STATUS_OK) << text();
            if (op == Op::AskPayout2) {
                EXPECT_EQ(rest, 0);
            }
            return;
        }
        EXPECT_EQ(result, KX_STATUS_NOT_POSSIBLE) << text();
        EXPECT_EQ(text(), "Not possible (rest)");
        if (op == Op::AskPayout2) {
            EXPECT_EQ(rest, askRest);
        }
        // The information and status messages right behind the "c" were both seen.
        const std::string log = logicLog();
        EXPECT_NE(log.find("CKXLogics::askPayout: Waiting for b message resulted in:0"),
                  std::string::npos);
        EXPECT_NE(log.find("CKXLogics::askPayout: Waiting for a message resulted in:0"),
                  std::string::npos);
    }
};

// ---- The table: operation x busy time x placement ---------------------------------------

struct TimingCase {
    Op op;
    int busyMs;
    Placement placement;
    int askRest;  // ask-payout only: the rest the device answers (0: it can pay)
};

std::string caseName(const ::testing::TestParamInfo<TimingCase>& info) {
    const TimingCase& c = info.param;
    std::string name = std::string(opName(c.op)) + "_" + placementName(c.placement);
    if (std::string(transactionOf(c.op)).empty())
        name += c.askRest == 0 ? "_Possible" : "_Rest" + std::to_string(c.askRest);
    else
        name += "_Busy" + std::to_string(c.busyMs);
    return name;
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

INSTANTIATE_TEST_SUITE_P(Timings, DeviceTimingTable, ::testing::ValuesIn(timingTable()),
                         caseName);

// ---- What the device did not do keeps its code -----------------------------------------

class DeviceTimingRefusal : public TimingTest {};

TEST_F(DeviceTimingRefusal, AnErrorInsteadOfTheBusyStatusIsAStartTimeOut) {
    initAndLogin();
    insert(500, 500);
    const short result =
        withInjectedAnswer("timing start 11000", 'F', "b0000050020ERROR CODE KX 05",
                           "timing start 10", [this] { return api.payoutKX(0, 500, nullptr, m_message); });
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

// ---- The same on a machine whose every core is busy ---------------------------------------

// Keeps every core busy while it lives.
class CoreLoad {
public:
    CoreLoad() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    ++spins;
                m_spins += spins;
            });
    }
    ~CoreLoad() {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned long> m_spins{0};
    std::vector<std::thread> m_threads;
};

class LoadedMachine : public TimingTest {
protected:
    std::vector<std::string> simArgs() const override { return timingArgs(0, Placement::With); }
};

TEST_F(LoadedMachine, EveryOperationTheDeviceCarriedOutIsReportedDone) {
    initAndLogin();
    if (HasFatalFailure())
        return;
    constexpr int kOperations = 210;
    const Op ops[] = {Op::Payout,    Op::Change,    Op::Payout2, Op::Regret, Op::AmountDue,
                      Op::AskPayout2, Op::Dispense, Op::Payout,  Op::AskPayout2};
    const int busyTimes[] = {0, 1, 5, 9, 20};
    int wrong = 0;
    {
        CoreLoad load;
        for (int i = 0; i < kOperations && !HasFatalFailure(); ++i) {
            const Op op = ops[i % (sizeof ops / sizeof ops[0])];
            const int askRest = op == Op::AskPayout2 && (i / 9) % 2 == 1 ? 250 : 0;
            control("timing busy " + std::to_string(busyTimes[i % 5]));
            SCOPED_TRACE(std::string(opName(op)) + " #" + std::to_string(i));
            const std::size_t from = mark();
            int rest = -1;
            const short result = run(op, askRest, rest);
            const bool transaction = !std::string(transactionOf(op)).empty();
            const short expected =
                transaction || askRest == 0 ? KX_STATUS_OK : KX_STATUS_NOT_POSSIBLE;
            if (result != expected) {
                ++wrong;
                ADD_FAILURE() << opName(op) << " returned " << result << " (" << text() << ")";
            }
            if (transaction) {
                EXPECT_TRUE(m_sim.waitForTrace(std::string("== ") + transactionOf(op) + " done",
                                               5000, from));
            }
            if (op == Op::Dispense) {
                ASSERT_EQ(api.enablePayinKX(m_message), KX_STATUS_OK) << text();
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace opstest
