// Interface functions that register the cash register's callbacks. They work in
// every state, before initKX included.
#include <string>

#include "api/call_frame.h"
#include "kxlogics.h"
#include "logic/CKXLogics.h"

namespace {

// "value" for a set callback, "NULL" for a null one, as the entry lines show them.
template <typename Fn>
std::string shown(Fn callback) {
    // Only whether a pointer is set gets logged, not its address. A template because the callback
    // types differ while the test is the same for each.
    return callback != nullptr ? "value" : "NULL";
}

}  // namespace

extern "C" {

// Null callbacks are not refused: they show as NULL in the entry line and are forwarded like the
// others.
KXLOGICS_API short registerEventsKX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                    CCashLevelBackFunc kxCashLevelCall, char* message) {
    CApiCallFrame frame("registerEventsKX", message);
    return frame.run([&]() -> short {
        frame.entry("registerEventsKX(" + shown(kxStatusCall) + ", " + shown(kxErrorCall) + ", " +
                    shown(kxCashLevelCall) + ", message)");
        // With NotChecked and no argument check, a null message is the one reason left to refuse;
        // the callbacks are then not forwarded to the session object.
        const short refusal = frame.admit(CApiCallFrame::Initiation::NotChecked);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // The registration's own code and text become the call's result. The registration names
        // are not money calls, so no status event is owed from here.
        return frame.result(
            kxLogics.registerEvents(kxStatusCall, kxErrorCall, kxCashLevelCall, frame.text()));
    });
}

// Differs from registerEventsKX by a fourth callback, for the cash session, and forwards to its
// own session method.
KXLOGICS_API short registerEvents2KX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                     CCashLevelBackFunc kxCashLevelCall,
                                     CCashSessionBackFunc kxCashSessionCall, char* message) {
    CApiCallFrame frame("registerEvents2KX", message);
    return frame.run([&]() -> short {
        frame.entry("registerEvents2KX(" + shown(kxStatusCall) + ", " + shown(kxErrorCall) + ", " +
                    shown(kxCashLevelCall) + ", " + shown(kxCashSessionCall) + ", message)");
        const short refusal = frame.admit(CApiCallFrame::Initiation::NotChecked);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // frame.text() comes last, so whatever text registerEvents2 writes reaches the caller
        // through result().
        return frame.result(kxLogics.registerEvents2(kxStatusCall, kxErrorCall, kxCashLevelCall,
                                                     kxCashSessionCall, frame.text()));
    });
}

// Takes a level warning callback where registerEvents2KX takes a cash level one; the rest of the
// signature is the same.
KXLOGICS_API short registerEvents3KX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                     CLevelWarningBackFunc kxLevelWarningCall,
                                     CCashSessionBackFunc kxCashSessionCall, char* message) {
    CApiCallFrame frame("registerEvents3KX", message);
    return frame.run([&]() -> short {
        frame.entry("registerEvents3KX(" + shown(kxStatusCall) + ", " + shown(kxErrorCall) + ", " +
                    shown(kxLevelWarningCall) + ", " + shown(kxCashSessionCall) + ", message)");
        // A refusal here has already logged the null message, so the code is returned as it is.
        const short refusal = frame.admit(CApiCallFrame::Initiation::NotChecked);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        return frame.result(kxLogics.registerEvents3(kxStatusCall, kxErrorCall, kxLevelWarningCall,
                                                     kxCashSessionCall, frame.text()));
    });
}

// Accepts both kinds of level callback in one call, cash level before level warning; the entry
// line and the forwarded call keep that order.
KXLOGICS_API short registerEvents23KX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                      CCashLevelBackFunc kxCashLevelCall,
                                      CLevelWarningBackFunc kxLevelWarningCall,
                                      CCashSessionBackFunc kxCashSessionCall, char* message) {
    CApiCallFrame frame("registerEvents23KX", message);
    return frame.run([&]() -> short {
        frame.entry("registerEvents23KX(" + shown(kxStatusCall) + ", " + shown(kxErrorCall) + ", " +
                    shown(kxCashLevelCall) + ", " + shown(kxLevelWarningCall) + ", " +
                    shown(kxCashSessionCall) + ", message)");
        // Still needed without the initiation check: it is what keeps a null message from reaching
        // result().
        const short refusal = frame.admit(CApiCallFrame::Initiation::NotChecked);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        return frame.result(kxLogics.registerEvents23(kxStatusCall, kxErrorCall, kxCashLevelCall,
                                                      kxLevelWarningCall, kxCashSessionCall,
                                                      frame.text()));
    });
}

}  // extern "C"
