// Which port a check is about: the port settings as initKX takes them
// ("Type:RS232;Name:/dev/ttyUSB0", "Type:RS232;Name:devicehost:2101"), or a bare port
// name for convenience, turned into the port the driver would open.
#pragma once

#include <string>

namespace kxcheck {

struct PortTarget {
    std::string portSettings;  // what initKX gets
    std::string name;          // device path or HOST:PORT
    std::string origin;        // "argument", "KOVANTRIX" or "default"
    bool tcp = false;          // the name holds a ':' (as the driver decides)
    std::string host;          // TCP: before the first ':'
    int port = 0;              // TCP: the number after it
};

// Makes the target from a command-line argument (empty: the driver's own choice, as
// "Type:RS232;Name:;"). A text holding "Type:" or "Name:" is taken as port settings
// and checked as initKX checks it; anything else is a port name. False with a reason
// for the user when the settings would be refused.
bool makePortTarget(const std::string& argument, PortTarget& target, std::string& error);

// The target for a port name (a device path or HOST:PORT) found by a scan.
PortTarget targetForName(const std::string& name);

}  // namespace kxcheck
