// Money operations under line faults, through the exported interface against the
// simulated device: each row a fault crossed with an operation. Every row asserts
// the code the cash register gets, how often the device carried the request out
// (from its trace: exactly once, or never) and the status events the register
// received, from the call on until the device and the line have settled again.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "operations/ops_fixture.h"
#include "support/case_names.h"

namespace opstest {
namespace {

enum class Operation { Payout, Payout2, AmountDue, Dispense, Change, Regret };
enum class Fault {
    None,
    LateAck,          // every ACK and NAK of the device comes `delayMs` late
    BadAck,           // the ACK of the request's frame arrives as the byte 0x86
    SelfBusy,         // the device turns busy by itself as the frame arrives, refuses it,
                      // and is ready again `delayMs` later with the amount paid in unchanged
    CloseAfterAck,    // the line closes right after the ACK of the request's frame
    CloseAfterBusy,   // ... right after the busy status that follows it
    CloseAfterReady,  // ... right after the ready status that ends that busy phase
    NoEotAfterBusy,   // the busy status comes without its EOT
    NoEotAfterReady   // the closing ready status comes without its EOT
};

struct MoneyCase {
    const char* name;
    Operation operation;
    Fault fault;
    int delayMs;
    short code;
    int carriedOut;  // times the device carried the request out
    // The statuses of the status events from the call on, in order; after the line
    // closed the register reconnects (exitKX, initKX, loginKX), whose login brings
    // the device's status again. While the request is inside the library's gateway
    // a status message raises no event: a busy status that answers the request
    // raises none, one that comes after an unconfirmed request does.
    std::vector<long long> statuses;
    // Where the line closes right behind the busy status, that status may be taken
    // in before the request's wait for its answer ends (no event) or after (an
    // event): either sequence is right.
    std::vector<long long> orStatuses = {};
};

void PrintTo(const MoneyCase& c, std::ostream* os) {
    *os << c.name;
}

// The trace line of a request carried out, and the timing that holds its busy time.
const char* carriedOutLine(Operation op) {
    switch (op) {
        case Operation::Payout:
        case Operation::Payout2:
        case Operation::AmountDue:
            return "payout dispense=";
        case Operation::Dispense:
            return "dispense 400";
        case Operation::Change:
            return "change started";
        case Operation::Regret:
            return "regret started";
    }
    return "?";
}

const char* timingName(Operation op) {
    switch (op) {
        case Operation::Dispense:
            return "dispense";
        case Operation::Change:
            return "change";
        case Operation::Regret:
            return "regret";
        default:
            return "payout";
    }
}

// The letter of the money request's frame.
char requestLetter(Operation op) {
    switch (op) {
        case Operation::Dispense:
            return 'C';
        case Operation::Change:
        case Operation::Regret:
            return 'E';
        default:
            return 'F';
    }
}

// The start of the money request's frame text ("F", "C", "E1", "E4").
std::string requestPrefix(Operation op) {
    switch (op) {
        case Operation::Change:
            return "E1";
        case Operation::Regret:
            return "E4";
        default:
            return std::string(1, requestLetter(op));
    }
}

class MoneyFaultTest : public OperationsTest, public ::testing::WithParamInterface<MoneyCase> {
protected:
    // The stop waits run, so a call ends only once the device is ready again.
    std::string operationSettings() const override {
        return "PayOutOkCheck=1\nChangeOkCheck=1\nRegretOkCheck=1\n";
    }

    // A payout of nothing first: it asks the device nothing, and its ready status
    // (pay-in enabled) confirms the cash levels, so the row's payout or dispense
    // goes out without an ask-payout before it (the row's fault hits the money
    // request itself).
    void confirmLevels() {
        const std::size_t from = mark();
        const std::size_t events = Recorder::instance().size();
        ASSERT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_OK) << text();
        waitForTransactionEnd(from, events);
    }

    void prepare(Operation op) {
        initAndLogin();
        if (HasFatalFailure())
            return;
        if (op == Operation::Payout || op == Operation::Payout2 || op == Operation::AmountDue ||
            op == Operation::Dispense)
            confirmLevels();
        if (HasFatalFailure())
            return;
        if (op == Operation::Dispense) {
            const std::size_t events = Recorder::instance().size();
            ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
            // Its status event has reached the register before the row begins.
            ASSERT_TRUE(Recorder::instance().waitFor(
                [](const Event& e) { return e.kind == "status" && e.b == 3; }, 5000, events));
            return;
        }
        if (op == Operation::Payout || op == Operation::AmountDue || op == Operation::Change ||
            op == Operation::Regret)
            insert(1000, 1000);
    }

    short call(Operation op) {
        int rest = 0;
        switch (op) {
            case Operation::Payout:
                return api.payoutKX(200, 1000, nullptr, m_message);
            case Operation::Payout2:
                return api.payout2KX(300, 0, nullptr, &rest, m_message);
            case Operation::AmountDue:
                return api.amountDueKX(700, nullptr, &rest, m_message);
            case Operation::Dispense:
                return api.dispenseKX(400, nullptr, &rest, m_message);
            case Operation::Change:
                return api.changeKX(m_message);
            case Operation::Regret:
                return api.regretKX(1, m_message);
        }
        return -1;
    }

    // Arms the row's fault in the simulator before the call.
    void arm(const MoneyCase& c) {
        switch (c.fault) {
            case Fault::LateAck:
                control("delay " + std::to_string(c.delayMs));
                break;
            case Fault::BadAck:
                control("badack 1");
                break;
            case Fault::SelfBusy:
                control("selfbusy " + std::to_string(c.delayMs));
                break;
            case Fault::CloseAfterAck:
                control("closeafter ack");
                break;
            case Fault::CloseAfterBusy:
                control("closeafter busy");
                break;
            case Fault::CloseAfterReady:
                control("closeafter ready");
                break;
            case Fault::NoEotAfterBusy:
                // The ready status comes well after the busy one's wait for its EOT
                // has ended, once the request is out of the gateway (a status
                // message while it is inside raises no event).
                control(std::string("timing ") + timingName(c.operation) + " 400");
                control("noeot busy");
                break;
            case Fault::NoEotAfterReady:
                control("noeot ready");
                break;
            case Fault::None:
                break;
        }
    }

    // After a failed call the register starts the session again, as a shop would.
    void reconnect() {
        char answer[KX_MESSAGE_BUFFER_SIZE] = {};
        api.exitKX(answer);
        m_initiated = false;
        ASSERT_EQ(init(), KX_STATUS_OK) << text();
        ASSERT_EQ(api.loginKX(1, 2, m_message), KX_STATUS_OK) << text();
    }

    std::vector<long long> statusesFrom(std::size_t from) const {
        std::vector<long long> statuses;
        const std::vector<Event> events = Recorder::instance().events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind == "status")
                statuses.push_back(events[i].b);
        return statuses;
    }
};

TEST_P(MoneyFaultTest, CarriedOutAtMostOnceWithTheCodeAndEventsThatSayWhat) {
    const MoneyCase& c = GetParam();
    prepare(c.operation);
    if (HasFatalFailure())
        return;
    // The events of the preparation are all in before the row's own begin.
    for (std::size_t seen = Recorder::instance().size(), rounds = 0; rounds < 20; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t now = Recorder::instance().size();
        if (now == seen)
            break;
        seen = now;
    }
    arm(c);

    const std::size_t from = mark();
    const std::size_t events = Recorder::instance().size();
    const short code = call(c.operation);
    const std::string callText = text();
    if (c.fault == Fault::LateAck)
        control("delay 0");

    EXPECT_EQ(code, c.code) << callText;
    // The device has finished whatever it took.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const bool closed = c.fault == Fault::CloseAfterAck || c.fault == Fault::CloseAfterBusy ||
                        c.fault == Fault::CloseAfterReady;
    if (closed) {
        reconnect();
        if (HasFatalFailure())
            return;
    }
    // Let the last status reach the register.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(static_cast<int>(m_sim.traceMatching(carriedOutLine(c.operation), from).size()),
              c.carriedOut);
    // The money frame went over the line once: no fault here refuses it with NAK.
    int framesSent = 0;
    for (const std::string& line :
         m_sim.traceMatching("<- frame \"" + requestPrefix(c.operation), from))
        framesSent += line.find(" ok") != std::string::npos ? 1 : 0;
    EXPECT_EQ(framesSent, 1);
    const std::vector<long long> received = statusesFrom(events);
    EXPECT_TRUE(received == c.statuses || (!c.orStatuses.empty() && received == c.orStatuses))
        << ::testing::PrintToString(received) << "\n"
        << [&] {
               std::string trace;
               const std::vector<std::string> lines = m_sim.traceLines();
               for (std::size_t i = from; i < lines.size(); ++i)
                   trace += lines[i] + "\n";
               return trace;
           }();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MoneyFaultTest,
    ::testing::Values(
        MoneyCase{"payout_clean", Operation::Payout, Fault::None, 0, 0, 1, {0}},
        MoneyCase{"amount_due_ack_260ms", Operation::AmountDue, Fault::LateAck, 260, 0, 1, {0}},
        MoneyCase{"payout_ack_300ms", Operation::Payout, Fault::LateAck, 300, 0, 1, {0}},
        MoneyCase{"dispense_ack_400ms", Operation::Dispense, Fault::LateAck, 400, 0, 1, {1, 3}},
        MoneyCase{"change_ack_300ms", Operation::Change, Fault::LateAck, 300, 0, 1, {0}},
        MoneyCase{"regret_ack_400ms", Operation::Regret, Fault::LateAck, 400, 0, 1, {0}},
        MoneyCase{"payout2_ack_400ms", Operation::Payout2, Fault::LateAck, 400, 0, 1, {0}},
        MoneyCase{"amount_due_bad_ack", Operation::AmountDue, Fault::BadAck, 0, 0, 1, {1, 0}},
        MoneyCase{"dispense_bad_ack", Operation::Dispense, Fault::BadAck, 0, 0, 1, {1, 1, 3}},
        MoneyCase{"regret_bad_ack", Operation::Regret, Fault::BadAck, 0, 0, 1, {1, 0}},
        MoneyCase{"amount_due_self_busy", Operation::AmountDue, Fault::SelfBusy, 120, 7, 0, {1, 0}},
        MoneyCase{"change_self_busy", Operation::Change, Fault::SelfBusy, 120, 7, 0, {1, 0}},
        MoneyCase{"payout2_self_busy", Operation::Payout2, Fault::SelfBusy, 120, 6, 0, {1, 0}},
        MoneyCase{"dispense_self_busy", Operation::Dispense, Fault::SelfBusy, 120, 6, 0, {1, 3}},
        MoneyCase{
            "amount_due_close_after_ack", Operation::AmountDue, Fault::CloseAfterAck, 0, 6, 1, {0}},
        MoneyCase{
            "dispense_close_after_ack", Operation::Dispense, Fault::CloseAfterAck, 0, 6, 1, {0}},
        MoneyCase{"payout2_close_after_busy",
                  Operation::Payout2,
                  Fault::CloseAfterBusy,
                  0,
                  6,
                  1,
                  {0},
                  {1, 0}},
        MoneyCase{"change_close_after_busy",
                  Operation::Change,
                  Fault::CloseAfterBusy,
                  0,
                  6,
                  1,
                  {0},
                  {1, 0}},
        MoneyCase{
            "payout_close_after_ready", Operation::Payout, Fault::CloseAfterReady, 0, 0, 1, {0, 0}},
        MoneyCase{
            "regret_close_after_ready", Operation::Regret, Fault::CloseAfterReady, 0, 0, 1, {0, 0}},
        MoneyCase{
            "payout_no_eot_after_busy", Operation::Payout, Fault::NoEotAfterBusy, 0, 0, 1, {0}},
        MoneyCase{
            "regret_no_eot_after_busy", Operation::Regret, Fault::NoEotAfterBusy, 0, 0, 1, {0}},
        MoneyCase{"amount_due_no_eot_after_ready",
                  Operation::AmountDue,
                  Fault::NoEotAfterReady,
                  0,
                  0,
                  1,
                  {0}},
        MoneyCase{"dispense_no_eot_after_ready",
                  Operation::Dispense,
                  Fault::NoEotAfterReady,
                  0,
                  0,
                  1,
                  {1, 3}}),
    kxtest::PrintedCaseName());

}  // namespace
}  // namespace opstest
