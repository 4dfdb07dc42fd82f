// The operations of the timing table on a machine whose every core is busy: every
// transaction the device carried out is still reported done. It loads the whole
// machine, so it runs alone (a program of its own, run serially by ctest).
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "operations/timing_fixture.h"

namespace opstest {
namespace {

// Keeps every core busy while it lives.
class CoreLoad {
public:
    // Starts one spinning thread per core. hardware_concurrency may return 0 when the count is
    // unknown, so at least one thread is started.
    CoreLoad() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                // Counted locally and added to the shared total once at the end, so the threads do
                // not contend for it while spinning.
                unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    ++spins;
                m_spins += spins;
            });
    }
    ~CoreLoad() {
        // The flag must be set before the joins, or the threads would spin forever and join would
        // never return.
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
    // The busy time of 0 is only the starting value; the test sets a new one before each
    // operation.
    std::vector<std::string> simArgs() const override { return timingArgs(0, Placement::With); }
};

TEST_F(LoadedMachine, EveryOperationTheDeviceCarriedOutIsReportedDone) {
    initAndLogin();
    if (HasFatalFailure())
        return;
    // Nine operation slots and five busy times share no factor, so every pairing comes up once in
    // 45 rounds and at least four times in 210.
    constexpr int kOperations = 210;
    const Op ops[] = {Op::Payout,     Op::Change,   Op::Payout2, Op::Regret,    Op::AmountDue,
                      Op::AskPayout2, Op::Dispense, Op::Payout,  Op::AskPayout2};
    const int busyTimes[] = {0, 1, 5, 9, 20};
    int wrong = 0;
    {
        // Created after login and destroyed at the end of this block, so only the operations run
        // under load.
        CoreLoad load;
        for (int i = 0; i < kOperations && !HasFatalFailure(); ++i) {
            const Op op = ops[i % (sizeof ops / sizeof ops[0])];
            // Rounds of nine alternate: ask-payout slot 5 gets rest 0 at i = 5 and rest 250 at i =
            // 14.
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
                // A non-fatal failure, so the loop goes on and wrong counts every bad result.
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
