// Copying result texts into caller-owned character buffers.
//
// The interface passes no buffer length with its text outputs; the capacities the
// caller must provide are fixed in kxlogics.h. Every copy here is bounded by such a
// capacity, cuts a longer text and always terminates the buffer.
#pragma once

#include <cstddef>
#include <string>

#include "kxlogics.h"

// Characters a `message` buffer holds, the terminator included.
constexpr std::size_t KX_MESSAGE_CAPACITY = KX_MESSAGE_BUFFER_SIZE;

// Copies at most capacity-1 characters of text into dst and terminates it.
// A null dst or a capacity of 0 leaves everything untouched.
void kxCopyText(char* dst, std::size_t capacity, const std::string& text);

// Translates text through KXLangSupport::getText and copies the result into a
// message buffer of KX_MESSAGE_CAPACITY characters. A null message is a no-op.
void kxSetMessage(char* message, const std::string& text);
