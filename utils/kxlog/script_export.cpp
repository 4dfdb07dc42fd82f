#include "utils/kxlog/script_export.h"

#include <algorithm>
#include <sstream>

#include "common/device_message.h"

#include "utils/kxlog/device_text.h"
#include "utils/kxlog/request_text.h"
#include "utils/kxlog/text_escapes.h"
#include "utils/kxlog/time_stamp.h"
#include "utils/kxlog/trace_lines.h"

namespace kxlog {

namespace {

const std::string kInvalidLrc = "Wait_for_data: Invalid LRC";
const std::string kTimedOut = "Connection timed out!";
const std::string kRequestCall = "kx_002(): Req = ";
// The most a message may take to get out before the device falls silent.
constexpr long kMessageOutMs = 1000;
// kxsim's heartbeat, quiet while the device is silent.
constexpr int kHeartbeatMs = 5000;

bool inWindow(const ScriptOptions& options, long timeMs) {
    return (options.fromMs < 0 || timeMs >= options.fromMs) &&
           (options.toMs < 0 || timeMs <= options.toMs);
}

bool isHostFrame(const std::string& text) {
    return !text.empty() && ((text[0] >= 'A' && text[0] <= 'H') || text[0] == 'X');
}

bool isDeviceMessage(const std::string& text) {
    return !text.empty() && text[0] >= 'a' && text[0] <= 'z';
}

}  // namespace

std::size_t writeScript(std::ostream& out, const std::vector<Entry>& entries,
                        const ScriptOptions& options) {
    bool haveDriver = false, haveLogic = false, haveProtocol = false;
    for (const Entry& entry : entries) {
        if (entry.foreign)
            continue;
        haveDriver = haveDriver || entry.source == Source::Driver;
        haveLogic = haveLogic || entry.source == Source::Logic;
        haveProtocol = haveProtocol || entry.source == Source::Protocol;
    }
    const Source messages = haveDriver ? Source::Driver : haveLogic ? Source::Logic : Source::Trace;

    out << "# kxsim script made by kxlog --to-script";
    if (!options.origin.empty())
        out << " from " << printable(options.origin);
    out << "\n# Replays the device's side of the recorded session: run it with\n"
           "#   kxsim --script FILE --listen HOST:PORT\n"
           "# and the same cash register code against it.\n"
           "replay on\n";
    // kxsim makes the verification reply itself; its version and commands fields
    // are those of the recorded reply.
    for (const Entry& entry : entries) {
        const MessageReader reply(entry.text);
        if (entry.source == messages && !entry.foreign && reply.size() >= MESSAGE_COMMANDS_AT &&
            reply.type() == MESSAGE_VERIFY_REPLY && messages != Source::Trace &&
            entry.marker == "<-") {
            const std::string major = reply.versionMajor();
            const std::string minor = reply.versionMinor();
            const std::string commands = reply.commands();
            out << "version " << scriptText(major) << " " << scriptText(minor) << "\n";
            if (!commands.empty() && commands.size() <= 6 &&
                commands.find_first_of(" \\") == std::string::npos)
                out << "commands " << scriptText(commands) << "\n";
            break;
        }
    }
    out << "wait-connect\n";

    // The steps, collected first: a lost connection puts its "silent on" behind
    // the last thing the device did before it.
    std::vector<std::string> steps;
    std::ostringstream step;
    auto flush = [&]() {
        std::istringstream lines(step.str());
        for (std::string line; std::getline(lines, line);)
            steps.push_back(line + "\n");
        step.str(std::string());
    };
    std::size_t quietFrom = 0;       // index in steps after the device's last sign of life
    std::size_t afterHostFrame = 0;  // index in steps after the expect of the host's last frame
    bool silent = false;
    long last = -1;
    bool lastWasMessage = false;  // the device's last sign of life was a message
    long firstTryMs = -1;         // the host's first try to reach it since then
    // The device speaks again (a message) or takes a frame at timeMs: it stays silent
    // until then, as long as it was in the recording.
    auto comesBack = [&](long timeMs) {
        if (!silent)
            return;
        if (last >= 0 && timeMs > last) {
            step << "sleep " << timeMs - last << "\n";
            last = timeMs;
        }
        step << "silent off\n"
             << "timing heartbeat " << kHeartbeatMs << "\n";
        silent = false;
    };
    std::size_t sent = 0;
    int naks = 0;
    int badChecks = 0;
    bool checkByteNext[2] = {false, false};  // protocol log, by direction: after an ETX
    for (const Entry& entry : entries) {
        if (entry.foreign || entry.timeMs < 0 || !inWindow(options, entry.timeMs))
            continue;
        const std::string& mark = entry.marker;
        std::string frame;
        if (entry.source == Source::Protocol && (mark == "<-" || mark == "->")) {
            // The check byte after ETX is logged by name when it equals a control
            // byte: a "NAK" there is no NAK.
            bool& check = checkByteNext[mark == "<-" ? 0 : 1];
            const bool isCheckByte = check;
            check = entry.text == "ETX";
            if (isCheckByte)
                continue;
        }
        // A NAK from the device to a frame of the host.
        if ((entry.source == Source::Protocol && mark == "<-" && entry.text == "NAK") ||
            (!haveProtocol && entry.source == Source::Trace && mark == "->" &&
             entry.text == "NAK")) {
            ++naks;
            continue;
        }
        // The host trying to reach the device: a request to the driver, an enquiry.
        if (!silent && firstTryMs < 0 &&
            ((entry.source == Source::Driver && mark == "=>" &&
              entry.text.find(kRequestCall) != std::string::npos) ||
             (entry.source == Source::Protocol && mark == "->" && entry.text == "ENQ")))
            firstTryMs = entry.timeMs;
        if (entry.source == Source::Driver && entry.text.find(kTimedOut) != std::string::npos &&
            !silent) {
            flush();
            std::vector<std::string> quiet = {
                "# the device fell silent: the driver reported the lost connection at " +
                    formatClock(entry.timeMs) + "\n",
                "timing heartbeat 0\n"};
            // After a message the device falls silent only once the message is out:
            // half way to the host's next try, at most a second later.
            if (lastWasMessage && last >= 0) {
                const long next =
                    firstTryMs >= 0 ? std::min(firstTryMs, entry.timeMs) : entry.timeMs;
                const long hold = std::min<long>(kMessageOutMs, (next - last) / 2);
                if (hold > 0) {
                    quiet.push_back("sleep " + std::to_string(hold) + "\n");
                    last += hold;
                }
            }
            quiet.push_back("silent on\n");
            steps.insert(steps.begin() + static_cast<long>(quietFrom), quiet.begin(), quiet.end());
            silent = true;
            continue;
        }
        if (entry.source == Source::Driver && mark == "!!" && entry.text == kInvalidLrc) {
            ++badChecks;
            continue;
        }
        std::string hostFrame;
        if ((haveDriver && entry.source == Source::Driver && mark == "->" &&
             isHostFrame(entry.text) && (hostFrame = entry.text, true)) ||
            (!haveDriver && entry.source == Source::Trace && mark == "<-" &&
             traceFrameText(entry.text, frame) && isHostFrame(frame) &&
             (hostFrame = frame, true))) {
            comesBack(entry.timeMs);
            if (naks > 0 && haveDriver) {
                // The driver logs a frame once, when it got through: the NAKs were for
                // the host's tries of this frame. They are armed as soon as the host's
                // frame before it is in, so that they are in force whenever this one
                // comes (it may come before the device's messages in between are
                // replayed).
                steps.insert(steps.begin() + static_cast<long>(afterHostFrame),
                             "nak " + std::to_string(naks) + "\n");
            } else if (naks > 0) {
                step << "nak " << naks << "\n";
            }
            naks = 0;
            step << "# " << formatClock(entry.timeMs)
                 << " host: " << describeFrame(hostFrame, options.decimals) << "\n"
                 << "expect " << scriptText(hostFrame.substr(0, 1)) << "\n";
            last = entry.timeMs;
            lastWasMessage = false;
            firstTryMs = -1;
            flush();
            quietFrom = steps.size();
            afterHostFrame = steps.size();
            continue;
        }
        std::string message;
        if (entry.source == messages && messages != Source::Trace && mark == "<-" &&
            isDeviceMessage(entry.text)) {
            message = entry.text;
        } else if (entry.source == messages && messages == Source::Trace && mark == "->" &&
                   traceFrameText(entry.text, frame) && isDeviceMessage(frame)) {
            message = frame;
        } else {
            continue;
        }
        if (message[0] == MESSAGE_VERIFY_REPLY) {
            step << "# " << formatClock(entry.timeMs)
                 << " device: " << describeDeviceMessage(message, options.decimals)
                 << " (kxsim answers the challenge itself)\n";
            last = entry.timeMs;
            badChecks = 0;
            continue;
        }
        comesBack(entry.timeMs);
        if (badChecks > 0)
            step << "badlrc " << badChecks << "\n";
        badChecks = 0;
        if (last >= 0 && entry.timeMs > last)
            step << "sleep " << entry.timeMs - last << "\n";
        last = entry.timeMs;
        step << "# " << formatClock(entry.timeMs)
             << " device: " << describeDeviceMessage(message, options.decimals) << "\n"
             << "send " << scriptText(message) << "\n";
        ++sent;
        lastWasMessage = true;
        firstTryMs = -1;
        flush();
        quietFrom = steps.size();
    }
    flush();
    for (const std::string& line : steps)
        out << line;
    if (naks > 0)
        out << "nak " << naks << "\n";
    out << "# end of the recorded session\n";
    out.flush();
    return sent;
}

}  // namespace kxlog
