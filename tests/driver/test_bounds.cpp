// Bounded in time whatever the device sends: a device that floods the line
// during a request and during the stop, a burst of a megabyte, and callbacks
// that are slow or do not return at all. Each case bounds the call loosely
// (under three times what doc/interface.md states) and shows that the link
// works again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "driver/callback_delivery.h"
#include "driver/last_delivered.h"
#include "driver/port_handover.h"
#include "link_fixture.h"

using namespace drivertest;
using Clock = std::chrono::steady_clock;

namespace {

// The bounds doc/interface.md states.
constexpr std::chrono::milliseconds kFloodedRequestBound{
    5000};  // a request on a line the device floods
constexpr std::chrono::milliseconds kStopBound{
    4500};  // kx_dini, whatever the device and the callbacks do

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string numbered(const char* format, int i) {
    char text[32];
    std::snprintf(text, sizeof(text), format, i);
    return text;
}

struct Flood {
    const char* name;
    std::string pattern;
    std::size_t bytesPerSecond;  // 0: as fast as the connection takes them
};

void PrintTo(const Flood& c, std::ostream* os) {
    *os << c.name;
}

// Enquiries without end (the device wants to send, again and again; each one
// is answered, so the flood is kept to about 200 KB/s), and bytes that mean
// nothing, as fast as they go.
const Flood kFloods[] = {{"enq", std::string(1, static_cast<char>(kENQ)), 200000},
                         {"other_bytes", "Z", 0}};

// The number in the log line of a stop that dropped messages, or -1.
long droppedByStop(const std::string& log) {
    const std::string lead = "delivery stopped: ";
    const std::size_t at = log.find(lead);
    if (at == std::string::npos) {
        return -1;
    }
    const std::size_t from = at + lead.size();
    std::size_t to = from;
    while (to < log.size() && log[to] >= '0' && log[to] <= '9') {
        ++to;
    }
    if (to == from || log.compare(to, 8, " message") != 0) {
        return -1;
    }
    return std::stol(log.substr(from, to - from));
}

// The link works: a request gets through and a message of the device arrives.
void expectLinkWorks(FakeDevice& device) {
    std::future<RequestResult> pending = std::async(std::launch::async, [] {
        RequestResult result;
        result.answer = request(req('e', {"1"}), &result.status);
        return result;
    });
    std::string frame;
    EXPECT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "E1");
    // The device's reaction (which the request waits for when the device is
    // open).
    const std::size_t before = Recorder::instance().count();
    // The flood left the request's send signal unread (the port won every wait);
    // the message must still get through. The device waits for its
    // acknowledgements longer than usual: a loaded machine under the sanitizers.
    ASSERT_TRUE(device.sendMessage("a0000000001", 5000));
    const RequestResult result = pending.get();
    EXPECT_EQ(result.status, 0) << result.answer;
    ASSERT_TRUE(Recorder::instance().waitFor(before + 1));
    EXPECT_EQ(Recorder::instance().messages().back(), "a0000000001");
}

class FloodTest : public LinkTest, public ::testing::WithParamInterface<Flood> {};

}  // namespace

TEST_P(FloodTest, RequestDuringTheFloodAnswersInBoundAndTheLinkRecovers) {
    device.startFlood(GetParam().pattern, 0, GetParam().bytesPerSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    int status = -1;
    const std::string answer = request(req('e', {"1"}), &status);
    const long ms = msSince(start);
    const std::size_t flooded = device.stopFlood();
    std::printf("[ measure  ] %s flood: kx_002 answered %d after %ld ms (%zu bytes flooded)\n",
                GetParam().name, status, ms, flooded);
    EXPECT_LT(ms, 3 * kFloodedRequestBound.count());
    // Not delivered: the device never let the request through.
    EXPECT_TRUE(status == 7 || status == 9) << status << " " << answer;
    expectLinkWorks(device);
}

TEST_P(FloodTest, StopDuringTheFloodReturnsInBoundAndTheDriverStartsAgain) {
    deviceReports("a0000000001");
    device.startFlood(GetParam().pattern, 0, GetParam().bytesPerSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    stopDriver();
    const long ms = msSince(start);
    device.stopFlood();
    std::printf("[ measure  ] %s flood: kx_dini returned after %ld ms\n", GetParam().name, ms);
    EXPECT_LT(ms, 3 * kStopBound.count());
    EXPECT_FALSE(g_bInitiated.load());
    startWith(kQuietIni);
    expectLinkWorks(device);
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTest, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<Flood>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LinkTest, MegabyteBurstOfEveryByteValueIsWorkedOffAndTheLinkRecovers) {
    constexpr std::size_t kBurst = 1024 * 1024;
    std::string everyValue;
    for (int i = 0; i < 256; ++i) {
        everyValue.push_back(static_cast<char>(i));
    }
    device.startFlood(everyValue, kBurst, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    int status = -1;
    const std::string answer = request(req('e', {"1"}), &status);
    const long ms = msSince(start);
    std::printf("[ measure  ] 1 MB burst: kx_002 answered %d after %ld ms\n", status, ms);
    EXPECT_LT(ms, 3 * kFloodedRequestBound.count());
    EXPECT_TRUE(status == 0 || status == 7 || status == 9) << status << " " << answer;
    // The driver takes the whole burst off the line, and in bounded time.
    EXPECT_TRUE(eventually([&] { return device.flooded() == kBurst; }, 30000)) << device.flooded();
    const auto drainStart = Clock::now();
    device.stopFlood(500);
    std::printf("[ measure  ] 1 MB burst: line quiet %ld ms after the last byte was taken\n",
                msSince(drainStart));
    expectLinkWorks(device);
}

namespace {

// A callback that blocks until released.
class Gate {
public:
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_entered = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_entered; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_entered = false;
};

}  // namespace

TEST_F(LinkTest, StopWithSlowCallbacksWaitsAtMostItsLimitThenDropsAndSaysHowMany) {
    constexpr int kMessages = 200;
    Recorder::instance().setHook(
        [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(device.sendMessage(numbered("a%08d01", i + 1))) << i;
    }
    const auto start = Clock::now();
    stopDriver();
    const long ms = msSince(start);
    const std::size_t deliveredAtReturn = Recorder::instance().count();
    std::printf(
        "[ measure  ] 50 ms callback, %d queued: kx_dini returned after %ld ms, %zu delivered\n",
        kMessages, ms, deliveredAtReturn);
    EXPECT_LT(ms, 3 * kStopBound.count());
    const long dropped = droppedByStop(DriverEnvironment::instance().driverLog());
    ASSERT_GT(dropped, 0) << "no log line naming the dropped messages";
    // The callback that was running when the limit passed still ends; nothing
    // else is delivered, and what was delivered came in order.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto messages = Recorder::instance().messages();
    EXPECT_EQ(static_cast<long>(messages.size()) + dropped, kMessages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i], numbered("a%08d01", static_cast<int>(i) + 1));
    }
    Recorder::instance().setHook(nullptr);
    startWith(kQuietIni);
    expectLinkWorks(device);
}

TEST_F(LinkTest, StopDoesNotWaitForACallbackThatDoesNotReturn) {
    Gate gate;
    gate.close();
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == "b0000000001BLOCK") {
            gate.pass();
        }
    });
    deviceReportsNoWait("b0000000001BLOCK");
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(device.sendMessage("a0000000201"));
    ASSERT_TRUE(device.sendMessage("a0000000301"));
    const auto start = Clock::now();
    stopDriver();
    const long ms = msSince(start);
    std::printf("[ measure  ] blocking callback: kx_dini returned after %ld ms\n", ms);
    EXPECT_LT(ms, 3 * kStopBound.count());
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_EQ(droppedByStop(log), 2);
    EXPECT_NE(log.find("1 callback still running after 2000 ms"), std::string::npos);

    // The driver starts again while the old callback still hangs, and works.
    startWith(kQuietIni);
    expectLinkWorks(device);
    // Once released, the old callback returns into the driver and its thread
    // ends by itself; nothing more comes of it.
    gate.open();
    EXPECT_TRUE(Recorder::instance().waitFor(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Recorder::instance().messages(),
              (std::vector<std::string>{"a0000000001", "b0000000001BLOCK"}));
    Recorder::instance().setHook(nullptr);
}

TEST(DeliveryQueue, FullQueueDropsTheOldestKeepsOrderAndTheLostConnectionMessage) {
    // No thread takes messages while the callback is held: the queue fills.
    FakeDevice device;
    DriverEnvironment::instance().writeIni(kQuietIni);
    Recorder::instance().clear();
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    Gate gate;
    gate.close();
    const std::string first = "a0000150001";
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == first) {
            gate.pass();
        }
    });
    auto text = [](int i) { return numbered("a%08d01", i); };
    ASSERT_TRUE(
        kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(first.data()), first.size()));
    ASSERT_TRUE(gate.waitEntered());
    const std::string lost = kxdelivery::buildLostConnectionMessage();
    ASSERT_TRUE(kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(lost.data()),
                                     lost.size(), kxdelivery::Origin::LostConnection));
    const int total = static_cast<int>(KX_DELIVERY_QUEUE_LIMIT) + 10;
    for (int i = 1; i < total; ++i) {
        const std::string m = text(i);
        kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(m.data()), m.size());
    }
    gate.open();
    ASSERT_TRUE(Recorder::instance().waitFor(KX_DELIVERY_QUEUE_LIMIT + 1, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto messages = Recorder::instance().messages();
    ASSERT_EQ(messages.size(), KX_DELIVERY_QUEUE_LIMIT + 1);
    EXPECT_EQ(messages[0], first);
    EXPECT_EQ(messages[1], lost);
    EXPECT_EQ(lost, "b0000150021ERROR CODE KX 00");
    // The oldest gave way: what remains is the newest, in order.
    const int firstKept = total - static_cast<int>(KX_DELIVERY_QUEUE_LIMIT) + 1;
    for (std::size_t i = 2; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i], text(firstKept + static_cast<int>(i) - 2)) << i;
    }
    EXPECT_NE(DriverEnvironment::instance().driverLog().find("delivery queue full (4096 messages)"),
              std::string::npos);
    Recorder::instance().setHook(nullptr);
    stopDriver();
}

TEST(DeliveryQueue, LostConnectionMessageCarriesTheLastAmountTheDeviceReported) {
    // The callback is held on the first message while the device goes on: the
    // queue fills, and the amount the device reported last is far ahead of the
    // amount of the last message handed over.
    FakeDevice device;
    DriverEnvironment::instance().writeIni(kQuietIni);
    Recorder::instance().clear();
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    Gate gate;
    gate.close();
    const std::string first = "a0000150001";
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == first) {
            gate.pass();
        }
    });
    ASSERT_TRUE(
        kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(first.data()), first.size()));
    ASSERT_TRUE(gate.waitEntered());
    const int total = static_cast<int>(KX_DELIVERY_QUEUE_LIMIT) + 10;
    for (int i = 1; i <= total; ++i) {
        const std::string m = numbered("a%08d01", i);
        kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(m.data()), m.size());
    }
    // A verification reply carries no amount: it changes nothing.
    const std::string reply = "xABCDEFGHIJKLMNOPQ0102";
    kxdelivery::dispatch(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    EXPECT_EQ(kxdelivery::buildLostConnectionMessage(), numbered("b%08d21ERROR CODE KX 00", total));
    gate.open();
    Recorder::instance().setHook(nullptr);
    stopDriver();
}

TEST_F(LinkTest, BackToBackRequestsEachGetThePortAtOnce) {
    // The next request claims the port while the protocol thread is still
    // waking up from the last one's: it must get it all the same.
    constexpr int kRequests = 30;
    std::atomic<int> served{0};
    std::thread deviceSide([&] {
        for (int i = 0; i < kRequests; ++i) {
            std::string frame;
            if (!device.serveRequest(frame, 3000)) {
                return;
            }
            ++served;
        }
    });
    long slowest = 0;
    for (int i = 0; i < kRequests; ++i) {
        const auto start = Clock::now();
        int status = -1;
        const std::string answer = request(req('e', {"1"}), &status);
        slowest = std::max(slowest, msSince(start));
        ASSERT_EQ(status, 0) << "request " << i << ": " << answer;
    }
    deviceSide.join();
    EXPECT_EQ(served.load(), kRequests);
    std::printf("[ measure  ] %d requests back to back: slowest %ld ms\n", kRequests, slowest);
    EXPECT_LT(slowest, 3000);
}

TEST(PortHandover, StepAsideEndsWhenTheSenderLetsGoEvenIfTheNextClaimsAtOnce) {
    // The protocol thread's side, many times over: it steps aside; one request
    // lets the port go and the next claims it at once, before the thread has
    // run. The thread must come back all the same.
    constexpr int kRounds = 200;
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    std::atomic<bool> quit{false};
    std::thread receiver([&] {
        for (int round = 0; round < kRounds && !quit; ++round) {
            while (started.load() <= round && !quit) {
                std::this_thread::yield();
            }
            g_portHandover.stepAsideUntilSenderDone();
            ++returned;
        }
    });
    int stuck = -1;
    for (int round = 0; round < kRounds; ++round) {
        const unsigned long mark = g_portHandover.stepAsideCount();
        g_portHandover.setSenderDone(false);
        ++started;
        ASSERT_TRUE(eventually([&] { return g_portHandover.stepAsideCount() != mark; }, 2000));
        g_portHandover.setSenderDone(true);
        g_portHandover.setSenderDone(false);
        if (!eventually([&] { return returned.load() == round + 1; }, 1000)) {
            stuck = round;
            break;
        }
    }
    quit = true;
    g_portHandover.setSenderDone(true);
    receiver.join();
    EXPECT_EQ(stuck, -1) << "the protocol thread missed the release in round " << stuck;
}

TEST_F(LinkTest, StopEndsARequestInProgressInsteadOfWaitingForTheDevice) {
    struct Stage {
        const char* name;
        bool deviceTakesTheFrame;  // else the device stays silent: the request is still sending
        int status;
    };
    const Stage stages[] = {{"sending", false, 7}, {"waiting for the reaction", true, 6}};
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        deviceReports("a0000000001");  // open: "g" waits for the device's reaction
        auto pending = requestAsync(req('g'));
        std::string frame;
        if (stage.deviceTakesTheFrame) {
            ASSERT_TRUE(device.serveRequest(frame));
        } else {
            ASSERT_EQ(device.readByte(1000), kENQ);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = Clock::now();
        stopDriver();
        const long stopMs = msSince(start);
        const RequestResult result = pending.get();
        const long requestMs = msSince(start);
        std::printf(
            "[ measure  ] stop while %s: kx_dini %ld ms, the request answered %d after %ld ms\n",
            stage.name, stopMs, result.status, requestMs);
        // The request ends at its next step (a link wait is at most 250 ms),
        // not when the device would have let it end (4 s or 10 s).
        EXPECT_LT(stopMs, 1500);
        EXPECT_LT(requestMs, 1500);
        EXPECT_EQ(result.status, stage.status) << result.answer;
        device.drain(50);
        startWith(kQuietIni);
    }
    expectLinkWorks(device);
}
