// kxcheck: is the cash device there, does it talk, and is it the device it should be?
//
//   kxcheck [--json|--quiet] [--wait MS] [PORT_SETTINGS | PORT]
//   kxcheck --scan [--json|--quiet] [--scan-dir DIR] [HOST:PORT | DEVICE]...
//
// See doc/man/kxcheck.md for the output, the exit codes and the JSON members.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/version.h"
#include "utils/kxcheck/check_report.h"
#include "utils/kxcheck/health_check.h"
#include "utils/kxcheck/port_scan.h"
#include "utils/kxcheck/port_target.h"

namespace {

constexpr int kDefaultListenMs = 1000;
constexpr int kMaxListenMs = 60000;

const char* const kUsage =
    "Usage: kxcheck [--json|--quiet] [--wait MS] [PORT_SETTINGS | PORT]\n"
    "       kxcheck --scan [--json|--quiet] [--scan-dir DIR] [HOST:PORT | DEVICE]...\n"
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
    "\n"
    "Exit codes: 0 present and verified; 1 the check could not be made; 2 no port;\n"
    "3 port but no answer; 4 answers but not verified; 5 device reports an error.\n";

bool readMs(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::atoi(text.c_str());
    return value <= kMaxListenMs;
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "kxcheck: %s\n%s", what.c_str(), kUsage);
    return kxcheck::EXIT_CHECK_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    bool scan = false;
    bool json = false;
    bool quiet = false;
    int listenMs = kDefaultListenMs;
    std::string scanDir;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
    if (json && quiet) {
        return usageError("--json and --quiet exclude each other");
    }

    if (scan) {
        if (scanDir.empty()) {
            const char* fromEnvironment = std::getenv("KXCHECK_SCAN_DIR");
            scanDir =
                fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : "/dev";
        }
        while (scanDir.size() > 1 && scanDir.back() == '/') {
            scanDir.pop_back();
        }
        const kxcheck::ScanResult result = kxcheck::runScan(scanDir, positional);
        if (!quiet) {
            std::fputs((json ? kxcheck::scanJson(result) : kxcheck::scanText(result)).c_str(),
                       stdout);
        }
        return result.exitCode;
    }

    if (positional.size() > 1) {
        return usageError("one port at a time (quote the port settings)");
    }
    kxcheck::PortTarget target;
    std::string error;
    if (!kxcheck::makePortTarget(positional.empty() ? std::string() : positional[0], target,
                                 error)) {
        return usageError(error);
    }
    const kxcheck::CheckResult result =
        kxcheck::runHealthCheck(target, kxcheck::ProbeLimits(), listenMs);
    if (!quiet) {
        std::fputs((json ? kxcheck::reportJson(result) : kxcheck::reportText(result)).c_str(),
                   stdout);
    }
    return result.exitCode;
}
