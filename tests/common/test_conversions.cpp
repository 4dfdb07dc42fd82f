// num2str, itostr, itoa, kxSleep, the status names and the version texts.
#include <chrono>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "common/conversions.h"
#include "common/kxstatus.h"
#include "common/version.h"

namespace {

// Pins the exact results of small helpers at their edges: the extreme integers, a null buffer,
// zero and negative widths or waits, and codes outside the named range. The tests share no state
// and can run in any order.
TEST(Num2Str, PadsOnTheLeftAndNeverShortens) {
    EXPECT_EQ(num2str(4, 7), "0007");
    EXPECT_EQ(num2str(2, 12345), "12345");
    EXPECT_EQ(num2str(8, 0), "00000000");
    EXPECT_EQ(num2str(8, 99999999), "99999999");
    // A width of zero or less means no padding.
    EXPECT_EQ(num2str(0, 5), "5");
    EXPECT_EQ(num2str(-3, 5), "5");
    // The sign counts towards the width and stays in front of the zeros: four characters in all.
    EXPECT_EQ(num2str(4, -5), "-005");
    // The one value whose negation does not fit in long long.
    EXPECT_EQ(num2str(1, LLONG_MIN), "-9223372036854775808");
}

TEST(Itostr, DecimalText) {
    EXPECT_EQ(itostr(0), "0");
    EXPECT_EQ(itostr(-42), "-42");
    EXPECT_EQ(itostr(LLONG_MAX), "9223372036854775807");
}

TEST(Itoa, WritesDecimalIgnoringBase) {
    // Just enough for INT_MIN: 11 characters and the terminating NUL.
    char buffer[12];
    // Compares addresses: the function returns the caller's own buffer.
    EXPECT_EQ(itoa(255, buffer, 16), buffer);
    EXPECT_STREQ(buffer, "255");
    EXPECT_STREQ(itoa(INT_MIN, buffer, 10), "-2147483648");
    EXPECT_EQ(itoa(5, nullptr, 10), nullptr);
}

TEST(KxSleep, SleepsAtLeastTheAskedTime) {
    const auto start = std::chrono::steady_clock::now();
    kxSleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    kxSleep(0);
    kxSleep(-100);  // returns at once instead of sleeping for ages
}

TEST(StatusNames, AllCodesNamed) {
    EXPECT_STREQ(kxStatusName(KX_STATUS_OK), "KX_STATUS_OK");
    EXPECT_STREQ(kxStatusName(KX_STATUS_INPUT_PARAM_ERROR), "KX_STATUS_INPUT_PARAM_ERROR");
    EXPECT_STREQ(kxStatusName(KX_STATUS_NOT_SUPPORTED), "KX_STATUS_NOT_SUPPORTED");
    // One past KX_STATUS_NOT_SUPPORTED (12), the highest code checked here.
    EXPECT_STREQ(kxStatusName(13), "KX_STATUS_UNKNOWN");
    EXPECT_STREQ(kxStatusName(-1), "KX_STATUS_UNKNOWN");
    EXPECT_EQ(KX_STATUS_NOT_SUPPORTED, 12);
    EXPECT_STREQ(KX_TEXT_PAYOUT_LIMIT, "Payout larger than allowed limit per time unit");
}

TEST(VersionTexts, BothLibraries) {
    EXPECT_EQ(getKXLogicsLibraryVersion(), "Version: 2.4.2.5");
    EXPECT_EQ(getKXLogicsLibraryVersion("any application"), "Version: 2.4.2.5");
    EXPECT_EQ(getWirelloLibraryVersion(nullptr), "Version: 1.4.5.0");
}

}  // namespace
