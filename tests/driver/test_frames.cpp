// Frames and their check byte.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/link_frame.h"
#include "fake_device.h"

TEST(Frames, FrameForHHasCheckByteOfTextAndEtx) {
    unsigned char frame[8] = {STX, 'H', ETX, 0};
    // The count of 2 covers 'H' and ETX but not STX; the result goes right behind them, at index
    // 3: 0x48 ^ 0x03 = 0x4B.
    buildLRC(frame, 2);
    EXPECT_EQ(frame[3], 0x4B);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), 4), drivertest::frameBytes("H"));
}

TEST(Frames, CheckLrcAcceptsOnlyTheRightByte) {
    const unsigned char packet[] = {'1', '2', '3', ETX};
    EXPECT_TRUE(checkLRC(packet, 4, 0x31 ^ 0x32 ^ 0x33 ^ 0x03));
    EXPECT_FALSE(checkLRC(packet, 4, 0x00));
    // Leaving out ETX gives 0x30 instead of 0x33, so the same byte must fail.
    EXPECT_FALSE(checkLRC(packet, 3, 0x31 ^ 0x32 ^ 0x33 ^ 0x03));
}

TEST(Frames, CheckByteOverLongerText) {
    const std::string text = "F0000100000000500";
    unsigned char frame[32] = {STX};
    std::memcpy(frame + 1, text.data(), text.size());
    frame[text.size() + 1] = ETX;
    buildLRC(frame, static_cast<int>(text.size() + 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), text.size() + 3),
              drivertest::frameBytes(text));
    // Unlike buildLRC, checkLRC gets a pointer past STX; both take the same count, here 17
    // characters plus ETX.
    EXPECT_TRUE(checkLRC(frame + 1, static_cast<int>(text.size() + 1), frame[text.size() + 2]));
}
