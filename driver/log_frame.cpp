// LOGMSGFrame: the text of one link-protocol frame as a driver-log line.
#include "driver/KXLogg.h"

#include "common/link_control.h"

using namespace kxdriver;

namespace {

constexpr std::size_t kMaxFrameLogBytes = 63;

// The bytes before the first ETX (at most 63, at most `length`), without the
// leading STX. With `stopAtZero` a zero byte also ends the frame, so a plain
// terminated buffer is never read beyond its end.
std::string frameText(const char* frame, std::size_t length, bool stopAtZero) {
    std::string text;
    const std::size_t limit = length < kMaxFrameLogBytes ? length : kMaxFrameLogBytes;
    for (std::size_t i = 0; i < limit; ++i) {
        const char byte = frame[i];
        if (byte == ETX || (stopAtZero && byte == '\0')) {
            break;
        }
        if (i == 0 && byte == STX) {
            continue;
        }
        text += byte;
    }
    return text;
}

}  // namespace

void LOGMSGFrame(const char* Frame, int type) {
    if (Frame) {
        KXLogg::LogMessage(frameText(Frame, kMaxFrameLogBytes, true), type, KXLOG);
    }
}

void LOGMSGFrame(const unsigned char* Frame, int type) {
    LOGMSGFrame(reinterpret_cast<const char*>(Frame), type);
}

void LOGMSGFrame(const char* Frame, std::size_t length, int type) {
    if (Frame) {
        KXLogg::LogMessage(frameText(Frame, length, false), type, KXLOG);
    }
}
