// Small number-to-text conversions and a millisecond sleep.
#pragma once

#include <string>

// Decimal text of value, padded on the left with '0' to width characters; a longer
// text is never shortened. A negative value keeps its sign in front of the zeros
// (num2str(4, -5) is "-005").
std::string num2str(int width, long long value);

// Decimal text of value.
std::string itostr(long long value);

// Writes the decimal text of i into buffer (which must hold 12 characters) and returns
// buffer. The base is ignored. A null buffer is returned untouched.
char* itoa(int i, char* buffer, int base);

// Suspends the calling thread for ms milliseconds; 0 or less returns at once.
void kxSleep(int ms);
