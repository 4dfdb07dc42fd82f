// The request texts that the logic library hands the driver through kx_002,
// and the answers that the driver writes back: the one definition that the
// gateway (which builds the requests and reads the answers) and the driver's
// request layer (which reads the requests and writes the answers) share.
//
// A request is its command letter in lower case; each field follows as the
// field separator FS and the field's fixed number of characters. "c" and "f"
// may end in FS and a transaction id of any length. Nothing else (no length,
// no check byte) travels with it: the driver frames what it sends itself.
//
// Adding a request: its letter in KX_REQUEST_LETTERS, its row in kRequestLayouts,
// the positions of its fields in REQUESTFIELD, and its builder below; the
// driver then gives the letter its operation (driver/request_layer.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "common/link_control.h"

// ---- Letters and layouts ------------------------------------------------------------

// Every request letter, once: REQUESTLETTER is made from this list, and so is
// the compile-time check that each letter has its row in kRequestLayouts.
#define KX_REQUEST_LETTERS(LETTER)                                                 \
    LETTER(REQUEST_LOGIN, 'a')         /* open a cashier session */                \
    LETTER(REQUEST_LOGOUT, 'b')        /* close it */                              \
    LETTER(REQUEST_DISPENSE, 'c')      /* pay out an amount */                     \
    LETTER(REQUEST_ASK_PAYOUT, 'd')    /* ask whether an amount can be paid out */ \
    LETTER(REQUEST_KEY_COMMAND, 'e')   /* one of the device's keys (KEYCOMMAND) */ \
    LETTER(REQUEST_PAYOUT, 'f')        /* pay out the change of a sale */          \
    LETTER(REQUEST_DISABLE_PAYIN, 'g') /* stop taking cash in */                   \
    LETTER(REQUEST_ENABLE_PAYIN, 'h')  /* take cash in */                          \
    LETTER(REQUEST_VERIFY, 'x')        /* verification challenge */

#define KX_REQUEST_ENUMERATOR(name, letter) name = letter,
enum REQUESTLETTER : char { KX_REQUEST_LETTERS(KX_REQUEST_ENUMERATOR) };
#undef KX_REQUEST_ENUMERATOR

// The key characters of a key command ("e").
enum KEYCOMMAND : char {
    KEY_CHANGE = '1',
    KEY_REGRET_ONE = '2',
    KEY_RESET = '3',
    KEY_REGRET_ALL = '4'
};

struct RequestField {
    const char* name;
    std::size_t width;  // characters the driver reads
};

inline constexpr std::size_t kMaxRequestFields = 3;

struct RequestLayout {
    REQUESTLETTER letter;
    std::size_t fieldCount;
    RequestField fields[kMaxRequestFields];
    bool transactionId;  // FS and a transaction id may end the request
};

// Every request, field by field.
inline constexpr RequestLayout kRequestLayouts[] = {
    {REQUEST_LOGIN,
     3,
     {{"cash register id", 2}, {"cashier id", 2}, {"hours and minutes", 4}},
     false},
    {REQUEST_LOGOUT, 0, {}, false},
    {REQUEST_DISPENSE, 1, {{"amount", 8}}, true},
    {REQUEST_ASK_PAYOUT, 1, {{"amount", 8}}, false},
    {REQUEST_KEY_COMMAND, 1, {{"key", 1}}, false},
    {REQUEST_PAYOUT, 2, {{"amount to dispense", 8}, {"amount deposited", 8}}, true},
    {REQUEST_DISABLE_PAYIN, 0, {}, false},
    {REQUEST_ENABLE_PAYIN, 0, {}, false},
    {REQUEST_VERIFY, 1, {{"challenge", 17}}, false},
};

// Positions of the fields in their request's row above.
enum REQUESTFIELD {
    FIELD_CASH_REGISTER_ID = 0,  // a
    FIELD_CASHIER_ID = 1,        // a
    FIELD_CLOCK = 2,             // a
    FIELD_AMOUNT = 0,            // c, d
    FIELD_KEY = 0,               // e
    FIELD_AMOUNT_DISPENSE = 0,   // f
    FIELD_AMOUNT_DEPOSIT = 1,    // f
    FIELD_CHALLENGE = 0          // x
};

// The layout of the request `letter`; null when it is no request letter.
constexpr const RequestLayout* findRequestLayout(char letter) {
    for (const RequestLayout& layout : kRequestLayouts) {
        if (layout.letter == letter) {
            return &layout;
        }
    }
    return nullptr;
}

// ---- Building (the gateway) ---------------------------------------------------------
//
// Numbers are decimal, padded on the left with "0" to the field's width; a longer
// number keeps all its digits (the session logic keeps amounts within 8 digits),
// except the ask-payout amount, of which only the first 8 characters are sent.
// A null or empty transaction id adds nothing.

std::string loginRequest(int cashRegId, int cashierId, int hour, int minute);
std::string logoutRequest();
std::string dispenseRequest(int amount, const char* transactId);
std::string askPayoutRequest(int amount);
std::string keyCommandRequest(KEYCOMMAND key);
std::string payoutRequest(int amountDispense, int amountDeposit, const char* transactId);
std::string disablePayinRequest();
std::string enablePayinRequest();
// The challenge as it is given.
std::string verifyRequest(const std::string& challenge);

// ---- Reading (the driver) -----------------------------------------------------------

// A request text read by the fixed offsets of its letter's layout. The separators
// are not checked: each field is the characters at its place, whatever they are.
class RequestReader {
public:
    explicit RequestReader(const std::string& text);

    char letter() const { return m_text.empty() ? '\0' : m_text[0]; }
    // The field at `position` of the letter's layout, exactly its width: zero bytes
    // stand in for characters beyond the end of the text. Empty for a position the
    // layout does not have.
    std::string field(REQUESTFIELD position) const;
    // The request ends in FS and a transaction id (which may be empty).
    bool hasTransactionId() const;
    // The text after that FS; empty without one.
    std::string transactionId() const;

private:
    // Offset of the separator in front of the field at `position` (the one in
    // front of a transaction id for position fieldCount).
    std::size_t separatorAt(std::size_t position) const;

    std::string m_text;
    const RequestLayout* m_layout;
};

// ---- Answers ------------------------------------------------------------------------
//
// The driver answers a request with its letter, FS and one REQUESTANSWER digit, or
// with "X", FS and a text when the request failed before or at the device. The
// gateway reads only the third character.

enum REQUESTANSWER : char {
    ANSWER_DONE = '0',
    ANSWER_BUSY = '1',    // refused: the device is busy
    ANSWER_ERROR = '2',   // refused: the device has errors
    ANSWER_CLOSED = '3',  // refused: no cashier session is open
    // A money request's frame went out once but its acknowledgement did not come:
    // the device may or may not have taken it (it is not sent again). Gateways
    // that do not know it take it for "not delivered".
    ANSWER_NOT_CONFIRMED = '4',
    // As ANSWER_NOT_CONFIRMED, but the device answered the frame with its own ENQ:
    // a message it had before the frame (a busy status it entered by itself) comes
    // first, and is not the request's start.
    ANSWER_DEVICE_SPOKE_FIRST = '5',
};

// The letter of an answer that carries a text.
inline constexpr char ANSWER_FAILURE_LETTER = 'X';

// letter, FS, digit.
std::string requestAnswer(char letter, REQUESTANSWER answer);
// "X", FS, text.
std::string failureAnswer(const std::string& text);
// The answer's third character; '\0' for a shorter answer (or a null one).
char answerCode(const char* answer);
