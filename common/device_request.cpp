/*
 * Builds the request texts, takes them apart again into fields and frame text, and writes and
 * decodes the short answers. Builders and reader both take their field widths from
 * kRequestLayouts, so a changed width in KX_REQUESTS moves the two together, and static_asserts
 * check the rows at compile time. A builder formats its numbers with digits(), compose() joins
 * them behind the letter, and withTransactionId() may append an id. RequestReader looks up its
 * layout once, on construction, and then finds characters by counting widths in separatorAt(). No
 * state is kept between calls.
 */
#include "common/device_request.h"

#include <initializer_list>

#include "common/conversions.h"

namespace {

// The rows of KX_REQUESTS are checked one by one, each check naming its request
// (letters are compared, not the table's addresses: a sanitizer build does not
// take those for constants).
constexpr int rowsWithLetter(char letter) {
    int rows = 0;
    for (const RequestLayout& layout : kRequestLayouts) {
        rows += layout.letter == letter ? 1 : 0;
    }
    return rows;
}
constexpr int rowsWithFrameLetter(char frameLetter) {
    int rows = 0;
    for (const RequestLayout& layout : kRequestLayouts) {
        rows += layout.frameLetter == frameLetter ? 1 : 0;
    }
    return rows;
}
// Counts the frame letter and the field widths, without separators: "f" gives 1 + 8 + 8 = 17, and
// "x" gives 1 + 17 = 18, exactly kMaxFrameText.
constexpr std::size_t frameTextLength(char letter) {
    const RequestLayout* layout = findRequestLayout(letter);
    std::size_t length = 1;
    for (std::size_t i = 0; i < layout->fieldCount; ++i) {
        length += layout->fields[i].width;
    }
    return length;
}
// A count includes the row itself, so 1 means unique. A second row with the same letter would
// never be found, because findRequestLayout() and findFrameLayout() return the first match.
#define KX_REQUEST_CHECKS(name, letter, frame, ...)                                              \
    static_assert(rowsWithLetter(name) == 1, #name ": its letter is another request's too");     \
    static_assert(letter >= 'a' && letter <= 'z', #name ": a request letter is lower case");     \
    static_assert(frame == letter - 'a' + 'A',                                                   \
                  #name ": the frame letter is its letter in capitals");                         \
    static_assert(rowsWithFrameLetter(frame) == 1, #name ": its frame letter is another's too"); \
    static_assert(frameTextLength(name) <= kMaxFrameText, #name ": its frame text is too long");
KX_REQUESTS(KX_REQUEST_CHECKS)
#undef KX_REQUEST_CHECKS

constexpr int keysWithChar(char key) {
    int keys = 0;
#define KX_KEY_COUNT(name, keyChar, money) keys += keyChar == key ? 1 : 0;
    KX_KEY_COMMANDS(KX_KEY_COUNT)
#undef KX_KEY_COUNT
    return keys;
}
#define KX_KEY_CHECK(name, keyChar, money) \
    static_assert(keysWithChar(name) == 1, #name ": its character is another key's too");
KX_KEY_COMMANDS(KX_KEY_CHECK)
#undef KX_KEY_CHECK

// The digits of `value` for the field at `position` of `letter`.
std::string digits(REQUESTLETTER letter, REQUESTFIELD position, long long value) {
    // The lookup result is used unchecked: `letter` needs a row in the table, and `position` must
    // lie below its fieldCount.
    const RequestField& field = findRequestLayout(letter)->fields[position];
    return num2str(static_cast<int>(field.width), value);
}

// The letter, then FS and each field.
std::string compose(REQUESTLETTER letter, std::initializer_list<std::string> fields) {
    std::string text(1, letter);
    for (const std::string& field : fields) {
        text += static_cast<char>(FS);
        text += field;
    }
    return text;
}

// The id has no fixed width, so it has to come last. Without an id no FS is added either, and
// hasTransactionId() then reports false.
std::string withTransactionId(std::string request, const char* transactId) {
    if (transactId != nullptr && transactId[0] != '\0') {
        request += static_cast<char>(FS);
        request += transactId;
    }
    return request;
}

}  // namespace

// Register 7, cashier 12 at 9:05 becomes "a", FS, "07", FS, "12", FS, "0905"; the two halves of
// the time together fill the one field of width 4.
std::string loginRequest(int cashRegId, int cashierId, int hour, int minute) {
    // Hours and minutes: two digits each.
    return compose(REQUEST_LOGIN, {digits(REQUEST_LOGIN, FIELD_CASH_REGISTER_ID, cashRegId),
                                   digits(REQUEST_LOGIN, FIELD_CASHIER_ID, cashierId),
                                   num2str(2, hour) + num2str(2, minute)});
}

std::string logoutRequest() {
    return compose(REQUEST_LOGOUT, {});
}

std::string dispenseRequest(int amount, const char* transactId) {
    return withTransactionId(
        compose(REQUEST_DISPENSE, {digits(REQUEST_DISPENSE, FIELD_AMOUNT, amount)}), transactId);
}

std::string askPayoutRequest(int amount) {
    const std::size_t width = findRequestLayout(REQUEST_ASK_PAYOUT)->fields[FIELD_AMOUNT].width;
    // Padding does not shorten a number, so substr() keeps the field at its width: 123456789 goes
    // out as "12345678".
    return compose(REQUEST_ASK_PAYOUT,
                   {digits(REQUEST_ASK_PAYOUT, FIELD_AMOUNT, amount).substr(0, width)});
}

std::string keyCommandRequest(KEYCOMMAND key) {
    return compose(REQUEST_KEY_COMMAND, {std::string(1, key)});
}

// Amounts 500 and 2000 give "f", FS, "00000500", FS, "00002000": separators at offsets 1 and 10,
// and the FS of an id at 19.
std::string payoutRequest(int amountDispense, int amountDeposit, const char* transactId) {
    return withTransactionId(
        compose(REQUEST_PAYOUT, {digits(REQUEST_PAYOUT, FIELD_AMOUNT_DISPENSE, amountDispense),
                                 digits(REQUEST_PAYOUT, FIELD_AMOUNT_DEPOSIT, amountDeposit)}),
        transactId);
}

std::string disablePayinRequest() {
    return compose(REQUEST_DISABLE_PAYIN, {});
}

std::string enablePayinRequest() {
    return compose(REQUEST_ENABLE_PAYIN, {});
}

// No padding or cutting happens here, but field() reads exactly 17 characters: a shorter challenge
// is filled up with zero bytes, and the rest of a longer one is ignored.
std::string verifyRequest(const std::string& challenge) {
    return compose(REQUEST_VERIFY, {challenge});
}

// letter() reads m_text, so m_text must stay declared before m_layout in the class; members are
// initialized in that order.
RequestReader::RequestReader(const std::string& text)
    : m_text(text), m_layout(findRequestLayout(letter())) {}

// Needs a non-null m_layout, which the callers check first. For "a" (widths 2, 2, 4) positions 0
// to 3 give offsets 1, 4, 7 and 12.
std::size_t RequestReader::separatorAt(std::size_t position) const {
    std::size_t offset = 1;
    for (std::size_t i = 0; i < position && i < m_layout->fieldCount; ++i) {
        offset += 1 + m_layout->fields[i].width;
    }
    return offset;
}

std::string RequestReader::field(REQUESTFIELD position) const {
    const auto index = static_cast<std::size_t>(position);
    if (m_layout == nullptr || index >= m_layout->fieldCount) {
        return std::string();
    }
    const std::size_t from = separatorAt(index) + 1;
    // Starting from zero bytes keeps the width fixed for a short text: "c", FS, "0012" reads as
    // "0012" and four zero bytes.
    std::string out(m_layout->fields[index].width, '\0');
    for (std::size_t i = 0; i < out.size() && from + i < m_text.size(); ++i) {
        out[i] = m_text[from + i];
    }
    return out;
}

bool RequestReader::hasTransactionId() const {
    if (m_layout == nullptr || !m_layout->transactionId) {
        return false;
    }
    const std::size_t at = separatorAt(m_layout->fieldCount);
    // The size test comes first, so a text that ends with its last field is not read past its end.
    // The cast keeps the comparison independent of whether char is signed.
    return m_text.size() > at && static_cast<unsigned char>(m_text[at]) == FS;
}

std::string RequestReader::transactionId() const {
    // With an empty id the start equals the text's size, which substr() accepts and answers with
    // an empty string.
    return hasTransactionId() ? m_text.substr(separatorAt(m_layout->fieldCount) + 1)
                              : std::string();
}

std::string RequestReader::frameText() const {
    if (m_layout == nullptr) {
        return std::string();
    }
    std::string text(1, m_layout->frameLetter);
    for (std::size_t i = 0; i < m_layout->fieldCount; ++i) {
        text += field(static_cast<REQUESTFIELD>(i));
    }
    return text;
}

// `value` goes in at whatever length it has, so the caller must supply the field's width. A
// position outside the layout replaces nothing.
std::string RequestReader::frameText(REQUESTFIELD position, const std::string& value) const {
    if (m_layout == nullptr) {
        return std::string();
    }
    std::string text(1, m_layout->frameLetter);
    for (std::size_t i = 0; i < m_layout->fieldCount; ++i) {
        const auto at = static_cast<REQUESTFIELD>(i);
        text += at == position ? value : field(at);
    }
    return text;
}

// The second byte is looked at just for a key command: "E4" moves money, "E3" does not, and "C"
// does whatever follows.
bool frameCarriesMoney(const unsigned char* text) {
    const RequestLayout* layout = findFrameLayout(static_cast<char>(text[0]));
    // A key command's key follows its letter; a frame that ends there has its
    // ETX in the key's place, which is no key.
    return layout != nullptr &&
           carriesMoney(*layout, layout->money == MONEY_BY_KEY ? static_cast<char>(text[1]) : '\0');
}

std::string requestAnswer(char letter, REQUESTANSWER answer) {
    return std::string(1, letter) + static_cast<char>(FS) + static_cast<char>(answer);
}

std::string failureAnswer(const std::string& text) {
    return std::string(1, ANSWER_FAILURE_LETTER) + static_cast<char>(FS) + text;
}

// The checks run left to right and stop at a terminator, so a two-character answer yields its own
// '\0'. The letter is not examined: for a failure answer the result is the first character of its
// text.
char answerCode(const char* answer) {
    return (answer != nullptr && answer[0] != '\0' && answer[1] != '\0') ? answer[2] : '\0';
}
