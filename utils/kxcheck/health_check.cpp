/*
 * Probes the link first and starts the library session only if the port opened and an enquiry was
 * acknowledged, then derives the exit code; facts of a skipped step keep their defaults.
 */
#include "utils/kxcheck/health_check.h"

#include "utils/kxcheck/device_session.h"

namespace kxcheck {

CheckResult runHealthCheck(const PortTarget& target, const ProbeLimits& limits, int listenMs) {
    CheckResult result;
    result.portSettings = target.portSettings;
    {
        LinkProbe probe;
        if (probe.open(target, limits, result.port)) {
            result.link.noHardware = probe.serialHardwareMissing();
            probe.checkLink(limits, result.link);
        }
    }  // the probe lets the port go before the driver opens it
    if (result.port.opened && result.link.answered) {
        runDeviceSession(target.portSettings, listenMs, result);
    }
    result.exitCode = decideExitCode(result);
    return result;
}

}  // namespace kxcheck
