// Bounded copies into caller buffers.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/text_buffer.h"

namespace {

TEST(KxCopyText, CopiesAndTerminates) {
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    kxCopyText(buffer, sizeof buffer, "Done");
    EXPECT_STREQ(buffer, "Done");
    EXPECT_EQ(buffer[5], 'Z');  // nothing beyond the terminator is written
}

TEST(KxCopyText, CutsToCapacity) {
    char buffer[9];
    std::memset(buffer, 'Z', sizeof buffer);
    kxCopyText(buffer, 8, "HelloWorld");
    EXPECT_STREQ(buffer, "HelloWo");
    EXPECT_EQ(buffer[8], 'Z');
    kxCopyText(buffer, 8, "1234567");  // exactly capacity-1 fits whole
    EXPECT_STREQ(buffer, "1234567");
}

TEST(KxCopyText, EdgeCapacities) {
    char buffer[4] = "abc";
    kxCopyText(buffer, 1, "xyz");
    EXPECT_STREQ(buffer, "");
    std::strcpy(buffer, "abc");
    kxCopyText(buffer, 0, "xyz");
    EXPECT_STREQ(buffer, "abc");
    kxCopyText(nullptr, 10, "xyz");  // no-op
    kxCopyText(buffer, 4, "");
    EXPECT_STREQ(buffer, "");
}

TEST(KxSetMessage, WritesAtMostSixtyFourCharacters) {
    EXPECT_EQ(KX_MESSAGE_CAPACITY, 64u);
    char message[80];
    std::memset(message, 'Z', sizeof message);
    const std::string longText(100, 'm');
    kxSetMessage(message, longText);
    EXPECT_EQ(std::strlen(message), 63u);
    EXPECT_EQ(message[64], 'Z');
    kxSetMessage(message, "Done");
    EXPECT_STREQ(message, "Done");
    kxSetMessage(nullptr, "Done");  // no-op
}

}  // namespace
