// The device timings of the operations tests: which operation, where the device's
// busy and ready statuses fall relative to the request's answer, and a fixture that
// runs one operation and checks that what the device did is reported done.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "operations/ops_fixture.h"

namespace opstest {

enum class Op { Payout, Payout2, Dispense, AmountDue, Change, Regret, AskPayout, AskPayout2 };

inline const char* opName(Op op) {
    switch (op) {
        case Op::Payout:
            return "Payout";
        case Op::Payout2:
            return "Payout2";
        case Op::Dispense:
            return "Dispense";
        case Op::AmountDue:
            return "AmountDue";
        case Op::Change:
            return "Change";
        case Op::Regret:
            return "Regret";
        case Op::AskPayout:
            return "AskPayout";
        case Op::AskPayout2:
            return "AskPayout2";
    }
    return "?";
}

// The device transaction an operation makes ("" for an ask-payout).
inline const char* transactionOf(Op op) {
    switch (op) {
        case Op::Payout:
        case Op::Payout2:
        case Op::AmountDue:
            return "payout";
        case Op::Dispense:
            return "dispense";
        case Op::Change:
            return "change";
        case Op::Regret:
            return "regret";
        default:
            return "";
    }
}

// Where the device's messages fall relative to the request's answer (for a
// transaction the answer is its busy status).
enum class Placement {
    Behind,  // ready a link gap (5 ms) behind the busy status
    With,    // busy and ready back to back, no gap
    Before,  // busy raised at once, while the host is still ending its request
};

inline const char* placementName(Placement p) {
    switch (p) {
        case Placement::Behind:
            return "Behind";
        case Placement::With:
            return "With";
        case Placement::Before:
            return "Before";
    }
    return "?";
}

inline std::vector<std::string> timingArgs(int busyMs, Placement placement) {
    const bool gap = placement == Placement::Behind;
    const bool start = placement != Placement::Before;
    return {"--heartbeat-ms", "0",          "--busy-ms",       std::to_string(busyMs), "--gap-ms",
            gap ? "5" : "0",  "--start-ms", start ? "10" : "0"};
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
        if (op == Op::Dispense) {
            const std::size_t before = Recorder::instance().size();
            EXPECT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
            // Its status event may follow the call's return.
            EXPECT_TRUE(Recorder::instance().waitFor(
                [](const Event& e) { return e.kind == "status" && e.b == 3; }, 5000, before));
        } else if (op != Op::AskPayout && op != Op::AskPayout2)
            insert(500, 500);
        if (askRest > 0)
            control("rest " + std::to_string(askRest));
        m_eventsFrom = Recorder::instance().size();
        switch (op) {
            case Op::Payout:
                return api.payoutKX(0, 500, nullptr, m_message);
            case Op::Payout2:
                return api.payout2KX(100, 400, nullptr, &rest, m_message);
            case Op::Dispense:
                return api.dispenseKX(100, nullptr, &rest, m_message);
            case Op::AmountDue:
                return api.amountDueKX(400, nullptr, &rest, m_message);
            case Op::Change:
                return api.changeKX(m_message);
            case Op::Regret:
                return api.regretKX(1, m_message);
            case Op::AskPayout:
                return api.askPayoutKX(300, m_message);
            case Op::AskPayout2:
                return api.askPayout2KX(300, &rest, m_message);
        }
        return -1;
    }

    // Checks the result of `op` against what the device did since trace index `from`.
    // The status events the cash register received since the operation began.
    std::string statusEvents() const {
        std::string list;
        const std::vector<Event> all = Recorder::instance().events();
        for (std::size_t i = m_eventsFrom; i < all.size(); ++i) {
            if (all[i].kind == "status")
                list += (list.empty() ? "" : " ") + std::to_string(all[i].a) + "/" +
                        std::to_string(all[i].b);
        }
        return list;
    }

    // The status events of a transaction ("amount/status"): the busy status that
    // answers the request raises none, the closing ready status always one (also
    // when it follows the busy status at once); a dispense's busy "c" raises one.
    void expectTransactionEvents(Op op) {
        const int ready = op == Op::Dispense ? 3 : 0;
        EXPECT_TRUE(Recorder::instance().waitFor(
            [ready](const Event& e) { return e.kind == "status" && e.b == ready; }, 5000,
            m_eventsFrom))
            << "events: " << statusEvents();
        // Anything late has had time to come.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(statusEvents(), op == Op::Dispense ? "100/1 0/3" : "0/0");
    }

    void expectReported(Op op, int askRest, short result, int rest, std::size_t from) {
        const std::string transaction = transactionOf(op);
        if (!transaction.empty()) {
            EXPECT_TRUE(m_sim.waitForTrace("== " + transaction + " done", 5000, from))
                << "the device did not carry out the " << transaction;
            EXPECT_EQ(result, KX_STATUS_OK) << text();
            EXPECT_EQ(text(), "Done");
            expectTransactionEvents(op);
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

    std::size_t m_eventsFrom = 0;
};

}  // namespace opstest
