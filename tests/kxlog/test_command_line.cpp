// The kxlog program: its command line, the files it picks, the live view.
#include <gtest/gtest.h>

#include <utime.h>

#include <ctime>
#include <fstream>
#include <string>

#include "clients/client_process.h"
#include "support/kxsim_process.h"

namespace {

// KX_BIN_DIR has to come from the build as a string. The tests start the built program, so
// options, exit code and both output streams are checked as a user meets them.
const std::string kKxlog = std::string(KX_BIN_DIR) + "/kxlog";

// The outcome of one finished run. code is the exit code, or -2 when the process did not start;
// the tests expect only 0, 1 and 2, so a failed start cannot pass for a result.
struct KxlogRun {
    int code;
    std::string out;
    std::string err;
};

// Runs kxlog to its end with dir as its working directory. It fits runs that finish by themselves;
// --follow keeps running, so its test drives a ClientProcess directly.
KxlogRun kxlog(const std::vector<std::string>& args, const std::string& dir,
               const std::map<std::string, std::string>& env = {}) {
    kxclienttest::ClientProcess process;
    if (!process.start(kKxlog, args, env, dir))
        return {-2, "", "not started"};
    // The wait comes before out() and err() are read, so that the whole output of a finished run
    // is there.
    const int code = process.wait(10000);
    return {code, process.out(), process.err()};
}

// The stream is closed on return, which flushes the text, so a running reader can see it before
// the next step. Binary mode keeps the bytes as given.
void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

}  // namespace

TEST(KxlogCommandLine, FilesByNameDayAndDirectory) {
    kxtest::TempDir dir;
    // The driver line is written first but is 50 ms later than the interface line, so the expected
    // order can only come from merging by time.
    dir.writeFile("KX_Tue.log", "w51 12:00:00.100 <- a0000200001\n");
    dir.writeFile("kxapi_Tue.log", "w51 12:00:00.050 => enablePayinKX(message)\n");
    dir.writeFile("kxerror_Dec.log",
                  "2026-12-22 Tue w51 12:00:00.200 !! on Tuesday\n"
                  "2026-12-21 Mon w51 12:00:00.300 !! on Monday\n"
                  "2026-12-16 Wed w51 12:00:00.400 !! last Wednesday\n");
    dir.writeFile("kxlogic_Wed.log", "w51 12:00:00.000 -> h\n");
    // Last written on Wednesday 2026-12-16: --day Wed takes that date's errors.
    std::tm wednesday{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December.
    wednesday.tm_year = 2026 - 1900;
    wednesday.tm_mon = 11;
    wednesday.tm_mday = 16;
    wednesday.tm_hour = 18;
    // -1 lets mktime work out whether daylight saving time applies on that date.
    wednesday.tm_isdst = -1;
    const std::time_t when = std::mktime(&wednesday);
    const struct utimbuf times = {when, when};
    // Without this the file would carry the time of the test run, and --day Wed would stand for
    // another date than 2026-12-16.
    ASSERT_EQ(::utime(dir.file("kxlogic_Wed.log").c_str(), &times), 0);

    // 2026-12-22 is a Tuesday: the two _Tue files are taken, the _Wed file is not, and of the
    // three error lines only the one with that date is shown.
    KxlogRun run = kxlog({"--date", "2026-12-22", dir.path()}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "12:00:00.050  call    enablePayinKX() -> ?\n"
              "12:00:00.100  device  status: paid in 20.00, ready, pay-in enabled, session open\n"
              "12:00:00.200  error   kxerror: on Tuesday\n");

    // One file, taken by its name; the same directory through KXLOGS.
    run = kxlog({dir.file("KX_Tue.log")}, dir.path());
    EXPECT_EQ(run.out,
              "12:00:00.100  device  status: paid in 20.00, ready, pay-in enabled, session open\n");
    // No directory is given here, only KXLOGS. --raw prints each line as written behind the name
    // of its log, so the error line keeps its date.
    run = kxlog({"--day", "Wed", "--raw"}, dir.path(), {{"KXLOGS", dir.path()}});
    EXPECT_EQ(run.out,
              "kxlogic w51 12:00:00.000 -> h\n"
              "kxerror 2026-12-16 Wed w51 12:00:00.400 !! last Wednesday\n");
}

TEST(KxlogCommandLine, WrongUseIsRefused) {
    kxtest::TempDir dir;
    // Each inner list is one whole command line: bad values, an unknown option, an option without
    // its value, pairs that exclude each other, and a file that is not taken.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--day", "Monday"},
                                               {"--date", "21.12.2026"},
                                               {"--from", "25:00"},
                                               {"--decimals", "9"},
                                               {"--bogus"},
                                               {"--to"},
                                               {"--follow", "--to-script"},
                                               {"--raw", "--to-script"},
                                               {dir.file("notes.txt")}}) {
        const KxlogRun run = kxlog(args, dir.path());
        EXPECT_EQ(run.code, 2) << args[0];
        EXPECT_NE(run.err.find("kxlog: "), std::string::npos) << args[0];
    }
    // Correct use that finds nothing exits with 1, which sets it apart from the 2 for wrong use.
    const KxlogRun none = kxlog({"--day", "Sun", dir.path()}, dir.path());
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no log files of Sun"), std::string::npos) << none.err;
    const KxlogRun help = kxlog({"--help"}, dir.path());
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--to-script"), std::string::npos);
}

TEST(KxlogCommandLine, ADayWithoutFilesIsNotShownFromTheMonthsErrorLog) {
    kxtest::TempDir dir;
    dir.writeFile("kxapi_Mon.log", "w52 12:00:00.050 => enablePayinKX(message)\n");
    dir.writeFile("kxerror_Dec.log",
                  "2020-12-21 Mon w52 12:00:00.300 !! on Monday\n"
                  "2020-12-19 Sat w51 12:00:00.400 !! on Saturday\n");
    // No files of a weekday, and its last date has no errors: nothing to show (the
    // month's error log is not that day's).
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::string notToday = days[(today.tm_wday + 3) % 7];
    KxlogRun run = kxlog({"--day", notToday, dir.path()}, dir.path());
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no log files of " + notToday), std::string::npos) << run.err;
    // A date without files and without errors; its weekday's files are not there.
    run = kxlog({"--date", "2020-12-20", dir.path()}, dir.path());
    // 2020-12-20 lies between two dates the error log does hold. Neither may be shown in its
    // place, and the message names the weekday worked out from the date.
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no log files of Sun 2020-12-20"), std::string::npos) << run.err;
    run = kxlog({"--date", "2020-12-20", "--raw", dir.path()}, dir.path());
    EXPECT_EQ(run.code, 1) << run.out;
    // A date whose errors the month's error log holds: they are the day's log.
    run = kxlog({"--date", "2020-12-19", dir.path()}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "12:00:00.400  error   kxerror: on Saturday\n");
    // The last such weekday's errors, when that day's files are gone.
    std::tm dayBefore = today;
    // On the first of a month this gives day 0. mktime turns that into the last day of the month
    // before and sets tm_wday and tm_mon to match, so its return value is not needed.
    dayBefore.tm_mday -= 1;
    // Noon keeps the date clear of a clock change around midnight.
    dayBefore.tm_hour = 12;
    dayBefore.tm_isdst = -1;
    std::mktime(&dayBefore);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &dayBefore);
    char month[8];
    std::strftime(month, sizeof month, "%b", &dayBefore);
    kxtest::TempDir other;
    // The month in the name comes from yesterday, not today, so on the first of a month the line
    // still lands in the log of its own month.
    other.writeFile(
        std::string("kxerror_") + month + ".log",
        std::string(date) + " " + days[dayBefore.tm_wday] + " w51 23:00:00.000 !! yesterday\n");
    run = kxlog({"--day", days[dayBefore.tm_wday], other.path()}, other.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "23:00:00.000  error   kxerror: yesterday\n");
}

TEST(KxlogCommandLine, FollowShowsLinesAsTheyAreWritten) {
    kxtest::TempDir dir;
    const std::string driverLog = dir.file("KX_Tue.log");
    dir.writeFile("KX_Tue.log", "w51 12:00:00.100 <- a0000200001\n");
    kxclienttest::ClientProcess live;
    ASSERT_TRUE(live.start(kKxlog, {"--follow", "--day", "Tue", dir.path()}, {}, dir.path()));
    // The first status must be out before anything is appended; otherwise the half line could be
    // finished before the program had ever read it.
    ASSERT_TRUE(live.waitForLine("status: paid in 20.00", 0, 10000)) << live.out() << live.err();
    // The two writes join to a0000300001, amount 00003000, hence 30.00.
    append(driverLog, "w51 12:00:01.000 <- a00003000");  // half a line: not yet
    append(driverLog, "01\nnot a log line\n");
    ASSERT_TRUE(live.waitForLine("status: paid in 30.00", 0, 10000)) << live.out();
    ASSERT_TRUE(live.waitForLine("?       not a log line", 0, 10000)) << live.out();
    // A file that appears later is followed too.
    dir.writeFile("kxapi_Tue.log", "w51 12:00:02.000 => exitKX(message)\n");
    ASSERT_TRUE(live.waitForLine("call    exitKX() -> ?", 0, 10000)) << live.out();
    const auto lines = live.outLines();
    ASSERT_GE(lines.size(), 2u);
    // The second line printed is the joined message. Had the half line been shown by itself, it
    // would stand here instead.
    EXPECT_EQ(lines[1],
              "12:00:01.000  device  status: paid in 30.00, ready, pay-in enabled, session open");
}
