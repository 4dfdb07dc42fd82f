// The driver gateway: the logic library's only door to the device driver
// libwirello.so.1.
//
// `wirello` loads the driver at initKX (dlopen with RTLD_NOW | RTLD_NODELETE |
// RTLD_GLOBAL, first by plain name, then from the current directory), binds
// kx_initiate2, kx_002 and kx_dini, composes one request text per device command,
// hands it to kx_002 and maps the third character of the driver's answer to a
// status code. At exit it stops the driver and lets the library go, except while
// a cash-register callback is running on one of the driver's delivery threads.
//
// Every operation runs on the cash register's calling thread, returns a
// KX_STATUS_* code and writes one translated text into `message` (64 characters
// including the terminator). The gateway never tests its arguments: the session
// logic does that before it calls.
//
// Where the code lives:
//   gateway/CWirello.cpp           constructor, destructor
//   gateway/driver_binding.cpp     loading, binding, letting go, the three entry points
//   gateway/driver_lifecycle.cpp   initialize, exit, verifyKX
//   gateway/device_requests.cpp    the request operations (login .. enablePayin)
#pragma once

#include <string>

#include "gateway/session_hooks.h"  // callbfunc_type

#include "common/device_request.h"  // KEYCOMMAND
#include "common/driver_callback.h"

// Entry points of the driver, bound by CWirello::loadTheComLibrary; null until the
// first successful binding, unchanged after the library is let go.
using kx_initiate_fn = void (*)(callbfunc_type func, char* CommPort, char* Ans, short* Result);
using kx_002_fn = void (*)(char* Req, char* Ans);
using kx_dini_fn = void (*)();
extern kx_initiate_fn fp_kx_initiate;  // the driver's kx_initiate2
extern kx_002_fn fp_kx_002;
extern kx_dini_fn fp_kx_dini;

// Capacity of the answer buffer handed to the driver (terminator included).
inline constexpr int KX_ANSWER_SIZE = 64;
// What the gateway returns for a money request whose frame went out once and was
// not confirmed by the device (the driver's answer ANSWER_NOT_CONFIRMED), with
// the text "Send failed". Internal between the gateway and the session logic:
// the logic decides from the device's messages whether the device took the
// request and returns a code of the public header, never this one.
inline constexpr short KX_SENT_NOT_CONFIRMED = 100;
// The same, when the device answered the frame with a message of its own
// (ANSWER_DEVICE_SPOKE_FIRST): a busy status that follows is not the request's
// start.
inline constexpr short KX_SENT_DEVICE_SPOKE_FIRST = 101;

// Capacity of the verification request buffer ("x", FS, challenge, terminator).
inline constexpr int KX_VERIFY_REQUEST_SIZE = 40;

// Calls the bound kx_initiate2 and returns the result it wrote; Ans receives the
// driver's text. 2 with "kx_initiate is null" in Ans when nothing is bound.
short my_kx_initiate(callbfunc_type func, char* chPortName, char* Ans);

class CWirello {
public:
    CWirello();
    // Ends the logic library's logger.
    ~CWirello();

    CWirello(const CWirello&) = delete;
    CWirello& operator=(const CWirello&) = delete;

    // ---- Starting, verifying, stopping ----------------------------------------------
    // Loads and binds the driver, then starts it on portName (null: the driver's own
    // choice). 0 "Done"; 2 with the loading text; or the driver's code and text.
    short initialize(callbfunc_type func, char* portName, char* message);
    // Sends the verification challenge ("x", FS, timestamp; at most 37 characters).
    short verifyKX(char* timestamp, char* message);
    // The same; driverAnswer receives the driver's whole answer, which tells a
    // challenge that did not go out from one that went out and got no reaction
    // (both map to 7).
    short verifyKX(char* timestamp, char* message, std::string& driverAnswer);
    // Stops the driver and lets the library go unless a callback is running.
    // 0 "Done"; 2 or the code of my_kx_dini on failure.
    short exit(char* message);

    // ---- Device requests ------------------------------------------------------------
    short login(short cashRegId, short cashierId, char* message);         // "a"
    short logout(char* message);                                          // "b"
    short dispense(int amountDispense, char* transactId, char* message);  // "c"
    short askPayOut(int amountAsk, char* message);                        // "d"
    short change(char* message);                                          // "e" 1
    short regretOne(char* message);                                       // "e" 2
    short reset(char* message);                                           // "e" 3
    short regretAll(char* message);                                       // "e" 4
    short doPayOut(int amountDispense, int amountDeposit, char* transactId,
                   char* message);      // "f"
    short regretAllSum(char* message);  // "f" 0 0 regretAll
    short disablePayin(char* message);  // "g"
    short enablePayin(char* message);   // "h"

    // ---- Loading and the request channel --------------------------------------------
    short loadTheComLibrary(char* message);
    short freeTheComLibrary(char* message);
    // Logs the request, calls kx_002 (Ans must hold KX_ANSWER_SIZE characters) and
    // maps the answer's third character: 0 "Done", 1 "Busy", 2 "Error", 5 "Closed",
    // 7 "Send failed" (anything else, and when kx_002 is not bound).
    short my_kx_002(char* Req, char* Ans, char* message);
    // 0 after calling kx_dini (message untouched); 2 "kx_dini is null".
    short my_kx_dini(char* message);

    // Handle of the loaded driver library; null until the first load.
    void* m_htoDll;

private:
    // my_kx_002 on a composed request.
    short sendRequest(const std::string& request, char* answer, char* message);
    // sendRequest on the key command of `key` (change, regretOne, reset, regretAll).
    short sendKeyCommand(KEYCOMMAND key, char* message);
};

// The single gateway object (defined next to kxLogics, see api/library_objects.cpp).
extern CWirello wirello;
