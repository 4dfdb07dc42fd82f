/*
 * Builds callback lines as strings without printing them; the line end is already included, so a
 * caller writes them with fputs rather than puts.
 */
#include "clients/callback_lines.h"

#include <cstddef>

#include "clients/library_text.h"

namespace {

// Reading limit handed to libraryText; it must not exceed the buffer behind the pointer.
constexpr std::size_t ERROR_TEXT_CAPACITY = 128;
constexpr std::size_t CALLBACK_TEXT_CAPACITY = 64;

}  // namespace

std::string errorCallbackLine(int errorCode, const char* errorText) {
    return "error_callbfunc: Errorcode: " + std::to_string(errorCode) +
           ", Errortext: " + libraryText(errorText, ERROR_TEXT_CAPACITY) + "\n";
}

std::string warningMessageLine(const char* warningMessage) {
    return "warningMessage: " + libraryText(warningMessage, CALLBACK_TEXT_CAPACITY) + "\n";
}

std::string cashSessionCallbackLine(short infoType, int amount) {
    return "cashsession_callbfunc: infoType: " + std::to_string(infoType) +
           ", amount: " + std::to_string(amount) + "\n";
}
