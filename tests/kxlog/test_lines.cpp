// Reading log lines: each file kind's format, and lines that are not of it (never
// a crash, kept as they are).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/kxsim_process.h"
#include "utils/kxlog/driver_lines.h"
#include "utils/kxlog/library_lines.h"
#include "utils/kxlog/line_reader.h"
#include "utils/kxlog/merge.h"
#include "utils/kxlog/output.h"
#include "utils/kxlog/script_export.h"
#include "utils/kxlog/timeline.h"
#include "utils/kxlog/trace_lines.h"

using namespace kxlog;

namespace {

// One line with what parsing must make of it. For foreign lines the last three fields are only
// placeholders, because the test does not compare them.
struct LineCase {
    const char* name;
    Source source;
    std::string line;
    bool foreign;
    // Milliseconds since midnight.
    long timeMs;
    std::string marker;
    std::string text;
};

// 12:00:01.234 is 720 minutes, then 43201 seconds, then 43201234 ms.
const long k120001234 = ((12 * 60 + 0) * 60 + 1) * 1000 + 234;

}  // namespace

TEST(LogLines, EachKindAndItsForeignLines) {
    const std::string fs(1, '\x1c');
    // Two cases are used again by position after the loop: 7, the dated error line, and 9, the
    // driver line with the zeroed amount. A new case belongs behind them, or those numbers must
    // change too. In the escaped request the hex escape takes exactly two digits, so \x1c00001380
    // is a separator followed by 00001380. An escape that is not valid stays as written instead of
    // making the line foreign.
    const std::vector<LineCase> cases = {
        {"interface call", Source::Api, "w51 12:00:01.234 => loginKX(25, 32, message)", false,
         k120001234, "=>", "loginKX(25, 32, message)"},
        {"marker without text", Source::Api, "w51 12:00:01.234 ##", false, k120001234, "##", ""},
        {"logic request with FS", Source::Logic, "w51 12:00:01.234 -> f" + fs + "00001380", false,
         k120001234, "->", "f" + fs + "00001380"},
        {"escaped FS and newline", Source::Logic, "w51 12:00:01.234 -> f\\x1c00001380\\nx", false,
         k120001234, "->", "f" + fs + "00001380\nx"},
        {"escaped backslash stays one", Source::Logic, "w51 12:00:01.234 == a\\\\b", false,
         k120001234, "==", "a\\b"},
        {"lone backslash at the end", Source::Logic, "w51 12:00:01.234 == a\\", false, k120001234,
         "==", "a\\"},
        {"bad \\x escape kept", Source::Logic, "w51 12:00:01.234 == \\xZZ", false, k120001234,
         "==", "\\xZZ"},
        {"error log", Source::Error, "2026-12-21 Mon w51 12:00:01.234 !! initKX: Failed!", false,
         k120001234, "!!", "initKX: Failed!"},
        {"error log without date", Source::Error, "w51 12:00:01.234 !! x", true, -1, "", ""},
        {"driver zeroed", Source::Driver,
         "w51 12:00:01.234 <- a0000325011 (amount zeroed before delivered to cashregister)", false,
         k120001234, "<-", "a0000325011"},
        {"protocol byte name", Source::Protocol, "w51 12:00:01.234 -> ENQ", false, k120001234, "->",
         "ENQ"},
        {"trace frame", Source::Trace, "12:00:01.234 <- frame \"H\" lrc 4B ok", false, k120001234,
         "<-", "frame \"H\" lrc 4B ok"},
        {"trace control", Source::Trace, "12:00:01.234 >> insert 2000", false, k120001234, ">>",
         "insert 2000"},
        {"empty line", Source::Api, "", true, -1, "", ""},
        {"unknown marker", Source::Api, "w51 12:00:01.234 ?? text", true, -1, "", ""},
        {"hour 25", Source::Driver, "w51 25:00:01.234 -> ENQ", true, -1, "", ""},
        {"short stamp", Source::Driver, "w51 12:00:01 -> ENQ", true, -1, "", ""},
        {"no blank after marker", Source::Api, "w51 12:00:01.234 =>x", true, -1, "", ""},
        {"cut after the week", Source::Api, "w51", true, -1, "", ""},
        {"binary bytes", Source::Driver, std::string("\x00\xff\x1b[2J\x02", 6), true, -1, "", ""},
        {"trace without mark", Source::Trace, "12:00:01.234 hello", true, -1, "", ""},
        {"text of another program", Source::Logic, "Dec 21 12:00:01 host kernel: usb 1-1", true, -1,
         "", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Entry entry = parseLine(c.line, c.source);
        // raw keeps the line as read, escapes included, for foreign lines as well; text is the
        // part that gets unescaped.
        EXPECT_EQ(entry.raw, c.line);
        EXPECT_EQ(entry.foreign, c.foreign);
        if (c.foreign) {
            // A foreign line has no parts, so its text is the entire line and nothing of it is
            // lost to the reader.
            EXPECT_EQ(entry.text, c.line);
            continue;
        }
        EXPECT_EQ(entry.timeMs, c.timeMs);
        EXPECT_EQ(entry.marker, c.marker);
        EXPECT_EQ(entry.text, c.text);
    }
    // Only some kinds of line fill these two fields. The remark about the zeroed amount is cut
    // from the text, so the flag is what still tells of it; the date comes from the error log,
    // whose lines carry one.
    const Entry zeroed = parseDriverLine(cases[9].line);
    EXPECT_TRUE(zeroed.zeroedAmount);
    EXPECT_EQ(parseErrorLine(cases[7].line).date, "2026-12-21");
}

TEST(LogLines, ForeignLinesKeepTheirPlaceInTime) {
    // Times for foreign lines need their neighbours, so this goes through parseLines; parseLine
    // sees one line at a time.
    const std::vector<Entry> entries = parseLines(
        {"garbage first", "w51 12:00:01.234 == a", "more garbage", "w51 12:00:02.000 == b"},
        Source::Logic);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].timeMs, k120001234);  // takes the next line's time
    EXPECT_EQ(entries[2].timeMs, k120001234);  // the line before it
    EXPECT_TRUE(entries[2].foreign);
}

TEST(LineReaderTest, LongLinesAreCutBinaryIsKeptAndGrowthIsFollowed) {
    kxtest::TempDir dir;
    const std::string path = dir.file("KX_Mon.log");
    {
        // The inner block closes the stream, and so flushes it, before the reader looks at the
        // file; the later blocks do the same.
        std::ofstream out(path, std::ios::binary);
        // Three times the limit, yet one line comes back: the first kMaxLineBytes are kept and the
        // rest is dropped up to the newline, not returned as further lines.
        out << std::string(kMaxLineBytes * 3, 'A') << "\n";  // one line far too long
        // The length 5 is given because the text contains a zero byte, at which a plain literal
        // would end. The carriage return before the newline is not part of the line.
        out << std::string("bin\x00\xff", 5) << "\r\n";
        out << "half";
    }
    LineReader reader(path);
    // With false, "half" is held back because its newline has not been written yet.
    std::vector<std::string> lines = reader.readNew(false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(kMaxLineBytes, 'A'));
    EXPECT_EQ(lines[1], std::string("bin\x00\xff", 5));
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << " line\nnext\n";
    }
    lines = reader.readNew(false);
    ASSERT_EQ(lines.size(), 2u);
    // The reader kept its place and the unfinished start, so the two writes come out as one line.
    // The same reader object must therefore be used for every read of a growing file.
    EXPECT_EQ(lines[0], "half line");
    EXPECT_EQ(lines[1], "next");
    // Emptied by the weekly rotation and written again: read from the start.
    {
        // The file now holds 4 bytes, far fewer than were already read; going on from the old
        // place would find nothing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "new\n";
    }
    lines = reader.readNew(true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "new");
    // A missing file gives no lines and no exception.
    EXPECT_TRUE(LineReader(dir.file("missing")).readNew(true).empty());
}

// Random lines, half of them starting like real ones, through the whole way: merge,
// timeline, every view, the raw view and the script. Nothing may throw or crash,
// and every printed line stays printable.
TEST(LogLines, RandomBytesNeverBreakTheTool) {
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 random(20261221);
    // A head fits some sources and not others: the trace head, for one, is foreign in a driver
    // log. Every source thus gets both well-formed and foreign lines. The empty head leaves a bare
    // seed.
    const std::vector<std::string> heads = {
        "w51 12:00:01.234 => ",     "w51 12:00:01.234 <- ",
        "w51 12:00:01.234 -> ",     "w51 12:00:01.234 == ",
        "w51 12:00:01.234 !! ",     "2026-12-21 Mon w51 12:00:01.234 !! ",
        "12:00:01.234 -> frame \"", ""};
    const std::vector<std::string> seeds = {"a",
                                            "b",
                                            "c",
                                            "x",
                                            "f\x1c",
                                            "amountDueKX(",
                                            "StatusEvent: amount=",
                                            "loginKX: Ok! Returning ",
                                            "Wirello kx_002(): Req = \"",
                                            "ETX",
                                            "NAK"};
    std::vector<std::vector<Entry>> files;
    const Source sources[] = {Source::Api,    Source::Logic,    Source::Error,
                              Source::Driver, Source::Protocol, Source::Trace};
    for (const Source source : sources) {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i) {
            std::string line = heads[random() % heads.size()] + seeds[random() % seeds.size()];
            // Every fiftieth line can grow by up to 4999 bytes, the others by at most 39, so long
            // lines occur without making the test slow.
            const std::size_t extra = random() % (i % 50 == 0 ? 5000 : 40);
            for (std::size_t k = 0; k < extra; ++k)
                line.push_back(
                    static_cast<char>(random() % 5 == 0 ? random() % 256 : '0' + random() % 10));
            lines.push_back(line);
        }
        files.push_back(parseLines(lines, source));
    }
    const std::vector<Entry> merged = mergeByTime(files, "2026-12-21");
    // With no entries the loops below would check nothing and still pass.
    ASSERT_FALSE(merged.empty());
    const TimelineBuilder builder(2, sourcesIn(merged));
    // Both ways of building have to cope with these entries, and one builder serves both, so build
    // is also called twice on the same object.
    for (const bool lookAhead : {true, false}) {
        const std::vector<Item> items = builder.build(merged, lookAhead);
        // Filter 0 leaves the view at its defaults; 1 to 4 switch on one flag each.
        for (int filter = 0; filter < 5; ++filter) {
            View view;
            view.calls = filter == 1;
            view.device = filter == 2;
            view.errors = filter == 3;
            view.all = filter == 4;
            std::ostringstream out;
            writeItems(out, view, items);
            for (const char c : out.str()) {
                // char may be signed, so a byte like 0xff would compare as -1. As unsigned it is
                // 255 and fails the range, which runs from the blank to 0x7e.
                const auto byte = static_cast<unsigned char>(c);
                ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
            }
        }
    }
    std::ostringstream raw;
    // The raw view only has to get through without throwing; its text is not checked for printable
    // bytes as the views above and the script below are.
    writeRaw(raw, View(), merged);
    std::ostringstream script;
    writeScript(script, merged, ScriptOptions());
    // The script is held to the same rule as the views: apart from newlines, only printable ASCII,
    // whatever bytes the log lines held.
    for (const char c : script.str()) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
    }
}
