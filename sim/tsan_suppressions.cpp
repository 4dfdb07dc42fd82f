// ThreadSanitizer builds only: the web panel's HTTP library comes from the system,
// without instrumentation. Its code initialises function-local statics (regular
// expressions of its request parser) on one worker thread and reads them on another;
// the guard that orders this is checked inline in that library, where the sanitizer
// cannot see it, so each first use on a new thread looks like a race. Accesses made
// inside the library are left out; kxsim's own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so.0.11\n";
}
