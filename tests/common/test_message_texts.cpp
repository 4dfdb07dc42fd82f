// The device's messages: every field of every type read at its fixed place;
// the lost-connection message as the driver builds it, read back field by
// field; short and odd messages; the zeroing of the amount.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/device_message.h"
#include "common/device_status.h"

namespace {

// A message of each type made of exactly wide fields, each field's characters
// its own: a wrong place would take a neighbour's character.
TEST(MessageTexts, EveryStatusFieldIsReadAtItsPlace) {
    // The three status types share one layout: type at place 0, amount at 1 to 8, status at 9,
    // mode at 10 and free text from 11 on.
    for (const char type : {MESSAGE_STATUS, MESSAGE_INFORMATION, MESSAGE_REST}) {
        SCOPED_TRACE(std::string(1, type));
        const std::string text = std::string(1, type) + "12345678" + "3" + "1" + "tail";
        const MessageReader message(text);
        EXPECT_EQ(message.type(), type);
        EXPECT_EQ(message.typeText(), std::string(1, type));
        EXPECT_TRUE(message.hasHead());
        EXPECT_TRUE(message.hasAmount());
        EXPECT_EQ(message.amountField(), "12345678");
        EXPECT_EQ(message.amountValue(), 12345678);
        EXPECT_EQ(message.statusDigit(), '3');
        EXPECT_EQ(message.statusValue(), 3);
        EXPECT_EQ(message.modeDigit(), '1');
        EXPECT_EQ(message.modeValue(), 1);
        EXPECT_EQ(message.information(), "tail");
        // afterType() drops just the first character, so separately read fields and this text must
        // agree on where the head begins.
        EXPECT_EQ(message.afterType(), "1234567831tail");
    }
}

// Behind the x come 17 reply characters (places 1 to 17), two for the major version, two for the
// minor one, and the command letters take whatever is left.
TEST(MessageTexts, VerificationReplyFieldsAreReadAtTheirPlaces) {
    const std::string reply = "ABCDEFGHIJKLMNOPQ";
    const MessageReader message("x" + reply + "01" + "23" + "FCDEH");
    EXPECT_EQ(message.type(), MESSAGE_VERIFY_REPLY);
    // At 27 characters the message is long enough for a status head, so it is the type x that
    // rules out head and amount here, not the length.
    EXPECT_FALSE(message.hasHead());
    EXPECT_FALSE(message.hasAmount());
    EXPECT_EQ(message.reply(), reply);
    EXPECT_EQ(message.versionMajor(), "01");
    EXPECT_EQ(message.versionMinor(), "23");
    EXPECT_EQ(message.commands(), "FCDEH");
    EXPECT_EQ(message.afterType(), reply + "0123FCDEH");
}

TEST(MessageTexts, LostConnectionMessageIsReadBackFieldByField) {
    struct Case {
        const char* what;
        std::string amount;
        char mode;
        std::string bytes;
    };
    // Built by count, because a zero byte inside a plain literal would end the string there.
    const std::string zeros(8, '\0');
    // The expected bytes are spelled out instead of being built from the constants, so a changed
    // constant or field order shows up as a difference.
    const std::vector<Case> cases = {
        {"after a status", "00001500", '1',
         "b00001500"
         "21"
         "ERROR CODE KX 00"},
        {"closed", "00000000", '0',
         "b00000000"
         "20"
         "ERROR CODE KX 00"},
        {"nothing reported yet", zeros, '\0',
         "b" + zeros + "2" + std::string(1, '\0') + "ERROR CODE KX 00"},
        {"amount cut short", "123", '1', "b123" + std::string(5, '\0') + "21" + "ERROR CODE KX 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string built = lostConnectionMessage(c.amount, c.mode);
        EXPECT_EQ(built, c.bytes);
        // The length is the same for every case: 1 type + 8 amount + 1 status + 1 mode + 16 text =
        // 27. A short amount must therefore be padded, or all later fields would move.
        ASSERT_EQ(built.size(), LOST_CONNECTION_MESSAGE_LENGTH);
        const MessageReader message(built);
        EXPECT_EQ(message.type(), MESSAGE_INFORMATION);
        // Compared with the built bytes and not with c.amount: "123" comes back as 123 followed by
        // five zero bytes.
        EXPECT_EQ(message.amountField(), c.bytes.substr(1, 8));
        EXPECT_EQ(message.statusDigit(), deviceStatusDigit(DEVICE_ERROR));
        EXPECT_EQ(message.modeDigit(), c.mode);
        EXPECT_EQ(message.information(), LOST_CONNECTION_TEXT);
        EXPECT_EQ(errorCodeField(message.information()), "00");
    }
}

TEST(MessageTexts, ShortAndOddMessagesReadAsTheirPlacesHoldThem) {
    struct Case {
        const char* what;
        std::string text;
        bool head;
        bool amount;
        std::string amountField;
        long long amountValue;
        char status;
        char mode;
        std::string information;
    };
    // An amount needs 9 characters and a head 11, so "a000015001" has an amount and a status but
    // no mode. Missing digits read as a zero byte, and an amount with a letter or zero byte in it
    // gives -1. Type d has neither head nor amount, yet its fields still read by place. The
    // zero-byte texts carry explicit lengths, and their literals are split after \0 because "\050"
    // would be one octal escape.
    const std::vector<Case> cases = {
        {"empty", "", false, false, "", -1, '\0', '\0', ""},
        {"type alone", "a", false, false, "", -1, '\0', '\0', ""},
        {"amount only", "a00001500", false, true, "00001500", 1500, '\0', '\0', ""},
        {"no mode", "a000015001", false, true, "00001500", 1500, '1', '\0', ""},
        {"exactly the head", "b0000000020", true, true, "00000000", 0, '2', '0', ""},
        {"letter in the amount", "a0000000X01", true, true, "0000000X", -1, '0', '1', ""},
        {"signed amount", "a-000000101", true, true, "-0000001", -1, '0', '1', ""},
        {"letters for status and mode", "c00000000zy", true, true, "00000000", 0, 'z', 'y', ""},
        {"unknown type", "d0000150011", false, false, "00001500", 1500, '1', '1', ""},
        {"zero byte in the amount",
         std::string("a0000\0"
                     "50011",
                     11),
         true, true,
         std::string("0000\0"
                     "500",
                     8),
         -1, '1', '1', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MessageReader message(c.text);
        EXPECT_EQ(message.hasHead(), c.head);
        EXPECT_EQ(message.hasAmount(), c.amount);
        EXPECT_EQ(message.amountField(), c.amountField);
        EXPECT_EQ(message.amountValue(), c.amountValue);
        EXPECT_EQ(message.statusDigit(), c.status);
        EXPECT_EQ(message.modeDigit(), c.mode);
        // Ties the value to the digit for every case, including the letter z and the missing
        // digit.
        EXPECT_EQ(message.statusValue(), MessageReader::digitValue(c.status));
        EXPECT_EQ(message.information(), c.information);
    }
}

// The code is the two characters after the first 14, whatever words those are. "Note jam here " is
// also 14 long, so 42 is found.
TEST(MessageTexts, ErrorCodeStandsBehindItsHead) {
    EXPECT_EQ(errorCodeField("ERROR CODE KX 17"), "17");
    EXPECT_EQ(errorCodeField("Note jam here 42 and more"), "42");
    // With 15 characters only half the code is there, and the result is empty instead of "1".
    EXPECT_EQ(errorCodeField("ERROR CODE KX 1"), "") << "too short for the code";
    EXPECT_EQ(errorCodeField(""), "");
}

TEST(MessageTexts, ZeroingOverwritesTheAmountOnlyAsFarAsTheMessageGoes) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // Places 1 to 8 become the character '0', while status, mode and text stay, even digits in the
    // text such as 00002000. "a0025" has only four amount characters, so only those four change.
    const std::vector<Case> cases = {
        {"status", "a0000250011", "a0000000011"},
        {"with text", "b0000250000BO/WD00002000", "b0000000000BO/WD00002000"},
        {"cut short", "a0025", "a0000"},
        {"type alone", "a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes(c.before.begin(), c.before.end());
        bytes.push_back('#');  // past the message: never touched
        // The length passed leaves out the marker. In the two short cases the marker lies within
        // places 1 to 8, so writing all eight without regard to the length would overwrite it.
        zeroMessageAmount(bytes.data(), c.before.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), c.after);
        EXPECT_EQ(bytes.back(), '#');
    }
}

TEST(MessageTexts, TypeTextsAreTheLetters) {
    EXPECT_STREQ(MESSAGE_STATUS_TEXT, "a");
    EXPECT_STREQ(MESSAGE_INFORMATION_TEXT, "b");
    EXPECT_STREQ(MESSAGE_REST_TEXT, "c");
    EXPECT_STREQ(MESSAGE_VERIFY_REPLY_TEXT, "x");
    EXPECT_TRUE(carriesStatus('a') && carriesStatus('b') && carriesStatus('c'));
    EXPECT_FALSE(carriesStatus('x') || carriesStatus('d') || carriesStatus('\0'));
}

}  // namespace
