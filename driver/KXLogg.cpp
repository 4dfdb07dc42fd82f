#include "driver/KXLogg.h"

#include "driver/KXLoggTestHooks.h"
#include "common/link_control.h"
#include "common/log_escapes.h"
#include "common/log_file_support.h"

#include <cstring>

using namespace kxdriver;

using kxlog::LogClockReading;

// Plain pointer and mutex: both constant-initialised and trivially destroyed,
// so code in other static constructors and destructors can log at any time.
KXLogg* KXLogg::_logInstance = nullptr;
KxMutex KXLogg::_mutex;

namespace {

// Date on which the files were closed for good (the library is being
// unloaded): the rest of that day's messages are discarded. The instance
// itself is dropped then, so nothing stays allocated once the library's
// code is gone. Guarded by the mutex; plain storage, usable at any time.
char g_szClosedDate[16] = "";

struct LineFormat {
    const char* marker;
    const char* suffix;
};

// Marker and suffix of a type whose gate lets it through now; false otherwise.
bool lineFormatFor(int logtype, LineFormat& format) {
    switch (logtype) {
        case CAPI2COM:
            format = {"=>", ""};
            return logCAPI2Com;
        case COM2CAPI:
            format = {"<=", ""};
            return logCom2CAPI;
        case COM2KX:
            format = {"->", ""};
            return logCom2KX;
        case KX2COM:
            format = {"<-", ""};
            return logKX2Com;
        case ZERO_AMOUNT:
            format = {"<-", " (amount zeroed before delivered to cashregister)"};
            return logKX2Com;
        case KXDEBUG:
            format = {"==", ""};
            return logKXDEBUG;
        case KXERROR:
            format = {"!!", ""};
            return true;
        case WINDOWS_SYSTEM_ERRORS:
            format = {"&&", ""};
            return true;
        case KXCONFIG:
            format = {"##", ""};
            return true;
        default:
            return false;
    }
}

}  // namespace

void KXLogg::FileCloser::operator()(std::FILE* file) const {
    if (file) {
        std::fclose(file);
    }
}

KXLogg::KXLogg(const LogClockReading& now)
    : _strKXLogFileName("KX"), _strKXProtLogFileName("KXProt") {
    _strDefaultLogFilePath = kxlog::defaultLogDirectory();
    const std::string directory = kxlog::chooseLogDirectory(_strDefaultLogFilePath);

    _szWeekday = kxlog::weekdayAbbreviation(now.local);
    _szLoggingDate = kxlog::dateText(now.local);

    // Without a directory the instance has no files for the whole day; the
    // next day's instance tries again.
    if (!kxlog::createLogDirectory(directory)) {
        return;
    }
    _pLogFilePath = directory;

    _szKXLogFilePath = kxlog::buildLogPath(directory, _strKXLogFileName, _szWeekday);
    _szKXProtLogFilePath = kxlog::buildLogPath(directory, _strKXProtLogFileName, _szWeekday);

    const int week = kxlog::weekNumber(now.local);
    using kxlog::RotationMarker;
    _pKXLogFile.reset(kxlog::openRotatedLogFile(_szKXLogFilePath, RotationMarker::Week, week));
    _pKXProtLogFile.reset(
        kxlog::openRotatedLogFile(_szKXProtLogFilePath, RotationMarker::Week, week));
}

KXLogg::~KXLogg() {
    closeFiles();
}

void KXLogg::closeFiles() {
    _pKXLogFile.reset();
    if (_pKXProtLogFile) {
        _pKXProtLogFile.reset();
        // Without protocol logging the file does not outlive the instance.
        if (!logKXPROT) {
            std::remove(_szKXProtLogFilePath.c_str());
        }
    }
}

KXLogg* KXLogg::currentInstance(const LogClockReading& now) {
    const std::string today = kxlog::dateText(now.local);
    if (_logInstance && _logInstance->_szLoggingDate != today) {
        // A new local date: the old day's files are closed, the new day's opened.
        delete _logInstance;
        _logInstance = nullptr;
    }
    if (!_logInstance) {
        if (today == g_szClosedDate) {
            return nullptr;
        }
        g_szClosedDate[0] = '\0';
        _logInstance = new KXLogg(now);
    }
    return _logInstance;
}

void KXLogg::write(const char* data, std::size_t length, int logtype, int logfile,
                   const LogClockReading& now) {
    std::FILE* file = nullptr;
    switch (logfile) {
        case KXLOG:
            file = _pKXLogFile.get();
            break;
        case PROTLOG:
            file = _pKXProtLogFile.get();
            break;
        default:
            return;
    }
    if (!file) {
        return;
    }
    LineFormat format{};
    if (lineFormatFor(logtype, format)) {
        std::string line = kxlog::timeStamp(now);
        line += ' ';
        line += format.marker;
        line += ' ';
        kxAppendLogEscaped(line, data, length);
        line += format.suffix;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file);
    }
    std::fflush(file);
}

void KXLogg::log(const char* data, std::size_t length, int logtype, int logfile) {
    if (logfile == PROTLOG && !logKXPROT) {
        return;
    }
    try {
        KxLockGuard lock(_mutex);
        const LogClockReading now = kxlog::readLogClock();
        if (KXLogg* instance = currentInstance(now)) {
            instance->write(data, length, logtype, logfile, now);
        }
    } catch (...) {
        // Logging never disturbs its caller; a line that cannot be built is lost.
    }
}

void KXLogg::LogMessage(const char* str, int logtype, int logfile) {
    const char* text = str ? str : "";
    log(text, std::strlen(text), logtype, logfile);
}

void KXLogg::LogMessage(const std::string& str, int logtype, int logfile) {
    log(str.data(), str.size(), logtype, logfile);
}

namespace {

const char* controlByteName(unsigned char byte) {
    switch (byte) {
        case STX:
            return "STX";
        case ETX:
            return "ETX";
        case EOT:
            return "EOT";
        case ENQ:
            return "ENQ";
        case ACK:
            return "ACK";
        case NAK:
            return "NAK";
        case ABORT:
            return "ABORT";
        default:
            return nullptr;
    }
}

}  // namespace

void KXLogg::LogProtocolBytes(const unsigned char* data, std::size_t length, int logtype) {
    if (!logKXPROT || !data || length == 0) {
        return;
    }
    try {
        // One lock for the whole block: its lines stay together in the file.
        KxLockGuard lock(_mutex);
        const LogClockReading now = kxlog::readLogClock();
        KXLogg* instance = currentInstance(now);
        if (!instance) {
            return;
        }
        const char* bytes = reinterpret_cast<const char*>(data);

        std::size_t runStart = 0;
        auto flushRun = [&](std::size_t end) KX_REQUIRES(_mutex) {
            if (end > runStart) {
                instance->write(bytes + runStart, end - runStart, logtype, PROTLOG, now);
            }
        };
        for (std::size_t i = 0; i < length; ++i) {
            if (const char* name = controlByteName(data[i])) {
                flushRun(i);
                instance->write(name, std::strlen(name), logtype, PROTLOG, now);
                runStart = i + 1;
                if (data[i] == ETX && i + 1 < length) {
                    // The check byte after ETX is a line of its own.
                    ++i;
                    if (const char* checkName = controlByteName(data[i])) {
                        instance->write(checkName, std::strlen(checkName), logtype, PROTLOG, now);
                    } else {
                        instance->write(bytes + i, 1, logtype, PROTLOG, now);
                    }
                    runStart = i + 1;
                }
            }
        }
        flushRun(length);
    } catch (...) {
        // Logging never disturbs its caller.
    }
}

void KXLogg::LogProtocolBytes(const char* data, std::size_t length, int logtype) {
    LogProtocolBytes(reinterpret_cast<const unsigned char*>(data), length, logtype);
}

void KXLogg::TerminateLogger() {
    KxLockGuard lock(_mutex);
    if (_logInstance) {
        _logInstance->closeFiles();
        std::snprintf(g_szClosedDate, sizeof g_szClosedDate, "%s",
                      _logInstance->_szLoggingDate.c_str());
        delete _logInstance;
        _logInstance = nullptr;
    }
}

void kxResetDriverLoggerForTesting() {
    KxLockGuard lock(KXLogg::_mutex);
    delete KXLogg::_logInstance;
    KXLogg::_logInstance = nullptr;
    g_szClosedDate[0] = '\0';
}
