// One whole check of one port: open it and check the link (the probe), then, when the
// device answers, the library session with the verification.
#pragma once

#include "utils/kxcheck/check_result.h"
#include "utils/kxcheck/link_probe.h"
#include "utils/kxcheck/port_target.h"

namespace kxcheck {

CheckResult runHealthCheck(const PortTarget& target, const ProbeLimits& limits, int listenMs);

}  // namespace kxcheck
