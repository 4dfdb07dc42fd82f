// Driver settings read from "wirello.ini" at every start-up.
#pragma once

#include <atomic>

extern std::atomic<unsigned> g_nLostConnectionTimeout;  // seconds, 0 or >= 15
extern std::atomic<int> g_nAllowLogoutWhileBusy;
extern std::atomic<int> g_nLogUnchangedCallbacks;
