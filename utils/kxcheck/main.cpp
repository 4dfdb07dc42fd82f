// kxcheck: is the cash device there, does it talk, and is it the device it should be?
//
//   kxcheck [--json|--quiet|--monitoring] [--wait MS] [PORT_SETTINGS | PORT]
//   kxcheck --scan [--json|--quiet|--monitoring] [--scan-dir DIR] [HOST:PORT | DEVICE]...
//
// See doc/man/kxcheck.md for the output, the exit codes and the JSON members.
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/version.h"
#include "utils/kxcheck/check_report.h"
#include "utils/kxcheck/health_check.h"
#include "utils/kxcheck/json_text.h"
#include "utils/kxcheck/monitoring.h"
#include "utils/kxcheck/port_scan.h"
#include "utils/kxcheck/port_target.h"

namespace {

constexpr int kDefaultListenMs = 1000;
constexpr int kMaxListenMs = 60000;

const char* const kUsage =
    "Usage: kxcheck [--json|--quiet|--monitoring] [--wait MS] [PORT_SETTINGS | PORT]\n"
    "       kxcheck --scan [--json|--quiet|--monitoring] [--scan-dir DIR] [HOST:PORT | "
    "DEVICE]...\n"
    "\n"
    "Checks the cash device: port opened, link answered (an enquiry acknowledged),\n"
    "device verified (challenge and reply), the status, cash levels and errors the\n"
    "device reports. Logs no cashier in and moves no money.\n"
    "\n"
    "  PORT_SETTINGS  as for initKX, e.g. \"Type:RS232;Name:/dev/ttyUSB0;\" or\n"
    "                 \"Type:RS232;Name:devicehost:2101;\"; a bare PORT (/dev/ttyUSB0,\n"
    "                 devicehost:2101) is taken as Name:. Default: the driver's choice\n"
    "                 (KOVANTRIX, else /dev/ttyS0).\n"
    "  --wait MS      after the verification, wait MS for the device's own reports\n"
    "                 (default 1000; an error report ends the wait)\n"
    "  --scan         list the serial ports (and the endpoints given) that answer as\n"
    "                 a cash device\n"
    "  --scan-dir DIR look for the serial devices in DIR instead of /dev (also the\n"
    "                 environment variable KXCHECK_SCAN_DIR)\n"
    "  --json         print one JSON object with the same facts\n"
    "  --quiet        print nothing; only the exit code tells\n"
    "  --monitoring   as a monitoring plugin: one line with performance data, exit\n"
    "                 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
    "\n"
    "Exit codes: 0 present and verified; 1 the check could not be made; 2 no port;\n"
    "3 port but no answer; 4 answers but not verified; 5 device reports an error.\n";

enum class Output { Text, Json, Quiet, Monitoring };

// How the result is to be shown, from the whole command line (also when a wrong
// argument comes before the option): --quiet before --monitoring before --json.
Output outputOf(int argc, char** argv) {
    bool json = false;
    bool quiet = false;
    bool monitoring = false;
    // Reads to the end without stopping, so the form is known before main's own loop meets a wrong
    // argument: with "--bogus --json" the error still comes out as JSON too.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        json = json || arg == "--json";
        quiet = quiet || arg == "--quiet" || arg == "-q";
        monitoring = monitoring || arg == "--monitoring";
    }
    return quiet ? Output::Quiet
                 : (monitoring ? Output::Monitoring : (json ? Output::Json : Output::Text));
}

// Strips the label from the library's version text: "Version: 1.2" becomes "1.2". compare() on a
// text shorter than the prefix just reports a difference, so such a text is returned whole.
std::string versionNumber() {
    const std::string version = getKXLogicsLibraryVersion();
    const std::string prefix = "Version: ";
    return version.compare(0, prefix.size(), prefix) == 0 ? version.substr(prefix.size()) : version;
}

// The time now, UTC, to the millisecond: "2026-12-21T13:29:05.123Z".
std::string utcTimestamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm utc{};
    const std::time_t seconds = now.tv_sec;
    gmtime_r(&seconds, &utc);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The division drops what
    // is below a millisecond: 123999 microseconds become 123, so the field cannot reach 1000.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}

// Holds the facts about this run that go out with a result. main creates it first, so the duration
// covers the arguments and the check. The steady clock measures it because setting the system
// clock does not move that one; the timestamp is the wall-clock start.
class Run {
public:
    Run() : m_start(std::chrono::steady_clock::now()) {
        m_facts.toolVersion = versionNumber();
        m_facts.timestamp = utcTimestamp();
    }
    // The facts, with the duration up to now.
    const kxcheck::RunFacts& facts() {
        // Computed anew at each call and kept in the object the reference points to, so ask for
        // the facts after the check has finished; a later call changes what an earlier reference
        // shows.
        m_facts.durationMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
                .count();
        return m_facts;
    }

private:
    std::chrono::steady_clock::time_point m_start;
    kxcheck::RunFacts m_facts;
};

// Takes plain digits, so signs, spaces and units are refused. At most six digits keep atoi within
// int; the range test then refuses 60001 to 999999. value is already overwritten when that last
// test fails, so use it only after true.
bool readMs(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::atoi(text.c_str());
    return value <= kMaxListenMs;
}

// A wrong command line: the reason and the usage on stderr; with --json also one
// JSON object on stdout, with --monitoring one UNKNOWN line (exit 3).
int usageError(Output output, Run& run, const std::string& what) {
    // stderr gets the reason and the usage in every output form, --quiet included; stdout is kept
    // for the line or object that a program reads.
    std::fprintf(stderr, "kxcheck: %s\n%s", what.c_str(), kUsage);
    if (output == Output::Monitoring) {
        std::fputs(kxcheck::usageMonitoringLine(what).c_str(), stdout);
        return kxcheck::MONITOR_UNKNOWN;
    }
    if (output == Output::Json) {
        kxcheck::JsonWriter json;
        json.beginObject();
        kxcheck::runJson(json, run.facts());
        json.key("exit_code").value(static_cast<int>(kxcheck::EXIT_CHECK_FAILED));
        json.key("result").value(kxcheck::exitCodeText(kxcheck::EXIT_CHECK_FAILED));
        json.key("error").value(what);
        json.endObject();
        std::fputs((json.text() + "\n").c_str(), stdout);
    }
    return kxcheck::EXIT_CHECK_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    const Output output = outputOf(argc, argv);
    // Binds the output form and the run, so the calls below pass just the reason. The :: is needed
    // because the lambda's own name hides the function.
    const auto usageError = [&](const std::string& what) {
        return ::usageError(output, run, what);
    };
    bool scan = false;
    bool json = false;
    bool quiet = false;
    bool monitoring = false;
    int listenMs = kDefaultListenMs;
    std::string scanDir;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Answered as soon as it is met, whatever follows; a wrong argument before it is reported
        // instead.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kxcheck::EXIT_OK;
        } else if (arg == "--version") {
            std::printf("kxcheck %s\n", getKXLogicsLibraryVersion().c_str());
            return kxcheck::EXIT_OK;
        } else if (arg == "--scan") {
            scan = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--monitoring") {
            monitoring = true;
        } else if (arg == "--wait" || arg == "--scan-dir") {
            if (i + 1 >= argc) {
                return usageError(arg + " needs a value");
            }
            const std::string value = argv[++i];
            if (arg == "--scan-dir") {
                scanDir = value;
            } else if (!readMs(value, listenMs)) {
                return usageError("--wait wants milliseconds from 0 to 60000");
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return usageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Tested after the loop, so the order of the options makes no difference. outputOf has ranked
    // them already: here the form is Quiet, so stdout stays empty; below, --monitoring with --json
    // gives the UNKNOWN line.
    if (json && quiet) {
        return usageError("--json and --quiet exclude each other");
    }
    if (monitoring && (json || quiet)) {
        return usageError("--monitoring excludes --json and --quiet");
    }

    if (scan) {
        // The option comes before the environment variable, and that before /dev. An empty value
        // of either counts as not given.
        if (scanDir.empty()) {
            const char* fromEnvironment = std::getenv("KXCHECK_SCAN_DIR");
            scanDir =
                fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : "/dev";
        }
        // Device names are built as directory + "/" + name, so "/dev//" is cut to "/dev". The size
        // test keeps the root directory "/" from becoming empty.
        while (scanDir.size() > 1 && scanDir.back() == '/') {
            scanDir.pop_back();
        }
        const kxcheck::ScanResult result = kxcheck::runScan(scanDir, positional);
        if (monitoring) {
            std::fputs(kxcheck::scanMonitoringLine(result, run.facts()).c_str(), stdout);
            // The plugin state, not the scan's exit code: when ports open but none answers that
            // code is 3, which a monitoring system reads as UNKNOWN, while the state is CRITICAL
            // (2).
            return kxcheck::scanMonitoringState(result);
        }
        if (!quiet) {
            std::fputs(
                (json ? kxcheck::scanJson(result, run.facts()) : kxcheck::scanText(result)).c_str(),
                stdout);
        }
        return result.exitCode;
    }

    if (positional.size() > 1) {
        return usageError("one port at a time (quote the port settings)");
    }
    kxcheck::PortTarget target;
    std::string error;
    // With no argument an empty string goes in, which leaves the port to KOVANTRIX or the built-in
    // default. Nothing has been opened yet, so a refusal here is a usage error and not "no port".
    if (!kxcheck::makePortTarget(positional.empty() ? std::string() : positional[0], target,
                                 error)) {
        return usageError(error);
    }
    const kxcheck::CheckResult result =
        kxcheck::runHealthCheck(target, kxcheck::ProbeLimits(), listenMs);
    if (monitoring) {
        std::fputs(kxcheck::monitoringLine(result, run.facts()).c_str(), stdout);
        return kxcheck::monitoringState(result);
    }
    if (!quiet) {
        std::fputs(
            (json ? kxcheck::reportJson(result, run.facts()) : kxcheck::reportText(result)).c_str(),
            stdout);
    }
    return result.exitCode;
}
