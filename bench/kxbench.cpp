// kxbench: figures of the library through its exported interface.
//
//   latency    each interface call against kxsim answering at once, over loopback
//              TCP and over a pty paced at 9600 baud: median, 99th percentile and
//              the ratio of the median to the call's floor. Over TCP the floor is
//              measured in the same run: a bare host of this program's own
//              exchanges the call's request and answer frames with the same kxsim
//              (its busy time included). Over the pty it is the bytes the device
//              must send at the line's byte time plus the device's busy time.
//   throughput device messages delivered in order, none lost, from a device end
//              that sends as fast as the driver acknowledges; latency from the
//              message's last byte (its EOT) to the status callback; and the ratio
//              to a bare ping-pong of the same exchange (ENQ, ACK, frame, ACK, EOT)
//              between that device end and a bare host end, in the same run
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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

// The sale's device exchanges made by a bare host of its own, without the
// libraries: the same request frames, each call ending with the last message
// it waits for. Its times are the floor of each call.
Times runBareSales(KxSim& sim, const std::string& host, int port, int iterations) {
    Times times;
    kxtest::RawHostLink link;
    if (!link.connectTcp(host, port)) {
        std::fprintf(stderr, "  bare host: no connection to %s:%d\n", host.c_str(), port);
        return times;
    }
    bool ok = true;
    auto request = [&](const std::string& text) {
        if (ok && !link.sendRequest(text)) {
            std::fprintf(stderr, "  bare host: request %s not taken: %s\n", text.c_str(),
                         link.lastError().c_str());
            ok = false;
        }
    };
    auto receive = [&]() {
        std::string text;
        if (ok && !link.receiveMessage(text, 5000)) {
            std::fprintf(stderr, "  bare host: no message: %s\n", link.lastError().c_str());
            ok = false;
        }
        return text;
    };
    auto timed = [&](const char* name, const std::function<void()>& exchange) {
        const auto start = Clock::now();
        exchange();
        times[name].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int i = 0; i < iterations && ok; ++i) {
        timed("loginKX", [&] {
            request("X20250101120000000");
            receive();
            request("A01021200");
            receive();
        });
        timed("disablePayinKX", [&] {
            request("G");
            receive();
        });
        timed("enablePayinKX", [&] { request("H"); });
        receive();  // the device's status after the enable
        sim.send("insert 1000");
        receive();
        timed("askPayout2KX", [&] {
            request("D00000500");
            receive();
        });
        timed("amountDueKX", [&] {
            request("F0000050000001000");
            receive();  // busy
            receive();  // ready
        });
        timed("resetKX", [&] {
            request("E3");
            receive();
        });
        receive();  // the reset's ready status
        timed("logoutKX", [&] {
            request("B");
            receive();
        });
    }
    return times;
}

Times runSales(KxApi& api, KxSim& sim, int iterations) {
    Times times;
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    auto timed = [&times](const char* name, const std::function<short()>& fn) {
        const auto start = Clock::now();
        const short code = fn();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (code != KX_STATUS_OK) {
            std::fprintf(stderr, "  %s returned %d\n", name, code);
        }
        times[name].push_back(ms);
        return code;
    };
    for (int i = 0; i < iterations; ++i) {
        timed("loginKX", [&] { return api.loginKX(1, 2, message); });
        timed("disablePayinKX", [&] { return api.disablePayinKX(message); });
        timed("enablePayinKX", [&] { return api.enablePayinKX(message); });
        // Let the device's answer to the enable arrive before paying in.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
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
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        timed("logoutKX", [&] { return api.logoutKX(message); });
    }
    return times;
}

// The floor of a call: the bare host's median for it (bare given), else the
// device's bytes at the line's byte time plus its busy time.
void printLatency(const char* title, const Times& times, double byteMs, const Times* bare) {
    std::printf("\n%s\n", title);
    std::printf("  %-16s %8s %9s %9s %9s %9s %7s %7s\n", "call", "samples", "median", "p99",
                "floor", "floor p99", "ratio", "p99 r.");
    for (const CallSpec& spec : kCalls) {
        const auto found = times.find(spec.name);
        if (found == times.end()) {
            continue;
        }
        const double median = percentile(found->second, 0.5);
        const double p99 = percentile(found->second, 0.99);
        double floor = byteMs * spec.deviceBytes + spec.deviceMs;
        double floorP99 = floor;
        if (bare) {
            const auto measured = bare->find(spec.name);
            floor = floorP99 = 0.0;
            if (measured != bare->end()) {
                floor = percentile(measured->second, 0.5);
                floorP99 = percentile(measured->second, 0.99);
            }
        }
        char ratio[32] = "-";
        char ratioP99[32] = "-";
        if (floor > 0.0) {
            std::snprintf(ratio, sizeof ratio, "%.2fx", median / floor);
            std::snprintf(ratioP99, sizeof ratioP99, "%.2fx", p99 / floorP99);
        }
        std::printf("  %-16s %8zu %7.2fms %7.2fms %7.2fms %7.2fms %7s %7s\n", spec.name,
                    found->second.size(), median, p99, floor, floorP99, ratio, ratioP99);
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
    KxSim sim;
    std::vector<std::string> args = kInstantDevice;
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    if (!startSimulator(sim, args)) {
        return;
    }
    // The floor first: the bare host, then the library, on the same kxsim.
    const Times bare = runBareSales(sim, sim.host(), sim.port(), options.iterations);
    if (!initOn(api, sim.portSettings())) {
        return;
    }
    const auto times = runSales(api, sim, options.iterations);
    exitApi(api);
    printLatency(
        "Latency over loopback TCP, device answering at once (floor: the same exchanges made by a "
        "bare "
        "host, busy time included)",
        times, 0.0, &bare);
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
    const auto times = runSales(api, sim, options.ptyIterations);
    exitApi(api);
    printLatency(
        "Latency over a pty, device bytes paced at 9600 baud (floor: 1.04 ms per device byte + "
        "busy time)",
        times, kByteMs9600, nullptr);
}

// Messages per second of the bare exchange (ENQ, ACK, frame, ACK, EOT) between
// the fast device end and a bare host end, both of this program; 0 on failure.
double barePingPong(long count) {
    kxtest::FastDevice device;
    kxtest::RawHostLink host;
    if (device.port() == 0 || !host.connectTcp("127.0.0.1", device.port()) ||
        !device.waitConnected(5000)) {
        std::fprintf(stderr, "ping-pong: no connection\n");
        return 0.0;
    }
    const auto start = Clock::now();
    std::thread sender(
        [&device, count] { device.sendMessages(1, static_cast<std::size_t>(count)); });
    long received = 0;
    std::string text;
    while (received < count && host.receiveMessage(text, 5000)) {
        ++received;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    host.close();
    sender.join();
    return received == count && seconds > 0 ? count / seconds : 0.0;
}

void throughput(KxApi& api, const Options& options) {
    const double bare = barePingPong(options.messages);
    kxtest::FastDevice device;
    if (device.port() == 0 || !initOn(api, device.portSettings()) || !device.waitConnected(5000)) {
        std::fprintf(stderr, "throughput: no device connection\n");
        return;
    }
    const long count = options.messages;
    g_deliveredAt.assign(static_cast<std::size_t>(count), Clock::time_point{});
    g_expectedNext = 1;
    g_outOfOrder = 0;
    const long before = g_statusEvents.load();
    g_throughputMode = true;
    std::vector<Clock::time_point> eotAt;
    eotAt.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    const bool sent = device.sendMessages(1, static_cast<std::size_t>(count), &eotAt);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (g_statusEvents.load() - before < count && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_throughputMode = false;
    const long delivered = g_statusEvents.load() - before;
    const auto last = *std::max_element(g_deliveredAt.begin(), g_deliveredAt.end());
    const double seconds = std::chrono::duration<double>(last - start).count();
    std::vector<double> latencies;
    for (std::size_t i = 0; i < eotAt.size(); ++i) {
        if (g_deliveredAt[i] != Clock::time_point{}) {
            latencies.push_back(
                std::chrono::duration<double, std::micro>(g_deliveredAt[i] - eotAt[i]).count());
        }
    }
    exitApi(api);
    std::printf("\nDelivery over loopback TCP (device sends as fast as the driver acknowledges)\n");
    std::printf("  messages sent %ld%s, delivered %ld, lost %ld, out of order %ld, NAKed %zu\n",
                count, sent ? "" : " (device gave up)", delivered, count - delivered,
                g_outOfOrder.load(), device.naks());
    const double rate = seconds > 0 ? delivered / seconds : 0.0;
    std::printf(
        "  throughput %.0f messages/s; bare ping-pong of the exchange %.0f messages/s; ratio %.2f "
        "(goal >= "
        "0.9)\n",
        rate, bare, bare > 0 ? rate / bare : 0.0);
    std::printf("  latency last byte (EOT) -> callback: median %.0f us, p99 %.0f us\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99));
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
