#include "driver/exception_barrier.h"

#include <cstdio>
#include <exception>

#include "driver/KXLogg.h"

using namespace kxdriver;

void kxLogCaughtException(const char* where, const char* consequence) noexcept {
    const char* what = "unknown exception";
    try {
        if (const std::exception_ptr caught = std::current_exception()) {
            std::rethrow_exception(caught);
        }
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    // Formatted without allocating: the failure may be an allocation failure.
    char line[512];
    std::snprintf(line, sizeof(line), "%s: exception caught: %s; %s", where ? where : "",
                  what ? what : "", consequence ? consequence : "");
    try {
        KXLogg::LogMessage(static_cast<const char*>(line), KXERROR, KXLOG);
    } catch (...) {
        // The log line is lost; the caller goes on regardless.
    }
}
