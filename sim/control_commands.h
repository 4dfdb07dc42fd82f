// Control lines: what a person types into kxsim or a test writes to it, one command
// per line (also the lines of a --script file). The full list is controlHelpText().
#pragma once

#include <functional>
#include <string>

#include "sim/device_link.h"
#include "sim/device_model.h"
#include "sim/sim_clock.h"
#include "sim/trace.h"

namespace kxsim {

// What the program around the interpreter provides.
struct ControlHooks {
    std::function<void()> closeConnection;
    std::function<void()> quit;
    std::function<void(const std::string&)> print;  // a line for the user (stdout)
};

struct ControlResult {
    bool ok = true;
    std::string error;
    int sleepMs = 0;           // "sleep": hold the following lines this long
    bool waitConnect = false;  // "wait-connect": hold them until a host is connected
    bool expect = false;       // "expect": hold them until the host sends a frame
    std::string expectPrefix;  // that starts with this text
};

class ControlInterpreter {
public:
    ControlInterpreter(DeviceModel& model, DeviceLink& link, Trace& trace, ControlHooks hooks);

    // Runs one line. Empty lines and lines starting with '#' do nothing.
    ControlResult execute(const std::string& line, Millis now);

private:
    DeviceModel& m_model;
    DeviceLink& m_link;
    Trace& m_trace;
    ControlHooks m_hooks;
    unsigned m_noise = 0x2545F491u;
};

// The commands, for --help and the "help" command.
std::string controlHelpText();

// Decodes \xNN, \\, \n, \r and \t in a control text.
bool decodeEscapes(const std::string& text, std::string& bytes, std::string& error);

}  // namespace kxsim
