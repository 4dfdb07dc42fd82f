// Reading texts that the library hands to the clients.
//
// A text from the library is data: it is copied out with a bound on the buffer it
// lives in, so a missing terminator never makes a client read past that buffer, and
// a null pointer reads as an empty text.
#pragma once

#include <cstddef>
#include <string>

std::string libraryText(const char* text, std::size_t capacity);
