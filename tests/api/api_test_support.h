// Support for the interface tests: a scratch directory per case, a fresh process per
// case (the library keeps its state for as long as it is loaded), the interface
// loaded from a given file, and the log files read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxlogics.h"
#include "support/kxlogics_api.h"

namespace kxapitest {

// A fresh directory, removed with everything in it when the object ends. Holds
// logs/, config/, home/ and cwd/ for one case.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& path() const { return m_path; }
    std::string logs() const { return m_path + "/logs"; }
    std::string config() const { return m_path + "/config"; }
    std::string home() const { return m_path + "/home"; }
    std::string cwd() const { return m_path + "/cwd"; }

    // Points KXLOGS, KXCONFIG and HOME into the sandbox, removes LOGFILE and KOVANTRIX,
    // and changes into cwd(). Meant for the child process of runFresh.
    void enter() const;

    // Writes content into path()/relative (directories must exist) and returns the path.
    std::string writeFile(const std::string& relative, const std::string& content) const;

    // All lines of the log files whose names start with stem ("kxapi", "kxlogic",
    // "kxerror"), in file-name order.
    std::vector<std::string> logLines(const std::string& stem) const;
    // The lines of that log containing text.
    std::vector<std::string> logMatching(const std::string& stem, const std::string& text) const;
    // True when a line of that log ends with text (the text after the marker).
    bool logHasLine(const std::string& stem, const std::string& text) const;

private:
    std::string m_path;
};

// Runs body in a child process (fork, no exec) and reports whether it ended with
// exit status 0 and without a gtest failure. gtest assertions inside body work as
// usual; their messages appear in the child's output.
::testing::AssertionResult runFresh(const std::function<void()>& body, int timeoutSeconds = 120);

// Directory of the stand-in driver libraries (each holds a libwirello.so.1).
std::string fakeDriverDir(const std::string& variant);  // "full", "no_initiate2"

// The 24 interface functions (the test-support library's table), bound from a loaded
// libkxlogics.so.2.
struct KxApi : kxtest::KxApi {
    void* handle = nullptr;

    // Loads the library file (default: the build's libkxlogics.so.2) and binds all 24.
    // False with a gtest failure when something is missing.
    bool load(const std::string& libraryPath = std::string());
    // dlclose: runs the library's destructors when nothing else holds it.
    void unload();
};

// Loads a driver library file ahead of initKX, so that the gateway's load by name finds
// it among the loaded objects. Needed where the library's own run path is not searched:
// the sanitizers' dlopen wrappers hide the calling library from the loader.
bool preloadDriver(const std::string& path);

// The build's libkxlogics.so.2 and libwirello.so.1.
std::string builtLogicsLibrary();
std::string builtDriverLibrary();

// Callbacks that do nothing, for registrations.
void noStatus(int, short, short);
void noError(int, char*, char*);
void noCashLevel(long, short, char*);
void noLevelWarning(short, long, short, char*, char*, char*, char*);
void noCashSession(short, int, char*);

}  // namespace kxapitest
