// Fixture for the session-core tests: a private temporary directory with the
// log, config and working directories pointed into it, the session globals and
// the logger back at their load state, log file reading, and recording
// callbacks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "logging/KXLogicsLogger.h"
#include "logging/KXLogicsLoggerTestHooks.h"
#include "logic/CKXLogics.h"

// The tests' view of the session object's internals: the data the constructor, the
// destructor and the configuration file leave (or a session state set up without a
// driver), and the session core's steps (waits, marks, configuration file, restore).
struct CKXLogicsTestAccess {
    // The flag and status accessors return references, so a test can overwrite the private member
    // as well as read it. paidOutRecords takes a const session and returns a const list, so it is
    // read-only.
    static bool& initiated(CKXLogics& logics) { return logics.m_bInitiated; }
    static short& verifyKXStatus(CKXLogics& logics) { return logics.m_verifyKXStatus; }
    static int& kxLevel(CKXLogics& logics) { return logics.m_nKXLevel; }
    static CKXSettings& settings(CKXLogics& logics) { return logics.m_kxSettings; }
    static const std::list<PaidOutRecord>& paidOutRecords(const CKXLogics& logics) {
        return logics.m_PaidOutRecords;
    }

    static short waitForStatus(CKXLogics& logics, int nStatus, int nTimeOut) {
        return logics.waitForStatus(nStatus, nTimeOut);
    }
    static short waitForStatus(CKXLogics& logics, int nStatus1, int nStatus2, int nTimeOut) {
        return logics.waitForStatus(nStatus1, nStatus2, nTimeOut);
    }
    static short waitForCallback(CKXLogics& logics, const std::string& type, int nTimeOut) {
        return logics.waitForCallback(type, nTimeOut);
    }
    static short waitForCallback(CKXLogics& logics, const std::string& type, int nTimeOut,
                                 KXDeviceState& seen) {
        return logics.waitForCallback(type, nTimeOut, seen);
    }
    static short waitForMode(CKXLogics& logics, int nMode, int nTimeOut, bool ignoreError) {
        return logics.waitForMode(nMode, nTimeOut, ignoreError);
    }
    // Takes no session object because the member it forwards to is static.
    static void markDeviceMessages() { CKXLogics::markDeviceMessages(); }
    static void prepareRequest(CKXLogics& logics, char cLetter) { logics.prepareRequest(cLetter); }
    static void getIniFileSettings(CKXLogics& logics) { logics.getIniFileSettings(); }
    static void restoreTempSettingsAfterPayout(CKXLogics& logics) {
        logics.restoreTempSettingsAfterPayout();
    }
};

namespace logictest {

namespace fs = std::filesystem;

// A path that can't be opened gives an empty string, the same result as an empty file. Binary mode
// keeps the bytes as they are on disk.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces any earlier content. The parent directory must already exist, since ofstream doesn't
// create one; LogicTest::SetUp makes the config and work directories.
inline void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A final newline adds no extra entry: "a\nb\n" gives two lines, "a\n\nb" gives three with an
// empty one in the middle, and empty text gives none.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text of a log line after its time stamp and marker ("w07 14:03:22.015 ## text").
inline std::string lineText(const std::string& line) {
    // Each marker is four characters long, hence the at + 4 below. In "w07 14:03:22.015 ## text"
    // the marker starts at index 16 and the text at 20. The markers are tried in list order, not
    // by their position in the line, and a line without one is returned whole.
    for (const char* marker : {" => ", " <= ", " -> ", " <- ", " == ", " !! ", " ## "}) {
        const std::size_t at = line.find(marker);
        if (at != std::string::npos)
            return line.substr(at + 4);
    }
    return line;
}

// One recorded callback call.
struct Event {
    std::string kind;  // "status", "error", "level", "warning", "session"
    long long a = 0;   // amount / errorCode / denomination / warningType / infoType
    long long b = 0;   // status / - / numberOf / denomination / amount
    long long c = 0;   // mode / - / - / numberOf / -
    // The callback's string arguments in parameter order; empty for "status", which has none.
    std::vector<std::string> texts;
    int insideCount = 0;  // g_nInsideCallbackFunctions during the call
};

// Collects what the on... functions below receive. Those are plain functions without a context
// argument, so they reach the recorder through instance(). The mutex lets callbacks arrive on
// another thread than the one on which the test reads.
class Recorder {
public:
    static Recorder& instance() {
        static Recorder recorder;
        return recorder;
    }
    void add(Event event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returned as a copy, so the caller can walk the list without the lock while further
        // events are added.
        return m_events;
    }
    // Keeps the order of arrival; a kind that was never recorded gives an empty vector.
    std::vector<Event> events(const std::string& kind) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> selected;
        for (const Event& event : m_events)
            if (event.kind == kind)
                selected.push_back(event);
        return selected;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

inline void onStatus(int amount, short status, short mode) {
    Event e;
    e.kind = "status";
    e.a = amount;
    e.b = status;
    e.c = mode;
    // Read while the callback is still running, because the count after it returns would say
    // nothing about the call itself.
    e.insideCount = g_nInsideCallbackFunctions.load();
    Recorder::instance().add(e);
}

inline void onError(int code, char* text, char* ext) {
    Event e;
    e.kind = "error";
    e.a = code;
    // Copies the characters, so the event doesn't depend on the caller's buffers after the return.
    // Both pointers must be non-null, as std::string can't be built from a null pointer.
    e.texts = {text, ext};
    e.insideCount = g_nInsideCallbackFunctions.load();
    Recorder::instance().add(e);
}

inline void onCashLevel(long denomination, short numberOf, char* ext) {
    Event e;
    e.kind = "level";
    e.a = denomination;
    e.b = numberOf;
    e.texts = {ext};
    e.insideCount = g_nInsideCallbackFunctions.load();
    Recorder::instance().add(e);
}

// Of the recording callbacks this one has the most arguments: the type goes to a, the denomination
// to b and the count to c, so the denomination is not in the field where onCashLevel puts it.
inline void onLevelWarning(short type, long denomination, short numberOf, char* typeText,
                           char* denominationText, char* warning, char* ext) {
    Event e;
    e.kind = "warning";
    e.a = type;
    e.b = denomination;
    e.c = numberOf;
    e.texts = {typeText, denominationText, warning, ext};
    e.insideCount = g_nInsideCallbackFunctions.load();
    Recorder::instance().add(e);
}

inline void onCashSession(short infoType, int amount, char* ext) {
    Event e;
    e.kind = "session";
    e.a = infoType;
    e.b = amount;
    e.texts = {ext};
    e.insideCount = g_nInsideCallbackFunctions.load();
    Recorder::instance().add(e);
}

// SetUp doesn't call this, so a test that expects recorded events has to register the callbacks
// itself.
inline void registerAllCallbacks() {
    g_fStatusCallback = &onStatus;
    g_fErrorCallback = &onError;
    g_fCashLevelCallback = &onCashLevel;
    g_fLevelWarningCallback = &onLevelWarning;
    g_fCashSessionCallback = &onCashSession;
}

// Hands one device message to the library as the driver does.
inline void deliver(const std::string& message) {
    // callbackfunc takes a pointer to writable bytes, so the text is copied into a buffer of its
    // own. The zero appended next marks its end, and the buffer lives just for this call.
    std::vector<unsigned char> bytes(message.begin(), message.end());
    bytes.push_back(0);
    callbackfunc(bytes.data());
}

// A derived fixture must run this SetUp before its own setup and this TearDown after its own
// cleanup, since the directories, environment and globals exist in their test form only between
// the two.
class LogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // finished path is read back from the same variable.
        std::string pattern = (fs::temp_directory_path() / "kxlogic-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        fs::create_directories(logDir());
        fs::create_directories(configDir());
        fs::create_directories(workDir());
        m_oldCwd = fs::current_path();
        for (const char* name : {"HOME", "KXLOGS", "KXCONFIG"}) {
            const char* value = std::getenv(name);
            // getenv returns null for an unset variable, which std::string can't take, so empty
            // text is stored instead.
            m_oldEnv.emplace_back(name, value != nullptr ? value : "");
        }
        // Makes relative paths such as ./kxlogics.ini resolve inside the private tree. The old
        // directory has to be saved before this.
        fs::current_path(workDir());
        ::setenv("HOME", m_root.c_str(), 1);
        ::setenv("KXLOGS", logDir().c_str(), 1);
        ::unsetenv("LOGFILE");
        ::setenv("KXCONFIG", configDir().c_str(), 1);

        // Comes after the environment changes, so that a logger starting afresh meets this test's
        // directories and not those of the previous one.
        kxResetLogicsLoggerForTesting();
        kxResetSessionGlobals();
        // Set after the reset, which would otherwise have the last word. Each test needs this
        // again because reading a configuration file can switch these gates off.
        logCR2CAPI = true;
        logCAPI2CR = true;
        logCom2CAPI = true;
        logCAPI2Com = true;
        logKXDEBUG = true;
        Recorder::instance().clear();
    }

    void TearDown() override {
        kxResetSessionGlobals();
        kxResetLogicsLoggerForTesting();
        for (const auto& [name, value] : m_oldEnv)
            ::setenv(name.c_str(), value.c_str(), 1);
        // Second reset, now with the old variables back, so that no logger state from the test's
        // environment is carried on.
        kxResetLogicsLoggerForTesting();
        std::error_code ignored;
        // The process leaves the work directory before the tree is deleted. The error_code
        // overloads keep a failed cleanup from throwing out of TearDown.
        fs::current_path(m_oldCwd, ignored);
        fs::remove_all(m_root, ignored);
    }

    fs::path logDir() const { return m_root / "logs"; }
    fs::path configDir() const { return m_root / "config"; }
    fs::path workDir() const { return m_root / "work"; }

    // Contents of the log files whose names start with stem ("kxlogic", "kxapi", "kxerror").
    std::string logContent(const std::string& stem) const {
        // Files are joined in directory iteration order, which is unspecified, so don't rely on
        // line order across several files. The underscore added to the stem makes "kxlogic" match
        // "kxlogic_..." but not a longer stem that merely begins the same way.
        std::string all;
        if (!fs::exists(logDir()))
            return all;
        for (const auto& entry : fs::directory_iterator(logDir()))
            if (entry.path().filename().string().rfind(stem + "_", 0) == 0)
                all += readFile(entry.path());
        return all;
    }
    std::vector<std::string> logTexts(const std::string& stem) const {
        std::vector<std::string> texts;
        for (const std::string& line : splitLines(logContent(stem)))
            texts.push_back(lineText(line));
        return texts;
    }
    std::string logicLog() const { return logContent("kxlogic"); }
    std::string apiLog() const { return logContent("kxapi"); }
    std::string errorLog() const { return logContent("kxerror"); }

    // Number of log lines of `stem` whose text equals `text`.
    int countLines(const std::string& stem, const std::string& text) const {
        // The whole text after the marker must match; use countLinesStartingWith when the end of a
        // line varies.
        const auto texts = logTexts(stem);
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    bool hasLine(const std::string& stem, const std::string& text) const {
        return countLines(stem, text) > 0;
    }
    // Number of log lines of `stem` whose text starts with `prefix`.
    int countLinesStartingWith(const std::string& stem, const std::string& prefix) const {
        const auto texts = logTexts(stem);
        return static_cast<int>(std::count_if(
            texts.begin(), texts.end(),
            [&](const std::string& t) { return t.compare(0, prefix.size(), prefix) == 0; }));
    }

    fs::path m_root;
    fs::path m_oldCwd;
    std::vector<std::pair<std::string, std::string>> m_oldEnv;
};

}  // namespace logictest
