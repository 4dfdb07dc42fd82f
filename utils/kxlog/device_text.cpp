/*
 * Puts one device message into a line of words. describeDeviceMessage checks the type and the head
 * first, then words the amount, status and mode, and for an information message picks one of three
 * readings of its text: error, cash session or cash level. Texts that fail a check are quoted in
 * the answer instead of being dropped. The functions keep no state, and amounts are shown through
 * formatAmount with the caller's number of decimals.
 */
#include "utils/kxlog/device_text.h"

#include <cctype>

#include "common/cash_level_record.h"
#include "common/device_message.h"
#include "common/device_status.h"
#include "utils/kxlog/text_escapes.h"

namespace kxlog {

namespace {

std::string trimRight(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string modeWords(char mode) {
    // Subtracting '0' turns the digit into its number; a mode without a known text is shown as the
    // character itself.
    const char* text = deviceModeText(mode - '0');
    if (text != nullptr)
        return std::string("session ") + text;
    return std::string("mode ") + mode;
}

std::string quoted(const std::string& text) {
    return "\"" + printable(text) + "\"";
}

// Fixed columns: five characters of type, eight of amount, then free text from position 13. With
// two decimals "BO/WD00005000Till" gives "cash session: back-office withdrawal 50.00 "Till"". An
// amount that is not all digits is left out, and eight digits cannot overflow stoll.
std::string sessionInfo(const std::string& info, int decimals) {
    const std::string type = info.substr(0, 5);
    if (type == "Kovan")
        return "cash session: device busy " + quoted(trimRight(info));
    const char* what = nullptr;
    if (type == "BO/WD")
        what = "back-office withdrawal";
    else if (type == "BO/RF")
        what = "back-office refill";
    else if (type == "CR/WD")
        what = "withdrawal at the register";
    else if (type == "CR/RF")
        what = "refill at the register";
    if (what == nullptr)
        return "cash session: unknown type " + quoted(trimRight(info));
    std::string amount = info.size() > 5 ? info.substr(5, 8) : std::string();
    std::string text = std::string("cash session: ") + what;
    if (allDigits(amount))
        text += " " + formatAmount(std::stoll(amount), decimals);
    if (info.size() > 13 && !trimRight(info.substr(13)).empty())
        text += " " + quoted(trimRight(info.substr(13)));
    return text;
}

const char* rejection(KxLevelRecordFault fault) {
    switch (fault) {
        case KxLevelRecordFault::WrongLength:
            return "shorter than 16 characters";
        case KxLevelRecordFault::NotNumeric:
            return "not starting with a digit";
        case KxLevelRecordFault::BadDenomination:
            return "no denomination value";
        case KxLevelRecordFault::BadCount:
            return "the count is not a number";
        case KxLevelRecordFault::None:
            break;
    }
    return "";
}

// A cash-level record as the logic library classifies it, in the words of its
// level warning: "10 Low (5 Left)", "0,50 Empty", "100 High (EUR)".
std::string cashLevel(const std::string& info, int decimals) {
    const std::string record = trimRight(info);
    const std::string shown = record.empty() ? std::string() : " (" + quoted(record) + ")";
    KxLevelRecord level;
    // The classifier gets info with its trailing blanks, since a record can be refused for its
    // length; the trimmed copy is only for display.
    const KxLevelRecordFault fault = kxClassifyLevelRecord(info, decimals, level);
    if (fault != KxLevelRecordFault::None)
        return std::string("cash level: not taken by the library (") + rejection(fault) + ")" +
               shown;
    return "cash level: " + printable(kxLevelWarningMessage(level, level.typeKey, "Left")) +
           ", value " + formatAmount(level.denomination, decimals) + shown;
}

}  // namespace

// Zeros are put in front until a digit is left before the point: 5 with two decimals becomes "005"
// and then "0.05". The sign is taken off in unsigned arithmetic because negating the smallest long
// long would overflow. With decimals at zero or below no point is set.
std::string formatAmount(long long amount, int decimals) {
    const bool negative = amount < 0;
    unsigned long long value = negative ? 0ULL - static_cast<unsigned long long>(amount)
                                        : static_cast<unsigned long long>(amount);
    std::string digits = std::to_string(value);
    if (decimals > 0) {
        while (digits.size() <= static_cast<std::size_t>(decimals))
            digits.insert(digits.begin(), '0');
        digits.insert(digits.end() - decimals, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string statusWords(char status) {
    const char* text = deviceStatusText(status - '0');
    if (text != nullptr)
        return text;
    return std::string("status ") + printable(std::string(1, status));
}

std::string describeDeviceMessage(const std::string& text, int decimals) {
    const MessageReader message(text);
    if (message.size() == 0)
        return "empty message";
    const char type = message.type();
    if (type == MESSAGE_VERIFY_REPLY) {
        // The reply is described as far as its length reaches: the version needs
        // MESSAGE_COMMANDS_AT characters, the commands at least one more.
        if (message.size() < VERIFY_REPLY_MIN_LENGTH)
            return "malformed verification reply " + quoted(text);
        std::string words = "verification reply";
        if (message.size() >= MESSAGE_COMMANDS_AT) {
            words += ", version " + printable(message.versionMajor()) + "." +
                     printable(message.versionMinor());
            if (message.size() > MESSAGE_COMMANDS_AT)
                words += ", commands " + printable(message.commands());
        }
        return words;
    }
    if (!carriesStatus(type))
        return "unknown message " + quoted(text);
    // hasHead comes first, so the fields are read only from a message that has them; a negative
    // value marks a field that cannot be used.
    if (!message.hasHead() || message.amountValue() < 0 || message.statusValue() < 0 ||
        message.modeValue() < 0) {
        return "malformed message " + quoted(text);
    }
    const long long amount = message.amountValue();
    const char status = message.statusDigit();
    const char mode = message.modeDigit();
    const std::string info = message.information();
    const std::string state = statusWords(status) + ", " + modeWords(mode);
    if (type == MESSAGE_STATUS)
        return "status: paid in " + formatAmount(amount, decimals) + ", " + state;
    if (type == MESSAGE_REST) {
        // The same amount field has two meanings. While the device is busy it is the sum paid;
        // otherwise it is what the device cannot pay, so 0 means it can pay everything and 1500
        // reads "15.00 it cannot pay".
        if (status == deviceStatusDigit(DEVICE_BUSY))
            return "paid: " + formatAmount(amount, decimals) + ", " + state;
        return "rest: " + formatAmount(amount, decimals) +
               (amount == 0 ? " (can pay all)" : " it cannot pay") + ", " + state;
    }
    // MESSAGE_INFORMATION
    std::string what;
    const std::string code = errorCodeField(info);
    // The status must be tested before the first character, as an error text starting with a
    // letter would otherwise be read as a cash session. Without an error, a leading letter means a
    // session; anything else, empty text included, goes to cashLevel.
    if (status == deviceStatusDigit(DEVICE_ERROR)) {
        // Must stand before the allDigits branch, which would also accept "00" and lose the note
        // about the connection.
        if (info.compare(0, ERROR_TEXT_CODE_FIELD.at, LOST_CONNECTION_TEXT_HEAD) == 0 &&
            code == "00")
            what = "error 00: " + quoted(trimRight(info)) +
                   " (lost connection when the driver made it)";
        else if (allDigits(code))
            what = "error " + code + ": " + quoted(trimRight(info));
        else
            what = "error: " + quoted(trimRight(info));
    } else if (!info.empty() && std::isalpha(static_cast<unsigned char>(info[0]))) {
        what = sessionInfo(info, decimals);
    } else {
        what = cashLevel(info, decimals);
    }
    return what + "; paid in " + formatAmount(amount, decimals) + ", " + state;
}

}  // namespace kxlog
