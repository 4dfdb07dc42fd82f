/*
 * Runs a client program as a child process with its standard streams on pipes, so that a test can
 * type into it, wait for lines of output and get its exit code. No thread reads in the background:
 * output moves from the pipes into m_out and m_err only while pump runs, which the waiting and
 * collecting methods call in short slices. Both texts only grow, and are split into lines anew at
 * each look, so a line index taken earlier stays valid as a starting point. After start, a test
 * ends with wait; the destructor kills and reaps a child that was not waited for.
 */
#include "clients/client_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kxclienttest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end. A result of 0
// means the deadline has passed.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Setting the descriptor to -1 makes a second close harmless and tells the other methods that this
// stream is finished.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// A last line without a newline is returned too, so a prompt that the client leaves open can be
// found by waitForLine.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

ClientProcess::~ClientProcess() {
    // After wait the pid is -1, so a process that was already reaped is not signalled; its number
    // may belong to another process by then.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    closeFd(m_in);
    closeFd(m_outFd);
    closeFd(m_errFd);
}

bool ClientProcess::start(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& workDir) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that ended must not take the test with it
    int inPipe[2];
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of the client. The copies that dup2 makes on 0, 1 and
    // 2 do not inherit the flag and stay open.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return false;
    }

    // Everything the child needs is prepared before fork.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // The caller's entries go over the inherited environment. An empty value removes the variable,
    // so a variable cannot be set to an empty text this way.
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) {
        envText.push_back(name + "=" + value);
    }
    // envp and argv only point into envText and argText, which must therefore stay unchanged until
    // execve. Both arrays end with a null pointer, as execve requires.
    std::vector<char*> envp;
    for (std::string& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // A failed directory change or execve shows only as exit code 126 or 127 from wait; start
        // has returned true by then. The program is not searched for in PATH.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent keeps only its own ends. If it held the child's write ends as well, reading would
    // never reach end of file.
    m_in = inPipe[1];
    m_outFd = outPipe[0];
    m_errFd = errPipe[0];
    return true;
}

bool ClientProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && m_in >= 0) {
        // A pipe may take only part of the text, so the loop goes on from done. With the input
        // closed, the result is true only for an empty text.
        const ssize_t count = ::write(m_in, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return done == text.size();
}

void ClientProcess::closeInput() {
    closeFd(m_in);
}

// Waits once for output and reads at most 4096 bytes per stream. False means both streams were
// already closed on entry; a timeout, and the round that closes the last stream, still give true,
// so waitFor looks at the final text before it gives up.
bool ClientProcess::pump(int timeoutMs) {
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (m_outFd < 0 && m_errFd < 0) {
        return false;
    }
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready <= 0) {
        return true;
    }
    char buffer[4096];
    const auto drain = [&buffer](int& fd, short revents, std::string& into) {
        // Any event leads to a read, not just POLLIN, because a closed pipe may report only a
        // hang-up, and the read returning 0 is what closes the descriptor.
        if (fd < 0 || revents == 0) {
            return;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            closeFd(fd);
        }
    };
    drain(m_outFd, fds[0].revents, m_out);
    drain(m_errFd, fds[1].revents, m_err);
    return true;
}

bool ClientProcess::waitForLine(const std::string& text, std::size_t from, int timeoutMs) {
    return waitFor(text, false, from, timeoutMs);
}

bool ClientProcess::waitForErrLine(const std::string& text, std::size_t from, int timeoutMs) {
    return waitFor(text, true, from, timeoutMs);
}

void ClientProcess::collectFor(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Ends before the time is up when both streams have closed.
    while (msLeft(deadline) > 0 && pump(std::min(msLeft(deadline), 100))) {
    }
}

bool ClientProcess::waitFor(const std::string& text, bool fromErr, std::size_t from,
                            int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The lines are searched before the first pump, so text that has already arrived is found
        // even with a timeout of 0.
        const std::vector<std::string> lines = fromErr ? errLines() : outLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) {
                return true;
            }
        }
        if (msLeft(deadline) == 0 || !pump(std::min(msLeft(deadline), 100))) {
            return false;
        }
    }
}

int ClientProcess::wait(int timeoutMs) {
    if (m_pid <= 0) {
        return m_exitCode;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Reading while waiting keeps a client with much output from blocking on a full pipe and
        // never exiting.
        pump(20);
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            break;
        }
        if (msLeft(deadline) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return m_exitCode = -1;
        }
    }
    m_pid = -1;
    // Output may still be in the pipes after the exit. The limit is there because a process
    // started by the client can hold them open.
    const auto drainDeadline = Clock::now() + std::chrono::seconds(5);
    while ((m_outFd >= 0 || m_errFd >= 0) && msLeft(drainDeadline) > 0) {
        pump(std::min(msLeft(drainDeadline), 100));
    }
    closeInput();
    // An end by signal gives -1, the same as a timeout. Later calls return this stored value.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitCode;
}

std::vector<std::string> ClientProcess::outLines() {
    return splitLines(m_out);
}

std::vector<std::string> ClientProcess::errLines() {
    return splitLines(m_err);
}

}  // namespace kxclienttest
