// A request takes an idle line at once, without waiting for the protocol thread
// to step aside. The device may start a message at that very moment: neither side
// may read a byte meant for the other, no acknowledged device message may be lost
// or delivered twice, and every request must be answered as its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/port_handover.h"
#include "link_fixture.h"

namespace drivertest {
namespace {

using Clock = std::chrono::steady_clock;

std::string eightDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08d", value);
    return text;
}

// A ready status message whose amount tells who sent it and for which round.
std::string statusMessage(int amount) {
    return "a" + eightDigits(amount) + "01";
}

void spinUntil(Clock::time_point until) {
    while (Clock::now() < until) {
        std::this_thread::yield();
    }
}

// The device side on a thread of its own: it serves the host's requests, answers
// each with a status message, and starts a message of its own when armed, after a
// delay that moves it around the moment the host's request takes the line.
// Crossed enquiries are settled as the host expects: the device takes the host's
// EOT, then serves the host's next enquiry if it comes soon (a request without
// money keeps the line), or else sends its own message first.
class CrossingDevice {
public:
    explicit CrossingDevice(FakeDevice& device) : m_device(device) {
        m_thread = std::thread([this] { run(); });
    }
    ~CrossingDevice() {
        m_stop = true;
        m_thread.join();
    }
    CrossingDevice(const CrossingDevice&) = delete;
    CrossingDevice& operator=(const CrossingDevice&) = delete;

    // The device starts `text` at `at` (ENQ on the wire then, whatever the host does).
    void arm(const std::string& text, Clock::time_point at) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armedText = text;
        m_armedAt = at;
        m_armed = true;
    }

    // Nothing armed or waiting to go out, and `frames` host frames taken.
    bool settled(std::size_t frames) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_armed && m_outbox.empty() && m_hostFrames.size() >= frames;
    }

    std::vector<std::string> acknowledged() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_acknowledged;
    }
    std::vector<std::string> hostFrames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hostFrames;
    }
    int crossings() const { return m_crossings.load(); }
    int faults() const { return m_faults.load(); }

private:
    void run() {
        while (!m_stop) {
            bool fire = false;
            bool pending = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_armed && Clock::now() >= m_armedAt) {
                    m_outbox.push_back(m_armedText);
                    m_armed = false;
                }
                fire = m_armed && m_armedAt - Clock::now() < std::chrono::milliseconds(2);
                pending = !m_outbox.empty();
            }
            if (pending) {
                sendOwn();
                continue;
            }
            if (fire) {
                // Close to the moment: no reads, so that a host enquiry that comes
                // meanwhile meets the device's own.
                Clock::time_point at;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    at = m_armedAt;
                }
                spinUntil(at);
                continue;
            }
            if (m_device.readByte(1) == kENQ) {
                serveHost();
            }
        }
    }

    std::string front() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outbox.front();
    }

    void sendOwn() {
        const std::string text = front();
        m_device.writeByte(kENQ);
        const int answer = m_device.readByte(1000);
        if (answer == kENQ) {
            ++m_crossings;
            // The host gives the line back with EOT; one without money takes it
            // again at once, after its pause.
            if (m_device.readByte(1000) != kEOT) {
                ++m_faults;
            }
            if (m_device.readByte(250) == kENQ) {
                serveHost();
            }
            return;
        }
        if (answer != kACK) {
            m_device.writeByte(kEOT);  // no answer: the device tries again
            return;
        }
        for (int tries = 0; tries < 4; ++tries) {
            m_device.write(frameBytes(text));
            const int reply = m_device.readByte(1000);
            if (reply == kACK) {
                m_device.writeByte(kEOT);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_acknowledged.push_back(text);
                m_outbox.pop_front();
                return;
            }
            if (reply == kENQ) {
                // The host took the line before acknowledging: the message is
                // still the device's to send.
                serveHost();
                return;
            }
            if (reply != kNAK) {
                m_device.writeByte(kEOT);
                return;
            }
        }
    }

    // The host's ENQ has been read.
    void serveHost() {
        m_device.writeByte(kACK);
        for (int tries = 0; tries < 4; ++tries) {
            bool ok = false;
            const std::string text = m_device.readFrame(ok, 1000);
            if (text.empty() && !ok) {
                return;  // the host gave up (EOT) before its frame
            }
            if (!ok) {
                m_device.writeByte(kNAK);
                continue;
            }
            m_device.writeByte(kACK);
            m_device.readByte(1000);  // EOT
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hostFrames.push_back(text);
            m_outbox.push_back(statusMessage(10000000 + static_cast<int>(m_hostFrames.size())));
            return;
        }
    }

    FakeDevice& m_device;
    std::mutex m_mutex;
    bool m_armed = false;
    std::string m_armedText;
    Clock::time_point m_armedAt{};
    std::deque<std::string> m_outbox;
    std::vector<std::string> m_acknowledged;
    std::vector<std::string> m_hostFrames;
    std::atomic<int> m_crossings{0};
    std::atomic<int> m_faults{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(LinkTest, DeviceMessagesStartingAsRequestsTakeTheIdleLineAreNeitherLostNorMisrouted) {
    deviceReports("a0000000001");  // a session is open
    constexpr int kRounds = 180;
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> deviceDelayUs(0, 400);
    std::uniform_int_distribution<int> hostDelayUs(0, 150);
    std::vector<std::string> expectedFrames;
    int failures = 0;
    {
        CrossingDevice crossing(device);
        for (int round = 0; round < kRounds && failures < 5; ++round) {
            // Enable pay-in (not waited for), disable pay-in (waits for the
            // device's answer) and a payout (money, waits), in turn.
            const int kind = round % 3;
            const std::string amount = eightDigits(round + 1);
            const std::string text = kind == 0   ? req('h')
                                     : kind == 1 ? req('g')
                                                 : req('f', {amount, amount});
            const char letter = kind == 0 ? 'h' : kind == 1 ? 'g' : 'f';
            expectedFrames.push_back(kind == 0 ? "H" : kind == 1 ? "G" : "F" + amount);

            const Clock::time_point start = Clock::now();
            crossing.arm(statusMessage(20000000 + round),
                         start + std::chrono::microseconds(deviceDelayUs(random)));
            spinUntil(start + std::chrono::microseconds(hostDelayUs(random)));
            int status = -1;
            const std::string answer = request(text, &status);
            if (status != 0 || answer != answerOf(letter, '0')) {
                ++failures;
                ADD_FAILURE() << "round " << round << ": request " << letter << " returned "
                              << status << " \"" << answer << "\"";
            }
            if (!eventually([&] { return crossing.settled(expectedFrames.size()); }, 5000)) {
                ++failures;
                ADD_FAILURE() << "round " << round << ": the device did not settle";
            }
        }
        const std::size_t acknowledged = crossing.acknowledged().size();
        EXPECT_TRUE(Recorder::instance().waitFor(1 + acknowledged, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes

        std::vector<std::string> delivered = Recorder::instance().messages();
        ASSERT_FALSE(delivered.empty());
        delivered.erase(delivered.begin());
        // Every message the driver acknowledged, once and in order; nothing else.
        EXPECT_EQ(delivered, crossing.acknowledged());
        // Every request's frame reached the device once, in order.
        const std::vector<std::string> frames = crossing.hostFrames();
        ASSERT_EQ(frames.size(), expectedFrames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].compare(0, expectedFrames[i].size(), expectedFrames[i]), 0)
                << "frame " << i << ": \"" << frames[i] << "\"";
        }
        EXPECT_EQ(crossing.faults(), 0) << "a crossed enquiry was not given back with EOT";
        std::printf("[ measure  ] %d rounds, %d crossed enquiries, %zu device messages\n", kRounds,
                    crossing.crossings(), acknowledged);
    }
}

// The hand-over itself: a request takes the line only while the protocol thread
// offers it, and the thread learns afterwards whether the port was taken (and is
// still the request's) or was taken and given back while it waited.
TEST(PortHandover, IdleLineIsTakenOnlyWhileOfferedAndTheThreadLearnsWhatHappened) {
    auto quiet = [] { return true; };
    g_portHandover.protocolThreadStarted();
    g_portHandover.setSenderDone(true);
    g_portHandover.setState(Idle);
    Clock::time_point returnedAt{};

    // Not offered: the request must signal and wait.
    g_portHandover.setSenderDone(false);
    EXPECT_FALSE(g_portHandover.takeIdleLine(quiet));
    g_portHandover.setSenderDone(true);

    // Offered, but a device byte waits on the port: not idle.
    g_portHandover.offerLine();
    g_portHandover.setSenderDone(false);
    EXPECT_FALSE(g_portHandover.takeIdleLine([] { return false; }));
    g_portHandover.setSenderDone(true);
    EXPECT_EQ(g_portHandover.withdrawLine(returnedAt), IdleLine::Kept);

    // Taken while offered: the state and the step-aside count are those of a
    // step-aside, and the thread stays off the port until the request lets go.
    g_portHandover.offerLine();
    const unsigned long mark = g_portHandover.stepAsideCount();
    g_portHandover.setSenderDone(false);
    ASSERT_TRUE(g_portHandover.takeIdleLine(quiet));
    EXPECT_FALSE(g_portHandover.takeIdleLine(quiet));  // once only
    EXPECT_EQ(g_portHandover.state(), Wait_Sender_Done);
    EXPECT_TRUE(g_portHandover.waitForStepAside(mark, std::chrono::milliseconds(0)));
    EXPECT_EQ(g_portHandover.withdrawLine(returnedAt), IdleLine::Taken);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_portHandover.setSenderDone(true);
    });
    const Clock::time_point before = Clock::now();
    g_portHandover.stepAsideUntilSenderDone();
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(40));
    sender.join();
    g_portHandover.setState(Idle);

    // Taken and given back before the thread looked: the line is idle again and
    // still offered, and the thread is told when the request let go.
    g_portHandover.offerLine();
    g_portHandover.setSenderDone(false);
    ASSERT_TRUE(g_portHandover.takeIdleLine(quiet));
    const Clock::time_point released = Clock::now();
    g_portHandover.setSenderDone(true);
    EXPECT_EQ(g_portHandover.state(), Idle);
    g_portHandover.setSenderDone(false);
    ASSERT_TRUE(g_portHandover.takeIdleLine(quiet));  // the next request, again at once
    g_portHandover.setSenderDone(true);
    EXPECT_EQ(g_portHandover.withdrawLine(returnedAt), IdleLine::Returned);
    EXPECT_GE(returnedAt, released);

    // Withdrawn: no request may take the line any more.
    g_portHandover.setSenderDone(false);
    EXPECT_FALSE(g_portHandover.takeIdleLine(quiet));
    g_portHandover.setSenderDone(true);

    // Nor while the driver is being stopped.
    g_portHandover.offerLine();
    g_portHandover.beginStop();
    g_portHandover.setSenderDone(false);
    EXPECT_FALSE(g_portHandover.takeIdleLine(quiet));
    g_portHandover.setSenderDone(true);
    EXPECT_EQ(g_portHandover.withdrawLine(returnedAt), IdleLine::Kept);
    g_portHandover.protocolThreadEnded();
}

}  // namespace
}  // namespace drivertest
