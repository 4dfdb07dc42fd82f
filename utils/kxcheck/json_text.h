// A small writer of JSON text: objects, arrays, strings (escaped), numbers, booleans.
#pragma once

#include <string>
#include <vector>

namespace kxcheck {

// The text as a JSON string literal, quotes included. Control characters, '"' and '\'
// are escaped; valid UTF-8 passes through, any other byte becomes U+FFFD.
std::string jsonString(const std::string& text);

// Builds one JSON value. Members and elements are added in order; the writer puts
// the commas.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member (inside an object).
    JsonWriter& key(const std::string& name);
    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text);
    JsonWriter& value(bool flag);
    JsonWriter& value(int number);
    JsonWriter& value(long number);
    JsonWriter& value(double number);
    JsonWriter& null();

    const std::string& text() const { return m_text; }

private:
    void separate();

    std::string m_text;
    std::vector<bool> m_first;  // per open container: nothing written in it yet
    bool m_afterKey = false;
};

}  // namespace kxcheck
