// Login with device verification, logout, isOpen, info and pay-in control, through
// the exported interface against the simulated device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <cctype>
#include <string>
#include <vector>

#include "operations/ops_fixture.h"

namespace opstest {
namespace {

// Checks login, verification, logout, info and pay-in control by comparing return codes, texts and
// logs with the frames the device accepted. Tests open the session, bring the device into a state
// with control() or an injected answer, and then make the call under test. Where frames are
// counted, a mark() before that call keeps earlier traffic out. The last test swaps the recorder's
// callbacks for free functions that share one lock with the calling thread.
bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The numbers start at -1, which differs from the levels 0 and 1 the tests expect, so a value that
// was not written cannot pass for a real one.
struct Info {
    short result = -1;
    int level = -1;
    std::string commands, master, info;
};

class LoginTest : public OperationsTest {
protected:
    // The buffers start with text, so an empty string afterwards shows that infoKX wrote it, and
    // "untouched" shows that it wrote nothing. They have the sizes the interface header defines.
    Info readInfo() {
        Info out;
        char commands[KX_INFO_COMMANDS_SIZE] = "untouched";
        char master[KX_INFO_MASTER_SIZE] = "x";
        char info[KX_INFO_INFO_SIZE] = "x";
        out.result = api.infoKX(&out.level, commands, master, info, m_message);
        out.commands = commands;
        out.master = master;
        out.info = info;
        return out;
    }

    // A login while the device holds back its answers; once the verification
    // challenge has arrived, `injected` reaches the host instead.
    short loginWithVerificationAnsweredBy(const std::string& injected) {
        // The 11000 ms hold is longer than the driver's 10 s answer limit, so the device's own
        // reply cannot get in before the injected one. The answer time then goes back to 5 ms, so
        // the rest of the login runs normally.
        return withInjectedAnswer("timing answer 11000", 'X', injected, "timing answer 5",
                                  [this] { return api.loginKX(1, 1, m_message); });
    }
};

TEST_F(LoginTest, SendsTheChallengeThenTheReducedIds) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    // 1234 keeps its last two digits, 34, and -7 loses its sign and becomes 07, so the login frame
    // checked below starts with A3407.
    ASSERT_EQ(api.loginKX(1234, -7, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(text(), "Done");

    const std::vector<std::string> sent = frames(from);
    const auto challenge =
        std::find_if(sent.begin(), sent.end(), [](const std::string& f) { return f[0] == 'X'; });
    const auto login =
        std::find_if(sent.begin(), sent.end(), [](const std::string& f) { return f[0] == 'A'; });
    // Both iterators are dereferenced below, so a missing frame has to end the test here.
    ASSERT_NE(challenge, sent.end());
    ASSERT_NE(login, sent.end());
    EXPECT_LT(challenge - sent.begin(), login - sent.begin()) << "verification comes first";

    // 17 digits of the local date and time: year, month, day, hour, minute, second, ms.
    const std::string digits = challenge->substr(1);
    EXPECT_EQ(digits.size(), 17u) << *challenge;
    EXPECT_TRUE(allDigits(digits)) << *challenge;
    // The checks above do not stop the test, so this guard keeps substr and stoi from throwing on
    // a malformed challenge.
    if (allDigits(digits) && digits.size() == 17) {
        // The year takes the first four digits, so the month is at positions 4 and 5.
        const int month = std::stoi(digits.substr(4, 2));
        EXPECT_GE(month, 1);
        EXPECT_LE(month, 12);
    }

    // "A", the ids reduced to two digits, then the time (hours and minutes).
    EXPECT_EQ(login->substr(0, 5), "A3407") << *login;
    // One letter, two ids of two digits each and four digits of time make nine characters.
    EXPECT_EQ(login->size(), 9u) << *login;

    int open = 0;
    ASSERT_EQ(api.isOpenKX(&open, m_message), KX_STATUS_OK);
    EXPECT_EQ(open, 1);
}

TEST_F(LoginTest, VerifiedDeviceReportsItsCommandsAndVersion) {
    initAndLogin();
    const Info info = readInfo();
    EXPECT_EQ(info.result, KX_STATUS_OK);
    // Level 1 goes with a verified device; the tests with an unverified one expect 0.
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(info.commands, "CDEFGH");
    EXPECT_EQ(info.master, "01.07");
    EXPECT_EQ(info.info, "Kovantrix");
    EXPECT_NE(logicLog().find("CKXLogics::verifyKX: Verified according to encryption!"),
              std::string::npos);
}

TEST_F(LoginTest, WronglyScrambledReplyLeavesTheDeviceUnverified) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    // The run of A's stands where the scrambled challenge belongs. After it come 0203, logged as
    // version 02.03, and QRS, logged as the commands. A failed verification does not fail the
    // login, hence the OK.
    ASSERT_EQ(loginWithVerificationAnsweredBy("xAAAAAAAAAAAAAAAAA0203QRS"), KX_STATUS_OK) << text();

    const Info info = readInfo();
    EXPECT_EQ(info.level, 0);
    // infoKX reports the basic command set and an empty version for an unverified device, not the
    // QRS and 02.03 taken from the reply.
    EXPECT_EQ(info.commands, "ABCDEF");
    EXPECT_EQ(info.master, "");
    const std::string log = logicLog();
    EXPECT_NE(log.find("CKXLogics::verifyKX: Not verified according to encryption!"),
              std::string::npos);
    // Version and commands are taken from the reply all the same.
    EXPECT_NE(log.find("CKXLogics::verifyKX: Master Version: 02.03"), std::string::npos);
    EXPECT_NE(log.find("CKXLogics::verifyKX: Supported Commands: QRS"), std::string::npos);
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_NOT_SUPPORTED);
}

TEST_F(LoginTest, UnansweredVerificationIsNotTriedAgain) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    // Another message answers the request; the "x" reply does not come in time.
    ASSERT_EQ(loginWithVerificationAnsweredBy("a0000000030"), KX_STATUS_OK) << text();
    // The timeout appears only in the log and in the level; the login itself has still succeeded.
    EXPECT_NE(errorLog().find("CKXLogics::verifyKX: verifyKX timed out"), std::string::npos);
    EXPECT_NE(errorLog().find("CKXLogics::login: VerifyKX failed: nReturn=6: verified=0"),
              std::string::npos);
    Info info = readInfo();
    EXPECT_EQ(info.level, 0);
    EXPECT_EQ(info.commands, "ABCDEF");

    // Logs out and in again within the same init. The failed attempt is remembered across the
    // logout, so the second login sends no challenge and the device stays at level 0.
    ASSERT_EQ(api.logoutKX(m_message), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    EXPECT_TRUE(framesOf('X', from).empty());
    EXPECT_NE(logicLog().find("CKXLogics::login: Not calling verifyKX since a previous attempt"),
              std::string::npos);
    info = readInfo();
    EXPECT_EQ(info.level, 0);
}

TEST_F(LoginTest, InitAfterAnUnansweredVerificationVerifiesAgain) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    ASSERT_EQ(loginWithVerificationAnsweredBy("a0000000030"), KX_STATUS_OK) << text();
    // Confirms that the first session really is unverified, so the OK for the same call at the end
    // comes from the new session.
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_NOT_SUPPORTED);

    ASSERT_EQ(api.logoutKX(m_message), KX_STATUS_OK) << text();
    // A logout alone would keep the memory of the failed attempt; it takes exitKX and a new init
    // to have the device asked again.
    ASSERT_EQ(api.exitKX(m_message), KX_STATUS_OK) << text();
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(framesOf('X', from).size(), 1u) << "the new session asks the device again";
    EXPECT_EQ(readInfo().level, 1);
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_OK) << text();
}

TEST_F(LoginTest, LoginTimesOutWhenTheDeviceDoesNotOpen) {
    // No verification first, so the login request is the first to be held back.
    ASSERT_EQ(init("LegacySystem:1"), KX_STATUS_OK) << text();
    // The login request is answered by a status that leaves the device closed.
    ASSERT_EQ(withInjectedAnswer("timing answer 11000", 'A', "a0000000030", "timing answer 5",
                                 [this] { return api.loginKX(1, 1, m_message); }),
              KX_STATUS_TIMEOUT)
        << logicLog();
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::login: Opening timed out"), std::string::npos);
}

TEST_F(LoginTest, LoginEndsOnAnErrorWhileWaitingForTheDeviceToOpen) {
    // No verification first, so the login request is the first to be held back.
    ASSERT_EQ(init("LegacySystem:1"), KX_STATUS_OK) << text();
    // The injected message is an error, not a status, so the wait for the device to open ends with
    // ERROR instead of TIMEOUT.
    ASSERT_EQ(
        withInjectedAnswer("timing answer 11000", 'A', "b0000000020ERROR CODE KX 05",
                           "timing answer 5", [this] { return api.loginKX(1, 1, m_message); }),
        KX_STATUS_ERROR);
    EXPECT_EQ(text(), "Kovantrix has error(s)");
    EXPECT_NE(errorLog().find("CKXLogics::login: Kovantrix has error(s)"), std::string::npos);
}

TEST_F(LoginTest, InfoWhileLoggedOutIsClosedAndLeavesOutputs) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    const Info info = readInfo();
    EXPECT_EQ(info.result, KX_STATUS_CLOSED);
    EXPECT_EQ(text(), "Closed");
    // The caller's text is still there, so the closed call returned before writing this buffer.
    EXPECT_EQ(info.commands, "untouched");
}

TEST_F(LoginTest, IsOpenBeforeAnyDeviceMessageIsZero) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    // Starts at a value other than 0 and 1, so the 0 below must have been written by the call.
    int open = 7;
    ASSERT_EQ(api.isOpenKX(&open, m_message), KX_STATUS_OK);
    EXPECT_EQ(open, 0);
}

// Text ids turned into numbers, seen in the login frame.
struct TextIds {
    const char* cashRegId;
    const char* cashierId;
    const char* sent;  // the two 2-digit fields of the frame
};

TEST_F(LoginTest, TextIdsAreConvertedLikeTheExamples) {
    // Only the digits of a text count, and the last two are sent: "0042" gives 42, "12345" gives
    // 45, "x99" gives 99 and "-5" gives 05. A text without digits, an empty text and a null
    // pointer all give 01, while "0" and "00" stay 00.
    const TextIds table[] = {
        {"0042", "7", "4207"},    {"00", "A7", "0007"},  {"7A", "AB", "0701"},
        {"-5", "ABC", "0501"},    {"", nullptr, "0101"}, {"0", "10", "0010"},
        {"12345", "x99", "4599"},
    };
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    for (const TextIds& row : table) {
        // Building a std::string from a null pointer is undefined, so null ids are replaced by a
        // label.
        SCOPED_TRACE(std::string(row.cashRegId ? row.cashRegId : "(null)") + "/" +
                     (row.cashierId ? row.cashierId : "(null)"));
        // loginStrKX takes writable text, so each literal is copied into a string of its own. Null
        // ids are still passed as null, not as empty text.
        std::string reg = row.cashRegId != nullptr ? row.cashRegId : "";
        std::string cashier = row.cashierId != nullptr ? row.cashierId : "";
        const std::size_t from = mark();
        ASSERT_EQ(api.loginStrKX(row.cashRegId ? reg.data() : nullptr,
                                 row.cashierId ? cashier.data() : nullptr, m_message),
                  KX_STATUS_OK)
            << text();
        const std::vector<std::string> logins = framesOf('A', from);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].substr(1, 4), row.sent);
        // Ends this row's session so that the next row logs in afresh and sends its own "A" frame.
        ASSERT_EQ(api.logoutKX(m_message), KX_STATUS_OK) << text();
    }
}

TEST_F(LoginTest, LegacySystemSkipsVerificationAndRefusesPayinControl) {
    // AutoDisable is set as well, to show that LegacySystem overrides it: the login sends no "G"
    // request.
    ASSERT_EQ(init("LegacySystem:1;AutoDisable:1"), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    EXPECT_TRUE(framesOf('X', from).empty());
    EXPECT_TRUE(framesOf('G', from).empty()) << "no auto-disable on a legacy system";

    const Info info = readInfo();
    EXPECT_EQ(info.level, 0);
    EXPECT_EQ(info.commands, "ABCDEF");
    EXPECT_EQ(info.master, "");
    EXPECT_EQ(info.info, "");

    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(text(), "Not Supported");
    EXPECT_NE(errorLog().find("CKXLogics::enablePayin: Enable Payin is not supported."),
              std::string::npos);
}

TEST_F(LoginTest, AutoDisableEndsTheLoginWithPayinDisabled) {
    ASSERT_EQ(init("AutoDisable:1"), KX_STATUS_OK) << text();
    const std::size_t from = mark();
    ASSERT_EQ(api.loginKX(1, 1, m_message), KX_STATUS_OK) << text();
    // The test has not called disablePayinKX, so this one request comes from the login itself.
    EXPECT_EQ(framesOf('G', from).size(), 1u);
    // Deposit is accepted only with pay-in disabled.
    EXPECT_EQ(api.depositKX(nullptr, m_message), KX_STATUS_OK) << text();
}

TEST_F(LoginTest, LogoutClosesTheSession) {
    initAndLogin();
    const std::size_t from = mark();
    ASSERT_EQ(api.logoutKX(m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(framesOf('B', from).size(), 1u);
    // Starts at 1, so the 0 below shows that the call updated it.
    int open = 1;
    ASSERT_EQ(api.isOpenKX(&open, m_message), KX_STATUS_OK);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_CLOSED);
    EXPECT_EQ(text(), "Closed");
}

TEST_F(LoginTest, LogoutRefusedAsBusyIsSentAgainOnceTheDeviceIsReady) {
    initAndLogin();
    // 400 ms is shorter than the one-second StatusOkTimeout, so the device is ready again before
    // logout gives up.
    control("busy 400");
    // The host must know the device is busy before logout is called, or the first request would
    // not be refused and the retry would not be exercised.
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 1; }, 5000));
    const std::size_t from = mark();
    ASSERT_EQ(api.logoutKX(m_message), KX_STATUS_OK) << text();
    // The driver refused the first request itself; the second one reached the device.
    EXPECT_EQ(framesOf('B', from).size(), 1u);
    EXPECT_NE(logicLog().find("CKXLogics::logout: Kovantrix was Busy. Wait for Ok and try again"),
              std::string::npos);
}

TEST_F(LoginTest, LogoutGivesUpWhenTheDeviceStaysBusy) {
    initAndLogin();
    // 4000 ms is well beyond the StatusOkTimeout, so the wait for ready runs out.
    control("busy 4000");
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 1; }, 5000));
    const std::size_t from = mark();
    // StatusOkTimeout is 1 second here.
    EXPECT_EQ(api.logoutKX(m_message), KX_STATUS_BUSY);
    EXPECT_EQ(text(), "Kovantrix is busy");
    // Nothing reached the device, so the session has not been closed on its side.
    EXPECT_TRUE(framesOf('B', from).empty());
    EXPECT_NE(errorLog().find("CKXLogics::logout: Kovantrix is still busy"), std::string::npos);
}

TEST_F(LoginTest, OperationsRefuseAnErrorStatusButResetGoesThrough) {
    initAndLogin();
    control("error 17");
    // The error has to reach the host first; until then the calls below would still find a ready
    // device.
    ASSERT_TRUE(
        Recorder::instance().waitFor([](const Event& e) { return e.kind == "error"; }, 5000));
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_ERROR);
    EXPECT_EQ(text(), "Kovantrix has error(s)");
    EXPECT_EQ(api.payoutKX(0, 0, nullptr, m_message), KX_STATUS_ERROR);

    // Marked after the refused calls, so the only key frame counted is the reset's.
    const std::size_t from = mark();
    EXPECT_EQ(api.resetKX(m_message), KX_STATUS_OK) << text();
    const std::vector<std::string> keys = framesOf('E', from);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], "E3");
}

TEST_F(LoginTest, RequestWaitsUntilABusyDeviceIsReady) {
    initAndLogin();
    control("busy 300");
    ASSERT_TRUE(Recorder::instance().waitFor(
        [](const Event& e) { return e.kind == "status" && e.b == 1; }, 5000));
    const std::size_t from = mark();
    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();

    // The request reached the device only after its busy phase had ended.
    const std::vector<std::string> lines = m_sim.traceLines();
    // The line count stands for "not found". If the busy phase never ended in the trace, busyDone
    // keeps that value and the final comparison fails.
    std::size_t busyDone = lines.size(), request = lines.size();
    for (std::size_t i = from; i < lines.size(); ++i) {
        // Only the first match counts, as the index is set only while it still holds the not-found
        // value.
        if (busyDone == lines.size() && lines[i].find("busy done") != std::string::npos)
            busyDone = i;
        if (request == lines.size() && lines[i].find("<- frame \"G\"") != std::string::npos)
            request = i;
    }
    ASSERT_LT(request, lines.size());
    EXPECT_LT(busyDone, request);
}

// ---- Pay-in --------------------------------------------------------------------------

using PayinTest = LoginTest;

TEST_F(PayinTest, EnableTwiceSendsTheRequestAgain) {
    initAndLogin();
    const std::size_t from = mark();
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_OK) << text();
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_OK) << text();
    // The library does not skip the second call because pay-in is already enabled; both requests
    // reach the device.
    EXPECT_EQ(framesOf('H', from).size(), 2u);
}

TEST_F(PayinTest, DepositNeedsPayinDisabledAndKeepsTheAmountPaidIn) {
    initAndLogin();
    insert(1000, 1000);

    // Pay-in is still enabled after the login, so the deposit is refused before any "F" request is
    // sent.
    std::size_t from = mark();
    EXPECT_EQ(api.depositKX(nullptr, m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(framesOf('F', from).empty());

    ASSERT_EQ(api.disablePayinKX(m_message), KX_STATUS_OK) << text();
    from = mark();
    const std::size_t events = Recorder::instance().size();
    // An array and not a literal, because depositKX takes writable text.
    char transactId[] = "T-1";
    ASSERT_EQ(api.depositKX(transactId, m_message), KX_STATUS_OK) << text();
    waitForTransactionEnd(from, events);
    const std::vector<std::string> payouts = framesOf('F', from);
    ASSERT_EQ(payouts.size(), 1u);
    // The first field pays out nothing and the second carries the 1000 paid in, giving
    // F0000000000001000. The transaction id is not part of the frame.
    EXPECT_EQ(payouts[0], "F" + eight(0) + eight(1000));

    // A deposited session accepts neither enable nor disable, but another deposit.
    EXPECT_EQ(api.enablePayinKX(m_message), KX_STATUS_NOT_SUPPORTED);
    EXPECT_NE(
        errorLog().find(
            "CKXLogics::enablePayin: Enable Payin is not supported from state Cash Deposited"),
        std::string::npos);
    EXPECT_EQ(api.disablePayinKX(m_message), KX_STATUS_NOT_SUPPORTED);
    // Depositing again is allowed from the deposited state, although enabling and disabling pay-in
    // are not.
    EXPECT_EQ(api.depositKX(nullptr, m_message), KX_STATUS_OK) << text();
}

TEST_F(PayinTest, DisableTimesOutWhileTheDeviceKeepsPayinEnabled) {
    initAndLogin();
    // The device answers, but with status 0: pay-in still enabled.
    ASSERT_EQ(withInjectedAnswer("timing answer 11000", 'G', "a0000000001", "timing answer 5",
                                 [this] { return api.disablePayinKX(m_message); }),
              KX_STATUS_TIMEOUT);
    EXPECT_EQ(text(), "Timed out");
    EXPECT_NE(errorLog().find("CKXLogics::disablePayin: disablePayin timed out, return code = 6"),
              std::string::npos);
    // The state is unchanged: deposit still needs pay-in disabled.
    EXPECT_EQ(api.depositKX(nullptr, m_message), KX_STATUS_NOT_SUPPORTED);
}

TEST_F(PayinTest, DepositWithAVeryLongTransactionIdSendsTheFixedFields) {
    initLoginDisabled();
    std::string transactId(5000, 'T');
    const std::size_t from = mark();
    ASSERT_EQ(api.depositKX(transactId.data(), m_message), KX_STATUS_OK) << text();
    const std::vector<std::string> payouts = framesOf('F', from);
    ASSERT_EQ(payouts.size(), 1u);
    // The frame is as long as with a short id: one letter and two fields of eight digits, both
    // zero because nothing was paid in.
    EXPECT_EQ(payouts[0], "F" + eight(0) + eight(0));
    EXPECT_EQ(transactId, std::string(5000, 'T')) << "the caller's text is not touched";
}

// ---- No call waits for the cash register's callbacks -----------------------------------

// A cash register that serialises its calls with one lock, held around each
// interface call and taken by its status callback.
std::mutex g_registerLock;
// Atomic because the callback raises it on a delivery thread while the test thread reads it. It is
// global because the callbacks are plain functions and have no object to keep it in.
std::atomic<int> g_lockedStatusEvents{0};

// Counts an event only after getting the lock, so the counter cannot rise while an interface call
// is holding it.
void statusUnderTheRegistersLock(int, short, short) {
    std::lock_guard<std::mutex> lock(g_registerLock);
    ++g_lockedStatusEvents;
}
// This and the next three fill the other places in the registration. They do nothing and take no
// lock, so only the status callback can block.
void noError(int, char*, char*) {}
void noCashLevel(long, short, char*) {}
void noLevelWarning(short, long, short, char*, char*, char*, char*) {}
void noCashSession(short, int, char*) {}

// The request returns once the library has taken the device's answer in; the
// status callback for that answer runs when the caller has let its lock go.
TEST_F(LoginTest, ACallbackTakingTheCallersLockHoldsNoCall) {
    ASSERT_EQ(init(), KX_STATUS_OK) << text();
    // Has to follow init, which registers the recorder's callbacks; this call puts the locking one
    // in their place.
    ASSERT_EQ(api.registerEvents23KX(statusUnderTheRegistersLock, noError, noCashLevel,
                                     noLevelWarning, noCashSession, m_message),
              KX_STATUS_OK)
        << text();
    using Clock = std::chrono::steady_clock;
    // Takes the lock before the clock starts and keeps it until the call has returned, so a status
    // callback that fires meanwhile must block. The lock is released between the two timed calls.
    auto timedCall = [](const std::function<short()>& call, long long& ms) {
        std::lock_guard<std::mutex> lock(g_registerLock);
        const auto start = Clock::now();
        const short code = call();
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return code;
    };
    long long loginMs = 0;
    EXPECT_EQ(timedCall([this] { return api.loginKX(1, 2, m_message); }, loginMs), KX_STATUS_OK)
        << text();
    long long disableMs = 0;
    EXPECT_EQ(timedCall([this] { return api.disablePayinKX(m_message); }, disableMs), KX_STATUS_OK)
        << text();
    // Held by the callback, each call would last the driver's 10 s answer limit.
    EXPECT_LT(loginMs, 6000);
    // Six seconds leaves room for a slow machine and still lies clearly below a call that ran into
    // the 10 s limit.
    EXPECT_LT(disableMs, 6000);
    // The callbacks did run, once the lock was free.
    const auto until = Clock::now() + std::chrono::seconds(10);
    // The callbacks may run after the calls have returned, so the test polls until two status
    // events are counted or ten seconds pass.
    while (g_lockedStatusEvents.load() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_lockedStatusEvents.load(), 2);
}

}  // namespace
}  // namespace opstest
