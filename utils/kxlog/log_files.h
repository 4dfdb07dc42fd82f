// Which files make up a day's logs, and the directory they are in (chosen the way
// the libraries choose it: $KXLOGS, $LOGFILE, $HOME/temp, ./temp).
#pragma once

#include <string>
#include <vector>

#include "utils/kxlog/entry.h"

namespace kxlog {

struct LogFile {
    std::string path;
    Source source;
};

struct DaySelection {
    std::string weekday;  // "Mon"
    std::string month;    // "Dec"
    std::string date;     // "2026-12-21"; error-log lines of other dates are left out
};

std::string defaultLogDirectory();

// The day asked for: --date, else --day (the date of its files' last change; with
// no files of that weekday, its last date up to today), else today.
DaySelection selectDay(const std::string& day, const std::string& date,
                       const std::vector<std::string>& directories);

// The day's files in a directory (those that exist).
std::vector<LogFile> filesOfDay(const std::string& directory, const DaySelection& day);

// The kind of a file given by name: by its name's start (kxapi_, kxlogic_,
// kxerror_, KXProt_, KX_), a name ending in ".trace" is a kxsim trace. False when
// the name tells nothing.
bool sourceOfFileName(const std::string& path, Source& source);

bool isDirectory(const std::string& path);

}  // namespace kxlog
