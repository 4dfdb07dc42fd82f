// The web panel's pieces in process: the command request's checks, the command list
// read from kxsim's help, the Host and Origin rules, and the link view's events.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "sim/control_commands.h"
#include "sim/device_link.h"
#include "sim/device_model.h"
#include "sim/panel_events.h"
#include "sim/panel_request.h"
#include "support/case_names.h"

namespace {

using kxsim::LinkEvent;
using kxsim::LinkEventLog;

// One line and one error string serve all the calls in turn, so an error text has to be compared
// right after the call it belongs to, before the next call can replace it.
TEST(PanelCommandRequest, TakesOneControlLine) {
    std::string line;
    std::string error;
    ASSERT_TRUE(kxsim::parseCommandRequest(R"({"command": "insert 2000\t500"})", line, error))
        << error;
    // The raw literal hands the JSON parser a backslash and a t, which it decodes to one real tab.
    // A tab inside a command is therefore accepted, unlike the NUL further down.
    EXPECT_EQ(line, "insert 2000\t500");
    EXPECT_FALSE(kxsim::parseCommandRequest(R"({"command": "   "})", line, error));
    EXPECT_EQ(error, "empty command");
    EXPECT_FALSE(kxsim::parseCommandRequest(R"({"command": "# a comment"})", line, error));
    // One letter past the limit. The expected text names 1024, so 1025 letters are sent, and
    // changing the constant without the message fails here.
    EXPECT_FALSE(kxsim::parseCommandRequest(
        "{\"command\": \"" + std::string(kxsim::kPanelMaxCommand + 1, 'a') + "\"}", line, error));
    EXPECT_EQ(error, "command longer than 1024 characters");
    EXPECT_FALSE(kxsim::parseCommandRequest(R"({"command": "sleep 100"})", line, error));
    EXPECT_EQ(error, "\"sleep\" is not offered on the panel");
    // The body itself holds only the six characters of the escape; the NUL appears once the JSON
    // is decoded. The check therefore has to look at the decoded command and not at the raw body.
    EXPECT_FALSE(kxsim::parseCommandRequest(R"({"command": "status\u0000"})", line, error));
    // These two bytes cannot begin valid UTF-8. The failure has to come back as false with a text,
    // since an exception out of the parser would fail the test.
    EXPECT_FALSE(kxsim::parseCommandRequest("\xff\xfe", line, error));
    EXPECT_EQ(error, "the body is not JSON");
}

// Every command of the list is one the interpreter knows, and the interpreter knows
// no command the list leaves out: the panel's controls are kxsim's commands.
TEST(PanelCommandList, NamesEveryCommandTheInterpreterRuns) {
    const auto commands = kxsim::parseCommandList(kxsim::controlHelpText());
    // Stops the test on a short list: with an empty one the loop below would check nothing and
    // front() would be undefined.
    ASSERT_GE(commands.size(), 30u);
    kxsim::Trace trace;
    kxsim::DeviceModel model(kxsim::ModelConfig{}, trace);
    // No host is attached, so whatever a command makes the device write is dropped. Trace, model
    // and link are declared before the interpreter and so outlive it.
    kxsim::DeviceLink link(kxsim::LinkConfig{}, trace, [](const std::string&) {});
    kxsim::ControlInterpreter control(model, link, trace, kxsim::ControlHooks{});
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        EXPECT_FALSE(command.description.empty());
        EXPECT_FALSE(command.section.empty());
        // Each name is run without its arguments, so a usage error is a normal outcome here. Only
        // the text for an unknown name counts as a failure.
        const auto result = control.execute(command.name, 0);
        EXPECT_EQ(result.error.find("unknown command"), std::string::npos) << result.error;
    }
    EXPECT_EQ(commands.front().name, "insert");
    EXPECT_EQ(commands.front().section, "Control commands");
    // Pins the exact wording the loop above searches for. If the interpreter worded it
    // differently, that search would find nothing and pass for any name.
    EXPECT_EQ(control.execute("frob", 0).error, "unknown command \"frob\" (try help)");
}

// The middle line holds only tabs and a form feed. It must give no entry and must not end the
// section, while the indented line after it still splits into name, argument and description.
TEST(PanelCommandList, SkipsLinesOfOtherBlanks) {
    const auto commands = kxsim::parseCommandList("Faults:\n\t\t\f\n  nak N  answer with NAK\n");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, "nak");
    EXPECT_EQ(commands[0].arguments, "N");
    EXPECT_EQ(commands[0].description, "answer with NAK");
}

// One row of either header check. The port served is 8080 in every row, so OtherPort fails through
// the 8081 in its header alone.
struct HostCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    std::string name;
    std::string header;  // Host, or Origin when origin is true
    bool origin;
    std::string bound;
    bool allowed;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelHostTable : public ::testing::TestWithParam<HostCase> {};

TEST_P(PanelHostTable, AllowsOnlyTheServedAddress) {
    const HostCase& c = GetParam();
    const bool allowed = c.origin ? kxsim::panelOriginAllowed(c.header, c.bound, 8080)
                                  : kxsim::panelHostAllowed(c.header, c.bound, 8080);
    EXPECT_EQ(allowed, c.allowed) << c.header << " on " << c.bound;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelHostTable,
    ::testing::Values(HostCase{"Served", "127.0.0.1:8080", false, "127.0.0.1", true},
                      HostCase{"Localhost", "localhost:8080", false, "127.0.0.1", true},
                      HostCase{"OtherPort", "127.0.0.1:8081", false, "127.0.0.1", false},
                      HostCase{"NoPort", "127.0.0.1", false, "127.0.0.1", false},
                      HostCase{"Empty", "", false, "127.0.0.1", false},
                      HostCase{"Rebound", "shop.example:8080", false, "127.0.0.1", false},
                      HostCase{"OtherLoopback", "127.0.0.2:8080", false, "127.0.0.1", false},
                      HostCase{"AnyAddressNumeric", "192.0.2.7:8080", false, "0.0.0.0", true},
                      HostCase{"AnyAddressName", "shop.example:8080", false, "0.0.0.0", false},
                      HostCase{"AnyAddressBadNumber", "300.1.1.1:8080", false, "0.0.0.0", false},
                      HostCase{"V6", "[::1]:8080", false, "::1", true},
                      HostCase{"OriginNone", "", true, "127.0.0.1", true},
                      HostCase{"OriginServed", "http://127.0.0.1:8080", true, "127.0.0.1", true},
                      HostCase{"OriginHttps", "https://127.0.0.1:8080", true, "127.0.0.1", false},
                      HostCase{"OriginNull", "null", true, "127.0.0.1", false},
                      HostCase{"OriginForeign", "http://shop.example", true, "127.0.0.1", false},
                      HostCase{"OriginWithPath", "http://127.0.0.1:8080/x", true, "127.0.0.1",
                               false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// The mark and text are what the trace reports; the fields from there to the end are what the
// event must hold. The from field is empty for marks other than the two arrows, and words is empty
// where nothing is decoded.
struct EventCase {
    std::string name;
    std::string mark;
    std::string text;
    std::string from;
    std::string kind;
    std::string shown;  // LinkEvent::text
    std::string words;
    bool fault;
};

void PrintTo(const EventCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelEventTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(PanelEventTable, SortsAndDecodesTraceEvents) {
    const EventCase& c = GetParam();
    const LinkEvent event = LinkEventLog::describe(c.mark, c.text, 2);
    EXPECT_EQ(event.from, c.from);
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.text, c.shown);
    EXPECT_EQ(event.words, c.words);
    EXPECT_EQ(event.fault, c.fault);
}

// Only frames are cut down to the message between the quotes; other rows keep the trace text
// whole. In PayoutRequest the digits after F split into 00000750 and 00002000, read as 7.50 and
// 20.00. ControlError shows that fault is independent of kind: a control line is marked too when
// it reports an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelEventTable,
    ::testing::Values(
        EventCase{"HostEnq", "<-", "ENQ", "host", "ENQ", "ENQ", "", false},
        EventCase{"DeviceNak", "->", "NAK", "device", "NAK", "NAK", "", true},
        EventCase{"StatusMessage", "->", "frame \"a0000200001\" lrc 63", "device", "frame",
                  "a0000200001", "status: paid in 20.00, ready, pay-in enabled, session open",
                  false},
        EventCase{"PayoutRequest", "<-", "frame \"F0000075000002000\" lrc 4B ok", "host", "frame",
                  "F0000075000002000", "payout 7.50, deposit 20.00", false},
        EventCase{"WrongCheckByte", "<-", "frame \"H\" lrc 00 bad (want 4B)", "host", "frame", "H",
                  "enable pay-in (wrong check byte)", true},
        EventCase{"IgnoredBytes", "<-", "bytes \"xy\" (ignored in idle)", "host", "bytes",
                  "bytes \"xy\" (ignored in idle)", "", true},
        EventCase{"Fault", "!!", "silent on", "", "fault", "silent on", "", true},
        EventCase{"Model", "==", "payout started", "", "model", "payout started", "", false},
        EventCase{"ControlError", ">>", "error: usage: busy MS", "", "control",
                  "error: usage: busy MS", "", true}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return info.param.name; });

// One whole exchange of five events. The host's ENQ opens it, which is what the log counts
// exchanges by.
void exchange(LinkEventLog& log) {
    log.onTrace("<-", "ENQ");
    log.onTrace("->", "ACK");
    log.onTrace("<-", "frame \"H\" lrc 4B ok");
    log.onTrace("->", "ACK");
    log.onTrace("<-", "EOT");
}

TEST(PanelLinkEventLog, KeepsTheLastExchanges) {
    LinkEventLog log(2, 3, 100);
    log.onTrace("##", "listening on 127.0.0.1:1");
    for (int i = 0; i < 5; ++i)
        exchange(log);
    // One event before the exchanges and five times five in them make 26. Dropping old events does
    // not renumber the rest: the three exchanges kept are events 12 to 26, which is 15, and
    // since(24) gives 25 and 26.
    EXPECT_EQ(log.lastSeq(), 26u);
    const auto kept = log.since(0);
    ASSERT_EQ(kept.size(), 15u);
    EXPECT_EQ(kept.front().exchange, 3u);
    EXPECT_EQ(kept.front().kind, "ENQ");
    EXPECT_EQ(kept.back().seq, 26u);
    EXPECT_EQ(log.since(24).size(), 2u);
    ASSERT_EQ(kept.front().time.size(), 12u);
    EXPECT_EQ(kept.front().time[8], '.');
}

// These events open no exchange, so the limit of 300 exchanges never trims them and the limit of
// 10 events must. Of 50 events, 41 to 50 remain.
TEST(PanelLinkEventLog, KeepsAtMostMaxEventsWithoutExchanges) {
    LinkEventLog log(2, 300, 10);
    for (int i = 0; i < 50; ++i)
        log.onTrace("<-", "bytes \"x\" (ignored in idle)");
    const auto kept = log.since(0);
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front().seq, 41u);
}

TEST(PanelLinkEventLog, WaitersWakeOnAnEventAndOnClose) {
    LinkEventLog log(2);
    // The pause lets the wait below begin first. If the event still came earlier, its number 1 is
    // already beyond 0 and the wait returns true just the same.
    std::thread writer([&log] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log.onTrace("!!", "silent on");
    });
    // Between starting a thread and joining it only EXPECT is used: an ASSERT would return early
    // and destroy a joinable thread, which ends the program.
    EXPECT_TRUE(log.waitBeyond(0, std::chrono::seconds(20)));
    writer.join();
    EXPECT_FALSE(log.waitBeyond(1, std::chrono::milliseconds(20)));
    std::thread closer([&log] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log.close();
    });
    const auto start = std::chrono::steady_clock::now();
    // A timeout gives false as well, so the result alone does not show that close() woke the
    // waiter. The elapsed time does: under 15 seconds of the 20 allowed.
    EXPECT_FALSE(log.waitBeyond(1, std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    closer.join();
    EXPECT_TRUE(log.closed());
}

}  // namespace
