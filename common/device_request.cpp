#include "common/device_request.h"

#include <initializer_list>

#include "common/conversions.h"

namespace {

// Every letter of KX_REQUEST_LETTERS has its layout (letters are compared, not
// the table's addresses: a sanitizer build does not take those for constants).
constexpr bool hasLayout(char letter) {
    for (const RequestLayout& layout : kRequestLayouts) {
        if (layout.letter == letter) {
            return true;
        }
    }
    return false;
}
#define KX_REQUEST_HAS_LAYOUT(name, letter) \
    static_assert(hasLayout(name), #name " has no row in kRequestLayouts");
KX_REQUEST_LETTERS(KX_REQUEST_HAS_LAYOUT)
#undef KX_REQUEST_HAS_LAYOUT

// The digits of `value` for the field at `position` of `letter`.
std::string digits(REQUESTLETTER letter, REQUESTFIELD position, long long value) {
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

std::string withTransactionId(std::string request, const char* transactId) {
    if (transactId != nullptr && transactId[0] != '\0') {
        request += static_cast<char>(FS);
        request += transactId;
    }
    return request;
}

}  // namespace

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
    return compose(REQUEST_ASK_PAYOUT,
                   {digits(REQUEST_ASK_PAYOUT, FIELD_AMOUNT, amount).substr(0, width)});
}

std::string keyCommandRequest(KEYCOMMAND key) {
    return compose(REQUEST_KEY_COMMAND, {std::string(1, key)});
}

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

std::string verifyRequest(const std::string& challenge) {
    return compose(REQUEST_VERIFY, {challenge});
}

RequestReader::RequestReader(const std::string& text)
    : m_text(text), m_layout(findRequestLayout(letter())) {}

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
    return m_text.size() > at && static_cast<unsigned char>(m_text[at]) == FS;
}

std::string RequestReader::transactionId() const {
    return hasTransactionId() ? m_text.substr(separatorAt(m_layout->fieldCount) + 1)
                              : std::string();
}

std::string requestAnswer(char letter, REQUESTANSWER answer) {
    return std::string(1, letter) + static_cast<char>(FS) + static_cast<char>(answer);
}

std::string failureAnswer(const std::string& text) {
    return std::string(1, ANSWER_FAILURE_LETTER) + static_cast<char>(FS) + text;
}

char answerCode(const char* answer) {
    return (answer != nullptr && answer[0] != '\0' && answer[1] != '\0') ? answer[2] : '\0';
}
