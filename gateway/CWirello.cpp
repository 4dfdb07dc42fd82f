#include "gateway/CWirello.h"

#include "logging/KXLogicsLogger.h"

CWirello::CWirello() : m_htoDll(nullptr) {}

CWirello::~CWirello() {
    // The gateway is the last object of the library to go: it closes the log files
    // after the session object has written its unload lines.
    KXLogicsLogger::TerminateKXLogicsLogger();
}
