/*
 * Carries one interface call from its log entry to its return code: a check either writes a
 * refusal and ends the call, or lets the forwarded operation run, after which result() copies the
 * frame's text to the caller and writes the outcome line. That line reads the caller's message, so
 * the text has to be delivered first. The initiation flag is shared by all frames, while name,
 * message pointer and text buffer belong to a single one.
 */
#include "api/call_frame.h"

#include <cstring>

#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

std::atomic<bool> g_bInitiated{false};

std::string kxArgText(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

namespace {

// The calls that move money. When one of them ends with 6 or 7 the cash
// register does not know what the device did; the device's next status message
// then reaches it as a status event in any case.
bool movesMoney(const char* name) {
    // Compared character by character with the name given to the frame's constructor, so a
    // function renamed there must be renamed here too, or its timeouts stop raising the owed
    // status event.
    static const char* const kMoneyCalls[] = {"payoutKX",   "payout2KX", "amountDueKX", "depositKX",
                                              "dispenseKX", "changeKX",  "regretKX"};
    for (const char* money : kMoneyCalls) {
        if (std::strcmp(name, money) == 0) {
            return true;
        }
    }
    return false;
}

// Both overloads of result() run this before delivering text or logging, so the event is already
// owed if one of those later steps throws.
void oweStatusEventAfterUnknownResult(const char* name, short code) {
    if ((code == KX_STATUS_TIMEOUT || code == KX_STATUS_SENDFAILED) && movesMoney(name)) {
        kxOweStatusEvent();
    }
}

}  // namespace

// The zeroed text buffer makes an operation that writes nothing deliver an empty message.
CApiCallFrame::CApiCallFrame(const char* name, char* message)
    : m_name(name), m_message(message), m_text{} {}

void CApiCallFrame::entry(const std::string& entryText) const {
    logApiLine(entryText, CR2API);
}

bool CApiCallFrame::messageMissing() const {
    if (m_message != nullptr) {
        return false;
    }
    logApiError(
        std::string(m_name) +
            ": Failed! Returning 4 (KX_STATUS_INPUT_PARAM_ERROR): message parameter is null",
        KXERROR);
    return true;
}

// The code goes back unchanged, so an argument check can return this call directly and admit()
// passes it on to the caller.
short CApiCallFrame::refuse(short code, const std::string& tail, const char* text) const {
    logApiError(std::string(m_name) + ": Failed! Returning " + std::to_string(code) + tail,
                KXERROR);
    kxSetMessage(m_message, text);
    return code;
}

short CApiCallFrame::requireArgument(const void* argument, const char* name,
                                     const char* text) const {
    if (argument != nullptr) {
        return KX_STATUS_OK;
    }
    return refuse(KX_STATUS_INPUT_PARAM_ERROR,
                  std::string(" (KX_STATUS_INPUT_PARAM_ERROR): ") + name + " parameter is null",
                  text);
}

short CApiCallFrame::warn(short code, const std::string& tail, const char* text) const {
    logApiError(std::string(m_name) + ": Warning! Returning " + std::to_string(code) + tail,
                KXERROR);
    kxSetMessage(m_message, text);
    return code;
}

bool CApiCallFrame::initiated() {
    return g_bInitiated.load();
}

short CApiCallFrame::refuseNotInitiated(const std::string& outputTail) const {
    logApiError(std::string(m_name) + ": Failed! Returning 2 (KX_STATUS_ERROR): " + outputTail +
                    KX_TEXT_NOT_INITIATED,
                KXERROR);
    kxSetMessage(m_message, KX_TEXT_NOT_INITIATED);
    return KX_STATUS_ERROR;
}

void CApiCallFrame::deliverText() const {
    kxCopyText(m_message, KX_MESSAGE_CAPACITY, std::string(m_text, strnlen(m_text, sizeof m_text)));
}

void CApiCallFrame::logOk(const std::string& outputPart) const {
    logApiLine(std::string(m_name) + ": Ok! Returning 0 (KX_STATUS_OK): " + outputPart +
                   kxArgText(m_message),
               KXDEBUG);
}

void CApiCallFrame::logFailed(short code, const std::string& outputPart) const {
    logApiError(std::string(m_name) + ": Failed! Returning " + std::to_string(code) + ": " +
                    outputPart + kxArgText(m_message),
                KXERROR2);
}

short CApiCallFrame::result(short code) {
    oweStatusEventAfterUnknownResult(m_name, code);
    // Gives the buffer a terminator even when the operation filled all 512 bytes; the last
    // character is then lost.
    m_text[kFrameTextSize - 1] = '\0';
    deliverText();
    if (code == KX_STATUS_OK) {
        logOk(std::string());
    } else {
        logFailed(code, std::string());
    }
    return code;
}

short CApiCallFrame::result(short code, const char* outputName, long long value,
                            bool withValueOnOk) {
    oweStatusEventAfterUnknownResult(m_name, code);
    m_text[kFrameTextSize - 1] = '\0';
    deliverText();
    // With outputName "open" and value 1 the part reads "open=1: ", placed ahead of the message
    // text.
    const std::string outputPart = std::string(outputName) + "=" + std::to_string(value) + ": ";
    if (code == KX_STATUS_OK) {
        logOk(withValueOnOk ? outputPart : std::string());
    } else {
        logFailed(code, outputPart);
    }
    return code;
}

// Building the log line allocates and may throw again, and this function is noexcept, so the inner
// catch falls back to an empty message rather than letting the process terminate. The code is
// KX_STATUS_ERROR either way.
short CApiCallFrame::unexpectedFailure(const char* what) const noexcept {
    try {
        logApiError(std::string(m_name) + ": Failed! Returning 2 (KX_STATUS_ERROR): " +
                        "unexpected failure: " + (what == nullptr ? "" : what),
                    KXERROR);
        kxSetMessage(m_message, KX_TEXT_ERROR);
    } catch (...) {
        if (m_message != nullptr) {
            m_message[0] = '\0';
        }
    }
    return KX_STATUS_ERROR;
}
