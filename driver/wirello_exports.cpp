// The driver library's four exported entry points. Each one is an exception
// barrier: whatever fails inside the driver is logged and answered with the
// entry point's failure, never thrown into the caller.
#include <cstdio>
#include <string>

#include "common/kx_export.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "driver/CWirello.h"
#include "driver/KXLogg.h"
#include "driver/exception_barrier.h"
#include "driver/wirello_api.h"

using namespace kxdriver;

namespace {

std::string portText(const char* CommPort) {
    return CommPort ? CommPort : "";
}

// The answer text after a caught failure, looked up when that still works.
void failureText(char* Ans, const char* text) noexcept {
    if (!Ans) {
        return;
    }
    try {
        kxSetMessage(Ans, text);
    } catch (...) {
        std::snprintf(Ans, KX_MESSAGE_CAPACITY, "%s", text);
    }
}

// "X", FS and the text, as a request that did not get through answers.
void failureAnswer(char* Ans, const char* text) noexcept {
    if (!Ans) {
        return;
    }
    char looked[KX_MESSAGE_CAPACITY] = "";
    failureText(looked, text);
    std::snprintf(Ans, KX_MESSAGE_CAPACITY, "X%c%s", static_cast<char>(FS), looked);
}

}  // namespace

extern "C" {

KX_EXPORT void kx_initiate(callbfunc_type func, char* CommPort, char* Ans) {
    try {
        KXLogg::LogMessage("Wirello kx_initiate(): CommPort = \"" + portText(CommPort) +
                               "\". Calling theWirello.kx_initiate()",
                           CAPI2COM, KXLOG);
        theWirello.kx_initiate(func, CommPort, Ans);
    } catch (...) {
        kxLogCaughtException("Wirello kx_initiate()", "start-up failed");
        failureText(Ans, KX_TEXT_ERROR);
    }
}

KX_EXPORT void kx_initiate2(callbfunc_type func, char* CommPort, char* Ans, short* Result) {
    int status = KX_STATUS_ERROR;
    try {
        KXLogg::LogMessage("Wirello kx_initiate2(): CommPort = \"" + portText(CommPort) +
                               "\". Calling theWirello.kx_initiate()",
                           CAPI2COM, KXLOG);
        status = theWirello.kx_initiate(func, CommPort, Ans);
    } catch (...) {
        kxLogCaughtException("Wirello kx_initiate2()",
                             "start-up failed, returning KX_STATUS_ERROR");
        failureText(Ans, KX_TEXT_ERROR);
        status = KX_STATUS_ERROR;
    }
    if (Result) {
        *Result = static_cast<short>(status);
    }
}

KX_EXPORT void kx_002(char* Req, char* Ans) {
    try {
        KXLogg::LogMessage(
            "Wirello kx_002(): Req = \"" + portText(Req) + "\". Calling theWirello.kx_002()",
            CAPI2COM, KXLOG);
        theWirello.kx_002(Req, Ans);
    } catch (...) {
        kxLogCaughtException("Wirello kx_002()", "answering Send failed");
        failureAnswer(Ans, "Send failed");
    }
}

KX_EXPORT void kx_dini() {
    try {
        KXLogg::LogMessage("Wirello kx_dini(): calling theWirello.kx_dini()", CAPI2COM, KXLOG);
        theWirello.kx_dini();
    } catch (...) {
        kxLogCaughtException("Wirello kx_dini()", "the stop may be incomplete");
    }
}

}  // extern "C"
