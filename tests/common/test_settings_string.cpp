// Setting strings: getSettingsTag, getSettingsTagInt and stringToInt.
#include <climits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/settings_string.h"
#include "support/case_names.h"

namespace {

struct TagCase {
    const char* settings;
    const char* field;
    const char* value;    // GETSETTINGSTAGINVALID when not found
    const char* message;  // "" when the message must stay unchanged
};

// GoogleTest finds this overload through the argument's namespace and prints a row as its field
// and settings instead of as raw bytes.
void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.field << " in " << c.settings;
}

// The rows pin a case-sensitive substring search in which the first hit wins: in
// "PortName:/dev/ttyS1;Name:/dev/ttyS0" the text "Name:" first occurs at offset 4, so the value is
// "/dev/ttyS1". An empty value counts as found when a semicolon follows it, but a tag that ends
// the string fails with a message of its own.
const TagCase kTagCases[] = {
    {"Type:TCP;Name:host:2101", "Name:", "host:2101", ""},
    {"Type:TCP;Name:host:2101", "Type:", "TCP", ""},
    {"Type:TCP;Name:host:2101", "Speed:", "GETSETTINGSTAGINVALID",
     "getSettingsTag: Field name not found."},
    {"Type:;Name:x", "Type:", "", ""},
    {"Type:RS232;Name:", "Name:", "GETSETTINGSTAGINVALID",
     "getSettingsTag: Find field value failed."},
    {"", "Type:", "GETSETTINGSTAGINVALID", "getSettingsTag: Input string too small"},
    {"Type:RS232", "type:", "GETSETTINGSTAGINVALID", "getSettingsTag: Field name not found."},
    {"PortName:/dev/ttyS1;Name:/dev/ttyS0", "Name:", "/dev/ttyS1", ""},  // inside a longer tag
    {"Name:a;Name:b", "Name:", "a", ""},
    {"Type:RS232;;Name:y", "Name:", "y", ""},
};

class SettingsTagTable : public ::testing::TestWithParam<TagCase> {};

TEST_P(SettingsTagTable, FindsValueOrReportsWhy) {
    const TagCase& c = GetParam();
    std::string message = "";
    EXPECT_EQ(getSettingsTag(c.field, c.settings, message), c.value);
    EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsTagTable, ::testing::ValuesIn(kTagCases),
                         kxtest::PrintedCaseName());

// The table starts each row with an empty message, which cannot tell an untouched message from a
// cleared one; a non-empty start can.
TEST(SettingsTag, SuccessLeavesMessageUnchanged) {
    std::string message = "previous";
    EXPECT_EQ(getSettingsTag("Type:", "Type:RS232", message), "RS232");
    EXPECT_EQ(message, "previous");
}

TEST(SettingsTag, InvalidConstant) {
    EXPECT_STREQ(GETSETTINGSTAGINVALID, "GETSETTINGSTAGINVALID");
}

// The message tells which step gave the -1. With no "Speed:" the tag lookup's text remains, while
// "Speed:;X:1" yields an empty value that passes the lookup and fails in the conversion. Unlike
// getSettingsTag, a successful call writes a message too.
TEST(SettingsTagInt, ConvertsOrGivesMinusOne) {
    std::string message;
    EXPECT_EQ(getSettingsTagInt("Speed:", "Type:RS232;Speed:9600", message), 9600);
    EXPECT_EQ(message, "stringToInt: Non-zero string value, Ok");
    EXPECT_EQ(getSettingsTagInt("Timeout:", "Timeout:00;X:1", message), 0);
    EXPECT_EQ(message, "stringToInt: Zero string value, Ok");
    EXPECT_EQ(getSettingsTagInt("Speed:", "Type:RS232", message), -1);
    EXPECT_EQ(message, "getSettingsTag: Field name not found.");
    EXPECT_EQ(getSettingsTagInt("Speed:", "Speed:;X:1", message), -1);
    EXPECT_EQ(message, "stringToInt: Empty string");
    EXPECT_EQ(getSettingsTagInt("Speed:", "Speed:fast", message), -1);
    EXPECT_EQ(message, "stringToInt: inparam non-numeric");
}

// The text may be empty or begin with blanks, so each row carries a readable name for PrintTo.
struct IntCase {
    const char* name;
    const char* text;
    int value;
    const char* message;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.name;
}

// Zero is accepted only as plain zeros: "000" gives 0, but " 0" and "-0" give -1, although blanks
// and signs are fine before other numbers. Conversion stops at the first non-digit, so "12ab"
// gives 12, and values outside the int range are clamped to INT_MAX or INT_MIN.
const IntCase kIntCases[] = {
    {"Empty", "", -1, "stringToInt: Empty string"},
    {"Zero", "0", 0, "stringToInt: Zero string value, Ok"},
    {"Zeros", "000", 0, "stringToInt: Zero string value, Ok"},
    {"BlankBeforeZero", " 0", -1, "stringToInt: inparam non-numeric"},
    {"MinusZero", "-0", -1, "stringToInt: inparam non-numeric"},
    {"Letters", "abc", -1, "stringToInt: inparam non-numeric"},
    {"DigitsThenLetters", "12ab", 12, "stringToInt: Non-zero string value, Ok"},
    {"BlanksBeforeNumber", "  42", 42, "stringToInt: Non-zero string value, Ok"},
    {"Negative", "-7", -7, "stringToInt: Non-zero string value, Ok"},
    {"PlusSign", "+5", 5, "stringToInt: Non-zero string value, Ok"},
    {"LeadingZeros", "007", 7, "stringToInt: Non-zero string value, Ok"},
    {"AboveIntMax", "99999999999", INT_MAX, "stringToInt: Non-zero string value, Ok"},
    {"BelowIntMin", "-99999999999", INT_MIN, "stringToInt: Non-zero string value, Ok"},
};

class StringToIntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(StringToIntTable, ConvertsWithDiagnostic) {
    const IntCase& c = GetParam();
    std::string message;
    EXPECT_EQ(stringToInt(c.text, message), c.value);
    EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringToIntTable, ::testing::ValuesIn(kIntCases),
                         kxtest::PrintedCaseName());

}  // namespace
