/*
 * Samples memory, descriptor count, thread count and CPU time of the calling process from the
 * kernel; nothing is kept between calls, so growth is the difference of two samples.
 */
#include "support/process_figures.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kxtest {

ProcessResources processResources() {
    ProcessResources resources;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Six is the length of the label; atol skips the blanks after it and stops before the
            // unit.
            resources.rssKb = std::atol(line.c_str() + 6);
        } else if (line.rfind("Threads:", 0) == 0) {
            resources.threads = std::atoi(line.c_str() + 8);
        }
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            // Leaves out the . and .. entries; the others are descriptor numbers.
            if (entry->d_name[0] != '.') {
                ++resources.descriptors;
            }
        }
        closedir(fds);
        --resources.descriptors;  // the directory stream itself
    }
    return resources;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace kxtest
