/*
 * Fronts the driver's start, request and stop calls, passing them to theProtocol and logging how
 * they end. Start-up reads the settings first and hands them over; a request is screened by its
 * first letter, and one without a known layout is answered here. Whether the driver is running is
 * known to theProtocol, not here, so a second start or a stop without a start comes back as its
 * error status.
 */
#include "driver/CWirello.h"

#include <cstring>
#include <string>

#include "common/KXLangSupport.h"
#include "common/device_request.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "common/version.h"
#include "driver/CProtocol.h"
#include "driver/KXLogg.h"
#include "driver/driver_settings.h"

using namespace kxdriver;

// The request layer is constructed before the front object and destroyed
// after it.
CProtocol theProtocol;
CWirello theWirello;

namespace {

// Reads no further than the capacity of a message buffer, so an answer without a terminator cannot
// run on; a null Ans gives an empty text.
std::string answerText(const char* Ans) {
    return Ans ? std::string(Ans, ::strnlen(Ans, KX_MESSAGE_CAPACITY)) : std::string();
}

}  // namespace

CWirello::CWirello() {
    logConfig("CWirello::CWirello called");
}

CWirello::~CWirello() {
    logConfig("CWirello::~CWirello called");
    KXLogg::TerminateLogger();
}

int CWirello::kx_initiate(callbfunc_type func, const char* CommPort, char* Ans) {
    const std::string line(47, '=');
    logConfig(line);
    logConfig("logInitialInfo: Wirello Driver " + getWirelloLibraryVersion());
    logConfig(line);
    KXLangSupport::getText("Done");
    logConfig("kxlang.ini Path: " + KXLangSupport::getIniFilePath());

    // The settings are read and passed on before initialize, so that the run it starts finds them
    // in place.
    getIniFileSettings();

    theProtocol.setLostConnectionTimeout(g_nLostConnectionTimeout);
    // Only the value 1 switches this option and the next one on; any other number means off.
    theProtocol.setAllowLogoutWhileBusy(g_nAllowLogoutWhileBusy == 1);
    theProtocol.setLogUnchangedCallbacks(g_nLogUnchangedCallbacks == 1);

    const int status = theProtocol.initialize(func, CommPort, Ans);
    if (status != KX_STATUS_OK) {
        KXLogg::LogMessage("theProtocol.initialize failed", KXERROR, KXLOG);
        KXLogg::LogMessage(answerText(Ans), KXERROR, KXLOG);
    } else {
        KXLogg::LogMessage(
            "CWirello::kx_initiate: theProtocol.initialize completed ok. Returning KX_STATUS_OK",
            KXDEBUG, KXLOG);
    }
    return status;
}

int CWirello::kx_002(const char* Req, char* Ans) {
    // A null Req is looked up as the letter '\0' rather than dereferenced.
    const char letter = Req ? Req[0] : '\0';
    const bool known = findRequestLayout(letter) != nullptr;
    if (!known) {
        KXLogg::LogMessage(std::string(1, letter), CAPI2COM, KXLOG);
        const std::string answer = failureAnswer(KXLangSupport::getText("Unknown command"));
        // kxCopyText ignores a null Ans, so the caller still gets the status and the log still
        // gets the answer.
        kxCopyText(Ans, KX_MESSAGE_CAPACITY, answer);
        KXLogg::LogMessage(answer, KXERROR, KXLOG);
        return KX_STATUS_INPUT_PARAM_ERROR;
    }
    const int status = theProtocol.startRequest(Req, Ans);
    if (status != KX_STATUS_OK) {
        KXLogg::LogMessage("CWirello::kx_002 failed: message: " + answerText(Ans) +
                               ", nReturn: " + std::to_string(status),
                           KXERROR, KXLOG);
    }
    return status;
}

int CWirello::kx_dini() {
    // The caller receives only the status, so the answer text is kept locally and goes to the log
    // when the stop fails.
    char answer[256] = "";
    const int status = theProtocol.exit(answer);
    if (status != KX_STATUS_OK) {
        KXLogg::LogMessage("theProtocol.exit failed", KXERROR, KXLOG);
        KXLogg::LogMessage(answer, KXERROR, KXLOG);
        return status;
    }
    logConfig("CWirello::kx_dini(): returning KX_STATUS_OK");
    return KX_STATUS_OK;
}
