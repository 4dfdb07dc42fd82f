// exitKX while the cash register's callbacks are behind: with a callback that
// sleeps and one that does not return at all, exitKX returns within its bound
// (doc/interface.md: about 4.5 s; asserted under three times that), says in the
// driver log how many messages it dropped, and the session starts again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "faults/library_session.h"

namespace {

using namespace kxhard;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kExitBound{4500};

enum class Callback { Sleeps, Blocks };

struct Case {
    const char* name;
    Callback callback;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {{"sleeping_callback", Callback::Sleeps},
                       {"blocking_callback", Callback::Blocks}};

// All text of the log files whose names start with `prefix` ("KX_": the
// driver log; "kxerror": the logic library's error log).
std::string logsNamed(const kxtest::TempDir& dir, const std::string& prefix) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("logs"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
    }
    return all;
}

class ExitBounds : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        prepareEnvironment(m_dir, "StatusOkTimeout=3\n", "LostConnectionTimeout=0\n");
        ASSERT_EQ(loadLibrary(api), "");
        ASSERT_TRUE(m_sim.start(
            {"--heartbeat-ms", "0", "--answer-ms", "2", "--start-ms", "5", "--gap-ms", "1"}))
            << m_sim.lastError();
    }
    void TearDown() override {
        Recorder::instance().release();
        Recorder::instance().setSlowMs(0);
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        api.exitKX(message);
        m_sim.stop();
        std::filesystem::current_path(KX_BINARY_DIR);
    }

    void startSession() {
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        ASSERT_EQ(registerRecorder(api, message), KX_STATUS_OK) << message;
        std::string port = m_sim.portSettings();
        ASSERT_EQ(api.initKX(port.data(), nullptr, message), KX_STATUS_OK) << message;
        ASSERT_EQ(api.loginKX(1, 2, message), KX_STATUS_OK) << message;
    }

    void control(const std::string& line) {
        const std::size_t from = m_sim.traceMark();
        ASSERT_TRUE(m_sim.send(line));
        ASSERT_TRUE(m_sim.waitForTrace(">> " + line, 5000, from)) << line;
    }

    bool statusEventWith(long long amountAtLeast, std::size_t from) {
        return Recorder::instance().waitFor(
            [amountAtLeast](const Event& e) { return e.kind == 's' && e.a >= amountAtLeast; }, 5000,
            from);
    }

    kxtest::TempDir m_dir;
    kxtest::KxSim m_sim;
    KxApi api;
};

TEST_P(ExitBounds, ExitReturnsInBoundDropsTheRestAndTheSessionStartsAgain) {
    startSession();
    std::size_t from = Recorder::instance().size();
    control("insert 100");
    ASSERT_TRUE(statusEventWith(100, from));

    std::string many = "insert";
    for (int i = 0; i < 60; ++i) {
        many += " 1";
    }
    if (GetParam().callback == Callback::Sleeps) {
        // 60 messages: 6 s of callbacks, more than the stop waits for (2 s) even when
        // the device took seconds to send them all on a loaded machine.
        Recorder::instance().setSlowMs(100);
        const std::size_t mark = m_sim.traceMark();
        control(many);
        ASSERT_TRUE(m_sim.waitForTrace("-> frame \"a00000160", 10000, mark));
    } else {
        Recorder::instance().hold();
        control("insert 5");
        ASSERT_TRUE(Recorder::instance().waitHeld(5000));
        control(many);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    const auto start = Clock::now();
    const short code = api.exitKX(message);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    std::printf("[ measure  ] %s: exitKX returned %d after %ld ms\n", GetParam().name, code, ms);
    EXPECT_EQ(code, KX_STATUS_OK) << message;
    EXPECT_LT(ms, 3 * kExitBound.count());
    const std::string log = logsNamed(m_dir, "KX_");
    EXPECT_NE(log.find("C_FuncDispatcher: delivery stopped: "), std::string::npos)
        << "no line naming the drop";
    if (GetParam().callback == Callback::Blocks) {
        EXPECT_NE(log.find("1 callback still running after 2000 ms"), std::string::npos);
    }

    // The held callback returns into the libraries after the stop, and the
    // process goes on: a new session works.
    Recorder::instance().release();
    Recorder::instance().setSlowMs(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    startSession();
    from = Recorder::instance().size();
    control("insert 10");
    EXPECT_TRUE(statusEventWith(10, from)) << [&] {
        std::string all;
        for (const Event& e : Recorder::instance().events()) {
            all += std::string(1, e.kind) + " " + std::to_string(e.a) + " " + std::to_string(e.b) +
                   "\n";
        }
        for (const std::string& line : m_sim.traceLines()) {
            all += line + "\n";
        }
        return all;
    }();
}

// A cash register callback that throws: the logic library's message function
// catches it and logs it, the process goes on and so do the next events.
TEST_F(ExitBounds, CallbackThatThrowsIsCaughtAndTheNextEventArrives) {
    startSession();
    Recorder::instance().throwOnNextStatus();
    control("insert 10");
    std::size_t from = Recorder::instance().size();
    const auto logged = [&] {
        return logsNamed(m_dir, "kxerror")
                   .find(
                       "ckxlogics.callbackfunc: exception caught: cash register callback failed") !=
               std::string::npos;
    };
    for (int i = 0; i < 100 && !logged(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logged()) << "no error line for the exception";
    control("insert 20");
    EXPECT_TRUE(statusEventWith(30, from));
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    EXPECT_EQ(api.disablePayinKX(message), KX_STATUS_OK) << message;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ExitBounds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
