// The kxsim program: one thread that serves the line (TCP or pty), the control
// input and the timers of the link and the model, with poll().
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "sim/control_commands.h"
#include "sim/device_link.h"
#include "sim/device_model.h"
#include "sim/pty_device.h"
#include "sim/sim_options.h"
#include "sim/tcp_listener.h"
#include "sim/trace.h"

namespace kxsim {

class LinkEventLog;
class PanelServer;
struct PanelOutcome;

class Simulator {
public:
    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Serves until stopped; returns the program's exit code.
    int run();

private:
    bool start();
    void service(Millis now);
    void runControls(Millis now);
    // One control line, from the input, a script or the panel: run, and its error
    // traced and printed.
    ControlResult runControlLine(const std::string& line, Millis now);
    bool startPanel();
    PanelOutcome panelCommand(const std::string& line);
    bool expectedFrameSeen();
    // True while the control line must wait for earlier messages to go out.
    bool holdForEarlierMessages(const std::string& line, Millis now);
    void queueInputLines(bool endOfInput);
    void acceptConnection();
    void readConnection(Millis now);
    void dropConnection(const std::string& why);
    void writeToHost(const std::string& bytes);
    Millis nextDeadline() const;

    SimOptions m_options;
    Trace m_trace;
    DeviceModel m_model;
    DeviceLink m_link;
    ControlInterpreter m_control;
    TcpListener m_listener;
    PtyDevice m_pty;

    int m_connection = -1;  // socket, or the pty master
    bool m_connected = false;
    bool m_dropPending = false;
    bool m_stop = false;
    int m_exitCode = 0;

    bool m_stdinOpen = true;
    std::string m_stdinBuffer;
    std::deque<std::string> m_controls;
    Millis m_holdUntil = 0;
    bool m_waitConnect = false;
    // "expect": the prefix the held lines wait for, and the host frames received
    // since the last expect was met (the oldest first, at most kMaxHostFrames).
    bool m_expecting = false;
    std::string m_expectPrefix;
    std::deque<std::string> m_hostFrames;
    // A fault on the device's next frames waits for the messages raised before it
    // to go out (at most kFaultHoldMs from this time; -1 while no line waits).
    Millis m_faultHeldSince = -1;

    // --http: the web panel, its view of the link, and where a panel command's
    // printed lines go while it runs.
    std::unique_ptr<LinkEventLog> m_panelEvents;
    std::unique_ptr<PanelServer> m_panel;
    std::string* m_capture = nullptr;
};

}  // namespace kxsim
