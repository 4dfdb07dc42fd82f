/*
 * Loads the library, fills the function pointers of a KXLogicsApi and unloads it again. The order
 * is open, bind, calls through the pointers, close. The handle in the struct tells the state: null
 * means there is nothing to unload. Failures are printed here, so callers need only the returned
 * bool.
 */
#include "clients/kxlogics_api.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// The loader's reason for the last failure, never null.
const char* loaderError() {
    // dlerror() also clears the stored error, so it is called once and its result kept.
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

// Looks one function up; an error reported by the loader means it is missing.
template <typename Pointer>
bool bindOne(KXLogicsApi& api, Pointer& pointer, const char* name) {
    // Drops an older error, which would otherwise be taken for a failure of this lookup.
    dlerror();
    void* address = dlsym(api.handle, name);
    const char* reason = dlerror();
    if (reason != nullptr || address == nullptr) {
        std::printf("Failed to get address of %s: %s\n", name,
                    reason != nullptr ? reason : "symbol is null");
        return false;
    }
    pointer = reinterpret_cast<Pointer>(address);
    return true;
}

}  // namespace

bool openKXLogics(KXLogicsApi& api) {
    api.handle = dlopen(KX_LOGICS_LIBRARY_NAME, RTLD_NOW);
    if (api.handle == nullptr) {
        std::printf("Failed to open kxlogics lib: %s\n", loaderError());
        return false;
    }
    return true;
}

bool bindKXLogics(KXLogicsApi& api) {
    // The && chain stops at the first missing name, so a single failure is printed.
    const bool bound =
        bindOne(api, api.fp_initKX, "initKX") && bindOne(api, api.fp_exitKX, "exitKX") &&
        bindOne(api, api.fp_loginKX, "loginKX") && bindOne(api, api.fp_loginStrKX, "loginStrKX") &&
        bindOne(api, api.fp_logoutKX, "logoutKX") && bindOne(api, api.fp_isOpenKX, "isOpenKX") &&
        bindOne(api, api.fp_infoKX, "infoKX") &&
        bindOne(api, api.fp_enablePayinKX, "enablePayinKX") &&
        bindOne(api, api.fp_disablePayinKX, "disablePayinKX") &&
        bindOne(api, api.fp_depositKX, "depositKX") &&
        bindOne(api, api.fp_dispenseKX, "dispenseKX") &&
        bindOne(api, api.fp_payoutKX, "payoutKX") && bindOne(api, api.fp_payout2KX, "payout2KX") &&
        bindOne(api, api.fp_amountDueKX, "amountDueKX") &&
        bindOne(api, api.fp_changeKX, "changeKX") && bindOne(api, api.fp_regretKX, "regretKX") &&
        bindOne(api, api.fp_resetKX, "resetKX") &&
        bindOne(api, api.fp_askPayoutKX, "askPayoutKX") &&
        bindOne(api, api.fp_askPayout2KX, "askPayout2KX") &&
        bindOne(api, api.fp_registerEventsKX, "registerEventsKX") &&
        bindOne(api, api.fp_registerEvents2KX, "registerEvents2KX") &&
        bindOne(api, api.fp_registerEvents3KX, "registerEvents3KX");
    if (!bound) {
        dlclose(api.handle);
        // Makes a later closeKXLogics() a harmless no-op. Pointers bound before the failure keep
        // their old addresses and must not be called.
        api.handle = nullptr;
    }
    return bound;
}

bool closeKXLogics(KXLogicsApi& api) {
    if (api.handle == nullptr) {
        return true;
    }
    const int result = dlclose(api.handle);
    // Cleared even when dlclose() failed, so a second close does not repeat it.
    api.handle = nullptr;
    if (result != 0) {
        std::printf("Failed to close kxlogics lib: %s\n", loaderError());
        return false;
    }
    return true;
}
