// Device messages through formatCallbackArg and callbackfunc, with all five
// callbacks registered: the texts handed to the callbacks must be terminated
// within their documented capacities.
//
// Input: messages separated by line feeds; each is cut to 28 characters, as
// the driver delivers them.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "kxlogics.h"
#include "logic/CKXLogics.h"

namespace {

// Registers five callbacks once, then sends each line of an input through formatCallbackArg and
// getErrorCode directly and through callbackfunc as a whole. The callbacks do the checking: texts
// must end within their capacity, and status, mode and session type must stay in range.
void checkText(const char* text, std::size_t capacity, const char* what) {
    // strnlen stops at capacity, so an unterminated text is not read beyond it. The terminator
    // counts: with capacity 128, 127 characters pass and 128 fail.
    if (text == nullptr || ::strnlen(text, capacity) >= capacity) {
        kxfuzz::fail(what);
    }
}

void onStatus(int, short nStatus, short nMode) {
    if (nStatus < 0 || nStatus > 9 || nMode < 0 || nMode > 9) {
        kxfuzz::fail("status or mode out of range");
    }
}
void onError(int, char* text, char* ext) {
    checkText(text, 128, "error text");
    checkText(ext, 18, "error extra text");
}
void onCashLevel(long, short, char* ext) {
    checkText(ext, 64, "cash-level text");
}
void onLevelWarning(short, long, short, char* type, char* denomination, char* warning, char* ext) {
    checkText(type, 20, "warning type text");
    checkText(denomination, 20, "denomination text");
    checkText(warning, 64, "warning message");
    checkText(ext, 64, "warning extra text");
}
void onCashSession(short infoType, int, char* ext) {
    if (infoType < BO_WITHDRAWAL || infoType > KX_BUSY) {
        kxfuzz::fail("session type out of range");
    }
    checkText(ext, 20, "session text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::privateDir();
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    if (registerEvents23KX(onStatus, onError, onCashLevel, onLevelWarning, onCashSession,
                           message) != 0) {
        kxfuzz::fail("callbacks not registered");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    while (size > 0) {
        std::string text = kxfuzz::takeField(data, size);
        // callbackfunc gets a bare pointer without a length, so the text is cut at the first NUL
        // to give both paths the same message.
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            text.resize(nul);
        }
        if (text.size() > 28) {
            text.resize(28);
        }
        std::string cmd;
        std::string rest;
        int amount = 0;
        int status = 0;
        int mode = 0;
        const short result = formatCallbackArg(text, cmd, amount, status, mode, rest);
        // An empty text may be accepted without meeting the ranges; a refused one is not checked
        // at all.
        if (result == KX_STATUS_OK && !text.empty() &&
            (status < 0 || status > 9 || mode < 0 || mode > 9 || amount < 0)) {
            kxfuzz::fail("formatCallbackArg accepted values out of range");
        }
        int errCode = 0;
        // Called even after a refusal, with whatever rest then holds.
        getErrorCode(rest, errCode);

        // One byte more than the 28-character limit: the zero fill supplies the terminator, and
        // the cut above keeps memcpy inside the buffer.
        unsigned char buffer[29] = {};
        std::memcpy(buffer, text.data(), text.size());
        callbackfunc(buffer);
    }
    // Reached for each input, even an empty one, so a null message has to be survived as well.
    callbackfunc(nullptr);
    return 0;
}
