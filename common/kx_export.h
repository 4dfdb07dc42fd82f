// Export control for the two shared libraries.
//
// Everything is built with -fvisibility=hidden; only functions marked
// KX_EXPORT become part of a library's dynamic interface. A linker version
// script (api/kxlogics.map, driver/wirello.map) additionally pins the exact
// list, so that template instantiations from the standard library never leak.
#pragma once

#if defined(__GNUC__)
#define KX_EXPORT __attribute__((visibility("default")))
#else
#define KX_EXPORT
#endif
