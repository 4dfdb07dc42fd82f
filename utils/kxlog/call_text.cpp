/*
 * Takes interface log lines apart and puts them into short plain words. parseCall and parseResult
 * recognise a line and fill a structure, describeCall and describeResult turn such structures into
 * text, and describeEvent goes from callback text to words in one step. A call and its result are
 * separate lines, so the caller parses both and hands describeCall the result, or null when there
 * is none. Nothing is kept between calls.
 */
#include "utils/kxlog/call_text.h"

#include <map>

#include "utils/kxlog/device_text.h"
#include "utils/kxlog/text_escapes.h"

namespace kxlog {

namespace {

// A leading digit passes, an empty text does not. Names accepted here are later printed without
// escaping, which relies on this check.
bool isIdentifier(const std::string& text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Reads an optional minus and digits at pos and leaves pos behind them. At most seven characters
// are taken, sign included, so "-1234567" gives -123456 and any result fits an int. value is set
// only on success; pos may have passed a lone minus on failure.
bool readInt(const std::string& text, std::size_t& pos, int& value) {
    const std::size_t start = pos;
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    long result = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 7) {
        result = result * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start + (negative ? 1 : 0))
        return false;
    value = static_cast<int>(negative ? -result : result);
    return true;
}

// Splits at the commas outside double quotes; blanks around each part dropped.
std::vector<std::string> splitArgs(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last part is added even when empty, so an empty text gives one empty part; parseCall
    // must therefore treat "()" separately.
    parts.push_back(current);
    for (std::string& part : parts) {
        const std::size_t start = part.find_first_not_of(' ');
        const std::size_t end = part.find_last_not_of(' ');
        part = start == std::string::npos ? std::string() : part.substr(start, end - start + 1);
    }
    return parts;
}

// Output parameters in the call line and their short names in the result.
const std::map<std::string, std::string>& outputNames() {
    // describeCall also uses the keys as arguments to leave out, so a name added here vanishes
    // from the shown call too.
    static const std::map<std::string, std::string> names = {{"amountRest", "rest"},
                                                             {"open", "open"},
                                                             {"rest", "rest"},
                                                             {"level", "level"},
                                                             {"amountPaid", "paid"}};
    return names;
}

std::string outputsText(const ResultLine& result) {
    std::string text;
    for (const auto& output : result.outputs) {
        const auto known = outputNames().find(output.first);
        text += ", " + (known == outputNames().end() ? output.first : known->second) + " " +
                printable(output.second);
    }
    return text;
}

std::string resultText(const ResultLine& result) {
    std::string text = std::to_string(result.code);
    if (result.outcome == "Warning")
        text += " (warning)";
    if (!result.message.empty())
        text += " " + printable(result.message);
    return text + outputsText(result);
}

// The name must start the text or follow a blank, so a longer name with the same ending is passed
// over. In "amount=2000, status=0, mode=1", status gives "0". A missing name and an empty value
// both come back as an empty string.
std::string valueOf(const std::string& values, const std::string& name) {
    const std::string key = name + "=";
    std::size_t pos = 0;
    while ((pos = values.find(key, pos)) != std::string::npos) {
        if (pos == 0 || values[pos - 1] == ' ') {
            const std::size_t start = pos + key.size();
            const std::size_t end = values.find(", ", start);
            return values.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += key.size();
    }
    return std::string();
}

// Guards std::stoll in describeEvent, which throws on text that is no number or too large. At most
// 17 characters pass, and such a number fits a long long.
bool numeric(const std::string& text) {
    if (text.empty())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!((text[i] >= '0' && text[i] <= '9') || (i == 0 && text[i] == '-')))
            return false;
    }
    return text != "-" && text.size() < 18;
}

}  // namespace

// The length test comes before the comparison because size() - 2 would wrap on a one-letter name;
// it also refuses a bare "KX". call stays untouched on false.
bool parseCall(const std::string& text, CallLine& call) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos || text.empty() || text.back() != ')')
        return false;
    const std::string name = text.substr(0, open);
    if (!isIdentifier(name) || name.size() < 3 || name.compare(name.size() - 2, 2, "KX") != 0)
        return false;
    call.name = name;
    const std::string inner = text.substr(open + 1, text.size() - open - 2);
    call.args = inner.empty() ? std::vector<std::string>() : splitArgs(inner);
    return true;
}

// For "amountDueKX: Ok! Returning 0 (KX_STATUS_OK): amountRest=0: Done" pos passes the name,
// outcome, code and bracket, leaving "amountRest=0: Done"; the loop splits off the output and
// "Done" is the message. Outputs are appended, so result should come in fresh.
bool parseResult(const std::string& text, ResultLine& result) {
    const std::size_t colon = text.find(": ");
    if (colon == std::string::npos || !isIdentifier(text.substr(0, colon)))
        return false;
    std::size_t pos = colon + 2;
    std::string outcome;
    for (const char* known : {"Ok", "Failed", "Warning"}) {
        const std::string head = std::string(known) + "! Returning ";
        if (text.compare(pos, head.size(), head) == 0) {
            outcome = known;
            pos += head.size();
            break;
        }
    }
    if (outcome.empty() || !readInt(text, pos, result.code))
        return false;
    result.name = text.substr(0, colon);
    result.outcome = outcome;
    if (text.compare(pos, 2, " (") == 0) {
        // Without a ')' the whole remainder is skipped. pos must not exceed size(), as the compare
        // below would throw.
        const std::size_t close = text.find(')', pos);
        pos = close == std::string::npos ? text.size() : close + 1;
    }
    if (text.compare(pos, 2, ": ") == 0)
        pos += 2;
    std::string rest = pos < text.size() ? text.substr(pos) : std::string();
    // Output values in front: "name=value: ".
    for (;;) {
        const std::size_t equals = rest.find('=');
        const std::size_t end = rest.find(": ");
        // An '=' behind the first ": " belongs to the message, as in "Paid: x=1", and ends the
        // loop.
        if (equals == std::string::npos || end == std::string::npos || equals > end ||
            !isIdentifier(rest.substr(0, equals)))
            break;
        result.outputs.emplace_back(rest.substr(0, equals),
                                    rest.substr(equals + 1, end - equals - 1));
        rest = rest.substr(end + 2);
    }
    result.message = rest;
    return true;
}

std::string describeCall(const CallLine& call, const ResultLine* result) {
    std::string args;
    for (const std::string& arg : call.args) {
        // Outputs appear after the arrow with their values, so their names are dropped here. Names
        // outside outputNames are dropped only when the result lists them.
        if (arg == "message" || outputNames().count(arg) != 0)
            continue;
        bool output = false;
        if (result != nullptr) {
            for (const auto& value : result->outputs)
                output = output || value.first == arg;
        }
        if (output)
            continue;
        args += (args.empty() ? "" : ", ") + printable(arg);
    }
    std::string text = call.name + "(" + args + ") -> ";
    return text + (result != nullptr ? resultText(*result) : std::string("?"));
}

std::string describeResult(const ResultLine& result) {
    return result.name + " -> " + resultText(result);
}

std::string describeEvent(const std::string& text, int decimals) {
    const std::size_t colon = text.find(": ");
    if (colon == std::string::npos)
        return printable(text);
    const std::string kind = text.substr(0, colon);
    const std::string values = text.substr(colon + 2);
    if (kind == "StatusEvent") {
        const std::string amount = valueOf(values, "amount");
        const std::string status = valueOf(values, "status");
        const std::string mode = valueOf(values, "mode");
        // These checks protect stoll and the [0] below. When one fails, control falls through to
        // the last return and the whole event text is shown.
        if (numeric(amount) && status.size() == 1 && mode.size() == 1) {
            return "status event: paid in " + formatAmount(std::stoll(amount), decimals) + ", " +
                   statusWords(status[0]) + ", session " +
                   (mode == "1"   ? "open"
                    : mode == "0" ? "closed"
                                  : printable(mode));
        }
    } else if (kind == "ErrorEvent") {
        // The code once, in front; the other values as written.
        const std::string code = valueOf(values, "errorCode");
        std::string rest = values;
        // "errorCode=" is 10 characters long and is cut only from the front: "errorCode=12, a=b"
        // gives code 12 and the rest "a=b".
        if (rest.compare(0, 10, "errorCode=") == 0) {
            const std::size_t next = rest.find(", ");
            rest = next == std::string::npos ? std::string() : rest.substr(next + 2);
        }
        return "error event: code " + printable(code) + (rest.empty() ? "" : ", ") +
               printable(rest);
    } else if (kind == "LevelWarningEvent") {
        const std::string message = valueOf(values, "warningMessage");
        if (!message.empty())
            return "level warning: " + printable(message);
    } else if (kind == "CashLevelEvent") {
        return "cash level event: " + printable(values);
    } else if (kind == "CashSessionEvent") {
        return "cash session event: " + printable(values);
    }
    return printable(text);
}

}  // namespace kxlog
