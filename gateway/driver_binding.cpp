// Loading and letting go of the driver library, and the thin wrappers around its
// three bound entry points.
#include <dlfcn.h>

#include "common/device_request.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "gateway/CWirello.h"
#include "logging/log_lines.h"

kx_initiate_fn fp_kx_initiate = nullptr;
kx_002_fn fp_kx_002 = nullptr;
kx_dini_fn fp_kx_dini = nullptr;

namespace {

constexpr int kDriverOpenFlags = RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL;

std::string lastLoaderError() {
    const char* text = dlerror();
    return text == nullptr ? std::string() : std::string(text);
}

// Looks up one entry point. The lookup counts as failed when the dynamic linker
// reports an error afterwards; the address itself is not judged.
template <typename Fn>
bool bindEntryPoint(void* handle, const char* name, Fn& target) {
    dlerror();  // forget an earlier error
    void* address = dlsym(handle, name);
    if (dlerror() != nullptr) {
        return false;
    }
    target = reinterpret_cast<Fn>(address);
    return true;
}

template <typename Fn>
bool bindOrClose(void* handle, const char* name, Fn& target, const char* failureText,
                 char* message) {
    if (bindEntryPoint(handle, name, target)) {
        return true;
    }
    dlclose(handle);
    kxSetMessage(message, failureText);
    return false;
}

}  // namespace

short CWirello::loadTheComLibrary(char* message) {
    logDebug(
        "CWirello::loadTheComLibrary: Calling dlopen(libwirello.so.1, RTLD_NOW | "
        "RTLD_NODELETE | RTLD_GLOBAL)");
    m_htoDll = dlopen("libwirello.so.1", kDriverOpenFlags);
    logDebug(
        "CWirello::loadTheComLibrary: Completed dlopen(libwirello.so.1, RTLD_NOW | "
        "RTLD_NODELETE | RTLD_GLOBAL)");
    if (m_htoDll == nullptr) {
        logError("CWirello::loadTheComLibrary: dlerror: " + lastLoaderError());
        logDebug(
            "CWirello::loadTheComLibrary: Calling dlopen(./libwirello.so.1, RTLD_NOW | "
            "RTLD_NODELETE | RTLD_GLOBAL)");
        m_htoDll = dlopen("./libwirello.so.1", kDriverOpenFlags);
        logDebug(
            "CWirello::loadTheComLibrary: Completed dlopen(./libwirello.so.1, RTLD_NOW | "
            "RTLD_NODELETE | RTLD_GLOBAL)");
        if (m_htoDll == nullptr) {
            logError("CWirello::loadTheComLibrary: dlerror: " + lastLoaderError());
        }
    }
    if (m_htoDll == nullptr) {
        logError("CWirello::loadTheComLibrary: Failed to open Wirello library");
        kxSetMessage(message, KX_TEXT_NO_DLL_HANDLE);
        return KX_STATUS_ERROR;
    }

    // Bind one entry point after the other; the first missing one closes the library
    // again and names itself.
    const bool bound =
        bindOrClose(m_htoDll, "kx_initiate2", fp_kx_initiate, KX_TEXT_KX_INITIATE_NULL, message) &&
        bindOrClose(m_htoDll, "kx_002", fp_kx_002, KX_TEXT_KX_002_NULL, message) &&
        bindOrClose(m_htoDll, "kx_dini", fp_kx_dini, KX_TEXT_KX_DINI_NULL, message);
    if (!bound) {
        return KX_STATUS_ERROR;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short CWirello::freeTheComLibrary(char* message) {
    if (m_htoDll == nullptr) {
        kxSetMessage(message, KX_TEXT_LIBRARY_HANDLE_NULL);
        return KX_STATUS_ERROR;
    }
    // The handle and the bound addresses keep their values: the library was opened
    // with RTLD_NODELETE, so its code stays mapped for threads still returning into it.
    if (dlclose(m_htoDll) != 0) {
        kxSetMessage(message, KX_TEXT_CLOSE_LIBRARY_FAILED);
        return KX_STATUS_ERROR;
    }
    kxSetMessage(message, KX_TEXT_DONE);
    return KX_STATUS_OK;
}

short my_kx_initiate(callbfunc_type func, char* chPortName, char* Ans) {
    if (fp_kx_initiate == nullptr) {
        kxSetMessage(Ans, KX_TEXT_KX_INITIATE_NULL);
        return KX_STATUS_ERROR;
    }
    short result = KX_STATUS_ERROR;
    fp_kx_initiate(func, chPortName, Ans, &result);
    return result;
}

short CWirello::my_kx_002(char* Req, char* Ans, char* message) {
    logLine(Req == nullptr ? "" : Req, API2KX);
    Ans[0] = '\0';
    if (fp_kx_002 != nullptr) {
        fp_kx_002(Req, Ans);
    }
    Ans[KX_ANSWER_SIZE - 1] = '\0';

    // Only the third character counts: the request letter (or "X"), FS, result.
    switch (answerCode(Ans)) {
        case ANSWER_DONE:
            kxSetMessage(message, KX_TEXT_DONE);
            return KX_STATUS_OK;
        case ANSWER_BUSY:
            kxSetMessage(message, KX_TEXT_BUSY);
            return KX_STATUS_BUSY;
        case ANSWER_ERROR:
            kxSetMessage(message, KX_TEXT_ERROR);
            return KX_STATUS_ERROR;
        case ANSWER_CLOSED:
            kxSetMessage(message, KX_TEXT_CLOSED);
            return KX_STATUS_CLOSED;
        case ANSWER_NOT_CONFIRMED:
            kxSetMessage(message, KX_TEXT_SEND_FAILED);
            return KX_SENT_NOT_CONFIRMED;
        case ANSWER_DEVICE_SPOKE_FIRST:
            kxSetMessage(message, KX_TEXT_SEND_FAILED);
            return KX_SENT_DEVICE_SPOKE_FIRST;
        default:
            kxSetMessage(message, KX_TEXT_SEND_FAILED);
            return KX_STATUS_SENDFAILED;
    }
}

short CWirello::my_kx_dini(char* message) {
    if (fp_kx_dini == nullptr) {
        kxSetMessage(message, KX_TEXT_KX_DINI_NULL);
        return KX_STATUS_ERROR;
    }
    fp_kx_dini();
    return KX_STATUS_OK;
}
