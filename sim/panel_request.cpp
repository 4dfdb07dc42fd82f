/*
 * Checks what a browser or script sends before it reaches the simulator, and turns the help text
 * into the command list shown to users. A request body is checked for size, JSON shape, characters
 * and command name in turn, and the caller's line is set only when all of these pass. panelOffers
 * decides both for a sent command and for the offered flag in the list, so the two agree. The
 * Origin check strips the scheme and reuses the Host check. The functions share no state.
 */
#include "sim/panel_request.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <sstream>

#include "utils/kxlog/text_escapes.h"

namespace kxsim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string firstWord(const std::string& line) {
    std::istringstream stream(line);
    std::string word;
    stream >> word;
    return word;
}

std::string trim(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// A word of a usage: a placeholder in capitals ("VALUE...", "MS"), an optional part
// ("[quiet]", "[HIGH]"), or a choice ("on|off", "low|empty|high").
bool isArgumentWord(const std::string& word) {
    if (word.empty())
        return false;
    if (word.front() == '[' || word.find('|') != std::string::npos)
        return true;
    // Digits and punctuation alone are no placeholder: "VALUE..." counts, "5" and "..." do not,
    // and a closing colon marks the word as prose.
    bool letters = false;
    for (const char c : word) {
        if (std::islower(static_cast<unsigned char>(c)))
            return false;
        letters = letters || std::isupper(static_cast<unsigned char>(c));
    }
    return letters && word.back() != ':';
}

// "127.0.0.1", "[::1]": a numeric address, never a name.
bool numericHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return host.size() > 2;
    }
    int dots = 0;
    std::string part;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (!kxlog::allDigits(part) || part.size() > 3 || std::stoi(part) > 255)
                return false;
            part.clear();
            if (i < host.size())
                ++dots;
        } else {
            part.push_back(host[i]);
        }
    }
    return dots == 3;
}

bool wildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::" || host == "[::]" || host.empty();
}

}  // namespace

bool panelOffers(const std::string& command) {
    return command != "quit" && command != "exit" && command != "sleep" &&
           command != "wait-connect" && command != "expect";
}

bool parseCommandRequest(const std::string& body, std::string& line, std::string& error) {
    if (body.size() > kPanelMaxBody) {
        error = "request body too large";
        return false;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value.
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded()) {
        error = "the body is not JSON";
        return false;
    }
    if (!request.is_object()) {
        error = "the body must be a JSON object {\"command\": \"...\"}";
        return false;
    }
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string()) {
        error = "\"command\" must be a string, e.g. {\"command\": \"insert 2000\"}";
        return false;
    }
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() != "command") {
            error = "unknown field \"" + it.key() + "\"";
            return false;
        }
    }
    const std::string& text = command->get_ref<const std::string&>();
    if (text.size() > kPanelMaxCommand) {
        error = "command longer than " + std::to_string(kPanelMaxCommand) + " characters";
        return false;
    }
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Line breaks are among the refused bytes, as the result must be one control line. The
        // unsigned byte lets UTF-8 through, where a signed char would be negative and count as
        // below 0x20.
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            error = "command holds a control character";
            return false;
        }
    }
    // Leading blanks are skipped, so "  quit" is recognised as quit. A line whose first word
    // starts with # counts as empty.
    const std::string word = firstWord(text);
    if (word.empty() || word[0] == '#') {
        error = "empty command";
        return false;
    }
    if (!panelOffers(word)) {
        error = "\"" + word + "\" is not offered on the panel";
        return false;
    }
    line = text;
    return true;
}

// Works by indentation: text in the first column is a section title, one or two blanks start an
// entry, more continue the description of the entry before.
std::vector<PanelCommand> parseCommandList(const std::string& helpText) {
    std::vector<PanelCommand> commands;
    std::istringstream stream(helpText);
    std::string text;
    std::string section;
    bool inHeader = false;
    while (std::getline(stream, text)) {
        if (text.empty())
            continue;
        if (!isBlank(text[0])) {
            // A section title: "Faults:", or "Control commands (...," over two lines.
            if (!inHeader) {
                std::size_t end = text.find_first_of("(:");
                section = trim(end == std::string::npos ? text : text.substr(0, end));
            }
            // A title line without a closing colon runs on, so the next unindented line is passed
            // over and section keeps the text before the bracket.
            inHeader = text.back() != ':';
            continue;
        }
        inHeader = false;
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        if (start > 2) {
            // The description goes on.
            if (!commands.empty())
                commands.back().description += " " + trim(text);
            continue;
        }
        std::istringstream words(text.substr(start));
        std::string word;
        PanelCommand entry;
        entry.section = section;
        if (!(words >> entry.name))
            continue;  // only blanks of another kind
        // Two blanks in a row part the usage from the description: "insert VALUE...  add notes"
        // gives the arguments "VALUE...".
        const std::size_t gap = text.find("  ", start);
        std::string usage;
        std::string description;
        if (gap != std::string::npos) {
            usage = text.substr(start, gap - start);
            description = trim(text.substr(gap));
        } else {
            // "threshold VALUE LOW [HIGH] set ...": the usage ends at the first
            // word that is no argument.
            usage = entry.name;
            std::string rest;
            bool inUsage = true;
            // In "threshold VALUE LOW [HIGH] set the limits", set has small letters and ends the
            // usage; later words go to the description even if they are in capitals.
            while (words >> word) {
                if (inUsage && isArgumentWord(word)) {
                    usage += " " + word;
                } else {
                    inUsage = false;
                    rest += (rest.empty() ? "" : " ") + word;
                }
            }
            description = rest;
        }
        std::string arguments = trim(usage.substr(std::min(usage.size(), entry.name.size())));
        if (arguments.compare(0, 1, "|") == 0)
            arguments.clear();  // "quit | exit": another name, no arguments
        entry.arguments = arguments;
        entry.description = description;
        entry.offered = panelOffers(entry.name);
        commands.push_back(entry);
    }
    return commands;
}

bool panelHostAllowed(const std::string& host, const std::string& boundHost, int port) {
    // The last colon is taken, so "[::1]:8080" splits into "[::1]" and "8080". A Host without a
    // port is refused.
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string name = host.substr(0, colon);
    const std::string portText = host.substr(colon + 1);
    if (portText != std::to_string(port))
        return false;
    // An IPv6 boundHost may come without the brackets that a Host header has, so "::1" is also
    // compared as "[::1]".
    if (name == boundHost ||
        (boundHost.find(':') != std::string::npos && name == "[" + boundHost + "]"))
        return true;
    if (boundHost == "127.0.0.1" && name == "localhost")
        return true;
    return wildcard(boundHost) && numericHost(name);
}

bool panelOriginAllowed(const std::string& origin, const std::string& boundHost, int port) {
    if (origin.empty())
        return true;
    const std::string scheme = "http://";
    if (origin.compare(0, scheme.size(), scheme) != 0)
        return false;
    return panelHostAllowed(origin.substr(scheme.size()), boundHost, port);
}

}  // namespace kxsim
