// Every kind of device message, taken in by the session logic: how
// formatCallbackArg splits it and what callbackfunc stores, against the shared
// reader's view of the same message.
#include "common/device_message.h"
#include "common/device_status.h"
#include "logic_test_support.h"
#include "support/case_names.h"
#include "support/device_message_cases.h"

using namespace logictest;

namespace {

// Runs each shared device message through the session logic twice, once by calling
// formatCallbackArg directly and once through deliver, which ends in the global callback values. A
// MessageReader over the same text supplies the expected values, so a new case needs no
// hand-written results beyond its logicTakes flag, which tells whether the logic accepts the
// message.
class LogicMessageContract : public LogicTest,
                             public ::testing::WithParamInterface<kxtest::DeviceMessageCase> {};

TEST_P(LogicMessageContract, SplitsAtTheReadersPlaces) {
    const kxtest::DeviceMessageCase& c = GetParam();
    const MessageReader message(c.text);
    std::string type;
    int amount = 0;
    int status = 0;
    int mode = 0;
    std::string text;
    const short result = formatCallbackArg(c.text, type, amount, status, mode, text);
    // Compares two truths: acceptance must match the flag in both directions. A mismatch ends the
    // test, as the outputs below mean something only for an accepted message.
    ASSERT_EQ(result == KX_STATUS_OK, c.logicTakes);
    if (!c.logicTakes)
        return;
    EXPECT_EQ(type, message.typeText());
    if (carriesStatus(message.type())) {
        EXPECT_EQ(amount, message.amountValue());
        EXPECT_EQ(status, message.statusValue());
        EXPECT_EQ(mode, message.modeValue());
        EXPECT_EQ(text, message.information());
    } else if (message.type() == MESSAGE_VERIFY_REPLY) {
        // A verify reply is not split into fields; everything after the type arrives as one text.
        EXPECT_EQ(text, message.afterType());
    } else {
        EXPECT_EQ(amount, 0);
        EXPECT_EQ(text, "");
    }
}

TEST_P(LogicMessageContract, StoresTheReadersValues) {
    const kxtest::DeviceMessageCase& c = GetParam();
    const MessageReader message(c.text);
    // Marker values show whether a message wrote these globals or left them alone.
    g_encryptedKXTimestamp.set("before");
    g_masterVersion.set("before");
    g_supportedCommands.set("before");

    deliver(c.text);

    if (!c.logicTakes) {
        // A refused message leaves an error status and an empty command.
        EXPECT_EQ(g_nLastCallbackStatus.load(), DEVICE_ERROR);
        EXPECT_EQ(g_strLastCallbackCmd.get(), "");
        return;
    }
    EXPECT_EQ(g_strLastCallbackCmd.get(), message.typeText());
    if (carriesStatus(message.type())) {
        EXPECT_EQ(g_nLastCallbackStatus.load(), message.statusValue());
        EXPECT_EQ(g_nLastCallbackMode.load(), message.modeValue());
        if (message.type() == MESSAGE_REST)
            EXPECT_EQ(g_nLastCmessageRest.load(), message.amountValue());
        else
            EXPECT_EQ(g_nAmountPayedIn.load(), message.amountValue());
    } else if (message.type() == MESSAGE_VERIFY_REPLY) {
        EXPECT_EQ(g_encryptedKXTimestamp.get(), message.reply());
        // The limits differ by one: a message of exactly MESSAGE_COMMANDS_AT characters stores the
        // version but leaves the commands at "before".
        EXPECT_EQ(g_masterVersion.get(), message.size() >= MESSAGE_COMMANDS_AT
                                             ? message.versionMajor() + "." + message.versionMinor()
                                             : std::string("before"));
        EXPECT_EQ(g_supportedCommands.get(),
                  message.size() > MESSAGE_COMMANDS_AT ? message.commands() : "before");
    } else {
        // An accepted type that carries no status still reads as DEVICE_ERROR, with mode 0.
        EXPECT_EQ(g_nLastCallbackStatus.load(), DEVICE_ERROR);
        EXPECT_EQ(g_nLastCallbackMode.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, LogicMessageContract,
                         ::testing::ValuesIn(kxtest::deviceMessageCases()),
                         kxtest::PrintedCaseName());

}  // namespace
