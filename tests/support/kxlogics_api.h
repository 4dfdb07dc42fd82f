// The exported interface of libkxlogics.so.2 bound by name at run time, for the tests
// and the benchmark that load the library with dlopen (after they have pointed the
// environment at their own directories).
//
// Each member has the type of the function of the same name in kxlogics.h, so a
// changed signature in the header fails to compile here instead of failing at run
// time. kKxApiNames lists the same functions, in the same order, for the loader.
#pragma once

#include <array>
#include <string>

#include "kxlogics.h"

namespace kxtest {

// Every function of the exported interface. X(name) for each.
#define KXTEST_API_FUNCTIONS(X) \
    X(initKX)                   \
    X(changeSettingsKX)         \
    X(registerEventsKX)         \
    X(registerEvents2KX)        \
    X(registerEvents3KX)        \
    X(registerEvents23KX)       \
    X(exitKX)                   \
    X(loginKX)                  \
    X(loginStrKX)               \
    X(logoutKX)                 \
    X(isOpenKX)                 \
    X(infoKX)                   \
    X(enablePayinKX)            \
    X(disablePayinKX)           \
    X(depositKX)                \
    X(dispenseKX)               \
    X(askPayoutKX)              \
    X(askPayout2KX)             \
    X(payoutKX)                 \
    X(payout2KX)                \
    X(amountDueKX)              \
    X(changeKX)                 \
    X(regretKX)                 \
    X(resetKX)

struct KxApi {
#define KXTEST_API_MEMBER(name) decltype(&::name) name = nullptr;
    KXTEST_API_FUNCTIONS(KXTEST_API_MEMBER)
#undef KXTEST_API_MEMBER
};

#define KXTEST_API_NAME(name) #name,
inline constexpr std::array kKxApiNames = {KXTEST_API_FUNCTIONS(KXTEST_API_NAME)};
#undef KXTEST_API_NAME

// Binds every member of api in an opened library; "" or "missing export NAME" (the
// first one missing).
std::string bindKxApi(void* library, KxApi& api);

// Loads the driver (libDir/libwirello.so.1, global, so that the logic library's load
// by plain name finds this one) and the logic library (libDir/libkxlogics.so.2), and
// binds every member of api. Returns "" or the reason ("missing export NAME" or the
// loader's message). The libraries stay loaded until the process ends.
std::string loadKxApi(const std::string& libDir, KxApi& api);

}  // namespace kxtest
