// A field incident played again: a sale with faults is recorded against kxsim (the
// logs of both libraries and the driver, protocol log on), kxlog turns the logs
// into a kxsim script, and the same cash register code runs against kxsim playing
// that script. The device traffic of both runs must be the same.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_process.h"
#include "support/kxsim_process.h"

namespace {

// The demo's content: few 10.00 notes, so paying change out asks first and leaves
// them low (a cash-level record).
const char* const kContent =
    "10000:10:2,5000:20:3,2000:30:5,1000:5:5,500:30:5,200:50:10,100:50:10,50:50:10,"
    "20:50:10,10:50:10,5:50:10,2:50:10,1:50:10";

struct Register {
    std::string config;
    std::string logs;
};

// Settings of a run: protocol log on, every message logged (repeats too).
Register prepare(const kxtest::TempDir& dir) {
    Register paths{dir.file("config"), dir.file("logs")};
    ::mkdir(paths.config.c_str(), 0755);
    ::mkdir(paths.logs.c_str(), 0755);
    dir.writeFile("config/wirello.ini", "[Logging]\nLogProtocol=1\nLogUnchangedCallbacks=1\n");
    dir.writeFile("config/kxlogics.ini", "");
    dir.writeFile("config/kxlang.ini", "");
    return paths;
}

bool startRegister(kxclienttest::ClientProcess& process, const kxtest::TempDir& dir,
                   const Register& paths, const kxtest::KxSim& sim,
                   const std::vector<std::string>& more = {}) {
    const std::map<std::string, std::string> env = {
        {"KXCONFIG", paths.config}, {"KXLOGS", paths.logs}, {"HOME", dir.path()}, {"LOGFILE", ""}};
    std::vector<std::string> args = {sim.portSettings() + ";", "1870", "sale-1"};
    args.insert(args.end(), more.begin(), more.end());
    return process.start(KXLOG_SALE_REGISTER, args, env, dir.path());
}

// The milliseconds in the register's standard-error line that starts with `head`
// ("disablePayinKX took 3751 ms"); -1 when there is none.
long timeIn(const std::string& err, const std::string& head) {
    const std::size_t at = err.find(head);
    if (at == std::string::npos)
        return -1;
    return std::atol(err.c_str() + at + head.size());
}

// Makes the script of a run's logs with kxlog --to-script; empty on failure.
std::string toScript(const kxtest::TempDir& dir, const Register& paths) {
    const std::string script = dir.file("incident.kxsim");
    kxclienttest::ClientProcess converter;
    if (!converter.start(std::string(KX_BIN_DIR) + "/kxlog",
                         {"--to-script", paths.logs, "-o", script}, {}, dir.path()) ||
        converter.wait(10000) != 0)
        return std::string();
    return script;
}

// Texts between the first pair of quotes of trace lines containing `what`.
std::vector<std::string> quoted(const std::vector<std::string>& lines, const std::string& what) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(what);
        if (at == std::string::npos)
            continue;
        const std::size_t start = at + what.size();
        const std::size_t end = line.find('"', start);
        texts.push_back(line.substr(start, end - start));
    }
    return texts;
}

// The device's frames, without the verification reply (it answers a new challenge).
std::vector<std::string> deviceFrames(const kxtest::KxSim& sim) {
    std::vector<std::string> frames;
    for (const std::string& text : quoted(sim.traceLines(), " -> frame \"")) {
        if (text.empty() || text[0] != 'x')
            frames.push_back(text);
    }
    return frames;
}

// The frames with each run of copies written one after the other counted once: on a
// loaded machine either side may send a frame again whose ACK came late. The faults
// that make a copy on purpose are compared by their NAKs.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& frames) {
    std::vector<std::string> runs;
    for (const std::string& frame : frames) {
        if (runs.empty() || runs.back() != frame)
            runs.push_back(frame);
    }
    return runs;
}

// The host's frames by letter (their fields hold the time and a challenge).
std::string hostLetters(const kxtest::KxSim& sim) {
    std::string letters;
    for (const std::string& text : quoted(sim.traceLines(), " <- frame \""))
        letters += text.empty() ? '?' : text[0];
    return letters;
}

std::size_t count(const kxtest::KxSim& sim, const std::string& text) {
    return sim.traceMatching(text).size();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

}  // namespace

TEST(Replay, SaleWithFaultsPlaysAgainFromItsLogs) {
    // 1. The recording: a sale, the customer pays after a device error has come
    //    and gone; the device sends one message with a wrong check byte and answers
    //    the host's next frame with a NAK.
    kxtest::TempDir recorded;
    const Register first = prepare(recorded);
    kxtest::KxSim sim;
    ASSERT_TRUE(sim.start({"--content", kContent})) << sim.lastError();
    kxclienttest::ClientProcess cashRegister;
    ASSERT_TRUE(startRegister(cashRegister, recorded, first, sim));
    ASSERT_TRUE(sim.waitForTrace("<- frame \"H\"", 15000)) << sim.output();
    for (const char* line :
         {"badlrc 1", "insert 1000", "error 12", "clear", "nak 1", "insert 200 50 2000"})
        ASSERT_TRUE(sim.send(line));
    ASSERT_EQ(cashRegister.wait(30000), 0) << cashRegister.out() << cashRegister.err();
    ASSERT_TRUE(sim.waitForTrace("disconnected", 5000));
    const std::string firstResults = cashRegister.out();
    ASSERT_NE(firstResults.find("amountDueKX -> 0"), std::string::npos) << firstResults;
    ASSERT_NE(firstResults.find("error events 1"), std::string::npos) << firstResults;

    // 2. The logs become a script.
    const std::string script = recorded.file("incident.kxsim");
    kxclienttest::ClientProcess converter;
    ASSERT_TRUE(converter.start(std::string(KX_BIN_DIR) + "/kxlog",
                                {"--to-script", first.logs, "-o", script}, {}, recorded.path()));
    ASSERT_EQ(converter.wait(10000), 0) << converter.err();
    const std::string scriptText = readFile(script);
    if (std::getenv("KXLOG_TEST_SHOW")) {
        kxclienttest::ClientProcess show;
        show.start(std::string(KX_BIN_DIR) + "/kxlog", {"--all", first.logs}, {}, recorded.path());
        show.wait(10000);
        std::cout << show.out();
    }
    for (const char* line : {"\nreplay on\n", "\nexpect H\n", "\nbadlrc 1\n", "\nnak 1\n",
                             "\nexpect F\n", "\nsend b0000100021ERROR CODE KX 12\n"}) {
        EXPECT_NE(scriptText.find(line), std::string::npos) << line << " missing in\n"
                                                            << scriptText;
    }

    // 3. The replay: the same cash register against kxsim playing the script, with
    //    nobody at the device.
    kxtest::TempDir replayed;
    const Register second = prepare(replayed);
    kxtest::KxSim replay;
    ASSERT_TRUE(replay.start({"--script", script})) << replay.lastError();
    kxclienttest::ClientProcess again;
    ASSERT_TRUE(startRegister(again, replayed, second, replay));
    ASSERT_EQ(again.wait(30000), 0) << again.out() << again.err() << join(replay.traceLines());
    ASSERT_TRUE(replay.waitForTrace("disconnected", 5000));

    // 4. Same traffic, same faults, same results.
    EXPECT_EQ(join(withoutRepeats(deviceFrames(replay))), join(withoutRepeats(deviceFrames(sim))))
        << scriptText;
    EXPECT_EQ(hostLetters(replay), hostLetters(sim));
    EXPECT_EQ(hostLetters(sim), "XAHDDFGB");  // D twice: NAK, then again
    EXPECT_EQ(count(replay, " -> NAK"), count(sim, " -> NAK"))
        << scriptText << join(replay.traceLines());
    EXPECT_EQ(count(sim, " -> NAK"), 1u);
    EXPECT_EQ(count(replay, " <- NAK"), count(sim, " <- NAK"));
    EXPECT_GE(count(sim, " <- NAK"), 1u);
    EXPECT_EQ(again.out(), firstResults);
    // Nothing in the replay came from the model's own cash handling.
    EXPECT_TRUE(replay.traceMatching("== paid in").empty());
    EXPECT_TRUE(replay.traceMatching("== payout").empty());
}

TEST(Replay, LostConnectionKeepsTheDeviceSilentAsLongAsRecorded) {
    // 1. The recording: the customer pays part, then the device falls silent. The
    //    register's next requests fail after the driver's resends, the driver reports
    //    the lost connection 15 s after the device's last message, and later the
    //    device speaks again.
    kxtest::TempDir recorded;
    const Register first = prepare(recorded);
    kxtest::KxSim sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    kxclienttest::ClientProcess cashRegister;
    ASSERT_TRUE(startRegister(cashRegister, recorded, first, sim, {"5000", "40000"}));
    ASSERT_TRUE(sim.waitForTrace("<- frame \"H\"", 15000)) << sim.output();
    ASSERT_TRUE(sim.send("insert 1000"));
    ASSERT_TRUE(sim.waitForTrace("-> frame \"a0000100001\"", 5000)) << sim.output();
    ASSERT_TRUE(sim.waitForTrace("-> EOT", 5000, sim.traceLines().size() - 1));
    ASSERT_TRUE(sim.send("silent on"));
    ASSERT_TRUE(cashRegister.waitForErrLine("error event", 0, 40000)) << cashRegister.err();
    // Silent until both requests have failed (each takes the driver's fifteen enquiries,
    // about 7.5 s, so the second one may still be trying when the report comes).
    ASSERT_TRUE(cashRegister.waitForErrLine("logoutKX took", 0, 40000)) << cashRegister.err();
    // Back well after the report, so that the replay, on a loaded machine too, has the
    // report before the device speaks again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(sim.send("silent off"));
    cashRegister.wait(30000);
    ASSERT_TRUE(sim.waitForTrace("disconnected", 5000));
    const std::string firstResults = cashRegister.out();
    EXPECT_NE(firstResults.find("disablePayinKX -> 7"), std::string::npos) << firstResults;
    EXPECT_NE(firstResults.find("logoutKX -> 7"), std::string::npos) << firstResults;
    EXPECT_NE(firstResults.find("status after the error event: yes"), std::string::npos)
        << firstResults;
    EXPECT_NE(firstResults.find("error events 1"), std::string::npos) << firstResults;

    // 2. The script, and its replay with nobody at the device.
    const std::string script = toScript(recorded, first);
    ASSERT_FALSE(script.empty());
    const std::string scriptText = readFile(script);
    kxtest::TempDir replayed;
    const Register second = prepare(replayed);
    kxtest::KxSim replay;
    ASSERT_TRUE(replay.start({"--script", script})) << replay.lastError();
    kxclienttest::ClientProcess again;
    ASSERT_TRUE(startRegister(again, replayed, second, replay, {"5000", "40000"}));
    again.wait(60000);
    if (std::getenv("KXLOG_TEST_SHOW"))
        std::cout << "recorded:\n"
                  << firstResults << cashRegister.err() << "replayed:\n"
                  << again.out() << again.err() << "script:\n"
                  << scriptText;

    // 3. The same results at about the same times: a 7 after the resends (about
    //    7.5 s), the lost connection about 15 s after the last status.
    EXPECT_EQ(again.out(), firstResults) << scriptText << join(replay.traceLines());
    for (const std::string& err : {cashRegister.err(), again.err()}) {
        const long failed = timeIn(err, "disablePayinKX took ");
        EXPECT_GE(failed, 5000) << err;
        EXPECT_LE(failed, 15000) << err;
        const long lost = timeIn(err, "error event ");
        EXPECT_GE(lost, 13000) << err;
        EXPECT_LE(lost, 22000) << err;
    }
    EXPECT_NE(replay.traceMatching("(silent)").size(), 0u) << join(replay.traceLines());
}
