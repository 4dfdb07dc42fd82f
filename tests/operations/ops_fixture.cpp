/*
 * Runs the real library against a simulated device and gives the tests means to steer both and
 * look at the results. SetUp prepares a private directory and environment, starts the simulator
 * and loads the library last; init then registers callbacks that store their arguments in the
 * shared Recorder. Requests are checked through the simulator's trace, events through the
 * Recorder, and log texts through the files in the case's directory. Positions in the trace and in
 * the Recorder are separate counts and must be taken before the action whose effects are awaited.
 */
#include "operations/ops_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace opstest {

namespace fs = std::filesystem;

// The callbacks are plain functions without a context argument, so they need one process-wide
// place to store events. A local static is also initialised safely if two threads arrive first
// together.
Recorder& Recorder::instance() {
    static Recorder recorder;
    return recorder;
}

namespace {

// Constructing a std::string from a null pointer is undefined, so null becomes empty text. The
// copy also keeps the text after the callback has returned.
std::string safeText(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// The waiting helpers below rely on this layout: a holds the amount, b the status and c the mode.
void onStatus(int amountOrRest, short nStatus, short nMode) {
    Recorder::instance().add(Event{"status", amountOrRest, nStatus, nMode, ""});
}

void onError(int errorCode, char* chErrorText, char* chExtInfo) {
    Recorder::instance().add(
        Event{"error", errorCode, 0, 0, safeText(chErrorText) + "|" + safeText(chExtInfo)});
}

void onCashLevel(long denomination, short numberOf, char* chExtInfo) {
    Recorder::instance().add(Event{"level", denomination, numberOf, 0, safeText(chExtInfo)});
}

// The four texts are joined with | in argument order. A null text leaves an empty field, so the
// number of separators stays the same.
void onLevelWarning(short warningType, long denomination, short numberOf, char* chTypeStr,
                    char* chDenominationString, char* chWarningMessage, char* chExtInfo) {
    Recorder::instance().add(Event{"warning", warningType, denomination, numberOf,
                                   safeText(chTypeStr) + "|" + safeText(chDenominationString) +
                                       "|" + safeText(chWarningMessage) + "|" +
                                       safeText(chExtInfo)});
}

void onCashSession(short infoType, int amount, char* chExtInfo) {
    Recorder::instance().add(Event{"session", infoType, amount, 0, safeText(chExtInfo)});
}

// The text between the double quotes that follow `what` in a trace line.
bool quotedAfter(const std::string& line, const std::string& what, std::string& quoted) {
    const std::size_t at = line.find(what);
    if (at == std::string::npos)
        return false;
    // For a `what` that begins at 10 and has 10 characters, the opening quote is at 19 and the
    // text starts at 20.
    const std::size_t open = at + what.size() - 1;  // `what` ends with the opening quote
    std::size_t close = open + 1;
    while (close < line.size() && line[close] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the text.
        // The escapes stay in the result as they are. A backslash at the end of the line moves
        // close past the end, which the check below treats as no closing quote.
        if (line[close] == '\\')
            ++close;
        ++close;
    }
    if (close >= line.size())
        return false;
    quoted = line.substr(open + 1, close - open - 1);
    return true;
}

}  // namespace

// Pads with zeros to a width of 8: 1000 gives 00001000. The width is a minimum, so a longer number
// is not cut, and a minus sign takes one of the 8 places.
std::string eight(long long amount) {
    char text[32];
    std::snprintf(text, sizeof text, "%08lld", amount);
    return text;
}

namespace {
// The library stays loaded until the process ends (its globals and its log files
// belong to the first case), so every case needs a process of its own, as ctest
// gives it.
bool g_libraryUsed = false;
}  // namespace

void OperationsTest::SetUp() {
    if (g_libraryUsed)
        GTEST_SKIP() << "one case per process: run through ctest or with --gtest_filter";
    g_libraryUsed = true;
    Recorder::instance().clear();
    m_dir = std::make_unique<kxtest::TempDir>();
    for (const char* sub : {"home", "logs", "config", "work"})
        fs::create_directories(m_dir->file(sub));

    // operationSettings() is placed inside the [Operation] section, so a derived fixture can add
    // lines there without naming the section. The files must exist before the library is loaded
    // and reads its configuration.
    m_dir->writeFile("config/kxlogics.ini", "[Operation]\nStatusOkTimeout=1\n" +
                                                operationSettings() + "\n[Logging]\nLogDebug=1\n");
    m_dir->writeFile("config/wirello.ini", "[Operation]\nLostConnectionTimeout=0\n");

    setenv("HOME", m_dir->file("home").c_str(), 1);
    setenv("KXLOGS", m_dir->file("logs").c_str(), 1);
    unsetenv("LOGFILE");
    setenv("KXCONFIG", m_dir->file("config").c_str(), 1);
    unsetenv("KOVANTRIX");
    // Kept so that TearDown can leave the case's directory. It stays empty when SetUp skips, which
    // tells TearDown that there is nothing to restore.
    m_previousDir = fs::current_path().string();
    fs::current_path(m_dir->file("work"));

    ASSERT_TRUE(m_sim.start(simArgs())) << m_sim.lastError();

    // Loaded only now, with the environment pointing into the case's directory.
    ASSERT_EQ(kxtest::loadKxApi(KX_LIB_DIR, api), "");
}

// Also runs after a skipped or failed SetUp, hence the checks. The library is shut down while the
// simulator still runs, so that exitKX has a device to talk to.
void OperationsTest::TearDown() {
    // The library is not unloaded: see g_libraryUsed.
    if (m_initiated && api.exitKX != nullptr) {
        char answer[KX_MESSAGE_BUFFER_SIZE] = {};
        api.exitKX(answer);
    }
    m_sim.stop();
    if (!m_previousDir.empty())
        fs::current_path(m_previousDir);
}

// The callbacks are registered before initKX, so events raised during initialisation are recorded
// too. The settings are copied because the interface takes writable text, and empty settings are
// passed as null.
short OperationsTest::init(const std::string& initSettings) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    const short registered = api.registerEvents23KX(onStatus, onError, onCashLevel, onLevelWarning,
                                                    onCashSession, message);
    EXPECT_EQ(registered, KX_STATUS_OK) << message;
    std::string portSettings = m_sim.portSettings();
    std::string settings = initSettings;
    const short result =
        api.initKX(portSettings.data(), settings.empty() ? nullptr : settings.data(), m_message);
    // Once an init has succeeded, a later failing one does not reset the flag, so TearDown still
    // calls exitKX.
    m_initiated = m_initiated || result == KX_STATUS_OK;
    return result;
}

// Login alone is not taken as proof: the level reported by infoKX must be 1 before the case goes
// on.
void OperationsTest::initAndLogin() {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    ASSERT_EQ(api.loginKX(1, 2, m_message), KX_STATUS_OK) << text();
    int level = 0;
    char commands[KX_INFO_COMMANDS_SIZE] = {};
    char master[KX_INFO_MASTER_SIZE] = {};
    char info[KX_INFO_INFO_SIZE] = {};
    ASSERT_EQ(api.infoKX(&level, commands, master, info, m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(level, 1) << "device not verified";
}

void OperationsTest::initLoginDisabled() {
    initAndLogin();
    // A failed ASSERT leaves only the function it stands in, so the failure must be checked here
    // before the next request. Callers of these helpers need the same check.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
}

std::vector<std::string> OperationsTest::frames(std::size_t from) const {
    std::vector<std::string> result;
    for (const std::string& line : m_sim.traceMatching("<- frame \"", from)) {
        // The length test comes first because size() - 3 would wrap around on a shorter line.
        // Frames whose trace line does not end in " ok" are left out.
        if (line.size() < 3 || line.compare(line.size() - 3, 3, " ok") != 0)
            continue;
        std::string frame;
        // Empty frames are dropped, which lets framesOf read the first character without a check.
        if (quotedAfter(line, "<- frame \"", frame) && !frame.empty())
            result.push_back(frame);
    }
    return result;
}

std::vector<std::string> OperationsTest::framesOf(char letter, std::size_t from) const {
    std::vector<std::string> result;
    for (const std::string& frame : frames(from))
        if (frame[0] == letter)
            result.push_back(frame);
    return result;
}

// The closing quote is not part of the search, so a frame that goes on after the prefix matches
// too. Unlike frames(), it does not look at how the line ends.
bool OperationsTest::waitForFrame(const std::string& prefix, std::size_t from,
                                  int timeoutMs) const {
    const std::string wanted = "<- frame \"" + prefix;
    return m_sim.waitForTrace(
        [&wanted](const std::string& line) { return line.find(wanted) != std::string::npos; },
        timeoutMs, from);
}

void OperationsTest::control(const std::string& line) {
    // Marked before sending, so an earlier identical command in the trace cannot be mistaken for
    // this one.
    const std::size_t from = m_sim.traceMark();
    ASSERT_TRUE(m_sim.send(line));
    ASSERT_TRUE(m_sim.waitForTrace(">> " + line, 5000, from)) << "control not taken: " << line;
}

// `total` is the whole amount paid in after this insertion, not the value inserted: after 500,
// inserting 200 needs a total of 700.
void OperationsTest::insert(int value, int total) {
    const std::size_t from = Recorder::instance().size();
    control("insert " + std::to_string(value));
    ASSERT_TRUE(Recorder::instance().waitFor(
        [total](const Event& e) { return e.kind == "status" && e.a == total; }, 5000, from))
        << "no status event with " << total << " paid in";
}

// Waits for the device first and then for a status event with status 0 or 3. `from` counts trace
// lines and `events` counts recorded events; both must be taken before the request, or an earlier
// end could be missed or found again.
void OperationsTest::waitForTransactionEnd(std::size_t from, std::size_t events) {
    ASSERT_TRUE(m_sim.waitForTrace(" done", 5000, from));
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && (e.b == 0 || e.b == 3); }, 5000, events));
}

// Puts a message in place of the device's own answer to a request. The device is held, `op` sends
// its request, and once that has arrived the usual timing is restored and the injected message
// sent. The result is that of `op`.
short OperationsTest::withInjectedAnswer(const std::string& hold, char letter,
                                         const std::string& injected, const std::string& release,
                                         const std::function<short()>& op) {
    control(hold);
    const std::size_t from = mark();
    // `op` blocks until it gets an answer, so it needs its own thread while this one steers the
    // simulator.
    auto running = std::async(std::launch::async, op);
    // The device schedules its reaction when the request's EOT arrives, not
    // at the frame: the timing may change only once the EOT is in.
    const bool arrived =
        m_sim.waitForFrameTaken("<- frame \"" + std::string(1, letter), 10000, from);
    // Expects rather than asserts, so the timing is released and `op` is still collected after a
    // failure. The trace is put together only when the check fails.
    EXPECT_TRUE(arrived) << "no request " << letter << " taken; trace:\n"
                         << [this] {
                                std::string all;
                                for (const std::string& line : m_sim.traceLines())
                                    all += line + "\n";
                                return all;
                            }();
    // The timing first: the held reaction stays where it was scheduled, and a
    // request that the operation sends as soon as it sees the injected message
    // meets the device's usual timing.
    control(release);
    control("send " + injected);
    return running.get();
}

std::string OperationsTest::readLogs(const std::string& prefix) const {
    std::string all;
    const fs::path logs = m_dir->file("logs");
    // With the error code, a directory that cannot be opened gives no entries and so empty text
    // instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(logs, error)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start of the name. Matching
        // files are joined in directory order, which is unspecified, so a test should not depend
        // on the order between files.
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        all += content.str();
    }
    return all;
}

std::string OperationsTest::logicLog() const {
    return readLogs("kxlogic_");
}
std::string OperationsTest::errorLog() const {
    return readLogs("kxerror_");
}
std::string OperationsTest::apiLog() const {
    return readLogs("kxapi_");
}

}  // namespace opstest
