// The interface against the real driver and the simulated device: exitKX called from
// inside a status callback, and the example program's two sales.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api_test_support.h"
#include "support/kxsim_process.h"

using namespace kxapitest;

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Inside a runFresh child: starts kxsim (before the sandbox is entered), enters the
// sandbox and loads the library with the built driver. `port` gets the simulator's port
// settings, terminated.
::testing::AssertionResult openSession(kxtest::KxSim& sim, Sandbox& box, KxApi& api,
                                       std::vector<char>& port) {
    if (!sim.start()) {
        return ::testing::AssertionFailure() << "kxsim did not start: " << sim.lastError();
    }
    const std::string portSettings = sim.portSettings();
    box.enter();
    if (!api.load()) {
        return ::testing::AssertionFailure() << "the library did not load";
    }
    if (!preloadDriver(builtDriverLibrary())) {
        return ::testing::AssertionFailure() << "the driver did not load";
    }
    port.assign(portSettings.begin(), portSettings.end());
    port.push_back('\0');
    return ::testing::AssertionSuccess();
}

// initKX (after the caller's registration), login and pay-in enabled.
::testing::AssertionResult startSale(KxApi& api, std::vector<char>& port, char* initSettings,
                                     char* message) {
    short code = api.initKX(port.data(), initSettings, message);
    if (code == KX_STATUS_OK) {
        code = api.loginKX(1, 1, message);
    }
    if (code == KX_STATUS_OK) {
        code = api.enablePayinKX(message);
    }
    if (code != KX_STATUS_OK) {
        return ::testing::AssertionFailure() << "starting the sale: " << code << " " << message;
    }
    return ::testing::AssertionSuccess();
}

// What the status callback of the exit case saw and did.
KxApi* g_api = nullptr;
std::atomic<int> g_exitResult{-1};
std::atomic<bool> g_exitCalled{false};
char g_exitMessage[KX_MESSAGE_BUFFER_SIZE] = "";

void exitOnPaidIn(int amountOrRest, short, short) {
    if (amountOrRest > 0 && !g_exitCalled.exchange(true)) {
        char message[KX_MESSAGE_BUFFER_SIZE] = "";
        const short result = g_api->exitKX(message);
        std::memcpy(g_exitMessage, message, sizeof message);
        g_exitResult = result;
    }
}

TEST(DeviceSession, ExitFromInsideAStatusCallbackKeepsTheDriverLoaded) {
    Sandbox box;
    // The simulator is started inside the case's process: no process with threads forks.
    ASSERT_TRUE(runFresh([&] {
        kxtest::KxSim sim;
        KxApi api;
        std::vector<char> port;
        ASSERT_TRUE(openSession(sim, box, api, port));
        g_api = &api;
        char message[KX_MESSAGE_BUFFER_SIZE] = "";
        ASSERT_EQ(api.registerEvents23KX(exitOnPaidIn, noError, noCashLevel, noLevelWarning,
                                         noCashSession, message),
                  KX_STATUS_OK);
        ASSERT_TRUE(startSale(api, port, nullptr, message));
        ASSERT_TRUE(sim.send("insert 100"));
        ASSERT_TRUE(waitFor([] { return g_exitResult.load() != -1; }, 10000))
            << "no status event with an amount arrived";
        EXPECT_EQ(g_exitResult.load(), KX_STATUS_OK);
        EXPECT_STREQ(g_exitMessage, "Done");
        EXPECT_TRUE(
            box.logHasLine("kxlogic",
                           "CWirello::exit: NOT calling freeTheComLibrary since we're currently "
                           "processing (1) callback function(s) in that library."));
        EXPECT_TRUE(
            box.logMatching("kxlogic", "CWirello::exit: Calling freeTheComLibrary").empty());
        EXPECT_TRUE(box.logHasLine("kxapi", "exitKX: Ok! Returning 0 (KX_STATUS_OK): Done"));

        // The session is over; a new one starts with a new registration.
        EXPECT_EQ(api.exitKX(message), KX_STATUS_ERROR);
        EXPECT_STREQ(message, "Not initiated");
        ASSERT_EQ(api.registerEventsKX(noStatus, noError, noCashLevel, message), KX_STATUS_OK);
        ASSERT_EQ(api.initKX(port.data(), nullptr, message), KX_STATUS_OK) << message;
        EXPECT_EQ(api.exitKX(message), KX_STATUS_OK);
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::exit: Calling freeTheComLibrary"));
    }));
}

std::atomic<int> g_paidIn{0};

void recordPaidIn(int amountOrRest, short nStatus, short) {
    if (nStatus == 0 || nStatus == 3) {
        g_paidIn = amountOrRest;
    }
}

TEST(DeviceSession, LongTransactionIdReachesTheDriverSafely) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        kxtest::KxSim sim;
        KxApi api;
        std::vector<char> port;
        ASSERT_TRUE(openSession(sim, box, api, port));
        char message[KX_MESSAGE_BUFFER_SIZE] = "";
        ASSERT_EQ(api.registerEventsKX(recordPaidIn, noError, noCashLevel, message), KX_STATUS_OK);
        ASSERT_TRUE(startSale(api, port, nullptr, message));
        ASSERT_TRUE(sim.send("insert 1000"));
        ASSERT_TRUE(waitFor([] { return g_paidIn.load() == 1000; }, 5000));

        std::string id(5000, 'i');
        id.back() = 'Z';
        std::vector<char> transactId(id.begin(), id.end());
        transactId.push_back('\0');
        int rest = -1;
        EXPECT_EQ(api.payout2KX(500, 500, transactId.data(), &rest, message), KX_STATUS_OK)
            << message;
        EXPECT_EQ(rest, 0);
        EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Transaction Id: " + id));
        EXPECT_TRUE(box.logHasLine("kxapi",
                                   "payout2KX: Ok! Returning 0 (KX_STATUS_OK): "
                                   "amountRest=0: Done"));
        EXPECT_EQ(api.logoutKX(message), KX_STATUS_OK) << message;
        EXPECT_EQ(api.exitKX(message), KX_STATUS_OK) << message;
    }));
}

std::atomic<int> g_levelRecords{0};

void countLevelRecord(long, short, char*) {
    ++g_levelRecords;
}

// A session that stored every kind of shared text (verification reply, filter, device
// messages) and is still initiated when the library is unloaded: the unload ends it, and
// in the leak-checking builds runFresh fails the case if anything stays allocated.
TEST(DeviceSession, UnloadDuringASessionEndsItAndLeavesNothingAllocated) {
    Sandbox box;
    ASSERT_TRUE(runFresh([&] {
        kxtest::KxSim sim;
        KxApi api;
        std::vector<char> port;
        ASSERT_TRUE(openSession(sim, box, api, port));
        char message[KX_MESSAGE_BUFFER_SIZE] = "";
        char settings[] = "LevelWarningFilter:20240101:1;LoggSendEvents:1";
        ASSERT_EQ(api.registerEventsKX(recordPaidIn, noError, countLevelRecord, message),
                  KX_STATUS_OK);
        ASSERT_TRUE(startSale(api, port, settings, message));
        ASSERT_TRUE(sim.send("record 2000 low"));
        ASSERT_TRUE(waitFor([] { return g_levelRecords.load() == 1; }, 5000));

        api.unload();
        EXPECT_TRUE(box.logHasLine("kxlogic", "CKXLogics::~CKXLogics: Calling exitCom."));
        EXPECT_TRUE(box.logHasLine("kxlogic", "CKXLogics::~CKXLogics: exitCom ans=Done"));
        EXPECT_TRUE(box.logHasLine("kxapi", "C API Unloaded"));
    }));
}

// Runs a program with its output on a pipe; every "CONTROL: <line>" it prints goes to
// the simulator. Returns the exit status (-1 when it did not end in time) and the output.
int runRelayingControlLines(const std::vector<std::string>& argv, const Sandbox& box,
                            kxtest::KxSim& sim, std::string& output, int timeoutMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        box.enter();
        // The loader's path finds the driver also where the library's run path is not
        // searched (sanitizer builds).
        setenv("LD_LIBRARY_PATH", KX_LIB_DIR, 1);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string pending;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool open = true;
    while (open && std::chrono::steady_clock::now() < end) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0) {
            open = false;
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            output += line + "\n";
            const std::string marker = "CONTROL: ";
            if (line.rfind(marker, 0) == 0) {
                sim.send(line.substr(marker.size()));
            }
        }
    }
    close(pipeFds[0]);
    output += pending;
    int status = 0;
    if (open) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExampleProgram, CompletesBothSalesAgainstTheSimulator) {
    kxtest::KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    Sandbox box;
    std::string output;
    const int status =
        runRelayingControlLines({std::string(KX_BIN_DIR) + "/kx_sale_example", sim.portSettings()},
                                box, sim, output, 120000);
    EXPECT_EQ(status, 0) << output;
    for (const char* expected :
         {"loginKX(1, 1)                -> 0 (Done)", "device level 1 (1: verified)",
          "  status event: amount=500 status=0 mode=1",
          "  status event: amount=700 status=0 mode=1",
          "depositKX(\"sale-1\")          -> 0 (Done)",
          "  status event: amount=2000 status=0 mode=1",
          "amountDueKX(1250, \"sale-2\")  -> 0 (Done)", "change paid out: 750, rest not paid: 0",
          "  level-warning event: type=2 (Low) denomination=500",
          "exitKX                       -> 0 (Done)", "Both sales went through."}) {
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    }
    // The change went out as a payout of 7.50 keeping the 20.00 paid in.
    EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Amount Dispense: 750"));
    EXPECT_TRUE(box.logHasLine("kxlogic", "CWirello::doPayOut: Amount Deposit: 2000"));
}

}  // namespace
