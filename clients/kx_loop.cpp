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

#include "clients/callback_lines.h"
#include "clients/client_session.h"
#include "clients/command_inbox.h"
#include "clients/fixed_tmp_file.h"
#include "clients/interface_calls.h"
#include "clients/kxlogics_api.h"

namespace {

// /tmp/kxpay, /tmp/valuepayed and /tmp/kx_cashlevel.log (see clients/fixed_tmp_file.h).
const std::string COMMAND_FILE = fixedTmpPath("kxpay");
const std::string VALUE_PAYED_FILE = fixedTmpPath("valuepayed");
const std::string CASH_LEVEL_FILE = fixedTmpPath("kx_cashlevel.log");
const char* const DEFAULT_PORT_SETTINGS = "Type:RS232;Name:/dev/ttyUSB0;";
const char* const PROGRAM = "kx_loop";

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
    std::fputs(errorCallbackLine(errorCode, chErrorText).c_str(), stdout);
    ++g_nCallbacks;
}

void levelwarning_callbfunc(short, long, short, char*, char*, char* chWarningMessage, char*) {
    const std::string line = "levelwarning_callbfunc: " + warningMessageLine(chWarningMessage);
    appendCashLevel(line);
    std::fputs(line.c_str(), stdout);
    ++g_nCallbacks;
}

void cashsession_callbfunc(short infoType, int amount, char*) {
    std::fputs(cashSessionCallbackLine(infoType, amount).c_str(), stdout);
    ++g_nCallbacks;
}

// Carries out one command word; unknown words do nothing. The message texts of payouts
// and amounts due go to the cash-level file too.
void runCommand(const KXLogicsApi& api, const std::string& command, int valor) {
    std::string message;
    if (command.size() == 1 &&
        runInterfaceCall(api, command[0], valor, g_nMoneyPayedInKX, message)) {
        if (command == "f" || command == "h") {
            appendCashLevel(message);
        }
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
    if (!openKXSession(
            api, {status_callbfunc, error_callbfunc, levelwarning_callbfunc, cashsession_callbfunc},
            portSettings)) {
        return 1;
    }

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

    if (!endKXSession(api, g_nCallbacks)) {
        return 1;
    }
    return 0;
}
