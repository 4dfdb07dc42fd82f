// The web panel's request checks, on their own so that the tests and the fuzz target
// reach them: the body of a command request, the commands the panel offers (read from
// kxsim's own command list), and the Host and Origin a request may carry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kxsim {

// Largest request body the panel reads; larger ones are refused unread.
constexpr std::size_t kPanelMaxBody = 8192;
// Longest control line a command request may carry.
constexpr std::size_t kPanelMaxCommand = 1024;

// Reads the body of POST /api/command, a JSON object {"command": "insert 2000"},
// into one control line. False with a reason for the sender when the body is not
// JSON, not such an object, the line is empty, too long, holds control characters,
// or names a command the panel does not offer.
bool parseCommandRequest(const std::string& body, std::string& line, std::string& error);

// Whether the panel runs this control command. The script-flow commands (sleep,
// wait-connect, expect) hold later input lines and mean nothing for a single
// request; quit and exit would end kxsim from a browser tab.
bool panelOffers(const std::string& command);

// One entry of kxsim's command list as the panel shows it.
struct PanelCommand {
    std::string name;         // "insert"
    std::string arguments;    // "VALUE..." (empty: none)
    std::string description;  // the help text, lines joined
    std::string section;      // "Control commands", "Faults", "Script flow"
    bool offered = true;      // panelOffers(name)
};

// Reads the command list out of the control help text (controlHelpText()), so that a
// command added there appears on the panel by itself.
std::vector<PanelCommand> parseCommandList(const std::string& helpText);

// The address a request must name. boundHost is the address the panel listens on,
// port its port. Host must be "boundHost:port" ("localhost:port" too when bound to
// 127.0.0.1; any numeric address with that port when bound to every address, which a
// foreign name pointed at this machine cannot pass). An empty Origin is allowed
// (scripts send none); otherwise it must be "http://" and an allowed Host.
bool panelHostAllowed(const std::string& host, const std::string& boundHost, int port);
bool panelOriginAllowed(const std::string& origin, const std::string& boundHost, int port);

}  // namespace kxsim
