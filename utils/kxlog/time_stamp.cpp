/*
 * Converts between clock text and milliseconds since midnight by reading fixed-width digit groups
 * at fixed offsets. Both parsers give -1 for text that does not fit, and formatClock turns a
 * negative time into blanks.
 */
#include "utils/kxlog/time_stamp.h"

#include <cstdio>

namespace kxlog {

namespace {

// Leaves value untouched unless all count digits are there.
bool digitsAt(const std::string& text, std::size_t pos, std::size_t count, long& value) {
    if (pos + count > text.size())
        return false;
    long result = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    value = result;
    return true;
}

}  // namespace

long parseClock(const std::string& text, std::size_t pos) {
    long h = 0, m = 0, s = 0, ms = 0;
    // The length test must stand before the first text[pos + 2], since the later index reads rely
    // on it.
    if (!digitsAt(text, pos, 2, h) || pos + 12 > text.size() || text[pos + 2] != ':' ||
        !digitsAt(text, pos + 3, 2, m) || text[pos + 5] != ':' || !digitsAt(text, pos + 6, 2, s) ||
        text[pos + 8] != '.' || !digitsAt(text, pos + 9, 3, ms)) {
        return -1;
    }
    if (h > 23 || m > 59 || s > 60)
        return -1;
    // "12:00:01.234" gives (720 * 60 + 1) * 1000 + 234 = 43201234.
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

long parseClockOption(const std::string& text) {
    long h = 0, m = 0, s = 0, ms = 0;
    if (text.size() < 5 || !digitsAt(text, 0, 2, h) || text[2] != ':' || !digitsAt(text, 3, 2, m))
        return -1;
    if (text.size() > 5) {
        if (text.size() < 8 || text[5] != ':' || !digitsAt(text, 6, 2, s))
            return -1;
        // Only lengths 5, 8 and 12 pass, so a fraction needs exactly three digits.
        if (text.size() > 8 && (text.size() != 12 || text[8] != '.' || !digitsAt(text, 9, 3, ms)))
            return -1;
    }
    if (h > 23 || m > 59 || s > 59)
        return -1;
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

std::string formatClock(long ms) {
    if (ms < 0)
        return "            ";
    // Twelve blanks, as wide as a formatted time, keep the columns aligned.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld.%03ld", (ms / 3600000) % 100,
                  (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
    return buffer;
}

}  // namespace kxlog
