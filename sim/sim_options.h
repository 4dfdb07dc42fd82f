// Command line of kxsim.
#pragma once

#include <string>

#include "sim/device_link.h"
#include "sim/device_model.h"

namespace kxsim {

struct SimOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 2101;
    bool usePty = false;
    std::string linkPath;  // symlink to the pty's slave
    int baud = 0;          // with --pty: pace written bytes at this line speed (0: no pacing)
    std::string scriptPath;
    std::string tracePath;
    bool exitOnEof = false;
    bool verbose = false;  // trace also on standard error
    bool help = false;
    bool http = false;  // --http: serve the web panel on httpHost:httpPort
    std::string httpHost = "127.0.0.1";
    int httpPort = 0;
    ModelConfig model;
    LinkConfig link;
};

// Parses argv into options. Returns false with a message for the user on a bad
// command line.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error);

// Full --help text: options, control commands, trace format.
std::string usageText();

// Splits "HOST:PORT"; false when the port is not a number from 0 to 65535.
bool splitHostPort(const std::string& text, std::string& host, int& port);

}  // namespace kxsim
