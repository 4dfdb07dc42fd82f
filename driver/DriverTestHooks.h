// A fault point for the driver's own tests. Only a test program defines
// kxDriverTestFault (tests linked with the static driver); in the library it
// stays unresolved, is not exported, and a fault point costs one null test.
#pragma once

extern void kxDriverTestFault(const char* point) __attribute__((weak, visibility("hidden")));

// Calls the test's fault function, which may throw, with the name of the point.
inline void kxTestFaultPoint(const char* point) {
    if (kxDriverTestFault) {
        kxDriverTestFault(point);
    }
}
