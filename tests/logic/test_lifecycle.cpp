// Construction and destruction of the session object: banners, reset values,
// and ending a session that is still initiated.
#include <memory>

#include "logic_test_support.h"

using namespace logictest;

namespace {

// Checks what the session object writes to the logs and to the global state when it is built and
// when it goes out of scope. Each session lives in an inner block, so its destructor has run
// before the checks that follow the block. Globals and log texts are the evidence; private members
// are reached through CKXLogicsTestAccess. A last test covers the texts of the state numbers.
class LifecycleTest : public LogicTest {};

const std::string kSeparator(62, '=');

// True when `expected` appears in `texts` as consecutive lines.
bool hasSequence(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
    // std::search gives the end iterator when no run of lines matches, so a gap or a changed order
    // between the lines counts as absent.
    return std::search(texts.begin(), texts.end(), expected.begin(), expected.end()) != texts.end();
}

TEST_F(LifecycleTest, ConstructionAndDestructionWriteTheBanners) {
    // Set the globals to values other than the expected ones, so the checks below prove that the
    // constructor resets them.
    g_KXState = KXS_PAYIN_ENABLED;
    g_cLastCmd = 'F';
    g_nInsideCallbackFunctions = 3;
    {
        CKXLogics logics;
        EXPECT_FALSE(CKXLogicsTestAccess::initiated(logics));
        EXPECT_EQ(g_KXState.load(), KXS_UNINITIATED);
        EXPECT_EQ(g_cLastCmd.load(), 0);
        EXPECT_EQ(g_nInsideCallbackFunctions.load(), 0);
        EXPECT_EQ(CKXLogicsTestAccess::verifyKXStatus(logics), VERIFIED_NOT_TESTED);
        EXPECT_EQ(CKXLogicsTestAccess::kxLevel(logics), 0);
        EXPECT_TRUE(CKXLogicsTestAccess::paidOutRecords(logics).empty());
        EXPECT_EQ(CKXLogicsTestAccess::settings(logics).GetSettingInt(STATUSOKTIMEOUT), 10);

        EXPECT_TRUE(hasSequence(logTexts("kxapi"), {kSeparator, "C API Loaded", kSeparator}));
        EXPECT_TRUE(hasSequence(logTexts("kxlogic"), {"Session Starting", kSeparator,
                                                      "CKXLogics::CKXLogics", kSeparator}));
        // Dirtied again because the constructor has already cleared it; the 0 after the block must
        // then come from the destructor.
        g_cLastCmd = 'A';
    }
    EXPECT_TRUE(hasSequence(logTexts("kxlogic"),
                            {kSeparator, "CKXLogics::~CKXLogics", kSeparator, "Session Ending"}));
    EXPECT_TRUE(hasSequence(logTexts("kxapi"), {kSeparator, "C API Unloaded", kSeparator}));
    EXPECT_EQ(g_cLastCmd.load(), 0);
    // Not initiated: the driver is not asked to stop.
    EXPECT_FALSE(hasLine("kxlogic", "CKXLogics::~CKXLogics: Calling exitCom."));
    EXPECT_FALSE(hasLine("kxlogic", "CKXLogics::exit()"));
}

TEST_F(LifecycleTest, DestructionEndsAnInitiatedSessionOnce) {
    {
        CKXLogics logics;
        // The accessors return references, so these lines put the session in the initiated state
        // without any driver.
        CKXLogicsTestAccess::initiated(logics) = true;
        CKXLogicsTestAccess::verifyKXStatus(logics) = VERIFIED_OK;
        CKXLogicsTestAccess::kxLevel(logics) = 1;
        g_KXState = KXS_PAYIN_DISABLED;
    }
    EXPECT_TRUE(hasLine("kxlogic", "CKXLogics::~CKXLogics: Calling exitCom."));
    EXPECT_EQ(countLines("kxlogic", "CKXLogics::exit()"), 1);
    const auto texts = logTexts("kxlogic");
    const auto answer = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
        // rfind from position 0 can match only at the start, so this is a prefix test that leaves
        // the answer itself open.
        return t.rfind("CKXLogics::~CKXLogics: exitCom ans=", 0) == 0;
    });
    // Stops the test here, since the next check dereferences the iterator.
    ASSERT_NE(answer, texts.end());
    // Whatever exit answered (no driver is loaded here), the session is over.
    EXPECT_GT(answer->size(), std::string("CKXLogics::~CKXLogics: exitCom ans=").size());
    EXPECT_EQ(g_KXState.load(), KXS_UNINITIATED);
}

TEST_F(LifecycleTest, StateTextsCoverEveryState) {
    EXPECT_STREQ(kxStateText(KXS_UNINITIATED), "Uninitiated");
    EXPECT_STREQ(kxStateText(KXS_LOGGED_OUT), "Logged Out");
    EXPECT_STREQ(kxStateText(KXS_PAYIN_ENABLED), "Payin Enabled");
    EXPECT_STREQ(kxStateText(KXS_PAYIN_DISABLED), "Payin Disabled");
    EXPECT_STREQ(kxStateText(KXS_CASH_DEPOSITED), "Cash Deposited");
    // Numbers outside the known states, on both sides, still give a text.
    EXPECT_STREQ(kxStateText(5), "Unknown");
    EXPECT_STREQ(kxStateText(-1), "Unknown");
}

}  // namespace
