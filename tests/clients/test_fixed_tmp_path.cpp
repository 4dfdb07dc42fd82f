// The clients' fixed files: /tmp by default; the test-only directory in its place only
// when KXCLIENTS_TEST_TMPDIR is set and not empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "clients/fixed_tmp_file.h"

namespace {

// As the man pages name it.
const char* const kVariable = "KXCLIENTS_TEST_TMPDIR";

// One row of the table. A null variable and an empty one are separate cases: the first removes the
// environment variable, the second sets it to "".
struct PathCase {
    const char* name;
    const char* variable;  // null: unset
    const char* file;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case prints its name
// instead of raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

const PathCase kPathCases[] = {
    {"UnsetGivesTmpCommandFile", nullptr, "kxpay", "/tmp/kxpay"},
    {"UnsetGivesTmpMenuLog", nullptr, "kovantrix2.log", "/tmp/kovantrix2.log"},
    {"EmptyGivesTmp", "", "valuepayed", "/tmp/valuepayed"},
    {"SetGivesTestDirectory", "/run/kxtest.1", "kx_cashlevel.log",
     "/run/kxtest.1/kx_cashlevel.log"},
};

// The environment belongs to the whole process, so each case puts back what it found; otherwise
// later tests would inherit its directory.
class FixedTmpPathTable : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        const char* old = std::getenv(kVariable);
        m_hadValue = old != nullptr;
        // Copied because a later setenv may invalidate the pointer from getenv; null must not
        // reach std::string.
        m_oldValue = old != nullptr ? old : "";
    }
    void TearDown() override {
        if (m_hadValue) {
            setenv(kVariable, m_oldValue.c_str(), 1);
        } else {
            // Setting "" here would leave the variable present where it had been absent.
            unsetenv(kVariable);
        }
    }

private:
    bool m_hadValue = false;
    std::string m_oldValue;
};

TEST_P(FixedTmpPathTable, NamesTheFile) {
    const PathCase& c = GetParam();
    if (c.variable == nullptr) {
        unsetenv(kVariable);
    } else {
        setenv(kVariable, c.variable, 1);
    }
    EXPECT_EQ(fixedTmpPath(c.file), c.expected);
}

// The row's name becomes part of the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, FixedTmpPathTable, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
