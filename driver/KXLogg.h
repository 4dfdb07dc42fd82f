// Log files of the driver library: the driver log (KX_<Weekday>.log) and the
// protocol log of the raw bytes on the serial line (KXProt_<Weekday>.log,
// written only while logKXPROT is set).
//
// Every part of the driver writes through the static KXLogg::LogMessage. The
// instance is made on the first message and replaced on the first message of
// each new local date. Writers and the daily replacement are serialised by
// one mutex: a line is never interleaved with another and never written to a
// closed file. Texts and device bytes are always written as data.
//
// The logic library's logger (logging/KXLogicsLogger.h) has its own LOGTYPES
// with partly equal names and other values, and log helpers of the same names.
// The driver's enumerations, gate flags and helpers therefore live in namespace
// kxdriver; the driver's sources name them unqualified after a using-directive
// of their own. A translation unit that includes both headers still compiles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "common/thread_annotations.h"

namespace kxlog {
struct LogClockReading;
}

namespace kxdriver {

// Entry types (values fixed).
enum LOGTYPES {
    CAPI2COM = 0,     // call or request from the logic library   "=>"
    COM2CAPI = 1,     // message handed to the logic library      "<="
    COM2KX = 2,       // bytes or frame sent to the device        "->"
    KX2COM = 3,       // bytes or frame received from the device  "<-"
    ZERO_AMOUNT = 4,  // received message with its amount zeroed  "<- ... (amount zeroed ...)"
    KXDEBUG = 5,      // trace                                    "=="
    KXERROR = 6,      // error                                    "!!"
    WINDOWS_SYSTEM_ERRORS = 7,  // system error                             "&&"
    KXCONFIG = 8                // configuration, start-up and shut-down    "##"
};

// Target files.
enum LOGFILES {
    KXLOG = 0,   // KX_<Weekday>.log
    PROTLOG = 1  // KXProt_<Weekday>.log
};

// Gates, set from wirello.ini, read by the logger from any thread.
extern std::atomic<bool> logCAPI2Com;  // CAPI2COM, true at load
extern std::atomic<bool> logCom2CAPI;  // COM2CAPI, true at load
extern std::atomic<bool> logCom2KX;    // COM2KX, true at load
extern std::atomic<bool> logKX2Com;    // KX2COM and ZERO_AMOUNT, true at load
extern std::atomic<bool> logKXDEBUG;   // KXDEBUG, true at load
extern std::atomic<bool> logKXPROT;    // protocol log on/off, false at load

}  // namespace kxdriver

class KXLogg {
public:
    // Writes at most one line of type `logtype` to `logfile`. Messages for
    // PROTLOG are dropped at once while logKXPROT is off. Never fails towards
    // the caller.
    static void LogMessage(const char* str, int logtype, int logfile);
    static void LogMessage(const std::string& str, int logtype, int logfile);

    // Protocol log of one block of bytes sent (COM2KX) or received (KX2COM):
    // each control byte (STX, ETX, EOT, ENQ, ACK, NAK, ABORT) gets a line with
    // its name, every run of other bytes one line as it is, and the check
    // byte after an ETX a line of its own. Dropped while logKXPROT is off.
    static void LogProtocolBytes(const char* data, std::size_t length, int logtype);
    static void LogProtocolBytes(const unsigned char* data, std::size_t length, int logtype);

    // Closes both files (the protocol log is deleted when logKXPROT is off);
    // further messages of the same date are dropped, the next date opens new
    // files. Called when the library is unloaded.
    static void TerminateLogger();

    KXLogg(const KXLogg&) = delete;
    KXLogg& operator=(const KXLogg&) = delete;
    ~KXLogg();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const;
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    explicit KXLogg(const kxlog::LogClockReading& now);

    static void log(const char* data, std::size_t length, int logtype, int logfile);
    static KXLogg* currentInstance(const kxlog::LogClockReading& now) KX_REQUIRES(_mutex);
    void write(const char* data, std::size_t length, int logtype, int logfile,
               const kxlog::LogClockReading& now) KX_REQUIRES(_mutex);
    void closeFiles();

    friend void kxResetDriverLoggerForTesting();

    static KxMutex _mutex;
    static KXLogg* _logInstance KX_GUARDED_BY(_mutex);

    FilePtr _pKXLogFile;
    FilePtr _pKXProtLogFile;
    std::string _szLoggingDate;  // "%Y-%m-%d" when the instance was made
    std::string _szWeekday;      // Mon .. Sun
    std::string _strKXLogFileName;
    std::string _strKXProtLogFileName;
    std::string _pLogFilePath;  // chosen directory
    std::string _strDefaultLogFilePath;
    std::string _szKXLogFilePath;  // empty when the path does not fit
    std::string _szKXProtLogFilePath;
};

// Writes the text of one link-protocol frame (STX, text, ETX, check byte) as
// one driver-log line of type `type`: the bytes up to the first ETX, at most
// 63, without the leading STX. A terminating zero byte also ends the copy.
void LOGMSGFrame(const char* Frame, int type);
void LOGMSGFrame(const unsigned char* Frame, int type);
// Same with the frame's length known: never reads beyond `length` bytes.
void LOGMSGFrame(const char* Frame, std::size_t length, int type);

namespace kxdriver {

// One debug, error or configuration line in the driver's log, as the driver's
// parts write them.
inline void logDebug(const std::string& text) {
    KXLogg::LogMessage(text, KXDEBUG, KXLOG);
}
inline void logError(const std::string& text) {
    KXLogg::LogMessage(text, KXERROR, KXLOG);
}
inline void logConfig(const std::string& text) {
    KXLogg::LogMessage(text, KXCONFIG, KXLOG);
}

}  // namespace kxdriver
