// Points HOME, KXLOGS and KXCONFIG at a private directory before any static
// object of the library is constructed (the session object logs its load
// banner during static construction), and removes it after the last one is
// destroyed. The test fixtures then give each case directories of its own.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

class ProcessEnvironment {
public:
    ProcessEnvironment() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kxlogic-proc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_root = pattern;
        ::setenv("HOME", m_root.c_str(), 1);
        ::setenv("KXLOGS", m_root.c_str(), 1);
        ::setenv("KXCONFIG", m_root.c_str(), 1);
        ::unsetenv("LOGFILE");
    }
    ~ProcessEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

private:
    std::string m_root;
};

__attribute__((init_priority(101))) ProcessEnvironment g_processEnvironment;

}  // namespace
