// Gate flags of the logic library's log types, all on at load.
#include "logging/KXLogicsLogger.h"

std::atomic<bool> logCR2CAPI{true};
std::atomic<bool> logCAPI2CR{true};
std::atomic<bool> logCom2CAPI{true};
std::atomic<bool> logCAPI2Com{true};
std::atomic<bool> logKXDEBUG{true};
