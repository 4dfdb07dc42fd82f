/*
 * Creates and removes the private directories in which the client tests run. A ScratchDir owns a
 * uniquely named directory; a ClientTmpDir only makes "tmp" inside it and relies on the ScratchDir
 * for removal, so it must not outlive it. Failures leave an empty path or a false ok(), which a
 * test has to check first.
 */
#include "clients/scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kxclienttest {

const std::vector<std::string>& clientTmpFileNames() {
    static const std::vector<std::string> names = {"kxpay", "valuepayed", "kx_cashlevel.log",
                                                   "kovantrix2.log", "kovantrix.log"};
    return names;
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/kxclienttest-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
        m_path = pattern;
    }
}

ScratchDir::~ScratchDir() {
    // The path is empty when mkdtemp failed, and then there is nothing to remove. The error_code
    // keeps remove_all from throwing a file system error out of the destructor.
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

ClientTmpDir::ClientTmpDir(const ScratchDir& scratch) {
    if (scratch.path().empty()) {
        return;
    }
    m_path = scratch.file("tmp");
    m_ok = ::mkdir(m_path.c_str(), 0700) == 0;
}

std::pair<std::string, std::string> ClientTmpDir::variable() const {
    return {"KXCLIENTS_TEST_TMPDIR", m_path};
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
    // The temporary file lies beside its target because rename cannot cross file systems.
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
