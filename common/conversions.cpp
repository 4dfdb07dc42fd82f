/*
 * Turns integers into decimal text, with optional zero padding, and pauses the calling thread.
 */
#include "common/conversions.h"

#include <chrono>
#include <thread>

std::string num2str(int width, long long value) {
    std::string digits = itostr(value);
    std::string sign;
    if (!digits.empty() && digits.front() == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    // A negative width must become 0 first; converted to the unsigned size it would ask for an
    // enormous padding.
    const auto wanted = static_cast<std::string::size_type>(width > 0 ? width : 0);
    const std::string::size_type used = sign.size() + digits.size();
    if (used < wanted) {
        digits.insert(0, wanted - used, '0');
    }
    return sign + digits;
}

std::string itostr(long long value) {
    return std::to_string(value);
}

char* itoa(int i, char* buffer, int /*base*/) {
    if (buffer == nullptr) {
        return buffer;
    }
    const std::string text = std::to_string(i);
    // copy() writes no terminator, so the next line must. The longest 32-bit text, "-2147483648",
    // takes 11 characters plus that zero.
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

void kxSleep(int ms) {
    if (ms <= 0) {
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
