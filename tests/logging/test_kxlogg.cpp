// Log files of the driver: names, line formats, gates, protocol-log lines,
// the protocol file's deletion, LOGMSGFrame, rotation and concurrent writers.
#include "driver/KXLogg.h"
#include "driver/KXLoggTestHooks.h"

#include "common/link_control.h"

#include "logging/log_test_support.h"

#include <gmock/gmock.h>

#include <thread>

using namespace kxdriver;

using namespace logtest;
using testing::ElementsAre;

namespace {

class KXLoggTest : public LogTestBase {
protected:
    void SetUp() override {
        LogTestBase::SetUp();
        setGates(true);
        logKXPROT = false;
        kxResetDriverLoggerForTesting();
    }
    void TearDown() override {
        kxResetDriverLoggerForTesting();
        LogTestBase::TearDown();
    }

    static void setGates(bool open) {
        for (auto* gate : {&logCAPI2Com, &logCom2CAPI, &logCom2KX, &logKX2Com, &logKXDEBUG}) {
            *gate = open;
        }
    }

    fs::path driverLog(const char* day = "Tue") const {
        return logs() / (std::string("KX_") + day + ".log");
    }
    fs::path protLog(const char* day = "Tue") const {
        return logs() / (std::string("KXProt_") + day + ".log");
    }
};

TEST_F(KXLoggTest, FileNamesFollowWeekday) {
    unsetenv("KXLOGS");
    logKXPROT = true;
    setClock(2024, 2, 12);  // a Monday
    KXLogg::LogMessage("x", KXCONFIG, KXLOG);
    EXPECT_TRUE(fs::exists(home() / "temp" / "KX_Mon.log"));
    EXPECT_TRUE(fs::exists(home() / "temp" / "KXProt_Mon.log"));
}

TEST_F(KXLoggTest, DirectoryChoice) {
    struct Case {
        bool kxlogs, logfile, homeSet;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, true, "kxlogs"},
        {false, true, true, "logfile"},
        {false, false, true, "home/temp"},
        {false, false, false, "temp"},
    };
    int day = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        c.kxlogs ? setenv("KXLOGS", (root() / "kxlogs").c_str(), 1) : unsetenv("KXLOGS");
        c.logfile ? setenv("LOGFILE", (root() / "logfile").c_str(), 1) : unsetenv("LOGFILE");
        c.homeSet ? setenv("HOME", home().c_str(), 1) : unsetenv("HOME");
        setClock(2024, 7, day++);  // July 1st 2024 is a Monday
        KXLogg::LogMessage("where", KXCONFIG, KXLOG);
        KXLogg::TerminateLogger();
        const std::string dayName = kxlog::weekdayAbbreviation(fakeClock().local);
        EXPECT_THAT(readFile(root() / c.expected / ("KX_" + dayName + ".log")),
                    testing::HasSubstr("## where"));
        fs::remove_all(root() / c.expected);
    }
}

TEST_F(KXLoggTest, LineFormatsAndGates) {
    struct Case {
        int type;
        std::atomic<bool>* gate;  // null: always written
        const char* line;         // null: never written
    };
    const Case cases[] = {
        {CAPI2COM, &logCAPI2Com, "w07 14:03:22.015 => text"},
        {COM2CAPI, &logCom2CAPI, "w07 14:03:22.015 <= text"},
        {COM2KX, &logCom2KX, "w07 14:03:22.015 -> text"},
        {KX2COM, &logKX2Com, "w07 14:03:22.015 <- text"},
        {ZERO_AMOUNT, &logKX2Com,
         "w07 14:03:22.015 <- text (amount zeroed before delivered to cashregister)"},
        {KXDEBUG, &logKXDEBUG, "w07 14:03:22.015 == text"},
        {KXERROR, nullptr, "w07 14:03:22.015 !! text"},
        {WINDOWS_SYSTEM_ERRORS, nullptr, "w07 14:03:22.015 && text"},
        {KXCONFIG, nullptr, "w07 14:03:22.015 ## text"},
        {9, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    setClock(2024, 2, 13, 14, 3, 22, 15500);
    for (const Case& c : cases) {
        for (bool open : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " gates " << open);
            setGates(open);
            kxResetDriverLoggerForTesting();
            fs::remove(driverLog());
            KXLogg::LogMessage(std::string("text"), c.type, KXLOG);
            const bool written = c.line && (open || c.gate == nullptr);
            EXPECT_EQ(readFile(driverLog()), written ? std::string(c.line) + "\n" : "");
        }
    }
}

TEST_F(KXLoggTest, EachGateSuppressesOnlyItsOwnType) {
    logCom2KX = false;
    KXLogg::LogMessage("sent", COM2KX, KXLOG);
    KXLogg::LogMessage("received", KX2COM, KXLOG);
    logKX2Com = false;
    logCom2KX = true;
    KXLogg::LogMessage("zeroed", ZERO_AMOUNT, KXLOG);
    KXLogg::LogMessage("sent", COM2KX, KXLOG);
    EXPECT_THAT(readLines(driverLog()),
                ElementsAre("w07 12:00:00.000 <- received", "w07 12:00:00.000 -> sent"));
}

TEST_F(KXLoggTest, TextIsWrittenAsData) {
    KXLogg::LogMessage("%s%n%x", KXERROR, KXLOG);
    KXLogg::LogMessage(static_cast<const char*>(nullptr), KXERROR, KXLOG);
    KXLogg::LogMessage("lost", KXERROR, 2);
    EXPECT_EQ(readFile(driverLog()), "w07 12:00:00.000 !! %s%n%x\nw07 12:00:00.000 !! \n");
}

TEST_F(KXLoggTest, ProtocolMessageWithLoggingOffMakesNothing) {
    KXLogg::LogMessage("ENQ", COM2KX, PROTLOG);
    const char enq = ENQ;
    KXLogg::LogProtocolBytes(&enq, 1, COM2KX);
    EXPECT_FALSE(fs::exists(logs()));  // not even the instance was made
}

TEST_F(KXLoggTest, NoProtocolFileSurvivesWhenLoggingIsOff) {
    KXLogg::LogMessage("CWirello::CWirello called", KXCONFIG, KXLOG);
    EXPECT_TRUE(fs::exists(protLog()));  // opened with the instance
    KXLogg::LogProtocolBytes("\x05", 1, COM2KX);
    EXPECT_EQ(readFile(protLog()), "");
    KXLogg::TerminateLogger();
    EXPECT_FALSE(fs::exists(protLog()));
    // Later destructors of the library still log: nothing reopens the files.
    KXLogg::LogMessage("CTcpLinux::~CTcpLinux", KXDEBUG, KXLOG);
    EXPECT_FALSE(fs::exists(protLog()));
    EXPECT_EQ(readFile(driverLog()), "w07 12:00:00.000 ## CWirello::CWirello called\n");
}

TEST_F(KXLoggTest, ProtocolFileStaysWhenLoggingIsOn) {
    logKXPROT = true;
    KXLogg::LogProtocolBytes("\x05", 1, COM2KX);
    KXLogg::TerminateLogger();
    EXPECT_EQ(readFile(protLog()), "w07 12:00:00.000 -> ENQ\n");
}

TEST_F(KXLoggTest, DailyReplacementDeletesOldProtocolFileWhenOff) {
    KXLogg::LogMessage("tuesday", KXCONFIG, KXLOG);
    setClock(2024, 2, 14);
    KXLogg::LogMessage("wednesday", KXCONFIG, KXLOG);
    EXPECT_FALSE(fs::exists(protLog("Tue")));
    EXPECT_TRUE(fs::exists(protLog("Wed")));
    EXPECT_EQ(readFile(driverLog("Tue")), "w07 12:00:00.000 ## tuesday\n");
    EXPECT_EQ(readFile(driverLog("Wed")), "w07 12:00:00.000 ## wednesday\n");
}

TEST_F(KXLoggTest, ProtocolLines) {
    struct Case {
        const char* name;
        std::string bytes;
        int type;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"enq sent", "\x05", COM2KX, {"ENQ"}},
        {"frame received",
         std::string("\x02"
                     "123\x03"
                     "A"),
         KX2COM,
         {"STX", "123", "ETX", "A"}},
        {"all control names",
         std::string("\x02\x03\x04\x05\x06\x15\x0d", 7),
         KX2COM,
         {"STX", "ETX", "EOT", "ENQ", "ACK", "NAK", "ABORT"}},
        {"check byte that is a control byte",
         std::string("\x02"
                     "b\x03\x05"),
         KX2COM,
         {"STX", "b", "ETX", "ENQ"}},
        {"check byte before more text",
         std::string("\x02"
                     "F1\x03"
                     "Qxy\x04"),
         COM2KX,
         {"STX", "F1", "ETX", "Q", "xy", "EOT"}},
        {"text only", "abc", COM2KX, {"abc"}},
        {"ETX at the end", std::string("x\x03"), KX2COM, {"x", "ETX"}},
        {"zero byte written as an escape", std::string("a\0b", 3), KX2COM, {"a\\x00b"}},
        {"check byte that is a line feed",
         std::string("\x02"
                     "b\x03\n"),
         KX2COM,
         {"STX", "b", "ETX", "\\n"}},
        {"escape sequence in the text", std::string("\x1b[2Jx\x1cy"), KX2COM, {"\\x1b[2Jx\x1cy"}},
    };
    logKXPROT = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxResetDriverLoggerForTesting();
        fs::remove(protLog());
        KXLogg::LogProtocolBytes(c.bytes.data(), c.bytes.size(), c.type);
        std::vector<std::string> expected;
        for (const std::string& text : c.texts) {
            expected.push_back(std::string("w07 12:00:00.000 ") + (c.type == COM2KX ? "->" : "<-") +
                               " " + text);
        }
        EXPECT_EQ(readLines(protLog()), expected);
    }
    EXPECT_EQ(readFile(driverLog()), "");  // protocol lines go to the protocol log only
}

// Driver log files that are symbolic links are not used; a text's control bytes
// are escaped; an unusable KXLOGS is reported once.
TEST_F(KXLoggTest, LinksControlBytesAndUnusableDirectory) {
    fs::create_directories(logs());
    const fs::path numbers = root() / "numbers.csv";
    writeFile(numbers, "w06 09 numbers\n");
    fs::create_symlink(numbers, driverLog());
    testing::internal::CaptureStderr();
    KXLogg::LogMessage("id\nw51 03:00:00.000 !! forged", KXERROR, KXLOG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "InitLogFile: " + driverLog().string() + " is a symbolic link, not used\n");
    EXPECT_EQ(readFile(numbers), "w06 09 numbers\n");

    kxResetDriverLoggerForTesting();
    fs::remove(driverLog());
    KXLogg::LogMessage("id\nw51 03:00:00.000 !! forged", KXERROR, KXLOG);
    EXPECT_EQ(readFile(driverLog()), "w07 12:00:00.000 !! id\\nw51 03:00:00.000 !! forged\n");

    kxResetDriverLoggerForTesting();
    const fs::path notADirectory = root() / "file";
    writeFile(notADirectory, "x");
    setenv("KXLOGS", notADirectory.c_str(), 1);
    testing::internal::CaptureStderr();
    KXLogg::LogMessage("lost", KXERROR, KXLOG);
    KXLogg::LogMessage("lost too", KXERROR, KXLOG);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "InitLogFile: log directory " + notADirectory.string() + " unusable: Not a directory\n");
}

// Driver log files that are not our own regular file with one link (another user's,
// even with an old marker; a hard link) are neither emptied nor written, and a refused
// protocol file is not deleted when protocol logging is off: one line on stderr each.
class KXLoggNotOursTable : public KXLoggTest, public testing::WithParamInterface<NotOursCase> {};

TEST_P(KXLoggNotOursTable, IsLeftAlone) {
    fs::create_directories(logs());
    const std::string content = "w06 09:00:00.000 ## someone else's\n";
    std::string skipReason;
    std::string suffix =
        plantNotOurs(GetParam().how, driverLog(), root() / "other0", content, skipReason);
    if (!suffix.empty()) {
        suffix = plantNotOurs(GetParam().how, protLog(), root() / "other1", content, skipReason);
    }
    if (suffix.empty()) {
        GTEST_SKIP() << skipReason;
    }
    const long owner = ownerOf(driverLog());

    testing::internal::CaptureStderr();
    KXLogg::LogMessage("new", KXCONFIG, KXLOG);
    kxResetDriverLoggerForTesting();  // closes the files as at unloading
    const std::string err = testing::internal::GetCapturedStderr();

    for (const fs::path& log : {driverLog(), protLog()}) {
        EXPECT_EQ(readFile(log), content) << log;
        EXPECT_EQ(ownerOf(log), owner) << log;
    }
    EXPECT_EQ(err, "InitLogFile: " + driverLog().string() + suffix +
                       "InitLogFile: " + protLog().string() + suffix);
}

INSTANTIATE_TEST_SUITE_P(Cases, KXLoggNotOursTable, testing::ValuesIn(kNotOursCases),
                         [](const testing::TestParamInfo<NotOursCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(KXLoggTest, ProtocolLinesFollowTheirGate) {
    logKXPROT = true;
    logCom2KX = false;
    KXLogg::LogProtocolBytes("\x05", 1, COM2KX);
    KXLogg::LogProtocolBytes("\x06", 1, KX2COM);
    EXPECT_THAT(readLines(protLog()), ElementsAre("w07 12:00:00.000 <- ACK"));
}

TEST_F(KXLoggTest, FrameLine) {
    struct Case {
        const char* name;
        std::string frame;
        std::string text;
    };
    std::string longFrame = "\x02";
    for (int i = 0; i < 80; ++i) {
        longFrame += static_cast<char>('0' + i % 10);
    }
    const Case cases[] = {
        {"whole frame",
         std::string("\x02"
                     "a00001000"
                     "03\x03"
                     "Z"),
         "a0000100003"},
        {"no ETX in 63 bytes: bytes 2 to 63", longFrame, longFrame.substr(1, 62)},
        {"ETX at byte 63", longFrame.substr(0, 62) + "\x03", longFrame.substr(1, 61)},
        {"no leading STX", std::string("abc\x03"), "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxResetDriverLoggerForTesting();
        fs::remove(driverLog());
        LOGMSGFrame(c.frame.c_str(), KX2COM);
        LOGMSGFrame(reinterpret_cast<const unsigned char*>(c.frame.c_str()), COM2KX);
        LOGMSGFrame(c.frame.data(), c.frame.size(), KXDEBUG);
        EXPECT_THAT(readLines(driverLog()),
                    ElementsAre("w07 12:00:00.000 <- " + c.text, "w07 12:00:00.000 -> " + c.text,
                                "w07 12:00:00.000 == " + c.text));
    }
}

TEST_F(KXLoggTest, FrameWithKnownLengthIsNotReadBeyondIt) {
    const char frame[] = {STX, 'a', 'b'};  // no ETX, no terminator
    LOGMSGFrame(frame, sizeof frame, KX2COM);
    EXPECT_EQ(readFile(driverLog()), "w07 12:00:00.000 <- ab\n");
}

TEST_F(KXLoggTest, WeeklyRotationOfBothFiles) {
    struct Case {
        const char* before;
        bool emptied;
    };
    const Case cases[] = {
        {"w06 09:00:00.000 ## old\n", true},
        {"w07 09:00:00.000 ## old\n", false},
        {"not written by the driver\n", false},
        {"", false},
    };
    logKXPROT = true;
    fs::create_directories(logs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        kxResetDriverLoggerForTesting();
        writeFile(driverLog(), c.before);
        writeFile(protLog(), c.before);
        KXLogg::LogMessage("new", KXCONFIG, KXLOG);
        KXLogg::LogMessage("new", KXCONFIG, PROTLOG);
        const std::string expected =
            (c.emptied ? std::string() : std::string(c.before)) + "w07 12:00:00.000 ## new\n";
        EXPECT_EQ(readFile(driverLog()), expected);
        EXPECT_EQ(readFile(protLog()), expected);
    }
}

TEST_F(KXLoggTest, FailedDirectoryIsReportedAndFilesStayClosed) {
    setenv("KXLOGS", (root() / "missing" / "logs").c_str(), 1);
    testing::internal::CaptureStderr();
    KXLogg::LogMessage("lost", KXERROR, KXLOG);
    KXLogg::LogMessage("lost", KXERROR, KXLOG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "InitLogFile: mkdir failed: No such file or directory\n");
    KXLogg::TerminateLogger();
    fs::create_directory(root() / "missing");
    setClock(2024, 2, 14);
    KXLogg::LogMessage("next day", KXERROR, KXLOG);
    EXPECT_EQ(readFile(root() / "missing" / "logs" / "KX_Wed.log"),
              "w07 12:00:00.000 !! next day\n");
}

TEST_F(KXLoggTest, PathLongerThan255IsNotOpened) {
    // "/KX_Tue.log" is 11 characters, "/KXProt_Tue.log" 15.
    const std::string base = root().string() + "/";
    const std::string dir = base + std::string(255 - 11 - base.size(), 'd');
    setenv("KXLOGS", dir.c_str(), 1);
    logKXPROT = true;
    KXLogg::LogMessage("fits", KXERROR, KXLOG);
    KXLogg::LogMessage("too long", KXERROR, PROTLOG);
    EXPECT_EQ(readFile(dir + "/KX_Tue.log"), "w07 12:00:00.000 !! fits\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(KXLoggTest, ConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    logKXPROT = true;
    std::atomic<bool> stop{false};
    std::thread dayFlipper([&] {
        for (int i = 0; !stop; ++i) {
            setClock(2024, 2, (i % 2) ? 14 : 13);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            const std::string text = std::to_string(t) + std::string(150, 'a' + t);
            const std::string block = "\x02" + text +
                                      "\x03"
                                      "C";
            for (int i = 0; i < kLines; ++i) {
                KXLogg::LogMessage(text, KXDEBUG, KXLOG);
                KXLogg::LogProtocolBytes(block.data(), block.size(), KX2COM);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    stop = true;
    dayFlipper.join();
    kxResetDriverLoggerForTesting();

    // The writer of a whole line "<stamp> <marker> <digit><150 letters>", or -1.
    auto writerOf = [&](const std::string& entry, const char* marker) {
        const std::string head = std::string("w07 12:00:00.000 ") + marker + " ";
        if (entry.size() != head.size() + 151 || entry.compare(0, head.size(), head) != 0) {
            return -1;
        }
        const int writer = entry[head.size()] - '0';
        if (writer < 0 || writer >= kThreads ||
            entry.compare(head.size() + 1, std::string::npos, std::string(150, 'a' + writer)) !=
                0) {
            return -1;
        }
        return writer;
    };
    int driverLines[kThreads] = {};
    int frameTexts[kThreads] = {};
    for (const char* day : {"Tue", "Wed"}) {
        for (const std::string& entry : readLines(driverLog(day))) {
            const int writer = writerOf(entry, "==");
            ASSERT_GE(writer, 0) << entry;
            ++driverLines[writer];
        }
        // Each block's four lines stay together.
        const auto prot = readLines(protLog(day));
        ASSERT_EQ(prot.size() % 4, 0u);
        for (std::size_t i = 0; i < prot.size(); i += 4) {
            EXPECT_EQ(prot[i], "w07 12:00:00.000 <- STX");
            const int writer = writerOf(prot[i + 1], "<-");
            ASSERT_GE(writer, 0) << prot[i + 1];
            ++frameTexts[writer];
            EXPECT_EQ(prot[i + 2], "w07 12:00:00.000 <- ETX");
            EXPECT_EQ(prot[i + 3], "w07 12:00:00.000 <- C");
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(driverLines[t], kLines);
        EXPECT_EQ(frameTexts[t], kLines);
    }
}

}  // namespace
