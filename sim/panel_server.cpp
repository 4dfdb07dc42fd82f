/*
 * Serves the panel over HTTP on worker threads while leaving the simulator itself to one loop. A
 * state or command request becomes a Job: runOnLoop queues it, writes a byte to the m_wake pipe
 * and waits, and runJobs on the loop side runs the handlers, fills in the result and wakes the
 * requester. Link events bypass that queue, as LinkEventLog has its own lock. open must bind and
 * register the routes before the listening thread starts; close fails queued jobs, ends the live
 * streams and only then stops and joins the server.
 */
#include "sim/panel_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "sim/control_commands.h"
#include "sim/panel_assets.h"
#include "sim/panel_request.h"

namespace kxsim {

namespace {

using nlohmann::json;

constexpr auto kJobWait = std::chrono::seconds(5);
constexpr auto kStreamQuiet = std::chrono::seconds(10);
constexpr std::size_t kMaxJobs = 64;
// A live stream holds its worker for as long as it is open, so at most 6 of the 12 workers go to
// streams and the rest stay free for pages and commands.
constexpr int kMaxStreams = 6;
constexpr int kThreads = 12;

std::string dump(const json& value) {
    // Text from the link may hold bytes that are not UTF-8; replace puts a substitute character
    // there, where the default would throw. Indent -1 keeps the JSON on one line, which the data
    // line in streamChunk relies on.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dump(body) + "\n", "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& error) {
    sendJson(res, status, json{{"error", error}});
}

// "?since=N" or the Last-Event-ID a reconnecting browser sends; false when it is
// there but no number.
bool readSince(const httplib::Request& req, std::uint64_t& since) {
    std::string text;
    if (req.has_param("since"))
        text = req.get_param_value("since");
    else if (req.has_header("Last-Event-ID"))
        text = req.get_header_value("Last-Event-ID");
    else
        return true;
    // Eighteen digits fit in 64 bits, so the loop below cannot overflow. since is set only after
    // the whole text has passed; when neither source is given it keeps the caller's value.
    if (text.empty() || text.size() > 18)
        return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    since = value;
    return true;
}

// A Content-Length: its value, or -1 when it is no number of at most 9 digits.
long long contentLength(const std::string& text) {
    if (text.empty() || text.size() > 9)
        return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string statusReason(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "no such page or endpoint";
        case 405:
            return "method not allowed";
        case 413:
            return "request body larger than " + std::to_string(kPanelMaxBody) + " bytes";
        case 414:
            return "request line too long";
        default:
            break;
    }
    return "request refused (HTTP " + std::to_string(status) + ")";
}

json commandListJson() {
    json list = json::array();
    for (const PanelCommand& command : parseCommandList(controlHelpText())) {
        list.push_back({{"name", command.name},
                        {"arguments", command.arguments},
                        {"description", command.description},
                        {"section", command.section},
                        {"offered", command.offered}});
    }
    return list;
}

// One server-sent event. A browser returns the id as Last-Event-ID after a reconnect, and
// readSince takes it as the starting point; the blank line ends the event.
std::string streamChunk(const LinkEvent& event) {
    return "id: " + std::to_string(event.seq) + "\nevent: link\ndata: " + dump(toJson(event)) +
           "\n\n";
}

}  // namespace

// A request handed from an HTTP thread to the loop. kind and line are set before it is queued;
// outcome and state are filled in before done is set and may be read only after runOnLoop returned
// true. Shared ownership keeps it alive for runJobs when the requester has stopped waiting.
struct PanelServer::Job {
    enum class Kind { State, Command } kind = Kind::State;
    std::string line;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;    // guarded by mutex
    bool failed = false;  // guarded by mutex: the simulator stopped first
    PanelOutcome outcome;
    json state;
};

PanelServer::PanelServer(LinkEventLog& events, Handlers handlers)
    : m_events(events), m_handlers(std::move(handlers)) {}

PanelServer::~PanelServer() {
    // close joins the listening thread first, so no request handler can still write to the pipe
    // when its ends are closed.
    close();
    for (int& fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::string PanelServer::address() const {
    const bool v6 = m_host.find(':') != std::string::npos;
    return (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port);
}

bool PanelServer::open(const std::string& host, int port, std::string& error) {
    // Both ends are non-blocking: runJobs reads until the pipe is empty, and a request thread must
    // not hang on a full one.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    m_server = std::make_unique<httplib::Server>();
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    m_server->set_payload_max_length(kPanelMaxBody);
    m_server->set_keep_alive_timeout(1);
    m_server->set_read_timeout(5);
    m_server->set_write_timeout(5);
    m_host = host;
    // Port 0 lets the system choose; the chosen number goes into m_port, since the Host check and
    // address() need the real one. Either way a failed bind leaves -1.
    if (port == 0) {
        m_port = m_server->bind_to_any_port(host);
    } else {
        m_port = m_server->bind_to_port(host, port) ? port : -1;
    }
    if (m_port <= 0) {
        error = "cannot listen for the panel on " + host + ":" + std::to_string(port);
        m_server.reset();
        return false;
    }
    routes();
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that has started listening: wait for that, so
    // that an early close() cannot leave the thread serving.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server->is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void PanelServer::routes() {
    httplib::Server& server = *m_server;

    // Runs before the routes. The headers are set first so that refusals carry them too, and
    // Handled ends the request there, so no route sees a wrong Host or Origin.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        const std::string host = req.get_header_value("Host");
        if (!panelHostAllowed(host, m_host, m_port)) {
            sendError(res, 403, "Host \"" + host + "\" is not this panel's address " + address());
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string origin = req.get_header_value("Origin");
        if (req.has_header("Origin") && !panelOriginAllowed(origin, m_host, m_port)) {
            sendError(res, 403, "Origin \"" + origin + "\" may not use this panel");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Content-Length")) {
            const std::string text = req.get_header_value("Content-Length");
            const long long length = contentLength(text);
            // contentLength gives -1 both for bad text and for more than nine characters; the
            // text's size tells them apart. "12a" gets 400, "9999999999" gets 413.
            if (length < 0 && text.size() <= 9) {
                // The refused body is still unread, so the connection is closed; kept open, its
                // bytes could be taken for the next request.
                res.set_header("Connection", "close");
                sendError(res, 400, "Content-Length is no number");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (length < 0 || length > static_cast<long long>(kPanelMaxBody)) {
                res.set_header("Connection", "close");
                sendError(res, 413,
                          "request body larger than " + std::to_string(kPanelMaxBody) + " bytes");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const httplib::Server::HandlerWithResponse onError = [](const httplib::Request&,
                                                            httplib::Response& res) {
        // A route that refused a request has already written its JSON reason, which stays. An
        // empty body gets the general words for its status.
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, statusReason(res.status));
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(onError);

    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(panelPageHtml(), "text/html; charset=utf-8");
    });
    server.Get("/panel.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(panelStyleCss(), "text/css; charset=utf-8");
    });
    server.Get("/panel.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(panelScriptJs(), "text/javascript; charset=utf-8");
    });

    server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        auto job = std::make_shared<Job>();
        job->kind = Job::Kind::State;
        if (!runOnLoop(job)) {
            sendError(res, 503, "the simulator did not answer in time");
            return;
        }
        sendJson(res, 200, job->state);
    });

    server.Get("/api/commands", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, json{{"commands", commandListJson()}});
    });

    server.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string type = req.get_header_value("Content-Type");
        if (type.compare(0, 16, "application/json") != 0) {
            sendError(res, 415, "the body must be JSON (Content-Type: application/json)");
            return;
        }
        auto job = std::make_shared<Job>();
        job->kind = Job::Kind::Command;
        std::string error;
        if (!parseCommandRequest(req.body, job->line, error)) {
            sendError(res, 400, error);
            return;
        }
        if (!runOnLoop(job)) {
            sendError(res, 503, "the simulator did not answer in time");
            return;
        }
        json body{{"ok", job->outcome.ok},
                  {"command", job->line},
                  {"output", job->outcome.output},
                  {"state", job->state}};
        if (!job->outcome.ok)
            body["error"] = job->outcome.error;
        sendJson(res, job->outcome.ok ? 200 : 400, body);
    });
    const auto onlyPost = [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "POST");
        sendError(res, 405, "use POST with {\"command\": \"...\"}");
    };
    server.Get("/api/command", onlyPost);
    server.Put("/api/command", onlyPost);
    server.Delete("/api/command", onlyPost);
    server.Patch("/api/command", onlyPost);
    server.Options("/api/command", onlyPost);

    server.Get("/api/link", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t since = 0;
        if (!readSince(req, since)) {
            sendError(res, 400, "since must be a number");
            return;
        }
        json events = json::array();
        for (const LinkEvent& event : m_events.since(since))
            events.push_back(toJson(event));
        sendJson(res, 200, json{{"last", m_events.lastSeq()}, {"events", events}});
    });

    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t since = 0;
        if (!readSince(req, since)) {
            sendError(res, 400, "since must be a number");
            return;
        }
        // Counted before the test: a seventh stream raises m_streams to 7 and takes itself off
        // again. An accepted one is taken off by the release callback below when the stream ends.
        if (++m_streams > kMaxStreams) {
            --m_streams;
            sendError(res, 503, "too many live views open");
            return;
        }
        auto position = std::make_shared<std::uint64_t>(since);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, position, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    // The browser retries after a second when the stream ends.
                    if (!sink.write("retry: 1000\n\n", 13))
                        return false;
                }
                if (m_events.closed()) {
                    sink.done();
                    return true;
                }
                // False means ten quiet seconds or a closed log, so closed() is asked again. The
                // line starting with a colon is a comment that browsers ignore; writing it shows
                // whether the other side is still there.
                if (!m_events.waitBeyond(*position, kStreamQuiet)) {
                    if (m_events.closed()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(": quiet\n\n", 9);
                }
                std::string chunk;
                for (const LinkEvent& event : m_events.since(*position)) {
                    chunk += streamChunk(event);
                    *position = event.seq;
                }
                return chunk.empty() || sink.write(chunk.data(), chunk.size());
            },
            [this](bool) { --m_streams; });
    });
}

bool PanelServer::runOnLoop(const std::shared_ptr<Job>& job) {
    {
        std::lock_guard<std::mutex> lock(m_jobsMutex);
        // Once close() has taken the queue nothing may be added, as the requester would wait the
        // full five seconds for a job that close() can no longer fail.
        if (m_closed || m_jobs.size() >= kMaxJobs)
            return false;
        m_jobs.push_back(job);
    }
    // The job is in the queue before its byte is written. A failed write on a full pipe is ignored
    // because the bytes already there keep it readable.
    const char byte = 'j';
    (void)!write(m_wake[1], &byte, 1);
    std::unique_lock<std::mutex> lock(job->mutex);
    job->finished.wait_for(lock, kJobWait, [&] { return job->done; });
    return job->done && !job->failed;
}

void PanelServer::runJobs() {
    char buffer[64];
    // The pipe is emptied before the queue is taken. In the other order, a job queued in between
    // would lose its byte and wait for the next wake-up.
    while (read(m_wake[0], buffer, sizeof buffer) > 0) {
    }
    std::deque<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_jobsMutex);
        jobs.swap(m_jobs);
    }
    for (const auto& job : jobs) {
        PanelOutcome outcome;
        if (job->kind == Job::Kind::Command && m_handlers.command)
            outcome = m_handlers.command(job->line);
        // Read after the command has run, so the reply shows its effect. Neither mutex is held
        // while the handlers run, so other requests can queue meanwhile.
        json state = m_handlers.state ? m_handlers.state() : json::object();
        std::lock_guard<std::mutex> lock(job->mutex);
        job->outcome = std::move(outcome);
        job->state = std::move(state);
        job->done = true;
        job->finished.notify_all();
    }
}

void PanelServer::close() {
    std::deque<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_jobsMutex);
        // A second call, such as the destructor's, returns here.
        if (m_closed)
            return;
        m_closed = true;
        jobs.swap(m_jobs);
    }
    // Queued jobs are failed so that their HTTP threads return; a job that runJobs has already
    // taken is finished there.
    for (const auto& job : jobs) {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->done = true;
        job->failed = true;
        job->finished.notify_all();
    }
    // Ends the live streams, which could otherwise sleep up to ten seconds in waitBeyond and hold
    // up the join.
    m_events.close();
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace kxsim
