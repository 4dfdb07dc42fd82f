// kx_loop: drives libkxlogics.so.2 from command files.
//
// Once a second the program looks for /tmp/kxpay; each file names one interface call
// and a value. Results go to standard output; amounts paid in and cash-level texts are
// also left in small files under /tmp for the script that writes the command files.
// The command "q" ends the loop.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "clients/command_inbox.h"
#include "clients/fixed_tmp_file.h"
#include "clients/kxlogics_api.h"
#include "clients/library_text.h"

namespace {

// /tmp/kxpay, /tmp/valuepayed and /tmp/kx_cashlevel.log (see clients/fixed_tmp_file.h).
const std::string COMMAND_FILE = fixedTmpPath("kxpay");
const std::string VALUE_PAYED_FILE = fixedTmpPath("valuepayed");
const std::string CASH_LEVEL_FILE = fixedTmpPath("kx_cashlevel.log");
const char* const DEFAULT_PORT_SETTINGS = "Type:RS232;Name:/dev/ttyUSB0;";
const char* const PROGRAM = "kx_loop";

constexpr std::size_t ERROR_TEXT_CAPACITY = 128;
constexpr std::size_t CALLBACK_TEXT_CAPACITY = 64;

std::atomic<int> g_nMoneyPayedInKX{0};
std::atomic<int> g_nCallbacks{0};

void appendCashLevel(const std::string& text) {
    writeFixedFile(CASH_LEVEL_FILE, FixedFileMode::Append, text, PROGRAM);
}

void status_callbfunc(int amountOrRest, short, short) {
    g_nMoneyPayedInKX = amountOrRest;
    ++g_nCallbacks;
}

void error_callbfunc(int errorCode, char* chErrorText, char*) {
    std::printf("error_callbfunc: Errorcode: %d, Errortext: %s\n", errorCode,
                libraryText(chErrorText, ERROR_TEXT_CAPACITY).c_str());
    ++g_nCallbacks;
}

void levelwarning_callbfunc(short, long, short, char*, char*, char* chWarningMessage, char*) {
    const std::string line = "levelwarning_callbfunc: warningMessage: " +
                             libraryText(chWarningMessage, CALLBACK_TEXT_CAPACITY) + "\n";
    appendCashLevel(line);
    std::fputs(line.c_str(), stdout);
    ++g_nCallbacks;
}

void cashsession_callbfunc(short infoType, int amount, char*) {
    std::printf("cashsession_callbfunc: infoType: %d, amount: %d\n", infoType, amount);
    ++g_nCallbacks;
}

// Carries out one command word; unknown words do nothing.
void runCommand(const KXLogicsApi& api, const std::string& command, int valor) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    char transId[] = "transId";
    const auto text = [&message] { return libraryText(message, sizeof message); };
    int rest = 0;

    if (command == "a") {
        const short result = api.fp_loginKX(25, 32, message);
        std::printf("loginKX result: %d. message: %s\n", result, text().c_str());
    } else if (command == "b") {
        const short result = api.fp_logoutKX(message);
        std::printf("logoutKX result: %d. message: %s\n", result, text().c_str());
    } else if (command == "d") {
        const short result = api.fp_askPayout2KX(valor, &rest, message);
        std::printf("askPayout2KX(%d) result: %d. Rest: %d. message: %s\n", valor, result, rest,
                    text().c_str());
    } else if (command == "1") {
        const short result = api.fp_changeKX(message);
        std::printf("changeKX result: %d. message: %s\n", result, text().c_str());
    } else if (command == "2") {
        const short result = api.fp_regretKX(0, message);
        std::printf("regretKX last result: %d. message: %s\n", result, text().c_str());
    } else if (command == "3") {
        const short result = api.fp_regretKX(1, message);
        std::printf("regretKX all result: %d. message: %s\n", result, text().c_str());
    } else if (command == "4") {
        const short result = api.fp_resetKX(message);
        std::printf("resetKX result: %d. message: %s \n", result, text().c_str());
    } else if (command == "f") {
        const int payedIn = g_nMoneyPayedInKX;
        const short result = api.fp_payout2KX(valor, payedIn, transId, &rest, message);
        std::printf("payout2KX(%d, %d) result: %d. Rest: %d. message: %s\n", valor, payedIn, result,
                    rest, text().c_str());
        appendCashLevel(text());
    } else if (command == "g") {
        int open = 0;
        const short result = api.fp_isOpenKX(&open, message);
        std::printf("isOpenKX result: %d. IsOpen: %d (%s). message: %s\n", result, open,
                    open == 1 ? "yes" : "no", text().c_str());
    } else if (command == "h") {
        const short result = api.fp_amountDueKX(valor, transId, &rest, message);
        std::printf("amountDueKX(%d) result: %d. Rest: %d. message: %s\n", valor, result, rest,
                    text().c_str());
        appendCashLevel(text());
    } else if (command == "i") {
        int level = 0;
        char commands[KX_MESSAGE_BUFFER_SIZE] = {};
        char master[KX_MESSAGE_BUFFER_SIZE] = {};
        char info[KX_MESSAGE_BUFFER_SIZE] = {};
        const short result = api.fp_infoKX(&level, commands, master, info, message);
        std::printf(
            "infoKX result: %d. Level: %d. Commands: %s. Master: %s. Info: %s. "
            "message: %s\n",
            result, level, libraryText(commands, sizeof commands).c_str(),
            libraryText(master, sizeof master).c_str(), libraryText(info, sizeof info).c_str(),
            text().c_str());
    } else if (command == "j") {
        const short result = api.fp_enablePayinKX(message);
        std::printf("enablePayinKX result: %d. message: %s\n", result, text().c_str());
    } else if (command == "k") {
        const short result = api.fp_disablePayinKX(message);
        std::printf("disablePayinKX result: %d. message: %s\n", result, text().c_str());
    } else if (command == "l") {
        const short result = api.fp_depositKX(transId, message);
        std::printf("depositKX result: %d. message: %s \n", result, text().c_str());
    } else if (command == "m") {
        const short result = api.fp_dispenseKX(valor, transId, &rest, message);
        std::printf("dispenseKX(%d) result: %d. Rest: %d. message: %s \n", valor, result, rest,
                    text().c_str());
    } else if (command == "p") {
        const int payedIn = g_nMoneyPayedInKX;
        std::printf("Amount payed in: %d\n", payedIn);
        writeFixedFile(VALUE_PAYED_FILE, FixedFileMode::Truncate, std::to_string(payedIn), PROGRAM);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string portSettings = DEFAULT_PORT_SETTINGS;
    if (argc > 2) {
        std::printf("Usage: %s [port settings]\n", argv[0]);
        return 1;
    }
    if (argc == 2) {
        portSettings = argv[1];
    }

    std::puts("=========== Program start ===========");
    if (argc < 2) {
        std::printf("Using default port settings: %s\n", portSettings.c_str());
    }
    KXLogicsApi api;
    if (!openKXLogics(api)) {
        return 1;
    }
    std::puts("=========== libkxlogics.so.2 loaded ===========");
    if (!bindKXLogics(api)) {
        return 1;
    }
    std::puts("=========== dll functions found ===========");

    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    short result = api.fp_registerEvents3KX(status_callbfunc, error_callbfunc,
                                            levelwarning_callbfunc, cashsession_callbfunc, message);
    std::printf("registerEvents3KX result: %d. message: %s \n", result,
                libraryText(message, sizeof message).c_str());
    std::puts("=========== registerEvents3KX done ===========");

    char emptySettings[] = "";
    result = api.fp_initKX(portSettings.data(), emptySettings, message);
    std::printf("initKX result: %d. message: %s \n", result,
                libraryText(message, sizeof message).c_str());
    std::puts("=========== initKX done ===========");

    CommandInbox inbox(COMMAND_FILE, PROGRAM);
    std::string command;
    while (command != "q") {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const InboxEntry entry = inbox.take();
        if (entry.result == InboxResult::Nothing || entry.result == InboxResult::Refused ||
            entry.result == InboxResult::Rejected) {
            continue;
        }
        command = entry.command.command;  // empty when the file could not be opened
        std::printf("You have chosen: %s\n", command.c_str());
        runCommand(api, command, entry.command.value);
    }

    result = api.fp_exitKX(message);
    std::printf("exitKX result: %d. message: %s\n", result,
                libraryText(message, sizeof message).c_str());
    if (!closeKXLogics(api)) {
        return 1;
    }
    std::puts("=========== Program end ===========");
    std::printf("No of callbacks received: %d\n", g_nCallbacks.load());
    return 0;
}
