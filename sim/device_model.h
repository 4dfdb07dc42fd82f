// The simulated cash device: cashier session, pay-in, amount paid in, busy and ready
// phases of its transactions, error state, cash content, verification reply.
//
// The model never touches the line. It takes the host's request texts (one received
// frame each) and control actions, and raises the device's own messages ("a", "b",
// "c", "x" texts) in order; the program hands them to the link. Time is passed in,
// so the model runs the same under a test's clock as under the real one.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/cash_content.h"
#include "sim/sim_clock.h"
#include "sim/trace.h"

namespace kxsim {

// How long the device takes, in milliseconds.
struct ModelTimings {
    int answerMs = 5;        // request -> its answer message
    int startMs = 10;        // request -> busy status of a transaction
    int payoutMs = 60;       // busy time of a payout ("F")
    int dispenseMs = 60;     // busy time of a dispense ("C")
    int changeMs = 60;       // busy time of change (key 1)
    int regretMs = 60;       // busy time of a regret (keys 2 and 4)
    int resetMs = 20;        // busy time of a reset (key 3)
    int heartbeatMs = 5000;  // status repeated while open and quiet; 0: never
};

struct ModelConfig {
    ModelTimings timings;
    CashContent content = CashContent::standard();
    int decimals = 2;                 // digits of the smallest unit, for level records
    std::string versionMajor = "01";  // two digits
    std::string versionMinor = "07";  // two digits
    std::string commands = "CDEFGH";  // supported-commands text, at most 6 characters
    bool payinAfterLogin = true;      // status 0 (true) or 3 after a login
};

// Longest text of a message the device sends.
constexpr std::size_t kMaxMessageText = 28;

class DeviceModel {
public:
    DeviceModel(ModelConfig config, Trace& trace);

    // A request frame's text from the host, accepted by the link.
    void onRequest(const std::string& text, Millis now);
    // Runs the timed steps that are due.
    void advance(Millis now);
    // Time of the next timed step (or heartbeat), or -1 when nothing is pending.
    Millis nextDeadline() const;
    // Messages raised since the last call, in order.
    std::vector<std::string> takeMessages();
    bool hasMessages() const { return !m_outbox.empty(); }

    // Control actions. Each returns false with a reason when it does not apply.
    bool insert(long value, Millis now, std::string& error);
    bool setLevel(long value, int count, bool report, Millis now, std::string& error);
    bool setThresholds(long value, int low, int high, std::string& error);
    bool setContent(const std::string& spec, std::string& error);
    bool reportLevel(long value, const std::string& kind, std::string& error);
    void raiseError(int code, Millis now);
    void clearError(Millis now);
    bool raiseSession(const std::string& type, long amount, const std::string& extra,
                      std::string& error);
    void goBusy(int ms, Millis now);
    void forceRest(long rest);
    bool setTiming(const std::string& name, int ms, std::string& error);
    bool setVersion(const std::string& major, const std::string& minor, std::string& error);
    bool setCommands(const std::string& commands, std::string& error);
    void setPayinAfterLogin(bool enabled) { m_config.payinAfterLogin = enabled; }
    // Fault: answer the next count verification challenges with a wrong scramble.
    void spoilNextVerifications(int count) { m_spoiledVerifications = count < 0 ? 0 : count; }
    int spoiledVerifications() const { return m_spoiledVerifications; }
    // Replay: the model answers only the verification challenge; every other
    // message comes from a script (send lines). The heartbeat repeats the last
    // status message the script sent while it says the session is open.
    void setReplay(bool replay) { m_replay = replay; }
    bool replaying() const { return m_replay; }
    void reportStatus();
    // Raises the text as it is (no check of its layout).
    void raiseRaw(const std::string& text);

    // State, for tests and the "state" command.
    int status() const;
    int mode() const { return m_open ? 1 : 0; }
    long paidIn() const { return m_paidIn; }
    bool payinEnabled() const { return m_payin; }
    int errorCode() const { return m_errorCode; }
    bool transactionRunning() const { return m_transaction; }
    const CashContent& content() const { return m_config.content; }
    const ModelConfig& config() const { return m_config; }
    std::string describe() const;

    // Text of an "a", "b" or "c" message: type, 8-digit amount, status, mode, text.
    static std::string message(char type, long amount, int status, int mode,
                               const std::string& text = std::string());
    // True for the requests that move cash: payout and deposit ("F"), dispense ("C"),
    // change and the regrets (keys 1, 2 and 4).
    static bool isMoneyRequest(const std::string& text);
    // Text of the "x" reply to a challenge.
    std::string verificationReply(const std::string& challenge) const;

private:
    using Step = std::function<void(Millis)>;

    void later(Millis now, int ms, Step step);
    void raise(const std::string& text);
    void raiseStatus();
    void answerStatus(Millis now);
    bool refuse(char letter, Millis now);
    void startTransaction(const std::string& name, int busyMs, Millis now,
                          std::function<void()> complete);
    void reportLowLevels(const CashContent& before);
    void payFromContent(long amount, const std::string& what);
    void doLogout();
    int transactionMs(const std::string& name) const;

    void login(const std::string& text, Millis now);
    void logout(Millis now);
    void dispense(long amount, Millis now);
    void askPayout(long amount, Millis now);
    void keyCommand(char key, Millis now);
    void payout(long dispense, long deposit, Millis now);
    void setPayin(bool enabled, Millis now);
    void verify(const std::string& challenge, Millis now);

    ModelConfig m_config;
    Trace& m_trace;
    std::multimap<Millis, Step> m_steps;
    std::vector<std::string> m_outbox;

    bool m_open = false;
    bool m_payin = false;
    long m_paidIn = 0;
    std::vector<long> m_inserted;  // items paid in, in order
    int m_errorCode = -1;          // -1: no error
    bool m_transaction = false;
    bool m_logoutPending = false;
    long m_forcedRest = -1;  // -1: none
    int m_spoiledVerifications = 0;
    int m_lastStatus = 3;  // triple of the last status message raised
    long m_lastAmount = 0;
    int m_lastMode = 0;
    Millis m_lastRaised = 0;
    Millis m_now = 0;
    bool m_replay = false;
    std::string m_replayStatus;  // the last "a" message a script sent
    bool heartbeatDue() const;
};

}  // namespace kxsim
