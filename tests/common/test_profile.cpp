// Profile readers: section and key matching, comments, values and defaults.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "temp_dir.h"

namespace {

struct IntCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    int expected;  // the default is always 99
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.name;
}

const IntCase kIntCases[] = {
    {"SectionCaseIgnored", "[logging]\nLogDebug=1\n", "Logging", "LogDebug", 1},
    {"KeyCaseMatters", "[Logging]\nlogdebug=1\n", "Logging", "LogDebug", 99},
    {"BlanksBeforeEquals", "[Logging]\nLogDebug = 1\n", "Logging", "LogDebug", 1},
    {"KeyIsPrefix", "[Logging]\nLogDebugLevel=7\n", "Logging", "LogDebug", 7},
    {"ValueComment", "[Logging]\nLogDebug=1 ; comment\n", "Logging", "LogDebug", 1},
    {"OnlyComment", "[Logging]\nLogDebug= ;only a comment\n", "Logging", "LogDebug", 99},
    {"FoundInLaterSection", "[Logging]\nOther=1\n[Port]\nLogDebug=3\n", "Logging", "LogDebug", 3},
    {"NotFoundInEarlierSection", "[Port]\nLogDebug=3\n[Logging]\nOther=1\n", "Logging", "LogDebug",
     99},
    {"NegativeIsZero", "[Port]\nLostConnectionTimeout=-5\n", "Port", "LostConnectionTimeout", 0},
    {"NonNumericIsZero", "[Port]\nLostConnectionTimeout=abc\n", "Port", "LostConnectionTimeout", 0},
    {"EmptyIsDefault", "[Port]\nLostConnectionTimeout=\n", "Port", "LostConnectionTimeout", 99},
    {"DigitsThenText", "[Port]\nSpeed=12abc\n", "Port", "Speed", 12},
    {"LeadingBlanksInValue", "[Port]\nSpeed=   42\n", "Port", "Speed", 42},
    {"HugeValueClamped", "[Port]\nSpeed=99999999999\n", "Port", "Speed", INT_MAX},
    {"IndentedHeader", "  [Logging]\nLogDebug=1\n", "Logging", "LogDebug", 99},
    {"HeaderWithComment", "[Logging] ; logging\nLogDebug=4\n", "Logging", "LogDebug", 4},
    {"HeaderWithTrailingBlanks", "[Logging]   \nLogDebug=4\n", "Logging", "LogDebug", 4},
    {"CrLfLines", "[Logging]\r\nLogDebug=5\r\n", "Logging", "LogDebug", 5},
    {"IndentedKey", "[Logging]\n  LogDebug=1\n", "Logging", "LogDebug", 99},
    {"KeyLineWithoutEquals", "[Logging]\nLogDebug\nLogDebug=2\n", "Logging", "LogDebug", 99},
    {"CommentedOutKey", "[Logging]\n;LogDebug=1\nLogDebug=6\n", "Logging", "LogDebug", 6},
    {"MissingSection", "[Port]\nLogDebug=1\n", "Logging", "LogDebug", 99},
    {"EmptyFile", "", "Logging", "LogDebug", 99},
    {"LastLineWithoutNewline", "[Logging]\nLogDebug=8", "Logging", "LogDebug", 8},
};

class ProfileIntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(ProfileIntTable, ReadsValueOrDefault) {
    const IntCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.write("test.ini", c.content);
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 99, file.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileIntTable, ::testing::ValuesIn(kIntCases),
                         [](const ::testing::TestParamInfo<IntCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProfileInt, NullSectionOrKeyGivesDefault) {
    TempDir dir;
    const std::string file = dir.write("test.ini", "[Logging]\nLogDebug=1\n");
    EXPECT_EQ(GetPrivateProfileInt(nullptr, "LogDebug", 5, file.c_str()), 5);
    EXPECT_EQ(GetPrivateProfileInt("Logging", nullptr, 5, file.c_str()), 5);
}

TEST(ProfileInt, MissingFileGivesDefaultAndReason) {
    TempDir dir;
    const std::string file = dir.path() + "/absent.ini";
    ::testing::internal::CaptureStderr();
    const int value = GetPrivateProfileInt("Logging", "LogDebug", 17, file.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 17);
    EXPECT_EQ(err.rfind("INI open failed:", 0), 0u) << err;
    EXPECT_NE(err.find(std::strerror(ENOENT)), std::string::npos) << err;
}

// A missing file is reported once per file and process, not at every lookup (the
// driver looks up nine keys in a missing wirello.ini at each start); another missing
// file gets its own line.
TEST(ProfileInt, MissingFileIsReportedOncePerFile) {
    TempDir dir;
    const std::string file = dir.path() + "/wirello.ini";
    const std::string other = dir.path() + "/kxlogics.ini";
    char buffer[8] = "";
    ::testing::internal::CaptureStderr();
    for (const char* key : {"LostConnectionTimeout", "AllowLogoutWhileBusy", "LogProtocol"}) {
        EXPECT_EQ(GetPrivateProfileInt("Operation", key, -1, file.c_str()), -1);
    }
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "d", buffer, sizeof buffer, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("Operation", "Value", -1, other.c_str()), -1);
    EXPECT_EQ(GetPrivateProfileInt("Operation", "Value", -1, other.c_str()), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = std::string("INI open failed:: ") + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(err, line + line);
}

TEST(ProfileInt, NullFileNameMeansWinIniInCurrentDirectory) {
    TempDir dir;
    dir.write("win.ini", "[Windows]\nBeep=3\n");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const int value = GetPrivateProfileInt("Windows", "Beep", 0, nullptr);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(value, 3);
}

TEST(ProfileInt, ChangedFileTakesEffectAtNextLookup) {
    TempDir dir;
    const std::string file = dir.write("test.ini", "[Logging]\nLogDebug=1\n");
    EXPECT_EQ(GetPrivateProfileInt("Logging", "LogDebug", 0, file.c_str()), 1);
    dir.write("test.ini", "[Logging]\nLogDebug=2\n");
    EXPECT_EQ(GetPrivateProfileInt("Logging", "LogDebug", 0, file.c_str()), 2);
}

TEST(ProfileInt, WaitsForAnExclusiveLock) {
    TempDir dir;
    const std::string file = dir.write("test.ini", "[Logging]\nLogDebug=1\n");
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    std::atomic<int> result{-1};
    std::thread reader(
        [&] { result = GetPrivateProfileInt("Logging", "LogDebug", 0, file.c_str()); });
    // While the lock is held the file is rewritten in place; a reader that honours the
    // lock can only see the new content.
    const std::string updated = "[Logging]\nLogDebug=2\n";
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, updated.data(), updated.size(), 0),
              static_cast<ssize_t>(updated.size()));
    ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    reader.join();
    ::close(fd);
    EXPECT_EQ(result.load(), 2);
}

// An exclusive lock that another process never gives back (any user who can read the
// file can take one) does not hold the reader: it waits a bounded time, reads the file
// without the lock and says so once on stderr, naming the file; the next lookups of the
// same file do not wait again. The lock here is taken on a descriptor of its own, which
// conflicts with the reader's lock as another process's would.
TEST(ProfileInt, LockHeldForEverIsWaitedForOnlyABoundedTime) {
    TempDir dir;
    const std::string file = dir.write("wirello.ini", "[Logging]\nLogDebug=1\nLogProtocol=4\n");
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    ::testing::internal::CaptureStderr();
    auto lookups = std::async(std::launch::async, [&] {
        return std::make_pair(GetPrivateProfileInt("Logging", "LogDebug", 0, file.c_str()),
                              GetPrivateProfileInt("Logging", "LogProtocol", 0, file.c_str()));
    });
    // Far beyond the reader's own bound, also on a loaded machine.
    const bool finished = lookups.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::flock(fd, LOCK_UN);  // lets a reader that does wait for ever finish
    const std::pair<int, int> values = lookups.get();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(fd);

    EXPECT_TRUE(finished) << "the lookup waited for the lock as long as it was held";
    EXPECT_EQ(values.first, 1);
    EXPECT_EQ(values.second, 4);
    EXPECT_EQ(
        err, "Settings file " + file + " stays locked by another process: read without the lock\n");

    // Once the lock is free again it is taken again, and nothing more is printed.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetPrivateProfileInt("Logging", "LogDebug", 0, file.c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

struct StringCase {
    const char* name;
    const char* content;
    const char* key;
    int size;
    const char* expected;
};

void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

const StringCase kStringCases[] = {
    {"LastLineKeepsInnerBlanks", "[S]\nName=Hello big World", "Name", 64, "Hello big World"},
    {"CutToBuffer", "[S]\nName=HelloWorld\n", "Name", 8, "HelloWo"},
    {"LeadingBlanksStay", "[S]\nName=  x  \n", "Name", 64, "  x"},
    {"CommentCut", "[S]\nName=/dev/ttyS0;serial\n", "Name", 64, "/dev/ttyS0"},
    {"MissingGivesDefault", "[S]\nOther=1\n", "Name", 64, "dflt"},
    {"DefaultCutToBuffer", "[S]\n", "Name", 3, "df"},
    {"SizeOneGivesEmpty", "[S]\nName=abc\n", "Name", 1, ""},
};

class ProfileStringTable : public ::testing::TestWithParam<StringCase> {};

TEST_P(ProfileStringTable, CopiesValueOrDefault) {
    const StringCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.write("test.ini", c.content);
    char buffer[128];
    std::memset(buffer, 'Z', sizeof buffer);
    const int n = GetPrivateProfileString("S", c.key, "dflt", buffer, c.size, file.c_str());
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileStringTable, ::testing::ValuesIn(kStringCases),
                         [](const ::testing::TestParamInfo<StringCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProfileString, NullDefaultGivesEmptyText) {
    TempDir dir;
    const std::string file = dir.write("test.ini", "[S]\n");
    char buffer[16] = "untouched";
    EXPECT_EQ(GetPrivateProfileString("S", "Name", nullptr, buffer, sizeof buffer, file.c_str()),
              0);
    EXPECT_STREQ(buffer, "");
}

TEST(ProfileString, RefusedCallsLeaveBufferUntouched) {
    TempDir dir;
    const std::string file = dir.write("test.ini", "[S]\nName=abc\n");
    const std::string absent = dir.path() + "/absent.ini";
    char buffer[16] = "untouched";
    EXPECT_EQ(GetPrivateProfileString(nullptr, "Name", "d", buffer, 16, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "d", buffer, 16, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "d", buffer, 0, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "d", buffer, -3, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "d", nullptr, 16, file.c_str()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "d", buffer, 16, absent.c_str()), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("INI open failed:"), std::string::npos);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(ProfileString, LongLinesAreReadInPieces) {
    TempDir dir;
    // A value longer than a line piece is read with at most 2999 characters; the rest of
    // the line is read as further lines and can never be taken for a key.
    const std::string longValue(3500, 'a');
    const std::string file = dir.write("test.ini", "[S]\nV=" + longValue + "\nNext=ok\n");
    std::string buffer(4000, '\0');
    const int n = GetPrivateProfileString("S", "V", "", buffer.data(), 4000, file.c_str());
    EXPECT_EQ(n, 2999);
    EXPECT_EQ(std::string(buffer.c_str()), std::string(2999, 'a'));
    char next[8];
    EXPECT_EQ(GetPrivateProfileString("S", "Next", "", next, 8, file.c_str()), 2);
    EXPECT_STREQ(next, "ok");
}

TEST(ProfileString, KeyAtStartOfLongLineContinuationMatches) {
    TempDir dir;
    // The part of a line beyond 3000 characters is read as a line of its own.
    const std::string filler(3000, 'x');
    const std::string file = dir.write("test.ini", "[S]\n" + filler + "Key=7\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "Key", 0, file.c_str()), 7);
}

}  // namespace

namespace {

// Anything but a regular file gives the default at once: a FIFO would block the open,
// /dev/zero would be read without end, a link loop does not open.
TEST(ProfileFiles, OnlyRegularFilesAreRead) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.path() + "/zero.ini";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string loop = dir.path() + "/loop.ini";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const std::string directory = dir.path() + "/dir.ini";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const std::string regular = dir.write("ok.ini", "[Operation]\nValue=5\n");
    ASSERT_EQ(::symlink(regular.c_str(), (dir.path() + "/link.ini").c_str()), 0);

    ::alarm(20);  // a blocked or endless read ends the test program
    for (const std::string& path : {fifo, zero, loop, directory}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GetPrivateProfileInt("Operation", "Value", -7, path.c_str()), -7);
        char buffer[16] = "untouched";
        EXPECT_EQ(
            GetPrivateProfileString("Operation", "Value", "d", buffer, sizeof buffer, path.c_str()),
            0);
        EXPECT_STREQ(buffer, "untouched");
    }
    ::alarm(0);
    // A link to a regular file is read as the file.
    EXPECT_EQ(GetPrivateProfileInt("Operation", "Value", -7, (dir.path() + "/link.ini").c_str()),
              5);
}

// Only the first MiB of a file is read; a larger file is reported once on stderr,
// naming the file and the limit.
TEST(ProfileFiles, OnlyTheFirstMebibyteIsRead) {
    TempDir dir;
    std::string content = "[Operation]\nEarly=1\n";
    const std::string filler = std::string(99, 'x') + "\n";
    while (content.size() < 1024 * 1024 + 100)
        content += filler;
    content += "Late=2\n";
    const std::string path = dir.write("big.ini", content);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetPrivateProfileInt("Operation", "Early", -1, path.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileInt("Operation", "Late", -1, path.c_str()), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Settings file " + path +
                       " is larger than 1048576 bytes: only the first 1048576 bytes are read\n");
}

}  // namespace
