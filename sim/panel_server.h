// kxsim's web panel (--http HOST:PORT): one page and a small JSON interface, served
// by cpp-httplib on threads of its own.
//
//   GET  /                 the page (with /panel.css and /panel.js)
//   GET  /api/state        the device as it stands (panel_state.h)
//   GET  /api/commands     kxsim's control commands, read from its command list
//   POST /api/command      {"command": "insert 2000"}: one control line
//   GET  /api/link?since=N the kept link events numbered above N
//   GET  /api/events       the same as server-sent events, live ("link" events;
//                          Last-Event-ID or ?since=N resumes)
//
// The HTTP threads never touch the model, the link or the interpreter: a request
// that needs them becomes a job that the simulator's own loop runs (it polls
// wakeFd() and calls runJobs()), and the request waits for its answer a bounded
// time. Requests whose Host or Origin does not name the served address are refused,
// the command endpoint takes only POST with a JSON body of at most kPanelMaxBody
// bytes, and every refusal is a 4xx with {"error": "..."}.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/panel_events.h"

namespace httplib {
class Server;
}

namespace kxsim {

// What a control line from the panel did.
struct PanelOutcome {
    bool ok = true;
    std::string error;   // the interpreter's reason when !ok
    std::string output;  // what the command printed (help, state)
};

class PanelServer {
public:
    // Run on the simulator's thread, from runJobs().
    struct Handlers {
        std::function<nlohmann::json()> state;
        std::function<PanelOutcome(const std::string& line)> command;
    };

    PanelServer(LinkEventLog& events, Handlers handlers);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Binds HOST:PORT (port 0: a free one) and starts serving. False with a reason.
    bool open(const std::string& host, int port, std::string& error);
    // "127.0.0.1:PORT" as bound.
    std::string address() const;
    int port() const { return m_port; }

    // Readable when jobs wait for the simulator's loop.
    int wakeFd() const { return m_wake[0]; }
    // Runs the waiting jobs; the simulator's thread only.
    void runJobs();

    // Stops serving: waiting requests get 503, the live streams end.
    void close();

private:
    struct Job;
    bool runOnLoop(const std::shared_ptr<Job>& job);
    void routes();

    LinkEventLog& m_events;
    Handlers m_handlers;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::string m_host;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::mutex m_jobsMutex;
    std::deque<std::shared_ptr<Job>> m_jobs;  // guarded by m_jobsMutex
    bool m_closed = false;                    // guarded by m_jobsMutex
    std::atomic<int> m_streams{0};
};

}  // namespace kxsim
