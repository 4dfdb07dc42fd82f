// The verification scramble shared by the logic library and the simulator.
#include <gtest/gtest.h>

#include <string>

#include "common/scramble.h"

namespace {

TEST(Scramble, KnownChallenges) {
    EXPECT_EQ(kxScramble("20241231235959123"), "Qn1Rn0Pm/Op5Ps,Ll");

    const unsigned char expected[] = {0x27, 0x44, 0x65, 0x2A, 0x43, 0x63, 0x23, 0x43, 0x61,
                                      0x22, 0x41, 0x60, 0x21, 0x40, 0x5F, 0x7E, 0x3F};
    // The array has no terminating zero, so the length comes from sizeof.
    EXPECT_EQ(kxScramble("20260101000000000"),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(Scramble, EveryResultIsPrintableAndAsLongAsTheChallenge) {
    // Besides digits, the inputs cover zero bytes and 0xFF, which is negative where char is
    // signed; the count constructor keeps the zeros that a literal would end at.
    const std::string challenges[] = {
        "00000000000000000",   "99999999999999999",     "19700101000000000", "20991231235959999",
        std::string(17, '\0'), std::string(17, '\xFF'), "~~~~~~~~~~~~~~~~~",
    };
    for (const auto& challenge : challenges) {
        const std::string result = kxScramble(challenge);
        ASSERT_EQ(result.size(), challenge.size());
        for (const char c : result) {
            // A byte above 0x7F fails here if char is signed, and at the upper bound if it is not.
            EXPECT_GE(c, '!');
            EXPECT_LE(c, '~');
        }
    }
}

TEST(Scramble, DependsOnEveryPosition) {
    const std::string base = "20241231235959123";
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        // The changed character stays a digit: position 0 goes from 2 to 3, position 11 from 9 to
        // 8, where adding one would give a colon.
        changed[i] = changed[i] == '9' ? '8' : static_cast<char>(changed[i] + 1);
        EXPECT_NE(kxScramble(changed), kxScramble(base)) << "position " << i;
    }
}

TEST(Scramble, EmptyChallengeGivesEmptyResult) {
    EXPECT_EQ(kxScramble(""), "");
}

}  // namespace
