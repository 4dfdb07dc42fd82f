// The public header: valid C (header_check.c) with the declared types, and usable from
// C++ with C linkage.
#include <type_traits>

#include <gtest/gtest.h>

#include "kxlogics.h"

extern "C" int kxHeaderCheckC(void);

namespace {

TEST(PublicHeader, CompilesAsCWithExactTypes) {
    EXPECT_EQ(kxHeaderCheckC(), 1);
}

TEST(PublicHeader, SameTypesSeenFromCxx) {
    static_assert(std::is_same_v<decltype(&payout2KX), short (*)(int, int, char*, int*, char*)>);
    static_assert(std::is_same_v<CLevelWarningBackFunc,
                                 void (*)(short, long, short, char*, char*, char*, char*)>);
    static_assert(sizeof(short) == 2 && sizeof(int) == 4 && sizeof(long) == 8,
                  "the interface assumes LP64");
    EXPECT_EQ(static_cast<int>(KX_STATUS_NOT_SUPPORTED), 12);
}

}  // namespace
