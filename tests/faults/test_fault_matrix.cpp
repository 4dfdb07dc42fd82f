// Fault matrix: each device fault during each phase of use, over TCP and over a
// pseudo-terminal, through the exported interface with the real driver.
//
// Every case checks: no call hangs (a watchdog ends the process), every call
// returns one of its documented codes, the link recovers by itself without the
// port being opened again (except after the device closed the connection, when
// calls fail, no thread spins, and exitKX + initKX work again), and every status
// message the device completed reaches the status callback exactly once and in
// order. While the fault lasts, noise can put ACK and NAK out of step with what
// they answer (they carry no sequence number): a message may then come twice in
// its place, or be missing; once the link has settled, every message counts
// without exception. Each case writes one row of the table (fault-matrix/ in the build
// directory); fault_table.sh joins the rows into fault-matrix.md.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/library_session.h"

namespace {

using namespace kxhard;
using Clock = std::chrono::steady_clock;

enum class Transport { Tcp, Pty };
enum class Phase { Idle, Login, PayoutBusy, Burst };
enum class Fault {
    Nak,
    Silent,
    Garbage,
    BadLrc,
    NoEot,
    OverLong,
    Flood,
    Close,
    EnqFlood,
    ByteFlood
};

const char* name(Transport t) {
    return t == Transport::Tcp ? "tcp" : "pty";
}
const char* name(Phase p) {
    switch (p) {
        case Phase::Idle:
            return "idle";
        case Phase::Login:
            return "login";
        case Phase::PayoutBusy:
            return "payout_busy";
        default:
            return "burst";
    }
}
const char* name(Fault f) {
    switch (f) {
        case Fault::Nak:
            return "nak_every_frame";
        case Fault::Silent:
            return "silent";
        case Fault::Garbage:
            return "garbage";
        case Fault::BadLrc:
            return "wrong_check_byte";
        case Fault::NoEot:
            return "no_eot";
        case Fault::OverLong:
            return "overlong_frame";
        case Fault::Flood:
            return "faster_than_delivery";
        case Fault::EnqFlood:
            return "enq_flood";
        case Fault::ByteFlood:
            return "byte_flood";
        default:
            return "close_mid_frame";
    }
}

// The parts of a case by name in test output, instead of their bytes.
void PrintTo(Transport t, std::ostream* os) {
    *os << name(t);
}
void PrintTo(Phase p, std::ostream* os) {
    *os << name(p);
}
void PrintTo(Fault f, std::ostream* os) {
    *os << name(f);
}

// Codes every device operation may return (besides its own ones).
const std::set<short> kDeviceCodes = {
    KX_STATUS_OK,      KX_STATUS_BUSY,       KX_STATUS_ERROR,        KX_STATUS_CLOSED,
    KX_STATUS_TIMEOUT, KX_STATUS_SENDFAILED, KX_STATUS_NOT_SUPPORTED};
// Longest any call may take here before it counts as hung: the longest documented
// wait (StatusOkTimeout, set to 3 s below, or the 5 s verification) plus the
// driver's send retries, with a wide margin for the sanitizer builds.
constexpr auto kHangLimit = std::chrono::seconds(60);

struct CallRecord {
    std::string name;
    short code = -1;
    long ms = 0;
};

using Params = std::tuple<Transport, Phase, Fault>;

class FaultMatrix : public ::testing::TestWithParam<Params> {
protected:
    void SetUp() override {
        std::tie(m_transport, m_phase, m_fault) = GetParam();
        prepareEnvironment(m_dir, "StatusOkTimeout=3\nPayOutOkCheck=1\n",
                           "LostConnectionTimeout=0\n");
        const std::string error = loadLibrary(api);
        ASSERT_EQ(error, "");
        ASSERT_TRUE(startDevice()) << m_sim->lastError();
    }

    void TearDown() override {
        m_floodStop = true;
        if (m_flood.joinable()) {
            m_flood.join();
        }
        const bool lineFlood = m_fault == Fault::EnqFlood || m_fault == Fault::ByteFlood;
        if (m_initiated) {
            // The flood faults flood the stop as well.
            if (lineFlood && !HasFailure()) {
                startLineFlood();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            char message[KX_MESSAGE_BUFFER_SIZE] = {};
            call("exitKX", [&] { return api.exitKX(message); });
            m_floodStop = true;
            if (m_flood.joinable()) {
                m_flood.join();
            }
        }
        writeRow();
        if (m_sim) {
            m_sim->stop();
        }
        std::filesystem::current_path(KX_BINARY_DIR);
    }

    bool startDevice() {
        m_sim = std::make_unique<kxtest::KxSim>();
        const std::vector<std::string> args = {"--heartbeat-ms", "0",  "--answer-ms",        "2",
                                               "--start-ms",     "5",  "--busy-ms",          "500",
                                               "--retry-ms",     "30", "--reply-timeout-ms", "150",
                                               "--gap-ms",       "1"};
        return m_transport == Transport::Tcp ? m_sim->start(args) : m_sim->startPty(args);
    }

    // Runs one interface call under the watchdog and records its code and time.
    short call(const std::string& what, const std::function<short()>& fn) {
        const auto start = Clock::now();
        auto running = std::async(std::launch::async, fn);
        if (running.wait_for(kHangLimit) != std::future_status::ready) {
            std::fprintf(stderr, "%s did not return within %lld s: hung\n", what.c_str(),
                         static_cast<long long>(kHangLimit.count()));
            std::fflush(stderr);
            std::_Exit(3);
        }
        const short code = running.get();
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        m_calls.push_back(CallRecord{what, code, ms});
        return code;
    }

    short init() {
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        EXPECT_EQ(registerRecorder(api, message), KX_STATUS_OK) << message;
        std::string port = m_sim->portSettings();
        const short code =
            call("initKX", [&] { return api.initKX(port.data(), nullptr, message); });
        m_initiated = m_initiated || code == KX_STATUS_OK;
        return code;
    }

    short login() {
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        const std::size_t events = Recorder::instance().size();
        const short code = call("loginKX", [&] { return api.loginKX(1, 2, message); });
        if (code == KX_STATUS_OK) {
            // The status event of the login's answer may follow the call's return:
            // it belongs to the login, not to what comes next.
            Recorder::instance().waitFor([](const Event& e) { return e.kind == 's'; }, 2000,
                                         events);
        }
        return code;
    }

    void control(const std::string& line) {
        const std::size_t from = m_sim->traceMark();
        ASSERT_TRUE(m_sim->send(line));
        // The trace shows the line printably: quotes and backslashes escaped.
        std::string shown;
        for (char c : line) {
            if (c == '"' || c == '\\') {
                shown.push_back('\\');
            }
            shown.push_back(c);
        }
        ASSERT_TRUE(m_sim->waitForTrace(">> " + shown, 5000, from))
            << "control line not taken: " << line;
    }

    // Pays in and waits for the status event with the new total (the device keeps
    // what was paid in across connections, so the total is taken from the event).
    bool insertAndWait(int value) {
        const std::size_t from = Recorder::instance().size();
        control("insert " + std::to_string(value));
        long long total = 0;
        const bool seen = Recorder::instance().waitFor(
            [&total, value](const Event& e) {
                if (e.kind == 's' && e.b == 0 && e.a >= value) {
                    total = e.a;
                    return true;
                }
                return false;
            },
            5000, from);
        if (seen) {
            m_paidIn = total;
        } else {
            const std::vector<std::string> trace = m_sim->traceLines();
            std::string tail;
            for (std::size_t i = trace.size() > 25 ? trace.size() - 25 : 0; i < trace.size(); ++i) {
                tail += trace[i] + "\n";
            }
            ADD_FAILURE() << "no status event after insert " << value << "; device trace:\n"
                          << tail;
        }
        return seen;
    }

    void injectFault() {
        switch (m_fault) {
            case Fault::Nak:
                control("nak 8");
                break;
            case Fault::Silent:
                control("silent on");
                break;
            case Fault::Garbage:
                control("garbage 48");
                control("raw ENQ STX \"a0000\" 11 9C 7F ETX 00 EOT");
                control("garbage 16");
                break;
            case Fault::BadLrc:
                control("badlrc 3");
                break;
            case Fault::NoEot:
                control("noeot 2");
                break;
            case Fault::OverLong:
                control("send a000000000123456789012345678901234567890");
                control(
                    "raw ENQ STX "
                    "\"b0000000001xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" ETX 00 "
                    "EOT");
                break;
            case Fault::Flood: {
                Recorder::instance().setSlowMs(4);
                std::string line = "insert";
                for (int i = 0; i < 30; ++i) {
                    line += i % 2 == 0 ? " 10" : " 20";
                }
                control(line);
                break;
            }
            case Fault::EnqFlood:
            case Fault::ByteFlood:
                startLineFlood();
                break;
            case Fault::Close:
                control("raw ENQ STX \"a00001\"");
                if (m_transport == Transport::Tcp) {
                    control("close");
                } else {
                    m_sim->stop();
                }
                break;
        }
    }

    // The device floods the line without a pause, faster than the driver reads
    // it (about 200 KB/s: ENQ bytes, or bytes that mean nothing), for at least
    // kLineFlood and until stopLineFlood(), while the driver's answers go back.
    static constexpr auto kLineFlood = std::chrono::milliseconds(1500);
    void startLineFlood() {
        std::string line = "raw";
        if (m_fault == Fault::EnqFlood) {
            for (int i = 0; i < 2048; ++i) {
                line += " ENQ";
            }
        } else {
            line += " \"" + std::string(2048, 'Z') + "\"";
        }
        m_floodStart = Clock::now();
        m_floodStop = false;
        m_flood = std::thread([this, line] {
            while (!m_floodStop) {
                // One line at a time: the device writes as fast as the host takes
                // the bytes, and no backlog outlasts the flood.
                const std::size_t from = m_sim->traceMark();
                if (!m_sim->send(line) || !m_sim->waitForTrace(">> raw", 2000, from)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stopLineFlood() {
        std::this_thread::sleep_until(m_floodStart + kLineFlood);
        m_floodStop = true;
        if (m_flood.joinable()) {
            m_flood.join();
        }
        waitQuiet();
    }

    // Waits until neither the device's trace nor the events have grown for 250 ms.
    void waitQuiet() {
        const auto limit = Clock::now() + std::chrono::seconds(30);
        std::size_t events = Recorder::instance().size();
        std::size_t lines = m_sim->traceMark();
        while (Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const std::size_t nowEvents = Recorder::instance().size();
            const std::size_t nowLines = m_sim->traceMark();
            if (nowEvents == events && nowLines == lines) {
                return;
            }
            events = nowEvents;
            lines = nowLines;
        }
    }

    void duringFaultCall() {
        if (m_fault == Fault::Close) {
            return;
        }
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        call("disablePayinKX", [&] { return api.disablePayinKX(message); });
    }

    void endFault() {
        switch (m_fault) {
            case Fault::Silent:
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                control("silent off");
                break;
            case Fault::Nak:
                control("nak 0");
                break;
            case Fault::BadLrc:
                control("badlrc 0");
                break;
            case Fault::NoEot:
                control("noeot 0");
                break;
            case Fault::Flood:
                waitQuiet();
                Recorder::instance().setSlowMs(0);
                break;
            case Fault::EnqFlood:
            case Fault::ByteFlood:
                stopLineFlood();
                break;
            default:
                break;
        }
    }

    // The device's status messages with pay-in enabled and money paid in, completed
    // in trace lines [from, to), against the status events with the same values.
    // From trace line `settled` on (after the fault and the quiet wait), the link
    // must be in step again: every message there counts without exception.
    void compareDelivery(const std::vector<std::pair<std::size_t, std::size_t>>& traceRanges,
                         const std::vector<std::pair<std::size_t, std::size_t>>& eventRanges,
                         std::size_t settled) {
        // The device's trace reaches the test through a pipe and can be behind the
        // events: let it catch up before it is read.
        waitQuiet();
        const std::vector<std::string> trace = m_sim->traceLines();
        struct Expected {
            long long amount;
            bool required;
            std::size_t line = 0;  // trace line it is placed at
        };
        std::vector<Expected> expected;
        const std::size_t faultEnd = std::min(settled, trace.size());
        const bool linkDesynchronised =
            std::any_of(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(faultEnd),
                        [](const std::string& line) {
                            return line.find("frame refused") != std::string::npos;
                        });
        // ACK and NAK carry no sequence number. When the host answered bytes that were
        // not part of the device's own exchange (noise on the line; an ACK that reaches
        // the device after its EOT is a sign of it), the device takes the next answers
        // for its own and may take a message for acknowledged that the host never saw.
        // Until the link has settled such a message may be missing; never out of order.
        bool staleAcks = false;
        std::string lastOutput;
        for (std::size_t i = 0; i < faultEnd && !staleAcks; ++i) {
            const std::string& line = trace[i];
            if (line.find(" -> bytes") != std::string::npos) {
                staleAcks = true;
            } else if (line.find(" -> ") != std::string::npos) {
                lastOutput = line.substr(line.find(" -> ") + 4);
            } else if (line.find(" <- ACK") != std::string::npos) {
                staleAcks = lastOutput.rfind("ENQ", 0) != 0 && lastOutput.rfind("frame", 0) != 0;
            }
        }
        for (const auto& range : traceRanges) {
            std::string previous;
            for (const CompletedFrame& frame :
                 completedDeviceFrames(trace, range.first, range.second)) {
                const std::string& text = frame.text;
                // A repeat of the previous message raises no event (ForwardCallbackChangeOnly),
                // unless a request went out in between, which the device trace does not place
                // exactly: a repeat may be delivered once, in its place, or not at all.
                const bool repeat = text == previous;
                previous = text;
                if (text.size() >= 11 && text[0] == 'a' && text[9] == '0') {
                    const long long amount = std::atoll(text.substr(1, 8).c_str());
                    if (amount > 0) {
                        const bool inFault = frame.line < faultEnd;
                        expected.push_back(Expected{
                            amount, frame.clean && !repeat && !(inFault && staleAcks), frame.line});
                        // When noise made the device give a frame up ("frame refused"), the
                        // host may still have taken that copy: ACK and NAK carry no sequence
                        // number, so the same message may come once more, next to itself.
                        if (linkDesynchronised && inFault) {
                            expected.push_back(Expected{amount, false, frame.line});
                        }
                    }
                }
            }
        }
        if (m_fault == Fault::EnqFlood || m_fault == Fault::ByteFlood) {
            // In a flood the device can give a frame up that the host has taken (it
            // takes a flood byte, or the host's answer to one, for the missing ACK):
            // every frame it wrote while the flood lasted may come, once, in its place.
            for (const auto& range : traceRanges) {
                for (std::size_t i = range.first; i < std::min(range.second, faultEnd); ++i) {
                    const std::string& line = trace[i];
                    const std::size_t at = line.find(" -> frame \"a");
                    if (at == std::string::npos || line.size() < at + 22 || line[at + 20] != '0') {
                        continue;
                    }
                    const long long amount = std::atoll(line.substr(at + 12, 8).c_str());
                    if (amount > 0) {
                        expected.push_back(Expected{amount, false, i});
                    }
                }
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Expected& a, const Expected& b) { return a.line < b.line; });
        }
        const std::vector<Event> events = Recorder::instance().events();
        std::vector<long long> delivered;
        for (const auto& range : eventRanges) {
            for (std::size_t i = range.first; i < range.second && i < events.size(); ++i) {
                if (events[i].kind == 's' && events[i].b == 0 && events[i].a > 0) {
                    delivered.push_back(events[i].a);
                }
            }
        }
        // Every clean message exactly once and in order; one that noise hit between its
        // frame and its EOT at most once, in its place.
        // The delivered events must be the expected sequence with some optional entries left
        // out: every required one present, nothing extra, nothing out of order.
        std::size_t required = 0;
        for (const Expected& e : expected) {
            required += e.required ? 1 : 0;
        }
        // fits[i][j]: expected[i..] can account for delivered[j..].
        std::vector<std::vector<char>> fits(expected.size() + 1,
                                            std::vector<char>(delivered.size() + 1, 0));
        fits[expected.size()][delivered.size()] = 1;
        for (std::size_t i = expected.size(); i-- > 0;) {
            for (std::size_t j = delivered.size() + 1; j-- > 0;) {
                const bool take = j < delivered.size() && delivered[j] == expected[i].amount &&
                                  fits[i + 1][j + 1];
                const bool skip = !expected[i].required && fits[i + 1][j];
                fits[i][j] = (take || skip) ? 1 : 0;
            }
        }
        const bool ok = fits[0][0] != 0;
        m_expectedMessages = required;
        m_deliveredMessages = delivered.size();
        m_deliveryOk = ok;
        std::vector<long long> expectedAmounts;
        for (const Expected& e : expected) {
            expectedAmounts.push_back(e.required ? e.amount : -e.amount);
        }
        EXPECT_TRUE(ok) << "delivered: " << ::testing::PrintToString(delivered)
                        << "\ncompleted by the device (negative: may be missing, noise between "
                           "frame and EOT or an ACK taken out of step): "
                        << ::testing::PrintToString(expectedAmounts);
        if (!m_deliveryOk) {
            std::string all;
            for (const std::string& line : trace) {
                all += line + "\n";
            }
            ADD_FAILURE() << "device trace:\n" << all;
        }
    }

    int connections() const {
        return static_cast<int>(m_sim->traceMatching("## connected").size());
    }

    void checkCodes() {
        for (const CallRecord& c : m_calls) {
            std::set<short> allowed = kDeviceCodes;
            if (c.name == "amountDueKX") {
                allowed.insert({KX_STATUS_INPUT_PARAM_ERROR, KX_STATUS_NOT_POSSIBLE,
                                KX_STATUS_DEPOSIT_TOO_BIG, KX_STATUS_PAYOUT_LIMIT});
            }
            if (c.name == "initKX" || c.name == "exitKX") {
                allowed = {KX_STATUS_OK, KX_STATUS_ERROR};
            }
            EXPECT_TRUE(allowed.count(c.code) != 0)
                << c.name << " returned undocumented code " << c.code;
        }
    }

    void writeRow() {
        const std::string dir = std::string(KX_BINARY_DIR) + "/fault-matrix";
        std::filesystem::create_directories(dir);
        std::ostringstream calls;
        for (const CallRecord& c : m_calls) {
            calls << (calls.tellp() > 0 ? ", " : "") << c.name << "=" << c.code << " (" << c.ms
                  << " ms)";
        }
        const bool passed = !HasFailure();
        std::ofstream row(dir + "/" + name(m_transport) + "-" + name(m_phase) + "-" +
                          name(m_fault) + ".row");
        row << "| " << name(m_transport) << " | " << name(m_phase) << " | " << name(m_fault)
            << " | " << calls.str() << " | " << m_deliveredMessages << "/" << m_expectedMessages
            << (m_deliveryOk ? " in order" : " MISMATCH") << " | " << m_recovery << " | "
            << (passed ? "pass" : "FAIL") << " |\n";
    }

    Transport m_transport = Transport::Tcp;
    Phase m_phase = Phase::Idle;
    Fault m_fault = Fault::Nak;
    kxtest::TempDir m_dir;
    std::unique_ptr<kxtest::KxSim> m_sim;
    KxApi api;
    bool m_initiated = false;
    long long m_paidIn = 0;
    std::vector<CallRecord> m_calls;
    std::size_t m_expectedMessages = 0;
    std::size_t m_deliveredMessages = 0;
    bool m_deliveryOk = false;
    std::string m_recovery = "-";
    std::thread m_flood;
    std::atomic<bool> m_floodStop{false};
    Clock::time_point m_floodStart{};
};

TEST_P(FaultMatrix, Case) {
    ASSERT_EQ(init(), KX_STATUS_OK);
    const std::size_t traceStart = m_sim->traceMark();
    const std::size_t eventStart = Recorder::instance().size();
    std::size_t traceCut = 0;  // a window left out of the delivery check
    std::size_t eventCut = 0;
    bool cut = false;

    if (m_phase != Phase::Login) {
        ASSERT_EQ(login(), KX_STATUS_OK);
        ASSERT_TRUE(insertAndWait(100));
    }
    switch (m_phase) {
        case Phase::Idle:
            // The cash register calls while the fault lasts.
            injectFault();
            duringFaultCall();
            endFault();
            break;
        case Phase::Login: {
            injectFault();
            auto running = std::async(std::launch::async, [this] { return login(); });
            endFault();
            running.get();
            break;
        }
        case Phase::PayoutBusy: {
            // While a payout is inside the library no status event is raised, by design:
            // the messages of that window are left out of the delivery check.
            traceCut = m_sim->traceMark();
            eventCut = Recorder::instance().size();
            cut = true;
            const std::size_t from = m_sim->traceMark();
            auto payout = std::async(std::launch::async, [this] {
                char message[KX_MESSAGE_BUFFER_SIZE] = {};
                int rest = 0;
                return call("amountDueKX",
                            [&] { return api.amountDueKX(50, nullptr, &rest, message); });
            });
            EXPECT_TRUE(m_sim->waitForTrace("== payout", 10000, from))
                << "no payout reached the device";
            injectFault();
            payout.get();
            endFault();
            if (m_fault == Fault::NoEot || m_fault == Fault::EnqFlood ||
                m_fault == Fault::ByteFlood) {
                // The payout's closing status may have been one of the messages without
                // an EOT (or lost in a flood), which the driver drops: until the device reports
                // again it still holds the busy status and refuses requests. A device reports its
                // status again on its own; here it is asked to.
                control("status");
            }
            m_paidIn = 0;
            break;
        }
        case Phase::Burst: {
            std::string line = "insert";
            for (int i = 0; i < 12; ++i) {
                line += " 5";
            }
            control(line);
            injectFault();
            duringFaultCall();
            endFault();
            break;
        }
    }

    if (m_fault == Fault::Close) {
        // The device has gone: calls fail with documented codes, and nothing spins.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        const short failed = call("enablePayinKX", [&] { return api.enablePayinKX(message); });
        EXPECT_NE(failed, KX_STATUS_OK) << "a request succeeded on a closed connection";
        const double cpuBefore = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuUsed = processCpuSeconds() - cpuBefore;
        EXPECT_LT(cpuUsed, 0.5) << "a thread spins after the connection closed";
        EXPECT_EQ(call("exitKX", [&] { return api.exitKX(message); }), KX_STATUS_OK) << message;
        m_initiated = false;
        if (m_transport == Transport::Pty) {
            ASSERT_TRUE(startDevice()) << m_sim->lastError();
        }
        ASSERT_EQ(init(), KX_STATUS_OK) << "initKX after the device came back";
        ASSERT_EQ(login(), KX_STATUS_OK) << "login after the device came back";
        m_paidIn = 0;
        m_recovery =
            "exitKX+initKX, CPU " + std::to_string(static_cast<int>(cpuUsed * 1000)) + " ms/s";
        const std::size_t traceAgain = m_sim->traceMark();
        const std::size_t eventsAgain = Recorder::instance().size();
        EXPECT_TRUE(insertAndWait(5));
        EXPECT_TRUE(insertAndWait(2));
        compareDelivery({{traceAgain, static_cast<std::size_t>(-1)}},
                        {{eventsAgain, static_cast<std::size_t>(-1)}}, traceAgain);
        checkCodes();
        return;
    }

    // Recovery without reopening the port: the session still works.
    waitQuiet();
    int open = 0;
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    call("isOpenKX", [&] { return api.isOpenKX(&open, message); });
    if (open == 0 || m_phase == Phase::Login) {
        EXPECT_EQ(login(), KX_STATUS_OK) << "login after the fault";
        m_paidIn = 0;
    }
    short enabled = call("enablePayinKX", [&] { return api.enablePayinKX(message); });
    bool restarted = false;
    if (enabled == KX_STATUS_NOT_SUPPORTED && m_phase == Phase::Login) {
        // The verification reply was lost in the fault: the library then takes the
        // device for one without verification, and keeps doing so until it is
        // started again. That restart is the cash register's documented way back.
        EXPECT_EQ(call("exitKX", [&] { return api.exitKX(message); }), KX_STATUS_OK) << message;
        m_initiated = false;
        ASSERT_EQ(init(), KX_STATUS_OK) << "initKX after the lost verification";
        ASSERT_EQ(login(), KX_STATUS_OK) << "login after the lost verification";
        m_paidIn = 0;
        restarted = true;
        enabled = call("enablePayinKX", [&] { return api.enablePayinKX(message); });
    }
    EXPECT_EQ(enabled, KX_STATUS_OK) << message;
    const std::size_t traceAfter = m_sim->traceMark();
    const std::size_t eventsAfter = Recorder::instance().size();
    const bool probe = insertAndWait(1) && insertAndWait(2);
    EXPECT_TRUE(probe) << "no status events after the fault";
    if (m_transport == Transport::Tcp) {
        EXPECT_EQ(connections(), restarted ? 2 : 1) << "the port was opened again";
    }
    m_recovery = !(probe && enabled == KX_STATUS_OK) ? "NOT recovered"
                 : restarted ? "link by itself; verification lost: exitKX+initKX"
                             : "by itself";
    if (cut) {
        compareDelivery({{traceStart, traceCut}, {traceAfter, static_cast<std::size_t>(-1)}},
                        {{eventStart, eventCut}, {eventsAfter, static_cast<std::size_t>(-1)}},
                        traceAfter);
    } else {
        compareDelivery({{traceStart, static_cast<std::size_t>(-1)}},
                        {{eventStart, static_cast<std::size_t>(-1)}}, traceAfter);
    }
    checkCodes();
}

std::string caseName(const ::testing::TestParamInfo<Params>& info) {
    return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param)) + "_" +
           name(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    All, FaultMatrix,
    ::testing::Combine(::testing::Values(Transport::Tcp, Transport::Pty),
                       ::testing::Values(Phase::Idle, Phase::Login, Phase::PayoutBusy,
                                         Phase::Burst),
                       ::testing::Values(Fault::Nak, Fault::Silent, Fault::Garbage, Fault::BadLrc,
                                         Fault::NoEot, Fault::OverLong, Fault::Flood, Fault::Close,
                                         Fault::EnqFlood, Fault::ByteFlood)),
    caseName);

}  // namespace
