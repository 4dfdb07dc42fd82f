// A started driver connected to a scripted device.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "fake_device.h"

namespace drivertest {

struct RequestResult {
    std::string answer;
    int status = -1;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { startWith(kQuietIni); }
    void TearDown() override { stopDriver(); }

    void startWith(const std::string& ini) {
        DriverEnvironment::instance().writeIni(ini);
        Recorder::instance().clear();
        std::string answer;
        ASSERT_EQ(startDriver(device.portName(), &answer), 0) << answer;
        ASSERT_EQ(answer, "Done");
        ASSERT_TRUE(device.accept());
    }

    // Runs a request on its own thread (the device side runs in the test).
    std::future<RequestResult> requestAsync(const std::string& text) {
        return std::async(std::launch::async, [text] {
            RequestResult result;
            result.answer = request(text, &result.status);
            return result;
        });
    }

    // A request the device accepts; with a `reply` the device then sends that
    // message. `frame` receives the frame text the device got.
    RequestResult served(const std::string& text, std::string* frame,
                         const std::string& reply = "") {
        auto pending = requestAsync(text);
        std::string received;
        EXPECT_TRUE(device.serveRequest(received)) << "request " << text;
        if (frame) {
            *frame = received;
        }
        if (!reply.empty()) {
            // The request may end as soon as the reply is in, before the
            // delivery thread has handed it to the callback.
            const std::size_t before = Recorder::instance().count();
            EXPECT_TRUE(device.sendMessage(reply));
            EXPECT_TRUE(Recorder::instance().waitFor(before + 1))
                << "reply " << reply << " not delivered";
        }
        return pending.get();
    }

    // The device reports a message and the driver has delivered it.
    void deviceReports(const std::string& message) {
        const std::size_t before = Recorder::instance().count();
        ASSERT_TRUE(device.sendMessage(message));
        ASSERT_TRUE(Recorder::instance().waitFor(before + 1));
    }

    // `text` is delivered, and nothing else: the message the device reports next
    // follows it directly.
    void expectOnlyDelivered(const std::string& text) {
        ASSERT_TRUE(Recorder::instance().waitFor(1));
        deviceReports("a0000000001");
        EXPECT_EQ(Recorder::instance().messages(), (std::vector<std::string>{text, "a0000000001"}));
    }

    // The device sends a message; the test does not wait for its delivery.
    void deviceReportsNoWait(const std::string& message) {
        ASSERT_TRUE(device.sendMessage(message));
    }

    FakeDevice device;
};

}  // namespace drivertest
