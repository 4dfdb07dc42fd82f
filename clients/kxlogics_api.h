// Run-time binding of libkxlogics.so.2 for the console clients.
//
// The clients link nothing of the system: they load the library by name with
// dlopen and reach every interface function through a pointer found with dlsym.
#pragma once

#include <string>

#include "kxlogics.h"

// The loaded library and one pointer per interface function the clients bind.
struct KXLogicsApi {
    void* handle = nullptr;

    decltype(&::initKX) fp_initKX = nullptr;
    decltype(&::exitKX) fp_exitKX = nullptr;
    decltype(&::loginKX) fp_loginKX = nullptr;
    decltype(&::loginStrKX) fp_loginStrKX = nullptr;
    decltype(&::logoutKX) fp_logoutKX = nullptr;
    decltype(&::isOpenKX) fp_isOpenKX = nullptr;
    decltype(&::infoKX) fp_infoKX = nullptr;
    decltype(&::enablePayinKX) fp_enablePayinKX = nullptr;
    decltype(&::disablePayinKX) fp_disablePayinKX = nullptr;
    decltype(&::depositKX) fp_depositKX = nullptr;
    decltype(&::dispenseKX) fp_dispenseKX = nullptr;
    decltype(&::payoutKX) fp_payoutKX = nullptr;
    decltype(&::payout2KX) fp_payout2KX = nullptr;
    decltype(&::amountDueKX) fp_amountDueKX = nullptr;
    decltype(&::changeKX) fp_changeKX = nullptr;
    decltype(&::regretKX) fp_regretKX = nullptr;
    decltype(&::resetKX) fp_resetKX = nullptr;
    decltype(&::askPayoutKX) fp_askPayoutKX = nullptr;
    decltype(&::askPayout2KX) fp_askPayout2KX = nullptr;
    decltype(&::registerEventsKX) fp_registerEventsKX = nullptr;
    decltype(&::registerEvents2KX) fp_registerEvents2KX = nullptr;
    decltype(&::registerEvents3KX) fp_registerEvents3KX = nullptr;
};

// The library's file name, looked up by the dynamic loader's usual search.
constexpr const char* KX_LOGICS_LIBRARY_NAME = "libkxlogics.so.2";

// Loads the library with immediate binding. On failure prints
// "Failed to open kxlogics lib: <reason>" and returns false.
bool openKXLogics(KXLogicsApi& api);

// Binds the 22 functions in their fixed order. For the first one missing prints
// "Failed to get address of <name>: <reason>", unloads the library and returns false.
bool bindKXLogics(KXLogicsApi& api);

// Unloads the library. On failure prints "Failed to close kxlogics lib: <reason>"
// and returns false.
bool closeKXLogics(KXLogicsApi& api);
