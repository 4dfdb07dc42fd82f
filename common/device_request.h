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
// Adding a request: its row in KX_REQUESTS (letter, frame letter, whether it moves
// money, its fields), the positions of its fields in REQUESTFIELD, and its builder
// below; the driver then gives the letter its operation (driver/request_layer.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "common/link_control.h"

// ---- Letters and layouts ------------------------------------------------------------

// Whether a request moves money: a money request's frame goes out at most once per
// call (driver/link_sender.cpp), and a missing answer after its acknowledged frame
// is not taken for "not delivered".
enum MONEYRULE {
    MONEY_NEVER,
    MONEY_ALWAYS,
    MONEY_BY_KEY  // a key command: by its key (KX_KEY_COMMANDS)
};

struct RequestField {
    const char* name;
    std::size_t width;  // characters the driver reads
};

inline constexpr bool TRANSACTION_ID = true;  // FS and a transaction id may end it
inline constexpr bool NO_TRANSACTION_ID = false;

// Every request, once, in one row: its name, its letter (lower case, what the
// gateway sends), the letter of its frame (what the driver sends the device:
// the letter in capitals), its MONEYRULE, whether a transaction id may end it,
// and its fields in their order. REQUESTLETTER and kRequestLayouts are made
// from this list, and so are the compile-time checks in device_request.cpp.
#define KX_REQUESTS(REQUEST)                                                                     \
    /* open a cashier session */                                                                 \
    REQUEST(REQUEST_LOGIN, 'a', 'A', MONEY_NEVER, NO_TRANSACTION_ID,                             \
            RequestField{"cash register id", 2}, RequestField{"cashier id", 2},                  \
            RequestField{"hours and minutes", 4})                                                \
    /* close it */                                                                               \
    REQUEST(REQUEST_LOGOUT, 'b', 'B', MONEY_NEVER, NO_TRANSACTION_ID)                            \
    /* pay out an amount */                                                                      \
    REQUEST(REQUEST_DISPENSE, 'c', 'C', MONEY_ALWAYS, TRANSACTION_ID, RequestField{"amount", 8}) \
    /* ask whether an amount can be paid out */                                                  \
    REQUEST(REQUEST_ASK_PAYOUT, 'd', 'D', MONEY_NEVER, NO_TRANSACTION_ID,                        \
            RequestField{"amount", 8})                                                           \
    /* one of the device's keys (KEYCOMMAND) */                                                  \
    REQUEST(REQUEST_KEY_COMMAND, 'e', 'E', MONEY_BY_KEY, NO_TRANSACTION_ID,                      \
            RequestField{"key", 1})                                                              \
    /* pay out the change of a sale (also a deposit, and the sum form of regret all) */          \
    REQUEST(REQUEST_PAYOUT, 'f', 'F', MONEY_ALWAYS, TRANSACTION_ID,                              \
            RequestField{"amount to dispense", 8}, RequestField{"amount deposited", 8})          \
    /* stop taking cash in */                                                                    \
    REQUEST(REQUEST_DISABLE_PAYIN, 'g', 'G', MONEY_NEVER, NO_TRANSACTION_ID)                     \
    /* take cash in */                                                                           \
    REQUEST(REQUEST_ENABLE_PAYIN, 'h', 'H', MONEY_NEVER, NO_TRANSACTION_ID)                      \
    /* verification challenge */                                                                 \
    REQUEST(REQUEST_VERIFY, 'x', 'X', MONEY_NEVER, NO_TRANSACTION_ID, RequestField{"challenge", 17})

#define KX_REQUEST_ENUMERATOR(name, letter, ...) name = letter,
enum REQUESTLETTER : char { KX_REQUESTS(KX_REQUEST_ENUMERATOR) };
#undef KX_REQUEST_ENUMERATOR

// Every key of a key command ("e"), once: its name, its character and whether it
// gives money back.
#define KX_KEY_COMMANDS(KEY)                                  \
    KEY(KEY_CHANGE, '1', true)     /* change */               \
    KEY(KEY_REGRET_ONE, '2', true) /* regret the last note */ \
    KEY(KEY_RESET, '3', false)     /* reset */                \
    KEY(KEY_REGRET_ALL, '4', true) /* regret all */

#define KX_KEY_ENUMERATOR(name, key, money) name = key,
enum KEYCOMMAND : char { KX_KEY_COMMANDS(KX_KEY_ENUMERATOR) };
#undef KX_KEY_ENUMERATOR

inline constexpr std::size_t kMaxRequestFields = 3;
// The longest frame text the driver sends (letter and fields).
inline constexpr std::size_t kMaxFrameText = 18;

struct RequestLayout {
    REQUESTLETTER letter;
    char frameLetter;
    MONEYRULE money;
    bool transactionId;  // FS and a transaction id may end the request
    std::size_t fieldCount;
    RequestField fields[kMaxRequestFields];
};

// One row of kRequestLayouts from its row in KX_REQUESTS.
template <typename... Fields>
constexpr RequestLayout requestLayout(REQUESTLETTER letter, char frameLetter, MONEYRULE money,
                                      bool transactionId, Fields... fields) {
    static_assert(sizeof...(Fields) <= kMaxRequestFields, "a request with too many fields");
    return RequestLayout{letter, frameLetter, money, transactionId, sizeof...(Fields), {fields...}};
}

// Every request, field by field, in the order of KX_REQUESTS.
#define KX_REQUEST_ROW(name, letter, ...) requestLayout(name, __VA_ARGS__),
inline constexpr RequestLayout kRequestLayouts[] = {KX_REQUESTS(KX_REQUEST_ROW)};
#undef KX_REQUEST_ROW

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

// The layout of the request whose frame starts with `frameLetter`; null when no
// request has that frame letter.
constexpr const RequestLayout* findFrameLayout(char frameLetter) {
    for (const RequestLayout& layout : kRequestLayouts) {
        if (layout.frameLetter == frameLetter) {
            return &layout;
        }
    }
    return nullptr;
}

// The letter with which the frame of the request `letter` starts.
constexpr char frameLetter(REQUESTLETTER letter) {
    const RequestLayout* layout = findRequestLayout(letter);
    return layout != nullptr ? layout->frameLetter : '\0';
}

// ---- Money --------------------------------------------------------------------------

// The key gives money back (change, regret the last note, regret all).
constexpr bool keyCarriesMoney(char key) {
    switch (key) {
#define KX_KEY_CASE(name, keyChar, money) \
    case name:                            \
        return money;
        KX_KEY_COMMANDS(KX_KEY_CASE)
#undef KX_KEY_CASE
        default:
            return false;
    }
}

// A request of this layout, with this key character (key commands only), moves money.
constexpr bool carriesMoney(const RequestLayout& layout, char key) {
    return layout.money == MONEY_ALWAYS || (layout.money == MONEY_BY_KEY && keyCarriesMoney(key));
}

// The request frame whose text (the frame letter first, then the fields, as the
// driver sends them) starts at `text` moves money: a payout, dispense, deposit or
// the sum form of regret all, or a key command that gives money back. A frame
// letter of no request moves none. `text` reaches at least to the frame's ETX.
bool frameCarriesMoney(const unsigned char* text);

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
    // The text of the request's frame, as the driver sends it: the frame letter,
    // then every field of the layout as field() reads it, side by side without
    // separators; never the transaction id. Empty for a text of no request.
    std::string frameText() const;
    // The same with the field at `position` replaced by `value` (the frame of a
    // login carries the driver's own clock).
    std::string frameText(REQUESTFIELD position, const std::string& value) const;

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
