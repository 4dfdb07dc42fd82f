// The command line of kxlog.
#pragma once

#include <string>
#include <vector>

namespace kxlog {

struct Options {
    std::vector<std::string> paths;   // directories and files given; none: the log directory
    std::string day;                  // "Mon" ... "Sun"; empty: from date or today
    std::string date;                 // "YYYY-MM-DD"; empty: today (or the files' day)
    std::vector<std::string> traces;  // kxsim traces to merge
    bool calls = false;               // only interface calls and callbacks
    bool device = false;              // only device traffic
    bool errors = false;              // only errors and failed calls
    bool all = false;                 // also trace, configuration and link lines
    bool raw = false;                 // the merged lines as they are, not decoded
    long fromMs = -1;                 // time window, milliseconds since midnight; -1: open
    long toMs = -1;
    int decimals = 2;  // digits after the point of amounts
    bool follow = false;
    bool toScript = false;
    std::string output;  // --to-script: file to write; empty: standard output
    bool help = false;
};

// Parses argv. False with a reason in error for a wrong command line.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
std::string usageText();

}  // namespace kxlog
