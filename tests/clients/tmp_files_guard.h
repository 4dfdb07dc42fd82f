// Keeps the clients' fixed files under /tmp as they were before a test.
//
// On construction every named file that exists (a link included) is moved aside;
// on destruction whatever the test left under those names is removed and the saved
// files are moved back. The files are the same for every build tree on the machine,
// so the guard first takes an exclusive lock on /tmp/kxclients-tests.lock (released
// by the system when the process ends, also when it is killed); within one ctest run
// the resource lock "kx_client_tmp_files" keeps the tests apart as well.
#pragma once

#include <string>
#include <vector>

namespace kxclienttest {

// Every fixed /tmp file of the three clients.
const std::vector<std::string>& clientTmpFiles();

class TmpFilesGuard {
public:
    explicit TmpFilesGuard(const std::vector<std::string>& paths = clientTmpFiles());
    ~TmpFilesGuard();
    TmpFilesGuard(const TmpFilesGuard&) = delete;
    TmpFilesGuard& operator=(const TmpFilesGuard&) = delete;

    // False when a file could not be moved aside (the test should not go on).
    bool ok() const { return m_ok; }

private:
    struct Saved {
        std::string path;
        std::string savedAs;  // empty when nothing was there
    };
    std::vector<Saved> m_saved;
    bool m_ok = true;
    int m_lockFd = -1;
};

// A fresh directory under /tmp, removed with its content at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes content to path through a temporary name and a rename, so a reader never
// sees half a file.
bool writeFileAtomically(const std::string& path, const std::string& content);

// True when path exists (without following a link).
bool pathExists(const std::string& path);

}  // namespace kxclienttest
