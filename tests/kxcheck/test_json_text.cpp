// The JSON writer of kxcheck: what a shop's monitoring reads must parse, whatever
// bytes a device or a language file put into a text.
#include <gtest/gtest.h>

#include "kxcheck/json_reader.h"
#include "utils/kxcheck/json_text.h"

using kxcheck::jsonString;
using kxcheck::JsonWriter;
using kxchecktest::JsonValue;
using kxchecktest::parseJson;

// The reader copies bytes from 0x80 up without checking them as UTF-8, so any replacement seen in
// value.text was made by jsonString.
TEST(KxcheckJsonText, StringsRoundTripThroughAStrictReader) {
    struct Case {
        std::string raw;
        std::string expectedBack;  // what a reader gets
    };
    // The NUL case gives its length, 3 + 1 + 4 = 8, because a plain literal would end at the NUL.
    // In the malformed cases each bad byte gets its own U+FFFD: the cut sequence E2 82 comes back
    // as two.
    const Case cases[] = {
        {"plain", "plain"},
        {"quote \" and back\\slash", "quote \" and back\\slash"},
        {"line\nbreak\ttab\rcr", "line\nbreak\ttab\rcr"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"\x01\x1f\x7f", "\x01\x1f\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // valid UTF-8 stays
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},                // becomes U+FFFD
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},          // truncated sequence
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        const std::string literal = jsonString(c.raw);
        JsonValue value;
        std::string error;
        ASSERT_TRUE(parseJson(literal, value, error)) << literal << ": " << error;
        EXPECT_EQ(value.kind, JsonValue::Kind::String);
        EXPECT_EQ(value.text, c.expectedBack) << literal;
    }
}

// Covers commas between members and between items, and none after an opening bracket or behind the
// last entry, including around an empty object.
TEST(KxcheckJsonText, WriterPutsCommasAndNests) {
    JsonWriter json;
    json.beginObject();
    json.key("a").value(1);
    json.key("list")
        .beginArray()
        .value("x")
        .value(true)
        .null()
        .beginObject()
        .endObject()
        .endArray();
    json.key("inner").beginObject().key("ms").value(0.25).key("no").value(false).endObject();
    json.endObject();
    // Compared as exact text because parsing would hide the number format: 0.25 must appear as
    // 0.250, which reads back as the same number.
    EXPECT_EQ(json.text(),
              "{\"a\":1,\"list\":[\"x\",true,null,{}],\"inner\":{\"ms\":0.250,\"no\":false}}");
    JsonValue value;
    std::string error;
    ASSERT_TRUE(parseJson(json.text(), value, error)) << error;
    // The four items are "x", true, null and the empty object.
    EXPECT_EQ(value["list"].items.size(), 4u);
}
