/*
 * Simulates the behaviour of a cash device behind the link: login, pay-in, payouts, levels, errors
 * and status messages. onRequest() checks a request text and turns it into steps keyed by due time
 * in m_steps; advance() runs the due steps, which change the cash content and raise messages for
 * takeMessages() to collect. Control actions such as insert() or raiseError() work on the same
 * state but raise their messages at once. The values of the last status are kept and repeated at
 * the head of level, error and session messages. The caller has to call advance() by the time
 * nextDeadline() gives.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <cstdio>

#include "common/scramble.h"
#include "sim/link_bytes.h"

namespace kxsim {

namespace {

// The largest amount that fits the eight digits of a message's amount field.
constexpr long kMaxAmount = 99999999;

// An empty text counts as not numeric, and so does one with a sign or a blank.
bool digitsOnly(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, which onRequest() checks first; other characters would give a meaningless
// value. Its callers pass eight digits, so the result stays within kMaxAmount: "00001250" gives
// 1250.
long readAmount(const std::string& digits) {
    long value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// Values outside 0 to 99 are pulled to the nearest end, so the result is two characters wide in
// every case: 7 gives "07" and 120 gives "99".
std::string twoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", std::min(std::max(value, 0), 99));
    return text;
}

// Expected length of each request text, the letter included.
std::size_t requestLength(char letter) {
    switch (letter) {
        case 'A':
            return 9;
        case 'B':
            return 1;
        case 'C':
            return 9;
        case 'D':
            return 9;
        case 'E':
            return 2;
        case 'F':
            // The letter and two amounts of eight digits each.
            return 17;
        case 'G':
            return 1;
        case 'H':
            return 1;
        case 'X':
            return 18;
        // No request has length 0, so onRequest() can take it as the sign of an unknown letter.
        default:
            return 0;
    }
}

}  // namespace

DeviceModel::DeviceModel(ModelConfig config, Trace& trace)
    : m_config(std::move(config)), m_trace(trace) {}

// Builds a head of fixed width, 11 characters, and appends the text: type 'a', amount 1250, status
// 1 and mode 0 give "a0000125010". The values are clamped because one extra digit would shift the
// fields after it. A text that goes beyond kMaxMessageText is cut at its end.
std::string DeviceModel::message(char type, long amount, int status, int mode,
                                 const std::string& text) {
    char head[16];
    std::snprintf(head, sizeof head, "%c%08ld%d%d", type,
                  std::min(std::max(amount, 0L), kMaxAmount), std::min(std::max(status, 0), 9),
                  std::min(std::max(mode, 0), 9));
    std::string full = head + text;
    if (full.size() > kMaxMessageText) {
        full.resize(kMaxMessageText);
    }
    return full;
}

// The exact length is tested first, which guarantees that text[1] exists for an 'E' request. 'D'
// only asks what could be paid and "E3" is the reset, so neither counts.
bool DeviceModel::isMoneyRequest(const std::string& text) {
    if (text.empty() || text.size() != requestLength(text[0])) {
        return false;
    }
    return text[0] == 'F' || text[0] == 'C' ||
           (text[0] == 'E' && (text[1] == '1' || text[1] == '2' || text[1] == '4'));
}

// The parts are joined without separators, so a reply over the limit loses the end of the commands
// text first.
std::string DeviceModel::verificationReply(const std::string& challenge) const {
    std::string reply = "x" + kxScramble(challenge) + m_config.versionMajor +
                        m_config.versionMinor + m_config.commands;
    if (reply.size() > kMaxMessageText) {
        reply.resize(kMaxMessageText);
    }
    return reply;
}

// The order sets the priority: an error (2) hides a running transaction (1), and only without both
// do the open and pay-in flags choose between 0 and 3. Pay-in switched off gives 3 even while the
// device is open.
int DeviceModel::status() const {
    if (m_errorCode >= 0) {
        return 2;
    }
    if (m_transaction) {
        return 1;
    }
    return (m_open && m_payin) ? 0 : 3;
}

std::string DeviceModel::describe() const {
    return "status=" + std::to_string(status()) + " mode=" + std::to_string(mode()) +
           " paidin=" + std::to_string(m_paidIn) + " payin=" + (m_payin ? "on" : "off") +
           " error=" + (m_errorCode >= 0 ? twoDigits(m_errorCode) : std::string("none")) +
           " content=" + m_config.content.describe();
}

// A negative delay counts as 0. Even then the step does not run here but in the next advance().
void DeviceModel::later(Millis now, int ms, Step step) {
    m_steps.emplace(now + std::max(ms, 0), std::move(step));
}

void DeviceModel::advance(Millis now) {
    // The model's clock never runs backwards, even if a caller passes an older time.
    m_now = std::max(m_now, now);
    // A step may add further steps, possibly due at once: take one at a time.
    while (!m_steps.empty() && m_steps.begin()->first <= now) {
        // The step is moved out and its entry erased before it runs, because the step itself may
        // change m_steps.
        auto step = std::move(m_steps.begin()->second);
        m_steps.erase(m_steps.begin());
        step(now);
    }
    // The interval counts from the last message of any kind, so a busy device sends no extra
    // heartbeats: with 5000 ms and a message at 2000, the next beat comes at 7000. In replay the
    // last scripted status is repeated, not the model's own.
    if (heartbeatDue() && now - m_lastRaised >= m_config.timings.heartbeatMs) {
        m_trace.model("heartbeat");
        if (m_replay)
            raise(m_replayStatus);
        else
            raiseStatus();
    }
}

// Tells whether heartbeats are running at all; the callers work out the time. An interval of 0
// turns them off. Replay needs a remembered status whose last digit, the mode field, is '1', while
// otherwise an open device is enough.
bool DeviceModel::heartbeatDue() const {
    if (m_config.timings.heartbeatMs <= 0)
        return false;
    if (m_replay)
        return m_replayStatus.size() == 11 && m_replayStatus[10] == '1';
    return m_open;
}

// Gives -1 when no step waits and no heartbeat runs. The heartbeat time is the one tested in
// advance(), and the two have to stay in step.
Millis DeviceModel::nextDeadline() const {
    Millis next = m_steps.empty() ? -1 : m_steps.begin()->first;
    if (heartbeatDue()) {
        const Millis beat = m_lastRaised + m_config.timings.heartbeatMs;
        next = next < 0 ? beat : std::min(next, beat);
    }
    return next;
}

std::vector<std::string> DeviceModel::takeMessages() {
    std::vector<std::string> messages;
    messages.swap(m_outbox);
    return messages;
}

void DeviceModel::raise(const std::string& text) {
    m_trace.model("message \"" + printable(text) + "\"");
    m_outbox.push_back(text);
    // Uses the model's clock, so callers without a time of their own, such as raiseSession(),
    // stamp the message with the latest time the model was given.
    m_lastRaised = m_now;
}

// Stores what it reports, because 'b' messages repeat these three values. They therefore agree
// with the last status sent, even if the state has changed since then.
void DeviceModel::raiseStatus() {
    m_lastAmount = m_paidIn;
    m_lastStatus = status();
    m_lastMode = mode();
    raise(message('a', m_lastAmount, m_lastStatus, m_lastMode));
}

void DeviceModel::raiseRaw(const std::string& text) {
    // Only a text with the length and letter of a plain status is remembered for the replay
    // heartbeat; other texts are raised once and forgotten.
    if (text.size() == 11 && text[0] == 'a')
        m_replayStatus = text;
    raise(text);
}

void DeviceModel::reportStatus() {
    raiseStatus();
}

void DeviceModel::answerStatus(Millis now) {
    // The status is worked out when the step runs, so the answer shows the state at that moment
    // and not the one at the time of the request.
    later(now, m_config.timings.answerMs, [this](Millis) { raiseStatus(); });
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void DeviceModel::onRequest(const std::string& text, Millis now) {
    m_now = std::max(m_now, now);
    if (text.empty()) {
        m_trace.model("ignored empty request");
        return;
    }
    const char letter = text[0];
    const std::size_t wanted = requestLength(letter);
    if (wanted == 0) {
        m_trace.model("ignored unknown request \"" + printable(text) + "\"");
        return;
    }
    if (text.size() != wanted) {
        m_trace.model("ignored malformed request \"" + printable(text) + "\" (want " +
                      std::to_string(wanted) + " characters)");
        return;
    }
    // In replay only the verification request is still answered by the model.
    if (m_replay && letter != 'X') {
        m_trace.model("replay: request \"" + printable(text) + "\" left to the script");
        return;
    }
    const std::string fields = text.substr(1);
    switch (letter) {
        case 'A':
            login(fields, now);
            break;
        case 'B':
            logout(now);
            break;
        case 'C':
        case 'D':
            if (!digitsOnly(fields)) {
                m_trace.model("ignored malformed request \"" + printable(text) +
                              "\" (amount not digits)");
                return;
            }
            if (refuse(letter, now)) {
                return;
            }
            if (letter == 'C') {
                dispense(readAmount(fields), now);
            } else {
                askPayout(readAmount(fields), now);
            }
            break;
        case 'E':
            // The refusal test is left to keyCommand(), because key '3' has to work during an
            // error or a running transaction.
            keyCommand(fields[0], now);
            break;
        case 'F':
            if (!digitsOnly(fields)) {
                m_trace.model("ignored malformed request \"" + printable(text) +
                              "\" (amounts not digits)");
                return;
            }
            if (refuse(letter, now)) {
                return;
            }
            // "F0000050000001000" is cut into "00000500" and "00001000", so it calls payout(500,
            // 1000).
            payout(readAmount(fields.substr(0, 8)), readAmount(fields.substr(8, 8)), now);
            break;
        case 'G':
        case 'H':
            if (refuse(letter, now)) {
                return;
            }
            setPayin(letter == 'H', now);
            break;
        case 'X':
            verify(fields, now);
            break;
        default:
            break;
    }
}

// A cash request that the device cannot serve now is answered with its status.
bool DeviceModel::refuse(char letter, Millis now) {
    std::string reason;
    // The error is tested first, as in status(), so the traced reason fits the status that
    // follows. A result of true means that the answer is already scheduled and the caller must
    // stop.
    if (m_errorCode >= 0) {
        reason = "error";
    } else if (m_transaction) {
        reason = "busy";
    } else if (!m_open) {
        reason = "closed";
    } else {
        return false;
    }
    m_trace.model(std::string("refused ") + letter + ": " + reason);
    answerStatus(now);
    return true;
}

void DeviceModel::login(const std::string& fields, Millis now) {
    m_trace.model("login register=" + printable(fields.substr(0, 2)) + " cashier=" +
                  printable(fields.substr(2, 2)) + " time=" + printable(fields.substr(4, 4)));
    m_open = true;
    // The heartbeat interval starts at the login. A device that had been closed for long would
    // otherwise be overdue at once.
    m_lastRaised = now;
    // A new login cancels a logout that was still waiting for a transaction to end. The pay-in
    // flag is left alone while one is running.
    m_logoutPending = false;
    if (!m_transaction) {
        m_payin = m_config.payinAfterLogin;
    }
    answerStatus(now);
}

void DeviceModel::logout(Millis now) {
    // The step that ends the transaction sees m_logoutPending and logs out then, so the
    // transaction is not cut off.
    if (m_transaction) {
        m_trace.model("logout after the running transaction");
        m_logoutPending = true;
        return;
    }
    m_trace.model("logout");
    later(now, m_config.timings.answerMs, [this](Millis) { doLogout(); });
}

void DeviceModel::doLogout() {
    m_logoutPending = false;
    m_open = false;
    m_payin = false;
    // Comes after the flags, so the status raised is already that of a closed device: 3, or 2
    // while an error stands.
    raiseStatus();
}

void DeviceModel::setPayin(bool enabled, Millis now) {
    m_trace.model(std::string("pay-in ") + (enabled ? "enabled" : "disabled"));
    m_payin = enabled;
    answerStatus(now);
}

void DeviceModel::verify(const std::string& challenge, Millis now) {
    m_trace.model("verification challenge \"" + printable(challenge) + "\"");
    // There is no refusal test, so the challenge is answered even when the device is closed, busy
    // or in error. The reply is built now, and a version set before it goes out does not change
    // it.
    std::string reply = verificationReply(challenge);
    if (m_spoiledVerifications > 0 && reply.size() > 1) {
        --m_spoiledVerifications;
        // One character of the scramble moved on by one, within '!' .. '~'.
        reply[1] = reply[1] == '~' ? '!' : static_cast<char>(reply[1] + 1);
        m_trace.fault("wrong verification reply (" + std::to_string(m_spoiledVerifications) +
                      " more)");
    }
    later(now, m_config.timings.answerMs, [this, reply](Millis) { raise(reply); });
}

void DeviceModel::askPayout(long amount, Millis now) {
    // Only the plan is made and nothing is taken from the content. The rest is fixed at the time
    // of the request, while status and mode are read when the answer goes out.
    long rest = m_config.content.plan(amount).rest;
    // A forced rest serves one request and is then unset with -1, so 0 remains usable as a forced
    // value.
    if (m_forcedRest >= 0) {
        rest = m_forcedRest;
        m_forcedRest = -1;
        m_trace.model("ask-payout " + std::to_string(amount) + ": rest " + std::to_string(rest) +
                      " (as set)");
    } else {
        m_trace.model("ask-payout " + std::to_string(amount) + ": rest " + std::to_string(rest));
    }
    later(now, m_config.timings.answerMs, [this, rest](Millis) {
        raise(message('c', rest, status(), mode()));
        if (rest == 0) {
            return;
        }
        // Name the denomination that runs short: the smallest low or empty one, or else
        // the smallest one the device holds.
        const auto& all = m_config.content.denominations();
        const Denomination* shortOne = nullptr;
        // The search runs from the back of the list, where the smallest denomination stands, and
        // stops at the first one that is low or empty.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const CashLevel level = m_config.content.level(*it);
            if (level == CashLevel::Low || level == CashLevel::Empty) {
                shortOne = &*it;
                break;
            }
        }
        if (shortOne == nullptr && !all.empty()) {
            shortOne = &all.back();
        }
        if (shortOne != nullptr) {
            // The fallback denomination may have a normal level, but the record must name a
            // shortage: count 0 is reported as empty, any other count as low.
            const CashLevel level = shortOne->count <= 0 ? CashLevel::Empty : CashLevel::Low;
            raise(message('b', m_lastAmount, m_lastStatus, m_lastMode,
                          levelRecord(shortOne->value, shortOne->count, level, m_config.decimals)));
        } else {
            // With no denominations at all, a record for value 1 with count 0 is sent, so a rest
            // above 0 is in every case followed by a level message and a status.
            raise(message('b', m_lastAmount, m_lastStatus, m_lastMode,
                          levelRecord(1, 0, CashLevel::Empty, m_config.decimals)));
        }
        raiseStatus();
    });
}

int DeviceModel::transactionMs(const std::string& name) const {
    const auto& t = m_config.timings;
    if (name == "payout")
        return t.payoutMs;
    if (name == "dispense")
        return t.dispenseMs;
    if (name == "change")
        return t.changeMs;
    if (name == "reset")
        return t.resetMs;
    return t.regretMs;
}

// The flag is set at once, so a second cash request is refused even before the busy status is out.
// With startMs 100 and busyMs 2000, a request at 1000 raises the busy status at 1100 and completes
// at 3100.
void DeviceModel::startTransaction(const std::string& name, int busyMs, Millis now,
                                   std::function<void()> complete) {
    m_transaction = true;
    m_trace.model(name + " started");
    later(now, m_config.timings.startMs, [this](Millis) { raiseStatus(); });
    later(now, m_config.timings.startMs + busyMs, [this, name, complete](Millis) {
        // The work is done while the transaction still counts as running, so what it raises comes
        // before the final status. A waiting logout goes last and adds a status of its own.
        complete();
        m_transaction = false;
        m_trace.model(name + " done");
        raiseStatus();
        if (m_logoutPending) {
            m_trace.model("logout");
            doLogout();
        }
    });
}

void DeviceModel::reportLowLevels(const CashContent& before) {
    for (const auto& now : m_config.content.denominations()) {
        const Denomination* was = before.find(now.value);
        // Only denominations whose count has fallen are reported. One that was low before and was
        // not touched stays quiet.
        if (was == nullptr || now.count >= was->count) {
            continue;
        }
        const CashLevel level = m_config.content.level(now);
        if (level == CashLevel::Low || level == CashLevel::Empty) {
            raise(message('b', m_lastAmount, m_lastStatus, m_lastMode,
                          levelRecord(now.value, now.count, level, m_config.decimals)));
        }
    }
}

void DeviceModel::payFromContent(long amount, const std::string& what) {
    // This copy has to be made before take() changes the content, since reportLowLevels() compares
    // the two. An amount that cannot be paid in full is paid as far as the plan goes, and the
    // shortfall is only traced.
    const CashContent before = m_config.content;
    const PayoutPlan plan = m_config.content.plan(amount);
    m_config.content.take(plan);
    std::string items;
    for (const auto& item : plan.items) {
        items += " " + std::to_string(item.second) + "x" + std::to_string(item.first);
    }
    m_trace.model(what + " paid " + std::to_string(plan.paid) + " of " + std::to_string(amount) +
                  (items.empty() ? std::string() : ":" + items));
    if (plan.rest > 0) {
        m_trace.model(what + " short by " + std::to_string(plan.rest));
    }
    reportLowLevels(before);
}

void DeviceModel::dispense(long amount, Millis now) {
    m_trace.model("dispense " + std::to_string(amount));
    startTransaction("dispense", m_config.timings.dispenseMs, now, [this, amount]() {
        const long before = m_config.content.total();
        payFromContent(amount, "dispense");
        // The paid amount is the drop in the content's total and not the amount asked for: if only
        // 700 of 1000 can be paid, the message says 700. Its status is 1 because the transaction
        // has not ended yet.
        const long paid = before - m_config.content.total();
        raise(message('c', paid, 1, mode()));
    });
}

void DeviceModel::payout(long dispense, long deposit, Millis now) {
    m_trace.model("payout dispense=" + std::to_string(dispense) +
                  " deposit=" + std::to_string(deposit) + " paidin=" + std::to_string(m_paidIn));
    startTransaction("payout", m_config.timings.payoutMs, now, [this, dispense, deposit]() {
        // Money paid in beyond the deposit goes back together with the amount to dispense. With
        // 2000 paid in, a deposit of 1500 and 500 to dispense, 500 + 500 = 1000 is paid. A deposit
        // above the amount paid in adds nothing.
        const long giveBack = std::max(0L, m_paidIn - deposit);
        payFromContent(dispense + giveBack, "payout");
        m_paidIn = 0;
        m_inserted.clear();
        m_payin = true;
    });
}

void DeviceModel::keyCommand(char key, Millis now) {
    if (key == '3') {
        m_trace.model("reset");
        // Waiting steps go first, or the completion of the aborted transaction would still pay out
        // and end the reset early. Unsent answers are lost with them, while the amount paid in is
        // kept.
        m_steps.clear();
        m_transaction = false;
        m_errorCode = -1;
        startTransaction("reset", m_config.timings.resetMs, now, []() {});
        return;
    }
    if (key != '1' && key != '2' && key != '4') {
        m_trace.model(std::string("unknown key \"") + printable(std::string(1, key)) + "\"");
        answerStatus(now);
        return;
    }
    if (refuse('E', now)) {
        return;
    }
    // The completions below use the list of inserted items, and key '2' reads its last entry, so
    // an empty list must not get past this point.
    if (m_paidIn <= 0 || m_inserted.empty()) {
        m_trace.model(std::string("key ") + key + ": nothing paid in");
        answerStatus(now);
        return;
    }
    if (key == '1') {
        startTransaction("change", m_config.timings.changeMs, now, [this]() {
            // The amount is paid back from the content as a plan chooses, not as the same items
            // that were put in.
            payFromContent(m_paidIn, "change");
            m_paidIn = 0;
            m_inserted.clear();
        });
    } else if (key == '2') {
        startTransaction("regret", m_config.timings.regretMs, now, [this]() {
            const long last = m_inserted.back();
            m_inserted.pop_back();
            // setContent() may have removed the denomination since the item was put in, and
            // setLevel() may have lowered its count. The amount paid in falls by the item's value
            // in either case.
            if (Denomination* d = m_config.content.find(last)) {
                d->count = std::max(0, d->count - 1);
            }
            m_paidIn = std::max(0L, m_paidIn - last);
            m_trace.model("regret gave back " + std::to_string(last));
        });
    } else {
        startTransaction("regret", m_config.timings.regretMs, now, [this]() {
            // All items go back as they were inserted, one count each, without a plan.
            for (const long item : m_inserted) {
                if (Denomination* d = m_config.content.find(item)) {
                    d->count = std::max(0, d->count - 1);
                }
            }
            m_trace.model("regret gave back " + std::to_string(m_paidIn));
            m_inserted.clear();
            m_paidIn = 0;
        });
    }
}

// ---------------------------------------------------------------------------
// Control actions
// ---------------------------------------------------------------------------

bool DeviceModel::insert(long value, Millis now, std::string& error) {
    m_now = std::max(m_now, now);
    Denomination* denomination = m_config.content.find(value);
    if (denomination == nullptr) {
        error = "no denomination " + std::to_string(value);
        return false;
    }
    if (status() != 0) {
        error = "pay-in not possible now (status " + std::to_string(status()) + ")";
        return false;
    }
    if (m_paidIn + value > kMaxAmount) {
        error = "amount paid in would exceed 8 digits";
        return false;
    }
    denomination->count += 1;
    m_paidIn += value;
    m_inserted.push_back(value);
    m_trace.model("paid in " + std::to_string(value) + ", total " + std::to_string(m_paidIn));
    raiseStatus();
    return true;
}

bool DeviceModel::setLevel(long value, int count, bool report, Millis now, std::string& error) {
    m_now = std::max(m_now, now);
    if (count < 0) {
        error = "negative count";
        return false;
    }
    Denomination* denomination = m_config.content.find(value);
    if (denomination == nullptr) {
        // An unknown value becomes a new denomination with both thresholds 0, but only if a level
        // record can name it. The pointer is looked up again after it has been added.
        if (!CashContent::representable(value, m_config.decimals)) {
            error = "value " + std::to_string(value) + " cannot be named in a level record";
            return false;
        }
        m_config.content.set(Denomination{value, count, 0, 0});
        denomination = m_config.content.find(value);
    }
    denomination->count = count;
    m_trace.model("level " + std::to_string(value) + " = " + std::to_string(count));
    const CashLevel level = m_config.content.level(*denomination);
    // A normal level raises no message even when a report is asked for.
    if (report && level != CashLevel::Normal) {
        raise(message('b', m_lastAmount, m_lastStatus, m_lastMode,
                      levelRecord(value, count, level, m_config.decimals)));
    }
    return true;
}

bool DeviceModel::setThresholds(long value, int low, int high, std::string& error) {
    Denomination* denomination = m_config.content.find(value);
    if (denomination == nullptr) {
        error = "no denomination " + std::to_string(value);
        return false;
    }
    if (low < 0 || high < 0) {
        error = "negative threshold";
        return false;
    }
    // Raises nothing by itself; the new limits count from the next time a level is worked out.
    denomination->low = low;
    denomination->high = high;
    return true;
}

bool DeviceModel::setContent(const std::string& spec, std::string& error) {
    // The text is parsed into a separate object, so a faulty one leaves the present content in
    // place. The amount paid in and the list of inserted items are not touched.
    CashContent content;
    if (!CashContent::parse(spec, m_config.decimals, content, error)) {
        return false;
    }
    m_config.content = content;
    m_trace.model("content " + content.describe());
    return true;
}

bool DeviceModel::reportLevel(long value, const std::string& kind, std::string& error) {
    const Denomination* denomination = m_config.content.find(value);
    // The record carries the kind asked for, whether or not the count fits it, and a denomination
    // that the device does not hold is reported with count 0. The content stays unchanged.
    const int count = denomination != nullptr ? denomination->count : 0;
    CashLevel level;
    if (kind == "low") {
        level = CashLevel::Low;
    } else if (kind == "empty") {
        level = CashLevel::Empty;
    } else if (kind == "high") {
        level = CashLevel::High;
    } else {
        error = "kind must be low, empty or high";
        return false;
    }
    if (!CashContent::representable(value, m_config.decimals)) {
        error = "value " + std::to_string(value) + " cannot be named in a level record";
        return false;
    }
    raise(message('b', m_lastAmount, m_lastStatus, m_lastMode,
                  levelRecord(value, count, level, m_config.decimals)));
    return true;
}

void DeviceModel::raiseError(int code, Millis now) {
    m_now = std::max(m_now, now);
    // The lower limit of 0 matters, because a negative code means that there is no error.
    m_errorCode = std::min(std::max(code, 0), 99);
    if (m_transaction) {
        m_trace.model("transaction aborted by the error");
    }
    // Clearing the steps also removes the completion of a running transaction, so its money is not
    // moved, and any answers still waiting are dropped.
    m_steps.clear();
    m_transaction = false;
    m_trace.model("error " + twoDigits(m_errorCode));
    // The error goes out as a 'b' message and not through raiseStatus(), so the last status is
    // recorded by hand. Later 'b' messages then repeat status 2 until a new status is raised.
    m_lastAmount = m_paidIn;
    m_lastStatus = 2;
    m_lastMode = mode();
    raise(message('b', m_lastAmount, 2, m_lastMode, "ERROR CODE KX " + twoDigits(m_errorCode)));
}

void DeviceModel::clearError(Millis now) {
    m_now = std::max(m_now, now);
    m_errorCode = -1;
    m_trace.model("error cleared");
    // With the error gone, status() falls through to the transaction, open and pay-in flags, and
    // the host learns the result at once.
    raiseStatus();
}

bool DeviceModel::raiseSession(const std::string& type, long amount, const std::string& extra,
                               std::string& error) {
    static const char* const kTypes[] = {"BO/WD", "BO/RF", "CR/WD", "CR/RF", "Kovan"};
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) {
        error = "type must be BO/WD, BO/RF, CR/WD, CR/RF or Kovan";
        return false;
    }
    if (amount < 0 || amount > kMaxAmount) {
        error = "amount out of range";
        return false;
    }
    for (const char c : extra) {
        // Bytes from 0x80 up are refused on either kind of platform: as signed char they are
        // negative and fail the first test, as unsigned they fail the second.
        if (c < 0x20 || c > 0x7E) {
            error = "the text must be printable";
            return false;
        }
    }
    std::string text = type;
    // "BO/WD" with amount 1250 becomes "BO/WD00001250" before the extra text. "Kovan" carries no
    // amount, although the range check above applies to it as well.
    if (type != "Kovan") {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08ld", amount);
        text += digits;
    }
    text += extra;
    raise(message('b', m_lastAmount, m_lastStatus, m_lastMode, text));
    return true;
}

void DeviceModel::goBusy(int ms, Millis now) {
    m_now = std::max(m_now, now);
    // A second call does not extend the busy time. The busy status below is raised at once,
    // without the start delay of startTransaction().
    if (m_transaction) {
        m_trace.model("already busy");
        return;
    }
    m_transaction = true;
    m_trace.model("busy for " + std::to_string(ms) + " ms");
    raiseStatus();
    // An error or a reset in the meantime clears this step, and the flag is then reset by that
    // action instead.
    later(now, ms, [this](Millis) {
        m_transaction = false;
        m_trace.model("busy done");
        raiseStatus();
        if (m_logoutPending) {
            m_trace.model("logout");
            doLogout();
        }
    });
}

void DeviceModel::forceRest(long rest) {
    // The clamp keeps a negative value from being read as unset. A forced 0 makes the next
    // ask-payout answer that everything can be paid.
    m_forcedRest = std::max(0L, std::min(rest, kMaxAmount));
    m_trace.model("next ask-payout answers rest " + std::to_string(m_forcedRest));
}

bool DeviceModel::setTiming(const std::string& name, int ms, std::string& error) {
    if (ms < 0 || ms > 600000) {
        error = "milliseconds must be 0 to 600000";
        return false;
    }
    // Steps already scheduled keep their old times and new ones use the new value. The heartbeat
    // interval is read afresh each time, so it applies at once. "busy" sets the four cash
    // transactions together but not the reset.
    auto& t = m_config.timings;
    if (name == "answer")
        t.answerMs = ms;
    else if (name == "start")
        t.startMs = ms;
    else if (name == "payout")
        t.payoutMs = ms;
    else if (name == "dispense")
        t.dispenseMs = ms;
    else if (name == "change")
        t.changeMs = ms;
    else if (name == "regret")
        t.regretMs = ms;
    else if (name == "reset")
        t.resetMs = ms;
    else if (name == "heartbeat")
        t.heartbeatMs = ms;
    else if (name == "busy")
        t.payoutMs = t.dispenseMs = t.changeMs = t.regretMs = ms;
    else {
        error = "unknown timing \"" + name + "\"";
        return false;
    }
    return true;
}

bool DeviceModel::setVersion(const std::string& major, const std::string& minor,
                             std::string& error) {
    // Both fields must be exactly two digits, since verificationReply() joins them without a
    // separator and a shorter one would shift what follows.
    if (major.size() != 2 || minor.size() != 2 || !digitsOnly(major) || !digitsOnly(minor)) {
        error = "version fields are two digits each";
        return false;
    }
    m_config.versionMajor = major;
    m_config.versionMinor = minor;
    return true;
}

bool DeviceModel::setCommands(const std::string& commands, std::string& error) {
    if (commands.size() > 6) {
        error = "the commands text has at most 6 characters";
        return false;
    }
    // The text is stored only after every character has passed, so a refused one leaves the old
    // commands in place. An empty text is accepted.
    for (const char c : commands) {
        if (c < 0x20 || c > 0x7E) {
            error = "the commands text must be printable";
            return false;
        }
    }
    m_config.commands = commands;
    return true;
}

}  // namespace kxsim
