// kxlogics.ini: the three locations, defaults, the nineteen setting lines, odd
// values and missing sections.
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "logic_test_support.h"

using namespace logictest;

namespace {

// Tests put this in front of the expected text because hasLine compares whole lines; settingLines
// cuts it off again.
const std::string kPrefix = "CKXLogics::getIniFileSettings: ";

// Gives each test a fresh session object inside the private environment of LogicTest. Tests write
// files into configDir() or workDir(), call getIniFileSettings through the access struct, then
// check the settings, the globals and the log.
class ConfigFileTest : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        // Built after the base SetUp, so that whatever the constructor logs lands in the test's
        // own log directory and the globals it meets are already reset.
        m_logics = std::make_unique<CKXLogics>();
    }
    void TearDown() override {
        // The session must be gone before the base TearDown resets the globals and the logger and
        // deletes the directories its destructor may still use.
        m_logics.reset();
        LogicTest::TearDown();
    }
    CKXLogics& logics() { return *m_logics; }
    const CKXSettings& settings() { return CKXLogicsTestAccess::settings(*m_logics); }

    // The nineteen setting lines, in order.
    std::vector<std::string> settingLines() const {
        std::vector<std::string> lines;
        for (const std::string& text : logTexts("kxlogic")) {
            if (text.rfind(kPrefix, 0) != 0)
                continue;
            // Both endings are 16 characters long, and the size check keeps text.size() - 16 from
            // wrapping around. The ending separates setting lines from the other messages with the
            // same prefix, such as those on file locations.
            if (text.size() > 16 && (text.compare(text.size() - 16, 16, " (default value)") == 0 ||
                                     text.compare(text.size() - 16, 16, " (from ini file)") == 0))
                lines.push_back(text.substr(kPrefix.size()));
        }
        return lines;
    }

    // The third location is an absolute path outside the private tree, which the fixture can't
    // redirect. Tests that need the search to find nothing skip themselves when this file exists.
    static bool etcFileExists() { return fs::exists("/etc/kovantrix/kxlogics.ini"); }

    std::unique_ptr<CKXLogics> m_logics;
};

TEST_F(ConfigFileTest, WithoutAnyFileEverySettingTakesItsDefault) {
    if (etcFileExists())
        GTEST_SKIP() << "/etc/kovantrix/kxlogics.ini exists on this machine";
    const std::string kxconfig = configDir().string();
    CKXLogicsTestAccess::getIniFileSettings(logics());

    // SetUp points KXCONFIG at an empty config directory and the work directory is empty too, so
    // the search has to pass through all three locations. hasLine checks that each message is
    // present, not the order in which they appear.
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "Read environment variable KXCONFIG: " + kxconfig));
    EXPECT_TRUE(hasLine("kxlogic", kPrefix +
                                       "First settings file location (the KXCONFIG environment "
                                       "variable directory): " +
                                       kxconfig + "/kxlogics.ini"));
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "Settings file \"" + kxconfig +
                                       "/kxlogics.ini\" can't be opened for reading."));
    EXPECT_TRUE(hasLine("kxlogic", kPrefix +
                                       "Second settings file location (the application directory): "
                                       "./kxlogics.ini"));
    EXPECT_TRUE(hasLine("kxlogic",
                        kPrefix + "Settings file \"./kxlogics.ini\" can't be opened for reading."));
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "Third settings file location (the Kovantrix config "
                                             "directory): /etc/kovantrix/kxlogics.ini"));
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "About to assign default settings since no "
                                             "configuration file was found."));

    // Comparing whole vectors checks the values, the order and that no line is missing or
    // repeated. LevelWarningFilter has two spaces because its default is empty: one follows the
    // colon, the other belongs to the ending.
    const std::vector<std::string> expected = {
        "PayOutAmountPerTimeLimitAmount: 0 (default value)",
        "PayOutAmountPerTimeLimitSeconds: 60 (default value)",
        "AskPayOutAmountLimit: 4900 (default value)",
        "PayOutOkCheck: 0 (default value)",
        "ChangeOkCheck: 0 (default value)",
        "RegretOkCheck: 0 (default value)",
        "StatusOkTimeout: 10 (default value)",
        "CurrencyDecimals: 2 (default value)",
        "LegacySystem: 0 (default value)",
        "AutoDisable: 0 (default value)",
        "ForwardCallbackChangeOnly: 1 (default value)",
        "LevelWarningFilter:  (default value)",
        "LoggEveryCallback: 0 (default value)",
        "LoggSendEvents: 1 (default value)",
        "LogCRToCAPI: 1 (default value)",
        "LogCAPIToCR: 1 (default value)",
        "LogComToCAPI: 1 (default value)",
        "LogCAPIToCom: 1 (default value)",
        "LogDebug: 1 (default value)",
    };
    EXPECT_EQ(settingLines(), expected);
    // Defaults have to reach the global copies as well, not just the settings object.
    EXPECT_EQ(g_nForwardCallbackChangeOnly.load(), 1);
    EXPECT_EQ(g_nLoggSendEvents.load(), 1);
    EXPECT_EQ(g_nCurrencyDecimals.load(), 2);
}

TEST_F(ConfigFileTest, KxconfigUnsetIsLoggedAndSkipped) {
    ::unsetenv("KXCONFIG");
    // The value 33 differs from the default of 10, so finding it proves that this file was read.
    writeFile(workDir() / "kxlogics.ini", "[Operation]\nStatusOkTimeout=33\n");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "Environment variable KXCONFIG is not defined"));
    // Searches inside each line, since the location message would continue with a path and an
    // exact comparison could miss it.
    for (const std::string& text : logTexts("kxlogic"))
        EXPECT_EQ(text.find("First settings file location"), std::string::npos);
    EXPECT_TRUE(hasLine(
        "kxlogic", kPrefix + "About to read settings from configuration file: ./kxlogics.ini"));
    EXPECT_EQ(settings().GetSettingInt(STATUSOKTIMEOUT), 33);
}

TEST_F(ConfigFileTest, KxconfigDirectoryWinsOverTheOthers) {
    // Both files set the same key to different values, so 21 shows that the first location was
    // used. The missing messages for the second and third locations show that the search stopped
    // there.
    writeFile(configDir() / "kxlogics.ini", "[Operation]\nStatusOkTimeout=21\n");
    writeFile(workDir() / "kxlogics.ini", "[Operation]\nStatusOkTimeout=33\n");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    EXPECT_EQ(settings().GetSettingInt(STATUSOKTIMEOUT), 21);
    for (const std::string& text : logTexts("kxlogic")) {
        EXPECT_EQ(text.find("Second settings file location"), std::string::npos);
        EXPECT_EQ(text.find("Third settings file location"), std::string::npos);
    }
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "About to read settings from configuration file: " +
                                       configDir().string() + "/kxlogics.ini"));
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "StatusOkTimeout: 21 (from ini file)"));
}

TEST_F(ConfigFileTest, KxconfigDirectoryWithoutFileFallsBackToTheWorkingDirectory) {
    // KXCONFIG is still set here, unlike in the unset case above, so the first location is tried
    // and reported as unreadable before the working directory is used.
    writeFile(workDir() / "kxlogics.ini", "[Operation]\nStatusOkTimeout=33\n");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "Settings file \"" + configDir().string() +
                                       "/kxlogics.ini\" can't be opened for reading."));
    EXPECT_EQ(settings().GetSettingInt(STATUSOKTIMEOUT), 33);
    for (const std::string& text : logTexts("kxlogic"))
        EXPECT_EQ(text.find("Third settings file location"), std::string::npos);
}

TEST_F(ConfigFileTest, DirectoryNamedLikeTheFileIsNotAFile) {
    if (etcFileExists())
        GTEST_SKIP() << "/etc/kovantrix/kxlogics.ini exists on this machine";
    // Opening a directory for reading can succeed on some systems, so the name being present must
    // not be enough. With no other file around, the search has to end at the defaults.
    fs::create_directories(configDir() / "kxlogics.ini");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + "About to assign default settings since no "
                                             "configuration file was found."));
}

// Anything but a regular file under the name is "not found" and the search goes on:
// a FIFO would block the open, /dev/zero would be read without end.
TEST_F(ConfigFileTest, OnlyARegularFileIsFoundAndTheSearchGoesOn) {
    // A regular file in the second location gives the search somewhere to go: reading 33 shows
    // that it continued past the odd entry.
    writeFile(workDir() / "kxlogics.ini", "[Operation]\nStatusOkTimeout=33\n");
    const fs::path inConfig = configDir() / "kxlogics.ini";
    // The entries hold functions because all three kinds use the same path, so each one can be
    // created only after the one before it has been removed.
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(inConfig.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", inConfig); }},
        {"directory", [&] { fs::create_directories(inConfig); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.first);
        // Deletes a symbolic link itself and not its target, so /dev/zero is untouched. On the
        // first round there is nothing to remove, which is not an error.
        fs::remove_all(inConfig);
        kind.second();
        // Puts the default back, so that the 33 read in the previous round can't satisfy the check
        // in this one.
        CKXLogicsTestAccess::settings(logics()).SetSettingInt(STATUSOKTIMEOUT, 10);
        ::alarm(20);  // a blocked or endless read ends the test program
        CKXLogicsTestAccess::getIniFileSettings(logics());
        ::alarm(0);
        EXPECT_TRUE(hasLine("kxlogic", kPrefix + "Settings file \"" + inConfig.string() +
                                           "\" can't be opened for reading."));
        EXPECT_EQ(settings().GetSettingInt(STATUSOKTIMEOUT), 33);
    }
}

struct ValueCase {
    const char* name;
    const char* file;
    int settingType;
    // For flag settings only zero or non-zero counts; the test compares it as a bool.
    int expected;
    const char* line;  // setting line without the prefix
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages,
// instead of the raw bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the file fixture with a parameter, so each ValueCase gets its own directories and session.
class ConfigValueTest : public ConfigFileTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ConfigValueTest, ReadsTheValue) {
    const ValueCase& c = GetParam();
    writeFile(configDir() / "kxlogics.ini", c.file);
    CKXLogicsTestAccess::getIniFileSettings(logics());
    // Flags and numbers have different getters, so the kind of the setting picks one. For
    // LogDebug=7 the expected 1 becomes true and is compared with GetSettingBool.
    if (kxSettingKind(c.settingType) == SETTING_KIND_FLAG)
        EXPECT_EQ(settings().GetSettingBool(c.settingType), c.expected != 0);
    else
        EXPECT_EQ(settings().GetSettingInt(c.settingType), c.expected);
    // The line includes the source of the value, so a default reported as coming from the file
    // fails even when the number is right.
    EXPECT_TRUE(hasLine("kxlogic", kPrefix + c.line));
    // All nineteen settings are logged, including those the file doesn't mention.
    EXPECT_EQ(settingLines().size(), 19u);
}

// The cases separate a bad value from a missing one. "-5" and "abc" count as given and read as 0,
// while "StatusOkTimeout=" counts as not given and keeps the default 10. A key under the wrong
// section is likewise treated as not given. The lambda at the end uses the case name as the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigValueTest,
    ::testing::Values(
        ValueCase{"NegativeReadsAsZero", "[Operation]\nStatusOkTimeout=-5\n", STATUSOKTIMEOUT, 0,
                  "StatusOkTimeout: 0 (from ini file)"},
        ValueCase{"NotANumberReadsAsZero", "[Operation]\nStatusOkTimeout=abc\n", STATUSOKTIMEOUT, 0,
                  "StatusOkTimeout: 0 (from ini file)"},
        ValueCase{"EmptyValueIsNotGiven", "[Operation]\nStatusOkTimeout=\n", STATUSOKTIMEOUT, 10,
                  "StatusOkTimeout: 10 (default value)"},
        ValueCase{"KeyInOtherSectionIsNotGiven", "[Events]\nStatusOkTimeout=20\n", STATUSOKTIMEOUT,
                  10, "StatusOkTimeout: 10 (default value)"},
        ValueCase{"LargeValueIsTaken", "[Operation]\nPayOutAmountPerTimeLimitAmount=99999999\n",
                  PAYOUTAMOUNTPERTIMELIMITAMOUNT, 99999999,
                  "PayOutAmountPerTimeLimitAmount: 99999999 (from ini file)"},
        ValueCase{"LimitAmountNotGiven", "[Operation]\nStatusOkTimeout=5\n",
                  PAYOUTAMOUNTPERTIMELIMITAMOUNT, 0,
                  "PayOutAmountPerTimeLimitAmount: 0 (default value)"},
        ValueCase{"LogDebugZeroTurnsOff", "[Logging]\nLogDebug=0\n", LOGDEBUG, 0,
                  "LogDebug: 0 (from ini file)"},
        ValueCase{"LogDebugSevenStaysOn", "[Logging]\nLogDebug=7\n", LOGDEBUG, 1,
                  "LogDebug: 1 (from ini file)"},
        ValueCase{"LogDebugEmptyIsNotGiven", "[Logging]\nLogDebug=\n", LOGDEBUG, 1,
                  "LogDebug: 1 (default value)"},
        ValueCase{"NoEventsSectionKeepsForwarding", "[Operation]\nAutoDisable=1\n",
                  FORWARDCALLBACKCHANGEONLY, 1, "ForwardCallbackChangeOnly: 1 (default value)"},
        ValueCase{"ForwardingOff", "[Events]\nForwardCallbackChangeOnly=0\n",
                  FORWARDCALLBACKCHANGEONLY, 0, "ForwardCallbackChangeOnly: 0 (from ini file)"},
        ValueCase{"CommentsAndBlanks",
                  "; settings\n[Operation]\n; StatusOkTimeout=1\nStatusOkTimeout=4\n",
                  STATUSOKTIMEOUT, 4, "StatusOkTimeout: 4 (from ini file)"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, ValuesReachTheMirrorsAndTheLogGates) {
    // Every value here differs from its default, for example 3 decimals instead of 2 and
    // forwarding 0 instead of 1, so a global that was never updated fails its check.
    writeFile(
        configDir() / "kxlogics.ini",
        "[Operation]\nCurrencyDecimals=3\nLegacySystem=1\nAutoDisable=1\n"
        "[Events]\nForwardCallbackChangeOnly=0\nLevelWarningFilter=20240101:2000,20240101:500\n"
        "[Logging]\nLoggEveryCallback=1\nLoggSendEvents=0\nLogCRToCAPI=0\nLogCAPIToCR=0\n"
        "LogComToCAPI=0\nLogCAPIToCom=0\nLogDebug=0\n");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    EXPECT_EQ(g_nCurrencyDecimals.load(), 3);
    EXPECT_EQ(g_nLegacySystem.load(), 1);
    EXPECT_EQ(g_nAutoDisable.load(), 1);
    EXPECT_EQ(g_nForwardCallbackChangeOnly.load(), 0);
    EXPECT_EQ(g_strLevelWarningFilter.get(), "20240101:2000,20240101:500");
    EXPECT_EQ(g_nLoggEveryCallback.load(), 1);
    EXPECT_EQ(g_nLoggSendEvents.load(), 0);
    // SetUp switched the gates on, so false here can only come from reading the file.
    EXPECT_FALSE(logCR2CAPI.load());
    EXPECT_FALSE(logCAPI2CR.load());
    EXPECT_FALSE(logCom2CAPI.load());
    EXPECT_FALSE(logCAPI2Com.load());
    EXPECT_FALSE(logKXDEBUG.load());
    // The setting line has to be in the log even though the same file turns all five gates off.
    EXPECT_TRUE(hasLine(
        "kxlogic", kPrefix + "LevelWarningFilter: 20240101:2000,20240101:500 (from ini file)"));
    // Reading the file leaves saved values and restore flags alone: a restore
    // has nothing to take back.
    CKXSettings restored = settings();
    // Called on a copy, so the session's own settings object is not the one being restored.
    restored.RestoreSettings();
    EXPECT_EQ(countLinesStartingWith("kxlogic", "CKXSettings::RestoreSettings: Restored "), 0);
}

TEST_F(ConfigFileTest, LongFilterKeepsItsFirst127Characters) {
    // One entry with its comma is 14 characters, so the loop stops at 22 entries or 308
    // characters, well over the limit. The cut counts characters, not entries: nine entries fill
    // 126, and the 127th is the first digit of the tenth.
    std::string filter;
    while (filter.size() < 300)
        filter += "20240101:2000,";
    writeFile(configDir() / "kxlogics.ini", "[Events]\nLevelWarningFilter=" + filter + "\n");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    EXPECT_EQ(settings().GetSettingStr(LEVELWARNINGFILTER), filter.substr(0, 127));
    // The global copy must hold the same shortened text as the settings object.
    EXPECT_EQ(g_strLevelWarningFilter.get(), filter.substr(0, 127));
}

TEST_F(ConfigFileTest, BinaryGarbageFileGivesDefaultsOrNumbersWithoutHarm) {
    std::string garbage;
    // As 131 is odd, i * 131 + 7 runs through all 256 byte values before repeating, so 4096 steps
    // give each value 16 times. That includes zero bytes, line breaks, brackets and equals signs;
    // the sequence starts 7, 138, 13 and is the same on every run.
    for (int i = 0; i < 4096; ++i)
        garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
    writeFile(configDir() / "kxlogics.ini", "[Operation]\n" + garbage + "\nStatusOkTimeout=8\n");
    CKXLogicsTestAccess::getIniFileSettings(logics());
    // Only the number of setting lines is checked. The garbage may contain text that looks like a
    // section or a key, so whether StatusOkTimeout=8 still counts is left open.
    EXPECT_EQ(settingLines().size(), 19u);
}

}  // namespace
