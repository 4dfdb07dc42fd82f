/*
 * Turns the collected facts of one device check into a report, as plain text or as JSON.
 * reportLines() is the centre: it walks the stages from port and link through verification and
 * status to the reported errors, and gives each line a mark and a sentence. reportText() prints
 * those lines; reportJson() writes the raw facts first and then the same lines, so both forms
 * carry the same verdicts. Nothing here talks to the device or keeps state, and the exit code is
 * taken from the result as it stands, not worked out from the marks.
 */
#include "utils/kxcheck/check_report.h"

#include <cstdio>

#include "common/device_status.h"
#include "utils/kxcheck/json_text.h"

namespace kxcheck {

namespace {

// Over TCP a second connection is accepted by the network, but a device (or a
// converter) that serves another connection does not answer this one.
const char* const kOtherConnection = "no answer: the device may be serving another connection";

// Settings are named only for an opened port, the error and its optional hint only for one that
// did not open. An origin other than the two tested here adds no note to the name.
std::string portLine(const PortFacts& port) {
    std::string where = port.name;
    if (port.origin == "KOVANTRIX") {
        where += " (from KOVANTRIX)";
    } else if (port.origin == "default") {
        where += " (the driver's default)";
    }
    if (port.opened) {
        return "port opened: " + where + (port.tcp ? ", TCP, " : ", serial line, ") + port.settings;
    }
    std::string text = "port not opened: " + where + ": " + port.error;
    if (!port.hint.empty()) {
        text += "; " + port.hint;
    }
    return text;
}

std::string linkLine(const LinkFacts& link, bool tcp) {
    if (link.answered) {
        // The count is added only when the first enquiry was not enough: with 3 enquiries the line
        // ends in (enquiry 3).
        return "link answered: enquiry acknowledged in " + roundTripText(link) +
               (link.enquiries > 1 ? " (enquiry " + std::to_string(link.enquiries) + ")" : "");
    }
    std::string text = "link not answered: no acknowledgement to " +
                       std::to_string(link.enquiries) + " enquir" +
                       (link.enquiries == 1 ? "y" : "ies");
    // The first matching cause wins, from the most specific to general advice: missing hardware is
    // named even if other flags are set, and a device that enquires itself keeps the TCP
    // explanation out.
    if (link.noHardware) {
        text +=
            "; no serial hardware is fitted behind this name: kxcheck --scan lists the "
            "ports that answer";
    } else if (link.deviceEnquired) {
        text += " (the device asks to send but does not acknowledge)";
    } else if (tcp) {
        text += std::string("; ") + kOtherConnection +
                ", or a converter without the device behind it: check that no cash register is "
                "connected, the converter's serial side, the cable and that the device is "
                "switched on";
    } else {
        text += "; check the cable, that the device is switched on, and the port";
    }
    return text;
}

// A question mark stands for an empty part, so the sentence keeps its shape when only one of the
// two is known.
std::string versionText(const VerificationFacts& facts) {
    return "master version " +
           (facts.masterVersion.empty() ? std::string("?") : facts.masterVersion) + ", commands " +
           (facts.commands.empty() ? std::string("?") : facts.commands);
}

// Chooses the sentence by comparing the outcome text, so these words must match exactly what fills
// in the facts. An outcome that matches none of them gets the last sentence, not delivered.
std::string verificationLine(const VerificationFacts& facts, bool tcp) {
    if (facts.outcome == "verified") {
        return "device verified: " + versionText(facts);
    }
    if (facts.outcome == "wrong reply") {
        return "device not verified: wrong reply to the challenge (" + versionText(facts) +
               "); this is not the expected cash device or its firmware";
    }
    // Must come before the plain no reply case, which would otherwise take this one too. The 10 s
    // here and the 5 s below are fixed words, not values from the facts.
    if (facts.outcome == "no reply" && facts.silentAfterChallenge) {
        return std::string(
                   "device not verified: no reply to the challenge: the device acknowledged it "
                   "and then sent nothing for 10 s; the line works, the device does not "
                   "answer: check on the device that it is ready (its display, an error it "
                   "shows) and restart it") +
               (tcp ? std::string("; ") + kOtherConnection : std::string());
    }
    if (facts.outcome == "no reply") {
        return "device not verified: no reply to the challenge within 5 s";
    }
    if (facts.outcome == "busy") {
        return "device not verified: the device stayed busy (" + facts.libraryText + ")";
    }
    return "device not verified: the challenge was not delivered (" + facts.libraryText +
           "); check the cable and the port";
}

}  // namespace

// One decimal is kept, so 12.34 gives 12.3 ms. The answered flag is not looked at here; linkLine()
// tests it before the call.
std::string roundTripText(const LinkFacts& link) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", link.roundTripMs);
    return text;
}

// The key is written in both cases, so a reader finds null rather than a missing field or a
// misleading number when nothing answered.
void roundTripJson(JsonWriter& json, const LinkFacts& link) {
    json.key("round_trip_ms");
    if (link.answered) {
        json.value(link.roundTripMs);
    } else {
        json.null();
    }
}

// All marks are six characters wide, so the sentences after them line up in the text report.
const char* markText(Mark mark) {
    switch (mark) {
        case Mark::Pass:
            return "[ ok ]";
        case Mark::Fail:
            return "[FAIL]";
        case Mark::Info:
            return "[info]";
        default:
            return "[skip]";
    }
}

const char* markName(Mark mark) {
    switch (mark) {
        case Mark::Pass:
            return "pass";
        case Mark::Fail:
            return "fail";
        case Mark::Info:
            return "info";
        default:
            return "skip";
    }
}

// Stages that could not run get a skip line instead of vanishing, so the reader sees where the
// check stopped. With a port that did not open and nothing further tried, the marks are fail,
// skip, skip, skip.
std::vector<ReportLine> reportLines(const CheckResult& r) {
    std::vector<ReportLine> lines;
    lines.push_back({"port", r.port.opened ? Mark::Pass : Mark::Fail, portLine(r.port)});
    if (!r.port.opened) {
        lines.push_back({"link", Mark::Skip, "link: not checked"});
    } else {
        lines.push_back(
            {"link", r.link.answered ? Mark::Pass : Mark::Fail, linkLine(r.link, r.port.tcp)});
    }
    // A session line appears only for a failure that the port and link lines do not already
    // explain; a started session adds none.
    const bool reached = r.port.opened && r.link.answered;
    if (reached && !r.sessionStarted) {
        lines.push_back({"session", Mark::Fail, "library session not started: " + r.sessionError});
    }
    if (!r.verification.tried) {
        lines.push_back({"verification", Mark::Skip, "device verification: not tried"});
    } else {
        lines.push_back({"verification", r.verification.verified ? Mark::Pass : Mark::Fail,
                         verificationLine(r.verification, r.port.tcp)});
    }
    if (!r.sessionStarted) {
        lines.push_back({"status", Mark::Skip, "device status: not checked"});
    } else if (!r.status.reported) {
        lines.push_back({"status", Mark::Info,
                         "device status: none reported during the check (the device reports "
                         "its status when it changes)"});
    } else {
        // Only DEVICE_ERROR fails the line; any other reported status passes, with its number and
        // words shown for the reader to judge.
        lines.push_back({"status", r.status.status == DEVICE_ERROR ? Mark::Fail : Mark::Pass,
                         "device status: " + std::to_string(r.status.status) + " " +
                             statusText(r.status.status) + ", mode " +
                             std::to_string(r.status.mode) + " " + modeText(r.status.mode) +
                             ", amount paid in " + std::to_string(r.status.amount)});
    }
    for (const LevelReport& level : r.levels) {
        // Levels are marked info whatever they say; their warning type and record go to the JSON
        // report only.
        lines.push_back({"cash level", Mark::Info,
                         "cash level: " + level.text + " (denomination " +
                             std::to_string(level.denomination) + ", " +
                             std::to_string(level.count) + " left)"});
    }
    for (const std::string& session : r.cashSessions) {
        lines.push_back({"cash session", Mark::Info, "cash session: " + session});
    }
    // Without a session the absence of errors proves nothing, so no pass line is given then. With
    // errors, each gets a fail line of its own.
    if (r.sessionStarted) {
        if (r.errors.empty()) {
            lines.push_back({"error", Mark::Pass, "no error reported"});
        }
        for (const ErrorReport& error : r.errors) {
            lines.push_back(
                {"error", Mark::Fail,
                 "error reported: code " + std::to_string(error.code) + ": " + error.text});
        }
    }
    return lines;
}

std::string reportText(const CheckResult& result) {
    std::string text;
    for (const ReportLine& line : reportLines(result)) {
        text += std::string(markText(line.mark)) + " " + line.text + "\n";
    }
    text += "result: " + std::string(exitCodeText(result.exitCode)) + " (exit " +
            std::to_string(result.exitCode) + ")\n";
    return text;
}

// Writes into the object that the caller has opened and leaves it open, so more keys can follow.
void runJson(JsonWriter& json, const RunFacts& run) {
    json.key("version").value(run.toolVersion);
    json.key("timestamp").value(run.timestamp);
    // Adding 0.5 before the cut to a whole number rounds to the nearest millisecond: 1234.6
    // becomes 1235, 1234.4 becomes 1234.
    json.key("duration_ms").value(static_cast<long>(run.durationMs + 0.5));
}

std::string reportJson(const CheckResult& r, const RunFacts& run) {
    JsonWriter json;
    json.beginObject();
    runJson(json, run);
    json.key("port_settings").value(r.portSettings);
    json.key("exit_code").value(r.exitCode);
    json.key("result").value(exitCodeText(r.exitCode));

    json.key("port").beginObject();
    json.key("name").value(r.port.name);
    json.key("origin").value(r.port.origin);
    json.key("kind").value(r.port.tcp ? "tcp" : "serial");
    json.key("opened").value(r.port.opened);
    // Unlike the text line, settings, error and hint are all written whether or not the port
    // opened.
    json.key("settings").value(r.port.settings);
    json.key("error").value(r.port.error);
    json.key("permission_denied").value(r.port.permissionDenied);
    json.key("in_use").value(r.port.inUse);
    json.key("hint").value(r.port.hint);
    json.endObject();

    json.key("link").beginObject();
    json.key("checked").value(r.link.tried);
    json.key("answered").value(r.link.answered);
    json.key("enquiries").value(r.link.enquiries);
    roundTripJson(json, r.link);
    json.key("device_enquired").value(r.link.deviceEnquired);
    json.key("no_hardware").value(r.link.noHardware);
    json.endObject();

    json.key("session").beginObject();
    json.key("started").value(r.sessionStarted);
    json.key("error").value(r.sessionError);
    json.endObject();

    json.key("verification").beginObject();
    json.key("tried").value(r.verification.tried);
    json.key("verified").value(r.verification.verified);
    json.key("outcome").value(r.verification.outcome);
    json.key("master_version").value(r.verification.masterVersion);
    json.key("commands").value(r.verification.commands);
    json.key("library_code").value(r.verification.libraryCode);
    json.key("library_text").value(r.verification.libraryText);
    // The challenge, its acknowledgement and the reply appear only here, not in the sentences.
    json.key("challenge").value(r.verification.challenge);
    json.key("challenge_acknowledged").value(r.verification.challengeAcknowledged);
    json.key("reply").value(r.verification.reply);
    json.endObject();

    json.key("status").beginObject();
    json.key("reported").value(r.status.reported);
    // These keys are left out without a report, since their numbers would look like a real status;
    // reported is written either way.
    if (r.status.reported) {
        json.key("status").value(r.status.status);
        json.key("status_text").value(statusText(r.status.status));
        json.key("mode").value(r.status.mode);
        json.key("mode_text").value(modeText(r.status.mode));
        json.key("amount").value(r.status.amount);
    }
    json.endObject();

    json.key("cash_levels").beginArray();
    for (const LevelReport& level : r.levels) {
        json.beginObject();
        json.key("warning_type").value(level.warningType);
        json.key("denomination").value(level.denomination);
        json.key("count").value(level.count);
        json.key("text").value(level.text);
        json.key("record").value(level.record);
        json.endObject();
    }
    json.endArray();

    json.key("cash_sessions").beginArray();
    for (const std::string& session : r.cashSessions) {
        json.value(session);
    }
    json.endArray();

    json.key("errors").beginArray();
    for (const ErrorReport& error : r.errors) {
        json.beginObject();
        json.key("code").value(error.code);
        json.key("text").value(error.text);
        json.endObject();
    }
    json.endArray();

    json.key("checks").beginArray();
    // The lines are built again from the same result, so their wording and order match the text
    // report.
    for (const ReportLine& line : reportLines(r)) {
        json.beginObject();
        json.key("check").value(line.check);
        json.key("mark").value(markName(line.mark));
        json.key("text").value(line.text);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text() + "\n";
}

}  // namespace kxcheck
