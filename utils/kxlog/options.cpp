/*
 * Reads the command line in one pass from left to right into an Options value and holds the
 * matching help text. An option with a value takes the next argument through one shared lambda.
 * Rules about pairs of options wait until the loop is over, so their order on the line does not
 * matter. A failure stops at once with its reason in error, leaving options partly filled.
 */
#include "utils/kxlog/options.h"

#include "utils/kxlog/time_stamp.h"

namespace kxlog {

namespace {

bool isWeekday(const std::string& day) {
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (const char* known : kDays) {
        if (day == known)
            return true;
    }
    return false;
}

// Checks the form only, so 2026-02-30 passes. The length comes first, as it makes positions 4 and
// 7 valid here and the fixed substr positions valid in selectDay.
bool isDate(const std::string& date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return false;
    for (std::size_t i = 0; i < date.size(); ++i) {
        if (i != 4 && i != 7 && (date[i] < '0' || date[i] > '9'))
            return false;
    }
    return true;
}

}  // namespace

// Written by hand, so a new option or a changed default, such as the 2 decimals in Options, has to
// be entered here too.
std::string usageText() {
    return "usage: kxlog [OPTIONS] [DIRECTORY|FILE...]\n"
           "Merges the day's log files (kxapi_, kxlogic_, kxerror_, KX_, KXProt_) of the\n"
           "directory ($KXLOGS, $LOGFILE or $HOME/temp when none is given) into one\n"
           "decoded timeline.\n"
           "  --day DAY          the weekday's files (Mon ... Sun); default today\n"
           "  --date YYYY-MM-DD  the day (its weekday's files, its errors)\n"
           "  --trace FILE       merge a kxsim trace too\n"
           "  --calls            only interface calls and callbacks\n"
           "  --device           only device traffic (requests, messages, frames)\n"
           "  --errors           only errors and failed calls\n"
           "  --from TIME        from this time on (HH:MM, HH:MM:SS or HH:MM:SS.mmm)\n"
           "  --to TIME          up to this time\n"
           "  --all, -v          also trace, configuration, frame and byte lines\n"
           "  --raw              the merged lines as written, not decoded (the views\n"
           "                     --calls, --device, --errors pick the lines)\n"
           "  --decimals N       digits after the point of amounts (default 2)\n"
           "  --follow, -f       keep reading and show new lines as they come\n"
           "  --to-script        write the device's side as a kxsim script\n"
           "  -o FILE            write the script to FILE\n"
           "  --help             this text\n";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own i, so the loop does not see the value as an argument of its own.
        // The next argument is taken whatever it looks like: -o --raw names a file --raw.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a wrong argument after --help still ends in an error.
            options.help = true;
        } else if (arg == "--day") {
            if (!value(options.day))
                return false;
            if (!isWeekday(options.day)) {
                error = "--day wants Mon, Tue, Wed, Thu, Fri, Sat or Sun";
                return false;
            }
        } else if (arg == "--date") {
            if (!value(options.date))
                return false;
            if (!isDate(options.date)) {
                error = "--date wants YYYY-MM-DD";
                return false;
            }
        } else if (arg == "--trace") {
            if (!value(text))
                return false;
            options.traces.push_back(text);
        } else if (arg == "--calls") {
            options.calls = true;
        } else if (arg == "--device") {
            options.device = true;
        } else if (arg == "--errors") {
            options.errors = true;
        } else if (arg == "--all" || arg == "-v") {
            options.all = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--from" || arg == "--to") {
            if (!value(text))
                return false;
            const long ms = parseClockOption(text);
            // A negative result means the time was not understood, which also leaves -1 free to
            // mean an open end in Options.
            if (ms < 0) {
                error = arg + " wants HH:MM, HH:MM:SS or HH:MM:SS.mmm";
                return false;
            }
            (arg == "--from" ? options.fromMs : options.toMs) = ms;
        } else if (arg == "--decimals") {
            if (!value(text))
                return false;
            // One digit exactly: 3 is taken, 7 and 02 are refused.
            if (text.size() != 1 || text[0] < '0' || text[0] > '6') {
                error = "--decimals wants 0 to 6";
                return false;
            }
            options.decimals = text[0] - '0';
        } else if (arg == "--follow" || arg == "-f") {
            options.follow = true;
        } else if (arg == "--to-script") {
            options.toScript = true;
        } else if (arg == "-o") {
            if (!value(options.output))
                return false;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone - lands here too, and a path that starts with a dash has to be given as
            // ./-name.
            error = "unknown option " + arg;
            return false;
        } else {
            options.paths.push_back(arg);
        }
    }
    // run would go into follow first and never reach the script, so the pair is refused rather
    // than half obeyed.
    if (options.toScript && options.follow) {
        error = "--to-script and --follow do not go together";
        return false;
    }
    if (options.toScript && options.raw) {
        error = "--to-script and --raw do not go together";
        return false;
    }
    // --day together with --date is accepted; selectDay then goes by the date.
    return true;
}

}  // namespace kxlog
