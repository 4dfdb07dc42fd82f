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

#include "clients/console_input.h"
#include "clients/fixed_tmp_file.h"
#include "clients/kxlogics_api.h"
#include "clients/library_text.h"

namespace {

// /tmp/kovantrix2.log (see clients/fixed_tmp_file.h).
const std::string LOG_FILE = fixedTmpPath("kovantrix2.log");
const char* const DEFAULT_PORT_SETTINGS = "Type:RS232;Name:/dev/ttyUSB0;";
const char* const PROGRAM = "tools";
const char* const PROMPT = "Please select an action";

constexpr std::size_t ERROR_TEXT_CAPACITY = 128;
constexpr std::size_t CALLBACK_TEXT_CAPACITY = 64;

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
    reportCallback("error_callbfunc: Errorcode: " + std::to_string(errorCode) +
                   ", Errortext: " + libraryText(chErrorText, ERROR_TEXT_CAPACITY) + "\n");
}

void levelwarning_callbfunc(short, long, short, char*, char*, char* chWarningMessage, char*) {
    reportCallback("levelwarning_callbfunc: warningMessage: " +
                   libraryText(chWarningMessage, CALLBACK_TEXT_CAPACITY) + "\n");
}

void cashsession_callbfunc(short infoType, int amount, char*) {
    reportCallback("cashsession_callbfunc: infoType: " + std::to_string(infoType) +
                   ", amount: " + std::to_string(amount) + "\n");
}

// Carries out one choice of the main menu ("e" reads its own key command first).
// Returns false when the menu loop is to end: after "q", or when standard input ends
// before the key command or the amount (then nothing is called).
bool runChoice(const KXLogicsApi& api, int choice) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    char transId[] = "transId";
    const auto text = [&message] { return libraryText(message, sizeof message); };
    int rest = 0;

    switch (choice) {
        case 'a': {
            const short result = api.fp_loginKX(25, 32, message);
            std::printf("loginKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case 'b': {
            const short result = api.fp_logoutKX(message);
            std::printf("logoutKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case 'd': {
            int amount = 0;
            if (!readAmount("Type an amount for askPayout (in Cent): ", amount)) {
                return false;
            }
            const short result = api.fp_askPayout2KX(amount, &rest, message);
            std::printf("askPayout2KX(%d) result: %d. Rest: %d. message: %s\n", amount, result,
                        rest, text().c_str());
            break;
        }
        case 'e': {
            const int key = readMenuChoice(PROMPT, menu2);
            if (key == EOF) {
                return false;
            }
            std::printf("You have chosen: %c\n", key);
            if (key == '1') {
                const short result = api.fp_changeKX(message);
                std::printf("changeKX result: %d. message: %s\n", result, text().c_str());
            } else if (key == '2') {
                const short result = api.fp_regretKX(0, message);
                std::printf("regretKX last result: %d. message: %s\n", result, text().c_str());
            } else if (key == '3') {
                const short result = api.fp_regretKX(1, message);
                std::printf("regretKX all result: %d. message: %s\n", result, text().c_str());
            } else {
                const short result = api.fp_resetKX(message);
                std::printf("resetKX result: %d. message: %s \n", result, text().c_str());
            }
            break;
        }
        case 'f': {
            int amount = 0;
            if (!readAmount("Type an amount to dispense in change for payout2KX (in Cent): ",
                            amount)) {
                return false;
            }
            const int payedIn = g_nMoneyPayedInKX;
            const short result = api.fp_payout2KX(amount, payedIn, transId, &rest, message);
            std::printf("payout2KX(%d, %d) result: %d. Rest: %d. message: %s\n", amount, payedIn,
                        result, rest, text().c_str());
            break;
        }
        case 'g': {
            int open = 0;
            const short result = api.fp_isOpenKX(&open, message);
            std::printf("isOpenKX result: %d. IsOpen: %d (%s). message: %s\n", result, open,
                        open == 1 ? "yes" : "no", text().c_str());
            break;
        }
        case 'h': {
            int amount = 0;
            if (!readAmount("Type an amount for amountDue (in Cent): ", amount)) {
                return false;
            }
            const short result = api.fp_amountDueKX(amount, transId, &rest, message);
            std::printf("amountDueKX(%d) result: %d. Rest: %d. message: %s\n", amount, result, rest,
                        text().c_str());
            break;
        }
        case 'i': {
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
            break;
        }
        case 'j': {
            const short result = api.fp_enablePayinKX(message);
            std::printf("enablePayinKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case 'k': {
            const short result = api.fp_disablePayinKX(message);
            std::printf("disablePayinKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case 'l': {
            const short result = api.fp_depositKX(transId, message);
            std::printf("depositKX result: %d. message: %s \n", result, text().c_str());
            break;
        }
        case 'm': {
            int amount = 0;
            if (!readAmount("Type an amount to dispence in change for dispenseKX (in Cent): ",
                            amount)) {
                return false;
            }
            const short result = api.fp_dispenseKX(amount, transId, &rest, message);
            std::printf("dispenseKX(%d) result: %d. Rest: %d. message: %s \n", amount, result, rest,
                        text().c_str());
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
        default:
            break;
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
