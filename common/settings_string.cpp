/*
 * Cuts a value out of a settings text by plain search and converts it to a number without
 * overflow. getSettingsTagInt chains the two steps, and stringToInt settles the cases that kxAtoi
 * alone would all report as 0. A text may itself hold -1, so only the message tells that value
 * from a failure.
 */
#include "common/settings_string.h"

#include <cctype>
#include <climits>

std::string getSettingsTag(const std::string& field, const std::string& settings,
                           std::string& message) {
    if (settings.empty()) {
        message = "getSettingsTag: Input string too small";
        return GETSETTINGSTAGINVALID;
    }
    const std::string::size_type tagPos = settings.find(field);
    if (tagPos == std::string::npos) {
        message = "getSettingsTag: Field name not found.";
        return GETSETTINGSTAGINVALID;
    }
    // The search knows no field borders, so the colon has to be part of field: in
    // "Type:RS232;Name:x", "Type:" gives "RS232" but "Type" gives ":RS232".
    const std::string::size_type valueStart = tagPos + field.size();
    if (valueStart >= settings.size()) {
        message = "getSettingsTag: Find field value failed.";
        return GETSETTINGSTAGINVALID;
    }
    const std::string::size_type end = settings.find(';', valueStart);
    if (end == std::string::npos) {
        return settings.substr(valueStart);
    }
    return settings.substr(valueStart, end - valueStart);
}

int getSettingsTagInt(const std::string& field, const std::string& settings, std::string& message) {
    const std::string value = getSettingsTag(field, settings, message);
    // An empty value, as in "Port:;", is not the marker; it goes on to stringToInt, which returns
    // -1 with its own message.
    if (value == GETSETTINGSTAGINVALID) {
        return -1;
    }
    return stringToInt(value, message);
}

int kxAtoi(const std::string& text) {
    std::string::size_type pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Capping after each digit keeps the product within long long however long the text is,
        // and the extra 1 lets -2147483648 come out exactly. "99999999999" stays at 2147483648 and
        // is returned as 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // clamped below, no overflow
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

int stringToInt(const std::string& strNum, std::string& message) {
    if (strNum.empty()) {
        message = "stringToInt: Empty string";
        return -1;
    }
    // kxAtoi returns 0 for zero and for a text without digits, so plain zeros are settled first.
    // "000" gives 0, while "+0" and "0x1F" convert to 0 below and count as non-numeric; "12ab"
    // passes as 12.
    if (strNum.find_first_not_of('0') == std::string::npos) {
        message = "stringToInt: Zero string value, Ok";
        return 0;
    }
    const int value = kxAtoi(strNum);
    if (value == 0) {
        message = "stringToInt: inparam non-numeric";
        return -1;
    }
    message = "stringToInt: Non-zero string value, Ok";
    return value;
}
