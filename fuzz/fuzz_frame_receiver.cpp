// The driver's protocol thread fed a byte stream: the port is a buffer, and the
// receive states run on this thread until the stream is used up.
//
// Input: the bytes the device sends. 0xFF starts an escape: the byte after it
// says what happens at that point of the stream: 0 a pause longer than the
// receive time-outs, 1 a request takes the port and gives it back, 2 the
// control pipe has an unknown event, anything else the byte 0xFF itself.
// The bytes between two escapes arrive together (they are what the port holds
// for one read).
//
// Checked: no crash, no overflow (the sanitizers), every delivered message is
// terminated within the packet size, and the driver answers only with ACK, NAK.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/link_frame.h"
#include "fuzz_support.h"
#include "support/buffer_port.h"

namespace {

std::atomic<unsigned long> g_delivered{0};

bool collect(unsigned char* message) {
    if (message == nullptr) {
        kxfuzz::fail("null message delivered");
    }
    if (::strnlen(reinterpret_cast<const char*>(message), KX_PACKET_SIZE) >= KX_PACKET_SIZE) {
        kxfuzz::fail("delivered message longer than a packet");
    }
    ++g_delivered;
    return true;
}

}  // namespace

namespace kxtest {
void portFailure(const char* what) {
    kxfuzz::fail(what);
}
}  // namespace kxtest

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::privateDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fZeroAmount = (size > 0 && (data[0] & 0x80) != 0);
    if (!kxtest::runReceiver(data, size, collect)) {
        kxfuzz::fail("delivery did not start");
    }
    return 0;
}
