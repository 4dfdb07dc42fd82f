// Soak and resources, through the exported interface with the real driver.
//
// Sales: complete sales against kxsim with random faults between and during the
// operations, each checked against the device's own record (its trace). Half the
// payout calls run with a fault armed for them: an ACK 200 to 500 ms late, a spoiled
// ACK, the device turning busy by itself at the request, the connection closed after
// the frame's ACK or after the busy status, the EOT left out after the busy or the
// ready status. The run reports four money counts, in all and for each fault: payouts
// the device made more than once, calls "Done" that the device did not pay, calls
// failed that the device paid, and pay-in events lost or doubled (each new amount the
// device reported and the host acknowledged gives one event). The first two are 0 in
// every run; the third is 0 where every status of the payout stays on the line (no
// connection closed); the fourth is 0 where no fault touched the pay-in.
// KX_SOAK_SECONDS sets the length (default 60; in the sanitizer builds the case is
// skipped unless it is set); KX_SOAK_SEED the sequence; KX_SOAK_KEEP_TRACE=FILE keeps
// kxsim's trace; KX_SOAK_TRACE=1 prints the trace of each finding.
//
// InitExitCycles: KX_CYCLES initKX/exitKX cycles (default 300; 10000 by hand)
// leave descriptors and threads where they were; memory is printed.
//
// MillionMessages: KX_MESSAGES device messages (default 50000; 1000000 by hand)
// delivered in order, none lost; memory, descriptors and threads printed before
// and after and checked flat.
//
// Each case needs a process of its own (the library stays loaded), as ctest runs
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/library_session.h"
#include "support/fast_device.h"

namespace {

using namespace kxhard;
using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

bool sanitized() {
#if defined(KX_SANITIZED)
    return true;
#else
    return false;
#endif
}

bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::string(preload).find("valgrind") != std::string::npos;
}

void report(const std::string& name, const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    std::ofstream(std::string(KX_BINARY_DIR) + "/" + name, std::ios::app) << text << "\n";
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        prepareEnvironment(m_dir, "StatusOkTimeout=3\nPayOutOkCheck=1\n",
                           "LostConnectionTimeout=0\n");
        ASSERT_EQ(loadLibrary(api), "");
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        ASSERT_EQ(registerRecorder(api, message), KX_STATUS_OK);
    }
    void TearDown() override { std::filesystem::current_path(KX_BINARY_DIR); }

    kxtest::TempDir m_dir;
    KxApi api;
};

// ---- Sales ----------------------------------------------------------------------------

// The money counts of a run, each against the device's own record (its trace), in all
// and for each kind of fault armed at the payout call.
struct MoneyCounts {
    long calls = 0;
    long paidMoreThanOnce = 0;  // the device carried the payout out more than once
    long doneNotPaid = 0;       // "Done" (0), the device did not carry it out
    long failedButPaid = 0;     // not 0, the device carried it out
    long eventsLost = 0;        // pay-in reports acknowledged on the line without their event
    long eventsDoubled = 0;     // pay-in events beyond the reports acknowledged
};

std::string describe(const MoneyCounts& c) {
    return std::to_string(c.calls) + " calls, " + std::to_string(c.paidMoreThanOnce) +
           " paid more than once, " + std::to_string(c.doneNotPaid) + " done but not paid, " +
           std::to_string(c.failedButPaid) + " failed but paid, " + std::to_string(c.eventsLost) +
           " events lost, " + std::to_string(c.eventsDoubled) + " doubled";
}

// The device's frames that the host acknowledged, in trace lines [from, to): the host
// took each of them, whether or not its EOT followed.
std::vector<std::string> acknowledgedDeviceFrames(const std::vector<std::string>& trace,
                                                  std::size_t from, std::size_t to) {
    std::vector<std::string> taken;
    std::string sent;
    bool haveSent = false;
    for (std::size_t i = from; i < trace.size() && i < to; ++i) {
        const std::string& line = trace[i];
        const std::size_t at = line.find("-> frame \"");
        if (at != std::string::npos) {
            const std::size_t begin = at + 10;
            const std::size_t close = line.find('"', begin);
            haveSent = close != std::string::npos && line.find(" bad (want") == std::string::npos;
            sent = haveSent ? line.substr(begin, close - begin) : std::string();
        } else if (line.find("<- ACK") != std::string::npos) {
            if (haveSent)
                taken.push_back(sent);
            haveSent = false;
        } else if (line.find("<- ") != std::string::npos || line.find("## ") != std::string::npos) {
            haveSent = false;
        }
    }
    return taken;
}

// A pay-in report: status 0 with an amount paid in ("a" AAAAAAAA 0 M).
bool payinReport(const std::string& text, long& amount) {
    if (text.size() != 11 || text[0] != 'a' || text[9] != '0')
        return false;
    amount = std::atol(text.substr(1, 8).c_str());
    return amount > 0;
}

TEST_F(Soak, Sales) {
    const long seconds = envNumber("KX_SOAK_SECONDS", sanitized() ? 0 : 60);
    if (seconds <= 0) {
        GTEST_SKIP() << "soak skipped in the sanitizer builds (too slow there); set "
                        "KX_SOAK_SECONDS to run it";
    }
    kxtest::KxSim sim;
    ASSERT_TRUE(sim.start(
        {"--heartbeat-ms", "0", "--answer-ms", "2", "--start-ms", "5", "--busy-ms", "40",
         "--retry-ms", "30", "--reply-timeout-ms", "150", "--gap-ms", "1", "--content",
         "10000:50,5000:200,2000:400,1000:400,500:400,200:800,100:800,50:800,20:800,10:800"}))
        << sim.lastError();
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    std::string port = sim.portSettings();
    ASSERT_EQ(api.initKX(port.data(), nullptr, message), KX_STATUS_OK) << message;

    std::mt19937 random(static_cast<unsigned>(envNumber("KX_SOAK_SEED", 20261220)));
    auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    // Line faults between the operations.
    const char* lineFaults[] = {"garbage 24", "badlrc 1", "noeot 1", "nak 2",
                                "raw ENQ STX \"a00\" 7F"};
    // Faults armed for the payout call itself.
    const char* moneyFaults[] = {"delay",           "badack 1",   "selfbusy 120", "closeafter ack",
                                 "closeafter busy", "noeot busy", "noeot ready"};
    constexpr int kMoneyFaults = 7;
    const int values[] = {1000, 500, 200, 100, 50, 20, 10};
    long sales = 0;
    long operations = 0;
    long faults = 0;
    long failedCalls = 0;
    long reconnects = 0;
    MoneyCounts all;
    std::map<std::string, MoneyCounts> byFault;
    long mismatches = 0;
    std::string firstMismatch;
    auto mismatch = [&](const std::string& what) {
        ++mismatches;
        if (firstMismatch.empty())
            firstMismatch = what;
    };
    std::string firstFinding;
    auto finding = [&](const std::string& what) {
        if (firstFinding.empty())
            firstFinding = what;
    };
    auto control = [&](const std::string& line) { sim.send(line); };
    auto maybeLineFault = [&]() {
        if (chance(25)) {
            control(lineFaults[random() % 5]);
            ++faults;
            return true;
        }
        return false;
    };
    int failStreak = 0;
    // The longest wait for one call's answer, and which call it was.
    long longestCall = 0;  // ms
    std::string longestName;
    auto lastAnswer = Clock::now();
    auto counted = [&](const char* name, short code) {
        const auto now = Clock::now();
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - lastAnswer).count());
        lastAnswer = now;
        if (ms > longestCall) {
            longestCall = ms;
            longestName = std::string(name) + " (" + std::to_string(code) + ")";
        }
        ++operations;
        if (code != KX_STATUS_OK) {
            ++failedCalls;
            ++failStreak;
        } else {
            failStreak = 0;
        }
        return code;
    };
    // A session that keeps failing, or whose connection the device closed, starts
    // afresh (exitKX forgets the callbacks: they are registered again before initKX).
    long restarts = 0;
    auto restart = [&]() {
        ++restarts;
        failStreak = 0;
        const short exited = api.exitKX(message);
        registerRecorder(api, message);
        port = sim.portSettings();
        const short started = api.initKX(port.data(), nullptr, message);
        if (started != KX_STATUS_OK) {
            finding("initKX again: " + std::to_string(started) + " " + message + " (exitKX " +
                    std::to_string(exited) + ")");
        }
    };
    // After the device closed the connection the driver may connect again by itself.
    std::size_t closeScan = 0;
    auto reconnectIfClosed = [&]() -> bool {
        const std::vector<std::string> lines = sim.traceLines();
        std::size_t at = closeScan;
        while (at < lines.size() && lines[at].find("## disconnected") == std::string::npos)
            ++at;
        if (at >= lines.size())
            return false;
        closeScan = at + 1;
        ++reconnects;
        if (!sim.waitForTrace("## connected", 3000, at + 1))
            restart();
        return true;
    };

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    bool loggedIn = false;
    while (Clock::now() < end) {
        if (failStreak >= 2) {
            restart();
            loggedIn = false;
        }
        if (!loggedIn) {
            loggedIn = counted("loginKX", api.loginKX(1, 2, message)) == KX_STATUS_OK;
            if (!loggedIn) {
                reconnectIfClosed();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        }
        if (counted("enablePayinKX", api.enablePayinKX(message)) != KX_STATUS_OK) {
            counted("resetKX", api.resetKX(message));
            continue;
        }
        const std::size_t saleMark = sim.traceMark();
        const std::size_t saleEvents = Recorder::instance().size();
        const bool payinFault = maybeLineFault();
        // Pay in one to three items. Each insert waits for the event of its own new
        // total, so an event that does not come is one lost event and the next insert
        // is not paired with it.
        long total = 0;
        const int items = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < items; ++i) {
            const long value = values[random() % 7];
            const std::size_t from = Recorder::instance().size();
            const std::size_t traceFrom = sim.traceMark();
            control("insert " + std::to_string(value));
            // The device's own word on what it took.
            if (!sim.waitForTrace(
                    [](const std::string& line) {
                        return line.find("== paid in ") != std::string::npos ||
                               line.find(">> error:") != std::string::npos;
                    },
                    3000, traceFrom) ||
                sim.traceMatching("== paid in ", traceFrom).empty()) {
                break;
            }
            // "== paid in V, total T": the device's total, with what an earlier sale
            // that did not pay out left paid in.
            const std::string taken = sim.traceMatching("== paid in ", traceFrom)[0];
            long wanted = 0;
            std::sscanf(taken.c_str() + taken.find(", total "), ", total %ld", &wanted);
            total = wanted;
            Recorder::instance().waitFor(
                [wanted](const Event& e) { return e.kind == 's' && e.b == 0 && e.a == wanted; },
                3000, from);
        }
        // The new totals the device reported ("== paid in V, total T") whose report the
        // host acknowledged, against the pay-in events received. Each gives one event;
        // a status that repeats the amount the register already has (the answer to
        // enable pay-in after a payout that did not happen) gives none and is not
        // counted.
        const std::size_t payinEnd = sim.traceMark();
        const std::vector<std::string> payinLines = sim.traceLines();
        std::set<long> newTotals;
        for (std::size_t i = saleMark; i < payinLines.size() && i < payinEnd; ++i) {
            const std::size_t at = payinLines[i].find("== paid in ");
            long value = 0;
            long newTotal = 0;
            if (at != std::string::npos &&
                std::sscanf(payinLines[i].c_str() + at, "== paid in %ld, total %ld", &value,
                            &newTotal) == 2) {
                newTotals.insert(newTotal);
            }
        }
        std::set<long> reports;
        for (const std::string& text : acknowledgedDeviceFrames(payinLines, saleMark, payinEnd)) {
            long amount = 0;
            if (payinReport(text, amount) && newTotals.count(amount))
                reports.insert(amount);
        }
        const std::vector<Event> events = Recorder::instance().events();
        std::map<long, long> received;
        for (std::size_t i = saleEvents; i < events.size(); ++i) {
            if (events[i].kind == 's' && events[i].b == 0 && events[i].a > 0)
                ++received[static_cast<long>(events[i].a)];
        }
        long lost = 0;
        long doubled = 0;
        for (const long amount : reports) {
            const long got = received.count(amount) ? received[amount] : 0;
            lost += got == 0 ? 1 : 0;
            doubled += got > 1 ? got - 1 : 0;
        }
        if (std::getenv("KX_SOAK_TRACE") && !payinFault && (lost || doubled)) {
            const std::vector<std::string> lines = sim.traceLines();
            for (std::size_t i = saleMark; i < lines.size() && i < payinEnd; ++i)
                std::fprintf(stderr, "%s\n", lines[i].c_str());
            for (std::size_t i = saleEvents; i < events.size(); ++i)
                std::fprintf(stderr, "event %c %lld %lld %lld\n", events[i].kind, events[i].a,
                             events[i].b, events[i].c);
        }
        if (total <= 0) {
            counted("resetKX", api.resetKX(message));
            continue;
        }
        // The payout call, with one of the money faults armed, or a line fault, or none.
        std::string kind = "none";
        std::string armed;
        if (chance(50)) {
            const int pick = static_cast<int>(random() % kMoneyFaults);
            kind = moneyFaults[pick];
            armed = kind == "delay" ? "delay " + std::to_string(200 + random() % 301)  // 200-500
                                    : kind;
            control(armed);
            ++faults;
        } else if (maybeLineFault()) {
            kind = "line fault";
        }
        // The fault is armed before the call starts.
        if (!armed.empty() && !sim.waitForTrace(">> " + armed, 2000, payinEnd)) {
            finding("control line \"" + armed + "\" not seen in the trace");
        }
        const long due =
            static_cast<long>(random() % static_cast<unsigned long>(total / 10 + 1)) * 10;
        const std::size_t mark = sim.traceMark();
        int rest = -1;
        lastAnswer = Clock::now();  // the pay-in before is not the call's
        const short code =
            counted("amountDueKX", api.amountDueKX(static_cast<int>(due), nullptr, &rest, message));
        if (kind == "delay")
            control("delay 0");
        // A payout the device took late still counts for this call.
        std::this_thread::sleep_for(std::chrono::milliseconds(code == KX_STATUS_OK ? 20 : 300));
        const std::size_t callEnd = sim.traceMark();
        const long carried =
            static_cast<long>(sim.traceMatching("== payout dispense=", mark).size());

        // The payout the device made: what it paid out and the rest the call gave back.
        const std::vector<std::string> payouts = sim.traceMatching("== payout dispense=", mark);
        if (code == KX_STATUS_OK && payouts.size() == 1) {
            long dispense = 0;
            long deposit = 0;
            long paidIn = 0;
            std::sscanf(payouts[0].c_str() + payouts[0].find("dispense="),
                        "dispense=%ld deposit=%ld paidin=%ld", &dispense, &deposit, &paidIn);
            const long paidOut = dispense + std::max(0L, paidIn - deposit);
            const bool shortPaid = !sim.traceMatching(" short by ", mark).empty();
            if (paidOut != paidIn - due) {
                mismatch("paid out: expected " + std::to_string(paidIn - due) + ", device " +
                         std::to_string(paidOut));
            }
            if (!shortPaid && rest != 0) {
                mismatch("rest " + std::to_string(rest) + " though the device paid everything");
            }
        }
        MoneyCounts one;
        one.calls = 1;
        one.eventsLost = payinFault ? 0 : lost;
        one.eventsDoubled = payinFault ? 0 : doubled;
        if (carried > 1)
            one.paidMoreThanOnce = 1;
        if (code == KX_STATUS_OK && carried == 0)
            one.doneNotPaid = 1;
        if (code != KX_STATUS_OK && carried > 0)
            one.failedButPaid = 1;
        if (code == KX_STATUS_OK) {
            ++sales;
        }
        if (one.paidMoreThanOnce)
            finding(kind + ": payout carried out " + std::to_string(carried) + " times");
        if (one.doneNotPaid)
            finding(kind + ": Done, device did not pay");
        for (MoneyCounts* c : {&all, &byFault[kind]}) {
            c->calls += one.calls;
            c->paidMoreThanOnce += one.paidMoreThanOnce;
            c->doneNotPaid += one.doneNotPaid;
            c->failedButPaid += one.failedButPaid;
            c->eventsLost += one.eventsLost;
            c->eventsDoubled += one.eventsDoubled;
        }
        if (std::getenv("KX_SOAK_TRACE") && (one.paidMoreThanOnce || one.doneNotPaid)) {
            const std::vector<std::string> lines = sim.traceLines();
            for (std::size_t i = mark; i < lines.size() && i < callEnd; ++i)
                std::fprintf(stderr, "%s\n", lines[i].c_str());
        }
        if (reconnectIfClosed()) {
            loggedIn = false;
            continue;
        }
        if (code != KX_STATUS_OK) {
            counted("resetKX", api.resetKX(message));
        }
        if (chance(10)) {
            counted("logoutKX", api.logoutKX(message));
            loggedIn = false;
        }
    }
    api.exitKX(message);
    if (const char* keep = std::getenv("KX_SOAK_KEEP_TRACE")) {
        std::filesystem::copy_file(sim.tracePath(), keep,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    report("soak-report.txt",
           "soak: " + std::to_string(seconds) + " s, " + std::to_string(operations) +
               " operations, " + std::to_string(sales) + " sales, " + std::to_string(faults) +
               " faults injected, " + std::to_string(failedCalls) + " calls failed, " +
               std::to_string(reconnects) + " reconnections, " + std::to_string(restarts) +
               " restarts, longest call " + std::to_string(longestCall) + " ms " + longestName +
               "; money: " + describe(all) +
               (firstFinding.empty() ? "" : "; first: " + firstFinding) + "; " +
               std::to_string(mismatches) + " amount mismatches" +
               (firstMismatch.empty() ? "" : "; first: " + firstMismatch));
    for (const auto& k : byFault)
        report("soak-report.txt", "  " + k.first + ": " + describe(k.second));
    EXPECT_EQ(mismatches, 0) << firstMismatch;
    EXPECT_EQ(mismatches, 0) << firstMismatch;
    EXPECT_EQ(all.paidMoreThanOnce, 0) << firstFinding;
    EXPECT_EQ(all.doneNotPaid, 0) << firstFinding;
    // A late or spoiled acknowledgement, a busy turned on by the device itself and an
    // EOT left out keep every status on the line: a payout the device made is known.
    for (const char* guaranteed :
         {"none", "delay", "badack 1", "selfbusy 120", "noeot busy", "noeot ready"}) {
        if (byFault.count(guaranteed)) {
            EXPECT_EQ(byFault[guaranteed].failedButPaid, 0) << guaranteed;
        }
    }
    // Pay-in reports over a line without faults all arrive, once each.
    EXPECT_EQ(all.eventsLost, 0);
    EXPECT_EQ(all.eventsDoubled, 0);
    EXPECT_GT(sales, 0);
}

// ---- Resources ------------------------------------------------------------------------

std::string describe(const ProcessResources& r) {
    return "rss " + std::to_string(r.rssKb) + " kB, " + std::to_string(r.descriptors) +
           " descriptors, " + std::to_string(r.threads) + " threads";
}

// A thread that has just been joined can still be listed for a moment. The
// baseline is taken once the count stops falling; the final figure once it is
// back at the baseline, or after about a second if it never gets there.
// Once no thread has ended for 300 ms (a delivery thread that gave the queue up
// waits a moment to take it over again before it ends).
ProcessResources settledBaseline() {
    ProcessResources r = processResources();
    int steady = 0;
    for (int i = 0; i < 300 && steady < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const ProcessResources next = processResources();
        steady = next.threads >= r.threads ? steady + 1 : 0;
        r = next;
    }
    return r;
}

ProcessResources settledAgainst(const ProcessResources& baseline) {
    ProcessResources r = processResources();
    for (int i = 0;
         i < 100 && (r.threads > baseline.threads || r.descriptors > baseline.descriptors); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r = processResources();
    }
    return r;
}

TEST_F(Soak, InitExitCycles) {
    const long cycles = envNumber("KX_CYCLES", underValgrind() ? 20 : 300);
    kxtest::KxSim sim;
    ASSERT_TRUE(sim.start({"--heartbeat-ms", "0"})) << sim.lastError();
    std::string port = sim.portSettings();
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    ProcessResources first;
    for (long i = 0; i < cycles; ++i) {
        ASSERT_EQ(registerRecorder(api, message), KX_STATUS_OK);
        ASSERT_EQ(api.initKX(port.data(), nullptr, message), KX_STATUS_OK)
            << "cycle " << i << ": " << message;
        ASSERT_EQ(api.exitKX(message), KX_STATUS_OK) << "cycle " << i << ": " << message;
        if (i == 1) {
            first = settledBaseline();
        }
    }
    const ProcessResources last = settledAgainst(first);
    report("resources-report.txt", "init/exit cycles: " + std::to_string(cycles) + "; after 2: " +
                                       describe(first) + "; at the end: " + describe(last));
    EXPECT_EQ(last.descriptors, first.descriptors);
    EXPECT_EQ(last.threads, first.threads);
}

TEST_F(Soak, MillionMessages) {
    const long count = envNumber("KX_MESSAGES", underValgrind() ? 2000
                                                : sanitized()   ? 5000
                                                                : 50000);
    kxtest::FastDevice device;
    ASSERT_NE(device.port(), 0);
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    std::string port = device.portSettings();
    ASSERT_EQ(api.initKX(port.data(), nullptr, message), KX_STATUS_OK) << message;
    ASSERT_TRUE(device.waitConnected(5000));

    const long chunk = 10000;
    Recorder::instance().setCountOnly(true);
    ProcessResources first;
    long sent = 0;
    while (sent < count) {
        const long n = std::min(chunk, count - sent);
        ASSERT_TRUE(device.sendMessages(sent + 1, static_cast<std::size_t>(n)))
            << "host stopped answering";
        sent += n;
        ASSERT_TRUE(Recorder::instance().waitForCount(sent, 30000))
            << "message " << sent << " not delivered";
        if (sent == std::min(count, chunk)) {
            first = settledBaseline();
        }
    }
    const ProcessResources last = settledAgainst(first);
    const long delivered = Recorder::instance().counted();
    const long outOfOrder = Recorder::instance().outOfOrder();
    Recorder::instance().setCountOnly(false);
    api.exitKX(message);
    report("resources-report.txt", "delivered messages: " + std::to_string(delivered) + " of " +
                                       std::to_string(count) + ", " + std::to_string(outOfOrder) +
                                       " out of order; after the first " +
                                       std::to_string(std::min(count, chunk)) + ": " +
                                       describe(first) + "; at the end: " + describe(last));
    EXPECT_EQ(delivered, count);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(device.naks(), 0u);
    EXPECT_EQ(last.descriptors, first.descriptors);
    EXPECT_EQ(last.threads, first.threads);
}

}  // namespace
