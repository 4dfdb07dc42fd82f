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
    LateAck,         // every ACK and NAK of the device comes `delayMs` late
    CloseAfterAck,   // the line closes once the device took the request, before its busy status
    CloseAfterBusy,  // the line closes right after the busy status
    NoEotAfterBusy,  // the busy status comes without its EOT
    NoEotAfterReady  // the closing ready status comes without its EOT
};

struct MoneyCase {
    const char* name;
    Operation operation;
    Fault fault;
    int delayMs;
    short code;
    int carriedOut;  // times the device carried the request out
    // The statuses of the status events from the call on, in order; after a call
    // that ended with 6 the register reconnects (exitKX, initKX, loginKX) first.
    std::vector<long long> statuses;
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

// A device frame whose status is busy: "a"/"c", 8 digits, status 1.
bool isBusyFrame(const std::string& line) {
    const std::size_t at = line.find("-> frame \"");
    if (at == std::string::npos)
        return false;
    const std::string text = line.substr(at + 10);
    return text.size() > 10 && (text[0] == 'a' || text[0] == 'c') && text[9] == '1';
}

class MoneyFaultTest : public OperationsTest, public ::testing::WithParamInterface<MoneyCase> {
protected:
    // The stop waits run, so a call ends only once the device is ready again.
    std::string operationSettings() const override {
        return "PayOutOkCheck=1\nChangeOkCheck=1\nRegretOkCheck=1\n";
    }

    void prepare(Operation op) {
        if (op == Operation::Dispense) {
            initLoginDisabled();
            return;
        }
        initAndLogin();
        if (HasFatalFailure())
            return;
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

    // Index of the first trace line at or after `from` that satisfies pred.
    std::size_t waitForLine(const std::function<bool(const std::string&)>& pred, std::size_t from) {
        EXPECT_TRUE(m_sim.waitForTrace(pred, 10000, from));
        const std::vector<std::string> lines = m_sim.traceLines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (pred(lines[i]))
                return i;
        return lines.size();
    }

    // Injects the row's fault while the call runs on another thread.
    void injectDuring(const MoneyCase& c, std::size_t from) {
        const std::string taken = "<- frame \"" + std::string(1, requestLetter(c.operation));
        switch (c.fault) {
            case Fault::CloseAfterAck:
                ASSERT_TRUE(m_sim.waitForFrameTaken(taken, 10000, from));
                control("close");
                break;
            case Fault::NoEotAfterBusy:
                ASSERT_TRUE(m_sim.waitForFrameTaken(taken, 10000, from));
                control("noeot 1");
                break;
            case Fault::CloseAfterBusy:
            case Fault::NoEotAfterReady: {
                const std::size_t busy = waitForLine(isBusyFrame, from);
                waitForLine(
                    [](const std::string& l) { return l.find("-> EOT") != std::string::npos; },
                    busy);
                control(c.fault == Fault::CloseAfterBusy ? "close" : "noeot 1");
                break;
            }
            default:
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
    if (c.fault == Fault::CloseAfterAck || c.fault == Fault::NoEotAfterBusy)
        control("timing start 600");
    // The ready status comes well after the busy one's wait for its EOT has ended,
    // once the request is out of the gateway (a status message while it is inside
    // raises no event).
    if (c.fault == Fault::NoEotAfterBusy)
        control(std::string("timing ") + timingName(c.operation) + " 400");
    // Busy long enough to act on, and ready again within the stop wait (1 s).
    if (c.fault == Fault::CloseAfterBusy || c.fault == Fault::NoEotAfterReady)
        control(std::string("timing ") + timingName(c.operation) + " 500");
    if (c.fault == Fault::LateAck)
        control("delay " + std::to_string(c.delayMs));

    const std::size_t from = mark();
    const std::size_t events = Recorder::instance().size();
    std::thread fault([&] { injectDuring(c, from); });
    const short code = call(c.operation);
    fault.join();
    const std::string callText = text();
    if (c.fault == Fault::LateAck)
        control("delay 0");

    EXPECT_EQ(code, c.code) << callText;
    // The device has finished whatever it took.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    if (code == KX_STATUS_TIMEOUT || code == KX_STATUS_SENDFAILED) {
        reconnect();
        if (HasFatalFailure())
            return;
    }
    // Let the last status reach the register.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(static_cast<int>(m_sim.traceMatching(carriedOutLine(c.operation), from).size()),
              c.carriedOut);
    // The money frame reached the device once: no fault here refuses it with NAK.
    int framesTaken = 0;
    for (const std::string& frame : frames(from))
        framesTaken += frame.rfind(requestPrefix(c.operation), 0) == 0 ? 1 : 0;
    EXPECT_EQ(framesTaken, 1);
    EXPECT_EQ(statusesFrom(events), c.statuses);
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
        MoneyCase{
            "amount_due_close_after_ack", Operation::AmountDue, Fault::CloseAfterAck, 0, 6, 1, {0}},
        MoneyCase{
            "dispense_close_after_ack", Operation::Dispense, Fault::CloseAfterAck, 0, 6, 1, {0}},
        MoneyCase{
            "payout2_close_after_busy", Operation::Payout2, Fault::CloseAfterBusy, 0, 6, 1, {0}},
        MoneyCase{
            "change_close_after_busy", Operation::Change, Fault::CloseAfterBusy, 0, 6, 1, {0}},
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
        MoneyCase{
            "change_no_eot_after_ready", Operation::Change, Fault::NoEotAfterReady, 0, 0, 1, {0}}),
    kxtest::PrintedCaseName());

}  // namespace
}  // namespace opstest
