// The messages that the cash device sends on its own (and the one the driver
// makes when the device falls silent): the one definition that the driver's
// protocol thread and delivery (which receive, zero and build them), the
// session logic (which splits them into the session globals) and the log
// reader (which tells them in words) share.
//
// A message is the text of one received frame: its type letter first, then
// fixed places. The status types "a", "b" and "c" carry an 8-digit amount, a
// status digit, a mode digit and a text; the verification reply "x" carries
// the scrambled challenge, the version and the supported commands. Nothing
// else travels with it: the link protocol adds and takes away the framing.
//
// Adding a message type: its letter in MESSAGETYPE and, when it carries an
// amount, a status and a mode at the places below, in carriesStatus(); then
// what each side does with it: the driver's logging of it
// (driver/protocol_thread.cpp), the session logic's handling
// (logic/device_messages.cpp) and its words in the log reader
// (utils/kxlog/device_text.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

// ---- Types ---------------------------------------------------------------------------

enum MESSAGETYPE : char {
    MESSAGE_STATUS = 'a',       // status
    MESSAGE_INFORMATION = 'b',  // status with a cash-level, cash-session or error text
    MESSAGE_REST = 'c',         // rest after an ask-payout; with status 1 the amount paid
    MESSAGE_VERIFY_REPLY = 'x'  // reply to the verification challenge
};

// The type letters as one-character texts (the session logic compares and
// waits with these).
inline constexpr char MESSAGE_STATUS_TEXT[] = {MESSAGE_STATUS, '\0'};
inline constexpr char MESSAGE_INFORMATION_TEXT[] = {MESSAGE_INFORMATION, '\0'};
inline constexpr char MESSAGE_REST_TEXT[] = {MESSAGE_REST, '\0'};
inline constexpr char MESSAGE_VERIFY_REPLY_TEXT[] = {MESSAGE_VERIFY_REPLY, '\0'};

// The types that carry an amount, a status and a mode.
constexpr bool carriesStatus(char type) {
    return type == MESSAGE_STATUS || type == MESSAGE_INFORMATION || type == MESSAGE_REST;
}

// ---- Places --------------------------------------------------------------------------

struct MessageField {
    std::size_t at;     // position from 0
    std::size_t width;  // characters
};

inline constexpr MessageField MESSAGE_TYPE_FIELD{0, 1};
// "a", "b", "c".
inline constexpr MessageField MESSAGE_AMOUNT_FIELD{1, 8};  // decimal, leading zeros
inline constexpr MessageField MESSAGE_STATUS_FIELD{9, 1};  // DEVICESTATUS digit
inline constexpr MessageField MESSAGE_MODE_FIELD{10, 1};   // DEVICEMODE digit
// Type, amount, status and mode; the text follows from here on.
inline constexpr std::size_t MESSAGE_HEAD_LENGTH = 11;
// "x".
inline constexpr MessageField MESSAGE_REPLY_FIELD{1, 17};          // the scrambled challenge
inline constexpr MessageField MESSAGE_VERSION_MAJOR_FIELD{18, 2};  // two digits
inline constexpr MessageField MESSAGE_VERSION_MINOR_FIELD{20, 2};  // two digits
inline constexpr std::size_t MESSAGE_COMMANDS_AT = 22;             // to the end
// Shortest well-formed verification reply (a status message: its head).
inline constexpr std::size_t VERIFY_REPLY_MIN_LENGTH = 21;

// The error text of a "b" message with status 2 (places within the text): free
// text, then a two-digit error code.
inline constexpr MessageField ERROR_TEXT_CODE_FIELD{14, 2};
inline constexpr std::size_t ERROR_TEXT_MIN_LENGTH = 16;

// The text of the driver's lost-connection message: error code 00.
inline constexpr const char* LOST_CONNECTION_TEXT = "ERROR CODE KX 00";
// Its head, in front of the error code.
inline constexpr const char* LOST_CONNECTION_TEXT_HEAD = "ERROR CODE KX ";
// Characters of the whole lost-connection message.
inline constexpr std::size_t LOST_CONNECTION_MESSAGE_LENGTH = 27;

// ---- Reading -------------------------------------------------------------------------

// A message read by its fixed places. Nothing is checked: each field is the
// characters that stand at its place (fewer, or none, when the text ends
// before). The text may hold zero bytes; they are characters like the others.
class MessageReader {
public:
    explicit MessageReader(std::string text) : m_text(std::move(text)) {}
    MessageReader(const unsigned char* bytes, std::size_t length);

    const std::string& text() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    // '\0' for an empty message.
    char type() const { return at(MESSAGE_TYPE_FIELD.at); }
    // The type letter as a text; empty for an empty message.
    std::string typeText() const { return field(MESSAGE_TYPE_FIELD); }

    // A status type long enough for its head (amount, status and mode).
    bool hasHead() const { return carriesStatus(type()) && size() >= MESSAGE_HEAD_LENGTH; }
    // A status type long enough for its amount field.
    bool hasAmount() const {
        return carriesStatus(type()) &&
               size() >= MESSAGE_AMOUNT_FIELD.at + MESSAGE_AMOUNT_FIELD.width;
    }

    // The amount field as it stands.
    std::string amountField() const { return field(MESSAGE_AMOUNT_FIELD); }
    // Its value when all 8 characters are digits; -1 otherwise.
    long long amountValue() const;
    // The status and mode characters; '\0' when the text ends before.
    char statusDigit() const { return at(MESSAGE_STATUS_FIELD.at); }
    char modeDigit() const { return at(MESSAGE_MODE_FIELD.at); }
    // Their values when they are digits; -1 otherwise.
    int statusValue() const { return digitValue(statusDigit()); }
    int modeValue() const { return digitValue(modeDigit()); }
    // The text after the head; empty when there is none.
    std::string information() const { return from(MESSAGE_HEAD_LENGTH); }

    // "x": the reply, the two version fields, the commands, and all after the
    // type as one text.
    std::string reply() const { return field(MESSAGE_REPLY_FIELD); }
    std::string versionMajor() const { return field(MESSAGE_VERSION_MAJOR_FIELD); }
    std::string versionMinor() const { return field(MESSAGE_VERSION_MINOR_FIELD); }
    std::string commands() const { return from(MESSAGE_COMMANDS_AT); }
    std::string afterType() const { return from(MESSAGE_TYPE_FIELD.width); }

    static int digitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

private:
    // The character at `position`; '\0' beyond the end.
    char at(std::size_t position) const;
    // The characters of `place` as far as the text goes.
    std::string field(MessageField place) const;
    // The characters from `position` on; empty beyond the end.
    std::string from(std::size_t position) const;

    std::string m_text;
};

// The error code field of a "b" error text; empty when the text is too short
// for it.
std::string errorCodeField(const std::string& errorText);

// ---- Writing (the driver) ------------------------------------------------------------

// Overwrites the amount field of the `length` bytes of a message with "0"
// characters (as far as the message goes).
void zeroMessageAmount(unsigned char* bytes, std::size_t length);

// The driver's lost-connection message: "b", the 8 characters of `amountField`
// (zero bytes where it is shorter), the error status, `mode`, LOST_CONNECTION_TEXT.
std::string lostConnectionMessage(const std::string& amountField, char mode);
