// Log files of the logic library: the interface log (kxapi_<Weekday>.log),
// the logic log (kxlogic_<Weekday>.log) and the error log
// (kxerror_<Month>.log).
//
// Every part of the logic library writes through the static LogMessage
// operations, most through the helpers of logging/log_lines.h; nobody holds a
// logger object. The instance is made on the first message and replaced by a
// new one on the first message of each new local date. Writers and the daily
// replacement are serialised by one mutex, so a line is never interleaved with
// another and never written to a closed file.
//
// The text is always written as data, never interpreted as a format.
//
// The driver library has a logger of its own (driver/KXLogg.h) whose LOGTYPES
// enumeration reuses some of these names with other values. That one lives in
// namespace kxdriver, so both headers can be included in one translation unit.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "common/thread_annotations.h"

namespace kxlog {
struct LogClockReading;
}

// Entry types (values fixed; callers may pass them as plain integers).
enum LOGTYPES {
    CR2API = 0,    // call from the cash register into the interface      "=>"
    API2CR = 1,    // return from the interface to the cash register      "<="
    API2KX = 2,    // request from the logic library to the driver        "->"
    KX2API = 3,    // message or answer from the driver                   "<-"
    KXDEBUG = 4,   // trace of the logic                                  "=="
    KXERROR = 5,   // error                                               "!!"
    KXERROR2 = 6,  // error, second class, same output                    "!!"
    KXCONFIG = 7   // configuration value read or changed                 "##"
};

// Target files.
enum LOGFILES {
    KXAPILOG = 0,     // kxapi_<Weekday>.log
    KXLOGICSLOG = 1,  // kxlogic_<Weekday>.log
    KXERRORLOG = 2    // kxerror_<Month>.log, lines prefixed "<date> <Weekday> "
};

// Gates: a type is written only while its flag is set (KXERROR, KXERROR2 and
// KXCONFIG are always written). All true at load; set from the configuration
// file and from settings changes, read by the logger from any thread.
extern std::atomic<bool> logCR2CAPI;   // CR2API
extern std::atomic<bool> logCAPI2CR;   // API2CR
extern std::atomic<bool> logCom2CAPI;  // KX2API
extern std::atomic<bool> logCAPI2Com;  // API2KX
extern std::atomic<bool> logKXDEBUG;   // KXDEBUG

class KXLogicsLogger {
public:
    // Writes at most one line of type `logtype` to `logfile`. Unknown types or
    // files write nothing. Never fails towards the caller.
    static void LogMessage(const char* str, int logtype, int logfile) KX_EXCLUDES(m_mutex);
    static void LogMessage(const std::string& str, int logtype, int logfile) KX_EXCLUDES(m_mutex);

    // Writes the text first to `logfile1`, then to `logfile2`, each with its
    // own time stamp (used for errors: interface or logic log plus error log).
    static void LogMessage(const char* str, int logtype, int logfile1, int logfile2)
        KX_EXCLUDES(m_mutex);
    static void LogMessage(const std::string& str, int logtype, int logfile1, int logfile2)
        KX_EXCLUDES(m_mutex);

    // Closes the three files; further messages of the same date are
    // discarded, the next date opens new files.
    static void TerminateKXLogicsLogger() KX_EXCLUDES(m_mutex);

    KXLogicsLogger(const KXLogicsLogger&) = delete;
    KXLogicsLogger& operator=(const KXLogicsLogger&) = delete;
    ~KXLogicsLogger();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const;
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    explicit KXLogicsLogger(const kxlog::LogClockReading& now);

    static void log(const char* data, std::size_t length, int logtype, int logfile)
        KX_EXCLUDES(m_mutex);
    static KXLogicsLogger* currentInstance(const kxlog::LogClockReading& now) KX_REQUIRES(m_mutex);
    // The instance's files are used under m_mutex only.
    void write(const char* data, std::size_t length, int logtype, int logfile,
               const kxlog::LogClockReading& now) KX_REQUIRES(m_mutex);
    void closeFiles() KX_REQUIRES(m_mutex);

    friend void kxResetLogicsLoggerForTesting();

    // The logger's one lock, a leaf: no other lock is taken while it is held.
    static KxMutex m_mutex;
    static KXLogicsLogger* m_logInstance KX_GUARDED_BY(m_mutex);

    FilePtr m_pAPILogFile;
    FilePtr m_pLOGICSLogFile;
    FilePtr m_pERRORLogFile;
    std::string m_szLoggingDate;  // "%Y-%m-%d" when the instance was made
    std::string m_szWeekday;      // Mon .. Sun
    std::string m_strAPILogFileName;
    std::string m_strLOGICSLogFileName;
    std::string m_strERRORLogFileName;
    std::string m_pLogFilePath;  // chosen directory; empty when unusable
    std::string m_strDefaultLogFilePath;
    std::string m_szAPILogFilePath;  // empty when the path does not fit
    std::string m_szLOGICSLogFilePath;
    std::string m_szERRORLogFilePath;
};
