/*
 * Maps each byte of a challenge to a printable character, using a key made from the byte's
 * position and the sum of all bytes.
 */
#include "common/scramble.h"

namespace {

constexpr long kPrintableCount = 94;  // '!' (33) .. '~' (126)
constexpr long kFirstPrintable = 33;

// The % operator keeps the sign of value, which a byte below 33 can make negative: -1 with modulus
// 94 gives 93.
long positiveModulo(long value, long modulus) {
    const long rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

}  // namespace

std::string kxScramble(const std::string& challenge) {
    long sum = 0;
    for (const char c : challenge) {
        sum += static_cast<unsigned char>(c);
    }

    std::string scrambled;
    scrambled.reserve(challenge.size());
    for (std::size_t i = 0; i < challenge.size(); ++i) {
        // For the one-byte challenge "A" (65) the key is (65 + 0 + 7) mod 94 = 72; then 32 + 72 =
        // 104 leaves 10, and 33 + 10 = 43 is '+'.
        const long key = positiveModulo(sum + 31L * static_cast<long>(i) + 7, kPrintableCount);
        const long byte = static_cast<unsigned char>(challenge[i]);
        const long mapped =
            kFirstPrintable + positiveModulo(byte - kFirstPrintable + key, kPrintableCount);
        scrambled.push_back(static_cast<char>(mapped));
    }
    return scrambled;
}
