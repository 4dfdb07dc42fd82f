/*
 * Sets up what a benchmark run needs around the library: a throwaway directory with its own
 * settings, a simulator child process driven over pipes, and function pointers resolved at run
 * time. makeEnvironment() changes the environment and working directory of the whole process, so
 * it belongs before anything that reads them, and cleanup() undoes only the directory. A Simulator
 * is started once, yields its port settings from the child's first output line, and then takes
 * control lines until stop(). The process figures are read from the system on each call.
 */
#include "bench/bench_process.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kxbench {

namespace fs = std::filesystem;

std::string makeEnvironment(const std::string& operationSection, bool logsOff) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxbench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::string dir = pattern;
    fs::create_directories(dir + "/logs");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next step.
    std::ofstream(dir + "/kxlogics.ini")
        << "[Operation]\n"
        << operationSection << "\n[Logging]\nLogDebug=0\n"
        << (logsOff
                ? "LoggSendEvents=0\nLogCRToCAPI=0\nLogCAPIToCR=0\nLogComToCAPI=0\nLogCAPIToCom=0\n"
                : "");
    std::ofstream(dir + "/wirello.ini") << "[Operation]\nLostConnectionTimeout=0\n";
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("KXLOGS", (dir + "/logs").c_str(), 1);
    ::setenv("KXCONFIG", dir.c_str(), 1);
    ::unsetenv("LOGFILE");
    ::unsetenv("KOVANTRIX");
    fs::current_path(dir);
    return dir;
}

void cleanup(const std::string& dir) {
    std::error_code error;
    // Leaves the directory before deleting it; with the error code, failures here don't throw.
    fs::current_path("/", error);
    fs::remove_all(dir, error);
}

Simulator::~Simulator() {
    stop();
}

bool Simulator::start(const std::string& binDir, const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        return false;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        // These strings must outlive argv, which only points into them until execv replaces the
        // process.
        std::vector<std::string> all = {binDir + "/kxsim"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("--exit-on-eof");
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    // First line: "listening on HOST:PORT" or "pty PATH".
    std::string line;
    char c = 0;
    pollfd fd{m_out, POLLIN, 0};
    // Reads single bytes so nothing after the newline is consumed. The 10 seconds apply to each
    // byte, not to the whole line.
    while (::poll(&fd, 1, 10000) == 1 && ::read(m_out, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    if (line.rfind("listening on ", 0) == 0) {
        m_portSettings = "Type:RS232;Name:" + line.substr(13);
    } else if (line.rfind("pty ", 0) == 0) {
        m_portSettings = "Type:RS232;Name:" + line.substr(4);
    } else {
        std::fprintf(stderr, "kxsim did not start: \"%s\"\n", line.c_str());
        return false;
    }
    return true;
}

bool Simulator::send(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Waits until the child has ended, leaving no zombie. Resetting each member to -1 makes a second
// call, such as the destructor's, harmless.
void Simulator::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    if (m_out >= 0) {
        ::close(m_out);
        m_out = -1;
    }
}

template <typename Fn>
void bind(void* library, Fn& fn, const char* name, std::string& error) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    // Keeps the first missing name only; later lookups still run.
    if (!fn && error.empty()) {
        error = std::string("missing export ") + name;
    }
}

std::string loadApi(const std::string& libDir, Api& api) {
    // RTLD_GLOBAL exposes the driver's symbols to libraries loaded after it, hence the order.
    if (!dlopen((libDir + "/libwirello.so.1").c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        return dlerror();
    }
    void* library = dlopen((libDir + "/libkxlogics.so.2").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return dlerror();
    }
    std::string error;
    bind(library, api.initKX, "initKX", error);
    bind(library, api.registerEvents23KX, "registerEvents23KX", error);
    bind(library, api.exitKX, "exitKX", error);
    bind(library, api.loginKX, "loginKX", error);
    bind(library, api.logoutKX, "logoutKX", error);
    bind(library, api.isOpenKX, "isOpenKX", error);
    bind(library, api.infoKX, "infoKX", error);
    bind(library, api.enablePayinKX, "enablePayinKX", error);
    bind(library, api.disablePayinKX, "disablePayinKX", error);
    bind(library, api.askPayout2KX, "askPayout2KX", error);
    bind(library, api.amountDueKX, "amountDueKX", error);
    bind(library, api.changeKX, "changeKX", error);
    bind(library, api.resetKX, "resetKX", error);
    return error;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time over all threads: 1.25 s and 0.5 s give 1.75.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            // Skips the 8 characters of "Threads:"; atoi ignores the whitespace before the number.
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

}  // namespace kxbench
