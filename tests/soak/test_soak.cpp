// Soak and resources, through the exported interface with the real driver.
//
// Sales: complete sales against kxsim with random faults between and during the
// operations, each checked against the device's own record (its trace of the
// payout: amount paid in, amount paid out). KX_SOAK_SECONDS sets the length
// (default 60; in the sanitizer builds the case is skipped unless it is set).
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

struct SaleCounts {
    long sales = 0;
    long operations = 0;
    long faults = 0;
    long mismatches = 0;
    long failedCalls = 0;
    long failedButPaid = 0;  // a call reported failure and the device paid out anyway
    long failedButPaidClean =
        0;  // of those: the payout's busy and ready status both went over the line cleanly
    long lostToFaults = 0;  // status events the injected faults kept from the line
};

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
    const char* faults[] = {"garbage 24", "badlrc 1", "noeot 1", "nak 2", "raw ENQ STX \"a00\" 7F"};
    const int values[] = {1000, 500, 200, 100, 50, 20, 10};
    SaleCounts counts;
    std::string firstMismatch;
    auto mismatch = [&](const std::string& what) {
        ++counts.mismatches;
        if (firstMismatch.empty()) {
            firstMismatch = what;
        }
    };
    auto control = [&](const std::string& line) { sim.send(line); };
    auto maybeFault = [&]() {
        if (chance(25)) {
            control(faults[random() % 5]);
            ++counts.faults;
        }
    };
    auto counted = [&](short code) {
        ++counts.operations;
        if (code != KX_STATUS_OK) {
            ++counts.failedCalls;
        }
        return code;
    };

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    bool loggedIn = false;
    while (Clock::now() < end) {
        if (!loggedIn) {
            loggedIn = counted(api.loginKX(1, 2, message)) == KX_STATUS_OK;
            if (!loggedIn) {
                continue;
            }
        }
        if (counted(api.enablePayinKX(message)) != KX_STATUS_OK) {
            counted(api.resetKX(message));
            continue;
        }
        const std::size_t saleMark = sim.traceMark();
        const std::size_t saleEvents = Recorder::instance().size();
        maybeFault();
        // Pay in one to three items; the total comes from the status events (each
        // insert waits for an event with more money than before).
        long total = 0;
        const int items = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < items; ++i) {
            const std::size_t from = Recorder::instance().size();
            control("insert " + std::to_string(values[random() % 7]));
            Recorder::instance().waitFor(
                [&total](const Event& e) {
                    if (e.kind == 's' && e.b == 0 && e.a > total) {
                        total = e.a;
                        return true;
                    }
                    return false;
                },
                3000, from);
        }
        if (total <= 0) {
            counted(api.resetKX(message));
            continue;
        }
        maybeFault();
        const long due =
            static_cast<long>(random() % static_cast<unsigned long>(total / 10 + 1)) * 10;
        const std::size_t mark = sim.traceMark();
        int rest = -1;
        const short code = counted(api.amountDueKX(static_cast<int>(due), nullptr, &rest, message));
        // The device's record of the payout: "== payout dispense=D deposit=P paidin=Z".
        std::vector<std::string> payouts = sim.traceMatching("== payout dispense=", mark);
        if (code == KX_STATUS_OK) {
            ++counts.sales;
            if (payouts.size() != 1) {
                mismatch("payout reported done, device record has " +
                         std::to_string(payouts.size()));
            } else {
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
                if (paidIn != total) {
                    // The cash register saw less than the device took in: a lost event,
                    // unless the device's message never went over the line cleanly (a
                    // frame without its EOT, noise between frame and EOT).
                    char wanted[16];
                    std::snprintf(wanted, sizeof wanted, "a%08ld", paidIn);
                    bool clean = false;
                    for (const CompletedFrame& frame :
                         completedDeviceFrames(sim.traceLines(), saleMark)) {
                        clean = clean || (frame.clean && frame.text.rfind(wanted, 0) == 0);
                    }
                    if (clean) {
                        if (counts.mismatches == 0 && std::getenv("KX_SOAK_TRACE")) {
                            const std::vector<std::string> lines = sim.traceLines();
                            for (std::size_t i = saleMark; i < lines.size(); ++i) {
                                std::fprintf(stderr, "%s\n", lines[i].c_str());
                            }
                            const std::vector<Event> events = Recorder::instance().events();
                            for (std::size_t i = saleEvents; i < events.size(); ++i) {
                                std::fprintf(stderr, "event %c %lld %lld %lld\n", events[i].kind,
                                             events[i].a, events[i].b, events[i].c);
                            }
                        }
                        mismatch("paid in: events " + std::to_string(total) + ", device " +
                                 std::to_string(paidIn));
                    } else {
                        ++counts.lostToFaults;
                    }
                }
                if (!shortPaid && rest != 0) {
                    mismatch("rest " + std::to_string(rest) + " though the device paid everything");
                }
            }
        } else {
            if (!payouts.empty()) {
                ++counts.failedButPaid;
                // Whether a fault kept a status of that payout from the line, or the
                // library missed messages that arrived cleanly.
                bool busy = false;
                bool ready = false;
                for (const CompletedFrame& frame : completedDeviceFrames(sim.traceLines(), mark)) {
                    if (!frame.clean || frame.text.size() < 11 || frame.text[0] != 'a') {
                        continue;
                    }
                    busy = busy || frame.text[9] == '1';
                    ready = ready || (busy && (frame.text[9] == '0' || frame.text[9] == '3'));
                }
                if (busy && ready) {
                    ++counts.failedButPaidClean;
                }
            }
            counted(api.resetKX(message));
        }
        if (chance(10)) {
            counted(api.logoutKX(message));
            loggedIn = false;
        }
    }
    api.exitKX(message);
    char line[512];
    std::snprintf(line, sizeof line,
                  "soak: %ld s, %ld operations, %ld sales, %ld faults injected, %ld calls failed, "
                  "%ld reported "
                  "failed but paid out by the device (%ld of them with its busy and ready status "
                  "clean on the "
                  "line, %ld after a fault kept one from the line), %ld pay-in events the faults "
                  "kept from the "
                  "line, %ld mismatches%s%s",
                  seconds, counts.operations, counts.sales, counts.faults, counts.failedCalls,
                  counts.failedButPaid, counts.failedButPaidClean,
                  counts.failedButPaid - counts.failedButPaidClean, counts.lostToFaults,
                  counts.mismatches,
                  firstMismatch.empty() ? "" : "; first: ", firstMismatch.c_str());
    report("soak-report.txt", line);
    EXPECT_EQ(counts.mismatches, 0) << firstMismatch;
    EXPECT_GT(counts.sales, 0);
}

// ---- Resources ------------------------------------------------------------------------

std::string describe(const ProcessResources& r) {
    return "rss " + std::to_string(r.rssKb) + " kB, " + std::to_string(r.descriptors) +
           " descriptors, " + std::to_string(r.threads) + " threads";
}

// A thread that has just been joined can still be listed for a moment. The
// baseline is taken once the count stops falling; the final figure once it is
// back at the baseline, or after about a second if it never gets there.
ProcessResources settledBaseline() {
    ProcessResources r = processResources();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const ProcessResources next = processResources();
        if (next.threads >= r.threads) {
            return next;
        }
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
