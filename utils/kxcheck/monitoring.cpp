/*
 * Turns a finished check or scan into a plugin state and its output line. The state comes from the
 * result's exit code, refined by the cash levels and by whether the port is in use. The line
 * functions call the state functions themselves, so the word in the line agrees with the code main
 * returns. Nothing is opened, measured or printed here.
 */
#include "utils/kxcheck/monitoring.h"

#include <cstdio>

#include "utils/kxcheck/check_report.h"

namespace kxcheck {

namespace {

std::string milliseconds(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*fms", decimals, value);
    return text;
}

std::string durationData(const RunFacts& run) {
    // The fields after the value are warning, critical and minimum: no thresholds are given and
    // the lowest value is 0. A duration of 1212.4 gives "duration_ms=1212ms;;;0".
    return "duration_ms=" + milliseconds(run.durationMs, 0) + ";;;0";
}

std::string line(MonitoringState state, const std::string& text, const std::string& data) {
    return std::string("KXCHECK ") + monitoringStateName(state) + " - " + text + " | " + data +
           "\n";
}

bool lowCashLevel(const CheckResult& result) {
    for (const LevelReport& level : result.levels) {
        if (level.warningType == 1 || level.warningType == 2) {
            return true;
        }
    }
    return false;
}

// The text of the first check that failed, else of the first cash level that is low.
std::string firstFinding(const CheckResult& result) {
    // Two passes, so that a failed check wins even when a cash level stands earlier in the report.
    // The second pass matches the check's name literally, so that name must stay the same in the
    // report.
    for (const ReportLine& report : reportLines(result)) {
        if (report.mark == Mark::Fail) {
            return report.text;
        }
    }
    for (const ReportLine& report : reportLines(result)) {
        if (report.check == "cash level") {
            return report.text;
        }
    }
    return std::string();
}

}  // namespace

const char* monitoringStateName(MonitoringState state) {
    switch (state) {
        case MONITOR_OK:
            return "OK";
        case MONITOR_WARNING:
            return "WARNING";
        case MONITOR_CRITICAL:
            return "CRITICAL";
        default:
            return "UNKNOWN";
    }
}

MonitoringState monitoringState(const CheckResult& result) {
    switch (result.exitCode) {
        case EXIT_OK:
            return lowCashLevel(result) ? MONITOR_WARNING : MONITOR_OK;
        case EXIT_NO_PORT:
            return result.port.inUse ? MONITOR_UNKNOWN : MONITOR_CRITICAL;
        case EXIT_NO_ANSWER:
        case EXIT_NOT_VERIFIED:
        case EXIT_DEVICE_ERROR:
            return MONITOR_CRITICAL;
        default:
            return MONITOR_UNKNOWN;
    }
}

std::string monitoringLine(const CheckResult& result, const RunFacts& run) {
    const MonitoringState state = monitoringState(result);
    std::string text = std::string(exitCodeText(result.exitCode)) + " on " + result.port.name;
    if (result.exitCode == EXIT_OK && !result.verification.masterVersion.empty()) {
        text += " (master version " + result.verification.masterVersion + ")";
    }
    const std::string finding = firstFinding(result);
    if (!finding.empty()) {
        text += ": " + finding;
    }
    // "U" carries no unit; without an answer a number here would pass for a measurement. An answer
    // after 2.5 ms gives "2.500ms".
    const std::string roundTrip =
        result.link.answered ? milliseconds(result.link.roundTripMs, 3) : std::string("U");
    return line(state, text, "round_trip_ms=" + roundTrip + ";;;0 " + durationData(run));
}

MonitoringState scanMonitoringState(const ScanResult& scan) {
    return scan.exitCode == EXIT_OK ? MONITOR_OK : MONITOR_CRITICAL;
}

std::string scanMonitoringLine(const ScanResult& scan, const RunFacts& run) {
    const std::vector<std::string> found = answeringPorts(scan);
    std::string text = scanResultText(scan);
    for (std::size_t i = 0; i < found.size(); ++i) {
        text += (i == 0 ? ": " : ", ") + found[i];
    }
    // Says what was tried, as in " (1 port tried in /dev)". The count covers all entries,
    // including ports without hardware and those given on the command line.
    if (found.empty()) {
        text += " (" + std::to_string(scan.entries.size()) + " port" +
                (scan.entries.size() == 1 ? "" : "s") + " tried in " + scan.directory + ")";
    }
    return line(scanMonitoringState(scan), text,
                "devices=" + std::to_string(found.size()) + ";;;0 " + durationData(run));
}

std::string usageMonitoringLine(const std::string& error) {
    // Built without line(), which would add the separator for performance data; here nothing was
    // measured.
    return std::string("KXCHECK ") + monitoringStateName(MONITOR_UNKNOWN) + " - " + error + "\n";
}

}  // namespace kxcheck
