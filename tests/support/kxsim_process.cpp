/*
 * Runs kxsim as a child process and gives tests a handle on it, along with a temporary directory
 * that is removed at the end. start() completes the arguments and launch() forks, then waits for
 * the first output line, which tells where kxsim serves. From then on control lines go down its
 * stdin pipe, a reader thread collects stdout and stderr under a mutex, and the trace waits poll
 * the trace file. stop() undoes all of this in a fixed order and also cleans up after a failed
 * launch.
 */
#include "support/kxsim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kxtest {

namespace {

// Writing to the pipe of a kxsim that has ended would otherwise kill the test program. With the
// signal ignored, for the whole process, write() fails and send() returns false.
void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

bool hasArg(const std::vector<std::string>& args, const std::string& name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

// A file that does not exist yet gives an empty list, so waiting on a trace may begin before kxsim
// has created it.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// TempDir
// ---------------------------------------------------------------------------

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kxtest-XXXXXX";
    // mkdtemp() replaces the X characters in place, so pattern then holds the real path. On
    // failure m_path stays empty, which start() checks for.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

TempDir::~TempDir() {
    if (!m_path.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string TempDir::file(const std::string& name) const {
    return m_path + "/" + name;
}

std::string TempDir::writeFile(const std::string& name, const std::string& content) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

std::string kxBinDir() {
    const char* fromEnvironment = std::getenv("KX_BIN_DIR");
    // An empty variable counts as unset and falls back to the directory compiled in.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return KX_BIN_DIR;
}

// ---------------------------------------------------------------------------
// KxSim
// ---------------------------------------------------------------------------

struct KxSim::OutputReader {
    // Guards text and ended, which the reader thread writes and the test's threads read.
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
    std::thread thread;
};

KxSim::KxSim() : m_reader(std::make_unique<OutputReader>()) {
    ignoreSigpipeOnce();
}

KxSim::~KxSim() {
    stop();
}

bool KxSim::startPty(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> all = args;
    if (!hasArg(all, "--pty")) {
        all.push_back("--pty");
    }
    return start(all, timeoutMs);
}

bool KxSim::start(const std::vector<std::string>& args, int timeoutMs) {
    if (m_pid > 0) {
        m_lastError = "already started";
        return false;
    }
    if (m_dir.path().empty()) {
        m_lastError = "no temporary directory";
        return false;
    }
    std::vector<std::string> all = args;
    if (!hasArg(all, "--pty") && !hasArg(all, "--listen")) {
        all.push_back("--listen");
        all.push_back("127.0.0.1:0");
    }
    if (m_traced && !hasArg(all, "--trace")) {
        all.push_back("--trace");
        all.push_back(m_dir.file("kxsim.trace"));
    }
    // kxsim ends when this process goes away without stopping it (its input ends).
    if (!hasArg(all, "--exit-on-eof")) {
        all.push_back("--exit-on-eof");
    }
    // A path the caller passed is picked up as well as the default one; with several --trace
    // options the last wins. The bound leaves out a trailing --trace without a value.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i] == "--trace") {
            m_tracePath = all[i + 1];
        }
    }
    return launch(all, timeoutMs);
}

bool KxSim::launch(std::vector<std::string> args, int timeoutMs) {
    const std::string program = kxBinDir() + "/kxsim";
    if (access(program.c_str(), X_OK) != 0) {
        m_lastError = "cannot run " + program;
        return false;
    }
    int input[2];
    int outPipe[2];
    // Close-on-exec keeps the child from inheriting the parent's ends. If it held a copy of
    // input[1], closing m_stdinFd would never end its input.
    if (pipe2(input, O_CLOEXEC) != 0) {
        m_lastError = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        m_lastError = std::string("pipe: ") + std::strerror(errno);
        close(input[0]);
        close(input[1]);
        return false;
    }
    // Everything the child needs is prepared before fork(): after it, only
    // async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        m_lastError = std::string("fork: ") + std::strerror(errno);
        for (int fd : {input[0], input[1], outPipe[0], outPipe[1]})
            close(fd);
        return false;
    }
    if (pid == 0) {
        // dup2() clears close-on-exec on the new descriptor, so only these three survive execv().
        dup2(input[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(outPipe[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        // _exit() skips the exit handlers and stdio buffers copied from the parent. The parent
        // notices the failed start when the output ends without a line.
        _exit(127);
    }
    close(input[0]);
    // While the parent held this write end, the reader would never see the end of the output and
    // the join in stop() would hang.
    close(outPipe[1]);
    m_pid = pid;
    m_stdinFd = input[1];
    m_stdoutFd = outPipe[0];

    {
        std::lock_guard<std::mutex> lock(m_reader->mutex);
        m_reader->text.clear();
        m_reader->ended = false;
    }
    // The thread gets the reader's address and the descriptor by value, not this. Both stay valid
    // until stop() has joined it.
    OutputReader* reader = m_reader.get();
    const int fd = m_stdoutFd;
    reader->thread = std::thread([reader, fd]() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // The lock is taken only after read() returns, so a quiet kxsim does not block
            // output().
            std::lock_guard<std::mutex> lock(reader->mutex);
            if (got <= 0) {
                reader->ended = true;
                reader->changed.notify_all();
                return;
            }
            reader->text.append(buffer, static_cast<std::size_t>(got));
            reader->changed.notify_all();
        }
    });

    // Wait for "listening on HOST:PORT" or "pty PATH".
    std::string first;
    {
        std::unique_lock<std::mutex> lock(m_reader->mutex);
        const bool gotLine = m_reader->changed.wait_for(
            lock, std::chrono::milliseconds(timeoutMs),
            [this] { return m_reader->ended || m_reader->text.find('\n') != std::string::npos; });
        // A complete line is required: output that ended without a newline counts as a failed
        // start, even though it woke the wait.
        if (gotLine && m_reader->text.find('\n') != std::string::npos) {
            first = m_reader->text.substr(0, m_reader->text.find('\n'));
        }
    }
    const std::string listening = "listening on ";
    const std::string pty = "pty ";
    if (first.compare(0, listening.size(), listening) == 0) {
        const std::string address = first.substr(listening.size());
        const std::size_t colon = address.rfind(':');
        if (colon != std::string::npos) {
            m_host = address.substr(0, colon);
            m_port = std::atoi(address.c_str() + colon + 1);
        }
        if (m_port > 0) {
            return true;
        }
    } else if (first.compare(0, pty.size(), pty) == 0) {
        m_ptyPath = first.substr(pty.size());
        return true;
    }
    // output() locks the reader's mutex itself, so the lock above has to be released by now.
    m_lastError = "kxsim did not report where it serves; output: " + output();
    stop();
    return false;
}

// Returns the raw wait status, or -1 when there was no child left to reap. A second call finds
// everything closed and does nothing, so the destructor can call it after a test has.
int KxSim::stop() {
    int status = -1;
    if (m_stdinFd >= 0) {
        close(m_stdinFd);
        m_stdinFd = -1;
    }
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        bool reaped = false;
        for (int i = 0; i < 500 && !reaped; ++i) {  // up to 5 s
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            // ECHILD means the child was already reaped elsewhere; status then stays -1.
            if (done == m_pid || (done < 0 && errno == ECHILD)) {
                reaped = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // The join comes after the child is gone, since the reader ends only when the pipe's last
    // writer closes. m_stdoutFd is closed after the join because the thread still reads from it
    // until then.
    if (m_reader->thread.joinable()) {
        m_reader->thread.join();
    }
    if (m_stdoutFd >= 0) {
        close(m_stdoutFd);
        m_stdoutFd = -1;
    }
    return status;
}

// Finding the child ended also reaps it and clears m_pid, so a later stop() signals no reused
// process id and returns -1. stop() is still needed before another start(), as it joins the
// reader.
bool KxSim::running() {
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == 0) {
        return true;
    }
    m_pid = -1;
    return false;
}

std::string KxSim::portName() const {
    if (!m_ptyPath.empty()) {
        return m_ptyPath;
    }
    return m_host + ":" + std::to_string(m_port);
}

std::string KxSim::portSettings() const {
    return "Type:RS232;Name:" + portName();
}

bool KxSim::send(const std::string& controlLine) {
    if (m_stdinFd < 0) {
        return false;
    }
    const std::string line = controlLine + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        // A pipe may take only part of the line, so the loop goes on from the first unwritten
        // byte.
        const ssize_t written = write(m_stdinFd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void KxSim::closeInput() {
    if (m_stdinFd >= 0) {
        close(m_stdinFd);
        m_stdinFd = -1;
    }
}

std::vector<std::string> KxSim::traceLines() const {
    return readLines(m_tracePath);
}

// With 12 lines in the trace the mark is 12, the index of the next line. Taken before an action
// and passed as from, it hides earlier matches.
std::size_t KxSim::traceMark() const {
    return traceLines().size();
}

bool KxSim::waitForTrace(const std::string& text, int timeoutMs, std::size_t from) const {
    return waitForTrace(
        [&text](const std::string& line) { return line.find(text) != std::string::npos; },
        timeoutMs, from);
}

bool KxSim::waitForTrace(const std::function<bool(const std::string&)>& pred, int timeoutMs,
                         std::size_t from) const {
    // The deadline is tested after a scan, so the trace is read at least once even with a time-out
    // of 0. Each round reads the whole file again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto lines = traceLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (pred(lines[i])) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool KxSim::waitForFrameTaken(const std::string& frameText, int timeoutMs, std::size_t from) const {
    if (!waitForTrace(frameText, timeoutMs, from)) {
        return false;
    }
    const auto lines = traceLines();
    // Finds the frame's own line so that an EOT of an earlier message does not count: a frame at
    // index 7 makes the search start at 8. The second wait gets the full timeoutMs again, so the
    // call can take about twice that.
    std::size_t frameLine = from;
    while (frameLine < lines.size() && lines[frameLine].find(frameText) == std::string::npos) {
        ++frameLine;
    }
    return waitForTrace("<- EOT", timeoutMs, frameLine + 1);
}

std::vector<std::string> KxSim::traceMatching(const std::string& text, std::size_t from) const {
    std::vector<std::string> found;
    const auto lines = traceLines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            found.push_back(lines[i]);
        }
    }
    return found;
}

std::string KxSim::output() {
    // The copy is made under the lock because the reader may be appending at the same time.
    std::lock_guard<std::mutex> lock(m_reader->mutex);
    return m_reader->text;
}

}  // namespace kxtest
