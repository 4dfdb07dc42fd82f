// The shared library as the logic library loads it: only the four entry
// points are visible, and they start, serve and stop the driver.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>

#include "driver_test_support.h"
#include "fake_device.h"

using namespace drivertest;

namespace {

using initiate2_fn = void (*)(bool (*)(unsigned char*), char*, char*, short*);
using request_fn = void (*)(char*, char*);
using dini_fn = void (*)();

std::string libraryPath() {
    return std::string(KX_LIB_DIR) + "/libwirello.so.1";
}

}  // namespace

TEST(SharedLibrary, ExportsOnlyTheEntryPoints) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached only
    // through this handle.
    void* library = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : {"kx_initiate", "kx_initiate2", "kx_002", "kx_dini"}) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    // A lookup through the handle covers the library and its dependencies, not the test program,
    // so driver objects linked into the program itself can't be found here by mistake.
    for (const char* name : {"theWirello", "theProtocol", "thePort", "C_FuncDispatcher",
                             "KX_Status", "getSettingsTag", "GetPrivateProfileInt"}) {
        EXPECT_EQ(::dlsym(library, name), nullptr) << name;
    }
    ::dlclose(library);
}

TEST(SharedLibrary, StartRequestStopThroughTheEntryPoints) {
    DriverEnvironment::instance().writeIni(kQuietIni);
    void* library = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto initiate2 = reinterpret_cast<initiate2_fn>(::dlsym(library, "kx_initiate2"));
    auto request = reinterpret_cast<request_fn>(::dlsym(library, "kx_002"));
    auto dini = reinterpret_cast<dini_fn>(::dlsym(library, "kx_dini"));
    ASSERT_TRUE(initiate2 && request && dini);

    FakeDevice device;
    std::string name = device.portName();
    char answer[64] = "";
    // Starts at a value other than 0, so a start that never writes its result fails the check
    // below.
    short result = -1;
    Recorder::instance().clear();
    initiate2(&Recorder::callback, name.data(), answer, &result);
    ASSERT_EQ(result, 0) << answer;
    ASSERT_TRUE(device.accept());
    ASSERT_TRUE(device.sendMessage("a0000000001"));
    ASSERT_TRUE(Recorder::instance().waitFor(1));

    std::string text = "h";
    // The request waits for the device, which this thread plays, so it needs a thread of its own.
    // It writes into answer by reference; the buffer may be read only after the join.
    std::thread requester([&] { request(text.data(), answer); });
    std::string frame;
    EXPECT_TRUE(device.serveRequest(frame));
    requester.join();
    EXPECT_EQ(frame, "H");
    EXPECT_EQ(std::string(answer), answerOf('h', '0'));
    // The driver has to be stopped before the library is closed, or its threads could be left
    // running code that is no longer mapped.
    dini();
    ::dlclose(library);
}
