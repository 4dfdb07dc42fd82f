/*
 * Turns digit text into a number; the nine-digit cap keeps result at or below 999999999, so long
 * cannot overflow before maximum is checked.
 */
#include "sim/number_text.h"

namespace kxsim {

bool readNumber(const std::string& text, long maximum, long& value) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    long result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    if (result > maximum) {
        return false;
    }
    value = result;
    return true;
}

}  // namespace kxsim
