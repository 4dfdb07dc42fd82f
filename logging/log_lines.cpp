/*
 * Forwards each text to the static logger with its target files fixed here, keeping no state of
 * its own.
 */
#include "logging/log_lines.h"

void logLine(const std::string& text, int logtype) {
    KXLogicsLogger::LogMessage(text, logtype, KXLOGICSLOG);
}

void logDebug(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXDEBUG, KXLOGICSLOG);
}

void logConfig(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXCONFIG, KXLOGICSLOG);
}

void logError(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXERROR, KXLOGICSLOG, KXERRORLOG);
}

void logError2(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXERROR2, KXLOGICSLOG, KXERRORLOG);
}

void logApiLine(const std::string& text, int logtype) {
    KXLogicsLogger::LogMessage(text, logtype, KXAPILOG);
}

void logApiError(const std::string& text, int logtype) {
    // The type's gate covers both files: with API2CR and logCAPI2CR false, even the error log gets
    // nothing.
    KXLogicsLogger::LogMessage(text, logtype, KXAPILOG, KXERRORLOG);
}

void logEventLines(const std::string& logicLine, const std::string& apiLine) {
    // Two calls because the texts differ; each takes the logger's mutex separately, so another
    // thread may log in between.
    KXLogicsLogger::LogMessage(logicLine, API2CR, KXLOGICSLOG);
    KXLogicsLogger::LogMessage(apiLine, API2CR, KXAPILOG);
}
