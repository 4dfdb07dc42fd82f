/*
 * Turns JSON text into a JsonValue tree by recursive descent and looks members and items up in it.
 * parseJson empties the caller's value and hands the text to a Parser, whose document() reads one
 * value and then demands the end of the text. The parse methods share one cursor, m_pos, and pass
 * failure up the recursion as false, so the place where the cursor stopped becomes the offset in
 * the error message. Lookups that find nothing return one shared Null value.
 */
#include "kxcheck/json_reader.h"

#include <cstdlib>

namespace kxchecktest {

namespace {

// Static, so the returned reference stays valid and a chained lookup such as value["a"]["b"]
// yields Null again when "a" is absent.
const JsonValue& nullValue() {
    static const JsonValue value;
    return value;
}

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool document(JsonValue& value, std::string& error) {
        // The comma expression skips trailing blanks before the end test: "1 " passes, while "1 x"
        // fails with offset 2.
        const bool ok = parseValue(value) && (skipBlanks(), m_pos == m_text.size());
        if (!ok) {
            error = "bad JSON at offset " + std::to_string(m_pos);
        }
        return ok;
    }

private:
    void skipBlanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' ||
                                         m_text[m_pos] == '\r' || m_text[m_pos] == '\t')) {
            ++m_pos;
        }
    }

    // Moves the cursor only on a full match, so parseValue can try one word after another from the
    // same place.
    bool literal(const char* word) {
        const std::string expected = word;
        if (m_text.compare(m_pos, expected.size(), expected) != 0) {
            return false;
        }
        m_pos += expected.size();
        return true;
    }

    // The code comes from four hex digits, at most 0xFFFF, so three bytes are enough. For example
    // 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
    static void appendUtf8(std::string& out, unsigned long code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Appends to out without clearing it, so callers pass an empty string. On success the cursor
    // stands behind the closing quote; text that ends before that quote is a failure.
    bool parseString(std::string& out) {
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
            return false;
        }
        ++m_pos;
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') {
                return true;
            }
            // The comparison needs the unsigned char: where char is signed, a UTF-8 byte such as
            // 0xC3 would be negative and be refused as a control character.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_pos >= m_text.size()) {
                return false;
            }
            const char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (m_pos + 4 > m_text.size()) {
                        return false;
                    }
                    const std::string hex = m_text.substr(m_pos, 4);
                    // strtoul alone would also take a sign, leading blanks or a 0x prefix, so all
                    // four characters must be hex digits first.
                    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                        return false;
                    }
                    appendUtf8(out, std::strtoul(hex.c_str(), nullptr, 16));
                    m_pos += 4;
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Expects a freshly constructed value, since it sets only what the text supplies. A failure
    // can leave the value partly filled.
    bool parseValue(JsonValue& value) {
        skipBlanks();
        if (m_pos >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_pos];
        if (c == '{') {
            value.kind = JsonValue::Kind::Object;
            ++m_pos;
            skipBlanks();
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            for (;;) {
                skipBlanks();
                std::string name;
                if (!parseString(name)) {
                    return false;
                }
                skipBlanks();
                // The character is consumed even when it is wrong, so the offset then points just
                // behind it: {"a" 1} reports 6, though the 1 stands at 5.
                if (m_pos >= m_text.size() || m_text[m_pos++] != ':') {
                    return false;
                }
                JsonValue member;
                if (!parseValue(member)) {
                    return false;
                }
                // A repeated name overwrites the earlier member, so the last one counts.
                value.members[name] = member;
                skipBlanks();
                if (m_pos >= m_text.size()) {
                    return false;
                }
                const char next = m_text[m_pos++];
                if (next == '}') {
                    return true;
                }
                // After a comma the loop demands another name, which makes {"a":1,} an error.
                if (next != ',') {
                    return false;
                }
            }
        }
        if (c == '[') {
            value.kind = JsonValue::Kind::Array;
            ++m_pos;
            skipBlanks();
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            for (;;) {
                JsonValue item;
                if (!parseValue(item)) {
                    return false;
                }
                value.items.push_back(item);
                skipBlanks();
                if (m_pos >= m_text.size()) {
                    return false;
                }
                const char next = m_text[m_pos++];
                if (next == ']') {
                    return true;
                }
                if (next != ',') {
                    return false;
                }
            }
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            return parseString(value.text);
        }
        if (literal("true")) {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = true;
            return true;
        }
        if (literal("false")) {
            // boolean is left alone here because a fresh JsonValue already holds false.
            value.kind = JsonValue::Kind::Bool;
            return true;
        }
        if (literal("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        const std::size_t start = m_pos;
        if (m_text[m_pos] == '-') {
            ++m_pos;
        }
        // Collects the characters a number may contain without checking their order; strtod judges
        // the order below.
        while (m_pos < m_text.size() &&
               std::string("0123456789.eE+-").find(m_text[m_pos]) != std::string::npos) {
            ++m_pos;
        }
        if (m_pos == start) {
            return false;
        }
        char* end = nullptr;
        const std::string number = m_text.substr(start, m_pos - start);
        value.kind = JsonValue::Kind::Number;
        value.number = std::strtod(number.c_str(), &end);
        // The whole run must have been converted: for "1-2" strtod stops at the second sign, and
        // for a lone "-" it converts nothing, so both fail.
        return end != nullptr && *end == '\0';
    }

    // A reference, not a copy: the text must outlive the Parser, as it does for the temporary in
    // parseJson.
    const std::string& m_text;
    std::size_t m_pos = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
    const auto found = members.find(name);
    return found == members.end() ? nullValue() : found->second;
}

const JsonValue& JsonValue::operator[](std::size_t index) const {
    return index < items.size() ? items[index] : nullValue();
}

bool parseJson(const std::string& text, JsonValue& value, std::string& error) {
    // Callers may reuse one value for several parses; without this reset, old members and items
    // would mix with the new ones.
    value = JsonValue();
    return Parser(text).document(value, error);
}

}  // namespace kxchecktest
