// Private directories and files for the client tests.
//
// Every case has a scratch directory of its own, and its clients keep their fixed
// files (/tmp/kxpay and the others) in a private directory inside it instead of /tmp,
// through the clients' test-only variable KXCLIENTS_TEST_TMPDIR. So no case, and no
// other test run on the machine, shares them: the cases run in parallel.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxclienttest {

// The names of the clients' fixed files, as they stand under /tmp by default.
const std::vector<std::string>& clientTmpFileNames();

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

// The directory, inside a scratch directory, that the clients of one case use in
// place of /tmp (readable and writable by the user only, as /tmp is not).
class ClientTmpDir {
public:
    explicit ClientTmpDir(const ScratchDir& scratch);
    bool ok() const { return m_ok; }
    const std::string& path() const { return m_path; }
    // Where a client started with variable() keeps its fixed file name.
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // The environment entry that points the clients at this directory.
    std::pair<std::string, std::string> variable() const;

private:
    std::string m_path;
    bool m_ok = false;
};

// Writes content to path through a temporary name and a rename, so a reader never
// sees half a file.
bool writeFileAtomically(const std::string& path, const std::string& content);

// True when path exists (without following a link).
bool pathExists(const std::string& path);

}  // namespace kxclienttest
