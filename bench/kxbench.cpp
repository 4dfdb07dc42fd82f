// kxbench: figures of the library through its exported interface.
//
//   latency    each interface call against kxsim answering at once, over loopback
//              TCP and over a pty paced at 9600 baud: median, 99th percentile and
//              the ratio of each to the call's floors. Over TCP two floors are
//              measured in the same run, in rounds that take turns with the
//              library's: a bare host of this program's own makes the call's
//              exchanges (the same request frames, device messages and pauses) with
//              a second kxsim of the same settings (its busy time included); and
//              the same bare host again, with each device message handed to a
//              delivery thread of this program and back before the call goes on
//              (the two thread hand-offs the design needs). Over the pty the floor
//              is the bytes the device must send at the line's byte time plus the
//              device's busy time.
//   throughput device messages delivered in order, none lost, from a device end
//              that sends as fast as the host acknowledges; latency from the
//              message's last byte (its EOT) to the status callback; and the ratio
//              to a bare ping-pong of the same exchange (ENQ, ACK, frame, ACK, EOT)
//              between a second device end and a bare host end, with and without
//              the hand-off of each message to a delivery thread, in rounds that
//              take turns with the library's
//   idle       CPU used by an initialised, logged-in library with a quiet device,
//              and its thread count
//
// Usage: kxbench [--iterations N] [--pty-iterations N] [--messages N]
//                [--idle-seconds S] [--skip-tcp] [--skip-pty] [--skip-throughput]
//                [--skip-idle] [--logs-off]
// --logs-off turns off the optional lines of the library's logs (errors and
// configuration lines are always written).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_environment.h"
#include "support/fast_device.h"
#include "support/kxlogics_api.h"
#include "support/kxsim_process.h"
#include "support/process_figures.h"
#include "support/raw_host_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kxbench;
using kxtest::KxApi;
using kxtest::KxSim;

constexpr double kByteMs9600 = 10.0 * 1000.0 / 9600.0;  // 1.04 ms

struct Options {
    int iterations = 100;
    int ptyIterations = 20;
    long messages = 200000;
    int idleSeconds = 60;
    bool tcp = true;
    bool pty = true;
    bool throughput = true;
    bool idle = true;
    bool logsOff = false;
};

// ---- callbacks ----------------------------------------------------------------------
std::atomic<long> g_lastAmount{-1};
std::atomic<long> g_statusEvents{0};
std::vector<Clock::time_point> g_deliveredAt;  // throughput: by amount - 1
std::atomic<long> g_outOfOrder{0};
std::atomic<long> g_expectedNext{1};
std::atomic<bool> g_throughputMode{false};

void onStatus(int amount, short, short) {
    if (g_throughputMode.load(std::memory_order_relaxed)) {
        const auto now = Clock::now();
        if (amount >= 1 && static_cast<std::size_t>(amount) <= g_deliveredAt.size()) {
            g_deliveredAt[static_cast<std::size_t>(amount) - 1] = now;
        }
        if (amount != g_expectedNext.load(std::memory_order_relaxed)) {
            ++g_outOfOrder;
        }
        g_expectedNext.store(amount + 1, std::memory_order_relaxed);
    }
    g_lastAmount = amount;
    ++g_statusEvents;
}
void onError(int, char*, char*) {}
void onLevel(long, short, char*) {}
void onWarning(short, long, short, char*, char*, char*, char*) {}
void onSession(short, int, char*) {}

bool waitForAmount(long amount, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (g_lastAmount.load() == amount) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// ---- statistics ---------------------------------------------------------------------
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(
        values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

struct CallSpec {
    const char* name;
    int deviceBytes;  // bytes the device must send for it
    int deviceMs;     // time the device is busy with it
};

// Bytes the device sends: 2 ACKs per host request; ENQ + STX + text + ETX + check
// byte + EOT per message (a status message has 11 characters, the verification
// reply 28).
const std::vector<CallSpec> kCalls = {
    {"loginKX", 2 + 16 + 2 + 33, 0},  // X + reply, A + status
    {"disablePayinKX", 2 + 16, 0},    // G + status
    {"enablePayinKX", 2, 0},          // H (does not wait for the status)
    {"askPayout2KX", 2 + 16, 0},      // D + rest message
    {"amountDueKX", 2 + 16 * 2, 20},  // F + busy + ready (PayOutOkCheck=1), busy 20 ms; no
                                      // ask-payout: the one just before asked for the same amount
    {"isOpenKX", 0, 0},
    {"infoKX", 0, 0},
    {"resetKX", 2 + 16, 0},   // E3 + status (waited for while logged in)
    {"logoutKX", 2 + 16, 0},  // B + closed status
};

using Times = std::map<std::string, std::vector<double>>;

double elapsedMs(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pauses of a sale in which the device's answer arrives without anyone
// waiting for it: after the enable (before the pay-in) and after the reset
// (before the logout). Every run of a sale makes them.
constexpr auto kSettlePause = std::chrono::milliseconds(30);

// The thread hand-offs the design needs for a device message: from the thread
// that read it off the line to a delivery thread, and from there back to the
// thread waiting for it. handOff() makes both for one message and returns it
// once it is back; close() ends the delivery thread.
class DeliveryHandOff {
public:
    DeliveryHandOff() : m_thread([this] { deliver(); }) {}
    ~DeliveryHandOff() { close(); }
    DeliveryHandOff(const DeliveryHandOff&) = delete;
    DeliveryHandOff& operator=(const DeliveryHandOff&) = delete;

    // Queues `text` for the delivery thread; with `delivered`, the delivery
    // thread records there when it took it.
    void post(std::string text, Clock::time_point* delivered = nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(Item{std::move(text), delivered});
        }
        m_queued.notify_one();
    }
    // Posts `text` and waits until the delivery thread has handed it back.
    std::string handOff(std::string text) {
        post(std::move(text));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_returned.wait(lock, [this] { return !m_back.empty() || m_closing; });
        if (m_back.empty()) {
            return std::string();
        }
        std::string back = std::move(m_back.front());
        m_back.pop_front();
        return back;
    }
    // Waits until the delivery thread has taken everything posted.
    void drain() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_returned.wait(lock, [this] { return m_queue.empty() || m_closing; });
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_queued.notify_all();
        m_returned.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    struct Item {
        std::string text;
        Clock::time_point* delivered;
    };

    void deliver() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_queued.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_closing) {
                return;
            }
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            if (item.delivered) {
                // A message nobody waits for ends here, as at a callback.
                *item.delivered = Clock::now();
            } else {
                m_back.push_back(std::move(item.text));
            }
            m_returned.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_returned;
    std::deque<Item> m_queue;
    std::deque<std::string> m_back;
    bool m_closing = false;
    std::thread m_thread;  // last: started once the rest is made
};

// The sale's device exchanges made by a bare host of this program's own,
// without the libraries: the same request frames, each call ending with the
// last message it waits for, the same pauses as the library's sale. With
// `handOff`, each device message read off the line also goes through the two
// hand-offs of the design before the call goes on.
class BareSale {
public:
    BareSale(kxtest::RawHostLink& link, DeliveryHandOff* handOff)
        : m_link(link), m_handOff(handOff) {}

    // One sale; false (with the reason on stderr) when the device did not
    // answer as it should.
    bool run(KxSim& sim, Times& times) {
        m_ok = true;
        timed(times, "loginKX", [&] {
            request("X20250101120000000");
            receive();
            request("A01021200");
            receive();
        });
        timed(times, "disablePayinKX", [&] {
            request("G");
            receive();
        });
        timed(times, "enablePayinKX", [&] { request("H"); });
        std::this_thread::sleep_for(kSettlePause);
        receive();  // the device's status after the enable
        sim.send("insert 1000");
        receive();
        timed(times, "askPayout2KX", [&] {
            request("D00000500");
            receive();
        });
        timed(times, "amountDueKX", [&] {
            request("F0000050000001000");
            receive();  // busy
            receive();  // ready
        });
        timed(times, "resetKX", [&] {
            request("E3");
            receive();
        });
        std::this_thread::sleep_for(kSettlePause);
        receive();  // the reset's ready status
        timed(times, "logoutKX", [&] {
            request("B");
            receive();
        });
        return m_ok;
    }

private:
    void request(const std::string& text) {
        if (m_ok && !m_link.sendRequest(text)) {
            std::fprintf(stderr, "  bare host: request %s not taken: %s\n", text.c_str(),
                         m_link.lastError().c_str());
            m_ok = false;
        }
    }
    void receive() {
        std::string text;
        if (m_ok && !m_link.receiveMessage(text, 5000)) {
            std::fprintf(stderr, "  bare host: no message: %s\n", m_link.lastError().c_str());
            m_ok = false;
        }
        if (m_ok && m_handOff && m_handOff->handOff(text) != text) {
            std::fprintf(stderr, "  bare host: the hand-off lost a message\n");
            m_ok = false;
        }
    }
    void timed(Times& times, const char* name, const std::function<void()>& exchange) {
        const auto start = Clock::now();
        exchange();
        if (m_ok) {
            times[name].push_back(elapsedMs(start));
        }
    }

    kxtest::RawHostLink& m_link;
    DeliveryHandOff* m_handOff;
    bool m_ok = true;
};

// One sale through the library's interface.
void librarySale(KxApi& api, KxSim& sim, Times& times) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    auto timed = [&times](const char* name, const std::function<short()>& fn) {
        const auto start = Clock::now();
        const short code = fn();
        const double ms = elapsedMs(start);
        if (code != KX_STATUS_OK) {
            std::fprintf(stderr, "  %s returned %d\n", name, code);
        }
        times[name].push_back(ms);
        return code;
    };
    timed("loginKX", [&] { return api.loginKX(1, 2, message); });
    timed("disablePayinKX", [&] { return api.disablePayinKX(message); });
    timed("enablePayinKX", [&] { return api.enablePayinKX(message); });
    // Let the device's answer to the enable arrive before paying in.
    std::this_thread::sleep_for(kSettlePause);
    g_lastAmount = -1;
    sim.send("insert 1000");
    if (!waitForAmount(1000, 5000)) {
        std::fprintf(stderr, "  no status event after insert\n");
    }
    int rest = 0;
    timed("askPayout2KX", [&] { return api.askPayout2KX(500, &rest, message); });
    timed("amountDueKX", [&] { return api.amountDueKX(500, nullptr, &rest, message); });
    int open = 0;
    timed("isOpenKX", [&] { return api.isOpenKX(&open, message); });
    int level = 0;
    char commands[KX_INFO_COMMANDS_SIZE];
    char master[KX_INFO_MASTER_SIZE];
    char info[KX_INFO_INFO_SIZE];
    timed("infoKX", [&] { return api.infoKX(&level, commands, master, info, message); });
    timed("resetKX", [&] { return api.resetKX(message); });
    std::this_thread::sleep_for(kSettlePause);
    timed("logoutKX", [&] { return api.logoutKX(message); });
}

// Median and 99th percentile of a call's samples; {0, 0} without any.
struct Spread {
    double median = 0.0;
    double p99 = 0.0;
};

Spread spreadOf(const Times& times, const char* name) {
    const auto found = times.find(name);
    if (found == times.end()) {
        return {};
    }
    return {percentile(found->second, 0.5), percentile(found->second, 0.99)};
}

// "1.23x", or "-" without a floor.
std::string ratioText(double value, double floor) {
    if (floor <= 0.0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", value / floor);
    return text;
}

// Each call against its floors. Over TCP (`bare` given) the floors are the bare
// host's median and p99 for the call and those of the bare host with the
// design's two hand-offs (`handOff`); over the pty the one floor is the
// device's bytes at the line's byte time plus its busy time.
void printLatency(const char* title, const Times& times, double byteMs, const Times* bare,
                  const Times* handOff) {
    std::printf("\n%s\n", title);
    if (bare && handOff) {
        std::printf("  %-16s %7s %9s %9s %9s %9s %9s %9s %7s %7s %7s %7s\n", "call", "samples",
                    "median", "p99", "bare", "bare p99", "+handoff", "+h. p99", "/bare", "p99 r.",
                    "/+hand.", "p99 r.");
    } else {
        std::printf("  %-16s %7s %9s %9s %9s %7s\n", "call", "samples", "median", "p99", "floor",
                    "ratio");
    }
    for (const CallSpec& spec : kCalls) {
        const auto found = times.find(spec.name);
        if (found == times.end()) {
            continue;
        }
        const Spread call = spreadOf(times, spec.name);
        if (bare && handOff) {
            const Spread floor = spreadOf(*bare, spec.name);
            const Spread withHandOffs = spreadOf(*handOff, spec.name);
            std::printf(
                "  %-16s %7zu %7.2fms %7.2fms %7.2fms %7.2fms %7.2fms %7.2fms %7s %7s %7s %7s\n",
                spec.name, found->second.size(), call.median, call.p99, floor.median, floor.p99,
                withHandOffs.median, withHandOffs.p99, ratioText(call.median, floor.median).c_str(),
                ratioText(call.p99, floor.p99).c_str(),
                ratioText(call.median, withHandOffs.median).c_str(),
                ratioText(call.p99, withHandOffs.p99).c_str());
        } else {
            const double floor = byteMs * spec.deviceBytes + spec.deviceMs;
            std::printf("  %-16s %7zu %7.2fms %7.2fms %7.2fms %7s\n", spec.name,
                        found->second.size(), call.median, call.p99, floor,
                        ratioText(call.median, floor).c_str());
        }
    }
}

bool initOn(KxApi& api, const std::string& portSettings) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    api.registerEvents23KX(onStatus, onError, onLevel, onWarning, onSession, message);
    std::string port = portSettings;
    const short code = api.initKX(port.data(), nullptr, message);
    if (code != KX_STATUS_OK) {
        std::fprintf(stderr, "initKX(%s) returned %d: %s\n", port.c_str(), code, message);
        return false;
    }
    return true;
}

void exitApi(KxApi& api) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    api.exitKX(message);
}

// kxsim without a trace (its writes would count in the figures); false when it does
// not start.
bool startSimulator(KxSim& sim, const std::vector<std::string>& args) {
    sim.setTraced(false);
    if (!sim.start(args)) {
        std::fprintf(stderr, "kxsim did not start: %s\n", sim.lastError().c_str());
        return false;
    }
    return true;
}

// The device answers at once; a transaction stays busy for 20 ms, a reset for none.
const std::vector<std::string> kInstantDevice = {
    "--heartbeat-ms", "0", "--answer-ms", "0", "--start-ms", "0", "--busy-ms", "20", "--reset-ms",
    "0", "--gap-ms", "0",
    // enough notes of 5.00 to give change in every sale
    "--content",
    "10000:100,5000:100,2000:100,1000:100,500:100000,200:100,"
    "100:100,50:100,20:100,10:100,5:100,2:100,1:100"};

void latencyTcp(KxApi& api, const Options& options) {
    // The library's device and the bare host's: the same kxsim, twice, so that
    // the three kinds of sale can take turns.
    KxSim librarySim;
    KxSim bareSim;
    std::vector<std::string> args = kInstantDevice;
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    if (!startSimulator(librarySim, args) || !startSimulator(bareSim, args)) {
        return;
    }
    kxtest::RawHostLink link;
    if (!link.connectTcp(bareSim.host(), bareSim.port())) {
        std::fprintf(stderr, "  bare host: no connection: %s\n", link.lastError().c_str());
        return;
    }
    if (!initOn(api, librarySim.portSettings())) {
        return;
    }
    DeliveryHandOff handOff;
    BareSale bareSale(link, nullptr);
    BareSale handOffSale(link, &handOff);
    Times library;
    Times bare;
    Times withHandOffs;
    bool bareOk = true;
    // Interleaved: each round makes one sale of each kind, in turns, so that a
    // change of the machine's load falls on all three alike.
    for (int i = 0; i < options.iterations; ++i) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((i + turn) % 3) {
                case 0:
                    librarySale(api, librarySim, library);
                    break;
                case 1:
                    bareOk = bareOk && bareSale.run(bareSim, bare);
                    break;
                default:
                    bareOk = bareOk && handOffSale.run(bareSim, withHandOffs);
                    break;
            }
        }
    }
    handOff.close();
    exitApi(api);
    printLatency(
        "Latency over loopback TCP, device answering at once, rounds interleaved (floors: the same "
        "exchanges and pauses made by a bare host, busy time included; and the same with the "
        "design's two thread hand-offs per device message)",
        library, 0.0, &bare, &withHandOffs);
}

void latencyPty(KxApi& api, const Options& options) {
    KxSim sim;
    std::vector<std::string> args = kInstantDevice;
    args.insert(args.end(), {"--pty", "--baud", "9600"});
    if (!startSimulator(sim, args)) {
        return;
    }
    if (!initOn(api, sim.portSettings())) {
        return;
    }
    Times times;
    for (int i = 0; i < options.ptyIterations; ++i) {
        librarySale(api, sim, times);
    }
    exitApi(api);
    printLatency(
        "Latency over a pty, device bytes paced at 9600 baud (floor: 1.04 ms per device byte + "
        "busy time)",
        times, kByteMs9600, nullptr, nullptr);
}

// What one kind of delivery run measured, added up over its rounds.
struct DeliveryFigures {
    long messages = 0;
    double seconds = 0.0;
    std::vector<double> latencyUs;  // from the message's EOT to its end
    bool ok = true;

    double rate() const { return seconds > 0 ? static_cast<double>(messages) / seconds : 0.0; }
    // The latencies of one round: from each EOT to the end of that message.
    void add(const std::vector<Clock::time_point>& eotAt,
             const std::vector<Clock::time_point>& doneAt) {
        for (std::size_t i = 0; i < eotAt.size() && i < doneAt.size(); ++i) {
            if (doneAt[i] != Clock::time_point{}) {
                latencyUs.push_back(
                    std::chrono::duration<double, std::micro>(doneAt[i] - eotAt[i]).count());
            }
        }
    }
};

// One round of the bare ping-pong of the exchange (ENQ, ACK, frame, ACK, EOT)
// between a fast device end and the bare host end, both of this program: a
// message ends when the host has read its EOT, or, with `handOff`, when the
// delivery thread has taken it from the host (the one hand-off the design
// needs for a message nobody waits for).
void barePingPongRound(kxtest::FastDevice& device, kxtest::RawHostLink& host,
                       DeliveryHandOff* handOff, long count, DeliveryFigures& figures) {
    const auto size = static_cast<std::size_t>(count);
    std::vector<Clock::time_point> eotAt;
    eotAt.reserve(size);
    std::vector<Clock::time_point> doneAt(size);
    const auto start = Clock::now();
    std::thread sender([&device, size, &eotAt] { device.sendMessages(1, size, &eotAt); });
    long received = 0;
    std::string text;
    while (received < count && host.receiveMessage(text, 5000)) {
        Clock::time_point* done = &doneAt[static_cast<std::size_t>(received)];
        if (handOff) {
            handOff->post(text, done);
        } else {
            *done = Clock::now();
        }
        ++received;
    }
    if (handOff) {
        handOff->drain();
    }
    figures.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    figures.messages += received;
    figures.ok = figures.ok && received == count;
    figures.add(eotAt, doneAt);
}

// One round through the driver and the library to the status callback: the
// messages `first` to `first + count - 1` (g_deliveredAt holds them all).
void libraryRound(kxtest::FastDevice& device, long first, long count, DeliveryFigures& figures,
                  bool& sent) {
    const long before = g_statusEvents.load();
    std::vector<Clock::time_point> eotAt;
    eotAt.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    sent = device.sendMessages(first, static_cast<std::size_t>(count), &eotAt) && sent;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (g_statusEvents.load() - before < count && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long delivered = g_statusEvents.load() - before;
    const auto from = g_deliveredAt.begin() + (first - 1);
    const std::vector<Clock::time_point> doneAt(from, from + count);
    const auto last = *std::max_element(doneAt.begin(), doneAt.end());
    if (last > start) {
        figures.seconds += std::chrono::duration<double>(last - start).count();
    }
    figures.messages += delivered;
    figures.ok = figures.ok && delivered == count;
    figures.add(eotAt, doneAt);
}

void throughput(KxApi& api, const Options& options) {
    kxtest::FastDevice libraryDevice;
    kxtest::FastDevice bareDevice;
    kxtest::RawHostLink host;
    if (libraryDevice.port() == 0 || !initOn(api, libraryDevice.portSettings()) ||
        !libraryDevice.waitConnected(5000)) {
        std::fprintf(stderr, "throughput: no device connection\n");
        return;
    }
    if (bareDevice.port() == 0 || !host.connectTcp("127.0.0.1", bareDevice.port()) ||
        !bareDevice.waitConnected(5000)) {
        std::fprintf(stderr, "ping-pong: no connection\n");
        exitApi(api);
        return;
    }
    const long count = options.messages;
    // Interleaved rounds, as for the latency: each round sends a tenth of the
    // messages through each of the three, in turns.
    const long rounds = std::min(count, 10L);
    g_deliveredAt.assign(static_cast<std::size_t>(count), Clock::time_point{});
    g_expectedNext = 1;
    g_outOfOrder = 0;
    g_throughputMode = true;
    DeliveryHandOff handOff;
    DeliveryFigures library;
    DeliveryFigures bare;
    DeliveryFigures withHandOff;
    bool sent = true;
    long first = 1;
    for (long round = 0; round < rounds; ++round) {
        const long size = round + 1 < rounds ? count / rounds : count - (first - 1);
        for (long turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
                case 0:
                    libraryRound(libraryDevice, first, size, library, sent);
                    break;
                case 1:
                    barePingPongRound(bareDevice, host, nullptr, size, bare);
                    break;
                default:
                    barePingPongRound(bareDevice, host, &handOff, size, withHandOff);
                    break;
            }
        }
        first += size;
    }
    g_throughputMode = false;
    handOff.close();
    host.close();
    exitApi(api);
    std::printf(
        "\nDelivery over loopback TCP (device sends as fast as the host acknowledges), %ld rounds "
        "interleaved\n",
        rounds);
    std::printf("  messages sent %ld%s, delivered %ld, lost %ld, out of order %ld, NAKed %zu\n",
                count, sent ? "" : " (device gave up)", library.messages, count - library.messages,
                g_outOfOrder.load(), libraryDevice.naks());
    const double rate = library.rate();
    const double bareRate = bare.ok ? bare.rate() : 0.0;
    const double handOffRate = withHandOff.ok ? withHandOff.rate() : 0.0;
    std::printf(
        "  throughput %.0f messages/s; bare ping-pong %.0f/s (ratio %.2f, goal >= 0.9); bare "
        "ping-pong + hand-off to a delivery thread %.0f/s (ratio %.2f)\n",
        rate, bareRate, bareRate > 0 ? rate / bareRate : 0.0, handOffRate,
        handOffRate > 0 ? rate / handOffRate : 0.0);
    std::printf(
        "  latency from the last byte (EOT): to the callback median %.0f us, p99 %.0f us; to the "
        "bare host median %.0f us, p99 %.0f us; to the delivery thread after the bare host median "
        "%.0f us, p99 %.0f us\n",
        percentile(library.latencyUs, 0.5), percentile(library.latencyUs, 0.99),
        percentile(bare.latencyUs, 0.5), percentile(bare.latencyUs, 0.99),
        percentile(withHandOff.latencyUs, 0.5), percentile(withHandOff.latencyUs, 0.99));
}

void idleCost(KxApi& api, const Options& options) {
    KxSim sim;
    if (!startSimulator(sim, {"--heartbeat-ms", "0", "--listen", "127.0.0.1:0"}) ||
        !initOn(api, sim.portSettings())) {
        return;
    }
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    if (api.loginKX(1, 2, message) != KX_STATUS_OK) {
        std::fprintf(stderr, "idle: login failed: %s\n", message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int threads = kxtest::processResources().threads;
    const double cpuBefore = kxtest::processCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    const double cpu = kxtest::processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    api.logoutKX(message);
    exitApi(api);
    std::printf("\nIdle: initialised and logged in, quiet device, %.0f s\n", wall);
    std::printf(
        "  CPU %.3f s = %.4f %% of one core (goal < 0.1 %%); threads of the process %d (this "
        "program's "
        "main thread included)\n",
        cpu, 100.0 * cpu / wall, threads);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](long fallback) { return i + 1 < argc ? std::atol(argv[++i]) : fallback; };
        if (arg == "--iterations") {
            options.iterations = static_cast<int>(value(options.iterations));
        } else if (arg == "--pty-iterations") {
            options.ptyIterations = static_cast<int>(value(options.ptyIterations));
        } else if (arg == "--messages") {
            options.messages = std::min(value(options.messages), 99999999L);
        } else if (arg == "--idle-seconds") {
            options.idleSeconds = static_cast<int>(value(options.idleSeconds));
        } else if (arg == "--skip-tcp") {
            options.tcp = false;
        } else if (arg == "--skip-pty") {
            options.pty = false;
        } else if (arg == "--skip-throughput") {
            options.throughput = false;
        } else if (arg == "--skip-idle") {
            options.idle = false;
        } else if (arg == "--logs-off") {
            options.logsOff = true;
        } else {
            std::printf(
                "usage: kxbench [--iterations N] [--pty-iterations N] [--messages N] "
                "[--idle-seconds S]\n"
                "               [--skip-tcp] [--skip-pty] [--skip-throughput] [--skip-idle] "
                "[--logs-off]\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    const std::string dir =
        makeEnvironment("StatusOkTimeout=3\nPayOutOkCheck=1\n", options.logsOff);
    KxApi api;
    const std::string error = kxtest::loadKxApi(KX_LIB_DIR, api);
    if (!error.empty()) {
        std::fprintf(stderr, "kxbench: %s\n", error.c_str());
        cleanup(dir);
        return 1;
    }
    std::printf("kxbench: %d sales over TCP, %d over the pty, %ld messages, %d s idle\n",
                options.iterations, options.ptyIterations, options.messages, options.idleSeconds);
    if (options.tcp) {
        latencyTcp(api, options);
    }
    if (options.pty) {
        latencyPty(api, options);
    }
    if (options.throughput) {
        throughput(api, options);
    }
    if (options.idle) {
        idleCost(api, options);
    }
    cleanup(dir);
    return 0;
}
