// Events with a language file: the error text and the level-warning words are
// looked up in kxlang.ini. Every case writes the file into its KXCONFIG
// directory before anything looks a text up; the language document is read on
// the first lookup of the process and kept, so all cases see the same texts.
#include <cstring>
#include <string>

#include "common/kxstatus.h"
#include "common/text_buffer.h"

#include "logic_test_support.h"

using namespace logictest;

namespace {

std::string repeat(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

class TranslatedEventsTest : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        writeFile(configDir() / "kxlang.ini", std::string("[Lang]\n") +
                                                  "Error Code 17=Fehler siebzehn\n"
                                                  "Low=Niedrig\n"
                                                  "Left=uebrig\n"
                                                  "High=Hoch\n"
                                                  "Empty=Leer\n" +
                                                  "Done=" + repeat("\xC3\xA4", 40) + "\n" +
                                                  "Error Code 18=" + repeat("\xE2\x82\xAC", 70) +
                                                  "\n" + "Busy=" + std::string(70, 'b') + "\xC3\n");
        registerAllCallbacks();
        g_nLoggSendEvents = 1;
        g_nCurrencyDecimals = 2;
    }
};

TEST_F(TranslatedEventsTest, ErrorTextComesFromTheLanguageFile) {
    sendErrorEvent("ERROR CODE KX 17");
    sendErrorEvent("ERROR CODE KX 05");
    const auto errors = Recorder::instance().events("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].a, 17);
    EXPECT_EQ(errors[0].texts[0], "Fehler siebzehn");
    EXPECT_EQ(errors[1].a, 5);
    EXPECT_EQ(errors[1].texts[0], "Error Code 5");  // no translation
    EXPECT_TRUE(
        hasLine("kxerror",
                "ErrorEvent: errorCode=17, errorText=Fehler siebzehn, extInfo=ErrorInfo Not set"));
}

TEST_F(TranslatedEventsTest, LevelWarningWordsAreTranslated) {
    sendCashLevelEvent("05 20 Banknotes  ");
    sendCashLevelEvent("00 0,50 coins    ");
    sendCashLevelEvent("100 High level   ");
    const auto warnings = Recorder::instance().events("warning");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].texts[0], "Niedrig");
    EXPECT_EQ(warnings[0].texts[2], "20 Niedrig (5 uebrig)");
    EXPECT_EQ(warnings[1].texts[0], "Leer");
    EXPECT_EQ(warnings[1].texts[2], "0,50 Leer");
    EXPECT_EQ(warnings[2].texts[0], "Hoch");
    EXPECT_EQ(warnings[2].texts[2], "100 Hoch ( High level)");
}

// A long translation is cut before a whole UTF-8 character, in the message and in a
// callback's text; a text that is not valid UTF-8 is cut at the byte limit.
TEST_F(TranslatedEventsTest, LongTranslationsAreCutAtACharacterBoundary) {
    char message[KX_MESSAGE_BUFFER_SIZE + 8];
    std::memset(message, 'Z', sizeof message);
    kxSetMessage(message, KX_TEXT_DONE);
    EXPECT_EQ(std::string(message), repeat("\xC3\xA4", 31));
    EXPECT_TRUE(kxIsValidUtf8(message));
    kxSetMessage(message, "Busy");
    EXPECT_EQ(std::string(message), std::string(63, 'b'));

    sendErrorEvent("ERROR CODE KX 18");
    const auto errors = Recorder::instance().events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].texts[0], repeat("\xE2\x82\xAC", 42));  // 126 of 127 bytes
}

}  // namespace
