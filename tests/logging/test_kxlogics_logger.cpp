// Log files of the logic library: names, directories, line formats, gates,
// rotation, daily replacement and concurrent writers.
#include "logging/KXLogicsLogger.h"
#include "logging/KXLogicsLoggerTestHooks.h"

#include "logging/log_test_support.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

using namespace logtest;

namespace {

class KXLogicsLoggerTest : public LogTestBase {
protected:
    void SetUp() override {
        LogTestBase::SetUp();
        kxResetLogicsLoggerForTesting();
        for (auto* gate : {&logCR2CAPI, &logCAPI2CR, &logCom2CAPI, &logCAPI2Com, &logKXDEBUG}) {
            *gate = true;
        }
    }
    void TearDown() override {
        kxResetLogicsLoggerForTesting();
        LogTestBase::TearDown();
    }

    fs::path apiLog(const char* day = "Tue") const {
        return logs() / (std::string("kxapi_") + day + ".log");
    }
    fs::path logicLog(const char* day = "Tue") const {
        return logs() / (std::string("kxlogic_") + day + ".log");
    }
    fs::path errorLog(const char* month = "Feb") const {
        return logs() / (std::string("kxerror_") + month + ".log");
    }
};

TEST_F(KXLogicsLoggerTest, FileNamesFollowWeekdayAndMonthUnderHomeTemp) {
    unsetenv("KXLOGS");
    setClock(2024, 2, 13);  // a Tuesday in February
    const mode_t oldMask = umask(0);
    KXLogicsLogger::LogMessage("x", KXERROR, KXAPILOG);
    umask(oldMask);

    const fs::path dir = home() / "temp";
    EXPECT_TRUE(fs::exists(dir / "kxapi_Tue.log"));
    EXPECT_TRUE(fs::exists(dir / "kxlogic_Tue.log"));
    EXPECT_TRUE(fs::exists(dir / "kxerror_Feb.log"));
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                  fs::perms::others_exec);
}

TEST_F(KXLogicsLoggerTest, DirectoryChoice) {
    struct Case {
        bool kxlogs, logfile, homeSet;
        const char* expected;  // relative to the temporary root
    };
    const Case cases[] = {
        {true, true, true, "kxlogs"},       // KXLOGS wins over LOGFILE
        {false, true, true, "logfile"},     // then LOGFILE
        {false, false, true, "home/temp"},  // then HOME/temp
        {false, false, false, "temp"},      // then "temp" in the working directory
        {true, false, false, "kxlogs"},
    };
    int day = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::create_directories(root() / "home");
        c.kxlogs ? setenv("KXLOGS", (root() / "kxlogs").c_str(), 1) : unsetenv("KXLOGS");
        c.logfile ? setenv("LOGFILE", (root() / "logfile").c_str(), 1) : unsetenv("LOGFILE");
        c.homeSet ? setenv("HOME", home().c_str(), 1) : unsetenv("HOME");
        setClock(2024, 5, day++);  // each case a new date, so a new instance
        KXLogicsLogger::LogMessage("where", KXCONFIG, KXLOGICSLOG);
        KXLogicsLogger::TerminateKXLogicsLogger();

        const fs::path dir = root() / c.expected;
        ASSERT_TRUE(fs::is_directory(dir));
        bool found = false;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("kxlogic_", 0) == 0) {
                found = readFile(entry.path()).find("## where") != std::string::npos;
            }
        }
        EXPECT_TRUE(found);
        fs::remove_all(dir);
    }
}

TEST_F(KXLogicsLoggerTest, LineFormatOfEachFile) {
    setClock(2024, 2, 13, 14, 3, 22, 15987);
    KXLogicsLogger::LogMessage("call", CR2API, KXAPILOG);
    KXLogicsLogger::LogMessage(std::string("trace"), KXDEBUG, KXLOGICSLOG);
    KXLogicsLogger::LogMessage("failed", KXERROR, KXERRORLOG);

    EXPECT_EQ(readFile(apiLog()), "w07 14:03:22.015 => call\n");
    EXPECT_EQ(readFile(logicLog()), "w07 14:03:22.015 == trace\n");
    EXPECT_EQ(readFile(errorLog()), "2024-02-13 Tue w07 14:03:22.015 !! failed\n");
}

TEST_F(KXLogicsLoggerTest, MarkersAndGates) {
    struct Case {
        int type;
        std::atomic<bool>* gate;  // null: always written
        const char* marker;       // null: never written
    };
    const Case cases[] = {
        {CR2API, &logCR2CAPI, "=>"},  {API2CR, &logCAPI2CR, "<="},  {API2KX, &logCAPI2Com, "->"},
        {KX2API, &logCom2CAPI, "<-"}, {KXDEBUG, &logKXDEBUG, "=="}, {KXERROR, nullptr, "!!"},
        {KXERROR2, nullptr, "!!"},    {KXCONFIG, nullptr, "##"},    {8, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (bool open : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " gate " << open);
            for (auto* gate : {&logCR2CAPI, &logCAPI2CR, &logCom2CAPI, &logCAPI2Com, &logKXDEBUG}) {
                *gate = open;  // all gates alike: a type must follow its own
            }
            fs::remove(apiLog());
            kxResetLogicsLoggerForTesting();
            KXLogicsLogger::LogMessage("text", c.type, KXAPILOG);

            const bool written = c.marker && (open || c.gate == nullptr);
            const std::string expected =
                written ? std::string("w07 12:00:00.000 ") + c.marker + " text\n" : "";
            EXPECT_EQ(readFile(apiLog()), expected);
        }
    }
}

TEST_F(KXLogicsLoggerTest, EachGateSuppressesOnlyItsOwnType) {
    logKXDEBUG = false;
    KXLogicsLogger::LogMessage("debug", KXDEBUG, KXAPILOG);
    KXLogicsLogger::LogMessage("call", CR2API, KXAPILOG);
    logKXDEBUG = true;
    logCR2CAPI = false;
    KXLogicsLogger::LogMessage("debug", KXDEBUG, KXAPILOG);
    KXLogicsLogger::LogMessage("call", CR2API, KXAPILOG);
    EXPECT_THAT(readLines(apiLog()),
                testing::ElementsAre("w07 12:00:00.000 => call", "w07 12:00:00.000 == debug"));
}

TEST_F(KXLogicsLoggerTest, UnknownFileWritesNothing) {
    KXLogicsLogger::LogMessage("lost", KXERROR, 3);
    KXLogicsLogger::LogMessage("lost", KXERROR, -1);
    EXPECT_EQ(readFile(apiLog()), "");
    EXPECT_EQ(readFile(logicLog()), "");
    EXPECT_EQ(readFile(errorLog()), "");
}

TEST_F(KXLogicsLoggerTest, TwoFileErrorGetsPrefixOnlyInErrorLog) {
    KXLogicsLogger::LogMessage("bad", KXERROR, KXLOGICSLOG, KXERRORLOG);
    KXLogicsLogger::LogMessage(std::string("worse"), KXERROR2, KXAPILOG, KXERRORLOG);
    EXPECT_EQ(readFile(logicLog()), "w07 12:00:00.000 !! bad\n");
    EXPECT_EQ(readFile(apiLog()), "w07 12:00:00.000 !! worse\n");
    EXPECT_EQ(readFile(errorLog()),
              "2024-02-13 Tue w07 12:00:00.000 !! bad\n"
              "2024-02-13 Tue w07 12:00:00.000 !! worse\n");
}

TEST_F(KXLogicsLoggerTest, TextIsWrittenAsData) {
    const std::string text = "%s%n%d %% \\ \"x\"";
    KXLogicsLogger::LogMessage(text.c_str(), KXERROR, KXAPILOG);
    KXLogicsLogger::LogMessage(static_cast<const char*>(nullptr), KXERROR, KXAPILOG);
    EXPECT_EQ(readFile(apiLog()), "w07 12:00:00.000 !! " + text + "\nw07 12:00:00.000 !! \n");
}

TEST_F(KXLogicsLoggerTest, WeeklyRotation) {
    struct Case {
        const char* name;
        const char* before;
        bool emptied;
    };
    const Case cases[] = {
        {"older week", "w06 09:00:00.000 => old\n", true},
        {"same week", "w07 09:00:00.000 => old\n", false},
        {"same week number of an earlier year", "w7 09:00:00.000 => old\n", false},
        {"later week", "w52 09:00:00.000 => old\n", true},
        {"foreign text", "hello, not ours\n", false},
        {"w without number", "why\n", false},
        // Only a whole marker counts: a file written by hand is never emptied.
        {"note starting like a week", "w06 notes\n", false},
        {"week without hour", "w06 9:00 meeting\n", false},
        {"empty", "", false},
    };
    fs::create_directories(logs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxResetLogicsLoggerForTesting();
        writeFile(apiLog(), c.before);
        writeFile(logicLog(), c.before);
        KXLogicsLogger::LogMessage("new", KXERROR, KXAPILOG);
        KXLogicsLogger::LogMessage("new", KXERROR, KXLOGICSLOG);
        const std::string expected =
            (c.emptied ? std::string() : std::string(c.before)) + "w07 12:00:00.000 !! new\n";
        EXPECT_EQ(readFile(apiLog()), expected);
        EXPECT_EQ(readFile(logicLog()), expected);
    }
}

TEST_F(KXLogicsLoggerTest, YearlyRotationOfErrorLog) {
    struct Case {
        const char* before;
        bool emptied;
    };
    const Case cases[] = {
        {"2023-02-14 Tue w07 09:00:00.000 !! old\n", true},
        {"2024-02-01 Thu w05 09:00:00.000 !! old\n", false},
        {"w07 09:00:00.000 !! not an error line\n", false},
        // Only a whole marker counts: a file written by hand is never emptied.
        {"2023,17,4711\n", false},
        {"2023 figures\n", false},
        {"2023-02-14 notes\n", false},
        {"2023-02-14 Tue 09:00\n", false},
        {"", false},
    };
    fs::create_directories(logs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        kxResetLogicsLoggerForTesting();
        writeFile(errorLog(), c.before);
        KXLogicsLogger::LogMessage("new", KXERROR, KXERRORLOG);
        const std::string expected = (c.emptied ? std::string() : std::string(c.before)) +
                                     "2024-02-13 Tue w07 12:00:00.000 !! new\n";
        EXPECT_EQ(readFile(errorLog()), expected);
    }
}

// A log file that is a symbolic link (or no regular file) is not used: what the link
// points to is neither emptied nor written to.
TEST_F(KXLogicsLoggerTest, LinksAndOtherFilesAreNotUsed) {
    fs::create_directories(logs());
    const fs::path numbers = root() / "numbers.csv";
    writeFile(numbers, "2023,17,4711\n");
    fs::create_symlink(numbers, errorLog());
    const fs::path older = root() / "older.log";
    writeFile(older, "w06 09:00:00.000 => someone else's\n");
    fs::create_symlink(older, apiLog());
    ASSERT_EQ(::mkfifo(logicLog().c_str(), 0600), 0);

    testing::internal::CaptureStderr();
    KXLogicsLogger::LogMessage("new", KXERROR, KXAPILOG, KXERRORLOG);
    KXLogicsLogger::LogMessage("new", KXERROR, KXLOGICSLOG);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readFile(numbers), "2023,17,4711\n");
    EXPECT_EQ(readFile(older), "w06 09:00:00.000 => someone else's\n");
    EXPECT_TRUE(fs::is_symlink(errorLog()));
    EXPECT_EQ(err, "InitLogFile: " + apiLog().string() + " is a symbolic link, not used\n" +
                       "InitLogFile: " + logicLog().string() +
                       " is not a regular file, not used\n" +
                       "InitLogFile: " + errorLog().string() + " is a symbolic link, not used\n");
}

// A log file under its name that is not our own regular file with one link (another
// user's, even with an old marker; a hard link) is neither emptied nor written: one
// line on stderr per file, as for a symbolic link.
class KXLogicsLoggerNotOursTable : public KXLogicsLoggerTest,
                                   public testing::WithParamInterface<NotOursCase> {};

TEST_P(KXLogicsLoggerNotOursTable, IsLeftAlone) {
    fs::create_directories(logs());
    const std::string weekFile = "w06 09:00:00.000 => someone else's\n";
    const std::string yearFile = "2023-02-14 Tue w07 09:00:00.000 !! someone else's\n";
    const struct {
        fs::path log;
        std::string content;
    } files[] = {{apiLog(), weekFile}, {logicLog(), weekFile}, {errorLog(), yearFile}};
    std::string suffix;
    int index = 0;
    for (const auto& f : files) {
        std::string skipReason;
        suffix = plantNotOurs(GetParam().how, f.log, root() / ("other" + std::to_string(index++)),
                              f.content, skipReason);
        if (suffix.empty()) {
            GTEST_SKIP() << skipReason;
        }
    }
    const long owner = ownerOf(apiLog());

    testing::internal::CaptureStderr();
    KXLogicsLogger::LogMessage("new", KXERROR, KXAPILOG, KXERRORLOG);
    KXLogicsLogger::LogMessage("new", KXERROR, KXLOGICSLOG);
    kxResetLogicsLoggerForTesting();
    const std::string err = testing::internal::GetCapturedStderr();

    for (const auto& f : files) {
        EXPECT_EQ(readFile(f.log), f.content) << f.log;
        EXPECT_EQ(ownerOf(f.log), owner) << f.log;
    }
    EXPECT_EQ(err, "InitLogFile: " + apiLog().string() + suffix +
                       "InitLogFile: " + logicLog().string() + suffix +
                       "InitLogFile: " + errorLog().string() + suffix);
}

INSTANTIATE_TEST_SUITE_P(Cases, KXLogicsLoggerNotOursTable, testing::ValuesIn(kNotOursCases),
                         [](const testing::TestParamInfo<NotOursCase>& info) {
                             return std::string(info.param.name);
                         });

// Control bytes in a text are written as escapes: one entry is one line.
TEST_F(KXLogicsLoggerTest, ControlBytesAreEscaped) {
    const char head[] = "T1\nw51 03:00:00.000 !! forged line\x1b[2J\r\x7f\0x";
    const std::string text = std::string(head, sizeof head - 1) +
                             "\ttab\x1c"
                             "fs \xC3\xA4";
    KXLogicsLogger::LogMessage(text, KXERROR, KXAPILOG);
    EXPECT_EQ(readFile(apiLog()),
              "w07 12:00:00.000 !! T1\\nw51 03:00:00.000 !! forged line\\x1b[2J\\r\\x7f\\x00x"
              "\ttab\x1c"
              "fs \xC3\xA4\n");
}

// KXLOGS naming something that is no usable directory: one line on stderr naming it
// and the reason, no files.
TEST_F(KXLogicsLoggerTest, UnusableDirectoryIsReported) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"regular file", [](const fs::path& p) { writeFile(p, "x"); }, "Not a directory"},
        {"link to /dev/full", [](const fs::path& p) { fs::create_symlink("/dev/full", p); },
         "Not a directory"},
        {"link loop", [](const fs::path& p) { fs::create_symlink(p, p); },
         "Too many levels of symbolic links"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxResetLogicsLoggerForTesting();
        const fs::path directory = root() / ("bad" + std::to_string(index++));
        c.make(directory);
        setenv("KXLOGS", directory.c_str(), 1);
        testing::internal::CaptureStderr();
        KXLogicsLogger::LogMessage("lost", KXERROR, KXAPILOG);
        KXLogicsLogger::LogMessage("lost too", KXERROR, KXAPILOG);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "InitLogFile: log directory " + directory.string() + " unusable: " + c.reason + "\n");
    }
}

TEST_F(KXLogicsLoggerTest, NewDateReplacesInstanceAndRereadsEnvironment) {
    setClock(2024, 2, 13, 23, 59, 59, 999000);
    KXLogicsLogger::LogMessage("tuesday", KXERROR, KXAPILOG);
    const fs::path otherLogs = root() / "other";
    setenv("KXLOGS", otherLogs.c_str(), 1);
    KXLogicsLogger::LogMessage("still tuesday", KXERROR, KXAPILOG);  // same date, same files
    setClock(2024, 2, 14, 0, 0, 0, 1000);
    KXLogicsLogger::LogMessage("wednesday", KXERROR, KXAPILOG);

    EXPECT_EQ(readFile(apiLog("Tue")),
              "w07 23:59:59.999 !! tuesday\n"
              "w07 23:59:59.999 !! still tuesday\n");
    EXPECT_EQ(readFile(otherLogs / "kxapi_Wed.log"), "w07 00:00:00.001 !! wednesday\n");
}

TEST_F(KXLogicsLoggerTest, TerminateDiscardsRestOfDay) {
    KXLogicsLogger::LogMessage("before", KXERROR, KXAPILOG);
    KXLogicsLogger::TerminateKXLogicsLogger();
    KXLogicsLogger::LogMessage("after", KXERROR, KXAPILOG);
    KXLogicsLogger::TerminateKXLogicsLogger();  // twice is harmless
    setClock(2024, 2, 14);
    KXLogicsLogger::LogMessage("next day", KXERROR, KXAPILOG);

    EXPECT_EQ(readFile(apiLog("Tue")), "w07 12:00:00.000 !! before\n");
    EXPECT_EQ(readFile(apiLog("Wed")), "w07 12:00:00.000 !! next day\n");
}

TEST_F(KXLogicsLoggerTest, FailedDirectoryIsReportedAndRetriedNextDay) {
    const fs::path missingParent = root() / "missing";
    setenv("KXLOGS", (missingParent / "logs").c_str(), 1);

    testing::internal::CaptureStderr();
    KXLogicsLogger::LogMessage("lost", KXERROR, KXAPILOG);
    KXLogicsLogger::LogMessage("lost too", KXERROR, KXAPILOG);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "InitLogFile: mkdir failed: No such file or directory\n");

    fs::create_directory(missingParent);
    KXLogicsLogger::LogMessage("same day", KXERROR, KXAPILOG);
    EXPECT_FALSE(fs::exists(missingParent / "logs"));

    setClock(2024, 2, 14);
    KXLogicsLogger::LogMessage("next day", KXERROR, KXAPILOG);
    EXPECT_EQ(readFile(missingParent / "logs" / "kxapi_Wed.log"), "w07 12:00:00.000 !! next day\n");
}

TEST_F(KXLogicsLoggerTest, PathLongerThan255IsNotOpened) {
    // "/kxapi_Tue.log" is 14 characters; "/kxlogic_Tue.log" and "/kxerror_Feb.log" 16.
    const std::string base = root().string() + "/";
    for (std::size_t dirLength : {std::size_t(255 - 14), std::size_t(255 - 13)}) {
        SCOPED_TRACE(dirLength);
        ASSERT_LT(base.size() + 20, dirLength);
        const std::string dir = base + std::string(dirLength - base.size(), 'd');
        setenv("KXLOGS", dir.c_str(), 1);
        kxResetLogicsLoggerForTesting();
        KXLogicsLogger::LogMessage("fits", KXERROR, KXAPILOG);
        KXLogicsLogger::LogMessage("too long", KXERROR, KXLOGICSLOG, KXERRORLOG);

        const bool apiFits = dirLength + 14 <= 255;
        EXPECT_EQ(fs::exists(dir + "/kxapi_Tue.log"), apiFits);
        if (apiFits) {
            EXPECT_EQ(readFile(dir + "/kxapi_Tue.log"), "w07 12:00:00.000 !! fits\n");
        }
        EXPECT_FALSE(fs::exists(dir + "/kxlogic_Tue.log"));
        EXPECT_FALSE(fs::exists(dir + "/kxerror_Feb.log"));
        // No file under a cut-off name either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                  apiFits ? 1 : 0);
    }
}

TEST_F(KXLogicsLoggerTest, ConcurrentWritersAcrossDailyReplacement) {
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    setClock(2024, 2, 13, 23, 0, 0);
    std::atomic<bool> stop{false};
    std::thread dayFlipper([&] {
        // Alternate between Tuesday and Wednesday of the same week.
        for (int i = 0; !stop; ++i) {
            setClock(2024, 2, (i % 2) ? 14 : 13, 23, 0, 0);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            const std::string text =
                "writer " + std::to_string(t) + " " + std::string(200, 'a' + t);
            for (int i = 0; i < kLines; ++i) {
                KXLogicsLogger::LogMessage(text, CR2API, KXAPILOG, KXERRORLOG);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    stop = true;
    dayFlipper.join();
    kxResetLogicsLoggerForTesting();

    // Every line whole and of one writer; none lost in either file.
    const std::string head = "w07 23:00:00.000 => writer ";
    auto writerOf = [&](const std::string& line) {
        if (line.size() != head.size() + 2 + 200 || line.compare(0, head.size(), head) != 0) {
            return -1;
        }
        const int writer = line[head.size()] - '0';
        if (writer < 0 || writer >= kThreads ||
            line.compare(head.size() + 1, std::string::npos,
                         " " + std::string(200, 'a' + writer)) != 0) {
            return -1;
        }
        return writer;
    };
    int apiLines[kThreads] = {};
    for (const char* day : {"Tue", "Wed"}) {
        for (const std::string& line : readLines(apiLog(day))) {
            const int writer = writerOf(line);
            ASSERT_GE(writer, 0) << line;
            ++apiLines[writer];
        }
    }
    int errorLines[kThreads] = {};
    for (const std::string& line : readLines(errorLog())) {
        const std::string prefix = line.substr(0, 15);
        ASSERT_TRUE(prefix == "2024-02-13 Tue " || prefix == "2024-02-14 Wed ") << line;
        const int writer = writerOf(line.substr(15));
        ASSERT_GE(writer, 0) << line;
        ++errorLines[writer];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(apiLines[t], kLines);
        EXPECT_EQ(errorLines[t], kLines);
    }
}

}  // namespace
