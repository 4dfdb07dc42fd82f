// The device's own messages in plain words: "a" status, "b" status with a cash
// level, cash session or error text, "c" rest, "x" verification reply.
#pragma once

#include <string>

namespace kxlog {

// An amount in the smallest unit with `decimals` digits after the point: 1870 -> 18.70.
std::string formatAmount(long long amount, int decimals);

// "status: paid in 20.00, ready, pay-in enabled, session open" and the like. A text
// that is not a well-formed message says so and shows the text.
std::string describeDeviceMessage(const std::string& text, int decimals);

// Status digit in words: 0 "ready, pay-in enabled", 1 "busy", 2 "error",
// 3 "ready, pay-in disabled".
std::string statusWords(char status);

}  // namespace kxlog
