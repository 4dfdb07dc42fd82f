// --follow: the live view. Shows what the files hold, then every line added to
// them, until interrupted. Follows the weekly emptying of a file and, when the day
// was not chosen, the move to the next day's files at midnight.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "utils/kxlog/log_files.h"
#include "utils/kxlog/output.h"

namespace kxlog {

struct FollowSetup {
    std::vector<std::string> directories;  // whose day's files are followed
    std::vector<LogFile> files;            // followed as given
    bool today = true;                     // move to the new day's files at midnight
    DaySelection day;
    int decimals = 2;
    bool raw = false;  // the lines as written (--raw)
    int pollMs = 200;
};

// Runs until a SIGINT or SIGTERM arrives (or stop() returns true); returns 0.
int follow(std::ostream& out, const FollowSetup& setup, View view, bool (*stop)() = nullptr);

}  // namespace kxlog
