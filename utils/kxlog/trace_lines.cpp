/*
 * Splits a trace line into clock, mark and text, and digs the quoted frame out of such a text; a
 * line that does not fit is kept whole as foreign.
 */
#include "utils/kxlog/trace_lines.h"

#include "common/log_escapes.h"
#include "utils/kxlog/text_escapes.h"
#include "utils/kxlog/time_stamp.h"

namespace kxlog {

Entry parseTraceLine(const std::string& line) {
    Entry entry;
    entry.source = Source::Trace;
    entry.raw = line;
    const long ms = parseClock(line, 0);
    static const char* const kMarks[] = {"<-", "->", "==", "!!", "##", ">>"};
    bool marked = false;
    // The clock fills columns 0 to 11, the mark 13 and 14, the text starts at 16; a line of
    // exactly 15 characters is a mark without text.
    if (ms >= 0 && line.size() >= 15 && line[12] == ' ' && (line.size() == 15 || line[15] == ' ')) {
        const std::string mark = line.substr(13, 2);
        for (const char* known : kMarks) {
            marked = marked || mark == known;
        }
        if (marked) {
            entry.timeMs = ms;
            entry.marker = mark;
            entry.text = line.size() > 16 ? line.substr(16) : std::string();
        }
    }
    if (!marked) {
        entry.foreign = true;
        entry.text = line;
    }
    return entry;
}

bool traceFrameText(const std::string& text, std::string& frame) {
    const std::string head = "frame \"";
    if (text.compare(0, head.size(), head) != 0)
        return false;
    std::string quoted;
    std::size_t i = head.size();
    for (; i < text.size() && text[i] != '"'; ++i) {
        // Only \" is undone here, so it does not end the text; other escapes stay for
        // kxUnescapeLogText.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            quoted.push_back('"');
            ++i;
        } else {
            quoted.push_back(text[i]);
        }
    }
    // No closing quote: frame is left untouched.
    if (i >= text.size())
        return false;
    frame = kxUnescapeLogText(quoted);
    return true;
}

}  // namespace kxlog
