// The device verification scramble.
//
// The host sends a 17-character time-stamp challenge; a genuine device answers with
// the scramble of it. The logic library computes the same function locally and
// compares, so both sides must use this one implementation.
#pragma once

#include <string>

// Scrambles every byte of challenge into a printable character ('!' .. '~').
// For the challenge bytes c[0..n-1] with byte sum S, position i gets the key
// k = (S + 31*i + 7) mod 94 and becomes 33 + ((c[i] - 33 + k) mod 94).
// The result has as many characters as the challenge (17 for a real challenge);
// an empty challenge gives an empty result.
std::string kxScramble(const std::string& challenge);
