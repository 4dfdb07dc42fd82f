// The device's status and mode in words: one text for every value a status
// message can carry, none for the others.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/device_status.h"

namespace {

// Drives two lookups, one for the status and one for the mode, through a single table. Each row
// carries the function to call, the value and the expected text, so the one parameterised test
// needs no knowledge of which lookup it runs. A new value needs only a new row.
struct WordsCase {
    const char* name;
    const char* (*words)(int);  // deviceStatusText or deviceModeText
    int value;
    const char* text;  // null: no words for the value
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const WordsCase& c, std::ostream* os) {
    *os << c.name;
}

// The result becomes part of the test name, so row names must be unique and made of letters and
// digits.
std::string caseName(const testing::TestParamInfo<WordsCase>& info) {
    return info.param.name;
}

class DeviceStatusWords : public testing::TestWithParam<WordsCase> {};

TEST_P(DeviceStatusWords, HaveTheirText) {
    const WordsCase& c = GetParam();
    const char* text = c.words(c.value);
    // A row without text demands a null pointer; an empty string would fail.
    if (c.text == nullptr) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
    }
}

// Both lookups are tried just outside their known values as well: -1 and 4 for the status, -1 and
// 2 for the mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceStatusWords,
    testing::Values(WordsCase{"ReadyPayinEnabled", deviceStatusText, DEVICE_READY_PAYIN_ENABLED,
                              "ready, pay-in enabled"},
                    WordsCase{"Busy", deviceStatusText, DEVICE_BUSY, "busy"},
                    WordsCase{"Error", deviceStatusText, DEVICE_ERROR, "error"},
                    WordsCase{"ReadyPayinDisabled", deviceStatusText, DEVICE_READY_PAYIN_DISABLED,
                              "ready, pay-in disabled"},
                    WordsCase{"StatusBeforeTheFirstMessage", deviceStatusText, -1, nullptr},
                    WordsCase{"StatusNextDigit", deviceStatusText, 4, nullptr},
                    WordsCase{"StatusLastDigit", deviceStatusText, 9, nullptr},
                    WordsCase{"Closed", deviceModeText, DEVICE_CLOSED, "closed"},
                    WordsCase{"Open", deviceModeText, DEVICE_OPEN, "open"},
                    WordsCase{"ModeBeforeTheFirstMessage", deviceModeText, -1, nullptr},
                    WordsCase{"ModeNextDigit", deviceModeText, 2, nullptr}),
    caseName);

}  // namespace
