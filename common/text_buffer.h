// Copying result texts into caller-owned character buffers.
//
// The interface passes no buffer length with its text outputs; the capacities the
// caller must provide (in bytes) are fixed in kxlogics.h. Every copy here is bounded
// by such a capacity, cuts a longer text and always terminates the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "kxlogics.h"

// Bytes a `message` buffer holds, the terminator included.
constexpr std::size_t KX_MESSAGE_CAPACITY = KX_MESSAGE_BUFFER_SIZE;

// Copies at most capacity-1 bytes of text into dst and terminates it. A text that
// does not fit is cut there, or, when the text is valid UTF-8, before the character
// that would not fit whole (bytes of other texts are copied as they are). A null
// dst or a capacity of 0 leaves everything untouched.
void kxCopyText(char* dst, std::size_t capacity, const std::string& text);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF); plain ASCII is.
bool kxIsValidUtf8(const std::string& text);

// Translates text through KXLangSupport::getText and copies the result into a
// message buffer of KX_MESSAGE_CAPACITY bytes. A null message is a no-op.
void kxSetMessage(char* message, const std::string& text);

// The text as a terminated buffer of N bytes (cut as kxCopyText cuts), for a
// callback parameter of fixed size.
template <std::size_t N>
std::array<char, N> kxTextBuffer(const std::string& text) {
    std::array<char, N> buffer{};
    kxCopyText(buffer.data(), N, text);
    return buffer;
}

// A caller's text, or the empty text for a null pointer.
inline std::string kxTextOrEmpty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}
