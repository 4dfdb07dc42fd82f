/*
 * Turns message text into checked link frames by folding the text into a check byte and wrapping
 * it in control bytes, and separately renders raw bytes as readable text for display.
 */
#include "sim/link_bytes.h"

namespace kxsim {

unsigned char frameCheckByte(const std::string& text) {
    unsigned char check = 0;
    for (const char c : text) {
        check ^= static_cast<unsigned char>(c);
    }
    // Folding in ETX means an empty text gives 0x03, and "a" (0x61) gives 0x62.
    return static_cast<unsigned char>(check ^ static_cast<unsigned char>(ETX));
}

std::string buildFrame(const std::string& text) {
    std::string frame;
    frame.reserve(text.size() + 3);
    frame.push_back(STX);
    frame += text;
    frame.push_back(ETX);
    // The check byte can equal a control byte: "aa" cancels to 0, leaving 0x03, the same as ETX.
    // It is known only by its place after the ETX.
    frame.push_back(static_cast<char>(frameCheckByte(text)));
    return frame;
}

std::string controlName(char byte) {
    switch (byte) {
        case STX:
            return "STX";
        case ETX:
            return "ETX";
        case EOT:
            return "EOT";
        case ENQ:
            return "ENQ";
        case ACK:
            return "ACK";
        case NAK:
            return "NAK";
        default:
            return std::string();
    }
}

std::string hexByte(unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
    return hex;
}

std::string printable(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping the backslash keeps output unambiguous: byte 0x02 shows as \x02, while those
        // four literal characters show as \\x02.
        if (c == '\\' || c == '"') {
            shown.push_back('\\');
            shown.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(c);
        } else {
            shown += "\\x" + hexByte(byte);
        }
    }
    return shown;
}

}  // namespace kxsim
