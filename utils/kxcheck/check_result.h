// What one health check found, filled step by step (port, link, verification, the
// device's own reports) and then shown as text lines or as one JSON object.
#pragma once

#include <string>
#include <vector>

namespace kxcheck {

// Exit codes of kxcheck. The first check that fails decides.
enum ExitCode {
    EXIT_OK = 0,            // the device is there and verified, and reports no error
    EXIT_CHECK_FAILED = 1,  // the check itself could not be made (arguments, libraries)
    EXIT_NO_PORT = 2,       // the port cannot be opened
    EXIT_NO_ANSWER = 3,     // the port opens but nothing acknowledges an enquiry
    EXIT_NOT_VERIFIED = 4,  // the device answers but does not prove genuine
    EXIT_DEVICE_ERROR = 5   // verified, but the device reports an error
};

// Text of an exit code ("device present and verified", "no port", ...).
const char* exitCodeText(int code);

// How the port could (not) be opened.
struct PortFacts {
    std::string name;    // device path or HOST:PORT
    std::string origin;  // "argument", "KOVANTRIX", "default"
    bool tcp = false;
    bool opened = false;
    std::string settings;  // serial: the line settings read back; TCP: the peer address
    std::string error;     // why it did not open
    bool permissionDenied = false;
    bool inUse = false;  // another program holds the serial line
    std::string hint;    // what to do about it
};

struct LinkFacts {
    bool tried = false;
    bool answered = false;        // an enquiry was acknowledged
    double roundTripMs = -1;      // ENQ written to ACK read
    int enquiries = 0;            // enquiries sent
    bool deviceEnquired = false;  // the device itself asked to send (its ENQ)
    bool noHardware = false;      // a serial name with no UART fitted behind it
};

struct VerificationFacts {
    bool tried = false;
    bool verified = false;
    std::string outcome;  // "verified", "wrong reply", "no reply", "not sent", "busy"
    std::string masterVersion;
    std::string commands;
    int libraryCode = -1;  // what the library's verification returned
    std::string libraryText;
    std::string challenge;               // the time stamp sent
    std::string reply;                   // the device's scramble of it (empty: none)
    bool challengeAcknowledged = false;  // the device acknowledged the challenge's frame
    bool silentAfterChallenge = false;   // ... and then sent nothing (the driver's 10 s)
};

struct LevelReport {
    int warningType = 0;  // 1 empty, 2 low, 3 high
    long denomination = 0;
    int count = 0;
    std::string text;    // the library's warning message, e.g. "20 Low (5 Left)"
    std::string record;  // the device's record as sent
};

struct ErrorReport {
    int code = 0;
    std::string text;  // the library's (translated) text for the code
};

struct StatusFacts {
    bool reported = false;
    int status = -1;
    int mode = -1;
    int amount = 0;
};

struct CheckResult {
    std::string portSettings;
    PortFacts port;
    LinkFacts link;
    bool sessionStarted = false;
    std::string sessionError;  // the library's text when the session did not start
    VerificationFacts verification;
    StatusFacts status;
    std::vector<LevelReport> levels;
    std::vector<ErrorReport> errors;
    std::vector<std::string> cashSessions;  // cash-session texts, as sent
    int exitCode = EXIT_CHECK_FAILED;
};

// About the run itself, for the JSON report and the monitoring line.
struct RunFacts {
    std::string toolVersion;  // "2.4.2.5"
    std::string timestamp;    // when the check began, UTC: "2026-12-21T13:29:05.123Z"
    double durationMs = 0;    // from the start to the report
};

// The exit code that the facts give (the first failed check decides).
int decideExitCode(const CheckResult& result);

// Texts of the device's status and mode values.
std::string statusText(int status);
std::string modeText(int mode);

}  // namespace kxcheck
