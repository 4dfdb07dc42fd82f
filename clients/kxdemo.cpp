// kxdemo: one sale at a cash device, told step by step for someone new to the system.
//
//   kxdemo --port "Type:RS232;Name:127.0.0.1:<port>;" --customer <control file>
//
// The program is the cash register: it loads libkxlogics.so.2 and drives the device
// through the exported interface. The simulated device's customer (notes and coins
// going in) is played by writing control lines into the simulator's control input,
// the file or FIFO given with --customer. Every call is shown with its result code
// and text, every callback as it arrives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "clients/kxlogics_api.h"
#include "clients/library_text.h"
#include "common/device_status.h"
#include "common/kxstatus.h"

namespace {

using namespace std::chrono_literals;

// Bounds for reading callback texts through libraryText(): at most this many bytes are looked at,
// terminator or not.
constexpr std::size_t ERROR_TEXT_CAPACITY = 128;
constexpr std::size_t CALLBACK_TEXT_CAPACITY = 64;
// Default limit of waitFor(); the first wait for a level warning in Demo::run() uses a shorter
// one.
constexpr auto EVENT_WAIT = 10s;

// ---------------------------------------------------------------------------------
// Output: one line at a time, from the main thread and the callback threads alike.
std::mutex g_printMutex;

// Text, line end and flush happen under one lock, so lines from callback threads cannot mix with
// the main thread's. main() calls this while holding g_events.mutex, so code that holds
// g_printMutex must not take g_events.mutex, or the two could deadlock.
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Formats cents as units with two decimals: 1870 gives "18.70", -5 gives "-0.05". The sign is
// taken separately because -5 / 100 is 0 and would lose it.
std::string money(long cents) {
    const char* sign = cents < 0 ? "-" : "";
    const long whole = std::labs(cents);
    std::string fraction = std::to_string(whole % 100);
    if (fraction.size() < 2) {
        // 2005 % 100 is 5; without the padding the result would read "20.5" instead of "20.05".
        fraction.insert(0, "0");
    }
    return sign + std::to_string(whole / 100) + "." + fraction;
}

// The range check comes first, so kxStatusName() is asked only about codes between the first and
// last named status.
const char* statusName(int code) {
    if (code < KX_STATUS_OK || code > KX_STATUS_NOT_SUPPORTED) {
        return "unknown code";
    }
    return kxStatusName(code);
}

// A null from deviceStatusText() becomes "unknown", since callers append the result to a
// std::string and a null pointer there is undefined behaviour.
const char* deviceStatusName(int status) {
    const char* text = deviceStatusText(status);
    return text != nullptr ? text : "unknown";
}

// ---------------------------------------------------------------------------------
// What the callbacks saw, for the main thread to wait on.
struct Events {
    // Guards the fields below; callbacks write them while the main thread reads them.
    std::mutex mutex;
    // Notified after each change, so that waitFor() checks its predicate again.
    std::condition_variable changed;
    int lastAmount = 0;
    int lastStatus = -1;
    int statusEvents = 0;
    // Grows through the whole run; Demo::run() compares it with an earlier reading to recognise a
    // new warning.
    int levelWarnings = 0;
    int errors = 0;
    // Also counts cash session events, which have no counter of their own, so it can exceed the
    // sum of the other three.
    int total = 0;
};
Events g_events;

// Blocks until the predicate holds or the limit passes, and returns the predicate's last value.
// The predicate is tested before the first wait, so an event that arrived before this call still
// counts. It runs with g_events.mutex held and must not lock that mutex itself.
template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = EVENT_WAIT) {
    std::unique_lock<std::mutex> lock(g_events.mutex);
    return g_events.changed.wait_for(lock, limit, [&] { return predicate(g_events); });
}

// Prints first and publishes afterwards: when the main thread wakes from waitFor(), the callback's
// line is already on the screen. The print lock is released before the event lock is taken. A mode
// other than DEVICE_OPEN is named as closed, while its number is shown unchanged.
void status_callback(int amountOrRest, short nStatus, short nMode) {
    say("  [callback] status: amount " + std::to_string(amountOrRest) + " (" + money(amountOrRest) +
        "), status " + std::to_string(nStatus) + " (" + deviceStatusName(nStatus) + "), mode " +
        std::to_string(nMode) + " (" +
        deviceModeText(nMode == DEVICE_OPEN ? DEVICE_OPEN : DEVICE_CLOSED) + ")");
    std::lock_guard<std::mutex> lock(g_events.mutex);
    g_events.lastAmount = amountOrRest;
    g_events.lastStatus = nStatus;
    ++g_events.statusEvents;
    ++g_events.total;
    g_events.changed.notify_all();
}

// Counts the error for the closing summary; it does not add to Demo's problems, so an error event
// alone does not make the run fail.
void error_callback(int errorCode, char* chErrorText, char* chExtInfo) {
    say("  [callback] error: code " + std::to_string(errorCode) + ", text \"" +
        libraryText(chErrorText, ERROR_TEXT_CAPACITY) + "\", extra \"" +
        libraryText(chExtInfo, 18) + "\"");
    std::lock_guard<std::mutex> lock(g_events.mutex);
    ++g_events.errors;
    ++g_events.total;
    g_events.changed.notify_all();
}

void levelwarning_callback(short warningType, long denomination, short numberOf, char* chTypeStr,
                           char* chDenominationString, char* chWarningMessage, char* chExtInfo) {
    say("  [callback] level warning: type " + std::to_string(warningType) + " (" +
        libraryText(chTypeStr, 20) + "), denomination " + std::to_string(denomination) + " (\"" +
        libraryText(chDenominationString, 20) + "\"), pieces " + std::to_string(numberOf) +
        ", message \"" + libraryText(chWarningMessage, CALLBACK_TEXT_CAPACITY) +
        "\", device text \"" + libraryText(chExtInfo, CALLBACK_TEXT_CAPACITY) + "\"");
    // run() may already be waiting for this count to pass its earlier reading, or may look at it
    // later; the lock makes both work.
    std::lock_guard<std::mutex> lock(g_events.mutex);
    ++g_events.levelWarnings;
    ++g_events.total;
    g_events.changed.notify_all();
}

// Raises the total only. A waiter woken by it finds its own predicate unchanged and goes on
// waiting.
void cashsession_callback(short infoType, int amount, char* chExtInfo) {
    say("  [callback] cash session: type " + std::to_string(infoType) + ", amount " +
        std::to_string(amount) + ", device text \"" + libraryText(chExtInfo, 20) + "\"");
    std::lock_guard<std::mutex> lock(g_events.mutex);
    ++g_events.total;
    g_events.changed.notify_all();
}

// ---------------------------------------------------------------------------------
// The demonstration.
class Demo {
public:
    // The api is kept by reference, so it must outlive this object and be opened and bound before
    // run() is called.
    Demo(KXLogicsApi& api, std::string portSettings, std::string customerPath)
        : m_api(api),
          m_strPortSettings(std::move(portSettings)),
          m_strCustomerPath(std::move(customerPath)) {}

    // True only when no problem was recorded, even if the last step was reached.
    bool run();
    const std::vector<std::string>& problems() const { return m_problems; }

private:
    // Shows a call before it is made and its result after; false unless it returned 0.
    bool show(const std::string& call, const std::string& why, short result, const char* message,
              const std::string& extra = std::string());
    void step(const std::string& title);
    bool customer(const std::string& what, const std::string& controlLine);
    void problem(const std::string& text);

    KXLogicsApi& m_api;
    std::string m_strPortSettings;
    std::string m_strCustomerPath;
    // Stays -1 until customer() first needs the control input, then is reused for later lines.
    int m_nCustomerFd = -1;
    int m_nStep = 0;
    // Filled by problem(); an entry here makes run() return false, and main() lists the texts at
    // the end.
    std::vector<std::string> m_problems;
};

void Demo::step(const std::string& title) {
    say("");
    say("Step " + std::to_string(++m_nStep) + ": " + title);
}

// Shown at once, next to the step it belongs to, and kept for the list at the end.
void Demo::problem(const std::string& text) {
    m_problems.push_back(text);
    say("  !! " + text);
}

// The library call sits in the caller's argument list or before it, so it has finished when this
// runs, and its callbacks may have printed first. The message comes as a pointer and is read only
// here, after the call. A result other than KX_STATUS_OK is recorded as a problem; the caller
// decides whether to go on.
bool Demo::show(const std::string& call, const std::string& why, short result, const char* message,
                const std::string& extra) {
    say("  result of " + call + ": " + std::to_string(result) + " (" + statusName(result) +
        "), message \"" + libraryText(message, KX_MESSAGE_BUFFER_SIZE) + "\"" + extra);
    if (!why.empty()) {
        say("  " + why);
    }
    if (result != KX_STATUS_OK) {
        problem(call + " returned " + std::to_string(result));
        return false;
    }
    return true;
}

bool Demo::customer(const std::string& what, const std::string& controlLine) {
    say("  [customer] " + what + "   (simulator control: \"" + controlLine + "\")");
    if (m_nCustomerFd < 0) {
        // There is no O_CREAT, so a wrong path fails here instead of creating a file nobody reads.
        // With a FIFO, this open blocks until a reader has it open.
        m_nCustomerFd = ::open(m_strCustomerPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_nCustomerFd < 0) {
            problem("cannot open the simulator's control input " + m_strCustomerPath);
            return false;
        }
    }
    const std::string line = controlLine + "\n";
    // The command and its line end go out in a single write; a partial write counts as failure,
    // since half a command is of no use.
    if (::write(m_nCustomerFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        problem("cannot write to the simulator's control input");
        return false;
    }
    return true;
}

// Walks through the sale in the order the device needs. Steps without which the rest makes no
// sense return false at once; registration, isOpenKX, logout and exit record a problem and carry
// on.
bool Demo::run() {
    // One buffer serves all calls, so each message has to be shown before the next call.
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    char transId[] = "demo-sale-0001";
    // These add up to 3250 cents against 1870 due, which leaves 1380 of change to pay out.
    const int notesAndCoins[] = {2000, 1000, 200, 50};
    const int amountDue = 1870;

    step("register the callbacks (before initKX)");
    say("  call registerEvents3KX(status, error, level warning, cash session)");
    show("registerEvents3KX", "",
         m_api.fp_registerEvents3KX(status_callback, error_callback, levelwarning_callback,
                                    cashsession_callback, message),
         message);

    step("initialise: load the driver and connect to the device");
    say("  call initKX(\"" + m_strPortSettings + "\", \"\")");
    char emptySettings[] = "";
    if (!show("initKX", "The driver libwirello.so.1 is loaded and the TCP connection is open.",
              m_api.fp_initKX(m_strPortSettings.data(), emptySettings, message), message)) {
        return false;
    }

    step("log in cashier 32 at cash register 25");
    say("  call loginKX(25, 32)");
    if (!show("loginKX",
              "The device is open for this cashier and was verified as genuine "
              "(challenge and scrambled reply).",
              m_api.fp_loginKX(25, 32, message), message)) {
        return false;
    }
    int open = 0;
    say("  call isOpenKX(&open)");
    // Called in its own statement because the extra text below is built from open. Inside the
    // argument list the text could be built before the call had set the value.
    const short openResult = m_api.fp_isOpenKX(&open, message);
    show("isOpenKX", "", openResult, message,
         ", open = " + std::to_string(open) + (open == 1 ? " (a cashier session is open)" : ""));

    step("enable pay-in: the customer may now insert cash");
    say("  call enablePayinKX()");
    if (!show("enablePayinKX", "", m_api.fp_enablePayinKX(message), message)) {
        return false;
    }

    step("the customer pays for a sale of " + money(amountDue));
    int expected = 0;
    for (const int piece : notesAndCoins) {
        // Running total after each piece: 2000, 3000, 3200, 3250.
        expected += piece;
        if (!customer(std::string("inserts ") + (piece >= 500 ? "a note of " : "a coin of ") +
                          money(piece),
                      "insert " + std::to_string(piece))) {
            return false;
        }
        // Waits for this piece to be credited before the next is inserted. The status amount is a
        // running sum, so it is compared with the total so far, not with the single piece.
        if (!waitFor([expected](const Events& e) { return e.lastAmount >= expected; })) {
            problem("no status event reported " + money(expected) + " paid in");
            return false;
        }
    }
    say("  The status events above carry the amount paid in so far: " + money(expected) + ".");

    step("settle the sale: amount due " + money(amountDue) + ", the device pays the change");
    say("  The change is paid while pay-in is still enabled: the library pays out only then.");
    // Read before amountDueKX, because a warning may arrive during the payout, before that call
    // returns.
    int levelWarningsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(g_events.mutex);
        levelWarningsBefore = g_events.levelWarnings;
    }
    int rest = 0;
    say("  call amountDueKX(" + std::to_string(amountDue) + ", \"" + transId + "\", &rest)");
    // Made ahead of show() because the texts there use rest. With rest 0 the change shown is 3250
    // - 1870 = 1380, "13.80"; with rest 80 it would be "13.00".
    const short dueResult = m_api.fp_amountDueKX(amountDue, transId, &rest, message);
    if (!show("amountDueKX",
              "Change paid out: " + money(expected - amountDue - rest) + " (" + money(expected) +
                  " paid in minus " + money(amountDue) +
                  " due); rest not paid out: " + money(rest) + ".",
              dueResult, message, ", rest = " + std::to_string(rest))) {
        return false;
    }

    step("cash levels: the device reports what runs low");
    bool arrivedAlready = false;
    {
        std::lock_guard<std::mutex> lock(g_events.mutex);
        arrivedAlready = g_events.levelWarnings > levelWarningsBefore;
    }
    // Three cases: the warning is already here, it comes within two seconds, or the simulator is
    // asked to produce one. The first wait is short because a payout that leaves enough cash
    // causes no warning.
    if (arrivedAlready) {
        say("  The level warning above came with the payout: the device reported a cash level.");
    } else if (!waitFor([levelWarningsBefore](
                            const Events& e) { return e.levelWarnings > levelWarningsBefore; },
                        2s)) {
        say("  The payout left no denomination low; the simulated device is told to report one.");
        if (!customer("(service) the 10.00 notes are counted down to 2 pieces", "level 1000 2")) {
            return false;
        }
        if (!waitFor([levelWarningsBefore](const Events& e) {
                return e.levelWarnings > levelWarningsBefore;
            })) {
            // Recorded without returning, so pay-in is still disabled and the cashier logged out;
            // run() then ends with false.
            problem("no level warning arrived");
        }
    }

    // Comes after settling, since the change is paid out only while pay-in is enabled.
    step("disable pay-in: no more cash is taken");
    say("  call disablePayinKX()");
    if (!show("disablePayinKX", "", m_api.fp_disablePayinKX(message), message)) {
        return false;
    }

    step("log out");
    say("  call logoutKX()");
    show("logoutKX", "", m_api.fp_logoutKX(message), message);

    step("exit: stop the driver and close the connection");
    say("  call exitKX()");
    show("exitKX", "", m_api.fp_exitKX(message), message);
    if (m_nCustomerFd >= 0) {
        ::close(m_nCustomerFd);
    }
    return m_problems.empty();
}

// Builds text for display only. The first variable that is set wins, even if it is empty: KXLOGS,
// then LOGFILE, then HOME.
std::string logDirectory() {
    if (const char* logs = std::getenv("KXLOGS")) {
        return std::string(logs) + " (from KXLOGS)";
    }
    if (const char* logfile = std::getenv("LOGFILE")) {
        return std::string(logfile) + " (from LOGFILE)";
    }
    if (const char* home = std::getenv("HOME")) {
        return std::string(home) + "/temp (from HOME)";
    }
    return "temp in the current directory";
}

void usage(const char* program) {
    std::printf("Usage: %s --port <port settings> --customer <simulator control input>\n", program);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string portSettings;
    std::string customerPath;
    // Reads option and value in pairs; the i + 1 bound keeps a lone last option from reaching past
    // the arguments.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            portSettings = argv[i + 1];
        } else if (option == "--customer") {
            customerPath = argv[i + 1];
        }
    }
    // Exactly two pairs are required, in either order. Giving --port twice also makes argc 5, but
    // leaves customerPath empty and ends here.
    if (argc != 5 || portSettings.empty() || customerPath.empty()) {
        usage(argv[0]);
        return 2;
    }

    say("kxdemo: a sale at the cash device, through the interface of libkxlogics.so.2");
    say("  port settings: " + portSettings);
    say("  log files of the libraries go to: " + logDirectory());

    KXLogicsApi api;
    // No close is needed on this path: a failed open leaves no handle, and a failed bind has
    // already unloaded the library.
    if (!openKXLogics(api) || !bindKXLogics(api)) {
        return 1;
    }
    say("  libkxlogics.so.2 loaded, its functions bound");

    Demo demo(api, portSettings, customerPath);
    const bool done = demo.run();
    {
        // Held over the summary so that the counters printed together belong to the same moment.
        std::lock_guard<std::mutex> lock(g_events.mutex);
        say("");
        say("Callbacks received: " + std::to_string(g_events.total) + " (" +
            std::to_string(g_events.statusEvents) + " status, " +
            std::to_string(g_events.levelWarnings) + " level warning, " +
            std::to_string(g_events.errors) + " error)");
    }
    if (!done) {
        // Leave the device as it was found when the sale stopped half-way.
        char message[KX_MESSAGE_BUFFER_SIZE] = {};
        api.fp_exitKX(message);
    }
    // Comes after exitKX; from here on the pointers in api must not be called.
    closeKXLogics(api);
    if (!done) {
        say("The demonstration did not complete:");
        for (const std::string& text : demo.problems()) {
            say("  " + text);
        }
        return 1;
    }
    say("The sale is complete.");
    return 0;
}
