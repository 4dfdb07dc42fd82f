// --to-script: what the script holds for the events in the logs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "utils/kxlog/merge.h"
#include "utils/kxlog/script_export.h"

using namespace kxlog;

namespace {

// Checks the exported script as whole text, so the order of the commands and the waits between
// them count as much as the commands themselves. A test writes down log lines, parseLines reads
// them as one kind of log, and this helper merges them by time and hands the timeline to
// writeScript. The date given to the merge is empty, so the lines need none. A test that passes no
// options gets the default ones, without a time window of its own.
std::string scriptOf(std::vector<std::vector<Entry>> files,
                     ScriptOptions options = ScriptOptions()) {
    std::ostringstream out;
    writeScript(out, mergeByTime(std::move(files), ""), options);
    std::string script;
    // Without the comment lines, which say the same in words.
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        // Drops blank lines as well as comments, so the expected texts hold commands only.
        if (!line.empty() && line[0] != '#')
            script += line + "\n";
    }
    return script;
}

}  // namespace

TEST(Script, MessagesTimingAndFaults) {
    // The NAK at .451 follows the check byte K and is an answer, while the last one at .460 stands
    // right after ETX and so is itself a check byte; only the first may become a nak command. The
    // driver's <= and == lines repeat or answer what is already there and add nothing to the
    // script.
    const std::string script = scriptOf({
        parseLines(
            {"w51 12:00:00.100 -> X20261221120000100",
             "w51 12:00:00.110 <- xTq4Wq3Rp0Rs4Rr4Ss0107CDEFGH", "w51 12:00:00.200 -> A25321200",
             "w51 12:00:00.208 <- a0000000001", "w51 12:00:00.300 -> H",
             "w51 12:00:00.310 !! Wait_for_data: Invalid LRC", "w51 12:00:00.312 <- a0000200001",
             "w51 12:00:00.400 <- b000000000105 10 Low (amount zeroed before delivered to "
             "cashregister)",
             "w51 12:00:00.500 -> F0000138000003250", "w51 12:00:00.505 <= a0000325011",
             "w51 12:00:00.506 == f\x1c"
             "0",
             "w51 12:00:00.520 <- a\\x5c0000325011"},
            Source::Driver),
        parseLines({"w51 12:00:00.450 -> STX", "w51 12:00:00.450 -> F0000138000003250",
                    "w51 12:00:00.450 -> ETX", "w51 12:00:00.450 -> K", "w51 12:00:00.451 <- NAK",
                    "w51 12:00:00.460 <- STX", "w51 12:00:00.460 <- a", "w51 12:00:00.460 <- ETX",
                    "w51 12:00:00.460 <- NAK"},
                   Source::Protocol),
    });
    // A sleep counts from the last expect or send: H at .300 and the status at .312 give 12, and
    // the badlrc between them does not restart the count. No sleep stands before an expect, as the
    // script waits there for the host. The backslash logged as \x5c is read back as one character
    // and written doubled.
    EXPECT_EQ(script,
              "replay on\n"
              "version 01 07\n"  // of the recorded verification reply
              "commands CDEFGH\n"
              "wait-connect\n"
              "expect X\n"  // kxsim answers the challenge itself
              "expect A\n"
              "sleep 8\n"
              "send a0000000001\n"
              "expect H\n"
              // A NAK to the host's next frame, F (not the check byte after ETX): armed
              // as soon as H is in, as F may come before the messages in between.
              "nak 1\n"
              "badlrc 1\n"  // the driver saw a wrong check byte first
              "sleep 12\n"
              "send a0000200001\n"
              "sleep 88\n"
              "send b000000000105 10 Low\n"  // the device's own amount
              "expect F\n"
              "sleep 20\n"
              "send a\\\\0000325011\n");
}

TEST(Script, BlanksAtTheEndSurviveAndTheWindowCuts) {
    // The window runs from 12:00:00.300 to 12:00:00.400, so the messages at .200 and .500 fall out
    // and the one exactly on the lower limit stays. Nothing sent before it is left to count from,
    // so no sleep comes first.
    ScriptOptions options;
    options.fromMs = 12 * 3600 * 1000 + 300;
    options.toMs = 12 * 3600 * 1000 + 400;
    const std::string script = scriptOf({parseLines({"w51 12:00:00.200 <- a0000000001",
                                                     "w51 12:00:00.300 <- b000032501105 10 Low   ",
                                                     "w51 12:00:00.500 <- a0000000001"},
                                                    Source::Driver)},
                                        options);
    EXPECT_EQ(script, "replay on\nwait-connect\nsend b000032501105 10 Low\\x20\\x20\\x20\n");
}

TEST(Script, FromTheLogicLogWhenTheDriverLogIsMissing) {
    // The request h gives no expect: it is what the cash register side asked of the driver, not a
    // frame that the device received.
    const std::string script = scriptOf(
        {parseLines({"w51 12:00:00.200 <- a0000000001", "w51 12:00:00.250 -> h"}, Source::Logic)});
    EXPECT_EQ(script, "replay on\nwait-connect\nsend a0000000001\n");
}

TEST(Script, FromASimulatorTraceAlone) {
    // A trace is written from the device's side, so the arrows are the other way round: "<- frame"
    // becomes an expect and "-> frame" a send. The sleep of 5 runs from H at .100 to the status at
    // .105, past the NAK at .101.
    const std::string script = scriptOf({parseLines(
        {"12:00:00.100 <- frame \"H\" lrc 4B ok", "12:00:00.101 -> NAK",
         "12:00:00.105 -> frame \"a0000200001\" lrc 61", "12:00:00.200 <- frame \"G\" lrc 4C ok"},
        Source::Trace)});
    EXPECT_EQ(script,
              "replay on\nwait-connect\nexpect H\nsleep 5\nsend a0000200001\nnak 1\nexpect G\n");
}

TEST(Script, ALostConnectionSilencesTheDeviceFromItsLastMessageOn) {
    // The time-out line shows that there was a silence but does not mark either end of it. It
    // starts with H at 12:00:05 and lasts until the status at 12:00:25, hence 20000. The heartbeat
    // is off for that time and set again before the device speaks.
    const std::string script =
        scriptOf({parseLines({"w51 12:00:00.200 <- a0000000001", "w51 12:00:05.000 -> H",
                              "w51 12:00:20.000 !! fnConnectionTimeoutThread: In Connected State: "
                              "Connection timed out! Changing state "
                              "to TimedOut.",
                              "w51 12:00:25.000 <- a0000000001"},
                             Source::Driver)});
    EXPECT_EQ(script,
              "replay on\nwait-connect\nsend a0000000001\nexpect H\n"
              "timing heartbeat 0\nsilent on\n"  // after the frame the device still took
              "sleep 20000\n"                    // silent as long as in the shop
              "silent off\ntiming heartbeat 5000\nsend a0000000001\n");
}

TEST(Script, ASilenceEndsWithTheFirstFrameTheDeviceTakesAgain) {
    // Here the failed G has no "->" line, so it gives no expect and the silence has to begin
    // before the request at .500. The status at .200 plus 150 puts it at .350, and another 17650
    // reach the G at 12:00:18.000 that the device took.
    const std::string script =
        scriptOf({parseLines({"w51 12:00:00.200 <- a0000000001",
                              "w51 12:00:00.500 => Wirello kx_002(): Req = \"g\". Calling "
                              "theWirello.kx_002()",
                              "w51 12:00:04.300 !! G",
                              "w51 12:00:15.300 !! fnConnectionTimeoutThread: In Connected State: "
                              "Connection timed out! Changing state to TimedOut.",
                              "w51 12:00:18.000 -> G", "w51 12:00:18.100 <- a0000000031"},
                             Source::Driver)});
    EXPECT_EQ(script,
              "replay on\nwait-connect\nsend a0000000001\ntiming heartbeat 0\n"
              "sleep 150\n"  // the message gets out, the request that failed finds it silent
              "silent on\nsleep 17650\nsilent off\ntiming heartbeat 5000\nexpect G\n"
              "sleep 100\nsend a0000000031\n");
}
