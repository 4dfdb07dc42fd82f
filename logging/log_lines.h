// The log lines of the logic library's parts, one helper for each kind of line,
// so that a kind of line always goes to the same files with the same type. Each
// writes through KXLogicsLogger::LogMessage (a line whose type's gate is off is
// dropped there). The texts are written as they are.
//
// The driver library's helpers of the same names (driver/KXLogg.h) live in
// namespace kxdriver and write to the driver's own files.
#pragma once

#include <string>

#include "logging/KXLogicsLogger.h"

// One line of the LOGTYPES type `logtype` in the logic log (kxlogic_<Weekday>.log).
void logLine(const std::string& text, int logtype);
// A trace line (KXDEBUG) in the logic log.
void logDebug(const std::string& text);
// A configuration line (KXCONFIG) in the logic log.
void logConfig(const std::string& text);
// An error (KXERROR) in the logic log, then in the error log (kxerror_<Month>.log).
void logError(const std::string& text);
// The same with the second error type (KXERROR2).
void logError2(const std::string& text);

// One line of type `logtype` in the interface log (kxapi_<Weekday>.log).
void logApiLine(const std::string& text, int logtype);
// An error line of type `logtype` in the interface log, then in the error log.
void logApiError(const std::string& text, int logtype);

// An event handed to the cash register (API2CR): its line in the logic log, then
// its line in the interface log.
void logEventLines(const std::string& logicLine, const std::string& apiLine);
