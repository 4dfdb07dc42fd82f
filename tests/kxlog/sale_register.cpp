// A small cash register for the replay test: one sale through the exported
// interface, every call's result on standard output. The customer's cash comes from
// whatever drives the device (control lines in a recording, a script in a replay).
//
//   kxlog_sale_register PORTSETTINGS DUE TRANSACTION-ID [PAY-WAIT-MS [BACK-WAIT-MS]]
//
// PAY-WAIT-MS: how long the customer may take (default 15000). BACK-WAIT-MS: before
// exitKX, wait up to this long for the device to report a status again after an
// error event (a lost connection that ends), and say whether it did. Standard error
// gets the times: how long each call took, and when an error event came after the
// last status event before it. Exits 0 when every call succeeded.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kxlogics.h"

namespace {

using Clock = std::chrono::steady_clock;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

std::atomic<int> g_paidIn{0};
std::atomic<int> g_errors{0};
std::atomic<long long> g_lastStatusMs{0};  // the last status event that was no error
std::atomic<bool> g_statusAfterError{false};

void onStatus(int amount, short status, short) {
    if (status == 0 || status == 3)
        g_paidIn = amount;
    if (status != 2) {
        g_lastStatusMs = nowMs();
        if (g_errors.load() > 0)
            g_statusAfterError = true;
    }
}
void onError(int, char*, char*) {
    const long long last = g_lastStatusMs.load();
    std::fprintf(stderr, "error event %lld ms after the last status event\n",
                 last == 0 ? -1 : nowMs() - last);
    ++g_errors;
}
void onLevel(long, short, char*) {}
void onWarning(short, long, short, char*, char*, char*, char*) {}
void onSession(short, int, char*) {}

template <typename F>
bool bind(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr)
        std::fprintf(stderr, "missing %s\n", name);
    return function != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: kxlog_sale_register PORTSETTINGS DUE TRANSACTION-ID "
                     "[PAY-WAIT-MS [BACK-WAIT-MS]]\n");
        return 2;
    }
    void* driver = dlopen(KX_LIB_DIR "/libwirello.so.1", RTLD_NOW | RTLD_GLOBAL);
    void* library = dlopen(KX_LIB_DIR "/libkxlogics.so.2", RTLD_NOW | RTLD_LOCAL);
    if (driver == nullptr || library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    short (*registerEvents23KX)(CStatusBackFunc, CErrorBackFunc, CCashLevelBackFunc,
                                CLevelWarningBackFunc, CCashSessionBackFunc, char*) = nullptr;
    short (*initKX)(char*, char*, char*) = nullptr;
    short (*loginKX)(short, short, char*) = nullptr;
    short (*enablePayinKX)(char*) = nullptr;
    short (*disablePayinKX)(char*) = nullptr;
    short (*amountDueKX)(int, char*, int*, char*) = nullptr;
    short (*logoutKX)(char*) = nullptr;
    short (*exitKX)(char*) = nullptr;
    if (!bind(library, registerEvents23KX, "registerEvents23KX") ||
        !bind(library, initKX, "initKX") || !bind(library, loginKX, "loginKX") ||
        !bind(library, enablePayinKX, "enablePayinKX") ||
        !bind(library, disablePayinKX, "disablePayinKX") ||
        !bind(library, amountDueKX, "amountDueKX") || !bind(library, logoutKX, "logoutKX") ||
        !bind(library, exitKX, "exitKX")) {
        return 2;
    }
    std::string port = argv[1];
    const int due = std::atoi(argv[2]);
    std::string id = argv[3];
    const int payWaitMs = argc > 4 ? std::atoi(argv[4]) : 15000;
    const int backWaitMs = argc > 5 ? std::atoi(argv[5]) : 0;
    std::string empty;
    char message[KX_MESSAGE_BUFFER_SIZE] = "";
    bool ok = true;
    long long started = nowMs();
    auto report = [&](const char* call, short code) {
        std::fprintf(stderr, "%s took %lld ms\n", call, nowMs() - started);
        std::printf("%s -> %d %s\n", call, code, message);
        std::fflush(stdout);
        ok = ok && code == 0;
        started = nowMs();
        return code == 0;
    };
    report("registerEvents23KX",
           registerEvents23KX(onStatus, onError, onLevel, onWarning, onSession, message));
    if (!report("initKX", initKX(&port[0], &empty[0], message)))
        return 1;
    if (report("loginKX", loginKX(1, 2, message)) &&
        report("enablePayinKX", enablePayinKX(message))) {
        // The customer pays.
        const auto deadline = Clock::now() + std::chrono::milliseconds(payWaitMs);
        while (g_paidIn.load() < due && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("paid in %d\n", g_paidIn.load());
        started = nowMs();
        int rest = -1;
        report("amountDueKX", amountDueKX(due, &id[0], &rest, message));
        std::printf("rest %d\n", rest);
        report("disablePayinKX", disablePayinKX(message));
        report("logoutKX", logoutKX(message));
    }
    if (backWaitMs > 0) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(backWaitMs);
        while (!(g_errors.load() > 0 && g_statusAfterError.load()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("status after the error event: %s\n", g_statusAfterError.load() ? "yes" : "no");
        started = nowMs();
    }
    report("exitKX", exitKX(message));
    std::printf("error events %d\n", g_errors.load());
    return ok ? 0 : 1;
}
