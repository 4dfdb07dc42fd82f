// Defaults of the address sanitizer's runtime for the test programs of an
// ASan build (an ASAN_OPTIONS in the environment still overrides them).
//
// intercept_tls_get_addr=0: the leak checker at exit otherwise walks the
// dynamic thread-local blocks it recorded through __tls_get_addr, and with the
// two libraries' thread_local variables loaded by dlopen, this toolchain's
// runtime can record a block with a bogus range for the main thread and then
// crash in its own tracer ("Tracer caught signal 11") after every case has
// passed. Without the interception the check still scans every thread's
// stack, static TLS and the heap.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
