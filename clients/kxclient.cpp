// kxclient: one cash-register action per run of the program.
//
//   kxclient port_settings command value
//
// Only the first character of the command counts: a login, b login and logout,
// 3 login and regret all, 4 login and reset, h login and amount due of the value.
// The program prints no results of its own; the callbacks print their lines and
// leave the latest one in /tmp/kovantrix.log.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "clients/callback_lines.h"
#include "clients/fixed_tmp_file.h"
#include "clients/kxlogics_api.h"

namespace {

// /tmp/kovantrix.log (see clients/fixed_tmp_file.h).
const std::string LOG_FILE = fixedTmpPath("kovantrix.log");
const char* const PROGRAM = "kxclient";

std::atomic<int> g_nMoneyPayedInKX{0};
std::atomic<int> g_nCallbacks{0};
std::mutex g_logMutex;

// Replaces the whole log with text and a line end.
void logmsg(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    writeFixedFile(LOG_FILE, FixedFileMode::Truncate, text + "\n", PROGRAM);
}

void reportCallback(const std::string& line) {
    logmsg(line);
    std::fputs(line.c_str(), stdout);
    ++g_nCallbacks;
}

void status_callbfunc(int amountOrRest, short, short) {
    g_nMoneyPayedInKX = amountOrRest;
    ++g_nCallbacks;
}

void error_callbfunc(int errorCode, char* chErrorText, char*) {
    reportCallback(errorCallbackLine(errorCode, chErrorText));
}

void levelwarning_callbfunc(short, long, short, char*, char*, char* chWarningMessage, char*) {
    reportCallback(warningMessageLine(chWarningMessage));
}

void cashsession_callbfunc(short infoType, int amount, char*) {
    reportCallback(cashSessionCallbackLine(infoType, amount));
}

// The value as strtol reads it (text that is not a number gives 0), kept within int.
int readValue(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

void runCommand(const KXLogicsApi& api, char command, int value) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    char transId[] = "transId";
    switch (command) {
        case 'a':
            api.fp_loginKX(25, 32, message);
            break;
        case 'b':
            api.fp_loginKX(25, 32, message);
            api.fp_logoutKX(message);
            break;
        case '3':
            api.fp_loginKX(25, 32, message);
            api.fp_regretKX(1, message);
            break;
        case '4':
            api.fp_loginKX(25, 32, message);
            api.fp_resetKX(message);
            break;
        case 'h': {
            api.fp_loginKX(25, 32, message);
            std::printf("Amount payed in: %d\n", g_nMoneyPayedInKX.load());
            int rest = 0;
            api.fp_amountDueKX(value, transId, &rest, message);
            break;
        }
        default:
            break;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (argc != 4) {
        std::printf("Usage: %s port_settings command value\n", argv[0]);
        return 1;
    }
    std::puts("=========== Program start ===========");
    std::string portSettings = argv[1];
    const char command = argv[2][0];
    const int value = readValue(argv[3]);

    KXLogicsApi api;
    if (!openKXLogics(api) || !bindKXLogics(api)) {
        return 1;
    }

    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    api.fp_registerEvents3KX(status_callbfunc, error_callbfunc, levelwarning_callbfunc,
                             cashsession_callbfunc, message);
    char emptySettings[] = "";
    api.fp_initKX(portSettings.data(), emptySettings, message);

    runCommand(api, command, value);

    api.fp_exitKX(message);
    if (!closeKXLogics(api)) {
        return 1;
    }
    std::puts("=========== Program end ===========");
    return 0;
}
