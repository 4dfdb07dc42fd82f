#include "utils/kxlog/request_text.h"

#include <vector>

#include "utils/kxlog/device_text.h"
#include "utils/kxlog/text_escapes.h"

namespace kxlog {

namespace {

std::string amount(const std::string& field, int decimals) {
    // Fields are 8 digits; a longer one is shown as it is, not read as a number.
    return allDigits(field) && field.size() <= 18 ? formatAmount(std::stoll(field), decimals)
                                                  : "\"" + printable(field) + "\"";
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(FS, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::string keyWords(const std::string& key) {
    if (key == "1")
        return "change";
    if (key == "2")
        return "regret the last item";
    if (key == "3")
        return "reset";
    if (key == "4")
        return "regret all";
    return "key \"" + printable(key) + "\"";
}

std::string clock4(const std::string& hhmm) {
    return hhmm.size() == 4 ? hhmm.substr(0, 2) + ":" + hhmm.substr(2)
                            : "\"" + printable(hhmm) + "\"";
}

// The words of one request from its letter (lower case) and its fields.
std::string words(char letter, const std::vector<std::string>& f, int decimals) {
    auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    switch (letter) {
        case 'a':
            return "login register " + printable(field(0)) + ", cashier " + printable(field(1)) +
                   ", time " + clock4(field(2));
        case 'b':
            return "logout";
        case 'c':
            return "dispense " + amount(field(0), decimals);
        case 'd':
            return "ask payout " + amount(field(0), decimals);
        case 'e':
            return keyWords(field(0));
        case 'f': {
            std::string text =
                "payout " + amount(field(0), decimals) + ", deposit " + amount(field(1), decimals);
            if (!field(2).empty())
                text += ", id \"" + printable(field(2)) + "\"";
            return text;
        }
        case 'g':
            return "disable pay-in";
        case 'h':
            return "enable pay-in";
        case 'x':
            return "verify, challenge " + printable(field(0));
        default:
            return std::string();
    }
}

}  // namespace

std::string describeRequest(const std::string& text, int decimals) {
    if (text.empty())
        return "empty request";
    const std::vector<std::string> parts = fields(text);
    if (parts[0].size() != 1)
        return "unknown request \"" + printable(text) + "\"";
    const std::string result =
        words(parts[0][0], std::vector<std::string>(parts.begin() + 1, parts.end()), decimals);
    return result.empty() ? "unknown request \"" + printable(text) + "\"" : result;
}

std::string describeFrame(const std::string& text, int decimals) {
    if (text.empty())
        return "empty frame";
    const std::string body = text.substr(1);
    std::vector<std::string> f;
    switch (text[0]) {
        case 'A':
            f = {body.substr(0, 2), body.substr(std::min<std::size_t>(2, body.size()), 2),
                 body.size() > 4 ? body.substr(4) : std::string()};
            break;
        case 'C':
        case 'D':
        case 'E':
        case 'X':
            f = {body};
            break;
        case 'F':
            f = {body.substr(0, 8), body.size() > 8 ? body.substr(8) : std::string()};
            break;
        case 'B':
        case 'G':
        case 'H':
            break;
        default:
            return "unknown frame \"" + printable(text) + "\"";
    }
    const std::string result = words(static_cast<char>(text[0] - 'A' + 'a'), f, decimals);
    return result.empty() ? "unknown frame \"" + printable(text) + "\"" : result;
}

std::string requestName(char letter) {
    switch (letter) {
        case 'a':
            return "login";
        case 'b':
            return "logout";
        case 'c':
            return "dispense";
        case 'd':
            return "ask payout";
        case 'e':
            return "change, regret or reset";
        case 'f':
            return "payout";
        case 'g':
            return "disable pay-in";
        case 'h':
            return "enable pay-in";
        case 'x':
            return "verify";
        default:
            return "request";
    }
}

bool isAnswerText(const std::string& text) {
    if (text.size() < 3 || text[1] != FS)
        return false;
    const char letter = text[0];
    if (letter == 'X')
        return true;
    return letter >= 'a' && letter <= 'x' && text.size() == 3 && text[2] >= '0' && text[2] <= '9';
}

std::string describeAnswer(const std::string& text) {
    if (!isAnswerText(text))
        return "answer \"" + printable(text) + "\"";
    if (text[0] == 'X')
        return "failed: " + printable(text.substr(2));
    switch (text[2]) {
        case '0':
            return "done";
        case '1':
            return "refused: device busy";
        case '2':
            return "refused: device has errors";
        case '3':
            return "refused: device closed";
        default:
            return "answer " + std::string(1, text[2]);
    }
}

}  // namespace kxlog
