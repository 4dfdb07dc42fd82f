/*
 * Splits fixed-column log lines into time, marker and text. splitWeekLine does the work for both
 * line forms; parseLibraryLine starts it at column 0, parseErrorLine behind the date and weekday.
 * Either one returns an entry in any case, marked foreign when the columns do not fit.
 */
#include "utils/kxlog/library_lines.h"

#include "common/log_escapes.h"
#include "utils/kxlog/text_escapes.h"
#include "utils/kxlog/time_stamp.h"

namespace kxlog {

namespace {

// ">>" is not accepted here, so a line carrying it comes back foreign.
bool isMarker(const std::string& text, std::size_t pos) {
    if (pos + 2 > text.size())
        return false;
    const std::string mark = text.substr(pos, 2);
    return mark == "=>" || mark == "<=" || mark == "->" || mark == "<-" || mark == "==" ||
           mark == "!!" || mark == "&&" || mark == "##";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool splitWeekLine(const std::string& line, std::size_t pos, Entry& entry) {
    // w, two digits, blank, clock (12), blank, marker (2), then blank and text.
    if (line.size() < pos + 19 || line[pos] != 'w' || !isDigit(line[pos + 1]) ||
        !isDigit(line[pos + 2]) || line[pos + 3] != ' ' || line[pos + 16] != ' ' ||
        !isMarker(line, pos + 17)) {
        return false;
    }
    const long ms = parseClock(line, pos + 4);
    if (ms < 0)
        return false;
    const std::size_t textPos = pos + 19;
    if (textPos < line.size() && line[textPos] != ' ')
        return false;
    // entry is changed only from here on, when nothing can fail any more.
    entry.timeMs = ms;
    entry.marker = line.substr(pos + 17, 2);
    entry.text =
        textPos < line.size() ? kxUnescapeLogText(line.substr(textPos + 1)) : std::string();
    return true;
}

Entry parseLibraryLine(const std::string& line, Source source) {
    Entry entry;
    entry.source = source;
    entry.raw = line;
    if (!splitWeekLine(line, 0, entry)) {
        entry.foreign = true;
        entry.marker.clear();
        entry.text = line;
    }
    return entry;
}

Entry parseErrorLine(const std::string& line) {
    Entry entry;
    entry.source = Source::Error;
    entry.raw = line;
    // "YYYY-MM-DD Day " is 15 characters.
    const bool dated = line.size() > 15 && isDigit(line[0]) && isDigit(line[3]) && line[4] == '-' &&
                       line[7] == '-' && line[10] == ' ' && line[14] == ' ';
    if (dated && splitWeekLine(line, 15, entry)) {
        entry.date = line.substr(0, 10);
    } else {
        entry.foreign = true;
        entry.marker.clear();
        entry.text = line;
        entry.timeMs = -1;
    }
    return entry;
}

}  // namespace kxlog
