/*
 * Fills a KxApi with function pointers looked up by name, from a library already open or from the
 * two it loads itself.
 */
#include "support/kxlogics_api.h"

#include <dlfcn.h>

namespace kxtest {

namespace {

template <typename Fn>
void bind(void* library, Fn& fn, const char* name, std::string& error) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    // The first missing name is kept, yet binding goes on, so the remaining members are still set
    // and a missing one is null.
    if (fn == nullptr && error.empty()) {
        error = std::string("missing export ") + name;
    }
}

}  // namespace

std::string bindKxApi(void* library, KxApi& api) {
    std::string error;
#define KXTEST_API_BIND(name) bind(library, api.name, #name, error);
    KXTEST_API_FUNCTIONS(KXTEST_API_BIND)
#undef KXTEST_API_BIND
    return error;
}

std::string loadKxApi(const std::string& libDir, KxApi& api) {
    if (dlopen((libDir + "/libwirello.so.1").c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        return dlerror();
    }
    void* library = dlopen((libDir + "/libkxlogics.so.2").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return dlerror();
    }
    return bindKxApi(library, api);
}

}  // namespace kxtest
