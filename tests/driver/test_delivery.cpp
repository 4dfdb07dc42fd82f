// Delivery of messages to the callback: order, exactly once, and calls back
// into the driver from inside a delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <utility>
#include <thread>

#include "driver/callback_delivery.h"
#include "driver/thread_start_failure.h"
#include "driver/wirello_api.h"
#include "link_fixture.h"

using namespace drivertest;

namespace {

std::string numbered(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "a%08d01", i);
    return text;
}

// One start and stop first, so that threads a tool or the library makes once
// (a sanitizer's helper thread) are already there when counting starts.
int baselineThreadCount(FakeDevice& device) {
    if (startDriver(device.portName()) == 0) {
        device.accept();
        stopDriver();
    }
    return settledThreadCount();
}

}  // namespace

TEST_F(LinkTest, BurstOfTenThousandArrivesOnceAndInOrder) {
    constexpr int kMessages = 10000;
    // A callback that takes a little time now and then, so messages queue up.
    Recorder::instance().setHook([](const std::string& text) {
        if (text[8] == '0') {
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(device.sendMessage(numbered(i))) << "message " << i;
    }
    ASSERT_TRUE(Recorder::instance().waitFor(kMessages, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more may come
    const auto messages = Recorder::instance().messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(messages[i], numbered(i)) << "position " << i;
    }
    Recorder::instance().setHook(nullptr);
}

// While a message's callbacks run, another delivery thread takes the next messages
// in (a callback that waits holds nothing up). That hand-over wakes a thread that
// is waiting for it: a new thread for every message made the delivery fall so far
// behind on a loaded machine that the full queue dropped acknowledged messages.
TEST_F(LinkTest, HandOversReuseAFewDeliveryThreads) {
    constexpr int kMessages = 300;
    Recorder::instance().setTwoStep(true);
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(device.sendMessage(numbered(i))) << "message " << i;
    }
    EXPECT_TRUE(Recorder::instance().waitForRaised(kMessages, 30000))
        << Recorder::instance().raised();
    EXPECT_EQ(Recorder::instance().count(), static_cast<std::size_t>(kMessages));
    // The threads waiting for their turn are at most 16, and one takes messages in.
    EXPECT_LE(Recorder::instance().raiseThreads(), 17u);
    Recorder::instance().setTwoStep(false);
}

TEST_F(LinkTest, EveryDeliveryHasItsOwnCopy) {
    // The first callback holds on while the next messages arrive: what it
    // was given must not change under it.
    std::atomic<bool> release{false};
    std::atomic<bool> unchanged{false};
    Recorder::instance().setRawHook([&](const unsigned char* raw) {
        const std::string before(reinterpret_cast<const char*>(raw));
        if (before == "b0000000101FIRST") {
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            unchanged = std::string(reinterpret_cast<const char*>(raw)) == before;
        }
    });
    deviceReportsNoWait("b0000000101FIRST");
    ASSERT_TRUE(device.sendMessage("b0000000201SECOND"));
    ASSERT_TRUE(device.sendMessage("b0000000301THIRD"));
    release = true;
    ASSERT_TRUE(Recorder::instance().waitFor(3));
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(
        Recorder::instance().messages(),
        (std::vector<std::string>{"b0000000101FIRST", "b0000000201SECOND", "b0000000301THIRD"}));
    Recorder::instance().setRawHook(nullptr);
}

TEST(DeliveryStop, StopFromInsideTheCallbackNeitherHangsNorCrashes) {
    FakeDevice device;
    DriverEnvironment::instance().writeIni(kQuietIni);
    Recorder::instance().clear();
    const int threadsBefore = baselineThreadCount(device);
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());

    std::atomic<bool> stopped{false};
    Recorder::instance().setHook([&](const std::string&) {
        if (!stopped.exchange(true)) {
            kx_dini();
        }
    });
    ASSERT_TRUE(device.sendMessage("a0000000001"));
    ASSERT_TRUE(Recorder::instance().waitFor(1));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(g_bInitiated.load());
    // The driver's threads are gone, the calling one once it has returned.
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }));
    int status = -1;
    EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Not initiated"));
    Recorder::instance().setHook(nullptr);

    // And the driver starts again.
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    ASSERT_TRUE(device.sendMessage("a0000000001"));
    EXPECT_TRUE(Recorder::instance().waitFor(2));
    stopDriver();
}

TEST(DeliveryStop, StopWhileCallbacksRunDeliversWhatCameAndJoins) {
    FakeDevice device;
    DriverEnvironment::instance().writeIni(kQuietIni);
    Recorder::instance().clear();
    const int threadsBefore = baselineThreadCount(device);
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
    Recorder::instance().setHook(
        [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(device.sendMessage(numbered(i)));
    }
    stopDriver();
    // Every acknowledged message has been handed over before the stop ended.
    EXPECT_EQ(Recorder::instance().count(), 10u);
    // A joined thread can still be listed for a moment while it is reaped.
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; })) << threadCount();
    Recorder::instance().setHook(nullptr);
}

TEST_F(LinkTest, WaitingRequestFromInsideTheCallbackStillSeesItsAnswer) {
    deviceReports("a0000000001");
    std::atomic<int> nestedStatus{-1};
    std::atomic<bool> answerSeen{false};
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == "b0000000001GO") {
            int status = -1;
            request(req('g'), &status);
            nestedStatus = status;
            // As the logic library does: wait for the device's reaction to
            // arrive through the callback.
            answerSeen = Recorder::instance().waitFor(2, 3000);
        }
    });
    ASSERT_TRUE(device.sendMessage("b0000000001GO"));
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "G");
    ASSERT_TRUE(device.sendMessage("a0000000031"));
    ASSERT_TRUE(Recorder::instance().waitFor(3));
    EXPECT_TRUE(eventually([&] { return nestedStatus != -1; }));
    EXPECT_EQ(nestedStatus.load(), 0);
    EXPECT_TRUE(eventually([&] { return answerSeen.load(); }));
    const auto messages = Recorder::instance().messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"a0000000001", "a0000000031", "b0000000001GO"}));
    Recorder::instance().setHook(nullptr);
}

TEST_F(LinkTest, RequestAnsweredByAMessageReturnsAfterTheCallbackHasSeenIt) {
    deviceReports("a0000000001");
    std::atomic<bool> callbackEnded{false};
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == "a0000000031") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            callbackEnded = true;
        }
    });
    auto pending = std::async(std::launch::async, [&] {
        int status = -1;
        request(req('g'), &status);
        return std::make_pair(status, callbackEnded.load());
    });
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    ASSERT_TRUE(device.sendMessage("a0000000031"));
    const auto result = pending.get();
    EXPECT_EQ(result.first, 0);
    EXPECT_TRUE(result.second) << "the request returned before the callback had returned";
    Recorder::instance().setHook(nullptr);
}

// The callback for the answer of a waiting request calls into the driver: the
// waiting request returns (it does not wait for that callback), and the call
// from the callback goes through once it has.
TEST_F(LinkTest, CallbackOfTheAnswerThatMakesARequestDoesNotHoldUpTheWaitingOne) {
    deviceReports("a0000000001");
    std::atomic<int> nestedStatus{-1};
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == "a0000000031") {
            int status = -1;
            request(req('h'), &status);
            nestedStatus = status;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto outer = requestAsync(req('g'));
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    ASSERT_TRUE(device.sendMessage("a0000000031"));
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(outer.get().status, 0);
    EXPECT_TRUE(eventually([&] { return nestedStatus != -1; }));
    EXPECT_EQ(nestedStatus.load(), 0);
    // Far below the request's 10 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    Recorder::instance().setHook(nullptr);
}

TEST_F(LinkTest, CallbackOfTheAnswerThatStopsTheDriverDoesNotHoldUpTheWaitingRequest) {
    deviceReports("a0000000001");
    std::atomic<bool> stopped{false};
    Recorder::instance().setHook([&](const std::string& text) {
        if (text == "a0000000031" && !stopped.exchange(true)) {
            kx_dini();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto outer = requestAsync(req('g'));
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    ASSERT_TRUE(device.sendMessage("a0000000031"));
    EXPECT_EQ(outer.get().status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(eventually([] { return !g_bInitiated.load(); }));
    Recorder::instance().setHook(nullptr);
    // Started and stopped once more, which joins the delivery thread that
    // stopped the driver, before the test's recorder goes.
    ASSERT_EQ(startDriver(device.portName()), 0);
    ASSERT_TRUE(device.accept());
}

TEST(DeliveryStart, FailureLineExplainsTheKnownErrors) {
    EXPECT_EQ(kxdelivery::threadStartFailureText(3, EAGAIN),
              "C_FuncDispatcher: pthread_create (index 3) returned error code: " +
                  std::to_string(EAGAIN) + ". " + std::to_string(EAGAIN) +
                  " = EAGAIN, i.e. The system lacked the necessary resources to create another "
                  "thread, or the "
                  "system-imposed limit on the total number of threads in a process "
                  "{PTHREAD_THREADS_MAX} would "
                  "be exceeded.");
    EXPECT_NE(kxdelivery::threadStartFailureText(0, EPERM).find(
                  " = EPERM, i.e. The caller does not have"),
              std::string::npos);
    EXPECT_NE(kxdelivery::threadStartFailureText(0, ENOMEM).find(
                  " = ENOMEM, i.e. The system lacked the necessary "
                  "kernel memory"),
              std::string::npos);
    EXPECT_NE(kxdelivery::threadStartFailureText(0, EINVAL).find(
                  " = EINVAL, i.e. The value specified by attr"),
              std::string::npos);
    EXPECT_EQ(kxdelivery::threadStartFailureText(15, EBUSY),
              "C_FuncDispatcher: pthread_create (index 15) returned error code: " +
                  std::to_string(EBUSY) + ".");
}
