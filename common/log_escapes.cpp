/*
 * Converts between raw bytes and the one-line form that log files hold. The writing side replaces
 * control bytes by backslash escapes; the reading side looks for a backslash and decodes what
 * follows it. Neither keeps any state between calls.
 */
#include "common/log_escapes.h"

#include "common/link_control.h"

int kxHexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void kxAppendLogEscaped(std::string& line, const char* data, std::size_t length) {
    static const char hex[] = "0123456789abcdef";
    line.reserve(line.size() + length);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; the unsigned copy above
        // keeps them from comparing as negative.
        if ((byte >= 0x20 && byte != 0x7F) || byte == '\t' || byte == FS) {
            line += static_cast<char>(byte);
        } else if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else {
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0x0F];
        }
    }
}

std::string kxUnescapeLogText(const std::string& text) {
    if (text.find('\\') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        const char next = text[i + 1];
        // Both digits must be there and be hexadecimal: \x1b becomes one byte, while \x1 at the
        // end of the text falls to the last branch and keeps its backslash.
        if (next == 'x' && i + 3 < text.size() && kxHexDigitValue(text[i + 2]) >= 0 &&
            kxHexDigitValue(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(kxHexDigitValue(text[i + 2]) * 16 +
                                            kxHexDigitValue(text[i + 3])));
            // Moves to the second digit; the loop's own step then goes past it.
            i += 3;
        } else if (next == 'n') {
            out.push_back('\n');
            ++i;
        } else if (next == 'r') {
            out.push_back('\r');
            ++i;
        } else if (next == 't') {
            out.push_back('\t');
            ++i;
        } else if (next == '\\') {
            out.push_back('\\');
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
