/*
 * Brings the library up and down for a console client in a fixed order: load, bind, register
 * callbacks, initialise, and later exit and unload. Only loading, binding and unloading decide the
 * return values; the codes from registerEvents3KX, initKX and exitKX are just printed. The
 * callbacks are registered before initKX, so events raised while it runs can already reach them.
 */
#include "clients/client_session.h"

#include <cstdio>

#include "clients/library_text.h"

bool openKXSession(KXLogicsApi& api, const ClientCallbacks& callbacks, std::string portSettings) {
    if (!openKXLogics(api)) {
        return false;
    }
    std::puts("=========== libkxlogics.so.2 loaded ===========");
    if (!bindKXLogics(api)) {
        return false;
    }
    std::puts("=========== dll functions found ===========");

    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    short result = api.fp_registerEvents3KX(callbacks.status, callbacks.error,
                                            callbacks.levelWarning, callbacks.cashSession, message);
    std::printf("registerEvents3KX result: %d. message: %s \n", result,
                libraryText(message, sizeof message).c_str());
    std::puts("=========== registerEvents3KX done ===========");

    // portSettings is taken by value and this is an array, so both give initKX modifiable
    // characters.
    char emptySettings[] = "";
    result = api.fp_initKX(portSettings.data(), emptySettings, message);
    std::printf("initKX result: %d. message: %s \n", result,
                libraryText(message, sizeof message).c_str());
    std::puts("=========== initKX done ===========");
    return true;
}

bool endKXSession(KXLogicsApi& api, const std::atomic<int>& callbacks) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    const short result = api.fp_exitKX(message);
    std::printf("exitKX result: %d. message: %s\n", result,
                libraryText(message, sizeof message).c_str());
    if (!closeKXLogics(api)) {
        return false;
    }
    std::puts("=========== Program end ===========");
    // Read after exitKX, so callbacks counted while it ran are included.
    std::printf("No of callbacks received: %d\n", callbacks.load());
    return true;
}
