// Picking fields out of settings strings such as "Type:RS232;Name:/dev/ttyUSB0".
//
// A field is a tag immediately followed by its value, ended by ';' or by the end of
// the text. The functions write a diagnostic into `message` and never fail otherwise.
#pragma once

#include <string>

// What getSettingsTag returns when it finds no value.
inline constexpr const char* GETSETTINGSTAGINVALID = "GETSETTINGSTAGINVALID";

// Value of the first occurrence of field (case-sensitive, also inside a longer tag) up
// to the next ';' or the end; "" when ';' follows the tag at once. GETSETTINGSTAGINVALID
// with a diagnostic in message when settings is empty, the tag is missing or it ends the
// text. message is unchanged on success.
std::string getSettingsTag(const std::string& field, const std::string& settings,
                           std::string& message);

// getSettingsTag turned into a number with stringToInt; -1 when there is no value.
int getSettingsTagInt(const std::string& field, const std::string& settings, std::string& message);

// atoi-style conversion (leading white space, optional sign, digits up to the first
// other character; values beyond int are clamped). A text of only '0' gives 0; an
// empty text or one that converts to 0 otherwise gives -1. message says which case.
int stringToInt(const std::string& strNum, std::string& message);

// atoi semantics without undefined behaviour: leading white space, optional sign, the
// digits up to the first other character, clamped to the range of int; 0 without digits.
int kxAtoi(const std::string& text);
