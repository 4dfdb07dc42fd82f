/*
 * Turns the command line into a SimOptions and builds the help text. parseOptions() walks argv
 * once from left to right: flags set a field, text options take the next argument, and numeric
 * options go through one table of targets and ranges. Checks that involve several options or a
 * final value wait until the walk is over, so the order of the options does not affect them. The
 * first error stops parsing, and options then keeps what was already stored, so it is meaningful
 * only after a true result.
 */
#include "sim/sim_options.h"

#include <cctype>
#include <functional>
#include <map>

#include "sim/control_commands.h"
#include "sim/number_text.h"

namespace kxsim {

namespace {

// The upper limit is left to readNumber() and the lower one is checked here, so with a minimum of
// 1 the text "0" is refused. value is written only on success, so a default stays in place when
// the text is bad.
bool readInt(const std::string& text, int minimum, int maximum, int& value) {
    long parsed = 0;
    if (!readNumber(text, maximum, parsed) || parsed < minimum) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// Defaults in this text are typed by hand, not taken from SimOptions, so a change there has to be
// repeated here. The "(see below)" notes rely on usageText() putting the control commands and the
// trace format after this part.
const char* const kOptionsHelp =
    "Usage: kxsim [--listen HOST:PORT] [--pty [--link PATH]] [--script FILE]\n"
    "             [--trace FILE] [--exit-on-eof] [--http HOST:PORT]\n"
    "             [model and link options] [--help|-h]\n"
    "\n"
    "A simulated cash device. It serves the link protocol on a TCP port (one\n"
    "connection at a time; when it ends kxsim waits for the next) or on a\n"
    "pseudo-terminal, and is controlled by lines on standard input and from a\n"
    "script file. Once it serves it prints one line on standard output:\n"
    "  listening on HOST:PORT      (TCP)\n"
    "  pty PATH                    (--pty; PATH is the slave device)\n"
    "It ends on SIGTERM and SIGINT, on the control command quit, and at the end\n"
    "of standard input when --exit-on-eof is given.\n"
    "\n"
    "Transport:\n"
    "  --listen HOST:PORT   TCP address to listen on (default 127.0.0.1:2101).\n"
    "                       Port 0 picks a free port.\n"
    "  --pty                serve a pseudo-terminal instead; use its path as the\n"
    "                       driver's port: Type:RS232;Name:PATH\n"
    "  --link PATH          with --pty: also make the symbolic link PATH to it\n"
    "                       (removed at the end)\n"
    "  --baud N             with --pty: write bytes no faster than a line at N\n"
    "                       baud with 10 bits per byte (9600: 1.04 ms per byte);\n"
    "                       default 0, no pacing\n"
    "\n"
    "Control and trace:\n"
    "  --script FILE        run the control lines of FILE first (see below)\n"
    "  --trace FILE         append the trace to FILE (see below)\n"
    "  --verbose            write the trace to standard error as well\n"
    "  --exit-on-eof        end when standard input ends\n"
    "  --http HOST:PORT     also serve the web panel there (127.0.0.1:PORT keeps\n"
    "                       it to this machine; port 0 picks a free one) and\n"
    "                       print a second line \"panel http://HOST:PORT/\": the\n"
    "                       device's state, its control commands and the link\n"
    "                       as a sequence diagram, live (see doc/simulator.md)\n"
    "\n"
    "Model (amounts and values in the smallest unit, e.g. cents):\n"
    "  --content SPEC       cash content: VALUE:COUNT[:LOW[:HIGH]],... where LOW\n"
    "                       is the count at or below which the denomination is\n"
    "                       low and HIGH (0: never) the count from which it is\n"
    "                       high. Default: notes 10000 5000 2000 1000 500 and\n"
    "                       coins 200 100 50 20 10 5 2 1.\n"
    "  --decimals N         digits of the smallest unit (default 2); names the\n"
    "                       denominations in cash-level records (2000 is \"20\",\n"
    "                       50 is \"0,50\")\n"
    "  --master-version MM.NN  version fields of the verification reply (01.07)\n"
    "  --commands TEXT      supported-commands text of the reply, at most 6\n"
    "                       characters (default CDEFGH)\n"
    "  --login-payin on|off pay-in enabled (status 0) or not (3) after a login\n"
    "                       (default on)\n"
    "  --answer-ms MS       request to its answer message (default 5)\n"
    "  --start-ms MS        request to the busy status of a transaction (10)\n"
    "  --busy-ms MS         busy time of payout, dispense, change, regret (60);\n"
    "                       options are read in order, so a later --payout-ms\n"
    "                       and the like override it\n"
    "  --payout-ms MS, --dispense-ms MS, --change-ms MS, --regret-ms MS,\n"
    "  --reset-ms MS        busy time of each one (reset: 20)\n"
    "  --heartbeat-ms MS    repeat the status after MS quiet while a cashier\n"
    "                       session is open (default 5000; 0: never)\n"
    "\n"
    "Link (milliseconds):\n"
    "  --ack-delay-ms MS    pause before each ACK or NAK (default 0)\n"
    "  --reply-timeout-ms MS  wait for the host's answer to the device's ENQ or\n"
    "                       frame (default 250)\n"
    "  --host-timeout-ms MS wait for the host's frame, its end and EOT (1000)\n"
    "  --retry-ms MS        pause before a new enquiry (default 100)\n"
    "  --gap-ms MS          pause between two messages (default 5)\n"
    "  --max-enquiries N    enquiries per message before it is dropped (15)\n"
    "  --max-frame-writes N writes of a frame per enquiry, NAKs included (3)\n"
    "\n";

// Backslashes are doubled for the compiler: four in the source print as two, and a single one
// before xNN would be read as a hex escape.
const char* const kTraceHelp =
    "Trace: one line per event, \"HH:MM:SS.mmm MARK TEXT\" (local time):\n"
    "  <- ENQ | ACK | NAK | EOT                 control byte from the host\n"
    "  <- frame \"TEXT\" lrc HH ok                host frame, check byte right\n"
    "  <- frame \"TEXT\" lrc HH bad (want HH)     host frame, check byte wrong\n"
    "  <- bytes \"...\" (ignored in STATE)        unexpected bytes from the host\n"
    "  <- bytes \"...\" (silent)                  bytes received while silent\n"
    "  -> ENQ | ACK | NAK | EOT                 control byte to the host\n"
    "  -> frame \"TEXT\" lrc HH [bad (want HH)]   frame to the host\n"
    "  -> bytes \"...\"                           raw bytes to the host\n"
    "  == MODEL EVENT                           e.g. == message \"a0000150001\",\n"
    "                                           == payout dispense=750 ...,\n"
    "                                           == ignored unknown request \"Q\"\n"
    "  !! LINK ERROR OR FAULT                   e.g. !! collision: ...,\n"
    "                                           !! no answer to ENQ, !! fault: ...\n"
    "  ## connected HOST:PORT | ## disconnected | ## listening on HOST:PORT |\n"
    "  ## pty PATH | ## stop\n"
    "  >> CONTROL LINE                          each control line as read\n"
    "Texts are shown printably: \\\\ and \\\" escaped, other bytes as \\xNN.\n"
    "Messages raised while no host is connected are dropped (traced with !!).\n";

}  // namespace

// The split is at the last colon, so a host may hold colons itself: "::1:2101" gives host "::1"
// and port 2101. An empty host is refused. A bad port is noticed after host has been set, so both
// outputs count only when the result is true.
bool splitHostPort(const std::string& text, std::string& host, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    host = text.substr(0, colon);
    return readInt(text.substr(colon + 1), 0, 65535, port);
}

std::string usageText() {
    return std::string(kOptionsHelp) + controlHelpText() + "\n" + kTraceHelp;
}

// A repeated option overwrites the earlier value. --help only sets a flag, so the rest of the line
// is still read and a bad option after it still gives false.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    // Holds the value of --busy-ms, which has no field of its own, until it is copied into four
    // timings.
    int busyMs = 0;
    struct Setting {
        int* target;
        int minimum;
        int maximum;
    };
    ModelTimings& t = options.model.timings;
    LinkConfig& l = options.link;
    // Each entry points straight into options or at busyMs, so a number is stored as soon as it
    // passes its range check, and a new numeric option needs only a row here and its help text. A
    // minimum of 1 refuses 0 for the two link timeouts and the two counts; the other entries
    // accept 0.
    const std::map<std::string, Setting> numbers = {
        {"--answer-ms", {&t.answerMs, 0, 600000}},
        {"--start-ms", {&t.startMs, 0, 600000}},
        {"--payout-ms", {&t.payoutMs, 0, 600000}},
        {"--dispense-ms", {&t.dispenseMs, 0, 600000}},
        {"--change-ms", {&t.changeMs, 0, 600000}},
        {"--regret-ms", {&t.regretMs, 0, 600000}},
        {"--reset-ms", {&t.resetMs, 0, 600000}},
        {"--heartbeat-ms", {&t.heartbeatMs, 0, 3600000}},
        {"--busy-ms", {&busyMs, 0, 600000}},
        {"--decimals", {&options.model.decimals, 0, 6}},
        {"--ack-delay-ms", {&l.answerDelayMs, 0, 600000}},
        {"--reply-timeout-ms", {&l.replyTimeoutMs, 1, 600000}},
        {"--host-timeout-ms", {&l.hostTimeoutMs, 1, 600000}},
        {"--retry-ms", {&l.retryMs, 0, 600000}},
        {"--gap-ms", {&l.gapMs, 0, 600000}},
        {"--max-enquiries", {&l.maxCycles, 1, 1000}},
        {"--max-frame-writes", {&l.maxFrameWrites, 1, 1000}},
        {"--baud", {&options.baud, 0, 1000000}},
    };
    std::string contentSpec;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current one and moves i on, so the loop does not read it
        // again as an option. It is taken as it stands, even when it begins with dashes. With
        // --listen as the last argument the error is "option --listen needs a value".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--pty") {
            options.usePty = true;
        } else if (arg == "--exit-on-eof") {
            options.exitOnEof = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--listen") {
            if (!value(text))
                return false;
            if (!splitHostPort(text, options.listenHost, options.listenPort)) {
                error =
                    "--listen wants HOST:PORT with a port from 0 to 65535, not \"" + text + "\"";
                return false;
            }
        } else if (arg == "--http") {
            if (!value(text))
                return false;
            if (!splitHostPort(text, options.httpHost, options.httpPort)) {
                error = "--http wants HOST:PORT with a port from 0 to 65535, not \"" + text + "\"";
                return false;
            }
            // The panel needs a flag of its own: port 0 is a valid request for a free port, so the
            // port cannot tell whether a panel is wanted.
            options.http = true;
        } else if (arg == "--link") {
            if (!value(options.linkPath))
                return false;
        } else if (arg == "--script") {
            if (!value(options.scriptPath))
                return false;
        } else if (arg == "--trace") {
            if (!value(options.tracePath))
                return false;
        } else if (arg == "--content") {
            if (!value(contentSpec))
                return false;
        } else if (arg == "--master-version") {
            if (!value(text))
                return false;
            // The length is tested first, so the indexes stay inside the text. The casts are
            // needed because isdigit is undefined for a negative char.
            const bool digits = text.size() == 5 && text[2] == '.' &&
                                std::isdigit(static_cast<unsigned char>(text[0])) &&
                                std::isdigit(static_cast<unsigned char>(text[1])) &&
                                std::isdigit(static_cast<unsigned char>(text[3])) &&
                                std::isdigit(static_cast<unsigned char>(text[4]));
            if (!digits) {
                error = "--master-version wants two digits, a point and two digits (01.07)";
                return false;
            }
            // Both parts stay text and keep their leading zeros: "01.07" gives "01" and "07".
            options.model.versionMajor = text.substr(0, 2);
            options.model.versionMinor = text.substr(3, 2);
        } else if (arg == "--commands") {
            if (!value(options.model.commands))
                return false;
        } else if (arg == "--login-payin") {
            if (!value(text))
                return false;
            if (text != "on" && text != "off") {
                error = "--login-payin wants on or off";
                return false;
            }
            options.model.payinAfterLogin = text == "on";
        } else if (numbers.count(arg) != 0) {
            const Setting& setting = numbers.at(arg);
            if (!value(text))
                return false;
            if (!readInt(text, setting.minimum, setting.maximum, *setting.target)) {
                error = arg + " wants a number from " + std::to_string(setting.minimum) + " to " +
                        std::to_string(setting.maximum) + ", not \"" + text + "\"";
                return false;
            }
            // Copied at once and not after the loop, because order counts here: --busy-ms 200
            // --payout-ms 50 leaves payout at 50 and the other three at 200, while the reverse
            // order puts all four at 200.
            if (arg == "--busy-ms") {
                t.payoutMs = t.dispenseMs = t.changeMs = t.regretMs = busyMs;
            }
        } else {
            error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        }
    }
    if (options.model.commands.size() > 6) {
        error = "--commands: at most 6 characters";
        return false;
    }
    // Bytes above 0x7E are refused whether char is signed or not: 0xE9 is either negative, and so
    // below 0x20, or 233, and so above 0x7E.
    for (const char c : options.model.commands) {
        if (c < 0x20 || c > 0x7E) {
            error = "--commands: printable characters only";
            return false;
        }
    }
    // Parsed only now because parse() takes the decimals and --decimals may stand after --content.
    // An empty spec leaves the content in options.model as it was.
    if (!contentSpec.empty() &&
        !CashContent::parse(contentSpec, options.model.decimals, options.model.content, error)) {
        error = "--content: " + error;
        return false;
    }
    // Checked after the loop so that --link may stand before --pty.
    if (!options.linkPath.empty() && !options.usePty) {
        error = "--link needs --pty";
        return false;
    }
    return true;
}

}  // namespace kxsim
