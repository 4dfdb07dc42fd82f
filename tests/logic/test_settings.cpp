// The settings object: defaults, permanent and temporary changes, restore,
// and getters and setters of the wrong kind.
#include "logic_test_support.h"
#include "support/case_names.h"

using namespace logictest;

namespace {

// Checks how the settings object takes changes from a "Name:value;Name:value" string and how it
// takes them back. NewSettings applies a string as permanent (0) or temporary (1), RestoreSettings
// returns temporarily changed settings to their saved values, and DiscardRestores gives up that
// return. GetDurationType tells whether a restore is pending. The log lines are checked beside the
// values, because a restore that should do nothing can be told only by the lines it does not
// write. One test goes through the session object to see the global mirrors follow.
class SettingsTest : public LogicTest {
protected:
    // Lines of restores that put a saved value back, of any setting: a restore
    // writes one for each setting whose temporary change it takes back.
    int restoredLines() const {
        return countLinesStartingWith("kxlogic", "CKXSettings::RestoreSettings: Restored ");
    }
};

TEST_F(SettingsTest, NewObjectHoldsTheDefaults) {
    const CKXSettings settings;
    // Indexed by setting number, so the order must follow the setting constants from 0 to
    // FORWARDCALLBACKCHANGEONLY. The loop reads one entry for each number; a setting added within
    // that range needs an entry at the same place here.
    const int expected[] = {0, 60, 4900, 0, 0, 0, 10, 2, 0, 0, 1};
    for (int type = 0; type <= FORWARDCALLBACKCHANGEONLY; ++type)
        EXPECT_EQ(settings.GetSettingInt(type), expected[type]) << kxSettingKey(type);
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "");
    EXPECT_EQ(settings.GetSettingInt(LOGGEVERYCALLBACK), 0);
    EXPECT_EQ(settings.GetSettingInt(LOGGSENDEVENTS), 1);
    for (int type = LOGCRTOCAPI; type <= LOGDEBUG; ++type)
        EXPECT_TRUE(settings.GetSettingBool(type)) << kxSettingKey(type);
    EXPECT_EQ(settings.GetDurationType(), 0);
    // Nothing waits for a restore.
    CKXSettings restored = settings;
    // The restore runs on a copy because the object under test is const.
    restored.RestoreSettings();
    EXPECT_EQ(restoredLines(), 0);
}

// One step of a scenario: a change (durationType 0/1) or the end of a payout that
// reached the device (PAYOUT: restore when the last change was temporary).
struct Step {
    // Null for a PAYOUT step, where it is not read; with another duration type the null goes on to
    // NewSettings.
    const char* settings;
    short durationType;
};
// Differs from both duration types, so the test loop can tell it apart; it is not passed to
// NewSettings.
constexpr short PAYOUT = -1;

// Steps run in order on a fresh object, and the values expected after the last one. A setting that
// the steps leave alone is expected at its default: 10 for the timeout, 0 for the two checks.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    int statusOkTimeout;  // expected at the end
    int payOutOkCheck;
    int regretOkCheck;
    short durationType;
};

// GoogleTest finds this overload by the argument's type and prints the name for a failing case
// instead of the raw bytes.
void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

class SettingsScenarioTest : public SettingsTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(SettingsScenarioTest, EndsWithTheExpectedValues) {
    const Scenario& scenario = GetParam();
    CKXSettings settings;
    for (const Step& step : scenario.steps) {
        if (step.durationType == PAYOUT) {
            // The condition looks at the pending state and not at the last step: after a temporary
            // change followed by a permanent one of another setting, the duration type is still 1
            // and the restore runs.
            if (settings.GetDurationType() == 1)
                settings.RestoreSettings();
        } else
            settings.NewSettings(step.settings, step.durationType);
    }
    EXPECT_EQ(settings.GetSettingInt(STATUSOKTIMEOUT), scenario.statusOkTimeout);
    EXPECT_EQ(settings.GetSettingInt(PAYOUTOKCHECK), scenario.payOutOkCheck);
    EXPECT_EQ(settings.GetSettingInt(REGRETOKCHECK), scenario.regretOkCheck);
    // Checked apart from the values, since the two can differ: a null string given as temporary
    // changes no setting but still leaves the duration type at 1.
    EXPECT_EQ(settings.GetDurationType(), scenario.durationType);
}

// The numbers in each case are timeout, payout check, regret check and duration type. In
// PermanentChangesAroundTemporaryOnesAllStand the timeout goes 10, 20, 40 and back to 10, as the
// second temporary change keeps the first saved value. The regret check goes 0, 1, then 2
// permanently, which also replaces its saved value, so it stays 2 after the restore. The lambda
// turns the names into test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Changes, SettingsScenarioTest,
    ::testing::Values(
        Scenario{"TemporaryChangeIsUndoneByRestore",
                 {{"StatusOkTimeout:20;PayOutOkCheck:1", 1}, {nullptr, PAYOUT}},
                 10,
                 0,
                 0,
                 0},
        Scenario{"TemporaryChangeHoldsUntilRestore",
                 {{"StatusOkTimeout:20;PayOutOkCheck:1", 1}},
                 20,
                 1,
                 0,
                 1},
        Scenario{"PermanentChangeSurvivesRestore",
                 {{"StatusOkTimeout:20;PayOutOkCheck:1", 0}, {nullptr, PAYOUT}},
                 20,
                 1,
                 0,
                 0},
        // Permanent then temporary: only the temporary one goes back.
        Scenario{"PermanentThenTemporaryRestoresOnlyTheTemporary",
                 {{"StatusOkTimeout:20", 0}, {"PayOutOkCheck:1", 1}, {nullptr, PAYOUT}},
                 20,
                 0,
                 0,
                 0},
        // Two temporary changes of one setting: back to the value before both.
        Scenario{"TwoTemporaryChangesRestoreToTheValueBeforeThem",
                 {{"StatusOkTimeout:20", 1}, {"StatusOkTimeout:30", 1}, {nullptr, PAYOUT}},
                 10,
                 0,
                 0,
                 0},
        // A permanent change of another setting leaves the temporary one pending.
        Scenario{"PermanentChangeOfAnotherKeepsTheTemporaryPending",
                 {{"StatusOkTimeout:20", 1}, {"PayOutOkCheck:1", 0}},
                 20,
                 1,
                 0,
                 1},
        Scenario{"PermanentChangeOfAnotherStandsAfterTheRestore",
                 {{"StatusOkTimeout:20", 1}, {"PayOutOkCheck:1", 0}, {nullptr, PAYOUT}},
                 10,
                 1,
                 0,
                 0},
        // A permanent change of a setting changed temporarily: the restore goes to it.
        Scenario{"PermanentChangeDuringTemporaryBecomesTheRestoreValue",
                 {{"StatusOkTimeout:20", 1}, {"StatusOkTimeout:30", 0}, {nullptr, PAYOUT}},
                 30,
                 0,
                 0,
                 0},
        // Permanent changes around temporary ones all stand.
        Scenario{"PermanentChangesAroundTemporaryOnesAllStand",
                 {{"PayOutOkCheck:1", 0},
                  {"StatusOkTimeout:20;RegretOkCheck:1", 1},
                  {"RegretOkCheck:2", 0},
                  {"StatusOkTimeout:40", 1},
                  {nullptr, PAYOUT}},
                 10,
                 1,
                 2,
                 0},
        Scenario{"TemporaryChangeOfTwoRestoresBoth",
                 {{"PayOutOkCheck:1;RegretOkCheck:1", 1}, {nullptr, PAYOUT}},
                 10,
                 0,
                 0,
                 0},
        Scenario{"NotANumberLeavesSettingAlone", {{"PayOutOkCheck:abc", 0}}, 10, 0, 0, 0},
        Scenario{"NegativeValueLeavesSettingAlone", {{"StatusOkTimeout:-5", 0}}, 10, 0, 0, 0},
        Scenario{
            "EmptyValueLeavesSettingAlone", {{"StatusOkTimeout:;PayOutOkCheck:1", 0}}, 10, 1, 0, 0},
        Scenario{"ZerosReadAsZero", {{"StatusOkTimeout:000", 0}}, 0, 0, 0, 0},
        Scenario{"FirstOccurrenceCounts", {{"StatusOkTimeout:7;StatusOkTimeout:8", 0}}, 7, 0, 0, 0},
        Scenario{"UnknownFieldsAreIgnored", {{"Foo:1;StatusOkTimeout:12;Bar", 0}}, 12, 0, 0, 0},
        Scenario{"NullStringChangesNothing", {{nullptr, 1}}, 10, 0, 0, 1},
        Scenario{"PayoutWithoutChangeKeepsValues", {{nullptr, PAYOUT}}, 10, 0, 0, 0}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, RestoreLogsEachRestoredSettingAndClearsFlags) {
    CKXSettings settings;
    // Temporary, so the defaults 10 and 0 are what the restore below has to bring back.
    settings.NewSettings("StatusOkTimeout:20;PayOutOkCheck:1", 1);
    EXPECT_TRUE(hasLine("kxlogic", "CKXSettings::NewSettings: Setting new StatusOkTimeout: 20"));
    EXPECT_TRUE(hasLine("kxlogic", "CKXSettings::NewSettings: Setting new PayOutOkCheck: 1"));

    // Exactly the two settings changed are restored.
    settings.RestoreSettings();
    EXPECT_TRUE(hasLine("kxlogic", "CKXSettings::RestoreSettings: Restored PayOutOkCheck: 0"));
    EXPECT_TRUE(hasLine("kxlogic", "CKXSettings::RestoreSettings: Restored StatusOkTimeout: 10"));
    // The total catches a line for a setting that was not changed, which the two checks above
    // would miss.
    EXPECT_EQ(restoredLines(), 2);
    EXPECT_EQ(settings.GetSettingInt(STATUSOKTIMEOUT), 10);
    EXPECT_EQ(settings.GetSettingInt(PAYOUTOKCHECK), 0);

    // A second restore has nothing left to do.
    settings.RestoreSettings();
    // Still one line after two restores: the first one cleared the flags, so the second finds no
    // setting to put back.
    EXPECT_EQ(countLines("kxlogic", "CKXSettings::RestoreSettings: Restored StatusOkTimeout: 10"),
              1);
    EXPECT_EQ(restoredLines(), 2);
}

// A settings string for the debug flag, the flag's value afterwards and the log line that an
// accepted value leaves.
struct FlagCase {
    const char* settings;
    bool expected;
    const char* logLine;  // nullptr: no "Setting new" line
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.settings;
}

class SettingsFlagTest : public SettingsTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SettingsFlagTest, LogDebugFlag) {
    CKXSettings settings;
    // Starts at true, so a refused value shows as true and only an accepted 0 turns the flag off.
    settings.SetSettingBool(LOGDEBUG, true);
    settings.NewSettings(GetParam().settings, 0);
    EXPECT_EQ(settings.GetSettingBool(LOGDEBUG), GetParam().expected);
    const auto texts = logTexts("kxlogic");
    // The flag alone cannot tell an accepted 7 from a refused -1, since both end at true. The
    // search leaves out the value, so a refused one must not be logged in any form.
    const bool logged = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("CKXSettings::NewSettings: Setting new LogDebug: ", 0) == 0;
    });
    if (GetParam().logLine != nullptr) {
        EXPECT_TRUE(hasLine("kxlogic", GetParam().logLine));
    } else {
        EXPECT_FALSE(logged);
    }
}

// Any accepted number other than 0 would be pointless to tell apart by the flag, but the log keeps
// the number as given: 7 is logged as 7, not as 1. A negative number and a non-number are refused,
// as for the integer settings.
INSTANTIATE_TEST_SUITE_P(
    Flags, SettingsFlagTest,
    ::testing::Values(
        FlagCase{"LogDebug:7", true, "CKXSettings::NewSettings: Setting new LogDebug: 7"},
        FlagCase{"LogDebug:0", false, "CKXSettings::NewSettings: Setting new LogDebug: 0"},
        FlagCase{"LogDebug:-1", true, nullptr}, FlagCase{"LogDebug:x", true, nullptr}),
    kxtest::PrintedCaseName());

TEST_F(SettingsTest, FilterTagMissingIsLoggedAndChangesNothing) {
    CKXSettings settings;
    // A value other than the default empty text, so that a missing tag wrongly read as empty would
    // show.
    settings.SetSettingStr(LEVELWARNINGFILTER, "20240101:2000");
    settings.NewSettings("StatusOkTimeout:20", 0);
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "20240101:2000");
    // Only the missing filter is checked for a log line here; the text includes the reason given
    // by the tag lookup.
    EXPECT_TRUE(hasLine("kxlogic",
                        "CKXSettings::NewSettings: Failed to get LevelWarningFilter, "
                        "with error message: getSettingsTag: Field name not found."));
    // The filter is not taken back by a restore either.
    settings.RestoreSettings();
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "20240101:2000");
    EXPECT_EQ(restoredLines(), 0);
}

TEST_F(SettingsTest, FilterTakesAnyTextTheEmptyOneIncluded) {
    CKXSettings settings;
    // The value itself holds a colon. It must be kept whole up to the semicolon or the end of the
    // string, not cut at the second colon.
    settings.NewSettings("LevelWarningFilter:20240101:2000", 0);
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "20240101:2000");
    // Empty is a real value for this text setting, whereas an empty number leaves an integer
    // setting as it was. The change is temporary, so the earlier filter is saved.
    settings.NewSettings("LevelWarningFilter:;StatusOkTimeout:3", 1);
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "");
    EXPECT_TRUE(hasLine("kxlogic", "CKXSettings::NewSettings: Setting new LevelWarningFilter: "));
    settings.RestoreSettings();
    // The restore goes back to the permanent filter set above, not to the default.
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "20240101:2000");
    EXPECT_TRUE(hasLine(
        "kxlogic", "CKXSettings::RestoreSettings: Restored LevelWarningFilter: 20240101:2000"));
}

TEST_F(SettingsTest, AccessOfTheWrongKindChangesAndGivesNothing) {
    CKXSettings settings;
    // Each call uses a setter that does not fit the setting: the filter is text, LOGDEBUG a flag
    // and STATUSOKTIMEOUT a number. The last two calls use the right kind of value but numbers
    // just outside the range of settings, one on each side.
    settings.SetSettingInt(LEVELWARNINGFILTER, 5);
    settings.SetSettingInt(LOGDEBUG, 0);
    settings.SetSettingBool(STATUSOKTIMEOUT, false);
    settings.SetSettingStr(STATUSOKTIMEOUT, "abc");
    settings.SetSettingInt(-1, 5);
    settings.SetSettingInt(KX_SETTING_COUNT, 5);

    // The fitting getters show that the defaults are still in place.
    EXPECT_EQ(settings.GetSettingInt(STATUSOKTIMEOUT), 10);
    EXPECT_TRUE(settings.GetSettingBool(LOGDEBUG));
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "");

    // A getter of the wrong kind gives 0, false or an empty text, without converting. LOGDEBUG is
    // true here yet reads 0 as a number, and the timeout of 10 reads false as a flag.
    EXPECT_EQ(settings.GetSettingInt(LEVELWARNINGFILTER), 0);
    EXPECT_EQ(settings.GetSettingInt(LOGDEBUG), 0);
    EXPECT_EQ(settings.GetSettingStr(STATUSOKTIMEOUT), "");
    EXPECT_FALSE(settings.GetSettingBool(STATUSOKTIMEOUT));
    EXPECT_EQ(settings.GetSettingInt(99), 0);
    EXPECT_FALSE(settings.GetSettingBool(-3));
    EXPECT_EQ(settings.GetSettingStr(99), "");
}

TEST_F(SettingsTest, PermanentChangesAreNotFlagged) {
    // A permanent change (also the one of initKX's settings string) is never undone.
    CKXSettings settings;
    settings.NewSettings("PayOutAmountPerTimeLimitAmount:100000;StatusOkTimeout:20", 0);
    // Restoring a copy tests for flags while the original goes on to the temporary change below.
    CKXSettings restored = settings;
    restored.RestoreSettings();
    EXPECT_EQ(restoredLines(), 0);
    // The timeout now goes from the permanent 20 to 1, so 20 is the value saved for it, not the
    // default 10.
    settings.NewSettings("StatusOkTimeout:1;PayOutOkCheck:1", 1);
    settings.RestoreSettings();
    // Not touched by the temporary change, so the restore must leave it at its permanent value.
    EXPECT_EQ(settings.GetSettingInt(PAYOUTAMOUNTPERTIMELIMITAMOUNT), 100000);
    EXPECT_EQ(settings.GetSettingInt(STATUSOKTIMEOUT), 20);
    EXPECT_EQ(settings.GetSettingInt(PAYOUTOKCHECK), 0);
    EXPECT_FALSE(hasLine(
        "kxlogic", "CKXSettings::RestoreSettings: Restored PayOutAmountPerTimeLimitAmount: 0"));
}

TEST_F(SettingsTest, DiscardRestoresKeepsCurrentValues) {
    CKXSettings settings;
    settings.NewSettings("StatusOkTimeout:20;LevelWarningFilter:x", 1);
    // Makes the temporary values stay: the duration type returns to 0 and the later restore has
    // nothing to put back, so 20 and "x" stand.
    settings.DiscardRestores();
    EXPECT_EQ(settings.GetDurationType(), 0);
    settings.RestoreSettings();
    EXPECT_EQ(restoredLines(), 0);
    EXPECT_EQ(settings.GetSettingInt(STATUSOKTIMEOUT), 20);
    EXPECT_EQ(settings.GetSettingStr(LEVELWARNINGFILTER), "x");
}

// After a restore every mirror the device-message handling reads holds the restored
// value, the three that a restore used to skip included.
TEST_F(SettingsTest, RestoreAfterPayoutRefreshesEveryMirror) {
    CKXLogics logics;
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    // Every value here differs from the one expected after the restore, so a mirror that is not
    // refreshed fails its check.
    char change[] =
        "LevelWarningFilter:20240101:2000;ForwardCallbackChangeOnly:0;LegacySystem:1;"
        "AutoDisable:1;CurrencyDecimals:0;LoggEveryCallback:1;LogDebug:0";
    // The change goes through the session, which also updates the global mirrors; without a
    // successful change the checks after the restore would prove nothing.
    ASSERT_EQ(logics.changeSettings(change, 1, message), KX_STATUS_OK);
    EXPECT_EQ(g_strLevelWarningFilter.get(), "20240101:2000");
    EXPECT_EQ(g_nLegacySystem.load(), 1);
    EXPECT_EQ(g_nAutoDisable.load(), 1);

    // Called on the session rather than on its settings object, because the mirrors are globals
    // that must follow the restored values.
    CKXLogicsTestAccess::restoreTempSettingsAfterPayout(logics);
    EXPECT_EQ(g_strLevelWarningFilter.get(), "");
    EXPECT_EQ(g_nLegacySystem.load(), 0);
    EXPECT_EQ(g_nAutoDisable.load(), 0);
    EXPECT_EQ(g_nForwardCallbackChangeOnly.load(), 1);
    EXPECT_EQ(g_nCurrencyDecimals.load(), 2);
    EXPECT_EQ(g_nLoggEveryCallback.load(), 0);
    EXPECT_TRUE(logKXDEBUG.load());
    EXPECT_EQ(CKXLogicsTestAccess::settings(logics).GetDurationType(), 0);
}

TEST_F(SettingsTest, SettersTouchNeitherSavedValueNorFlag) {
    CKXSettings settings;
    settings.NewSettings("StatusOkTimeout:20", 1);  // saved 10, flagged
    // Changes the current value only. With 10 saved, 20 set temporarily and 33 set here, the
    // restore still runs and gives 10.
    settings.SetSettingInt(STATUSOKTIMEOUT, 33);
    settings.RestoreSettings();
    EXPECT_TRUE(hasLine("kxlogic", "CKXSettings::RestoreSettings: Restored StatusOkTimeout: 10"));
    EXPECT_EQ(settings.GetSettingInt(STATUSOKTIMEOUT), 10);
}

}  // namespace
