// Gate flags of the driver's log types: all on at load except the protocol log.
#include "driver/KXLogg.h"

namespace kxdriver {

std::atomic<bool> logCAPI2Com{true};
std::atomic<bool> logCom2CAPI{true};
std::atomic<bool> logCom2KX{true};
std::atomic<bool> logKX2Com{true};
std::atomic<bool> logKXDEBUG{true};
std::atomic<bool> logKXPROT{false};

}  // namespace kxdriver
