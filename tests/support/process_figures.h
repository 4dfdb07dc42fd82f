// Figures of this process, read from /proc and getrusage: for the soak, fault and
// resource tests and for the benchmark.
#pragma once

namespace kxtest {

// Resident memory in kB, open descriptors and threads of this process.
struct ProcessResources {
    long rssKb = 0;
    int descriptors = 0;
    int threads = 0;
};
ProcessResources processResources();

// CPU time (user + system) this process has used, in seconds.
double processCpuSeconds();

}  // namespace kxtest
