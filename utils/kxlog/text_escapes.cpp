/*
 * Makes log bytes fit for output as ASCII: bytes outside 0x20 to 0x7e become \xNN, either for a
 * reader or, with stricter escaping, for a kxsim control line. A digit test lets callers check a
 * field before they convert it to a number.
 */
#include "utils/kxlog/text_escapes.h"

#include <cstdio>

namespace kxlog {

namespace {

std::string hexByte(unsigned char c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
    return buffer;
}

}  // namespace

bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash passes through unchanged, so a literal "\x02" in the text looks the same as
        // an escaped byte 2.
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            out += hexByte(byte);
        }
    }
    return out;
}

std::string scriptText(const std::string& text) {
    // Blanks at either end would be lost when kxsim reads the line.
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == ' ' && (first == std::string::npos || i < first || i > last)) {
            // Only blanks at the ends are escaped: " a b " becomes "\x20a b\x20". In a text of
            // blanks alone, all of them are.
            out += "\\x20";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            out += hexByte(byte);
        }
    }
    return out;
}

}  // namespace kxlog
