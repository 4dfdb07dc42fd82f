// Test support: runs the simulated cash device `kxsim` as a child process, for the
// tests and the benchmark.
//
// Each KxSim owns one simulator process with its own port (or pseudo-terminal), its
// own trace file in its own temporary directory, and its standard input as a pipe
// for control lines. The destructor stops the process (SIGTERM, then SIGKILL if it
// does not end) and waits for it, so no simulator outlives its test, even when an
// assertion fails half-way.
//
// Typical use:
//
//     kxtest::KxSim sim;
//     ASSERT_TRUE(sim.start()) << sim.lastError();  // loopback, free port
//     connectDriverTo(sim.portSettings());           // "Type:RS232;Name:127.0.0.1:<port>"
//     ASSERT_TRUE(sim.waitForTrace("<- frame \"H\" lrc 4B ok"));  // host enabled pay-in
//     sim.send("insert 1000");                       // the customer pays 10.00
//
// The trace format is documented in `kxsim --help` and in doc/man/kxsim.md.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its whole content when the
// object ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes content into path()/name and returns the full path.
    std::string writeFile(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// Directory that holds kxsim: $KX_BIN_DIR at run time if set, else the build's bin dir.
std::string kxBinDir();

class KxSim {
public:
    KxSim();
    ~KxSim();  // stop()
    KxSim(const KxSim&) = delete;
    KxSim& operator=(const KxSim&) = delete;

    // Starts kxsim (from $KX_BIN_DIR) with extra arguments and waits (up to timeoutMs)
    // for its "listening on HOST:PORT" or "pty PATH" line. Unless args already hold
    // them, adds "--listen 127.0.0.1:0" (when no --pty is given), "--trace
    // <tempdir>/kxsim.trace" and "--exit-on-eof" (so kxsim also ends when this process
    // dies without stopping it). Start it from a thread that outlives it.
    // Returns false (see lastError()) when kxsim cannot be started or does not report.
    bool start(const std::vector<std::string>& args = {}, int timeoutMs = 10000);
    // start() with "--pty" added.
    bool startPty(const std::vector<std::string>& args = {}, int timeoutMs = 10000);
    // With false, the next start() adds no "--trace": kxsim keeps no trace and the
    // trace calls see no lines. For measurements, where the trace's writes would count.
    void setTraced(bool traced) { m_traced = traced; }

    // SIGTERM, wait up to a few seconds, then SIGKILL; idempotent. Returns the exit
    // status as from waitpid (or -1 if it was not running).
    int stop();
    // True while the process has not ended.
    bool running();
    pid_t pid() const { return m_pid; }

    // Where it serves. host()/port() for TCP, ptyPath() for --pty.
    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    const std::string& ptyPath() const { return m_ptyPath; }
    // "HOST:PORT" or the pty path: the value for the "Name:" field of port settings.
    std::string portName() const;
    // "Type:RS232;Name:" + portName()
    std::string portSettings() const;

    // Writes one control line (a newline is appended) to kxsim's standard input.
    bool send(const std::string& controlLine);
    // Closes kxsim's standard input (end of input).
    void closeInput();

    // Trace access. The trace file is re-read on every call.
    const std::string& tracePath() const { return m_tracePath; }
    std::vector<std::string> traceLines() const;
    // Number of trace lines now; pass it as `from` to wait only for later events.
    std::size_t traceMark() const;
    // Waits until a trace line at index >= from contains text (or satisfies pred).
    bool waitForTrace(const std::string& text, int timeoutMs = 5000, std::size_t from = 0) const;
    bool waitForTrace(const std::function<bool(const std::string&)>& pred, int timeoutMs = 5000,
                      std::size_t from = 0) const;
    // Waits until a host frame whose trace line contains `frameText` (at index >=
    // from) has been taken: kxsim acts on a frame at its EOT, not at the frame.
    bool waitForFrameTaken(const std::string& frameText, int timeoutMs = 5000,
                           std::size_t from = 0) const;
    // Lines at index >= from containing text.
    std::vector<std::string> traceMatching(const std::string& text, std::size_t from = 0) const;
    // Everything kxsim wrote to standard output and standard error so far (the
    // listening line included), for failure messages.
    std::string output();

    // The temporary directory of this instance (holds the trace file).
    const TempDir& dir() const { return m_dir; }
    const std::string& lastError() const { return m_lastError; }

private:
    struct OutputReader;  // drains kxsim's output on a thread of its own
    bool launch(std::vector<std::string> args, int timeoutMs);

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_stdinFd = -1;
    int m_stdoutFd = -1;
    std::unique_ptr<OutputReader> m_reader;
    std::string m_host;
    int m_port = 0;
    std::string m_ptyPath;
    std::string m_tracePath;
    std::string m_lastError;
    bool m_traced = true;
};

}  // namespace kxtest
