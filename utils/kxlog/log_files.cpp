/*
 * Works out which log files belong to a day and what kind each one is. The day is first settled as
 * weekday, month and date, from the clock, a given date or the files' last change; filesOfDay then
 * joins the weekday or the month to fixed stems and keeps the paths that exist. sourceOfFileName
 * goes the other way, from a name to its kind. Nothing is remembered between calls.
 */
#include "utils/kxlog/log_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace kxlog {

namespace {

// Indexed by tm_wday, where Sunday is 0. The names are fixed because strftime's %a would follow
// the locale, while these must match the file names and the --day values.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string dateText(const std::tm& tm) {
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
    return buffer;
}

// Needs tm_wday to be right already, so callers run mktime or localtime_r first.
DaySelection fromTm(const std::tm& tm) {
    DaySelection day;
    day.weekday = kWeekdays[tm.tm_wday % 7];
    day.month = kMonths[tm.tm_mon % 12];
    day.date = dateText(tm);
    return day;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace

std::string defaultLogDirectory() {
    if (const char* logs = std::getenv("KXLOGS"))
        return logs;
    if (const char* logfile = std::getenv("LOGFILE"))
        return logfile;
    if (const char* home = std::getenv("HOME"))
        return std::string(home) + "/temp";
    return "temp";
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

DaySelection selectDay(const std::string& day, const std::string& date,
                       const std::vector<std::string>& directories) {
    std::tm tm{};
    if (!date.empty()) {
        // Relies on the YYYY-MM-DD form, since substr throws when it starts past the end of a
        // shorter text. 2026-12-21 gives year 126, month 11 and day 21.
        tm.tm_year = std::atoi(date.substr(0, 4).c_str()) - 1900;
        tm.tm_mon = std::atoi(date.substr(5, 2).c_str()) - 1;
        tm.tm_mday = std::atoi(date.substr(8, 2).c_str());
        // Noon keeps the date clear of clock changes around midnight, and -1 lets mktime work out
        // summer time. mktime also carries over days a month lacks: 2026-02-30 becomes 2026-03-02.
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        std::mktime(&tm);  // fills in the weekday
        return fromTm(tm);
    }
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &tm);
    if (day.empty())
        return fromTm(tm);
    // Another weekday: the date its files were last written.
    std::time_t newest = 0;
    for (const std::string& directory : directories) {
        for (const char* stem : {"kxapi_", "kxlogic_", "KX_"}) {
            struct stat info {};
            const std::string path = directory + "/" + stem + day + ".log";
            if (::stat(path.c_str(), &info) == 0 && info.st_mtime > newest)
                newest = info.st_mtime;
        }
    }
    DaySelection selected;
    if (newest != 0) {
        std::tm fileTm{};
        localtime_r(&newest, &fileTm);
        selected = fromTm(fileTm);
    } else {
        // No file of that weekday: the last such day (today, or up to six days ago),
        // whose errors the error log may still hold.
        int back = 0;
        // Steps back from today; adding 7 keeps the index from going negative. On a Sunday (0),
        // asking for Sat matches at back = 1, as (0 - 1 + 7) % 7 is 6.
        while (back < 7 && day != kWeekdays[(tm.tm_wday - back + 7) % 7])
            ++back;
        // May reach zero or below early in a month; mktime turns that into a day of the month
        // before.
        tm.tm_mday -= back;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        std::mktime(&tm);
        selected = fromTm(tm);
    }
    // The last write can fall on another weekday, say just after midnight, but filesOfDay must
    // still build the names of the weekday asked for.
    selected.weekday = day;
    return selected;
}

std::vector<LogFile> filesOfDay(const std::string& directory, const DaySelection& day) {
    std::vector<LogFile> files;
    const struct {
        const char* stem;
        bool monthly;
        Source source;
    } kinds[] = {{"kxapi_", false, Source::Api},
                 {"kxlogic_", false, Source::Logic},
                 {"kxerror_", true, Source::Error},
                 {"KX_", false, Source::Driver},
                 {"KXProt_", false, Source::Protocol}};
    for (const auto& kind : kinds) {
        const std::string path =
            directory + "/" + kind.stem + (kind.monthly ? day.month : day.weekday) + ".log";
        if (exists(path))
            files.push_back({path, kind.source});
    }
    return files;
}

bool sourceOfFileName(const std::string& path, Source& source) {
    const std::string name = baseName(path);
    // The stems are tested before .trace, so kxapi_x.trace counts as an interface log. When
    // nothing fits, source stays untouched.
    if (startsWith(name, "kxapi_"))
        source = Source::Api;
    else if (startsWith(name, "kxlogic_"))
        source = Source::Logic;
    else if (startsWith(name, "kxerror_"))
        source = Source::Error;
    else if (startsWith(name, "KXProt_"))
        source = Source::Protocol;
    else if (startsWith(name, "KX_"))
        source = Source::Driver;
    else if (name.size() > 6 && name.compare(name.size() - 6, 6, ".trace") == 0)
        source = Source::Trace;
    else
        return false;
    return true;
}

const char* sourceName(Source source) {
    switch (source) {
        case Source::Api:
            return "kxapi";
        case Source::Logic:
            return "kxlogic";
        case Source::Error:
            return "kxerror";
        case Source::Driver:
            return "KX";
        case Source::Protocol:
            return "KXProt";
        case Source::Trace:
            return "kxsim";
    }
    return "?";
}

}  // namespace kxlog
