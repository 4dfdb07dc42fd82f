// How log lines carry control bytes: the loggers of both libraries write them
// escaped, so that one entry is always one line, and the log reader turns the
// escapes back into bytes. Both sides use these functions.
#pragma once

#include <cstddef>
#include <string>

// The value of a hexadecimal digit (either case), or -1.
int kxHexDigitValue(char c);

// Appends text to line with every control byte written as an escape ("\n",
// "\r", "\x1b" and so on), so that one entry is always one line and no terminal
// sequence reaches a reader of the file. The tab and the field separator 0x1C
// (which request and answer texts hold) stay as they are.
void kxAppendLogEscaped(std::string& line, const char* data, std::size_t length);

// Undoes \xNN, \n, \r, \t and \\ escapes; anything else stays as it is.
std::string kxUnescapeLogText(const std::string& text);
