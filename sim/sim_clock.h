// Millisecond time of the simulator. The model and the link take the current time as
// an argument, so tests can drive them with a clock of their own.
#pragma once

#include <chrono>
#include <string>

namespace kxsim {

using Millis = long long;

// Milliseconds of the monotonic clock.
inline Millis steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The wall clock, as the trace and the panel's link events show it.
struct WallTime {
    long long epochMs = 0;  // milliseconds since the epoch
    std::string clock;      // the local time, "HH:MM:SS.mmm"
};
WallTime wallNow();

}  // namespace kxsim
