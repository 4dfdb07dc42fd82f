// kxsim: a simulated cash device for development and tests.
#include <cstdio>
#include <string>

#include "sim/sim_options.h"
#include "sim/simulator.h"

// Runs one simulator from the command line: bad options print their reason to stderr and give exit
// code 2, help gives 0, otherwise run() decides.
int main(int argc, char** argv) {
    kxsim::SimOptions options;
    std::string error;
    if (!kxsim::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kxsim::usageText().c_str(), stdout);
        return 0;
    }
    kxsim::Simulator simulator(options);
    return simulator.run();
}
