// A stand-in for libkxlogics.so.2 that lets the client tests see exactly what the
// clients call and how they print what they get back.
//
// Every call is appended to the file named by FAKEKX_TRACE as one line, such as
// "payout2KX(1500,1234,transId)". Result texts hold "%" sequences so that a client
// that used them as a format string would show it. Environment:
//   FAKEKX_TRACE         file for the call lines
//   FAKEKX_RESULT        status code every call returns (default 0)
//   FAKEKX_UNTERMINATED  "1": result texts fill all 64 characters without a terminator
// loginKX raises one callback of each registered kind on the calling thread.
//
// Built with FAKEKX_PARTIAL, the library lacks loginStrKX and everything bound after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxlogics.h"

// C linkage keeps each name unmangled, so a client can look it up as plain "loginStrKX", and
// default visibility keeps it exported even when the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by registerEvents3KX and raised by loginKX. A pointer that is still null means that kind was
// not registered, and loginKX skips it.
CStatusBackFunc g_status = nullptr;
CErrorBackFunc g_error = nullptr;
CLevelWarningBackFunc g_levelWarning = nullptr;
CCashSessionBackFunc g_cashSession = nullptr;

// Opens, appends and closes the file on each call, so a line is complete on disk before the
// library function goes on and a test can read the trace while the client still runs. Lines of
// several clients that share one trace file follow each other. Without FAKEKX_TRACE nothing is
// recorded.
void trace(const std::string& line) {
    const char* path = std::getenv("FAKEKX_TRACE");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Common ending of the exported functions: it fills the message buffer, unless the pointer is
// null, and supplies the status code. Both variables are read anew on each call.
short answer(const char* name, char* message) {
    if (message != nullptr) {
        const char* unterminated = std::getenv("FAKEKX_UNTERMINATED");
        if (unterminated != nullptr && std::strcmp(unterminated, "1") == 0) {
            // No terminator is written, so a client has to limit its reading to
            // KX_MESSAGE_BUFFER_SIZE characters instead of looking for the end of the string.
            std::memset(message, 'M', KX_MESSAGE_BUFFER_SIZE);
        } else {
            // Each "%%" comes out as one "%": for exitKX the buffer holds "exitKX %s%n%d done".
            // fakeText() in the test file builds the same text, so the two have to change
            // together.
            std::snprintf(message, KX_MESSAGE_BUFFER_SIZE, "%s %%s%%n%%d done", name);
        }
    }
    const char* result = std::getenv("FAKEKX_RESULT");
    // atoi turns text that is not a number into 0, and "-3" into -3, so failure codes can be
    // simulated as well.
    return static_cast<short>(result != nullptr ? std::atoi(result) : 0);
}

// A std::string must not be built from a null pointer. A null argument is traced as "(null)" and
// so differs from an empty one, which leaves nothing between the commas.
std::string text(const char* value) {
    return value != nullptr ? value : "(null)";
}

}  // namespace

FAKE_EXPORT short initKX(char* portSettings, char* initSettings, char* message) {
    trace("initKX(" + text(portSettings) + "," + text(initSettings) + ")");
    return answer("initKX", message);
}

FAKE_EXPORT short exitKX(char* message) {
    trace("exitKX()");
    return answer("exitKX", message);
}

// The callbacks run before the message is filled and the function returns, so a client prints
// their lines ahead of its own loginKX result. With all four kinds registered, one login counts as
// four callbacks.
FAKE_EXPORT short loginKX(short cashRegId, short cashierId, char* message) {
    trace("loginKX(" + std::to_string(cashRegId) + "," + std::to_string(cashierId) + ")");
    if (g_status != nullptr) {
        // The tests meet this 1234 again as the amount paid in, for example in
        // "payout2KX(1500,1234,transId)".
        g_status(1234, 0, 1);
    }
    if (g_error != nullptr) {
        char errorText[128] = "Error %s%n 17";
        // The text has 17 characters, so with its terminator it fills the 18 of the array exactly;
        // a longer text needs a larger array.
        char extInfo[18] = "ErrorInfo Not set";
        g_error(17, errorText, extInfo);
    }
    if (g_levelWarning != nullptr) {
        char type[20] = "Low";
        char denomination[20] = "20";
        char warning[64] = "20 Low (5 Left) %n%s";
        char info[64] = "05 20";
        g_levelWarning(2, 2000, 5, type, denomination, warning, info);
    }
    if (g_cashSession != nullptr) {
        char info[20] = "BO/WD00000500";
        g_cashSession(BO_WITHDRAWAL, 500, info);
    }
    return answer("loginKX", message);
}

FAKE_EXPORT short logoutKX(char* message) {
    trace("logoutKX()");
    return answer("logoutKX", message);
}

FAKE_EXPORT short isOpenKX(int* open, char* message) {
    trace("isOpenKX()");
    *open = 1;
    return answer("isOpenKX", message);
}

#ifndef FAKEKX_PARTIAL
// A function that the clients bind before loginStrKX has to stay above the #ifndef. Otherwise the
// partial library would make them stop at another name than the one the test expects.
FAKE_EXPORT short loginStrKX(char* cashRegId, char* cashierId, char* message) {
    trace("loginStrKX(" + text(cashRegId) + "," + text(cashierId) + ")");
    return answer("loginStrKX", message);
}

FAKE_EXPORT short infoKX(int* level, char* commands, char* master, char* info, char* message) {
    trace("infoKX()");
    *level = 3;
    // These copies know no buffer size: the caller has to provide at least 10, 5 and 6 characters,
    // terminators included.
    std::strcpy(commands, "ABCDEFGHX");
    std::strcpy(master, "0412");
    std::strcpy(info, "KXSIM");
    return answer("infoKX", message);
}

FAKE_EXPORT short enablePayinKX(char* message) {
    trace("enablePayinKX()");
    return answer("enablePayinKX", message);
}

FAKE_EXPORT short disablePayinKX(char* message) {
    trace("disablePayinKX()");
    return answer("disablePayinKX", message);
}

FAKE_EXPORT short depositKX(char* transactId, char* message) {
    trace("depositKX(" + text(transactId) + ")");
    return answer("depositKX", message);
}

// The fixed rest differs by function, 7 here, 11 in payout2KX and 13 in amountDueKX, so a printed
// rest shows which call it came from.
FAKE_EXPORT short dispenseKX(int amountDispense, char* transactId, int* amountRest, char* message) {
    trace("dispenseKX(" + std::to_string(amountDispense) + "," + text(transactId) + ")");
    *amountRest = 7;
    return answer("dispenseKX", message);
}

FAKE_EXPORT short askPayoutKX(int amountAskPay, char* message) {
    trace("askPayoutKX(" + std::to_string(amountAskPay) + ")");
    return answer("askPayoutKX", message);
}

// The rest is derived from the amount, 250 giving 125, so the printed rest also shows that the
// amount arrived unchanged.
FAKE_EXPORT short askPayout2KX(int amountAskPay, int* amountRest, char* message) {
    trace("askPayout2KX(" + std::to_string(amountAskPay) + ")");
    *amountRest = amountAskPay / 2;
    return answer("askPayout2KX", message);
}

FAKE_EXPORT short payoutKX(int amountDispense, int amountDeposit, char* transactId, char* message) {
    trace("payoutKX(" + std::to_string(amountDispense) + "," + std::to_string(amountDeposit) + "," +
          text(transactId) + ")");
    return answer("payoutKX", message);
}

FAKE_EXPORT short payout2KX(int amountDispense, int amountDeposit, char* transactId,
                            int* amountRest, char* message) {
    trace("payout2KX(" + std::to_string(amountDispense) + "," + std::to_string(amountDeposit) +
          "," + text(transactId) + ")");
    *amountRest = 11;
    return answer("payout2KX", message);
}

FAKE_EXPORT short amountDueKX(int amountDue, char* transactId, int* amountRest, char* message) {
    trace("amountDueKX(" + std::to_string(amountDue) + "," + text(transactId) + ")");
    *amountRest = 13;
    return answer("amountDueKX", message);
}

FAKE_EXPORT short changeKX(char* message) {
    trace("changeKX()");
    return answer("changeKX", message);
}

FAKE_EXPORT short regretKX(short regretType, char* message) {
    trace("regretKX(" + std::to_string(regretType) + ")");
    return answer("regretKX", message);
}

FAKE_EXPORT short resetKX(char* message) {
    trace("resetKX()");
    return answer("resetKX", message);
}

// Only the call is recorded. The callbacks are not kept, so a login after this registration alone
// raises none; the same holds for registerEvents2KX.
FAKE_EXPORT short registerEventsKX(CStatusBackFunc, CErrorBackFunc, CCashLevelBackFunc,
                                   char* message) {
    trace("registerEventsKX()");
    return answer("registerEventsKX", message);
}

FAKE_EXPORT short registerEvents2KX(CStatusBackFunc, CErrorBackFunc, CCashLevelBackFunc,
                                    CCashSessionBackFunc, char* message) {
    trace("registerEvents2KX()");
    return answer("registerEvents2KX", message);
}

// Replaces all four stored callbacks, whatever status FAKEKX_RESULT makes it return. A null
// argument switches that kind off.
FAKE_EXPORT short registerEvents3KX(CStatusBackFunc status, CErrorBackFunc error,
                                    CLevelWarningBackFunc levelWarning,
                                    CCashSessionBackFunc cashSession, char* message) {
    trace("registerEvents3KX()");
    g_status = status;
    g_error = error;
    g_levelWarning = levelWarning;
    g_cashSession = cashSession;
    return answer("registerEvents3KX", message);
}
#endif
