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

// A cut never splits a UTF-8 character of a valid text; other bytes are cut as they
// come. Each row: capacity, text, expected copy.
TEST(KxCopyText, CutsValidUtf8AtACharacterBoundary) {
    const std::string a = "\xC3\xA4";             // U+00E4, two bytes
    const std::string euro = "\xE2\x82\xAC";      // U+20AC, three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
    struct Case {
        std::size_t capacity;
        std::string text;
        std::string expected;
    };
    const Case table[] = {
        {64,
         [&] {
             std::string t;
             for (int i = 0; i < 40; ++i)
                 t += a;
             return t;
         }(),
         [&] {
             std::string t;
             for (int i = 0; i < 31; ++i)
                 t += a;
             return t;
         }()},
        {4, "a" + a + a, "a" + a},  // fits exactly
        {3, "a" + a + a, "a"},      // the first two-byte character does not fit
        {2, a + a, ""},             // not even one
        {5, "ab" + euro, "ab"},     // three-byte character at the end
        {6, "ab" + euro, "ab" + euro},
        {5, clef + clef, clef},
        {7, clef + clef, clef},
        {4, "abcdef", "abc"},  // ASCII: plain cut
        // Not valid UTF-8: bytes as they are.
        {3, "a\xC3\xA4\xFF", "a\xC3"},
        {3, "a\xC0\xAFx", "a\xC0"},     // overlong
        {3, "a\xED\xA0\x80", "a\xED"},  // surrogate
        {3, "a\xC3", "a\xC3"},          // fits, copied as it is
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.capacity);
        char buffer[80];
        std::memset(buffer, 'Z', sizeof buffer);
        kxCopyText(buffer, row.capacity, row.text);
        EXPECT_EQ(std::string(buffer), row.expected);
    }
}

TEST(KxIsValidUtf8, Cases) {
    EXPECT_TRUE(kxIsValidUtf8(""));
    EXPECT_TRUE(kxIsValidUtf8("Done"));
    EXPECT_TRUE(kxIsValidUtf8("Kl\xC3\xA4r \xE2\x82\xAC \xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(kxIsValidUtf8("\xC3"));              // cut short
    EXPECT_FALSE(kxIsValidUtf8("\xC3\x41"));          // no continuation byte
    EXPECT_FALSE(kxIsValidUtf8("\x80"));              // lone continuation byte
    EXPECT_FALSE(kxIsValidUtf8("\xE0\x80\x80"));      // overlong
    EXPECT_FALSE(kxIsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(kxIsValidUtf8("\xFE"));
}

}  // namespace
