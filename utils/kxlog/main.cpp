// kxlog: the day's log files of the cash device libraries as one decoded timeline,
// a live view of them, or the device's side of a session as a kxsim script.
#include <exception>
#include <fstream>
#include <iostream>

#include "utils/kxlog/follow.h"
#include "utils/kxlog/line_reader.h"
#include "utils/kxlog/log_files.h"
#include "utils/kxlog/merge.h"
#include "utils/kxlog/options.h"
#include "utils/kxlog/output.h"
#include "utils/kxlog/script_export.h"
#include "utils/kxlog/timeline.h"

namespace {

// Whether the error log holds a line of the date.
bool hasErrorLineOf(const std::vector<kxlog::Entry>& entries, const std::string& date) {
    for (const kxlog::Entry& entry : entries) {
        if (entry.source == kxlog::Source::Error && !entry.foreign && entry.date == date)
            return true;
    }
    return false;
}

int run(int argc, char** argv) {
    using namespace kxlog;
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "kxlog: " << error << "\n" << usageText();
        return 2;
    }
    if (options.help) {
        std::cout << usageText();
        return 0;
    }

    std::vector<std::string> directories;
    std::vector<LogFile> files;
    if (options.paths.empty())
        directories.push_back(defaultLogDirectory());
    for (const std::string& path : options.paths) {
        Source source;
        if (isDirectory(path)) {
            directories.push_back(path);
        } else if (sourceOfFileName(path, source)) {
            files.push_back({path, source});
        } else {
            std::cerr << "kxlog: " << path
                      << ": neither a directory nor a log file (kxapi_, kxlogic_, kxerror_, KX_, "
                         "KXProt_, *.trace)\n";
            return 2;
        }
    }
    for (const std::string& trace : options.traces)
        files.push_back({trace, Source::Trace});
    const DaySelection day = selectDay(options.day, options.date, directories);

    View view;
    view.calls = options.calls;
    view.device = options.device;
    view.errors = options.errors;
    view.all = options.all;
    view.fromMs = options.fromMs;
    view.toMs = options.toMs;

    if (options.follow) {
        FollowSetup setup;
        setup.directories = directories;
        setup.files = files;
        setup.today = options.day.empty() && options.date.empty();
        setup.day = day;
        setup.decimals = options.decimals;
        setup.raw = options.raw;
        return follow(std::cout, setup, view);
    }

    // The day's files: those given, the weekday's files, and the error log's lines of
    // the day (the error log is the month's, so it alone is not the day's file).
    std::vector<LogFile> all = files;
    bool haveDayFile = !files.empty();
    for (const std::string& directory : directories) {
        for (const LogFile& file : filesOfDay(directory, day)) {
            all.push_back(file);
            haveDayFile = haveDayFile || file.source != Source::Error;
        }
    }
    std::vector<std::vector<Entry>> perFile;
    for (const LogFile& file : all) {
        LineReader reader(file.path);
        perFile.push_back(parseLines(reader.readNew(true), file.source));
    }
    const std::vector<Entry> merged = mergeByTime(std::move(perFile), day.date);
    if (!haveDayFile && !hasErrorLineOf(merged, day.date)) {
        std::cerr << "kxlog: no log files of " << day.weekday << " " << day.date << " in";
        for (const std::string& directory : directories)
            std::cerr << " " << directory;
        std::cerr << "\n";
        return 1;
    }

    if (options.toScript) {
        ScriptOptions script;
        script.fromMs = options.fromMs;
        script.toMs = options.toMs;
        script.decimals = options.decimals;
        script.origin = directories.empty() ? all.front().path : directories.front();
        if (options.output.empty()) {
            writeScript(std::cout, merged, script);
            return 0;
        }
        std::ofstream out(options.output);
        if (!out) {
            std::cerr << "kxlog: cannot write " << options.output << "\n";
            return 1;
        }
        writeScript(out, merged, script);
        return out.good() ? 0 : 1;
    }
    if (options.raw) {
        writeRaw(std::cout, view, merged);
        return 0;
    }
    view.sources = sourcesIn(merged);
    const TimelineBuilder builder(options.decimals, view.sources);
    writeItems(std::cout, view, builder.build(merged, true));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        // Out of memory and the like: say so rather than end without a word.
        std::cerr << "kxlog: " << failure.what() << "\n";
        return 1;
    }
}
