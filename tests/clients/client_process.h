// Runs one console client as a child process for a test: arguments, environment,
// working directory, a pipe to its standard input, and its standard output and
// standard error collected separately. The destructor kills a client that is still
// running, so none outlives its test.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kxclienttest {

class ClientProcess {
public:
    ClientProcess() = default;
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts program with args. env entries replace or add variables; an empty value
    // removes the variable. Returns false when the process cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& workDir);

    // Writes text to the client's standard input.
    bool write(const std::string& text);
    // Ends the client's standard input.
    void closeInput();

    // Waits until standard output holds a line containing text at or after line
    // index `from`. A deadline only guards against a hang.
    bool waitForLine(const std::string& text, std::size_t from = 0, int timeoutMs = 30000);
    // The same for standard error.
    bool waitForErrLine(const std::string& text, std::size_t from = 0, int timeoutMs = 30000);
    // Collects output for a while, for checks that something does NOT appear.
    void collectFor(int ms);

    // Waits for the end of the process (killing it after timeoutMs); returns the exit
    // code, or -1 when it was killed or ended by a signal.
    int wait(int timeoutMs = 60000);

    // Complete lines of standard output and standard error read so far.
    std::vector<std::string> outLines();
    std::vector<std::string> errLines();
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

private:
    // Reads what is available, waiting at most timeoutMs; false when both streams ended.
    bool pump(int timeoutMs);
    bool waitFor(const std::string& text, bool fromErr, std::size_t from, int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
    int m_exitCode = -1;
};

// Splits text into lines without their line ends (a last unterminated part included).
std::vector<std::string> splitLines(const std::string& text);

// Reads a whole file; empty when it does not exist.
std::string readFile(const std::string& path);

}  // namespace kxclienttest
