/*
 * Maps one key to one library call through the function table, prints the result line and hands
 * the message text back. The cases share the zeroed message buffer, and some also the rest amount
 * and the transaction text; the common tail copies the message into messageText. A true return
 * means that the key was known and the call made, not that the library reported success: the
 * result code goes only to standard output.
 */
#include "clients/interface_calls.h"

#include <cstdio>

#include "clients/library_text.h"

bool runInterfaceCall(const KXLogicsApi& api, char key, int amount, const std::atomic<int>& payedIn,
                      std::string& messageText) {
    char message[KX_MESSAGE_BUFFER_SIZE] = {};
    // A modifiable array, handed to the payout, amount-due, deposit and dispense calls alike.
    char transId[] = "transId";
    // Captured by reference, so each use reads what the call has written by then, and sizeof still
    // gives the full array size.
    const auto text = [&message] { return libraryText(message, sizeof message); };
    int rest = 0;

    switch (key) {
        case 'a': {
            const short result = api.fp_loginKX(25, 32, message);
            // text() returns a temporary string; it lives until the printf statement ends, so its
            // c_str() pointer stays valid for the printing.
            std::printf("loginKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case 'b': {
            const short result = api.fp_logoutKX(message);
            std::printf("logoutKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case 'd': {
            const short result = api.fp_askPayout2KX(amount, &rest, message);
            std::printf("askPayout2KX(%d) result: %d. Rest: %d. message: %s\n", amount, result,
                        rest, text().c_str());
            break;
        }
        case '1': {
            const short result = api.fp_changeKX(message);
            std::printf("changeKX result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case '2': {
            // The first argument picks the scope: 0 for the last, 1 (key 3) for all.
            const short result = api.fp_regretKX(0, message);
            std::printf("regretKX last result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case '3': {
            const short result = api.fp_regretKX(1, message);
            std::printf("regretKX all result: %d. message: %s\n", result, text().c_str());
            break;
        }
        case '4': {
            const short result = api.fp_resetKX(message);
            std::printf("resetKX result: %d. message: %s \n", result, text().c_str());
            break;
        }
        case 'f': {
            // Copied once because a callback may change the counter meanwhile: if it moves from
            // 200 to 300 during the call, both the call and the printed line still use 200.
            const int payed = payedIn;
            const short result = api.fp_payout2KX(amount, payed, transId, &rest, message);
            std::printf("payout2KX(%d, %d) result: %d. Rest: %d. message: %s\n", amount, payed,
                        result, rest, text().c_str());
            break;
        }
        case 'g': {
            int open = 0;
            const short result = api.fp_isOpenKX(&open, message);
            // Just 1 counts as open; another value prints "no" next to its raw number.
            std::printf("isOpenKX result: %d. IsOpen: %d (%s). message: %s\n", result, open,
                        open == 1 ? "yes" : "no", text().c_str());
            break;
        }
        case 'h': {
            const short result = api.fp_amountDueKX(amount, transId, &rest, message);
            std::printf("amountDueKX(%d) result: %d. Rest: %d. message: %s\n", amount, result, rest,
                        text().c_str());
            break;
        }
        case 'i': {
            int level = 0;
            // Each text has its own zeroed buffer, so one that the library leaves unwritten stays
            // an empty string.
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
            const short result = api.fp_dispenseKX(amount, transId, &rest, message);
            std::printf("dispenseKX(%d) result: %d. Rest: %d. message: %s \n", amount, result, rest,
                        text().c_str());
            break;
        }
        default:
            // Leaves before messageText is assigned, so the caller's string is unchanged; kx_loop
            // uses this result to go on to its own command "p".
            return false;
    }
    messageText = text();
    return true;
}
