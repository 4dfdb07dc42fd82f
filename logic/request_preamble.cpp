// The step with which every operation prepares one device request.
#include "logic/CKXLogics.h"

void CKXLogics::prepareRequest(char cLetter) {
    // The first device message after a request is never treated as a repeat,
    // and the next status event is logged even if unchanged.
    g_strPrevCallbackArg.clear();
    g_bMessageSentSinceLastLoggedStatusEvent = true;
    g_cLastCmd = cLetter;
    // The request's waits see every message from here on, also one that
    // arrives before the driver's answer.
    markDeviceMessages();
}
