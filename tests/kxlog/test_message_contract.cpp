// Every kind of device message, told in words by kxlog: the type, amount,
// status and mode it names, against the shared reader's view of the same
// message.
#include <gtest/gtest.h>

#include "common/device_message.h"
#include "support/case_names.h"
#include "support/device_message_cases.h"
#include "utils/kxlog/device_text.h"

namespace {

// Puts the same message text through two readers that work apart, MessageReader and
// describeDeviceMessage, and compares what they found. Each case from deviceMessageCases() brings
// the text and the opening words expected of it. The values looked for afterwards come from the
// reader, so the description has to agree with it and not only with the table.
class KxlogMessageContract : public ::testing::TestWithParam<kxtest::DeviceMessageCase> {};

TEST_P(KxlogMessageContract, NamesTheReadersFields) {
    const kxtest::DeviceMessageCase& c = GetParam();
    const MessageReader message(c.text);
    const std::string words = kxlog::describeDeviceMessage(c.text, 2);
    // rfind with position 0 can match only at the very start, so the description must begin with
    // the expected words; more may follow them.
    EXPECT_EQ(words.rfind(c.kxlogWords, 0), 0u) << words;
    // A negative amount, status or mode skips these checks and leaves the message to the version
    // branch.
    if (message.hasHead() && message.amountValue() >= 0 && message.statusValue() >= 0 &&
        message.modeValue() >= 0) {
        EXPECT_NE(words.find(kxlog::formatAmount(message.amountValue(), 2)), std::string::npos)
            << words;
        EXPECT_NE(words.find(kxlog::statusWords(message.statusDigit())), std::string::npos)
            << words;
        EXPECT_NE(words.find(message.modeValue() == 1 ? "session open" : "session closed"),
                  std::string::npos)
            << words;
    } else if (message.type() == MESSAGE_VERIFY_REPLY && message.size() >= MESSAGE_COMMANDS_AT) {
        EXPECT_NE(words.find("version " + message.versionMajor() + "." + message.versionMinor()),
                  std::string::npos)
            << words;
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, KxlogMessageContract,
                         ::testing::ValuesIn(kxtest::deviceMessageCases()),
                         kxtest::PrintedCaseName());

}  // namespace
