// kxcheck --monitoring: the result in the convention of monitoring plugins. The exit
// code is the state (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN) and the output one line,
// "KXCHECK STATE - what was found | performance data", for example
//   KXCHECK OK - device present and verified on /dev/ttyUSB0 (master version 01.07) |
//   round_trip_ms=1.3ms;;;0 duration_ms=1212ms;;;0
// (one line). A value that was not measured is "U".
#pragma once

#include <string>

#include "utils/kxcheck/check_result.h"
#include "utils/kxcheck/port_scan.h"

namespace kxcheck {

enum MonitoringState {
    MONITOR_OK = 0,
    MONITOR_WARNING = 1,
    MONITOR_CRITICAL = 2,
    MONITOR_UNKNOWN = 3
};

const char* monitoringStateName(MonitoringState state);  // "OK", "WARNING", ...

// OK: verified, no error. WARNING: verified, no error, but a cash level reported
// empty or low. CRITICAL: no port, no answer, not verified, an error reported.
// UNKNOWN: the check could not be made, or another program holds the serial port
// (the cash register while it runs: nothing is known about the device then).
MonitoringState monitoringState(const CheckResult& result);
std::string monitoringLine(const CheckResult& result, const RunFacts& run);

// Scan: OK when a cash device answers, CRITICAL otherwise.
MonitoringState scanMonitoringState(const ScanResult& scan);
std::string scanMonitoringLine(const ScanResult& scan, const RunFacts& run);

// A wrong command line: UNKNOWN with the reason.
std::string usageMonitoringLine(const std::string& error);

}  // namespace kxcheck
