// The session logic's side of gateway/session_hooks.h.
#include "gateway/session_hooks.h"

#include "logic/session_globals.h"

int kxRunningCallbackCount() {
    return g_nInsideCallbackFunctions.load();
}
