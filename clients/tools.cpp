// tools: an interactive menu for trying out libkxlogics.so.2 by hand.
//
// One character per choice is read from standard input; amounts are asked for where
// a call needs one. Callback lines are printed and appended to /tmp/kovantrix2.log.
// "q", or the end of standard input at any prompt, ends the program; an amount prompt
// that meets the end of input makes no call.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "clients/callback_lines.h"
#include "clients/client_session.h"
#include "clients/console_input.h"
#include "clients/fixed_tmp_file.h"
#include "clients/interface_calls.h"
#include "clients/kxlogics_api.h"

namespace {

// /tmp/kovantrix2.log (see clients/fixed_tmp_file.h).
const std::string LOG_FILE = fixedTmpPath("kovantrix2.log");
const char* const DEFAULT_PORT_SETTINGS = "Type:RS232;Name:/dev/ttyUSB0;";
const char* const PROGRAM = "tools";
const char* const PROMPT = "Please select an action";

const std::vector<std::string> menu = {
    "a - logg in",
    "b - logg out",
    "d - askPayout (x Cent)",
    "e - key command",
    "f - pay out (x Cent)",
    "g - isOpen",
    "h - amountDue (x Cent)",
    "i - infoKX",
    "j - enable payin",
    "k - disable payin",
    "l - deposit",
    "m - dispense (x Cent)",
    "p - Amount Payed in KX",
    "q - quit",
};

const std::vector<std::string> menu2 = {
    "1 - change",
    "2 - regret last note",
    "3 - regret all inserted cash",
    "4 - reset",
};

std::atomic<int> g_nMoneyPayedInKX{0};
std::atomic<int> g_nCallbacks{0};

std::mutex g_logMutex;
FilePtr myfile;  // null when the log could not be opened

void writeLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (myfile) {
        std::fputs(text.c_str(), myfile.get());
        std::fflush(myfile.get());
    }
}

// Logs, prints and counts one callback line.
void reportCallback(const std::string& line) {
    writeLog(line);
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
    reportCallback("levelwarning_callbfunc: " + warningMessageLine(chWarningMessage));
}

void cashsession_callbfunc(short infoType, int amount, char*) {
    reportCallback(cashSessionCallbackLine(infoType, amount));
}

// Reads the amount of a choice that needs one. False when standard input ends first.
bool readChoiceAmount(int choice, int& amount) {
    switch (choice) {
        case 'd':
            return readAmount("Type an amount for askPayout (in Cent): ", amount);
        case 'f':
            return readAmount("Type an amount to dispense in change for payout2KX (in Cent): ",
                              amount);
        case 'h':
            return readAmount("Type an amount for amountDue (in Cent): ", amount);
        case 'm':
            return readAmount("Type an amount to dispence in change for dispenseKX (in Cent): ",
                              amount);
        default:
            return true;
    }
}

// Carries out one choice of the main menu ("e" reads its own key command first).
// Returns false when the menu loop is to end: after "q", or when standard input ends
// before the key command or the amount (then nothing is called).
bool runChoice(const KXLogicsApi& api, int choice) {
    std::string message;
    switch (choice) {
        case 'e': {
            const int key = readMenuChoice(PROMPT, menu2);
            if (key == EOF) {
                return false;
            }
            std::printf("You have chosen: %c\n", key);
            runInterfaceCall(api, static_cast<char>(key), 0, g_nMoneyPayedInKX, message);
            break;
        }
        case 'p': {
            const int payedIn = g_nMoneyPayedInKX;
            std::printf("Amount payed in: %d\n", payedIn);
            writeLog("Amount payed in=" + std::to_string(payedIn) + "\n");
            break;
        }
        case 'q':
            return false;
        default: {
            int amount = 0;
            if (!readChoiceAmount(choice, amount)) {
                return false;
            }
            runInterfaceCall(api, static_cast<char>(choice), amount, g_nMoneyPayedInKX, message);
            break;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    myfile = openFixedFile(LOG_FILE, FixedFileMode::Append, PROGRAM);
    if (argc > 2) {
        std::printf("Usage: %s [port settings]\n", argv[0]);
        return 1;
    }
    std::puts("=========== Program start ===========");
    std::string portSettings = DEFAULT_PORT_SETTINGS;
    if (argc == 2) {
        portSettings = argv[1];
        std::printf("Port settings supplied: %s\n", portSettings.c_str());
    } else {
        std::printf("Using default port settings: %s\n", portSettings.c_str());
    }

    KXLogicsApi api;
    if (!openKXSession(
            api, {status_callbfunc, error_callbfunc, levelwarning_callbfunc, cashsession_callbfunc},
            portSettings)) {
        return 1;
    }

    for (;;) {
        const int choice = readMenuChoice(PROMPT, menu);
        if (choice == EOF) {
            break;
        }
        std::printf("You have chosen: %c\n", choice);
        if (!runChoice(api, choice)) {
            break;
        }
    }

    if (!endKXSession(api, g_nCallbacks)) {
        return 1;
    }
    return 0;
}
