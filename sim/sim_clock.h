// Millisecond time of the simulator. The model and the link take the current time as
// an argument, so tests can drive them with a clock of their own.
#pragma once

#include <chrono>

namespace kxsim {

using Millis = long long;

// Milliseconds of the monotonic clock.
inline Millis steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kxsim
