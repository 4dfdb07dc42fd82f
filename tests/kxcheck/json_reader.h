// A small JSON reader for the tests: enough to parse kxcheck's output and to show that
// it is well-formed JSON (strict: trailing text, bad escapes and control characters
// inside strings are errors).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxchecktest {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Member by name; a Null value when absent or when this is no object.
    const JsonValue& operator[](const std::string& name) const;
    const JsonValue& operator[](std::size_t index) const;
    bool has(const std::string& name) const { return members.count(name) != 0; }
};

// Parses text; false with the position of the fault in error.
bool parseJson(const std::string& text, JsonValue& value, std::string& error);

}  // namespace kxchecktest
