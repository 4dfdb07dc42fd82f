/*
 * Gives the driver tests a private directory with its own configuration and logs, set up before
 * ordinary static objects exist, and records what the driver reports through its callback. The
 * early set-up leaves the path in a global buffer, from which the environment object later derives
 * the files it writes and reads. The recorder is one shared object: driver calls add to it under a
 * mutex and wake the tests waiting on its condition variable. The remaining helpers build request
 * and answer texts, count descriptors and threads, and poll for a condition.
 */
#include "driver_test_support.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace drivertest {

namespace {

// The driver library logs while it is being loaded, so the private
// environment has to exist before any static object is made: this runs ahead
// of the default-priority initialisers.
char g_testDir[512] = "";
// Constant-initialised like g_testDir, so both are usable in the early constructor; a
// namespace-scope std::string would not be constructed yet.
constexpr const char* kDirStem = "/kxdriver-";

// A non-zero return stops the nftw walk. FTW_DEPTH delivers a directory after its contents, so it
// is empty when removed, and FTW_PHYS keeps the walk from following symbolic links.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

void removeTestDir() {
    // Only ever the directory made below; KX_TEST_KEEP_DIR keeps it for a look.
    if (!std::getenv("KX_TEST_KEEP_DIR") && g_testDir[0] == '/' &&
        std::strstr(g_testDir, kDirStem)) {
        ::nftw(g_testDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// No test is running yet, so a failure here only leaves g_testDir empty; the DriverEnvironment
// constructor reports it later.
__attribute__((constructor(101))) void makeTestEnvironment() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored: the path must stay valid after the chdir below, and
    // removeTestDir deletes only absolute ones.
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    const std::string pattern = base + kDirStem + "XXXXXX";
    // The terminator needs a place too: 511 characters fit into the 512 bytes, 512 do not.
    if (pattern.size() >= sizeof(g_testDir)) {
        return;
    }
    std::memcpy(g_testDir, pattern.c_str(), pattern.size() + 1);
    if (!::mkdtemp(g_testDir)) {
        // Otherwise the unexpanded pattern would pass for a directory.
        g_testDir[0] = '\0';
        return;
    }
    const std::string dir = g_testDir;
    ::mkdir((dir + "/config").c_str(), 0755);
    ::mkdir((dir + "/logs").c_str(), 0755);
    ::setenv("KXCONFIG", (dir + "/config").c_str(), 1);
    ::setenv("KXLOGS", (dir + "/logs").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("LOGFILE");
    ::unsetenv("KOVANTRIX");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything else runs.
    std::ofstream(dir + "/config/wirello.ini") << kQuietIni;
    // Exit handlers run in reverse order, so static objects constructed after this point are
    // destroyed before the directory goes.
    std::atexit(removeTestDir);
    if (::chdir(g_testDir) != 0) {
        std::fprintf(stderr, "cannot change into %s\n", g_testDir);
    }
}

std::string weekday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return names[local.tm_wday];
}

// A missing file gives an empty string, just as an empty one does; protocolLogExists tells the two
// apart for the protocol log.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int countEntries(const char* path) {
    DIR* dir = ::opendir(path);
    if (!dir) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

}  // namespace

DriverEnvironment& DriverEnvironment::instance() {
    static DriverEnvironment environment;
    return environment;
}

DriverEnvironment::DriverEnvironment() : m_dir(g_testDir) {
    if (m_dir.empty()) {
        ADD_FAILURE() << "no private test directory";
    }
}

void DriverEnvironment::writeIni(const std::string& content) const {
    std::ofstream(configDir() + "/wirello.ini") << content;
}

std::string DriverEnvironment::driverLog() const {
    return readFile(logDir() + "/KX_" + weekday() + ".log");
}
std::string DriverEnvironment::protocolLog() const {
    return readFile(logDir() + "/KXProt_" + weekday() + ".log");
}
bool DriverEnvironment::protocolLogExists() const {
    struct stat info {};
    return ::stat((logDir() + "/KXProt_" + weekday() + ".log").c_str(), &info) == 0;
}

Recorder& Recorder::instance() {
    static Recorder recorder;
    return recorder;
}

// A null message only counts as a raise and is always answered true. A text goes through the hooks
// first and is stored afterwards, so once waitFor sees it, its hooks have finished.
bool Recorder::callback(unsigned char* message) {
    Recorder& self = instance();
    if (message == nullptr) {
        {
            std::lock_guard<std::mutex> lock(self.m_mutex);
            ++self.m_raised;
            self.m_raiseThreads.insert(static_cast<long>(::syscall(SYS_gettid)));
        }
        self.m_changed.notify_all();
        return true;
    }
    const std::string text(reinterpret_cast<const char*>(message));
    std::function<void(const std::string&)> hook;
    std::function<void(const unsigned char*)> rawHook;
    {
        // The hooks are copied under the lock but run outside it, so a hook may call the
        // recorder's own methods without deadlocking.
        std::lock_guard<std::mutex> lock(self.m_mutex);
        hook = self.m_hook;
        rawHook = self.m_rawHook;
    }
    if (rawHook) {
        rawHook(message);
    }
    if (hook) {
        hook(text);
    }
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_messages.push_back(text);
    }
    self.m_changed.notify_all();
    // Read after the hooks, so a hook that calls setTwoStep already changes the answer to this
    // message.
    std::lock_guard<std::mutex> lock(self.m_mutex);
    return !self.m_twoStep;
}

// Hooks and the two-step mode survive a clear.
void Recorder::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_raised = 0;
    m_raiseThreads.clear();
}

void Recorder::setTwoStep(bool twoStep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_twoStep = twoStep;
}

std::size_t Recorder::raised() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raised;
}

std::size_t Recorder::raiseThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raiseThreads.size();
}

bool Recorder::waitForRaised(std::size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_raised >= n; });
}

std::vector<std::string> Recorder::messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::size_t Recorder::count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

// Here n is the total since the last clear, not the number of new messages: with two stored,
// waitFor(3) waits for one more. False means the time ran out first.
bool Recorder::waitFor(std::size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_messages.size() >= n; });
}

void Recorder::setRawHook(std::function<void(const unsigned char*)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawHook = std::move(hook);
}

// An empty function removes the hook, but a callback that has already copied the old one may still
// run it.
void Recorder::setHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

// Each field is preceded by the separator: 'C' with "1" and "2" gives C, \x1c, 1, \x1c, 2, and no
// fields give the letter alone.
std::string req(char letter, const std::vector<std::string>& fields) {
    std::string out(1, letter);
    for (const std::string& f : fields) {
        out += '\x1c';
        out += f;
    }
    return out;
}

std::string answerOf(char letter, char digit) {
    return std::string(1, letter) + '\x1c' + digit;
}
std::string errorAnswerOf(const std::string& text) {
    return std::string("X\x1c") + text;
}

int openDescriptorCount() {
    return countEntries("/proc/self/fd") - 1;
}  // less the one opendir holds
int threadCount() {
    return countEntries("/proc/self/task");
}

int settledThreadCount() {
    // The count has settled once it stops falling.
    int count = threadCount();
    // Counts of 7, 6, 5, 5 return 5 at the second 5. A rise also ends the loop with the lower
    // count, and 200 rounds bound the wait.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int now = threadCount();
        if (now >= count) {
            return count;
        }
        count = now;
    }
    return count;
}

bool eventually(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it gets at least one try even with a timeout
    // of 0.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace drivertest
