// Requests in plain words: the request texts from the logic library to the driver
// ("f", FS, amounts, ...), the frames the driver sends to the device ("F0000138..."),
// and the driver's answers ("f", FS, "0" or "X", FS, a text).
#pragma once

#include <string>

namespace kxlog {

// "payout 13.80, deposit 32.50, id \"sale-1\"" for a request text.
std::string describeRequest(const std::string& text, int decimals);
// The same for a device frame text (capital letter, fixed fields, no separators).
std::string describeFrame(const std::string& text, int decimals);

// The request of a letter in short: "payout", "enable pay-in"; "request" for an
// unknown one.
std::string requestName(char letter);

// Whether the text is an answer: a letter or "X", FS, then a digit or a text.
bool isAnswerText(const std::string& text);
// "done", "refused: device busy", "failed: KX timed out", ...
std::string describeAnswer(const std::string& text);

}  // namespace kxlog
