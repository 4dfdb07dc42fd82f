// Every kind of device message, received by the protocol thread: the status
// and mode the driver keeps, the message it hands to the callback, and its log
// line, against the shared reader's view of the same message.
#include <gtest/gtest.h>

#include "common/device_message.h"
#include "driver/driver_globals.h"
#include "link_fixture.h"
#include "support/case_names.h"
#include "support/device_message_cases.h"

using namespace drivertest;

namespace {

class DriverMessageContract : public LinkTest,
                              public ::testing::WithParamInterface<kxtest::DeviceMessageCase> {};

TEST_P(DriverMessageContract, KeepsTheReadersStatusAndModeAndDeliversTheMessage) {
    const kxtest::DeviceMessageCase& c = GetParam();
    const MessageReader message(c.text);
    // Characters no message has: what the driver keeps comes from this message.
    KX_Status = '#';
    KX_Mode = '#';

    deviceReports(c.text);

    EXPECT_EQ(Recorder::instance().messages().back(), c.text);
    if (message.hasHead()) {
        EXPECT_EQ(KX_Status.load(), message.statusDigit());
        EXPECT_EQ(KX_Mode.load(), message.modeDigit());
    } else {
        // The reply's scramble and short or unknown messages carry no status.
        EXPECT_EQ(KX_Status.load(), '#');
        EXPECT_EQ(KX_Mode.load(), '#');
    }
    const bool known = carriesStatus(message.type()) || message.type() == MESSAGE_VERIFY_REPLY;
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_EQ(log.find(" <- " + c.text) != std::string::npos, known) << log;
}

// While a payout is under way the amount of every message but the rest message
// (which ends the zeroing) and the verification reply (whose scramble stands
// there) reaches the callback as zeros; every other field stays as it was.
TEST_P(DriverMessageContract, ZeroesTheReadersAmountWhileAPayoutIsUnderWay) {
    const kxtest::DeviceMessageCase& c = GetParam();
    const MessageReader sent(c.text);
    fZeroAmount = true;

    deviceReports(c.text);

    const MessageReader delivered(Recorder::instance().messages().back());
    ASSERT_EQ(delivered.size(), sent.size());
    const bool zeroed = sent.type() != MESSAGE_REST && sent.type() != MESSAGE_VERIFY_REPLY;
    EXPECT_EQ(delivered.amountField(),
              zeroed ? std::string(sent.amountField().size(), '0') : sent.amountField());
    EXPECT_EQ(delivered.type(), sent.type());
    EXPECT_EQ(delivered.statusDigit(), sent.statusDigit());
    EXPECT_EQ(delivered.modeDigit(), sent.modeDigit());
    EXPECT_EQ(delivered.information(), sent.information());
    EXPECT_EQ(fZeroAmount.load(), sent.type() != MESSAGE_REST);
}

INSTANTIATE_TEST_SUITE_P(Messages, DriverMessageContract,
                         ::testing::ValuesIn(kxtest::deviceMessageCases()),
                         kxtest::PrintedCaseName());

}  // namespace
