#include "utils/kxlog/request_text.h"

#include <algorithm>
#include <vector>

#include "common/device_request.h"
#include "common/link_control.h"
#include "utils/kxlog/device_text.h"
#include "utils/kxlog/text_escapes.h"

namespace kxlog {

namespace {

std::string amount(const std::string& field, int decimals) {
    // A field that is not all digits is shown as it is, not read as a number.
    return allDigits(field) && field.size() <= 18 ? formatAmount(std::stoll(field), decimals)
                                                  : "\"" + printable(field) + "\"";
}

// A request's field as the driver reads it, less the zero bytes that stand in
// for the characters missing at the end of a short request.
std::string asRead(std::string field) {
    while (!field.empty() && field.back() == '\0')
        field.pop_back();
    return field;
}

std::string keyWords(const std::string& key) {
    if (key.size() == 1) {
        switch (key[0]) {
            case KEY_CHANGE:
                return "change";
            case KEY_REGRET_ONE:
                return "regret the last item";
            case KEY_RESET:
                return "reset";
            case KEY_REGRET_ALL:
                return "regret all";
            default:
                break;
        }
    }
    return "key \"" + printable(key) + "\"";
}

std::string clock4(const std::string& hhmm) {
    return hhmm.size() == 4 ? printable(hhmm.substr(0, 2)) + ":" + printable(hhmm.substr(2))
                            : "\"" + printable(hhmm) + "\"";
}

// The words of one request from its letter (lower case), its fields in the
// positions of its layout, and its transaction id (empty without one).
std::string words(char letter, const std::vector<std::string>& f, const std::string& id,
                  int decimals) {
    auto field = [&](REQUESTFIELD position) {
        const auto i = static_cast<std::size_t>(position);
        return i < f.size() ? f[i] : std::string();
    };
    switch (letter) {
        case REQUEST_LOGIN:
            return "login register " + printable(field(FIELD_CASH_REGISTER_ID)) + ", cashier " +
                   printable(field(FIELD_CASHIER_ID)) + ", time " + clock4(field(FIELD_CLOCK));
        case REQUEST_LOGOUT:
            return "logout";
        case REQUEST_DISPENSE:
            return "dispense " + amount(field(FIELD_AMOUNT), decimals);
        case REQUEST_ASK_PAYOUT:
            return "ask payout " + amount(field(FIELD_AMOUNT), decimals);
        case REQUEST_KEY_COMMAND:
            return keyWords(field(FIELD_KEY));
        case REQUEST_PAYOUT: {
            std::string text = "payout " + amount(field(FIELD_AMOUNT_DISPENSE), decimals) +
                               ", deposit " + amount(field(FIELD_AMOUNT_DEPOSIT), decimals);
            if (!id.empty())
                text += ", id \"" + printable(id) + "\"";
            return text;
        }
        case REQUEST_DISABLE_PAYIN:
            return "disable pay-in";
        case REQUEST_ENABLE_PAYIN:
            return "enable pay-in";
        case REQUEST_VERIFY:
            return "verify, challenge " + printable(field(FIELD_CHALLENGE));
        default:
            return std::string();
    }
}

}  // namespace

// A request is read as the driver reads it: each field at the fixed offset of
// its letter's layout, whatever stands there, so a field that is too long shows
// what the driver made of it.
std::string describeRequest(const std::string& text, int decimals) {
    if (text.empty())
        return "empty request";
    const RequestLayout* layout = findRequestLayout(text[0]);
    if (layout == nullptr)
        return "unknown request \"" + printable(text) + "\"";
    const RequestReader request(text);
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < layout->fieldCount; ++i)
        fields.push_back(asRead(request.field(static_cast<REQUESTFIELD>(i))));
    return words(request.letter(), fields, request.transactionId(), decimals);
}

// A frame is the request's frame letter and the fields the driver read, side by
// side without separators, in the widths of the request's layout; the last
// field runs to the end of the frame.
std::string describeFrame(const std::string& text, int decimals) {
    if (text.empty())
        return "empty frame";
    const RequestLayout* layout = findFrameLayout(text[0]);
    if (layout == nullptr)
        return "unknown frame \"" + printable(text) + "\"";
    std::vector<std::string> fields;
    std::size_t offset = 1;
    for (std::size_t i = 0; i < layout->fieldCount; ++i) {
        const bool last = i + 1 == layout->fieldCount;
        const std::size_t from = std::min(offset, text.size());
        fields.push_back(text.substr(from, last ? std::string::npos : layout->fields[i].width));
        offset += layout->fields[i].width;
    }
    return words(layout->letter, fields, std::string(), decimals);
}

std::string requestName(char letter) {
    switch (letter) {
        case REQUEST_LOGIN:
            return "login";
        case REQUEST_LOGOUT:
            return "logout";
        case REQUEST_DISPENSE:
            return "dispense";
        case REQUEST_ASK_PAYOUT:
            return "ask payout";
        case REQUEST_KEY_COMMAND:
            return "change, regret or reset";
        case REQUEST_PAYOUT:
            return "payout";
        case REQUEST_DISABLE_PAYIN:
            return "disable pay-in";
        case REQUEST_ENABLE_PAYIN:
            return "enable pay-in";
        case REQUEST_VERIFY:
            return "verify";
        default:
            return "request";
    }
}

bool isAnswerText(const std::string& text) {
    if (text.size() < 3 || static_cast<unsigned char>(text[1]) != FS)
        return false;
    const char letter = text[0];
    if (letter == ANSWER_FAILURE_LETTER)
        return true;
    return letter >= 'a' && letter <= 'x' && text.size() == 3 && text[2] >= '0' && text[2] <= '9';
}

std::string describeAnswer(const std::string& text) {
    if (!isAnswerText(text))
        return "answer \"" + printable(text) + "\"";
    if (text[0] == ANSWER_FAILURE_LETTER)
        return "failed: " + printable(text.substr(2));
    switch (answerCode(text.c_str())) {
        case ANSWER_DONE:
            return "done";
        case ANSWER_BUSY:
            return "refused: device busy";
        case ANSWER_ERROR:
            return "refused: device has errors";
        case ANSWER_CLOSED:
            return "refused: device closed";
        case ANSWER_NOT_CONFIRMED:
            return "sent once, not confirmed: the device's messages decide";
        case ANSWER_DEVICE_SPOKE_FIRST:
            return "sent once, answered by the device's own enquiry: the device's messages "
                   "decide";
        default:
            return "answer " + std::string(1, text[2]);
    }
}

}  // namespace kxlog
