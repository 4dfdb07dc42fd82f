#include "logging/KXLogicsLogger.h"

#include "logging/KXLogicsLoggerTestHooks.h"
#include "common/log_escapes.h"
#include "common/log_file_support.h"

#include <cstring>

using kxlog::LogClockReading;

// Plain pointer and mutex: both constant-initialised and trivially destroyed,
// so code in other static constructors and destructors can log at any time.
KXLogicsLogger* KXLogicsLogger::m_logInstance = nullptr;
KxMutex KXLogicsLogger::m_mutex;

namespace {

// Date on which the files were closed for good (the library is being
// unloaded): the rest of that day's messages are discarded. The instance
// itself is dropped then, so nothing stays allocated once the library's
// code is gone. Guarded by the mutex; plain storage, usable at any time.
char g_szClosedDate[16] = "";

// Marker of a type whose gate lets it through now, or null.
const char* markerFor(int logtype) {
    switch (logtype) {
        case CR2API:
            return logCR2CAPI ? "=>" : nullptr;
        case API2CR:
            return logCAPI2CR ? "<=" : nullptr;
        case API2KX:
            return logCAPI2Com ? "->" : nullptr;
        case KX2API:
            return logCom2CAPI ? "<-" : nullptr;
        case KXDEBUG:
            return logKXDEBUG ? "==" : nullptr;
        case KXERROR:
        case KXERROR2:
            return "!!";
        case KXCONFIG:
            return "##";
        default:
            return nullptr;
    }
}

}  // namespace

void KXLogicsLogger::FileCloser::operator()(std::FILE* file) const {
    if (file) {
        std::fclose(file);
    }
}

KXLogicsLogger::KXLogicsLogger(const LogClockReading& now)
    : m_strAPILogFileName("kxapi"),
      m_strLOGICSLogFileName("kxlogic"),
      m_strERRORLogFileName("kxerror") {
    m_strDefaultLogFilePath = kxlog::defaultLogDirectory();
    const std::string directory = kxlog::chooseLogDirectory(m_strDefaultLogFilePath);

    m_szWeekday = kxlog::weekdayAbbreviation(now.local);
    m_szLoggingDate = kxlog::dateText(now.local);

    // Without a directory the instance has no files for the whole day; the
    // next day's instance tries again.
    if (!kxlog::createLogDirectory(directory)) {
        return;
    }
    m_pLogFilePath = directory;

    const std::string month = kxlog::monthAbbreviation(now.local);
    m_szAPILogFilePath = kxlog::buildLogPath(directory, m_strAPILogFileName, m_szWeekday);
    m_szLOGICSLogFilePath = kxlog::buildLogPath(directory, m_strLOGICSLogFileName, m_szWeekday);
    m_szERRORLogFilePath = kxlog::buildLogPath(directory, m_strERRORLogFileName, month);

    const int week = kxlog::weekNumber(now.local);
    const int year = kxlog::yearNumber(now.local);
    using kxlog::RotationMarker;
    m_pAPILogFile.reset(kxlog::openRotatedLogFile(m_szAPILogFilePath, RotationMarker::Week, week));
    m_pLOGICSLogFile.reset(
        kxlog::openRotatedLogFile(m_szLOGICSLogFilePath, RotationMarker::Week, week));
    m_pERRORLogFile.reset(
        kxlog::openRotatedLogFile(m_szERRORLogFilePath, RotationMarker::Year, year));
}

KXLogicsLogger::~KXLogicsLogger() = default;

void KXLogicsLogger::closeFiles() {
    m_pAPILogFile.reset();
    m_pLOGICSLogFile.reset();
    m_pERRORLogFile.reset();
}

KXLogicsLogger* KXLogicsLogger::currentInstance(const LogClockReading& now) {
    const std::string today = kxlog::dateText(now.local);
    if (m_logInstance && m_logInstance->m_szLoggingDate != today) {
        // A new local date: the old day's files are closed, the new day's opened.
        delete m_logInstance;
        m_logInstance = nullptr;
    }
    if (!m_logInstance) {
        if (today == g_szClosedDate) {
            return nullptr;
        }
        g_szClosedDate[0] = '\0';
        m_logInstance = new KXLogicsLogger(now);
    }
    return m_logInstance;
}

void KXLogicsLogger::write(const char* data, std::size_t length, int logtype, int logfile,
                           const LogClockReading& now) {
    std::FILE* file = nullptr;
    std::string line;
    switch (logfile) {
        case KXAPILOG:
            file = m_pAPILogFile.get();
            break;
        case KXLOGICSLOG:
            file = m_pLOGICSLogFile.get();
            break;
        case KXERRORLOG:
            file = m_pERRORLogFile.get();
            line = kxlog::dateText(now.local) + " " + kxlog::weekdayAbbreviation(now.local) + " ";
            break;
        default:
            return;
    }
    if (!file) {
        return;
    }
    if (const char* marker = markerFor(logtype)) {
        line += kxlog::timeStamp(now);
        line += ' ';
        line += marker;
        line += ' ';
        kxAppendLogEscaped(line, data, length);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file);
    }
    std::fflush(file);
}

void KXLogicsLogger::log(const char* data, std::size_t length, int logtype, int logfile) {
    try {
        KxLockGuard lock(m_mutex);
        const LogClockReading now = kxlog::readLogClock();
        if (KXLogicsLogger* instance = currentInstance(now)) {
            instance->write(data, length, logtype, logfile, now);
        }
    } catch (...) {
        // Logging never disturbs its caller; a line that cannot be built is lost.
    }
}

void KXLogicsLogger::LogMessage(const char* str, int logtype, int logfile) {
    const char* text = str ? str : "";
    log(text, std::strlen(text), logtype, logfile);
}

void KXLogicsLogger::LogMessage(const std::string& str, int logtype, int logfile) {
    log(str.data(), str.size(), logtype, logfile);
}

void KXLogicsLogger::LogMessage(const char* str, int logtype, int logfile1, int logfile2) {
    LogMessage(str, logtype, logfile1);
    LogMessage(str, logtype, logfile2);
}

void KXLogicsLogger::LogMessage(const std::string& str, int logtype, int logfile1, int logfile2) {
    LogMessage(str, logtype, logfile1);
    LogMessage(str, logtype, logfile2);
}

void KXLogicsLogger::TerminateKXLogicsLogger() {
    KxLockGuard lock(m_mutex);
    if (m_logInstance) {
        m_logInstance->closeFiles();
        std::snprintf(g_szClosedDate, sizeof g_szClosedDate, "%s",
                      m_logInstance->m_szLoggingDate.c_str());
        delete m_logInstance;
        m_logInstance = nullptr;
    }
}

void kxResetLogicsLoggerForTesting() {
    KxLockGuard lock(KXLogicsLogger::m_mutex);
    delete KXLogicsLogger::m_logInstance;
    KXLogicsLogger::m_logInstance = nullptr;
    g_szClosedDate[0] = '\0';
}
