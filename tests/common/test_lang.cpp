// Language file: reading kxlang.ini, looking texts up, finding the file, and the first
// lookup made by several threads at once.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/CIniFile.h"
#include "common/KXLangSupport.h"
#include "common/lang_lookup.h"
#include "temp_dir.h"

namespace {

// Covers the language file in three stages: reading and lookup on small files written for the
// purpose, the search through KXCONFIG, the current directory and the system directory, and
// KXLangSupport, which joins both. The first two stages work on CIniFile and kxFindLanguageFile
// directly in the test process, with Environment undoing the changes the search tests make.
// KXLangSupport keeps its document for the life of the process, so its tests run in child
// processes that report by exit code.
struct LookupCase {
    const char* name;
    const char* content;
    const char* text;
    const char* expected;
};

// Lets GoogleTest name the row in its output instead of dumping the struct's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

// A row holds a whole file, the text asked for and the answer; an answer equal to the text means
// no usable translation. Blanks are not trimmed: "Done = Klar" defines the name "Done " with the
// value " Klar", so asking for "Done" finds nothing. A semicolon, hash or bracket before the
// equals sign keeps a line from being an entry, while a second equals sign belongs to the value.
const LookupCase kLookupCases[] = {
    {"CaseInsensitiveNames", "[LANG]\ndone=Klar\n", "Done", "Klar"},
    {"BlanksBelongToNameAndValue", "[Lang]\nDone = Klar\n", "Done", "Done"},
    {"BlankNameMatchesExactly", "[Lang]\nDone = Klar\n", "Done ", " Klar"},
    {"EmptyValueKeepsText", "[Lang]\nDone=\n", "Done", "Done"},
    {"IndentedLineKeepsBlanksInName", "[Lang]\n  Done=Klar\n", "Done", "Done"},
    {"IndentedNameFound", "[Lang]\n  Done=Klar\n", "  Done", "Klar"},
    {"SemicolonBeforeEquals", "[Lang]\nSee; x=y\n", "See; x", "See; x"},
    {"HashBeforeEquals", "[Lang]\nNo # 1=Nein\n", "No # 1", "No # 1"},
    {"BracketBeforeEquals", "[Lang]\nA[1]=B\n", "A[1]", "A[1]"},
    {"ValueMayHoldEquals", "[Lang]\nx=a=b\n", "x", "a=b"},
    {"CrLfLines", "[Lang]\r\nDone=Klar\r\nBusy=Upptagen\r\n", "Busy", "Upptagen"},
    {"OtherSectionIgnored", "[Other]\nDone=Nope\n[Lang]\nBusy=Upptagen\n", "Done", "Done"},
    {"RepeatedSectionFillsFirst", "[Lang]\nA=1\n[Other]\nX=0\n[Lang]\nDone=Klar\n", "Done", "Klar"},
    {"LastValueWins", "[Lang]\nDone=Eins\nDone=Zwei\n", "Done", "Zwei"},
    {"EmptyLinesSkipped", "\n\n[Lang]\n\nDone=Klar\n", "Done", "Klar"},
    {"NoSectionClose", "[Lang\nDone=Klar\n", "Done", "Done"},
    {"MissingTranslation", "[Lang]\nBusy=Upptagen\n", "Timed out", "Timed out"},
};

class LangLookupTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LangLookupTable, TranslatesOrKeepsText) {
    const LookupCase& c = GetParam();
    TempDir dir;
    CIniFile document(dir.write("kxlang.ini", c.content));
    document.ReadFile();
    EXPECT_EQ(kxLookUpText(document, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LangLookupTable, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                             // Used in the test name, so the row names must be unique and hold
                             // only letters and digits.
                             return std::string(info.param.name);
                         });

TEST(CIniFileRead, NonPrintableFirstCharacterStopsReading) {
    TempDir dir;
    // The third line starts with a tab, character code 9, which is the number expected on stderr.
    CIniFile document(dir.write("kxlang.ini", "[Lang]\nA=1\n\tDone=Klar\nB=2\n"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(document.ReadFile());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failing on char 9\n");
    EXPECT_EQ(kxLookUpText(document, "A"), "1");  // read before the bad line: kept
    // Getting the asked text back means no entry was found: neither the bad line nor the one after
    // it was read.
    EXPECT_EQ(kxLookUpText(document, "Done"), "Done");
    EXPECT_EQ(kxLookUpText(document, "B"), "B");
}

TEST(CIniFileRead, HighByteIsReportedAsSignedValue) {
    TempDir dir;
    // The line starts with byte 0xC3, which is 195 unsigned and 195 - 256 = -61 as a signed char.
    CIniFile document(dir.write("kxlang.ini", "[Lang]\n\xC3\xA9t\xC3\xA9=summer\n"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(document.ReadFile());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failing on char -61\n");
    // The section read before the bad line is kept.
    EXPECT_EQ(document.NumKeys(), 1);
}

// A NUL byte at the start of a line: the line goes to stderr (standard output belongs
// to the cash register), once per file however often the file is read.
TEST(CIniFileRead, NulByteIsReportedOnStderrOncePerFile) {
    using namespace std::string_literals;
    TempDir dir;
    // The s suffix builds a std::string with its full length; a plain literal would end at the
    // embedded NUL.
    const std::string path = dir.write("kxlang.ini", "[Lang]\nA=1\n\0B=2\n"s);
    const std::string other = dir.write("other.ini", "[Lang]\n\0\n"s);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Each round uses a new CIniFile, so the memory of what was already reported must outlive the
    // object.
    for (int round = 0; round < 3; ++round) {
        CIniFile document(path);
        EXPECT_FALSE(document.ReadFile());
        EXPECT_EQ(kxLookUpText(document, "A"), "1");
    }
    CIniFile document(other);
    EXPECT_FALSE(document.ReadFile());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // One line for kxlang.ini despite its three reads, and one for other.ini.
    EXPECT_EQ(err, "Failing on char 0\nFailing on char 0\n");
}

TEST(CIniFileRead, SectionsCommentsAndResult) {
    TempDir dir;
    CIniFile document(
        dir.write("kxlang.ini", "; top\n#also top\n[Lang]\n;inner\nA=1\n[Lang]\nB=2\n"));
    EXPECT_TRUE(document.ReadFile());
    ASSERT_EQ(document.NumKeys(), 2);  // a repeated name still appends a section
    // Both entries are in the first section: B=2 stands under the second [Lang] but is stored
    // under the first of that name, which leaves the second empty.
    EXPECT_EQ(document.NumValues(0), 2);
    EXPECT_EQ(document.NumValues(1), 0);
    // Comments ahead of the first section belong to the file. Only the marker is removed, so ";
    // top" keeps its blank.
    EXPECT_EQ(document.HeaderComments(), (std::vector<std::string>{" top", "also top"}));
    ASSERT_NE(document.Section(0), nullptr);
    // A comment after a section line belongs to that section.
    EXPECT_EQ(document.Section(0)->comments, (std::vector<std::string>{"inner"}));
    EXPECT_EQ(document.KeyName(0), "Lang");
}

TEST(CIniFileRead, MissingOrSectionlessFileReadsFalse) {
    TempDir dir;
    CIniFile missing(dir.path() + "/absent.ini");
    EXPECT_FALSE(missing.ReadFile());
    // The file exists and can be read, but without a section the result is still false.
    CIniFile commentsOnly(dir.write("c.ini", ";nothing here\n\n"));
    EXPECT_FALSE(commentsOnly.ReadFile());
    CIniFile empty("");
    EXPECT_FALSE(empty.ReadFile());
    // A lookup in a document without sections is allowed and returns the text.
    EXPECT_EQ(kxLookUpText(empty, "Done"), "Done");
}

TEST(CIniFileValues, SetValueCreateRules) {
    CIniFile document;
    // Without the create flag both section and entry must already exist, so a new document refuses
    // this.
    EXPECT_FALSE(document.SetValue("Lang", "Done", "Klar", false));
    EXPECT_TRUE(document.SetValue("Lang", "Done", "Klar", true));
    EXPECT_FALSE(document.SetValue("lang", "Busy", "x", false));  // section exists, entry not
    // Names match regardless of case, so this replaces "Klar" in the existing entry and adds no
    // second one.
    EXPECT_TRUE(document.SetValue("LANG", "DONE", "Fertig", false));
    EXPECT_EQ(document.GetValue("Lang", "Done"), "Fertig");
    EXPECT_EQ(document.GetValue("Lang", "Busy", "dflt"), "dflt");
    EXPECT_EQ(document.GetValue("Nope", "Done", "dflt"), "dflt");
    EXPECT_EQ(document.FindKey("LaNg"), 0);
    EXPECT_EQ(document.FindValue(0, "done"), 0);
    // A section index out of range gives -1, the same as a name that is not found.
    EXPECT_EQ(document.FindValue(5, "done"), -1);
    EXPECT_EQ(document.CheckCase("AbC"), "abc");
}

// A translation that starts with a NUL byte is an empty one: the English text stays.
TEST(CIniFileRead, TranslationStartingWithNulKeepsTheText) {
    TempDir dir;
    // An array and not a pointer, so that sizeof covers the text beyond the embedded NULs; the - 1
    // below drops only the final one.
    const char content[] = "[Lang]\nDone=\0Klar\nBusy=Up\0x\n";
    CIniFile document(dir.write("kxlang.ini", std::string(content, sizeof content - 1)));
    document.ReadFile();
    EXPECT_EQ(kxLookUpText(document, "Done"), "Done");
    // The value ends at its NUL: of "Up", NUL, "x" only "Up" remains.
    EXPECT_EQ(kxLookUpText(document, "Busy"), "Up");
}

// Only a regular file is read: a FIFO would block, /dev/zero never ends.
TEST(CIniFileRead, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.ini";
    // No process writes to this FIFO, so an ordinary blocking open for reading would wait until
    // the alarm's signal.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.path() + "/zero.ini";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    ::alarm(20);  // a blocked or endless read ends the test program
    // The third path is the directory itself.
    for (const std::string& path : {fifo, zero, dir.path()}) {
        SCOPED_TRACE(path);
        CIniFile document(path);
        EXPECT_FALSE(document.ReadFile());
        EXPECT_EQ(document.NumKeys(), 0);
    }
    ::alarm(0);
}

// At most the first MiB is read (with one line on stderr naming the file and the
// limit), and a line longer than 3000 characters is read in pieces.
TEST(CIniFileRead, SizeAndLineLengthAreBounded) {
    TempDir dir;
    // The 3000 x characters fill one piece, which has no equals sign and gives no entry. The rest
    // of that line, "Busy=Upptagen", is then read as a line of its own, so the lookup below finds
    // it.
    std::string content = "[Lang]\nDone=Klar\n" + std::string(3000, 'x') + "Busy=Upptagen\n";
    // Fills up to at least 10 bytes past the limit of 1048576, so the entry added next lies wholly
    // in the part that is not read.
    while (content.size() < 1024 * 1024 + 10)
        content += "; filler line of a large file\n";
    content += "Closed=Stängt\n";
    const std::string path = dir.write("kxlang.ini", content);
    CIniFile document(path);
    ::testing::internal::CaptureStderr();
    // Cutting the file short is not a failure: the section and entries before the limit count.
    EXPECT_TRUE(document.ReadFile());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Settings file " + path +
                  " is larger than 1048576 bytes: only the first 1048576 bytes are read\n");
    EXPECT_EQ(kxLookUpText(document, "Done"), "Klar");
    EXPECT_EQ(kxLookUpText(document, "Busy"), "Upptagen");
    // The text comes back unchanged because its entry lies beyond the limit.
    EXPECT_EQ(kxLookUpText(document, "Closed"), "Closed");
}

// Sets or clears an environment variable and the working directory for one test.
class Environment {
public:
    // Remembers separately whether the variable existed, since one set to an empty value must be
    // restored differently from one that was not set.
    Environment() : m_hadConfig(std::getenv("KXCONFIG") != nullptr) {
        if (m_hadConfig) {
            m_config = std::getenv("KXCONFIG");
        }
        char cwd[4096];
        // If the directory cannot be determined, m_cwd stays empty and the destructor leaves the
        // working directory as it is.
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            m_cwd = cwd;
        }
    }
    // Puts both settings back however the test ended, including after a failed ASSERT, which
    // returns early.
    ~Environment() {
        if (m_hadConfig) {
            ::setenv("KXCONFIG", m_config.c_str(), 1);
        } else {
            ::unsetenv("KXCONFIG");
        }
        if (!m_cwd.empty() && ::chdir(m_cwd.c_str()) != 0) {
            // Reported as a failure of the current test, because later tests would otherwise run
            // in the wrong directory.
            ADD_FAILURE() << "cannot return to " << m_cwd;
        }
    }

private:
    // True even when KXCONFIG was set to an empty value.
    bool m_hadConfig;
    std::string m_config;
    // Absolute, as getcwd returns it, so it can be reached from any directory.
    std::string m_cwd;
};

TEST(LangFileSearch, ConfigDirectoryFirst) {
    // Declared ahead of the temporary directories and so destroyed after them. The process is
    // still inside work when that is removed, which Linux permits, and then moves back.
    Environment restore;
    TempDir config;
    TempDir work;
    config.write("kxlang.ini", "[Lang]\n");
    // The file exists in both places, so the result shows which one is tried first.
    work.write("kxlang.ini", "[Lang]\n");
    ::setenv("KXCONFIG", config.path().c_str(), 1);
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    EXPECT_EQ(kxFindLanguageFile(), config.path() + "/kxlang.ini");
}

TEST(LangFileSearch, CurrentDirectoryWhenConfigHasNone) {
    Environment restore;
    TempDir config;
    TempDir work;
    work.write("kxlang.ini", "[Lang]\n");
    ::setenv("KXCONFIG", config.path().c_str(), 1);
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    // The path is relative, so it holds only while the working directory stays the same.
    EXPECT_EQ(kxFindLanguageFile(), "./kxlang.ini");
    ::unsetenv("KXCONFIG");
    // An unset variable leads to the same place as a directory without the file.
    EXPECT_EQ(kxFindLanguageFile(), "./kxlang.ini");
}

// A FIFO, a link to /dev/zero or a directory under the name is "not found": the
// search goes on to the current directory.
TEST(LangFileSearch, OnlyARegularFileIsFound) {
    Environment restore;
    TempDir config;
    TempDir work;
    work.write("kxlang.ini", "[Lang]\n");
    ::setenv("KXCONFIG", config.path().c_str(), 1);
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    const std::string inConfig = config.path() + "/kxlang.ini";
    ::alarm(20);
    // The three kinds of file take turns under one name, so each must be unlinked before the next
    // is made. The regular file in work stays the expected answer throughout.
    ASSERT_EQ(::mkfifo(inConfig.c_str(), 0600), 0);
    EXPECT_EQ(kxFindLanguageFile(), "./kxlang.ini");
    ASSERT_EQ(::unlink(inConfig.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", inConfig.c_str()), 0);
    EXPECT_EQ(kxFindLanguageFile(), "./kxlang.ini");
    ASSERT_EQ(::unlink(inConfig.c_str()), 0);
    ASSERT_EQ(::mkdir(inConfig.c_str(), 0700), 0);
    EXPECT_EQ(kxFindLanguageFile(), "./kxlang.ini");
    ::alarm(0);
}

TEST(LangFileSearch, NoFileAnywhereGivesEmptyPathUnlessSystemFileExists) {
    Environment restore;
    TempDir config;
    TempDir work;
    ::setenv("KXCONFIG", config.path().c_str(), 1);
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    // The test cannot control the system directory, so the expected answer depends on whether this
    // machine has a readable file there.
    const bool systemFile = ::access("/etc/kovantrix/kxlang.ini", R_OK) == 0;
    EXPECT_EQ(kxFindLanguageFile(), systemFile ? "/etc/kovantrix/kxlang.ini" : "");
}

// getText reads its document once per process, so each of these runs in a child
// process of its own, with the environment it sets up. The child ends with the code
// its body returns, after removing its own temporary directories.
#define KX_RUN_IN_CHILD(body, ...)              \
    EXPECT_EXIT(                                \
        {                                       \
            const int rc = (body)();            \
            for (TempDir * dir : {__VA_ARGS__}) \
                dir->remove();                  \
            std::exit(rc);                      \
        },                                      \
        ::testing::ExitedWithCode(0), "")
// Base of the tests that need a process in which no text has been looked up yet. Their bodies
// return 0 on success and a different number for each step that can fail, since a failed EXPECT
// inside the child would not count in the parent.
class LangSupportProcess : public ::testing::Test {
protected:
    // In this style the child starts the test program afresh and runs the test again up to the
    // exit check, so it has no document loaded. It also creates temporary directories of its own,
    // which the macro removes because std::exit skips the destructors of local objects.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LangSupportProcess, FirstLookupReadsFileOnceAndKeepsIt) {
    TempDir config;
    TempDir work;
    config.write("kxlang.ini", "[Lang]\nDone=Klar\nEmpty=\n");
    auto body = [&] {
        ::setenv("KXCONFIG", config.path().c_str(), 1);
        if (::chdir(work.path().c_str()) != 0)
            return 10;
        // Must come before the first getText: the path stays empty until a lookup has made the
        // library search for the file.
        if (!KXLangSupport::getIniFilePath().empty())
            return 11;
        if (KXLangSupport::getText("Done") != "Klar")
            return 12;
        // An entry with an empty value counts as untranslated.
        if (KXLangSupport::getText("Empty") != "Empty")
            return 13;
        // A null text is accepted and gives an empty string.
        if (!KXLangSupport::getText(static_cast<const char*>(nullptr)).empty())
            return 14;
        if (KXLangSupport::getIniFilePath() != config.path() + "/kxlang.ini")
            return 15;
        // Later changes to the file have no effect.
        config.write("kxlang.ini", "[Lang]\nDone=Changed\n");
        // The file now says "Changed", so "Klar" can only come from the document kept in memory.
        if (KXLangSupport::getText("Done") != "Klar")
            return 16;
        return 0;
    };
    KX_RUN_IN_CHILD(body, &config, &work);
}

TEST_F(LangSupportProcess, NoFileReturnsInput) {
    TempDir config;
    TempDir work;
    auto body = [&] {
        ::setenv("KXCONFIG", config.path().c_str(), 1);
        if (::chdir(work.path().c_str()) != 0)
            return 10;
        // With a system file installed the lookup may find a translation, so there is nothing to
        // check and the child reports success.
        if (::access("/etc/kovantrix/kxlang.ini", R_OK) == 0)
            return 0;  // a system file
        if (KXLangSupport::getText("Timed out") != "Timed out")
            return 11;
        // Still empty after a lookup, which here means that the search found nothing.
        if (!KXLangSupport::getIniFilePath().empty())
            return 12;
        return 0;
    };
    KX_RUN_IN_CHILD(body, &config, &work);
}

TEST_F(LangSupportProcess, ConfigWithoutFileFallsBackToCurrentDirectory) {
    TempDir config;
    TempDir work;
    work.write("kxlang.ini", "[Lang]\nDone=Fertig\n");
    auto body = [&] {
        ::setenv("KXCONFIG", config.path().c_str(), 1);
        if (::chdir(work.path().c_str()) != 0)
            return 10;
        if (KXLangSupport::getText("Done") != "Fertig")
            return 11;
        // The path is reported as the search built it, relative to the current directory.
        if (KXLangSupport::getIniFilePath() != "./kxlang.ini")
            return 12;
        return 0;
    };
    KX_RUN_IN_CHILD(body, &config, &work);
}

TEST_F(LangSupportProcess, ConcurrentFirstLookupSeesWholeDocument) {
    TempDir config;
    TempDir work;
    std::string content = "[Lang]\n";
    // 500 entries lengthen the read, which gives a second thread a real chance to arrive while it
    // is still going on.
    for (int i = 0; i < 500; ++i) {
        content += "Text" + std::to_string(i) + "=Translated" + std::to_string(i) + "\n";
    }
    content += "Done=Klar\n";  // the last entry: a half-read document would miss it
    config.write("kxlang.ini", content);
    auto body = [&] {
        ::setenv("KXCONFIG", config.path().c_str(), 1);
        if (::chdir(work.path().c_str()) != 0)
            return 10;
        constexpr int kThreads = 8;
        // Threads count themselves in ready, wait for go, and add each wrong answer to wrong. All
        // three are atomic because the threads share them by reference.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                // Holds each thread just before its lookup, so the lookups start together and not
                // one by one as threads are created.
                while (!go.load()) {
                    std::this_thread::yield();
                }
                if (KXLangSupport::getText("Done") != "Klar")
                    ++wrong;
                // An entry from the middle of the file, besides the last one.
                if (KXLangSupport::getText("Text250") != "Translated250")
                    ++wrong;
            });
        }
        // go is set only after all 8 threads have counted in; otherwise the first could finish
        // loading before the last has started.
        while (ready.load() < kThreads) {
            std::this_thread::yield();
        }
        go = true;
        for (auto& thread : threads) {
            // All threads must have ended before wrong is read and before the variables they refer
            // to go out of scope.
            thread.join();
        }
        return wrong.load() == 0 ? 0 : 20;
    };
    KX_RUN_IN_CHILD(body, &config, &work);
}

}  // namespace
