/*
 * Reads the wall clock once and returns it as epoch milliseconds and as local time text.
 */
#include "sim/sim_clock.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace kxsim {

WallTime wallNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    char text[32];
    // Microseconds are cut, not rounded: 123999 gives .123, in step with epochMs below.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    WallTime time;
    time.epochMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    time.clock = text;
    return time;
}

}  // namespace kxsim
