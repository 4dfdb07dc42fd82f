/*
 * Reads device messages by fixed character places and builds or alters them by the same places.
 * The readers go through bounds-checked accessors, so a short message yields shorter or empty
 * fields rather than an exception. The static assertions at the end tie the place constants
 * together, and the writing code relies on them.
 */
#include "common/device_message.h"

#include "common/device_status.h"

MessageReader::MessageReader(const unsigned char* bytes, std::size_t length)
    : m_text(bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), length)
                              : std::string()) {}

char MessageReader::at(std::size_t position) const {
    return position < m_text.size() ? m_text[position] : '\0';
}

// The start is checked because substr throws beyond the end; a width that runs past the end is
// simply cut short.
std::string MessageReader::field(MessageField place) const {
    return place.at < m_text.size() ? m_text.substr(place.at, place.width) : std::string();
}

std::string MessageReader::from(std::size_t position) const {
    return position < m_text.size() ? m_text.substr(position) : std::string();
}

long long MessageReader::amountValue() const {
    const std::string digits = amountField();
    // A cut-off amount is refused rather than read as a smaller number. "00001250" gives 1250, and
    // eight digits cannot overflow the result.
    if (digits.size() != MESSAGE_AMOUNT_FIELD.width) {
        return -1;
    }
    long long value = 0;
    for (const char c : digits) {
        const int digit = digitValue(c);
        if (digit < 0) {
            return -1;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string errorCodeField(const std::string& errorText) {
    return errorText.size() >= ERROR_TEXT_MIN_LENGTH
               ? errorText.substr(ERROR_TEXT_CODE_FIELD.at, ERROR_TEXT_CODE_FIELD.width)
               : std::string();
}

void zeroMessageAmount(unsigned char* bytes, std::size_t length) {
    // Covers positions 1 to 8 but stops at length: of a 5-byte message only bytes 1 to 4 change.
    for (std::size_t i = MESSAGE_AMOUNT_FIELD.at;
         i < MESSAGE_AMOUNT_FIELD.at + MESSAGE_AMOUNT_FIELD.width && i < length; ++i) {
        bytes[i] = '0';
    }
}

std::string lostConnectionMessage(const std::string& amountField, char mode) {
    // Starting from zero bytes at full length makes every place writable by index and leaves zeros
    // where amountField is too short.
    std::string message(LOST_CONNECTION_MESSAGE_LENGTH, '\0');
    message[MESSAGE_TYPE_FIELD.at] = MESSAGE_INFORMATION;
    for (std::size_t i = 0; i < MESSAGE_AMOUNT_FIELD.width && i < amountField.size(); ++i) {
        message[MESSAGE_AMOUNT_FIELD.at + i] = amountField[i];
    }
    message[MESSAGE_STATUS_FIELD.at] = deviceStatusDigit(DEVICE_ERROR);
    message[MESSAGE_MODE_FIELD.at] = mode;
    // Replaces the last 27 - 11 = 16 characters by a text of the same length, so the message keeps
    // its size.
    message.replace(MESSAGE_HEAD_LENGTH, LOST_CONNECTION_MESSAGE_LENGTH - MESSAGE_HEAD_LENGTH,
                    LOST_CONNECTION_TEXT);
    return message;
}

// The places follow each other without gaps, and the texts fill their places.
static_assert(MESSAGE_AMOUNT_FIELD.at == MESSAGE_TYPE_FIELD.at + MESSAGE_TYPE_FIELD.width);
// The head adds up as 1 + 8 = 9, 9 + 1 = 10 and 10 + 1 = 11, where the text begins.
static_assert(MESSAGE_STATUS_FIELD.at == MESSAGE_AMOUNT_FIELD.at + MESSAGE_AMOUNT_FIELD.width);
static_assert(MESSAGE_MODE_FIELD.at == MESSAGE_STATUS_FIELD.at + MESSAGE_STATUS_FIELD.width);
static_assert(MESSAGE_HEAD_LENGTH == MESSAGE_MODE_FIELD.at + MESSAGE_MODE_FIELD.width);
static_assert(MESSAGE_VERSION_MAJOR_FIELD.at == MESSAGE_REPLY_FIELD.at + MESSAGE_REPLY_FIELD.width);
static_assert(MESSAGE_VERSION_MINOR_FIELD.at ==
              MESSAGE_VERSION_MAJOR_FIELD.at + MESSAGE_VERSION_MAJOR_FIELD.width);
static_assert(MESSAGE_COMMANDS_AT ==
              MESSAGE_VERSION_MINOR_FIELD.at + MESSAGE_VERSION_MINOR_FIELD.width);
// Without this match the replace in lostConnectionMessage would change the length of the message.
static_assert(std::char_traits<char>::length(LOST_CONNECTION_TEXT) ==
              LOST_CONNECTION_MESSAGE_LENGTH - MESSAGE_HEAD_LENGTH);
static_assert(std::char_traits<char>::length(LOST_CONNECTION_TEXT_HEAD) ==
              ERROR_TEXT_CODE_FIELD.at);
// 14 + 2 = 16: a text that passes the length check in errorCodeField holds both digits of the
// code.
static_assert(ERROR_TEXT_MIN_LENGTH == ERROR_TEXT_CODE_FIELD.at + ERROR_TEXT_CODE_FIELD.width);
