// kxsim's web panel as a program: kxsim started with --http on free loopback ports,
// its endpoints asked over HTTP (no browser), a raw host on the link.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "support/case_names.h"
#include "support/kxsim_process.h"
#include "support/raw_host_link.h"

namespace {

using kxtest::KxSim;
using kxtest::RawHostLink;
using nlohmann::json;

// kxsim with the panel on a free port.
class PanelHttpTest : public ::testing::Test {
protected:
    // Both listeners take ports chosen by the system, so tests can run side by side. The panel's
    // port is known only from what kxsim prints, and the client can be made only after that.
    void SetUp() override {
        ASSERT_TRUE(m_sim.start({"--http", "127.0.0.1:0", "--heartbeat-ms", "0"}))
            << m_sim.lastError();
        // The second line, after "listening on".
        const std::string head = "panel http://127.0.0.1:";
        std::string output;
        // While the heading is absent, the inner find gives npos and a search from there finds
        // nothing, so one condition covers both a missing and an unfinished line. Waiting for the
        // newline matters: output read halfway could hold only the first digits of the port. It
        // gives up after 500 rounds of 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && output.find('\n', output.find(head)) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            output = m_sim.output();
        }
        const std::size_t at = output.find(head);
        // Must hold before the next line, where npos plus the heading's length would wrap around
        // to a wrong position.
        ASSERT_NE(at, std::string::npos) << output;
        // stoi stops at the first character that is no digit, so the newline and any later output
        // do no harm.
        m_panelPort = std::stoi(output.substr(at + head.size()));
        ASSERT_GT(m_panelPort, 0);
        ASSERT_NE(m_panelPort, m_sim.port());
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_panelPort);
        // In seconds. It also bounds the event stream test, which would otherwise hang if no data
        // came.
        m_client->set_read_timeout(10);
    }

    // For requests written by hand; the HTTP client fills in its own Host header.
    std::string hostHeader() const { return "127.0.0.1:" + std::to_string(m_panelPort); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Without a
    // response it returns a null JSON value; a body that is not JSON makes parse throw, which
    // fails the test.
    json getJson(const std::string& path, int expectStatus = 200) {
        auto res = m_client->Get(path.c_str());
        EXPECT_TRUE(res) << path;
        if (!res)
            return json();
        EXPECT_EQ(res->status, expectStatus) << path << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
        return json::parse(res->body);
    }

    // Goes through dump() so that quotes or backslashes in the line are escaped. Refusals are
    // expected with status 400 and come back as JSON too, so the caller can look at the error
    // text.
    json command(const std::string& line, int expectStatus = 200) {
        auto res =
            m_client->Post("/api/command", json{{"command", line}}.dump(), "application/json");
        EXPECT_TRUE(res) << line;
        if (!res)
            return json();
        EXPECT_EQ(res->status, expectStatus) << line << ": " << res->body;
        return json::parse(res->body);
    }

    // Brings the device from its closed session to ready with pay-in enabled. Both status messages
    // are read here, so the next receiveMessage in a test gets the answer to that test's own
    // action and not a leftover.
    void connectAndLogin() {
        ASSERT_TRUE(m_host.connectTcp(m_sim.host(), m_sim.port())) << m_host.lastError();
        // The connection may be accepted by the system before kxsim has taken it up; the trace
        // line shows that it has.
        ASSERT_TRUE(m_sim.waitForTrace("## connected"));
        ASSERT_TRUE(m_host.sendRequest("A07030905")) << m_host.lastError();
        std::string message;
        ASSERT_TRUE(m_host.receiveMessage(message)) << m_host.lastError();
        ASSERT_EQ(message, "a0000000001");
        ASSERT_TRUE(m_host.sendRequest("H")) << m_host.lastError();
        ASSERT_TRUE(m_host.receiveMessage(message)) << m_host.lastError();
        ASSERT_EQ(message, "a0000000001");
    }

    // Declared first and so destroyed last: the client and the host link are gone before the
    // program they talk to.
    KxSim m_sim;
    RawHostLink m_host;
    int m_panelPort = 0;
    // A pointer because the port is a constructor argument and is not known until SetUp has read
    // it.
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(PanelHttpTest, ServesThePageAndItsScriptFromTheProgram) {
    auto page = m_client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<script src=\"/panel.js\""), std::string::npos);
    // Searches for the bare letters, so even a link in a comment or a namespace address in the
    // page would fail this.
    EXPECT_EQ(page->body.find("http"), std::string::npos) << "the page names no other site";
    for (const char* path : {"/panel.js", "/panel.css"}) {
        auto res = m_client->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        // An empty or placeholder answer would also have status 200, so the size is checked as
        // well.
        EXPECT_GT(res->body.size(), 1000u) << path;
        // The browser may load resources only from the panel itself, and no page may show it in a
        // frame.
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
                  "default-src 'self'; frame-ancestors 'none'");
    }
}

TEST_F(PanelHttpTest, StateTellsTheDeviceInWords) {
    const json state = getJson("/api/state");
    EXPECT_EQ(state["paidIn"], 0);
    EXPECT_EQ(state["paidInText"], "0.00");
    // The untouched device reports 3. The refusal tests below compare with this same value to show
    // that nothing has changed.
    EXPECT_EQ(state["status"], 3);
    EXPECT_EQ(state["statusText"], "ready, pay-in disabled");
    EXPECT_EQ(state["modeText"], "session closed");
    EXPECT_EQ(state["payin"], false);
    EXPECT_EQ(state["link"]["connected"], false);
    EXPECT_TRUE(state["faults"].empty());
    // Guards the index below: reading past the end of a constant JSON array is undefined.
    ASSERT_EQ(state["content"].size(), 13u);
    // Compares the whole object, so an added or a missing field fails too. A count of 30 is above
    // the low mark of 5, and a high mark of 0 does not make it count as high. The outer
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(state["content"][2], (json{{"value", 2000},
                                         {"label", "20.00"},
                                         {"count", 30},
                                         {"low", 5},
                                         {"high", 0},
                                         {"level", "normal"}}));
}

// The login has to come first, since pay-in is disabled on a fresh device. The reply to the
// command already carries the state after it, so no second request is needed to see the 2000 paid
// in.
TEST_F(PanelHttpTest, ACommandTakesTheSamePathAsStandardInput) {
    connectAndLogin();
    const json done = command("insert 2000");
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["state"]["paidIn"], 2000);
    EXPECT_EQ(done["state"]["paidInText"], "20.00");
    std::string message;
    ASSERT_TRUE(m_host.receiveMessage(message)) << m_host.lastError();
    // The same 2000 on the link: the eight digits after the letter are 00002000, where the login's
    // answer had zeros.
    EXPECT_EQ(message, "a0000200001");
    // Traced as a control line, like a line typed into kxsim.
    EXPECT_TRUE(m_sim.waitForTrace(">> insert 2000"));

    // A refusal of the interpreter is the same text standard input gets.
    const json refused = command("level 2000 x", 400);
    // The refusal is checked in the reply and then in the trace, so the panel can neither swallow
    // it nor word it its own way.
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "usage: level VALUE COUNT [quiet]");
    EXPECT_TRUE(m_sim.waitForTrace(">> error: usage: level VALUE COUNT [quiet]"));

    // What a command prints comes back instead of going to standard output.
    const json help = command("help");
    // The heading of the help text serves as the marker for both checks: present in the reply,
    // absent from what kxsim printed.
    EXPECT_NE(help["output"].get<std::string>().find("Control commands"), std::string::npos);
    EXPECT_EQ(m_sim.output().find("Control commands"), std::string::npos);
}

TEST_F(PanelHttpTest, FaultsSwitchedOnShowInTheState) {
    EXPECT_EQ(command("nak 2")["state"]["faults"], (json{"nak 2"}));
    // The list has an order of its own and not that of switching on: silent was set after nak but
    // stands before it.
    EXPECT_EQ(command("silent on")["state"]["faults"], (json{"silent on", "nak 2"}));
    command("error 12");
    const json state = getJson("/api/state");
    EXPECT_EQ(state["faults"], (json{"silent on", "nak 2", "error 12"}));
    // The error command shows in two places, as an entry among the faults and as the device's
    // status, which goes from 3 to 2.
    EXPECT_EQ(state["status"], 2);
    EXPECT_EQ(state["statusText"], "error");
    // Switching one fault off removes only its own entry; the others keep their arguments and
    // their order.
    EXPECT_EQ(command("silent off")["state"]["faults"], (json{"nak 2", "error 12"}));
}

// The faults armed for the next money request show until that request uses them.
TEST_F(PanelHttpTest, MoneyRequestFaultsArmedShowInTheState) {
    // No host is connected in this test, so no money request can use up a fault between the
    // commands. The state in the last reply must therefore show all four.
    command("badack 1");
    command("selfbusy 120");
    command("closeafter busy");
    EXPECT_EQ(command("noeot ready")["state"]["faults"],
              (json{"badack 1", "selfbusy 120", "closeafter busy", "noeot ready"}));
}

TEST_F(PanelHttpTest, CommandListComesFromKxsimsOwnHelp) {
    const json list = getJson("/api/commands")["commands"];
    // Keyed by name so that entries can be looked up in any order. A name missing from the list
    // would give a null value on lookup, which fails the comparison instead of crashing.
    std::map<std::string, json> byName;
    for (const json& entry : list)
        byName[entry["name"].get<std::string>()] = entry;
    for (const char* name :
         {"insert", "level", "record", "error", "clear", "session", "busy", "silent", "nak",
          "badlrc", "noeot", "badverify", "delay", "garbage", "close", "send", "raw", "status"}) {
        ASSERT_EQ(byName.count(name), 1u) << name;
        EXPECT_EQ(byName[name]["offered"], true) << name;
    }
    EXPECT_EQ(byName["insert"]["arguments"], "VALUE...");
    EXPECT_EQ(byName["silent"]["arguments"], "on|off");
    EXPECT_EQ(byName["silent"]["section"], "Faults");
    EXPECT_EQ(byName["threshold"]["arguments"], "VALUE LOW [HIGH]");
    EXPECT_EQ(byName["threshold"]["description"], "set a denomination's thresholds");
    // These stay in the list but are marked as not offered. Posting one is refused as well, as the
    // QuitNotOffered row below shows, so the mark is not merely a hint to the page.
    for (const char* name : {"quit", "sleep", "wait-connect", "expect"}) {
        ASSERT_EQ(byName.count(name), 1u) << name;
        EXPECT_EQ(byName[name]["offered"], false) << name;
    }
}

TEST_F(PanelHttpTest, LinkEventsDecodeEachFrame) {
    connectAndLogin();
    const json link = getJson("/api/link");
    json login;
    json answer;
    for (const json& event : link["events"]) {
        if (event["kind"] == "frame" && event["text"] == "A07030905")
            login = event;
        // Keeps the first frame the device sent, which answers the login; without the null check
        // the later answer to H would replace it.
        if (event["kind"] == "frame" && event["from"] == "device" && answer.is_null())
            answer = event;
    }
    ASSERT_FALSE(login.is_null()) << link.dump(1);
    EXPECT_EQ(login["from"], "host");
    EXPECT_NE(login["words"].get<std::string>().find("login"), std::string::npos) << login;
    EXPECT_EQ(login["fault"], false);
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["text"], "a0000000001");
    EXPECT_EQ(answer["words"], "status: paid in 0.00, ready, pay-in enabled, session open");
    // ?since=N gives only what came after N.
    const std::uint64_t last = link["last"];
    command("nak 1");
    const json later = getJson("/api/link?since=" + std::to_string(last));
    ASSERT_FALSE(later["events"].empty());
    EXPECT_GT(later["events"][0]["seq"].get<std::uint64_t>(), last);
    // The command is traced as a control line too, so the fault is looked for at the end of the
    // list and not at its start.
    EXPECT_EQ(later["events"].back()["kind"], "fault");
    EXPECT_EQ(later["events"].back()["text"], "nak 1");
    EXPECT_EQ(later["events"].back()["fault"], true);
}

// The stream has no end of its own, so the receiver ends it by returning false once the awaited
// text has come. The client then reports the request as cancelled, which is why its result is not
// checked.
TEST_F(PanelHttpTest, EventStreamFollowsTheLinkLive) {
    const std::uint64_t start = getJson("/api/link")["last"];
    std::string received;
    // Needs a client of its own, since m_client is held by the open stream. The pause lets the
    // stream open first; a command that came earlier would still be delivered, because the stream
    // resumes from start.
    std::thread trigger([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        httplib::Client other("127.0.0.1", m_panelPort);
        other.Post("/api/command", R"({"command":"badlrc 3"})", "application/json");
    });
    // The header a browser's event source sends when it reconnects, naming the last event it has
    // seen.
    httplib::Headers headers{{"Last-Event-ID", std::to_string(start)}};
    auto res = m_client->Get("/api/events", headers, [&](const char* data, std::size_t size) {
        // Data comes in pieces that may cut an event anywhere, so the search runs over all of it
        // so far and not over the new piece.
        received.append(data, size);
        return received.find("badlrc 3") == std::string::npos;
    });
    trigger.join();
    // Tells the browser to wait 1000 ms before it reconnects after a lost stream.
    EXPECT_NE(received.find("retry: 1000\n"), std::string::npos);
    EXPECT_NE(received.find("event: link\n"), std::string::npos) << received;
    EXPECT_NE(received.find("\"text\":\"badlrc 3\""), std::string::npos) << received;
    // Resumed after the event named by Last-Event-ID, not from the start.
    EXPECT_EQ(received.find("listening on"), std::string::npos) << received;
}

// Requests no HTTP client library would send, written byte by byte.
TEST_F(PanelHttpTest, MalformedRequestsGetAJsonErrorAndKxsimCarriesOn) {
    const std::string host = "Host: " + hostHeader() + "\r\n";
    // The huge length is only declared and two bytes follow, so the refusal must come without
    // waiting for the body. The HTTP/1.0 request has no Host header, which counts as a wrong
    // address. The last request begins with a NUL, so its length of 16 is given explicitly;
    // otherwise the string would end before its first byte.
    const struct {
        std::string request;
        std::string statusLine;
        std::string error;
    } cases[] = {
        {"POST /api/command HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: abc\r\n\r\n{}",
         "HTTP/1.1 400", "Content-Length is no number"},
        {"POST /api/command HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 99999999999\r\n\r\n{}",
         "HTTP/1.1 413", "larger than 8192"},
        {"GET /api/state HTTP/1.0\r\n\r\n", "HTTP/1.1 403", "is not this panel's address"},
        {std::string("\x00\xff\x01 nonsense\r\n\r\n", 16), "HTTP/1.1 400", "bad request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine + " " + c.error);
        // A new connection for each case, since the panel may close one after a request it cannot
        // read. The link's raw host serves here as a plain TCP client.
        RawHostLink raw;
        ASSERT_TRUE(raw.connectTcp("127.0.0.1", m_panelPort)) << raw.lastError();
        ASSERT_TRUE(raw.sendBytes(c.request));
        std::string answer;
        // An answer may arrive in several reads. The closing brace with its newline marks the end
        // of the JSON body, and the number of reads is limited in case it never comes.
        for (int i = 0; i < 50 && answer.find("}\n") == std::string::npos; ++i)
            answer += raw.readSome(200);
        // Only the start is compared, so the reason phrase after the status code is free to
        // change.
        EXPECT_EQ(answer.compare(0, c.statusLine.size(), c.statusLine), 0) << answer;
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
    }
    EXPECT_TRUE(m_sim.running());
    // Asked through the ordinary client, so this also shows that the panel still serves others
    // after the broken requests.
    EXPECT_EQ(getJson("/api/state")["status"], 3);
}

// A request the panel refuses: its status and a word of its JSON error.
struct Refusal {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    // Sent along with the request. A Host given here replaces the one the client would fill in,
    // which the ForeignHost row relies on.
    httplib::Headers headers;
    int status;
    std::string error;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// Takes the parameter from WithParamInterface, because TestWithParam would bring in a second Test
// base besides the one of PanelHttpTest. Each row starts a kxsim of its own.
class PanelRefusalTest : public PanelHttpTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PanelRefusalTest, AnswersWithAJsonError) {
    const Refusal& r = GetParam();
    // Any method other than GET and PUT is sent as POST, so a row with a new method needs a branch
    // here.
    httplib::Result res =
        r.method == "GET" ? m_client->Get(r.path.c_str(), r.headers)
        : r.method == "PUT"
            ? m_client->Put(r.path.c_str(), r.headers, r.body, r.contentType.c_str())
            : m_client->Post(r.path.c_str(), r.headers, r.body, r.contentType.c_str());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, r.status) << res->body;
    // With exceptions off, a body that is not JSON gives a discarded value. The next check then
    // fails and prints the body instead of the test ending in a parse error.
    const json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    ASSERT_TRUE(body["error"].is_string()) << res->body;
    EXPECT_NE(body["error"].get<std::string>().find(r.error), std::string::npos) << res->body;
    // kxsim carries on.
    EXPECT_TRUE(m_sim.running());
    // Also shows that the refused command did not run: the "error 1" of the ForeignOrigin row
    // would have turned the 3 into a 2.
    EXPECT_EQ(getJson("/api/state")["status"], 3);
}

const std::string kJson = "application/json";

// TwoLines sends an escaped newline that decodes to a real one; passed on, it would add a quit as
// a second command. LargeBody exceeds both limits, and its 413 shows that the body limit of 8192
// is applied before the command limit of 1024, which would give 400. The 405 rows expect the error
// to name POST, the method that does work.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelRefusalTest,
    ::testing::Values(
        Refusal{"BadJson", "POST", "/api/command", "{\"command\": ", kJson, {}, 400, "not JSON"},
        Refusal{"NotAnObject",
                "POST",
                "/api/command",
                "[\"insert 2000\"]",
                kJson,
                {},
                400,
                "JSON object"},
        Refusal{"CommandNotAString",
                "POST",
                "/api/command",
                "{\"command\": 12}",
                kJson,
                {},
                400,
                "must be a string"},
        Refusal{"UnknownField",
                "POST",
                "/api/command",
                "{\"command\": \"status\", \"x\": 1}",
                kJson,
                {},
                400,
                "unknown field"},
        Refusal{"UnknownCommand",
                "POST",
                "/api/command",
                "{\"command\": \"frob 1\"}",
                kJson,
                {},
                400,
                "unknown command \"frob\""},
        Refusal{"QuitNotOffered",
                "POST",
                "/api/command",
                "{\"command\": \"quit\"}",
                kJson,
                {},
                400,
                "not offered"},
        Refusal{"TwoLines",
                "POST",
                "/api/command",
                "{\"command\": \"status\\nquit\"}",
                kJson,
                {},
                400,
                "control character"},
        Refusal{"NotJsonType",
                "POST",
                "/api/command",
                "command=status",
                "application/x-www-form-urlencoded",
                {},
                415,
                "Content-Type"},
        Refusal{"CommandByGet", "GET", "/api/command", "", "", {}, 405, "POST"},
        Refusal{"CommandByPut",
                "PUT",
                "/api/command",
                "{\"command\": \"status\"}",
                kJson,
                {},
                405,
                "POST"},
        Refusal{"ForeignOrigin",
                "POST",
                "/api/command",
                "{\"command\": \"error 1\"}",
                kJson,
                {{"Origin", "http://shop.example"}},
                403,
                "Origin"},
        Refusal{"NullOrigin", "GET", "/api/state", "", "", {{"Origin", "null"}}, 403, "Origin"},
        Refusal{"ForeignHost",
                "GET",
                "/api/state",
                "",
                "",
                {{"Host", "rebound.example:80"}},
                403,
                "Host"},
        Refusal{"LargeBody",
                "POST",
                "/api/command",
                "{\"command\": \"send " + std::string(9000, 'a') + "\"}",
                kJson,
                {},
                413,
                "larger than 8192"},
        Refusal{"BadSince", "GET", "/api/link?since=abc", "", "", {}, 400, "since"},
        Refusal{"NoSuchPage", "GET", "/admin", "", "", {}, 404, "no such"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
