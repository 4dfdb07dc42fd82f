/*
 * Copies at most capacity bytes of a text, stopping at its terminator.
 */
#include "clients/library_text.h"

#include <cstring>

std::string libraryText(const char* text, std::size_t capacity) {
    if (text == nullptr || capacity == 0) {
        return std::string();
    }
    return std::string(text, strnlen(text, capacity));
}
