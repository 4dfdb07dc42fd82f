/*
 * Gives each interface test its own directory, its own process and its own loaded copy of the
 * library. A case builds a Sandbox, calls runFresh, and inside the child enters the sandbox, loads
 * the interface through KxApi and makes its calls. The child's result comes back only as its exit
 * status, while the log files stay in the sandbox, where logLines and the two searches built on it
 * can read them from either process.
 */
#include "api_test_support.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Present only in builds with the leak checker (-DKX_SANITIZE=address,...).
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace kxapitest {

Sandbox::Sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kxapi_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable copy with a terminating
    // zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return;
    }
    m_path = buffer.data();
    for (const auto& sub : {logs(), config(), home(), cwd()}) {
        fs::create_directories(sub);
    }
}

Sandbox::~Sandbox() {
    std::error_code ignored;
    // The path is empty when mkdtemp failed, and then there is nothing to remove.
    if (!m_path.empty()) {
        fs::remove_all(m_path, ignored);
    }
}

// Environment and working directory belong to the whole process, so a call outside a child would
// carry over into later cases.
void Sandbox::enter() const {
    setenv("KXLOGS", logs().c_str(), 1);
    setenv("KXCONFIG", config().c_str(), 1);
    setenv("HOME", home().c_str(), 1);
    unsetenv("LOGFILE");
    unsetenv("KOVANTRIX");
    if (chdir(cwd().c_str()) != 0) {
        ADD_FAILURE() << "chdir failed: " << cwd();
    }
}

std::string Sandbox::writeFile(const std::string& relative, const std::string& content) const {
    const std::string full = m_path + "/" + relative;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

std::vector<std::string> Sandbox::logLines(const std::string& stem) const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code passed in, a missing logs directory gives no lines instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(logs(), error)) {
        const std::string name = entry.path().filename().string();
        // The underscore keeps stems apart: "kxlogic" takes kxlogic_1.log but not kxlogics_1.log.
        if (name.rfind(stem + "_", 0) == 0) {
            names.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting by name makes the order of the lines repeatable.
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const auto& name : names) {
        std::ifstream in(name);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> Sandbox::logMatching(const std::string& stem,
                                              const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : logLines(stem)) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

bool Sandbox::logHasLine(const std::string& stem, const std::string& text) const {
    for (const auto& line : logLines(stem)) {
        // Only the end of the line counts: "done" matches "12:00 done" but not "done 12:00". The
        // size test keeps the subtraction from wrapping on lines shorter than text.
        if (line.size() >= text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

::testing::AssertionResult runFresh(const std::function<void()>& body, int timeoutSeconds) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (pid == 0) {
        // A body that hangs is ended by SIGALRM, which the parent reports as a timeout.
        alarm(static_cast<unsigned>(timeoutSeconds));
        // Works on the child's copy of memory: variables that body sets keep their old values in
        // the parent.
        body();
        // The child ends with _exit, which skips the leak check at exit: run it here,
        // so that anything a library left allocated (after its unload too) fails the case.
        const bool leaked =
            __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0;
        if (leaked) {
            ADD_FAILURE() << "memory leaked (see the leak report above)";
        }
        // The copied test state includes failures recorded before the fork, so those fail the
        // child too.
        const bool failed = ::testing::Test::HasFailure();
        std::fflush(stdout);
        std::fflush(stderr);
        // Leaves without exit handlers or static destructors and without running the remaining
        // tests a second time. It does not flush stdio either, hence the two calls above.
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return ::testing::AssertionSuccess();
    }
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "child process ended by signal " << WTERMSIG(status)
                                             << (WTERMSIG(status) == SIGALRM ? " (timed out)" : "");
    }
    return ::testing::AssertionFailure() << "child process failed with exit status "
                                         << WEXITSTATUS(status) << " (see its output above)";
}

std::string fakeDriverDir(const std::string& variant) {
    return std::string(KX_BINARY_DIR) + "/tests/api/fake_" + variant;
}

std::string builtLogicsLibrary() {
    return std::string(KX_LIB_DIR) + "/libkxlogics.so.2";
}

std::string builtDriverLibrary() {
    return std::string(KX_LIB_DIR) + "/libwirello.so.1";
}

// After a failed bind the handle stays set, so unload still releases the library.
bool KxApi::load(const std::string& libraryPath) {
    const std::string path = libraryPath.empty() ? builtLogicsLibrary() : libraryPath;
    // RTLD_NOW reports unresolved functions here rather than at their first call, and RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        ADD_FAILURE() << "cannot load " << path << ": " << (error != nullptr ? error : "");
        return false;
    }
    const std::string missing = kxtest::bindKxApi(handle, *this);
    if (!missing.empty()) {
        ADD_FAILURE() << "interface function " << missing;
        return false;
    }
    return true;
}

bool preloadDriver(const std::string& path) {
    // The handle is not kept, so the driver stays loaded until the process ends; RTLD_NODELETE
    // holds it even if others close it.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) == nullptr) {
        const char* error = dlerror();
        ADD_FAILURE() << "cannot load " << path << ": " << (error != nullptr ? error : "");
        return false;
    }
    return true;
}

// The bound function pointers are not cleared and must not be called afterwards. A second call
// does nothing.
void KxApi::unload() {
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    }
}

void noStatus(int, short, short) {}
void noError(int, char*, char*) {}
void noCashLevel(long, short, char*) {}
void noLevelWarning(short, long, short, char*, char*, char*, char*) {}
void noCashSession(short, int, char*) {}

}  // namespace kxapitest

// In ThreadSanitizer builds a reported race ends the process at once, so that a race in
// a case's child process fails the case (the child leaves with _exit, which skips the
// sanitizer's own exit status).
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1";
}
