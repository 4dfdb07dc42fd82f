// The interface table of the test-support library: it names every function that
// kxlogics.h declares, and the loader binds each of them in the built library.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/kxlogics_api.h"
#include "support/kxsim_process.h"

namespace {

// The names of the functions that kxlogics.h declares ("KXLOGICS_API short NAME(").
std::set<std::string> headerFunctions() {
    std::ifstream in(KX_SOURCE_DIR "/include/kxlogics.h");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::string declaration = "KXLOGICS_API short ";
    std::set<std::string> names;
    for (std::size_t at = header.find(declaration); at != std::string::npos;
         at = header.find(declaration, at + 1)) {
        std::size_t end = at + declaration.size();
        while (end < header.size() &&
               (std::isalnum(static_cast<unsigned char>(header[end])) || header[end] == '_')) {
            ++end;
        }
        if (end < header.size() && header[end] == '(') {
            names.insert(header.substr(at + declaration.size(), end - at - declaration.size()));
        }
    }
    return names;
}

TEST(KxApiTable, NamesEveryFunctionOfTheHeaderOnce) {
    const std::set<std::string> declared = headerFunctions();
    ASSERT_FALSE(declared.empty()) << "no declarations read from kxlogics.h";
    const std::set<std::string> table(kxtest::kKxApiNames.begin(), kxtest::kKxApiNames.end());
    EXPECT_EQ(table.size(), kxtest::kKxApiNames.size()) << "a name stands twice in the table";
    EXPECT_EQ(table, declared);
}

TEST(KxApiTable, LoaderBindsEveryFunctionOfTheBuiltLibrary) {
    // The library writes its load banner under $KXLOGS: keep it in a directory of its own.
    kxtest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    setenv("HOME", dir.path().c_str(), 1);
    setenv("KXLOGS", dir.path().c_str(), 1);
    setenv("KXCONFIG", dir.path().c_str(), 1);
    unsetenv("LOGFILE");
    unsetenv("KOVANTRIX");

    kxtest::KxApi api;
    ASSERT_EQ(kxtest::loadKxApi(KX_LIB_DIR, api), "");
    std::size_t bound = 0;
#define KXTEST_EXPECT_BOUND(name)                       \
    EXPECT_NE(api.name, nullptr) << #name " not bound"; \
    ++bound;
    KXTEST_API_FUNCTIONS(KXTEST_EXPECT_BOUND)
#undef KXTEST_EXPECT_BOUND
    EXPECT_EQ(bound, kxtest::kKxApiNames.size());

    // A bound function is the library's own: before initKX it says so.
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
    EXPECT_STREQ(message, "Not initiated");
}

TEST(KxApiTable, LoaderReportsALibraryThatIsNotThere) {
    kxtest::KxApi api;
    const std::string error = kxtest::loadKxApi("/nonexistent-kx-lib-dir", api);
    EXPECT_NE(error.find("libwirello.so.1"), std::string::npos) << error;
    EXPECT_EQ(api.initKX, nullptr);
}

}  // namespace
