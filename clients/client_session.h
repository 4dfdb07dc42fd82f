// The start and the end of a session of the menu client (tools) and the scripted
// client (kx_loop): each step's result line and its "===" banner on standard output.
#pragma once

#include <atomic>
#include <string>

#include "clients/kxlogics_api.h"

// Loads and binds the library, with a banner after each step. False when either fails
// (the step has printed why).
bool loadKXLogics(KXLogicsApi& api);

// The callbacks that startKXSession registers with registerEvents3KX.
struct ClientCallbacks {
    CStatusBackFunc status = nullptr;
    CErrorBackFunc error = nullptr;
    CLevelWarningBackFunc levelWarning = nullptr;
    CCashSessionBackFunc cashSession = nullptr;
};

// registerEvents3KX with the callbacks, then initKX with the port settings and empty
// settings; the result lines and banners of both.
void startKXSession(const KXLogicsApi& api, const ClientCallbacks& callbacks,
                    std::string portSettings);

// exitKX with its result line, then unloads the library, and prints the end banner and
// the number of callbacks received. False when the library could not be unloaded (then
// neither of the last two lines is printed).
bool endKXSession(KXLogicsApi& api, const std::atomic<int>& callbacks);
