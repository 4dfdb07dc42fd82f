/*
 * Turns the command-line argument into the port to open. A bare name is wrapped in RS232 settings
 * as it stands; full settings are read for type and name, and an empty name falls back to
 * KOVANTRIX and then to the built-in default. Both ways end in the same split that tells a TCP
 * endpoint from a device file.
 */
#include "utils/kxcheck/port_target.h"

#include <cstdlib>

#include "common/settings_string.h"

namespace kxcheck {

namespace {

// The serial device the driver opens when neither a name nor KOVANTRIX is given.
constexpr const char* kDefaultSerialPort = "/dev/ttyS0";

void splitEndpoint(PortTarget& target) {
    target.tcp = target.name.find(':') != std::string::npos;
    if (!target.tcp) {
        return;
    }
    // "devicehost:2101" gives host "devicehost" and port 2101. A name without a colon has returned
    // above with host and port untouched.
    const std::size_t colon = target.name.find(':');
    target.host = target.name.substr(0, colon);
    // The driver reads the number as atoi does.
    target.port = kxAtoi(target.name.substr(colon + 1));
}

}  // namespace

PortTarget targetForName(const std::string& name) {
    PortTarget target;
    target.portSettings = "Type:RS232;Name:" + name + ";";
    target.name = name;
    target.origin = "argument";
    splitEndpoint(target);
    return target;
}

bool makePortTarget(const std::string& argument, PortTarget& target, std::string& error) {
    const bool settings = argument.empty() || argument.find("Type:") != std::string::npos ||
                          argument.find("Name:") != std::string::npos;
    if (!settings) {
        target = targetForName(argument);
        return true;
    }
    target = PortTarget();
    // No argument becomes settings with an empty Name:, so it takes the same path as "Name:;"
    // written out.
    target.portSettings = argument.empty() ? "Type:RS232;Name:;" : argument;

    std::string diagnostic;
    const std::string type = getSettingsTag("Type:", target.portSettings, diagnostic);
    if (type == "USB" || type == "CAN") {
        error = "port type " + type + " is not implemented; use Type:RS232 (also for TCP)";
        return false;
    }
    if (type != "RS232") {
        error =
            "the port settings need Type:RS232 (also for TCP), as in "
            "Type:RS232;Name:/dev/ttyUSB0";
        return false;
    }
    const std::string name = getSettingsTag("Name:", target.portSettings, diagnostic);
    // A missing field and an empty one differ: the first is refused, the second asks for the
    // fallback below.
    if (name == GETSETTINGSTAGINVALID) {
        error =
            "the port settings need a Name: field, as in Type:RS232;Name:/dev/ttyUSB0 "
            "(Name:; lets the driver choose)";
        return false;
    }
    if (!name.empty()) {
        target.name = name;
        target.origin = "argument";
    } else if (const char* fromEnvironment = std::getenv("KOVANTRIX")) {
        target.name = fromEnvironment;
        target.origin = "KOVANTRIX";
    } else {
        target.name = kDefaultSerialPort;
        target.origin = "default";
    }
    // Comes after the fallback, because the name from KOVANTRIX may be a TCP endpoint too.
    splitEndpoint(target);
    return true;
}

}  // namespace kxcheck
