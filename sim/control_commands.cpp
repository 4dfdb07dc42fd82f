/*
 * Runs one text command at a time against the simulated device. execute splits the line into
 * words, records it in the trace and goes down a chain of tests on the first word; the branches
 * check their arguments and then call the DeviceModel for cash, status and messages, the
 * DeviceLink for faults on the line, or a hook for printing, closing and ending. It does not wait
 * itself: sleep, wait-connect and expect put their condition in the ControlResult, and the caller
 * has to hold the following lines. A refused command comes back with ok false and a reason.
 */
#include "sim/control_commands.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "common/log_escapes.h"
#include "sim/link_bytes.h"
#include "sim/number_text.h"

namespace kxsim {

namespace {

constexpr long kMaxAmount = 99999999;

// Nothing ties this text to the chain in execute, so a new or changed command has to be entered
// here and in its usage text as well.
const char* const kControlHelp =
    "Control commands (standard input and --script, one per line; # starts a\n"
    "comment; values and amounts in the smallest unit):\n"
    "  insert VALUE...        pay in notes or coins of these values, one status\n"
    "                         message (\"a\") each; needs status 0\n"
    "  content SPEC           replace the cash content (as --content)\n"
    "  level VALUE COUNT [quiet]  set a denomination's count; reports its\n"
    "                         cash-level record (\"b\") when it is now low,\n"
    "                         empty or high, unless quiet\n"
    "  threshold VALUE LOW [HIGH] set a denomination's thresholds\n"
    "  record VALUE low|empty|high  raise a cash-level record as it is\n"
    "  error CODE             raise an error: status 2 and the \"b\" error text\n"
    "                         \"ERROR CODE KX NN\"; the host's reset clears it\n"
    "  clear                  clear the error here and report the status\n"
    "  session TYPE [AMOUNT] [TEXT]  raise a cash-session text; TYPE is BO/WD,\n"
    "                         BO/RF, CR/WD, CR/RF (withdrawal, refill by the back\n"
    "                         office or the register) or Kovan\n"
    "  busy MS                report busy now and ready after MS\n"
    "  rest AMOUNT            answer the next ask-payout with this rest\n"
    "  status                 report the current status (\"a\")\n"
    "  state                  print the model's state on standard output\n"
    "  timing NAME MS         NAME: answer start payout dispense change regret\n"
    "                         reset heartbeat busy (busy sets the four busy times)\n"
    "  version MM NN          version fields of the verification reply\n"
    "  commands TEXT          supported-commands text (at most 6 characters)\n"
    "  login-payin on|off     pay-in state after a login\n"
    "  send TEXT              send TEXT as a message, unchecked (\\xNN escapes)\n"
    "  raw BYTE...            write bytes outside the protocol: hex pairs (05),\n"
    "                         names (ENQ ACK NAK EOT STX ETX) or \"text\"\n"
    "Faults:\n"
    "  silent on|off          ignore the host and send nothing\n"
    "  nak N                  answer the next N host frames with NAK\n"
    "  badlrc N               send the next N frames with a wrong check byte\n"
    "  noeot N                leave out the EOT after the next N messages\n"
    "  noeot busy|ready       leave out the EOT after the next busy (status 1) or\n"
    "                         ready (status 0 or 3) status message only\n"
    "  badack N               send the next N ACKs of host frames as the byte 0x86;\n"
    "                         each such frame is taken (carried out once)\n"
    "  selfbusy MS            at the next host money request (payout, deposit,\n"
    "                         dispense, change, regret) turn busy by itself just\n"
    "                         before its frame: the frame is not taken, the device's\n"
    "                         ENQ and busy status come first, a repeated frame is\n"
    "                         refused; ready MS later, the amount paid in unchanged\n"
    "  closeafter ack|busy|ready  close the connection once: after the ACK of the\n"
    "                         next host money frame (the frame is carried out), after\n"
    "                         the busy status that follows it, or after the ready\n"
    "                         status that ends that busy phase\n"
    "  badverify N            answer the next N verification challenges with a\n"
    "                         wrong scramble\n"
    "  delay MS               pause MS before each ACK and NAK (0: none)\n"
    "  garbage N              write N pseudo-random bytes\n"
    "  close                  close the connection (TCP)\n"
    "Script flow:\n"
    "  sleep MS               hold the following lines for MS\n"
    "  wait-connect           hold the following lines until a host connects\n"
    "  expect TEXT            hold the following lines until the host has sent a\n"
    "                         frame starting with TEXT (frames since the last\n"
    "                         expect count; \\xNN escapes)\n"
    "  replay on|off          answer only the verification; all other messages\n"
    "                         come from send lines (kxlog --to-script)\n"
    "  help                   print this list\n"
    "  quit | exit            end kxsim\n";

// Runs of blanks count as one separator, so no word is empty and words[0][0] can be read as soon
// as there is a word. Quotes do not group: a blank inside a quoted raw word has to be written
// \x20.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

// maximum is an int, so a number accepted up to it fits the cast. On failure value keeps what it
// had.
bool readInt(const std::string& text, int maximum, int& value) {
    long parsed = 0;
    if (!readNumber(text, maximum, parsed)) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// Everything after the first word and the blanks that follow it.
std::string restOfLine(const std::string& line) {
    // Unlike tokens, this keeps the blanks inside and at the end of the text: "send a  b" gives "a
    // b" with both blanks. A line of one word gives an empty string.
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return std::string();
    }
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) {
        return std::string();
    }
    end = line.find_first_not_of(" \t", end);
    return end == std::string::npos ? std::string() : line.substr(end);
}

ControlResult failure(const std::string& error) {
    ControlResult result;
    result.ok = false;
    result.error = error;
    return result;
}

}  // namespace

std::string controlHelpText() {
    return kControlHelp;
}

// On failure error holds the reason and bytes only what was decoded before the bad escape, so
// callers must drop it; on success error is left alone.
bool decodeEscapes(const std::string& text, std::string& bytes, std::string& error) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(text[i]);
            continue;
        }
        if (i + 1 >= text.size()) {
            error = "text ends with a lone backslash";
            return false;
        }
        const char next = text[++i];
        if (next == '\\') {
            bytes.push_back('\\');
        } else if (next == 'n') {
            bytes.push_back('\n');
        } else if (next == 'r') {
            bytes.push_back('\r');
        } else if (next == 't') {
            bytes.push_back('\t');
        } else if (next == 'x' && i + 2 < text.size() && kxHexDigitValue(text[i + 1]) >= 0 &&
                   kxHexDigitValue(text[i + 2]) >= 0) {
            // The test on i + 2 keeps both digits inside the text: \x4 at the end fails it and is
            // reported as an unknown escape. \x41 gives 4 * 16 + 1 = 65, the letter A.
            bytes.push_back(static_cast<char>(kxHexDigitValue(text[i + 1]) * 16 +
                                              kxHexDigitValue(text[i + 2])));
            i += 2;
        } else {
            error = std::string("unknown escape \\") + next;
            return false;
        }
    }
    return true;
}

// Hands the link the model's test for money requests, by which it can tell the frames that
// selfbusy and closeafter are meant for.
ControlInterpreter::ControlInterpreter(DeviceModel& model, DeviceLink& link, Trace& trace,
                                       ControlHooks hooks)
    : m_model(model), m_link(link), m_trace(trace), m_hooks(std::move(hooks)) {
    m_link.setMoneyRequestTest(&DeviceModel::isMoneyRequest);
}

ControlResult ControlInterpreter::execute(const std::string& line, Millis now) {
    const auto words = tokens(line);
    // Blank lines and lines whose first word starts with # succeed without a trace entry. A #
    // further on is an ordinary word, so "insert 50 #x" fails on it after the 50 has gone to the
    // model.
    if (words.empty() || words[0][0] == '#') {
        return ControlResult();
    }
    // Recorded before the command runs, so the trace also shows refused lines and has the command
    // ahead of its effects.
    m_trace.control(printable(line));
    const std::string& command = words[0];
    const std::size_t argc = words.size() - 1;
    std::string error;
    ControlResult done;

    auto needArgs = [&](std::size_t minimum, std::size_t maximum) {
        return argc >= minimum && argc <= maximum;
    };
    auto usage = [&](const std::string& form) { return failure("usage: " + form); };

    if (command == "insert") {
        if (argc == 0)
            return usage("insert VALUE...");
        // The values go in one at a time, in order. One that is refused ends the command with the
        // earlier ones already paid in; nothing is taken back.
        for (std::size_t i = 1; i < words.size(); ++i) {
            long value = 0;
            if (!readNumber(words[i], kMaxAmount, value)) {
                return failure("not a value: " + words[i]);
            }
            if (!m_model.insert(value, now, error)) {
                return failure(error);
            }
        }
        return done;
    }
    if (command == "content") {
        if (!needArgs(1, 1))
            return usage("content VALUE:COUNT[:LOW[:HIGH]],...");
        return m_model.setContent(words[1], error) ? done : failure(error);
    }
    if (command == "level") {
        long value = 0;
        int count = 0;
        // needArgs comes first because the rest of the condition reads words that exist only if it
        // holds. The limit 100000 is the same as the one CashContent::parse sets for counts.
        if (!needArgs(2, 3) || !readNumber(words[1], kMaxAmount, value) ||
            !readInt(words[2], 100000, count) || (argc == 3 && words[3] != "quiet")) {
            return usage("level VALUE COUNT [quiet]");
        }
        // A third argument can only be quiet by now, so argc != 3 is the request to report the
        // level.
        return m_model.setLevel(value, count, argc != 3, now, error) ? done : failure(error);
    }
    if (command == "threshold") {
        long value = 0;
        int low = 0;
        // Stays 0 when HIGH is left out, which CashContent::level takes as never high; the model
        // is then given 0, not the mark in force.
        int high = 0;
        if (!needArgs(2, 3) || !readNumber(words[1], kMaxAmount, value) ||
            !readInt(words[2], 100000, low) || (argc == 3 && !readInt(words[3], 100000, high))) {
            return usage("threshold VALUE LOW [HIGH]");
        }
        return m_model.setThresholds(value, low, high, error) ? done : failure(error);
    }
    if (command == "record") {
        long value = 0;
        if (!needArgs(2, 2) || !readNumber(words[1], kMaxAmount, value)) {
            return usage("record VALUE low|empty|high");
        }
        return m_model.reportLevel(value, words[2], error) ? done : failure(error);
    }
    if (command == "error") {
        int code = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 99, code))
            return usage("error CODE (0 to 99)");
        m_model.raiseError(code, now);
        return done;
    }
    if (command == "clear") {
        m_model.clearError(now);
        return done;
    }
    if (command == "session") {
        if (argc == 0)
            return usage("session TYPE [AMOUNT] [TEXT]");
        long amount = 0;
        std::string extra;
        // Index of the first word of TEXT: 2 straight after TYPE, 3 once an amount has been read.
        // "session BO/WD 5000 till two" gives amount 5000 and extra "till two". The word after
        // such a TYPE is taken as the amount, so TEXT cannot follow without one.
        std::size_t next = 2;
        if (words[1] != "Kovan" && argc >= 2) {
            if (!readNumber(words[2], kMaxAmount, amount)) {
                return failure("not an amount: " + words[2]);
            }
            next = 3;
        }
        for (std::size_t i = next; i < words.size(); ++i) {
            // Kovan has no amount and gets a blank before its first word as well: "session Kovan
            // 12 ok" gives amount 0 and extra " 12 ok".
            extra += (extra.empty() && words[1] != "Kovan" ? "" : " ") + words[i];
        }
        return m_model.raiseSession(words[1], amount, extra, error) ? done : failure(error);
    }
    if (command == "busy") {
        int ms = 0;
        // 600000 ms, ten minutes, is the limit for the durations here except that of sleep.
        if (!needArgs(1, 1) || !readInt(words[1], 600000, ms))
            return usage("busy MS");
        m_model.goBusy(ms, now);
        return done;
    }
    if (command == "rest") {
        long rest = 0;
        if (!needArgs(1, 1) || !readNumber(words[1], kMaxAmount, rest))
            return usage("rest AMOUNT");
        m_model.forceRest(rest);
        return done;
    }
    if (command == "status") {
        m_model.reportStatus();
        return done;
    }
    if (command == "state") {
        // Joins the model's own description with the link's state and queue length, as neither of
        // the two knows the other's part.
        const std::string text = m_model.describe() + " link=" + linkStateName(m_link.state()) +
                                 " queued=" + std::to_string(m_link.queued());
        m_trace.model("state " + text);
        // The hooks are optional: without one the command still succeeds, and here the text is in
        // the trace all the same.
        if (m_hooks.print)
            m_hooks.print(text);
        return done;
    }
    if (command == "timing") {
        int ms = 0;
        if (!needArgs(2, 2) || !readInt(words[2], 600000, ms))
            return usage("timing NAME MS");
        return m_model.setTiming(words[1], ms, error) ? done : failure(error);
    }
    if (command == "version") {
        if (!needArgs(2, 2))
            return usage("version MM NN");
        return m_model.setVersion(words[1], words[2], error) ? done : failure(error);
    }
    if (command == "commands") {
        if (!needArgs(0, 1))
            return usage("commands TEXT");
        // No TEXT means an empty one. A text with a blank in it counts as two arguments and is
        // refused above.
        return m_model.setCommands(argc == 1 ? words[1] : std::string(), error) ? done
                                                                                : failure(error);
    }
    if (command == "login-payin") {
        if (!needArgs(1, 1) || (words[1] != "on" && words[1] != "off")) {
            return usage("login-payin on|off");
        }
        m_model.setPayinAfterLogin(words[1] == "on");
        return done;
    }
    if (command == "send") {
        std::string bytes;
        if (!decodeEscapes(restOfLine(line), bytes, error))
            return failure(error);
        // Tested after decoding, so \x41 counts as one character and an ETX written as \x03 is
        // caught too. ETX marks the end of a frame's text and so cannot stand inside it.
        if (bytes.empty() || bytes.size() > 64 || bytes.find(ETX) != std::string::npos) {
            return failure("send wants 1 to 64 characters without ETX");
        }
        m_model.raiseRaw(bytes);
        return done;
    }
    if (command == "raw") {
        if (argc == 0)
            return usage("raw BYTE...");
        // All words are turned into bytes before anything is sent, so a bad word late in the line
        // sends nothing.
        std::string bytes;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& word = words[i];
            bool named = false;
            // Names are tried first, then quoted text, then a hex pair; named lets a matched word
            // skip the other two and the failure after them.
            for (const char c : {STX, ETX, EOT, ENQ, ACK, NAK}) {
                if (word == controlName(c)) {
                    bytes.push_back(c);
                    named = true;
                }
            }
            if (named)
                continue;
            // The size test keeps out a lone quote mark, which is first and last character at once
            // and would make size() - 2 wrap around.
            if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
                std::string decoded;
                if (!decodeEscapes(word.substr(1, word.size() - 2), decoded, error)) {
                    return failure(error);
                }
                bytes += decoded;
            } else if (word.size() == 2 && kxHexDigitValue(word[0]) >= 0 &&
                       kxHexDigitValue(word[1]) >= 0) {
                bytes.push_back(
                    static_cast<char>(kxHexDigitValue(word[0]) * 16 + kxHexDigitValue(word[1])));
            } else {
                return failure("not a byte: " + word);
            }
        }
        m_trace.fault("raw bytes");
        // Goes straight to the link, whereas send hands its text to the model as a message.
        m_link.sendRaw(bytes);
        return done;
    }
    if (command == "silent") {
        if (!needArgs(1, 1) || (words[1] != "on" && words[1] != "off")) {
            return usage("silent on|off");
        }
        // The fault is traced before it is set, here and in the fault branches below, so the trace
        // has the cause ahead of its effects.
        m_trace.fault(std::string("silent ") + words[1]);
        m_link.setSilent(words[1] == "on");
        return done;
    }
    // Has to stand before the branch for noeot N, where busy and ready would fail as numbers.
    // Other forms of noeot fall through to that branch.
    if (command == "noeot" && argc == 1 && (words[1] == "busy" || words[1] == "ready")) {
        m_trace.fault("noeot " + words[1]);
        m_link.dropEotAfterNext(words[1] == "busy" ? DeviceLink::StatusKind::Busy
                                                   : DeviceLink::StatusKind::Ready);
        return done;
    }
    if (command == "badack") {
        int count = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 100000, count))
            return usage("badack N");
        m_trace.fault("badack " + std::to_string(count));
        m_link.spoilNextAcks(count);
        return done;
    }
    if (command == "selfbusy") {
        int ms = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 600000, ms))
            return usage("selfbusy MS");
        m_trace.fault("selfbusy " + std::to_string(ms));
        // Nothing turns busy yet: the link gets a function to call later with its own time, so the
        // busy phase is reckoned from that moment and not from the command's now. The function
        // holds this, so the interpreter must still exist when it is called.
        m_link.armSelfBusy(
            [this, ms](Millis at) {
                m_model.goBusy(ms, at);
                // Fetched and queued within the callback, so the busy status is in the link's
                // queue by the time the callback returns.
                auto messages = m_model.takeMessages();
                if (messages.empty()) {  // it was busy already: its status says so
                    m_model.reportStatus();
                    messages = m_model.takeMessages();
                }
                for (const auto& text : messages) {
                    m_link.queueMessage(text);
                }
            },
            ms);
        return done;
    }
    if (command == "closeafter") {
        if (!needArgs(1, 1) || (words[1] != "ack" && words[1] != "busy" && words[1] != "ready")) {
            return usage("closeafter ack|busy|ready");
        }
        m_trace.fault("closeafter " + words[1]);
        // Only the three words get past the check above, so the last case needs no test of its
        // own.
        m_link.closeAfter(words[1] == "ack"    ? DeviceLink::CloseAfter::Ack
                          : words[1] == "busy" ? DeviceLink::CloseAfter::Busy
                                               : DeviceLink::CloseAfter::Ready);
        return done;
    }
    // Three faults with the same single count. noeot comes here with anything but a lone busy or
    // ready, which is why its usage text still names all three forms.
    if (command == "nak" || command == "badlrc" || command == "noeot") {
        int count = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 100000, count))
            return usage(command == "noeot" ? "noeot N|busy|ready" : command + " N");
        m_trace.fault(command + " " + std::to_string(count));
        if (command == "nak") {
            m_link.nakNextFrames(count);
        } else if (command == "badlrc") {
            m_link.badCheckNextFrames(count);
        } else {
            m_link.dropNextEots(count);
        }
        return done;
    }
    if (command == "badverify") {
        int count = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 100000, count))
            return usage("badverify N");
        m_trace.fault("badverify " + std::to_string(count));
        // Goes to the model and not to the link: what is spoiled is the content of a reply, not
        // its frame.
        m_model.spoilNextVerifications(count);
        return done;
    }
    if (command == "delay") {
        int ms = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 600000, ms))
            return usage("delay MS");
        m_trace.fault("delay " + std::to_string(ms));
        m_link.setAnswerDelay(ms);
        return done;
    }
    if (command == "garbage") {
        int count = 0;
        // readInt is given an upper limit only, so 0 needs its own test.
        if (!needArgs(1, 1) || !readInt(words[1], 4096, count) || count == 0) {
            return usage("garbage N (1 to 4096)");
        }
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            // m_noise carries the state from one garbage command to the next, so a second one
            // continues the sequence, and the same commands from the same state write the same
            // bytes. The byte is taken from bit 24 up, since the low bits of such a generator
            // repeat in short cycles.
            m_noise = m_noise * 1664525u + 1013904223u;
            bytes.push_back(static_cast<char>(m_noise >> 24));
        }
        m_trace.fault("garbage " + std::to_string(count));
        m_link.sendRaw(bytes);
        return done;
    }
    if (command == "close") {
        m_trace.fault("close connection");
        if (m_hooks.closeConnection)
            m_hooks.closeConnection();
        return done;
    }
    if (command == "sleep") {
        int ms = 0;
        if (!needArgs(1, 1) || !readInt(words[1], 3600000, ms))
            return usage("sleep MS");
        // No sleeping here: the time goes back to the caller and execute returns at once, so the
        // device need not stand still while the script is held. The limit is one hour.
        done.sleepMs = ms;
        return done;
    }
    if (command == "wait-connect") {
        done.waitConnect = true;
        return done;
    }
    if (command == "expect") {
        std::string prefix;
        // Read from the line and not from words, as for send, so blanks inside and at the end
        // belong to the prefix.
        if (!decodeEscapes(restOfLine(line), prefix, error))
            return failure(error);
        // Every frame starts with an empty prefix, so it would hold nothing back.
        if (prefix.empty())
            return usage("expect TEXT");
        done.expect = true;
        done.expectPrefix = prefix;
        return done;
    }
    if (command == "replay") {
        if (!needArgs(1, 1) || (words[1] != "on" && words[1] != "off")) {
            return usage("replay on|off");
        }
        m_model.setReplay(words[1] == "on");
        return done;
    }
    if (command == "help") {
        if (m_hooks.print)
            m_hooks.print(controlHelpText());
        return done;
    }
    if (command == "quit" || command == "exit") {
        // Only asks for the end: execute returns as after other commands, and the stopping is left
        // to the hook's owner.
        if (m_hooks.quit)
            m_hooks.quit();
        return done;
    }
    // Names are compared with their case, so "Quit" ends up here too.
    return failure("unknown command \"" + command + "\" (try help)");
}

}  // namespace kxsim
