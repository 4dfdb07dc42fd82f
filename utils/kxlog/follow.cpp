/*
 * Polls a set of log files and writes out what was added to them since the last round. Each round
 * settles the day, collects the file list, reads the new lines of each file, merges them by time
 * and prints them raw or through the timeline builder. Readers, last times and the builder live
 * across rounds, so the order of these steps matters. A signal or stop() ends the loop at the next
 * check.
 */
#include "utils/kxlog/follow.h"

#include <csignal>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "utils/kxlog/line_reader.h"
#include "utils/kxlog/merge.h"
#include "utils/kxlog/timeline.h"

namespace kxlog {

namespace {

// A signal handler may safely write only such a type, so the handler just sets this flag and the
// loop does the rest.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onSignal(int) {
    g_interrupted = 1;
}

// The reader remembers its place in the file, so one object must serve a path for the whole run.
struct Followed {
    LineReader reader;
    Source source;
    long lastTimeMs = -1;
};

}  // namespace

int follow(std::ostream& out, const FollowSetup& setup, View view, bool (*stop)()) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::map<std::string, std::unique_ptr<Followed>> followed;
    DaySelection day = setup.day;
    bool first = true;
    // One builder for the whole view: an answer is named after a request that an
    // earlier read showed.
    TimelineBuilder builder(setup.decimals, view.sources);
    while (!g_interrupted && !(stop != nullptr && stop())) {
        // The first round keeps the day it was given; later rounds ask again and switch when the
        // date differs.
        if (setup.today && !first) {
            const DaySelection now = selectDay(std::string(), std::string(), {});
            if (now.date != day.date)
                day = now;
        }
        std::vector<LogFile> files = setup.files;
        for (const std::string& directory : setup.directories) {
            for (const LogFile& file : filesOfDay(directory, day))
                files.push_back(file);
        }
        for (const LogFile& file : files) {
            // Entries are never removed, so the previous day's files are still read after the
            // switch. A path that appears twice gets one reader.
            if (followed.count(file.path) == 0)
                followed[file.path] =
                    std::make_unique<Followed>(Followed{LineReader(file.path), file.source, -1});
        }
        std::vector<std::vector<Entry>> fresh;
        for (auto& pair : followed) {
            Followed& one = *pair.second;
            std::vector<Entry> entries = parseLines(one.reader.readNew(false), one.source);
            for (Entry& entry : entries) {
                // A line without a time takes that of the line before it in the same file, also
                // across rounds, so it stays beside it in the merge. Before any timed line this
                // remains -1.
                if (entry.timeMs < 0)
                    entry.timeMs = one.lastTimeMs;
                one.lastTimeMs = entry.timeMs;
            }
            if (!entries.empty())
                fresh.push_back(std::move(entries));
        }
        if (!fresh.empty()) {
            const std::vector<Entry> merged = mergeByTime(std::move(fresh), day.date);
            const SourcesPresent present = sourcesIn(merged);
            // Sources only get added: a quiet round must not make the view forget a file seen
            // earlier.
            view.sources.api = view.sources.api || present.api;
            view.sources.logic = view.sources.logic || present.logic;
            view.sources.driver = view.sources.driver || present.driver;
            view.sources.trace = view.sources.trace || present.trace;
            builder.setSources(view.sources);
            // What the files held at the start is shown whole, with results in
            // their calls; later lines as they come.
            if (setup.raw)
                writeRaw(out, view, merged);
            else
                writeItems(out, view, builder.build(merged, first));
        }
        first = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(setup.pollMs));
    }
    return 0;
}

}  // namespace kxlog
