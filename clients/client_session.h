// The start and the end of a session of the menu client (tools) and the scripted
// client (kx_loop): each step's result line and its "===" banner on standard output.
#pragma once

#include <atomic>
#include <string>

#include "clients/kxlogics_api.h"

// The callbacks that openKXSession registers with registerEvents3KX.
struct ClientCallbacks {
    CStatusBackFunc status = nullptr;
    CErrorBackFunc error = nullptr;
    CLevelWarningBackFunc levelWarning = nullptr;
    CCashSessionBackFunc cashSession = nullptr;
};

// Loads and binds the library, with a banner after each step; then registerEvents3KX
// with the callbacks and initKX with the port settings and empty settings, with the
// result lines and banners of both. False, before any call, when the library cannot be
// loaded or bound (the step has printed why).
bool openKXSession(KXLogicsApi& api, const ClientCallbacks& callbacks, std::string portSettings);

// exitKX with its result line, then unloads the library, and prints the end banner and
// the number of callbacks received. False when the library could not be unloaded (then
// neither of the last two lines is printed).
bool endKXSession(KXLogicsApi& api, const std::atomic<int>& callbacks);
