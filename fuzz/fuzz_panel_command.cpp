// The web panel's request checks (kxsim --http): the body of a command request, the
// Host and Origin headers, and the command list reader, on arbitrary input.
//
// Input: "Host header\nOrigin header\nrequest body"; the body is also read as a
// command list.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sim/panel_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string host = kxfuzz::takeField(data, size);
    const std::string origin = kxfuzz::takeField(data, size);
    const std::string body(reinterpret_cast<const char*>(data), size);

    for (const char* bound : {"127.0.0.1", "0.0.0.0", "::1"}) {
        kxsim::panelHostAllowed(host, bound, 8080);
        kxsim::panelOriginAllowed(origin, bound, 8080);
    }
    if (kxsim::panelHostAllowed(host, "127.0.0.1", 8080) && host != "127.0.0.1:8080" &&
        host != "localhost:8080") {
        kxfuzz::fail("a Host other than the served address is allowed");
    }

    std::string line;
    std::string error;
    if (kxsim::parseCommandRequest(body, line, error)) {
        if (line.empty() || line.size() > kxsim::kPanelMaxCommand)
            kxfuzz::fail("an accepted command is empty or too long");
        for (const char c : line) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7f)
                kxfuzz::fail("an accepted command holds a control character");
        }
    } else if (error.empty()) {
        kxfuzz::fail("a refused request has no reason");
    }

    for (const auto& command : kxsim::parseCommandList(body)) {
        if (command.name.empty())
            kxfuzz::fail("a listed command has no name");
    }
    return 0;
}
