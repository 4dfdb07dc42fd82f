// A stand-in for the driver library, built under the driver's file name into its own
// directory, so the gateway's loading, binding, request texts and answer mapping can
// be watched without a device.
//
// Environment:
//   KXFAKE_RECORD       file that receives one line per call ("initiate2 <port>",
//                       "002 <request>" with FS shown as "<FS>", "dini")
//   KXFAKE_INIT_RESULT  start-up result of kx_initiate2 (default 0)
//   KXFAKE_INIT_TEXT    start-up text written into the answer (default "Done")
//   KXFAKE_ANSWER       answer to every request, "<FS>" standing for FS; default: the
//                       request letter, FS and "0"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/driver_callback.h"
#include "common/link_control.h"

#define KXFAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kFS = FS;

void record(const std::string& line) {
    const char* path = std::getenv("KXFAKE_RECORD");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string showFS(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == kFS) {
            shown += "<FS>";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string withFS(const std::string& text) {
    std::string result = text;
    for (std::size_t at; (at = result.find("<FS>")) != std::string::npos;) {
        result.replace(at, 4, 1, kFS);
    }
    return result;
}

void writeAnswer(char* Ans, const std::string& text) {
    const std::size_t count = text.size() < 63 ? text.size() : 63;
    std::memcpy(Ans, text.data(), count);
    Ans[count] = '\0';
}

}  // namespace

#ifndef KXFAKE_WITHOUT_INITIATE2
KXFAKE_EXPORT void kx_initiate2(callbfunc_type, char* CommPort, char* Ans, short* Result) {
    record(std::string("initiate2 ") + (CommPort == nullptr ? "(null)" : CommPort));
    const char* result = std::getenv("KXFAKE_INIT_RESULT");
    const char* text = std::getenv("KXFAKE_INIT_TEXT");
    *Result = static_cast<short>(result == nullptr ? 0 : std::atoi(result));
    writeAnswer(Ans, text == nullptr ? "Done" : text);
}
#endif

KXFAKE_EXPORT void kx_initiate(callbfunc_type, char* CommPort, char* Ans) {
    record(std::string("initiate ") + (CommPort == nullptr ? "(null)" : CommPort));
    writeAnswer(Ans, "Done");
}

KXFAKE_EXPORT void kx_002(char* Req, char* Ans) {
    const std::string request = Req == nullptr ? "" : Req;
    record("002 " + showFS(request));
    const char* answer = std::getenv("KXFAKE_ANSWER");
    if (answer != nullptr) {
        writeAnswer(Ans, withFS(answer));
    } else {
        writeAnswer(Ans, std::string(1, request.empty() ? '?' : request[0]) + kFS + "0");
    }
}

KXFAKE_EXPORT void kx_dini() {
    record("dini");
}
