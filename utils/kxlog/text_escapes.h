// Bytes of log texts. The logs write texts as they are, but a logger may write
// control bytes escaped (\x1c, \n, \\); the reader takes both forms.
#pragma once

#include <string>

namespace kxlog {

// The field separator of request and answer texts.
constexpr char FS = '\x1c';

// True for a text of one or more ASCII digits and nothing else.
bool allDigits(const std::string& text);

// Undoes \xNN, \n, \r, \t and \\ escapes; anything else stays as it is.
std::string unescapeLogText(const std::string& text);
// The text for a terminal: printable ASCII as it is, every other byte as \xNN.
std::string printable(const std::string& text);
// A text for a kxsim control line: printable, with backslashes doubled.
std::string scriptText(const std::string& text);

}  // namespace kxlog
