/*
 * Puts texts into fixed buffers without splitting a UTF-8 character. kxSetMessage translates and
 * passes the result to kxCopyText, which runs the UTF-8 check only when a text has to be cut.
 */
#include "common/text_buffer.h"

#include <algorithm>

#include "common/KXLangSupport.h"

bool kxIsValidUtf8(const std::string& text) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Only the second byte's limits depend on the lead byte: E0 80 and F0 80 would begin
        // overlong forms, ED A0 a surrogate, F4 90 a value above U+10FFFF.
        unsigned char low = 0x80;  // range of the second byte (overlongs, surrogates)
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // A continuation byte (80 to BF), C0, C1 and F5 to FF cannot begin a character.
            return false;
        }
        // Tested before the following bytes are read, so a character broken off at the end of the
        // text is refused without reading past it.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

void kxCopyText(char* dst, std::size_t capacity, const std::string& text) {
    if (dst == nullptr || capacity == 0) {
        return;
    }
    std::size_t count = std::min(text.size(), capacity - 1);
    // text[count] is the first byte left out. With capacity 5, "abc" followed by C3 A9 starts at
    // count 4, on A9; one step back reaches the lead byte C3, and "abc" is copied.
    if (count < text.size() && kxIsValidUtf8(text)) {
        // Never end on part of a character: step back over its continuation bytes
        // and its lead byte.
        while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) {
            --count;
        }
    }
    std::copy_n(text.data(), count, dst);
    dst[count] = '\0';
}

void kxSetMessage(char* message, const std::string& text) {
    if (message == nullptr) {
        return;
    }
    kxCopyText(message, KX_MESSAGE_CAPACITY, KXLangSupport::getText(text));
}
