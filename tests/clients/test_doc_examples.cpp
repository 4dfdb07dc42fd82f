// The examples of the README, the man pages and doc/getting-started.md, run as they are written:
// each block is pasted into an interactive shell on a pseudo-terminal (with job control, as a
// user's terminal has), against kxsim on a free port. What the text around a block asks the reader
// to type (menu keys, control lines) is typed as well. Every example block of those documents must
// be run by one of these cases (of getting-started.md: the sale by hand and the device check;
// building, installing and compiling are not run).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "clients/client_process.h"
#include "clients/scratch_dir.h"

extern char** environ;

using namespace kxclienttest;

namespace {

const std::string SOURCE = KX_SOURCE_DIR;
const std::string BIN = KX_BIN_DIR;
const std::string LIB = std::string(KX_BINARY_DIR) + "/lib";
const std::string DOC_PORT = "127.0.0.1:2101";

using Clock = std::chrono::steady_clock;

// An interactive bash on a pseudo-terminal: what a user pastes into a terminal.
class PtyShell {
public:
    PtyShell() = default;
    PtyShell(const PtyShell&) = delete;
    PtyShell& operator=(const PtyShell&) = delete;

    ~PtyShell() {
        if (m_pid > 0) {
            // A hang-up ends the shell, and the shell hangs up its jobs.
            ::kill(m_pid, SIGHUP);
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                pump(50);
            }
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    bool start(const std::map<std::string, std::string>& env, const std::string& workDir) {
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos) {
                variables[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        for (const auto& [name, value] : env) {
            variables[name] = value;
        }
        std::vector<std::string> texts;
        for (const auto& [name, value] : variables) {
            texts.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& text : texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        struct winsize size {};
        size.ws_row = 50;
        size.ws_col = 200;
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid < 0) {
            return false;
        }
        if (m_pid == 0) {
            if (::chdir(workDir.c_str()) != 0) {
                ::_exit(126);
            }
            char* const argv[] = {
                const_cast<char*>("bash"),        const_cast<char*>("--norc"),
                const_cast<char*>("--noprofile"), const_cast<char*>("--noediting"),
                const_cast<char*>("-i"),          nullptr};
            ::execve("/bin/bash", argv, envp.data());
            ::_exit(127);
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Types text (a pasted block, or keys) into the terminal.
    bool type(const std::string& text) {
        std::size_t done = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (done < text.size() && Clock::now() < deadline) {
            const ssize_t count = ::write(m_master, text.data() + done, text.size() - done);
            if (count > 0) {
                done += static_cast<std::size_t>(count);
            } else {
                pump(10);
            }
        }
        return done == text.size();
    }

    // Waits until the terminal shows text at or after `from`; moves `from` past it.
    // The deadline only guards against a hang.
    bool waitFor(const std::string& text, std::size_t& from, int timeoutMs = 30000) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::size_t at = m_out.find(text, from);
            if (at != std::string::npos) {
                from = at + text.size();
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            pump(50);
        }
    }

    bool waitFor(const std::string& text) { return waitFor(text, m_mark); }

    // Reads what the terminal shows for a while.
    void collectFor(int ms) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            pump(20);
        }
    }

    const std::string& out() const { return m_out; }
    std::size_t& mark() { return m_mark; }

private:
    void pump(int timeoutMs) {
        struct pollfd fd {
            m_master, POLLIN, 0
        };
        if (::poll(&fd, 1, timeoutMs) > 0) {
            char buffer[4096];
            for (;;) {
                const ssize_t count = ::read(m_master, buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                m_out.append(buffer, static_cast<std::size_t>(count));
            }
        }
    }

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_out;
    std::size_t m_mark = 0;  // where the next waitFor(text) starts looking
};

// The indented code blocks of a Markdown document under the "## " headings that
// `wanted` accepts (subsections included), without their indentation.
std::vector<std::string> exampleBlocks(const std::string& path,
                                       const std::function<bool(const std::string&)>& wanted) {
    std::ifstream file(path);
    std::vector<std::string> blocks;
    std::string line;
    std::string block;
    bool inside = false;
    const auto flush = [&] {
        if (!block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    };
    while (std::getline(file, line)) {
        if (line.rfind("## ", 0) == 0) {
            flush();
            inside = wanted(line.substr(3));
            continue;
        }
        if (inside && line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else {
            flush();
        }
    }
    flush();
    return blocks;
}

std::vector<std::string> manPageExamples(const std::string& page) {
    return exampleBlocks(SOURCE + "/doc/man/" + page + ".md", [](const std::string& heading) {
        return heading == "EXAMPLE" || heading == "EXAMPLES";
    });
}

// True when a listener could take `port` on the loopback address now.
bool portIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A free port below the range the kernel hands out to outgoing connections and
// to listeners on port 0. An example binds its port again long after it was
// chosen (kxsim started a second time in the same shell); a port of that range
// may by then be the local end of another test's connection, and kxsim would
// find it in use.
int freePort() {
    int first = 32768;
    int last = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> first >> last) || first <= 1025) {
        first = 32768;
    }
    const int low = first > 10001 ? 10000 : 1024;
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(low, first - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = ports(pick);
        if (portIsFree(port)) {
            return port;
        }
    }
    return 0;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++found;
    }
    return found;
}

class DocExamples : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(tmp.ok()) << "no private directory for the clients' fixed files";
        port = freePort();
        ASSERT_GT(port, 0);
        ASSERT_EQ(::mkdir(scratch.file("logs").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(scratch.file("config").c_str(), 0700), 0);
    }

    // The example as this test runs it: the programs of this build, a free port, the
    // example's own files in the scratch dir, and the clients' fixed files in the
    // directory that the clients of this test use in place of /tmp.
    std::string adapt(std::string text) const {
        replaceAll(text, "build/bin/", BIN + "/");
        replaceAll(text, DOC_PORT, "127.0.0.1:" + std::to_string(port));
        for (const char* name : {"kxsim.trace", "kxsim.in", "kxdevice"}) {
            replaceAll(text, std::string("/tmp/") + name, scratch.file(name));
        }
        for (const std::string& name : clientTmpFileNames()) {
            replaceAll(text, "/tmp/" + name, tmp.file(name));
        }
        return text;
    }

    bool startShell(PtyShell& shell) const {
        return shell.start({{"PATH", BIN + ":/usr/local/bin:/usr/bin:/bin"},
                            {"LD_LIBRARY_PATH", LIB},
                            {"HOME", scratch.path()},
                            {"KXLOGS", scratch.file("logs")},
                            {"KXCONFIG", scratch.file("config")},
                            {"KOVANTRIX", ""},
                            tmp.variable(),
                            {"TERM", "dumb"},
                            {"PS1", "$ "}},
                           scratch.path());
    }

    // Everything the library wrote into its interface logs so far.
    std::string interfaceLog() const {
        std::string text;
        if (DIR* dir = ::opendir(scratch.file("logs").c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.rfind("kxapi_", 0) == 0) {
                    text += readFile(scratch.file("logs/" + name));
                }
            }
            ::closedir(dir);
        }
        return text;
    }

    // Types menu keys into tools and waits for the line they lead to.
    static void choose(PtyShell& tools, const std::string& keys, const std::string& line) {
        ASSERT_TRUE(tools.type(keys));
        ASSERT_TRUE(tools.waitFor(line)) << "after " << keys << ":\n" << tools.out();
    }

    // Shows the amount paid in ("p") until the status event of the payment has come.
    static void waitForPaidIn(PtyShell& tools, int amount) {
        const std::string line = "Amount payed in: " + std::to_string(amount);
        for (int i = 0; i < 50; ++i) {
            std::size_t mark = tools.mark();
            ASSERT_TRUE(tools.type("p\n"));
            ASSERT_TRUE(tools.waitFor("Amount payed in: ", mark)) << tools.out();
            tools.collectFor(20);
            if (tools.out().find(line, tools.mark()) != std::string::npos) {
                tools.mark() = tools.out().find(line, tools.mark()) + line.size();
                return;
            }
            tools.mark() = mark;
            tools.collectFor(100);
        }
        FAIL() << "the payment of " << amount << " never arrived:\n" << tools.out();
    }

    static void expectNoStoppedJob(const PtyShell& shell) {
        EXPECT_EQ(shell.out().find("Stopped"), std::string::npos)
            << "a job was stopped by the terminal:\n"
            << shell.out();
    }

    ScratchDir scratch;
    ClientTmpDir tmp{scratch};
    int port = 0;
};

TEST_F(DocExamples, ReadmeRunningTheProgramsByHand) {
    const std::vector<std::string> blocks = exampleBlocks(
        SOURCE + "/README.md",
        [](const std::string& heading) { return heading == "Running the programs by hand"; });
    // kxsim over TCP, kxsim as a pty, tools, kx_loop (two parts), kxclient.
    ASSERT_EQ(blocks.size(), 6u) << "an example was added or removed: run it here";
    const std::string listening = "listening on 127.0.0.1:" + std::to_string(port);

    // The simulated device in a terminal of its own, where control lines are typed.
    PtyShell device;
    ASSERT_TRUE(startShell(device));
    ASSERT_TRUE(device.type(adapt(blocks[0])));
    ASSERT_TRUE(device.waitFor(listening)) << device.out();

    // tools in a second terminal: a sale from the keyboard.
    PtyShell shell;
    ASSERT_TRUE(startShell(shell));
    ASSERT_TRUE(shell.type(adapt(blocks[2])));
    ASSERT_TRUE(shell.waitFor("initKX result: 0.")) << shell.out();
    choose(shell, "a\n", "loginKX result: 0.");
    choose(shell, "j\n", "enablePayinKX result: 0.");
    ASSERT_TRUE(device.type("insert 2000\n"));
    waitForPaidIn(shell, 2000);
    choose(shell, "h\n1250\n", "amountDueKX(1250) result: 0. Rest: 0.");
    choose(shell, "b\n", "logoutKX result: 0.");
    choose(shell, "q\n", "=========== Program end ===========");

    // kx_loop: the first part, the payment at the device, the second part.
    ASSERT_TRUE(shell.type(adapt(blocks[3])));
    ASSERT_TRUE(shell.waitFor("loginKX result: 0.")) << shell.out();
    ASSERT_TRUE(shell.waitFor("enablePayinKX result: 0.")) << shell.out();
    ASSERT_TRUE(device.type("insert 2000\n"));
    ASSERT_TRUE(shell.type(adapt(blocks[4])));
    ASSERT_TRUE(shell.waitFor("amountDueKX(1250) result: 0. Rest: 0.")) << shell.out();
    ASSERT_TRUE(shell.waitFor("=========== Program end ===========")) << shell.out();

    // kxclient: two runs, each logging in; the results are in the interface log.
    const std::size_t logBefore = interfaceLog().size();
    ASSERT_TRUE(shell.type(adapt(blocks[5])));
    ASSERT_TRUE(shell.waitFor("=========== Program end ===========")) << shell.out();
    ASSERT_TRUE(shell.waitFor("=========== Program end ===========")) << shell.out();
    const std::string clientLog = interfaceLog().substr(logBefore);
    EXPECT_EQ(count(clientLog, "loginKX: Ok! Returning 0"), 2u) << clientLog;
    EXPECT_EQ(count(clientLog, "amountDueKX("), 1u) << clientLog;

    // kxsim as a serial device, with the port settings the text gives.
    ASSERT_TRUE(device.type("quit\n"));
    ASSERT_TRUE(device.waitFor("$ ")) << device.out();
    ASSERT_TRUE(device.type(adapt(blocks[1])));
    ASSERT_TRUE(device.waitFor("pty /dev/")) << device.out();
    ASSERT_TRUE(shell.type(adapt("build/bin/tools 'Type:RS232;Name:/tmp/kxdevice;'\n")));
    ASSERT_TRUE(shell.waitFor("initKX result: 0.")) << shell.out();
    choose(shell, "a\n", "loginKX result: 0.");
    choose(shell, "q\n", "=========== Program end ===========");
    ASSERT_TRUE(device.type("quit\n"));
    device.collectFor(200);

    EXPECT_NE(readFile(scratch.file("kxsim.trace")).find("<- frame \""), std::string::npos);
    expectNoStoppedJob(device);
    expectNoStoppedJob(shell);
}

TEST_F(DocExamples, GettingStartedSaleByHandAndDeviceCheck) {
    const std::string page = SOURCE + "/doc/getting-started.md";
    const std::vector<std::string> sale = exampleBlocks(
        page, [](const std::string& heading) { return heading == "2. A sale by hand"; });
    const std::vector<std::string> check = exampleBlocks(
        page, [](const std::string& heading) { return heading == "5. Is the device there?"; });
    ASSERT_EQ(sale.size(), 2u) << "an example was added or removed: run it here";
    ASSERT_EQ(check.size(), 2u) << "an example was added or removed: run it here";
    const auto adaptPage = [this](std::string text) {
        text = adapt(text);
        replaceAll(text, "/tmp/kxlogs", scratch.file("logs"));
        replaceAll(text, "/dev/ttyUSB0", scratch.file("ttyUSB0"));
        return text;
    };

    // 2: the device in one terminal, tools in the second.
    PtyShell device;
    PtyShell shell;
    ASSERT_TRUE(startShell(device));
    ASSERT_TRUE(startShell(shell));
    ASSERT_TRUE(device.type(adaptPage(sale[0])));
    ASSERT_TRUE(device.waitFor("listening on 127.0.0.1:" + std::to_string(port))) << device.out();
    ASSERT_TRUE(shell.type(adaptPage(sale[1])));
    ASSERT_TRUE(shell.waitFor("initKX result: 0.")) << shell.out();
    choose(shell, "a\n", "loginKX result: 0.");
    choose(shell, "j\n", "enablePayinKX result: 0.");
    ASSERT_TRUE(device.type("insert 2000\ninsert 500\n"));
    waitForPaidIn(shell, 2500);
    choose(shell, "f\n750\n", "payout2KX(750, 2500) result: 0.");
    choose(shell, "k\n", "disablePayinKX result: 0.");
    choose(shell, "b\n", "logoutKX result: 0.");
    choose(shell, "q\n", "=========== Program end ===========");
    ASSERT_TRUE(device.type("quit\n"));
    ASSERT_TRUE(device.waitFor("$ ")) << device.out();

    // 5: the serial device of the text is a simulated one here.
    ASSERT_TRUE(device.type(adaptPage("build/bin/kxsim --pty --link /dev/ttyUSB0\n")));
    ASSERT_TRUE(device.waitFor("pty /dev/")) << device.out();
    ASSERT_TRUE(shell.type(adaptPage(check[0])));
    ASSERT_TRUE(shell.waitFor("result: device present and verified (exit 0)")) << shell.out();
    ASSERT_TRUE(device.type("quit\n"));
    ASSERT_TRUE(device.waitFor("$ ")) << device.out();
    // The simulator in the background of the same shell, a healthy and a dead device.
    ASSERT_TRUE(shell.type(adaptPage(check[1])));
    ASSERT_TRUE(shell.waitFor("result: device present and verified (exit 0)")) << shell.out();
    // The user types on while kxsim runs in the background: it must not read the
    // terminal (the shell would stop it).
    std::size_t typed = shell.mark();
    ASSERT_TRUE(shell.type("echo typed-$((1 + 1))\n"));
    ASSERT_TRUE(shell.waitFor("typed-2\r\n", typed)) << shell.out();
    shell.collectFor(300);
    expectNoStoppedJob(shell);
    ASSERT_TRUE(
        shell.waitFor("KXCHECK CRITICAL - port but no answer on 127.0.0.1:" + std::to_string(port)))
        << shell.out();
    ASSERT_TRUE(shell.type("wait; echo all-jobs-ended\n"));
    ASSERT_TRUE(shell.waitFor("all-jobs-ended\r\n")) << shell.out();
    expectNoStoppedJob(shell);
    expectNoStoppedJob(device);
}

TEST_F(DocExamples, KxLoopManPage) {
    const std::vector<std::string> blocks = manPageExamples("kx_loop");
    ASSERT_EQ(blocks.size(), 1u) << "an example was added or removed: run it here";
    PtyShell shell;
    ASSERT_TRUE(startShell(shell));
    ASSERT_TRUE(shell.type(adapt(blocks[0])));
    for (const char* line : {"loginKX result: 0.", "enablePayinKX result: 0.", "Amount payed in: 0",
                             "amountDueKX(1250) result: 0. Rest: 0.", "exitKX result: 0.",
                             "=========== Program end ==========="}) {
        ASSERT_TRUE(shell.waitFor(line)) << line << ":\n" << shell.out();
    }
    // The last line of the block has run: kxsim has ended, nothing is left running.
    ASSERT_TRUE(shell.type("jobs; echo jobs-listed\n"));
    ASSERT_TRUE(shell.waitFor("jobs-listed\r\n")) << shell.out();
    shell.collectFor(500);
    const std::size_t before = shell.out().size();
    ASSERT_TRUE(shell.type("jobs; echo jobs-listed-again\n"));
    ASSERT_TRUE(shell.waitFor("jobs-listed-again\r\n")) << shell.out();
    const std::string jobs = shell.out().substr(before, shell.mark() - before);
    EXPECT_EQ(jobs.find("Running"), std::string::npos) << shell.out();
    expectNoStoppedJob(shell);
}

TEST_F(DocExamples, ToolsManPage) {
    const std::vector<std::string> blocks = manPageExamples("tools");
    ASSERT_EQ(blocks.size(), 1u) << "an example was added or removed: run it here";
    PtyShell shell;
    ASSERT_TRUE(startShell(shell));
    ASSERT_TRUE(shell.type(adapt(blocks[0])));
    ASSERT_TRUE(shell.waitFor("initKX result: 0.")) << shell.out();
    choose(shell, "a\n", "loginKX result: 0.");
    choose(shell, "j\n", "enablePayinKX result: 0.");
    // The second terminal of the text.
    PtyShell second;
    ASSERT_TRUE(startShell(second));
    ASSERT_TRUE(second.type(adapt("echo 'insert 1000' >> /tmp/kxsim.in\n")));
    waitForPaidIn(shell, 1000);
    choose(shell, "f\n250\n", "payout2KX(250, 1000) result: 0. Rest: 0.");
    choose(shell, "k\n", "disablePayinKX result: 0.");
    choose(shell, "b\n", "logoutKX result: 0.");
    choose(shell, "q\n", "=========== Program end ===========");
    ASSERT_TRUE(shell.type(adapt("echo quit >> /tmp/kxsim.in\n")));
    shell.collectFor(200);
    expectNoStoppedJob(shell);
}

TEST_F(DocExamples, KxClientManPage) {
    const std::vector<std::string> blocks = manPageExamples("kxclient");
    ASSERT_EQ(blocks.size(), 1u) << "an example was added or removed: run it here";
    PtyShell shell;
    ASSERT_TRUE(startShell(shell));
    ASSERT_TRUE(shell.type(adapt(blocks[0])));
    ASSERT_TRUE(shell.waitFor("=========== Program end ===========")) << shell.out();
    ASSERT_TRUE(shell.waitFor("=========== Program end ===========")) << shell.out();
    shell.collectFor(200);
    const std::string log = interfaceLog();
    EXPECT_EQ(count(log, "loginKX: Ok! Returning 0"), 2u) << log;
    EXPECT_EQ(count(log, "=> logoutKX("), 1u) << log;
    expectNoStoppedJob(shell);
}

TEST_F(DocExamples, KxSimManPage) {
    const std::vector<std::string> blocks = manPageExamples("kxsim");
    // TCP: kxsim, then tools in a second terminal; the same as a serial device.
    ASSERT_EQ(blocks.size(), 4u) << "an example was added or removed: run it here";
    PtyShell device;
    PtyShell shell;
    ASSERT_TRUE(startShell(device));
    ASSERT_TRUE(startShell(shell));
    for (std::size_t pair = 0; pair < 2; ++pair) {
        ASSERT_TRUE(device.type(adapt(blocks[2 * pair])));
        ASSERT_TRUE(device.waitFor(pair == 0 ? "listening on " : "pty /dev/")) << device.out();
        ASSERT_TRUE(shell.type(adapt(blocks[2 * pair + 1])));
        ASSERT_TRUE(shell.waitFor("initKX result: 0.")) << shell.out();
        choose(shell, "a\n", "loginKX result: 0.");
        choose(shell, "q\n", "=========== Program end ===========");
        ASSERT_TRUE(device.type("quit\n"));
        ASSERT_TRUE(device.waitFor("$ ")) << device.out();
    }
    EXPECT_NE(readFile(scratch.file("kxsim.trace")).find("<- frame \""), std::string::npos);
    expectNoStoppedJob(device);
}

TEST_F(DocExamples, KxDemoManPage) {
    const std::vector<std::string> blocks = manPageExamples("kxdemo");
    ASSERT_EQ(blocks.size(), 1u) << "an example was added or removed: run it here";
    PtyShell shell;
    ASSERT_TRUE(startShell(shell));
    ASSERT_TRUE(shell.type(adapt(blocks[0])));
    ASSERT_TRUE(shell.waitFor("The sale is complete.")) << shell.out();
    shell.collectFor(200);
    expectNoStoppedJob(shell);
}

}  // namespace
