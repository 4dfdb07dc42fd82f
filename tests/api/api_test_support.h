// Support for the interface tests: a scratch directory per case, a fresh process per
// case (the library keeps its state for as long as it is loaded), the interface
// loaded from a given file, and the log files read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxlogics.h"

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

// Pointer types of the interface functions.
using initKX_fn = decltype(&::initKX);
using changeSettingsKX_fn = decltype(&::changeSettingsKX);
using registerEventsKX_fn = decltype(&::registerEventsKX);
using registerEvents2KX_fn = decltype(&::registerEvents2KX);
using registerEvents3KX_fn = decltype(&::registerEvents3KX);
using registerEvents23KX_fn = decltype(&::registerEvents23KX);
using exitKX_fn = decltype(&::exitKX);
using loginKX_fn = decltype(&::loginKX);
using loginStrKX_fn = decltype(&::loginStrKX);
using logoutKX_fn = decltype(&::logoutKX);
using isOpenKX_fn = decltype(&::isOpenKX);
using infoKX_fn = decltype(&::infoKX);
using enablePayinKX_fn = decltype(&::enablePayinKX);
using disablePayinKX_fn = decltype(&::disablePayinKX);
using depositKX_fn = decltype(&::depositKX);
using dispenseKX_fn = decltype(&::dispenseKX);
using askPayoutKX_fn = decltype(&::askPayoutKX);
using askPayout2KX_fn = decltype(&::askPayout2KX);
using payoutKX_fn = decltype(&::payoutKX);
using payout2KX_fn = decltype(&::payout2KX);
using amountDueKX_fn = decltype(&::amountDueKX);
using changeKX_fn = decltype(&::changeKX);
using regretKX_fn = decltype(&::regretKX);
using resetKX_fn = decltype(&::resetKX);

// The 24 interface functions, bound from a loaded libkxlogics.so.2.
struct KxApi {
    initKX_fn initKX = nullptr;
    changeSettingsKX_fn changeSettingsKX = nullptr;
    registerEventsKX_fn registerEventsKX = nullptr;
    registerEvents2KX_fn registerEvents2KX = nullptr;
    registerEvents3KX_fn registerEvents3KX = nullptr;
    registerEvents23KX_fn registerEvents23KX = nullptr;
    exitKX_fn exitKX = nullptr;
    loginKX_fn loginKX = nullptr;
    loginStrKX_fn loginStrKX = nullptr;
    logoutKX_fn logoutKX = nullptr;
    isOpenKX_fn isOpenKX = nullptr;
    infoKX_fn infoKX = nullptr;
    enablePayinKX_fn enablePayinKX = nullptr;
    disablePayinKX_fn disablePayinKX = nullptr;
    depositKX_fn depositKX = nullptr;
    dispenseKX_fn dispenseKX = nullptr;
    askPayoutKX_fn askPayoutKX = nullptr;
    askPayout2KX_fn askPayout2KX = nullptr;
    payoutKX_fn payoutKX = nullptr;
    payout2KX_fn payout2KX = nullptr;
    amountDueKX_fn amountDueKX = nullptr;
    changeKX_fn changeKX = nullptr;
    regretKX_fn regretKX = nullptr;
    resetKX_fn resetKX = nullptr;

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
