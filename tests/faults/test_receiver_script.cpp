// The protocol thread's receive states on a scripted port (support/buffer_port.h):
// moments a live link cannot hit on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/buffer_port.h"
#include "support/kxsim_process.h"

namespace kxtest {
void portFailure(const char* what) {
    std::fprintf(stderr, "scripted port: %s\n", what);
    std::abort();
}
}  // namespace kxtest

namespace {

std::mutex g_mutex;
std::vector<std::string> g_messages;

bool collect(unsigned char* message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.emplace_back(reinterpret_cast<const char*>(message));
    return true;
}

std::string frame(const std::string& text) {
    // ENQ, then (once the host has answered) the frame, then its EOT after the ACK.
    std::string bytes = std::string("\x05\xff\x03\x02") + text + "\x03";
    unsigned char lrc = 0x03;
    for (char c : text) {
        lrc ^= static_cast<unsigned char>(c);
    }
    bytes.push_back(static_cast<char>(lrc));
    return bytes + "\xff\x03";
}

// Runs the protocol thread over the script and returns the delivered messages.
std::vector<std::string> receive(const std::string& script) {
    kxtest::TempDir logs;
    setenv("HOME", logs.path().c_str(), 1);
    setenv("KXLOGS", logs.path().c_str(), 1);
    setenv("KXCONFIG", logs.path().c_str(), 1);
    g_messages.clear();
    EXPECT_TRUE(kxtest::runReceiver(reinterpret_cast<const uint8_t*>(script.data()), script.size(),
                                    collect));
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

const std::string kRequest = "\xff\x01";

TEST(ReceiverScript, MessageIsDeliveredWhenARequestComesBetweenItsAckAndItsEot) {
    // The host has acknowledged the frame; the request's signal comes before the EOT.
    const std::vector<std::string> got =
        receive(frame("a0000150001") + kRequest + "\x04" + frame("a0000000001") + "\x04");
    EXPECT_EQ(got, (std::vector<std::string>{"a0000150001", "a0000000001"}));
}

// The frame was acknowledged: the device will not send it again, so it is
// delivered when its EOT wait ends without the EOT.
TEST(ReceiverScript, AcknowledgedFrameWithoutEotIsDeliveredWhenARequestComes) {
    const std::vector<std::string> got =
        receive(frame("a0000990001") + kRequest + std::string("\xff\x00", 2) +
                frame("a0000000001") + "\x04");
    EXPECT_EQ(got, (std::vector<std::string>{"a0000990001", "a0000000001"}));
}

}  // namespace
