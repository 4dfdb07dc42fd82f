// Reading wirello.ini.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>

#include "driver/CWirello.h"
#include "driver/KXLogg.h"
#include "driver/driver_settings.h"
#include "driver_test_support.h"
#include "support/case_names.h"

using namespace kxdriver;

using namespace drivertest;

namespace {

// One file content and the six globals expected after reading it. A key left out of the content is
// expected at its default.
struct IniCase {
    const char* content;
    unsigned lostConnection;
    int allowLogout;
    int logUnchanged;
    bool logProtocol;
    bool logDebug;
    bool logCapi;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of IniCase. Newlines become spaces to keep a printed case on one line, and empty content prints
// as a word instead of nothing.
void PrintTo(const IniCase& c, std::ostream* os) {
    std::string text = c.content;
    for (char& ch : text) {
        ch = ch == '\n' ? ' ' : ch;
    }
    *os << (text.empty() ? "empty" : text);
}

class WirelloIni : public ::testing::TestWithParam<IniCase> {};

}  // namespace

TEST_P(WirelloIni, ValuesFollowTheirRules) {
    const IniCase& c = GetParam();
    DriverEnvironment::instance().writeIni(c.content);
    // The settings land in globals that outlive the case. A key that the content lacks must
    // therefore go back to its default: AllowLogoutWhileBusy=2 in one case must read as 0 in the
    // next.
    theWirello.getIniFileSettings();
    EXPECT_EQ(g_nLostConnectionTimeout.load(), c.lostConnection);
    EXPECT_EQ(g_nAllowLogoutWhileBusy.load(), c.allowLogout);
    EXPECT_EQ(g_nLogUnchangedCallbacks.load(), c.logUnchanged);
    EXPECT_EQ(logKXPROT.load(), c.logProtocol);
    EXPECT_EQ(logKXDEBUG.load(), c.logDebug);
    EXPECT_EQ(logCAPI2Com.load(), c.logCapi);
}

// The timeout cases pin the limits: 10 is raised to 15, 20 is kept, -3 becomes 0, and a key with
// no value counts as not given, which yields 15. The log switches turn any tested non-zero number
// (5, 7) into true, while AllowLogoutWhileBusy keeps its 2 as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, WirelloIni,
    ::testing::Values(
        IniCase{"", 15, 0, 0, false, true, true},
        IniCase{"[Operation]\nLostConnectionTimeout=0\n", 0, 0, 0, false, true, true},
        IniCase{"[Operation]\nLostConnectionTimeout=10\n", 15, 0, 0, false, true, true},
        IniCase{"[Operation]\nLostConnectionTimeout=20\n", 20, 0, 0, false, true, true},
        IniCase{"[Operation]\nLostConnectionTimeout=-3\n", 0, 0, 0, false, true, true},
        IniCase{"[Operation]\nLostConnectionTimeout=\n", 15, 0, 0, false, true, true},
        IniCase{"[Operation]\nAllowLogoutWhileBusy=2\n", 15, 2, 0, false, true, true},
        IniCase{"[Logging]\nLogProtocol=5\nLogDebug=0\nLogUnchangedCallbacks=1\n", 15, 0, 1, true,
                false, true},
        IniCase{"[Logging]\nLogDebug=7\nLogCAPIToCom=0\n", 15, 0, 0, false, true, false}),
    kxtest::PrintedCaseName());

TEST(WirelloIniLog, ValuesAreLoggedWithTheirOrigin) {
    // The 10 is not accepted, so the log must show the 15 that took its place and call it the
    // default, although the key stands in the file.
    DriverEnvironment::instance().writeIni(
        "[Operation]\nLostConnectionTimeout=10\n[Logging]\nLogDebug=0\n");
    theWirello.getIniFileSettings();
    const std::string log = DriverEnvironment::instance().driverLog();
    EXPECT_NE(log.find("CWirello::getIniFileSettings: LostConnectionTimeout: 15 (default value)"),
              std::string::npos);
    EXPECT_NE(log.find("CWirello::getIniFileSettings: LogDebug: 0 (from ini file)"),
              std::string::npos);
    EXPECT_NE(log.find("CWirello::getIniFileSettings: LogProtocol: 0 (default value)"),
              std::string::npos);
    EXPECT_NE(log.find("CWirello::getIniFileSettings: Read environment variable KXCONFIG: "),
              std::string::npos);
}

TEST(WirelloIniLog, CurrentDirectoryIsUsedWhenKxconfigHasNoFile) {
    DriverEnvironment& env = DriverEnvironment::instance();
    // With no file in the configuration directory the search has to go on to the working
    // directory. The value 30 differs from the default 15, so it can only come from the file
    // written there.
    std::remove((env.configDir() + "/wirello.ini").c_str());
    std::ofstream(env.dir() + "/wirello.ini") << "[Operation]\nLostConnectionTimeout=30\n";
    theWirello.getIniFileSettings();
    EXPECT_EQ(g_nLostConnectionTimeout.load(), 30u);
    const std::string log = env.driverLog();
    EXPECT_NE(log.find("can't be opened for reading."), std::string::npos);
    EXPECT_NE(log.find("About to read settings from configuration file: ./wirello.ini"),
              std::string::npos);
    std::remove((env.dir() + "/wirello.ini").c_str());
    env.writeIni(kQuietIni);
}

// A FIFO or a link to /dev/zero named wirello.ini is "not found": the search goes on.
TEST(WirelloIniLog, OnlyARegularFileIsFound) {
    DriverEnvironment& env = DriverEnvironment::instance();
    const std::string inConfig = env.configDir() + "/wirello.ini";
    std::ofstream(env.dir() + "/wirello.ini") << "[Operation]\nLostConnectionTimeout=31\n";
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        // mkfifo and symlink both fail if the name exists, so the file of an earlier test, or the
        // FIFO of the first pass, has to go first.
        std::remove(inConfig.c_str());
        ASSERT_EQ(
            kind == 0 ? ::mkfifo(inConfig.c_str(), 0600) : ::symlink("/dev/zero", inConfig.c_str()),
            0);
        // Without this reset the 31 read in the first pass would let the second pass succeed even
        // if it read nothing.
        g_nLostConnectionTimeout = 15;
        ::alarm(20);  // a blocked or endless read ends the test program
        theWirello.getIniFileSettings();
        ::alarm(0);
        EXPECT_EQ(g_nLostConnectionTimeout.load(), 31u);
    }
    // This removes the link itself, not /dev/zero, before a regular settings file is written again
    // for the tests that follow.
    std::remove(inConfig.c_str());
    std::remove((env.dir() + "/wirello.ini").c_str());
    env.writeIni(kQuietIni);
}
