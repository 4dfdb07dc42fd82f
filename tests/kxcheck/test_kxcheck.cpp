// kxcheck as the installer runs it, against kxsim over TCP and over its pseudo-terminal:
// a healthy device, a silent one, one with a wrong verification reply, one that takes
// the challenge and never replies, one that reports an error; ports that do not exist,
// cannot be opened or are held by another program; the scan over a directory of
// device names; the JSON and the monitoring output. Each case has its own simulator, port
// and directories.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "clients/client_process.h"
#include "support/kxsim_process.h"
#include "kxcheck/json_reader.h"

namespace {

using kxchecktest::JsonValue;
using kxclienttest::ClientProcess;
using kxclienttest::splitLines;
using kxtest::KxSim;
using kxtest::TempDir;

struct CheckRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs kxcheck with its settings and logs in dir; whileRunning (if any) runs after
// the start, before the wait for the end.
CheckRun runKxcheck(const TempDir& dir, const std::vector<std::string>& args,
                    const std::function<void()>& whileRunning = {},
                    const std::map<std::string, std::string>& extraEnv = {}) {
    mkdir(dir.file("config").c_str(), 0700);
    mkdir(dir.file("logs").c_str(), 0700);
    std::map<std::string, std::string> env = {{"KXCONFIG", dir.file("config")},
                                              {"KXLOGS", dir.file("logs")},
                                              {"HOME", dir.path()},
                                              {"KOVANTRIX", ""},
                                              {"KXCHECK_SCAN_DIR", ""},
                                              // Under a sanitizer the run path of the
                                              // program does not reach the driver's dlopen.
                                              {"LD_LIBRARY_PATH", KX_LIB_DIR}};
    for (const auto& item : extraEnv) {
        env[item.first] = item.second;
    }
    ClientProcess process;
    CheckRun run;
    if (!process.start(kxtest::kxBinDir() + "/kxcheck", args, env, dir.path())) {
        run.err = "cannot start kxcheck";
        return run;
    }
    if (whileRunning) {
        whileRunning();
    }
    run.exitCode = process.wait(30000);
    run.out = process.out();
    run.err = process.err();
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The text with the number before every " ms" taken out.
std::string withoutTimes(std::string text) {
    for (std::size_t at = text.find(" ms"); at != std::string::npos;
         at = text.find(" ms", at + 1)) {
        std::size_t start = at;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) ||
                             text[start - 1] == '.')) {
            --start;
        }
        text.erase(start, at - start);
        at = start;
    }
    return text;
}

// Whether text matches pattern, where "*" stands for any characters of one line and
// "#" for a number (digits and points), everything else for itself.
bool matches(const char* text, const char* pattern) {
    if (*pattern == '\0') {
        return *text == '\0';
    }
    if (*pattern == '*') {
        for (const char* rest = text;; ++rest) {
            if (matches(rest, pattern + 1)) {
                return true;
            }
            if (*rest == '\0' || *rest == '\n') {
                return false;
            }
        }
    }
    if (*pattern == '#') {
        const char* rest = text;
        while (std::isdigit(static_cast<unsigned char>(*rest)) || *rest == '.') {
            ++rest;
        }
        for (; rest > text; --rest) {
            if (matches(rest, pattern + 1)) {
                return true;
            }
        }
        return false;
    }
    return *text == *pattern && matches(text + 1, pattern + 1);
}

bool matches(const std::string& text, const std::string& pattern) {
    return matches(text.c_str(), pattern.c_str());
}

// "2026-12-21T13:29:05.123Z"
bool isUtcTimestamp(const std::string& text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The marks of the output lines ("[ ok ]", "[FAIL]", ...), the result line left out.
std::vector<std::string> marks(const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& line : splitLines(out)) {
        if (line.size() >= 6 && line[0] == '[') {
            found.push_back(line.substr(0, 6));
        }
    }
    return found;
}

// Every frame the host sent is a verification challenge: nobody logged in, no
// money moved, no pay-in switched.
void expectOnlyVerificationFrames(const KxSim& sim) {
    for (const std::string& line : sim.traceMatching("<- frame \"")) {
        EXPECT_TRUE(contains(line, "<- frame \"X")) << line;
    }
}

// ---------------------------------------------------------------------------
// The device cases, each over TCP and over the pty.
// ---------------------------------------------------------------------------

struct DeviceCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::string faultBefore;   // control line sent before kxcheck starts
    std::string faultTraced;   // trace text that shows the fault is in place
    std::string afterTrace;    // once this shows in the trace ...
    std::string afterControl;  // ... this control line is sent
    int waitMs;
    int exitCode;
    std::vector<std::string> expected;  // parts of the output
    std::vector<std::string> unexpected;
    int challenges;  // verification frames the device gets
};

const DeviceCase kDeviceCases[] = {
    {"healthy",
     {},
     "",
     "",
     "",
     "",
     200,
     0,
     {"[ ok ] port opened: ", "[ ok ] link answered: enquiry acknowledged in ",
      "[ ok ] device verified: master version 01.07, commands CDEFGH",
      "[info] device status: none reported during the check", "[ ok ] no error reported",
      "result: device present and verified (exit 0)"},
     {"[FAIL]", "[skip]"},
     1},
    {"silent",
     {},
     "silent on",
     "!! silent on",
     "",
     "",
     200,
     3,
     {"[ ok ] port opened: ", "[FAIL] link not answered: no acknowledgement to 3 enquiries",
      "[skip] device verification: not tried", "result: port but no answer (exit 3)"},
     {"[ ok ] link", "device verified"},
     0},
    {"wrong_reply",
     {},
     "badverify 1",
     "!! badverify 1",
     "",
     "",
     200,
     4,
     {"[ ok ] link answered",
      "[FAIL] device not verified: wrong reply to the challenge "
      "(master version 01.07, commands CDEFGH)",
      "result: answers but not verified (exit 4)"},
     {"[ ok ] device verified"},
     1},
    // The error comes once the reply is on its way.
    {"device_error",
     {},
     "",
     "",
     "-> frame \"x",
     "error 17",
     10000,
     5,
     {"[ ok ] link answered", "[ ok ] device verified: master version 01.07",
      "[FAIL] device status: 2 error, mode 0 closed",
      "[FAIL] error reported: code 17: Error Code 17", "result: device reports an error (exit 5)"},
     {"no error reported"},
     1},
    // The error comes while the device is still working on its reply (answer 300 ms):
    // it ends the library's wait for the reply early, and the reply that follows must
    // still be judged. (kxsim's own error command would cancel the pending reply; the
    // error message is sent as it is instead.)
    {"error_during_verification",
     {"--answer-ms", "300"},
     "",
     "",
     "<- frame \"X",
     "send b0000000020ERROR CODE KX 17",
     10000,
     5,
     {"[ ok ] device verified: master version 01.07, commands CDEFGH",
      "[FAIL] error reported: code 17: Error Code 17", "result: device reports an error (exit 5)"},
     {"no error reported"},
     1},
    // What the device reports by itself during the check: its status and a
    // cash-level record (one "b" message carries both), 200 ms after the reply.
    {"reports_level",
     {},
     "",
     "",
     "-> frame \"x",
     "sleep 200\nrecord 2000 low",
     1000,
     0,
     {"[ ok ] device verified: master version 01.07, commands CDEFGH\n",
      "[ ok ] device status: 3 ready, pay-in disabled, mode 0 closed",
      "[info] cash level: 20 Low (", "(denomination 2000, ", "[ ok ] no error reported",
      "result: device present and verified (exit 0)"},
     {"[FAIL]", "none reported"},
     1},
    // A message right behind the reply (no gap) replaces the reply as the latest
    // message before the library's wait looks, as a rule: the reply must still count.
    {"message_behind_reply",
     {"--gap-ms", "0", "--answer-ms", "100"},
     "",
     "",
     "<- frame \"X",
     "sleep 100\nrecord 2000 low",
     1000,
     0,
     {"[ ok ] device verified", "[ ok ] device status: 3 ready, pay-in disabled, mode 0 closed",
      "[info] cash level: 20 Low (", "(denomination 2000, ", "[ ok ] no error reported",
      "result: device present and verified (exit 0)"},
     {"[FAIL]", "none reported"},
     1},
    // A device that takes the challenge (acknowledges its frame) and then says nothing:
    // no reply, and the advice is about the device, not the line.
    {"no_reply",
     {"--answer-ms", "600000"},
     "",
     "",
     "",
     "",
     0,
     4,
     {"[ ok ] link answered",
      "[FAIL] device not verified: no reply to the challenge: the device acknowledged it and "
      "then sent nothing for 10 s; the line works, the device does not answer",
      "result: answers but not verified (exit 4)"},
     {"not delivered", "[ ok ] device verified", "check the cable"},
     1},
    // A device in error that does not reply at all: not verified.
    {"error_without_reply",
     {"--answer-ms", "300"},
     "",
     "",
     "<- frame \"X",
     "error 17",
     10000,
     4,
     {"[FAIL] device not verified: no reply to the challenge within 5 s",
      "[FAIL] error reported: code 17: Error Code 17", "result: answers but not verified (exit 4)"},
     {"[ ok ] device verified"},
     1},
};

// The case's name in test output, instead of its bytes.
void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.name;
}

class KxcheckDevice : public ::testing::TestWithParam<std::tuple<DeviceCase, bool>> {};

TEST_P(KxcheckDevice, ReportsWhatTheDeviceDoes) {
    const DeviceCase& c = std::get<0>(GetParam());
    const bool pty = std::get<1>(GetParam());
    KxSim sim;
    ASSERT_TRUE(pty ? sim.startPty(c.simArgs) : sim.start(c.simArgs)) << sim.lastError();
    if (!c.faultBefore.empty()) {
        ASSERT_TRUE(sim.send(c.faultBefore));
        ASSERT_TRUE(sim.waitForTrace(c.faultTraced)) << sim.output();
    }
    TempDir dir;
    const CheckRun run =
        runKxcheck(dir, {"--wait", std::to_string(c.waitMs), sim.portSettings() + ";"}, [&] {
            if (!c.afterControl.empty()) {
                // A frame counts once the device has taken it (at its EOT).
                ASSERT_TRUE(contains(c.afterTrace, "<- frame")
                                ? sim.waitForFrameTaken(c.afterTrace, 10000)
                                : sim.waitForTrace(c.afterTrace, 10000));
                ASSERT_TRUE(sim.send(c.afterControl));
            }
        });
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const std::string& part : c.expected) {
        EXPECT_TRUE(contains(run.out, part)) << "missing \"" << part << "\" in\n" << run.out;
    }
    for (const std::string& part : c.unexpected) {
        EXPECT_FALSE(contains(run.out, part)) << "unexpected \"" << part << "\" in\n" << run.out;
    }
    if (pty) {
        EXPECT_TRUE(contains(run.out, "serial line, 9600 baud, 8N1, no flow control")) << run.out;
    } else {
        EXPECT_TRUE(contains(run.out, ", TCP, connected to 127.0.0.1:")) << run.out;
    }
    EXPECT_EQ(sim.traceMatching("<- frame \"X").size(), static_cast<std::size_t>(c.challenges));
    expectOnlyVerificationFrames(sim);
    EXPECT_TRUE(sim.running()) << sim.output();
}

INSTANTIATE_TEST_SUITE_P(Cases, KxcheckDevice,
                         ::testing::Combine(::testing::ValuesIn(kDeviceCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<DeviceCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_pty" : "_tcp");
                         });

// ---------------------------------------------------------------------------
// Ports that do not open, and arguments kxcheck refuses.
// ---------------------------------------------------------------------------

int closedTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);  // nothing listens there now
    return ntohs(address.sin_port);
}

TEST(KxcheckPort, ThatDoesNotExist) {
    TempDir dir;
    const std::string missing = dir.file("ttyUSB7");
    const CheckRun run = runKxcheck(dir, {"Type:RS232;Name:" + missing + ";"});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "[FAIL] port not opened: " + missing + ": no such device"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "[skip] link: not checked")) << run.out;
    EXPECT_TRUE(contains(run.out, "result: no port (exit 2)")) << run.out;
}

TEST(KxcheckPort, TcpEndpointWithNothingListening) {
    TempDir dir;
    const CheckRun run = runKxcheck(dir, {"127.0.0.1:" + std::to_string(closedTcpPort())});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "cannot connect (Connection refused)")) << run.out;
}

TEST(KxcheckPort, WithoutPermission) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: every device file opens, so a port without "
                        "permission cannot be shown";
    }
    TempDir dir;
    const std::string locked = dir.writeFile("ttyUSB3", "");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const CheckRun run = runKxcheck(dir, {"Type:RS232;Name:" + locked + ";"});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "[FAIL] port not opened: " + locked +
                                      ": no permission to open it (Permission denied); "))
        << run.out;
    // The file's group is the user's own: the advice is about the mode, with the way
    // to look at it.
    EXPECT_TRUE(contains(run.out, "ls -l " + locked)) << run.out;
}

// A serial line serves one program: kxcheck neither opens nor disturbs a line that
// another program holds, and says who holds it.
TEST(KxcheckPort, SerialLineHeldByAnotherProgram) {
    KxSim sim;
    ASSERT_TRUE(sim.startPty()) << sim.lastError();
    const int holder = open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    TempDir dir;
    const CheckRun run = runKxcheck(dir, {sim.ptyPath()});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "[FAIL] port not opened: " + sim.ptyPath() +
                                      ": port in use by process " + std::to_string(getpid()) +
                                      " (kxcheck_tests); a serial port serves one program at a "
                                      "time: stop the program that holds it"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "result: no port (exit 2)")) << run.out;
    EXPECT_TRUE(sim.traceMatching("<- ENQ").empty()) << "the held line got kxcheck's bytes";
    close(holder);
}

// The driver holds the line while a check runs through it: a second check started
// then is refused, and the first one's exchange is not disturbed.
TEST(KxcheckPort, SecondCheckOnTheLineTheDriverHolds) {
    KxSim sim;
    ASSERT_TRUE(sim.startPty()) << sim.lastError();
    TempDir dir;
    TempDir secondDir;
    CheckRun second;
    const CheckRun first = runKxcheck(dir, {"--wait", "3000", sim.ptyPath()}, [&] {
        ASSERT_TRUE(sim.waitForFrameTaken("<- frame \"X", 10000));
        second = runKxcheck(secondDir, {"--json", sim.ptyPath()});
    });
    EXPECT_EQ(second.exitCode, 2) << second.out << second.err;
    JsonValue value;
    std::string error;
    ASSERT_TRUE(kxchecktest::parseJson(second.out, value, error)) << error << "\n" << second.out;
    EXPECT_TRUE(value["port"]["in_use"].boolean);
    EXPECT_TRUE(contains(value["port"]["error"].text, "port in use by process ")) << second.out;
    EXPECT_TRUE(contains(value["port"]["error"].text, "(kxcheck)")) << second.out;
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_EQ(sim.traceMatching("<- frame \"X").size(), 1u);
}

// Over TCP another connection cannot be refused; a device that serves one does not
// answer the next, and kxcheck says that this may be why.
TEST(KxcheckPort, TcpDeviceServingAnotherConnection) {
    KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    const int registerConnection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(sim.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(registerConnection, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0);
    ASSERT_TRUE(sim.waitForTrace("connected ", 5000));
    TempDir dir;
    const CheckRun run = runKxcheck(dir, {sim.portName()});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_TRUE(contains(run.out,
                         "[FAIL] link not answered: no acknowledgement to 3 enquiries; "
                         "no answer: the device may be serving another connection"))
        << run.out;
    close(registerConnection);
}

TEST(KxcheckArguments, RefusedAsInitKXWouldRefuseThem) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"Type:USB;Name:/dev/ttyUSB0"}, "port type USB is not implemented"},
        {{"Type:RS485;Name:/dev/ttyUSB0"}, "need Type:RS232"},
        {{"Type:RS232"}, "need a Name: field"},
        {{"--wait", "x", "/dev/ttyUSB0"}, "--wait wants milliseconds"},
        {{"--json", "--quiet"}, "exclude each other"},
        {{"--bogus"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const CheckRun run = runKxcheck(dir, c.args);
        EXPECT_EQ(run.exitCode, 1) << c.error;
        EXPECT_TRUE(contains(run.err, c.error)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// ---------------------------------------------------------------------------
// --json and --quiet
// ---------------------------------------------------------------------------

TEST(KxcheckJson, HoldsTheSameFactsAsTheText) {
    KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    TempDir dir;
    const CheckRun text = runKxcheck(dir, {"--wait", "100", sim.portName()});
    const CheckRun json = runKxcheck(dir, {"--json", "--wait", "100", sim.portName()});
    ASSERT_EQ(text.exitCode, 0) << text.out;
    ASSERT_EQ(json.exitCode, 0) << json.out;
    JsonValue value;
    std::string error;
    ASSERT_TRUE(kxchecktest::parseJson(json.out, value, error)) << error << "\n" << json.out;

    EXPECT_EQ(value["exit_code"].number, 0);
    EXPECT_EQ(value["result"].text, "device present and verified");
    EXPECT_EQ(value["port_settings"].text, "Type:RS232;Name:" + sim.portName() + ";");
    EXPECT_EQ(value["port"]["name"].text, sim.portName());
    EXPECT_EQ(value["port"]["kind"].text, "tcp");
    EXPECT_TRUE(value["port"]["opened"].boolean);
    EXPECT_TRUE(value["link"]["answered"].boolean);
    EXPECT_EQ(value["link"]["round_trip_ms"].kind, JsonValue::Kind::Number);
    EXPECT_GE(value["link"]["round_trip_ms"].number, 0);
    EXPECT_TRUE(value["verification"]["verified"].boolean);
    EXPECT_EQ(value["verification"]["outcome"].text, "verified");
    EXPECT_EQ(value["verification"]["master_version"].text, "01.07");
    EXPECT_EQ(value["verification"]["commands"].text, "CDEFGH");
    EXPECT_FALSE(value["status"]["reported"].boolean);
    EXPECT_TRUE(value["errors"].items.empty());

    // The checks list carries the text's lines with their marks, in order.
    const std::vector<std::string> textMarks = marks(text.out);
    const JsonValue& checks = value["checks"];
    ASSERT_EQ(checks.items.size(), textMarks.size()) << text.out << json.out;
    const std::map<std::string, std::string> markOf = {
        {"pass", "[ ok ]"}, {"fail", "[FAIL]"}, {"info", "[info]"}, {"skip", "[skip]"}};
    for (std::size_t i = 0; i < textMarks.size(); ++i) {
        EXPECT_EQ(markOf.at(checks[i]["mark"].text), textMarks[i]);
        // The two runs measured their own round-trip times.
        const std::string line = textMarks[i] + " " + checks[i]["text"].text;
        EXPECT_TRUE(contains(withoutTimes(text.out), withoutTimes(line))) << line;
    }
}

TEST(KxcheckJson, ErrorAndFailureFacts) {
    KxSim sim;
    ASSERT_TRUE(sim.startPty()) << sim.lastError();
    TempDir dir;
    const CheckRun run = runKxcheck(dir, {"--json", "--wait", "10000", sim.ptyPath()}, [&] {
        ASSERT_TRUE(sim.waitForTrace("-> frame \"x", 10000));
        ASSERT_TRUE(sim.send("error 42"));
    });
    ASSERT_EQ(run.exitCode, 5) << run.out;
    JsonValue value;
    std::string error;
    ASSERT_TRUE(kxchecktest::parseJson(run.out, value, error)) << error << "\n" << run.out;
    EXPECT_EQ(value["exit_code"].number, 5);
    EXPECT_EQ(value["port"]["kind"].text, "serial");
    EXPECT_EQ(value["port"]["settings"].text, "9600 baud, 8N1, no flow control");
    EXPECT_TRUE(value["verification"]["verified"].boolean);
    ASSERT_EQ(value["errors"].items.size(), 1u) << run.out;
    EXPECT_EQ(value["errors"][0]["code"].number, 42);
    EXPECT_EQ(value["errors"][0]["text"].text, "Error Code 42");
    EXPECT_TRUE(value["status"]["reported"].boolean);
    EXPECT_EQ(value["status"]["status"].number, 2);

    // Without a port: the failure and its reason, null where nothing was measured.
    const CheckRun missing = runKxcheck(dir, {"--json", dir.file("ttyUSB9")});
    ASSERT_EQ(missing.exitCode, 2);
    ASSERT_TRUE(kxchecktest::parseJson(missing.out, value, error)) << error;
    EXPECT_FALSE(value["port"]["opened"].boolean);
    EXPECT_TRUE(contains(value["port"]["error"].text, "no such device"));
    EXPECT_EQ(value["link"]["round_trip_ms"].kind, JsonValue::Kind::Null);
    EXPECT_FALSE(value["verification"]["tried"].boolean);
}

TEST(KxcheckQuiet, OnlyTheExitCode) {
    KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    ASSERT_TRUE(sim.send("silent on"));
    ASSERT_TRUE(sim.waitForTrace("!! silent on"));
    TempDir dir;
    const CheckRun silent = runKxcheck(dir, {"--quiet", sim.portName()});
    EXPECT_EQ(silent.exitCode, 3);
    EXPECT_TRUE(silent.out.empty()) << silent.out;
    ASSERT_TRUE(sim.send("silent off"));
    ASSERT_TRUE(sim.waitForTrace("!! silent off"));
    const CheckRun healthy = runKxcheck(dir, {"--quiet", "--wait", "0", sim.portName()});
    EXPECT_EQ(healthy.exitCode, 0);
    EXPECT_TRUE(healthy.out.empty()) << healthy.out;
}

// ---------------------------------------------------------------------------
// --monitoring: the monitoring-plugin convention
// ---------------------------------------------------------------------------

struct MonitoringCase {
    const char* name;
    bool pty;
    std::string faultBefore;        // control line before the check ("" none)
    std::string afterTrace;         // once this shows in the trace ...
    std::string afterControl;       // ... this control line is sent
    bool holdPort;                  // another program holds the serial line
    std::vector<std::string> args;  // before the port (added last)
    int exitCode;                   // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
    std::string line;               // the whole line, as a pattern of matches()
};

void PrintTo(const MonitoringCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kPerfData = " | round_trip_ms=#ms;;;0 duration_ms=#ms;;;0\n";
const char* const kNoRoundTrip = " | round_trip_ms=U;;;0 duration_ms=#ms;;;0\n";

const MonitoringCase kMonitoringCases[] = {
    {"healthy",
     false,
     "",
     "",
     "",
     false,
     {"--wait", "0"},
     0,
     "KXCHECK OK - device present and verified on 127.0.0.1:# (master version 01.07)" +
         std::string(kPerfData)},
    {"silent",
     false,
     "silent on",
     "",
     "",
     false,
     {},
     2,
     "KXCHECK CRITICAL - port but no answer on 127.0.0.1:#: link not answered: no "
     "acknowledgement to 3 enquiries; no answer: the device may be serving another "
     "connection*" +
         std::string(kNoRoundTrip)},
    {"low_cash_level",
     true,
     "",
     "-> frame \"x",
     "sleep 100\nrecord 2000 low",
     false,
     {"--wait", "2000"},
     1,
     "KXCHECK WARNING - device present and verified on /dev/pts/# (master version 01.07): "
     "cash level: 20 Low (*" +
         std::string(kPerfData)},
    {"device_error",
     true,
     "",
     "-> frame \"x",
     "error 17",
     false,
     {"--wait", "10000"},
     2,
     "KXCHECK CRITICAL - device reports an error on /dev/pts/#: device status: 2 error*" +
         std::string(kPerfData)},
    {"port_in_use",
     true,
     "",
     "",
     "",
     true,
     {},
     3,
     "KXCHECK UNKNOWN - no port on /dev/pts/#: port not opened: /dev/pts/#: port in use by "
     "process # (kxcheck_tests)*" +
         std::string(kNoRoundTrip)},
    {"bad_argument",
     false,
     "",
     "",
     "",
     false,
     {"--wait", "soon"},
     3,
     "KXCHECK UNKNOWN - --wait wants milliseconds from 0 to 60000\n"},
};

class KxcheckMonitoring : public ::testing::TestWithParam<MonitoringCase> {};

TEST_P(KxcheckMonitoring, OneLineAndTheStateAsExitCode) {
    const MonitoringCase& c = GetParam();
    KxSim sim;
    ASSERT_TRUE(c.pty ? sim.startPty() : sim.start()) << sim.lastError();
    if (!c.faultBefore.empty()) {
        ASSERT_TRUE(sim.send(c.faultBefore));
        ASSERT_TRUE(sim.waitForTrace("!! " + c.faultBefore));
    }
    int holder = -1;
    if (c.holdPort) {
        holder = open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    std::vector<std::string> args = {"--monitoring"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.pty ? sim.ptyPath() : sim.portName());
    TempDir dir;
    const CheckRun run = runKxcheck(dir, args, [&] {
        if (!c.afterControl.empty()) {
            ASSERT_TRUE(sim.waitForTrace(c.afterTrace, 10000));
            ASSERT_TRUE(sim.send(c.afterControl));
        }
    });
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_TRUE(matches(run.out, c.line)) << run.out;
    if (holder >= 0) {
        close(holder);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KxcheckMonitoring, ::testing::ValuesIn(kMonitoringCases),
                         [](const ::testing::TestParamInfo<MonitoringCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(KxcheckMonitoringScan, FoundOrNot) {
    KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    TempDir dir;
    const CheckRun found =
        runKxcheck(dir, {"--scan", "--monitoring", "--scan-dir", dir.path(), sim.portName()});
    EXPECT_EQ(found.exitCode, 0) << found.out;
    EXPECT_TRUE(matches(found.out, "KXCHECK OK - 1 cash device found: " + sim.portName() +
                                       " | devices=1;;;0 duration_ms=#ms;;;0\n"))
        << found.out;
    const CheckRun none = runKxcheck(dir, {"--scan", "--monitoring", "--scan-dir", dir.path()});
    EXPECT_EQ(none.exitCode, 2) << none.out;
    EXPECT_TRUE(matches(none.out, "KXCHECK CRITICAL - no cash device found (0 ports tried in " +
                                      dir.path() + ") | devices=0;;;0 duration_ms=#ms;;;0\n"))
        << none.out;
}

// The JSON report says when the check ran, how long it took and which kxcheck made
// it; a scan gives its overall result; a wrong argument still gives one object.
TEST(KxcheckJson, RunFactsScanResultAndArgumentErrors) {
    KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    TempDir dir;
    const CheckRun version = runKxcheck(dir, {"--version"});
    ASSERT_EQ(version.exitCode, 0);

    const CheckRun check = runKxcheck(dir, {"--json", "--wait", "300", sim.portName()});
    ASSERT_EQ(check.exitCode, 0) << check.out;
    JsonValue value;
    std::string error;
    ASSERT_TRUE(kxchecktest::parseJson(check.out, value, error)) << error << "\n" << check.out;
    EXPECT_EQ("kxcheck Version: " + value["version"].text + "\n", version.out);
    EXPECT_TRUE(isUtcTimestamp(value["timestamp"].text)) << value["timestamp"].text;
    EXPECT_EQ(value["duration_ms"].kind, JsonValue::Kind::Number);
    EXPECT_GE(value["duration_ms"].number, 300);  // the --wait is part of it
    EXPECT_TRUE(value["verification"]["challenge_acknowledged"].boolean);
    EXPECT_EQ(value["verification"]["challenge"].text.size(), 17u);
    EXPECT_EQ(value["verification"]["reply"].text.size(), 17u);

    const CheckRun scan =
        runKxcheck(dir, {"--scan", "--json", "--scan-dir", dir.path(), sim.portName()});
    ASSERT_EQ(scan.exitCode, 0) << scan.out;
    ASSERT_TRUE(kxchecktest::parseJson(scan.out, value, error)) << error << "\n" << scan.out;
    EXPECT_EQ(value["result"].text, "1 cash device found");
    EXPECT_EQ(value["exit_code"].number, 0);
    EXPECT_TRUE(isUtcTimestamp(value["timestamp"].text)) << value["timestamp"].text;
    EXPECT_EQ(value["duration_ms"].kind, JsonValue::Kind::Number);

    // Wherever the wrong argument stands, before or after --json.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus", "--json"},
          std::vector<std::string>{"--json", "--wait", "soon", "/dev/ttyUSB0"},
          std::vector<std::string>{"--scan", "--json", "--scan-dir"}}) {
        const CheckRun bad = runKxcheck(dir, args);
        EXPECT_EQ(bad.exitCode, 1) << bad.out;
        ASSERT_EQ(countOf(bad.out, "\n"), 1) << bad.out;
        ASSERT_TRUE(kxchecktest::parseJson(bad.out, value, error)) << error << "\n" << bad.out;
        EXPECT_EQ(value["exit_code"].number, 1);
        EXPECT_EQ(value["result"].text, "check could not be made");
        EXPECT_FALSE(value["error"].text.empty());
        EXPECT_TRUE(contains(bad.err, value["error"].text)) << bad.err;
        EXPECT_EQ(value["version"].text + "\n", version.out.substr(17));
    }
}

// ---------------------------------------------------------------------------
// --scan over a directory of device names
// ---------------------------------------------------------------------------

// A pseudo-terminal that nobody answers on: the test holds its master.
class QuietPty {
public:
    QuietPty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            m_slave = ptsname(m_master);
        }
    }
    ~QuietPty() {
        if (m_master >= 0) {
            close(m_master);
        }
    }
    const std::string& slave() const { return m_slave; }

private:
    int m_master = -1;
    std::string m_slave;
};

TEST(KxcheckScan, FindsTheOnePtyThatIsTheCashDevice) {
    KxSim device;
    ASSERT_TRUE(device.startPty()) << device.lastError();
    KxSim network;
    ASSERT_TRUE(network.start()) << network.lastError();
    QuietPty quiet;
    ASSERT_FALSE(quiet.slave().empty());

    TempDir dir;
    const std::string dev = dir.file("dev");
    ASSERT_EQ(mkdir(dev.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dev + "/serial").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dev + "/serial/by-id").c_str(), 0700), 0);
    ASSERT_EQ(symlink(device.ptyPath().c_str(), (dev + "/ttyUSB0").c_str()), 0);
    ASSERT_EQ(symlink(quiet.slave().c_str(), (dev + "/ttyS1").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dev + "/ttyS0").c_str()), 0);
    ASSERT_EQ(symlink((dev + "/gone").c_str(), (dev + "/ttyACM0").c_str()), 0);
    // Not a name the scan looks at, although it leads to the device as well.
    ASSERT_EQ(symlink(device.ptyPath().c_str(), (dev + "/cashdevice").c_str()), 0);
    const std::string byId = dev + "/serial/by-id/usb-Kovantrix_Cash_Device_0001-if00-port0";
    ASSERT_EQ(symlink("../../ttyUSB0", byId.c_str()), 0);

    const CheckRun run = runKxcheck(dir, {"--scan", "--scan-dir", dev, network.portName()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(countOf(run.out, "[ ok ]"), 2) << run.out;
    EXPECT_TRUE(contains(run.out, "[ ok ] " + dev + "/ttyUSB0 (" + byId +
                                      "): a cash device answers (enquiry acknowledged in "))
        << run.out;
    EXPECT_TRUE(contains(run.out, "[ ok ] " + network.portName() + ": a cash device answers"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "[info] " + dev + "/ttyS1: opens, nothing answers")) << run.out;
    EXPECT_TRUE(contains(run.out, "[FAIL] " + dev + "/ttyS0: not a serial line")) << run.out;
    EXPECT_TRUE(contains(run.out, "[FAIL] " + dev + "/ttyACM0: no such device")) << run.out;
    EXPECT_FALSE(contains(run.out, "cashdevice")) << run.out;
    EXPECT_TRUE(contains(run.out,
                         "result: 2 cash devices found (exit 0); check one with: "
                         "kxcheck \"Type:RS232;Name:" +
                             byId + ";\""))
        << run.out;
    // The device was asked once (the by-id name is not a second port), and only asked.
    EXPECT_EQ(device.traceMatching("<- ENQ").size(), 1u);
    EXPECT_TRUE(device.traceMatching("<- frame").empty());

    // The same through the environment variable, as JSON.
    const CheckRun json =
        runKxcheck(dir, {"--scan", "--json"}, {}, {{"KXCHECK_SCAN_DIR", dev + "/"}});
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    JsonValue value;
    std::string error;
    ASSERT_TRUE(kxchecktest::parseJson(json.out, value, error)) << error << "\n" << json.out;
    EXPECT_EQ(value["scan_directory"].text, dev);
    ASSERT_EQ(value["found"].items.size(), 1u) << json.out;
    EXPECT_EQ(value["found"][0].text, dev + "/ttyUSB0");
    ASSERT_EQ(value["ports"].items.size(), 4u) << json.out;  // ttyS0 ttyS1 ttyUSB0 ttyACM0
    const JsonValue& usb = value["ports"][2];
    EXPECT_EQ(usb["name"].text, dev + "/ttyUSB0");
    ASSERT_EQ(usb["by_id"].items.size(), 1u);
    EXPECT_EQ(usb["by_id"][0].text, byId);
    EXPECT_TRUE(usb["answered"].boolean);
}

TEST(KxcheckScan, SaysWhenAPortNeedsPermission) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: every device file opens, so a port without "
                        "permission cannot be shown";
    }
    TempDir dir;
    const std::string dev = dir.file("dev");
    ASSERT_EQ(mkdir(dev.c_str(), 0700), 0);
    const std::string locked = dir.writeFile("dev/ttyUSB0", "");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const CheckRun run = runKxcheck(dir, {"--scan", "--scan-dir", dev});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "[FAIL] " + locked + ": no permission to open it")) << run.out;
    EXPECT_TRUE(contains(run.out, "result: no cash device found (exit 2)")) << run.out;
}

TEST(KxcheckScan, EmptyDirectory) {
    TempDir dir;
    const CheckRun run = runKxcheck(dir, {"--scan", "--scan-dir", dir.path()});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(contains(run.out, "[info] no serial devices found")) << run.out;
}

}  // namespace
