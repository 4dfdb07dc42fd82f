/*
 * Moves a set of fixed files out of the way for a test and puts them back afterwards, under a
 * machine-wide file lock. The guard's constructor takes the lock first, then restores what killed
 * runs left behind, and only then renames the present files; its destructor undoes the renames
 * before giving up the lock. Saved names end in the process id, which is how a later run tells an
 * orphan from a file still in use.
 */
#include "clients/tmp_files_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kxclienttest {

const std::vector<std::string>& clientTmpFiles() {
    static const std::vector<std::string> files = {"/tmp/kxpay", "/tmp/valuepayed",
                                                   "/tmp/kx_cashlevel.log", "/tmp/kovantrix2.log",
                                                   "/tmp/kovantrix.log"};
    return files;
}

bool pathExists(const std::string& path) {
    struct stat info {};
    // lstat makes a dangling link count as existing, so it is moved aside too.
    return ::lstat(path.c_str(), &info) == 0;
}

namespace {

// A run that was killed (a time-out) left its saved files behind: put each one back
// where nothing else is, before saving anew.
void recoverOrphans(const std::vector<std::string>& paths) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().string();
        for (const std::string& path : paths) {
            const std::string prefix = path + ".kxtest-saved-";
            if (name.rfind(prefix, 0) != 0) {
                continue;
            }
            const std::string pid = name.substr(prefix.size());
            // For /tmp/kxpay.kxtest-saved-4711 the pid is 4711. Signal 0 delivers nothing and
            // succeeds if that process exists, so its file is left alone.
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
                ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0) {
                continue;
            }
            if (!pathExists(path)) {
                std::rename(name.c_str(), path.c_str());
            }
        }
    }
}

}  // namespace

TmpFilesGuard::TmpFilesGuard(const std::vector<std::string>& paths) {
    m_lockFd = ::open("/tmp/kxclients-tests.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
    bool locked = false;
    // Another build tree's client tests may hold it for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    // A blocking flock could not keep the deadline, hence the polling. If open failed, the loop is
    // skipped and the guard is not ok.
    while (m_lockFd >= 0 && !locked && std::chrono::steady_clock::now() < deadline) {
        locked = ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!locked) {
        m_ok = false;
        return;
    }
    recoverOrphans(paths);
    for (const std::string& path : paths) {
        Saved saved{path, std::string()};
        if (pathExists(path)) {
            saved.savedAs = path + ".kxtest-saved-" + std::to_string(::getpid());
            if (std::rename(path.c_str(), saved.savedAs.c_str()) != 0) {
                m_ok = false;
                // An empty savedAs together with m_ok false keeps the destructor from deleting the
                // file that could not be moved.
                saved.savedAs.clear();
            }
        }
        m_saved.push_back(saved);
    }
}

TmpFilesGuard::~TmpFilesGuard() {
    for (const Saved& saved : m_saved) {
        if (pathExists(saved.path) && (!saved.savedAs.empty() || m_ok)) {
            ::unlink(saved.path.c_str());
        }
        if (!saved.savedAs.empty()) {
            std::rename(saved.savedAs.c_str(), saved.path.c_str());
        }
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/kxclienttest-XXXXXX";
    // mkdtemp writes the final name into the array; on failure m_path stays empty.
    if (::mkdtemp(pattern) != nullptr) {
        m_path = pattern;
    }
}

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
    // Being in the same directory keeps the rename within one filesystem, where it replaces the
    // target in one step.
    const std::string temporary = path + ".kxtest-new-" + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << content;
        if (!file) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace kxclienttest
