/*
 * Runs the simulator's main loop: one poll() over the stop signal, standard input, the listener or
 * the line, and the panel's wake descriptor. Bytes from the host go to the link, whose requests go
 * to the model; the model's messages return through the link and leave by writeToHost(). Control
 * lines from the script and standard input share one queue, which a sleep, a wait for a
 * connection, an expected frame or a held fault can stop. Lines from the panel bypass that queue.
 * The poll timeout follows the earliest deadline of model, link and queue.
 */
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/link_bytes.h"
#include "sim/panel_events.h"
#include "sim/panel_server.h"
#include "sim/panel_state.h"

namespace kxsim {

namespace {

constexpr std::size_t kMaxControlLine = 4096;
constexpr std::size_t kMaxHostFrames = 256;
// Longest a fault on the next frames waits for the messages raised before it.
constexpr Millis kFaultHoldMs = 2000;

int g_signalPipe[2] = {-1, -1};

// Does no more than write a byte, since few calls are allowed in a signal handler; run() does the
// stopping. errno is put back because the signal may land between a failed call and the check of
// its errno.
extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = 's';
    if (g_signalPipe[1] >= 0) {
        (void)!write(g_signalPipe[1], &byte, 1);
    }
    errno = saved;
}

// The pipe is made before the handlers are installed, so a handler finds it ready, and it is
// non-blocking, so a full pipe cannot hang one. SIGPIPE is ignored so that writing to a closed
// peer returns an error instead of ending the process.
bool installSignals(std::string& error) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

// Flushed at once, or a program reading the output through a pipe would not see the address until
// the buffer filled.
void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (text.empty() || text.back() != '\n') {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

}  // namespace

// The link sends through writeToHost(). The print hook looks at m_capture, so while panelCommand()
// runs a line its output goes into the panel's answer and not to standard output.
Simulator::Simulator(SimOptions options)
    : m_options(std::move(options)),
      m_model(m_options.model, m_trace),
      m_link(m_options.link, m_trace, [this](const std::string& bytes) { writeToHost(bytes); }),
      m_control(m_model, m_link, m_trace,
                ControlHooks{[this]() { dropConnection("closed by control"); },
                             [this]() { m_stop = true; },
                             [this](const std::string& text) {
                                 if (m_capture != nullptr)
                                     *m_capture += text;
                                 else
                                     printLine(text);
                             }}) {}

// The observer is removed because it holds a bare pointer to the panel's event log. With --pty the
// descriptor belongs to m_pty, so closing it here would close it twice.
Simulator::~Simulator() {
    if (m_panel) {
        m_panel->close();
    }
    m_trace.setObserver(nullptr);
    if (m_connection >= 0 && !m_options.usePty) {
        close(m_connection);
    }
}

// Script lines are only queued here; service() starts them once the loop runs. The script is read
// before the port or pty opens, so an unreadable one fails before any address is announced.
bool Simulator::start() {
    std::string error;
    if (!m_options.tracePath.empty() && !m_trace.openFile(m_options.tracePath)) {
        std::fprintf(stderr, "kxsim: cannot open trace file %s: %s\n", m_options.tracePath.c_str(),
                     std::strerror(errno));
        return false;
    }
    m_trace.echoToStderr(m_options.verbose);
    if (!m_options.scriptPath.empty()) {
        std::ifstream script(m_options.scriptPath);
        if (!script) {
            std::fprintf(stderr, "kxsim: cannot read script %s\n", m_options.scriptPath.c_str());
            return false;
        }
        std::string line;
        while (std::getline(script, line)) {
            if (line.size() > kMaxControlLine) {
                line.resize(kMaxControlLine);
            }
            m_controls.push_back(line);
        }
    }
    if (!installSignals(error)) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return false;
    }
    if (m_options.usePty) {
        if (!m_pty.open(m_options.linkPath, error)) {
            std::fprintf(stderr, "kxsim: %s\n", error.c_str());
            return false;
        }
        // The master end stands in for a connection, and m_connected stays true for the whole run
        // with --pty.
        m_connection = m_pty.masterFd();
        m_connected = true;
        m_trace.system("pty " + m_pty.slavePath());
        printLine("pty " + m_pty.slavePath());
    } else {
        if (!m_listener.open(m_options.listenHost, m_options.listenPort, error)) {
            std::fprintf(stderr, "kxsim: %s\n", error.c_str());
            return false;
        }
        m_trace.system("listening on " + m_listener.address());
        printLine("listening on " + m_listener.address());
    }
    // The panel's line comes second: the first one still says where the line is.
    if (m_options.http && !startPanel()) {
        return false;
    }
    return true;
}

bool Simulator::startPanel() {
    m_panelEvents = std::make_unique<LinkEventLog>(m_options.model.decimals);
    PanelServer::Handlers handlers;
    handlers.state = [this]() { return describeDeviceState(m_model, m_link, m_connected); };
    handlers.command = [this](const std::string& line) { return panelCommand(line); };
    m_panel = std::make_unique<PanelServer>(*m_panelEvents, std::move(handlers));
    std::string error;
    if (!m_panel->open(m_options.httpHost, m_options.httpPort, error)) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return false;
    }
    LinkEventLog* events = m_panelEvents.get();
    // Set after the panel has opened, so trace lines written before this point, such as the
    // listening line, do not reach its event log.
    m_trace.setObserver(
        [events](const char* mark, const std::string& text) { events->onTrace(mark, text); });
    m_trace.system("panel on http://" + m_panel->address() + "/");
    printLine("panel http://" + m_panel->address() + "/");
    return true;
}

// Called from the panel's runJobs() on the simulator's thread, so it may use the interpreter
// directly. m_capture points into a local and has to be cleared before returning. Only
// runControls() acts on the sleep, wait and expect results, so from here they do not hold the
// queue.
PanelOutcome Simulator::panelCommand(const std::string& line) {
    PanelOutcome outcome;
    m_capture = &outcome.output;
    const ControlResult result = runControlLine(line, steadyNowMs());
    m_capture = nullptr;
    outcome.ok = result.ok;
    outcome.error = result.error;
    return outcome;
}

int Simulator::run() {
    if (!start()) {
        return 1;
    }
    while (!m_stop) {
        const Millis now = steadyNowMs();
        service(now);
        // A failed write only marks the connection: writeToHost() is called from within the link,
        // and dropConnection() resets that link.
        if (m_dropPending) {
            dropConnection("write failed");
        }
        if (m_stop) {
            break;
        }
        const Millis deadline = nextDeadline();
        int timeout = -1;
        // A deadline 300 ms ahead gives 300, a past one 0 and a distant one at most 60000, after
        // which the loop looks again. Without a deadline, -1 waits for an event alone.
        if (deadline >= 0) {
            timeout = static_cast<int>(
                std::min<Millis>(std::max<Millis>(deadline - steadyNowMs(), 0), 60000));
        }

        pollfd fds[5];
        int count = 0;
        fds[count++] = pollfd{g_signalPipe[0], POLLIN, 0};
        // Each index is the source's slot in fds, or -1 when it is not polled in this pass; the
        // checks after poll() depend on it.
        const int stdinIndex = m_stdinOpen ? count : -1;
        if (m_stdinOpen)
            fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
        const int listenIndex = (!m_options.usePty && !m_connected) ? count : -1;
        if (listenIndex >= 0)
            fds[count++] = pollfd{m_listener.fd(), POLLIN, 0};
        const int lineIndex = m_connected ? count : -1;
        if (lineIndex >= 0)
            fds[count++] = pollfd{m_connection, POLLIN, 0};
        const int panelIndex = m_panel ? count : -1;
        if (panelIndex >= 0)
            fds[count++] = pollfd{m_panel->wakeFd(), POLLIN, 0};

        const int ready = poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "kxsim: poll: %s\n", std::strerror(errno));
            m_exitCode = 1;
            break;
        }
        if (fds[0].revents != 0) {
            m_trace.system("signal received");
            break;
        }
        // A new connection first, so that control lines written after the host has
        // connected find it connected.
        if (listenIndex >= 0 && fds[listenIndex].revents != 0) {
            acceptConnection();
        }
        // Read before panel jobs and input lines run, since either may close the connection and
        // leave m_connection at -1.
        if (lineIndex >= 0 && fds[lineIndex].revents != 0) {
            readConnection(steadyNowMs());
        }
        if (panelIndex >= 0 && fds[panelIndex].revents != 0) {
            m_panel->runJobs();
        }
        if (stdinIndex >= 0 && fds[stdinIndex].revents != 0) {
            char buffer[4096];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got > 0) {
                m_stdinBuffer.append(buffer, static_cast<std::size_t>(got));
                queueInputLines(false);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A last line without a newline is still queued. Standard input then leaves the
                // poll set, as it would report ready on each pass after its end.
                queueInputLines(true);
                m_stdinOpen = false;
                if (m_options.exitOnEof) {
                    m_trace.system("end of input");
                    // Lines still held by sleep or wait-connect are not run.
                    m_stop = true;
                }
            }
        }
    }
    if (m_panel) {
        m_panel->close();
    }
    m_trace.system("stop");
    if (m_connected && !m_options.usePty) {
        close(m_connection);
        m_connection = -1;
        m_connected = false;
    }
    m_pty.close();
    m_listener.close();
    return m_exitCode;
}

// An unfinished line stays in the buffer until its newline arrives: "insert 20" followed by "00\n"
// makes one line, "insert 2000". The length limit keeps input without newlines from growing the
// buffer without end.
void Simulator::queueInputLines(bool endOfInput) {
    std::size_t newline;
    while ((newline = m_stdinBuffer.find('\n')) != std::string::npos) {
        std::string line = m_stdinBuffer.substr(0, newline);
        m_stdinBuffer.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > kMaxControlLine)
            line.resize(kMaxControlLine);
        m_controls.push_back(line);
    }
    if (m_stdinBuffer.size() > kMaxControlLine) {
        m_controls.push_back(m_stdinBuffer.substr(0, kMaxControlLine));
        m_stdinBuffer.clear();
    }
    if (endOfInput && !m_stdinBuffer.empty()) {
        m_controls.push_back(m_stdinBuffer);
        m_stdinBuffer.clear();
    }
    runControls(steadyNowMs());
}

// Each gate returns with the line still at the front, so the order is kept and the next call tries
// again. A sleep of 500 run at 1000 holds the following lines until 1500. The other two waits are
// flags, cleared once the host is connected or the frame has been seen.
void Simulator::runControls(Millis now) {
    while (!m_controls.empty() && !m_stop) {
        if (now < m_holdUntil)
            return;
        if (m_waitConnect) {
            if (!m_connected)
                return;
            m_waitConnect = false;
        }
        if (m_expecting && !expectedFrameSeen())
            return;
        if (holdForEarlierMessages(m_controls.front(), now))
            return;
        const std::string line = m_controls.front();
        m_controls.pop_front();
        const ControlResult result = runControlLine(line, now);
        if (result.sleepMs > 0) {
            m_holdUntil = now + result.sleepMs;
        }
        if (result.waitConnect) {
            m_waitConnect = true;
        }
        if (result.expect) {
            m_expecting = true;
            m_expectPrefix = result.expectPrefix;
        }
    }
}

// True means the line has to wait. The first refusal notes the time: held since 1000, the line is
// let through from 3000 on even if messages are still pending. Without a host there is no wait,
// because messages raised then are dropped.
bool Simulator::holdForEarlierMessages(const std::string& line, Millis now) {
    // "badlrc N" and "noeot N" spoil the device's next frames: those raised after the
    // line, in the order of the lines. A message raised before it that is still
    // queued or on its way is not one of them (a replayed script would otherwise put
    // the fault on the frame before the recorded one).
    std::istringstream words(line);
    std::string command;
    std::string count;
    words >> command >> count;
    const bool spoilsNextFrames =
        (command == "badlrc" || command == "noeot") && !count.empty() &&
        std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool earlierPending = m_connected && (m_model.hasMessages() || m_link.queued() > 0);
    if (!spoilsNextFrames || !earlierPending) {
        m_faultHeldSince = -1;
        return false;
    }
    if (m_faultHeldSince < 0)
        m_faultHeldSince = now;
    if (now - m_faultHeldSince < kFaultHoldMs)
        return true;
    m_faultHeldSince = -1;  // the earlier messages do not go out: the fault applies now
    return false;
}

// Used by both the queue and the panel. A failing line is traced and reported on standard error,
// but the queue goes on and the exit code stays as it was.
ControlResult Simulator::runControlLine(const std::string& line, Millis now) {
    const ControlResult result = m_control.execute(line, now);
    if (!result.ok) {
        m_trace.control("error: " + printable(result.error));
        std::fprintf(stderr, "kxsim: %s\n", result.error.c_str());
    }
    return result;
}

// Takes frames from the oldest on and uses them up whether they match or not, so one frame cannot
// meet two expectations. Frames received before the expect line count too if still queued. Only
// the start is compared: the prefix "AB" matches "AB12", and an empty prefix matches any frame.
bool Simulator::expectedFrameSeen() {
    while (!m_hostFrames.empty()) {
        const std::string frame = m_hostFrames.front();
        m_hostFrames.pop_front();
        if (frame.compare(0, m_expectPrefix.size(), m_expectPrefix) == 0) {
            m_expecting = false;
            m_trace.model("expected frame \"" + printable(frame) + "\" seen");
            return true;
        }
    }
    return false;
}

// Repeats because a request can raise messages and a message can lead to more traffic; a round
// with neither ends it. The limit of 16 rounds returns control to the loop, so signals and input
// are still noticed under steady work. The second advance of the link lets messages queued in this
// round start at the same time value.
void Simulator::service(Millis now) {
    runControls(now);
    for (int round = 0; round < 16; ++round) {
        if (m_connected) {
            m_link.advance(now);
        }
        const auto requests = m_link.takeRequests();
        for (const auto& request : requests) {
            m_model.onRequest(request, now);
            m_hostFrames.push_back(request);
            if (m_hostFrames.size() > kMaxHostFrames)
                m_hostFrames.pop_front();
        }
        // Done before the model advances, so control lines that waited for this request take
        // effect first.
        if (!requests.empty() && m_expecting) {
            runControls(now);
        }
        m_model.advance(now);
        const auto messages = m_model.takeMessages();
        for (const auto& text : messages) {
            if (m_connected) {
                m_link.queueMessage(text);
            } else {
                m_trace.fault("no host connected: \"" + printable(text) + "\" dropped");
            }
        }
        if (m_connected) {
            m_link.advance(now);
        }
        if (requests.empty() && messages.empty()) {
            break;
        }
    }
    if (m_connected && m_link.takeCloseRequest()) {
        dropConnection("closed by fault");
    }
}

// Gives the earliest due time, or a negative value when nothing is due. consider() skips negative
// times: from -1, a link deadline of 900 and a hold until 700 give 700. A queue waiting for a host
// or a frame adds no time, because an event ends that wait.
Millis Simulator::nextDeadline() const {
    Millis next = m_model.nextDeadline();
    auto consider = [&next](Millis t) {
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    };
    if (m_connected) {
        consider(m_link.nextDeadline());
    }
    if (!m_controls.empty() && !m_waitConnect && !m_expecting) {
        consider(m_holdUntil);
        if (m_faultHeldSince >= 0)
            consider(m_faultHeldSince + kFaultHoldMs);
    }
    return next;
}

// m_dropPending has to be cleared, or writeToHost() would discard everything meant for the new
// host.
void Simulator::acceptConnection() {
    std::string peer;
    const int fd = m_listener.accept(peer);
    if (fd < 0) {
        return;
    }
    m_connection = fd;
    m_connected = true;
    m_dropPending = false;
    m_link.reset();
    m_trace.system("connected " + peer);
}

// Reads once per wake-up, as poll() reports remaining bytes again. service() runs straight away so
// that the answer does not wait for the next pass.
void Simulator::readConnection(Millis now) {
    char buffer[4096];
    const ssize_t got = read(m_connection, buffer, sizeof buffer);
    if (got > 0) {
        m_link.onBytes(std::string(buffer, static_cast<std::size_t>(got)), now);
        service(now);
        return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (m_options.usePty) {
        // Nobody else has the slave open; the pty stays usable.
        return;
    }
    dropConnection(got == 0 ? "closed by the host" : std::string("read: ") + std::strerror(errno));
}

// With --pty only the link is reset. On TCP the cleared m_connected also puts the listener back
// into the poll set on the next pass, so another host can connect.
void Simulator::dropConnection(const std::string& why) {
    m_dropPending = false;
    if (m_options.usePty) {
        m_trace.system("pty stays open (" + why + ")");
        m_link.reset();
        return;
    }
    if (!m_connected) {
        return;
    }
    close(m_connection);
    m_connection = -1;
    m_connected = false;
    m_trace.system("disconnected (" + why + ")");
    m_link.reset();
}

// Holds the simulator's thread until the bytes are handed over or the write fails. A full line is
// waited for up to 10 times 20 ms, about 200 ms per call, as stalls is not reset by progress.
// After a failure the rest of the bytes is dropped; TCP also marks the connection for closing,
// while the pty stays in use.
void Simulator::writeToHost(const std::string& bytes) {
    if (!m_connected || m_dropPending) {
        return;
    }
    std::size_t done = 0;
    int stalls = 0;
    // A paced line hands over each byte once its 10 bits would have arrived,
    // measured from the start of the write so the sleeps do not add up to drift.
    const bool paced = m_options.usePty && m_options.baud > 0;
    // At 9600 baud this is 10000000 / 9600 = 1041 microseconds, so the first byte leaves after
    // 1041 and the tenth after 10410.
    const auto byteTime = std::chrono::microseconds(paced ? 10000000LL / m_options.baud : 0);
    const auto lineStart = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
        if (paced) {
            std::this_thread::sleep_until(lineStart + byteTime * static_cast<long long>(done + 1));
        }
        const std::size_t chunk = paced ? 1 : bytes.size() - done;
        // The pty needs write(), because send() works only on sockets.
        const ssize_t written = m_options.usePty ? write(m_connection, bytes.data() + done, chunk)
                                                 : send(m_connection, bytes.data() + done,
                                                        bytes.size() - done, MSG_NOSIGNAL);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls < 10) {
            ++stalls;
            pollfd out{m_connection, POLLOUT, 0};
            poll(&out, 1, 20);
            continue;
        }
        m_trace.fault(std::string("write failed: ") +
                      (written < 0 ? std::strerror(errno) : "no progress"));
        if (!m_options.usePty) {
            m_dropPending = true;
        }
        return;
    }
}

}  // namespace kxsim
