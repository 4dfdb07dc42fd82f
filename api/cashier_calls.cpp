// Interface functions of the cashier session: login, logout, open test and device
// information.
#include <ctime>
#include <string>

#include "api/call_frame.h"
#include "common/kxstatus.h"
#include "common/text_buffer.h"
#include "kxlogics.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

const char* const kNotInitiatedNoOutputs = "";

// The local date "%Y-%m-%d" for the login date lines.
std::string localDate() {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this local struct instead of the static one localtime shares between
    // threads, so calls from several threads do not disturb each other's date.
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16] = "";
    // A four-digit year gives 10 characters plus the terminator, which fits the 16 bytes.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

// The argument checks of infoKX: every output is required, checked in this order.
short checkInfoOutputs(const CApiCallFrame& frame, const int* level, const char* commands,
                       const char* master, const char* info) {
    // Pairs each pointer with its log name and its refusal text, so a new output needs one more
    // row below and a parameter.
    struct Output {
        const void* pointer;
        const char* name;
        const char* text;
    };
    const Output outputs[] = {{level, "level", KX_TEXT_LEVEL_NULL},
                              {commands, "commands", KX_TEXT_COMMANDS_NULL},
                              {master, "master", KX_TEXT_MASTER_NULL},
                              {info, "info", KX_TEXT_INFO_NULL}};
    // Stops at the first null: with both commands and info null, only commands is reported.
    for (const Output& output : outputs) {
        const short refusal = frame.requireArgument(output.pointer, output.name, output.text);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
    }
    return KX_STATUS_OK;
}

}  // namespace

extern "C" {

KXLOGICS_API short loginKX(short cashRegId, short cashierId, char* message) {
    CApiCallFrame frame("loginKX", message);
    return frame.run([&]() -> short {
        frame.entry("loginKX(" + std::to_string(cashRegId) + ", " + std::to_string(cashierId) +
                    ", message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // Written only once the checks have passed, so a refused login leaves no date line.
        logApiLine("loginKX, date: " + localDate(), KXDEBUG);
        // Two short ids select the numeric login overload; loginStrKX reaches the text one.
        return frame.result(kxLogics.login(cashRegId, cashierId, frame.text()));
    });
}

KXLOGICS_API short loginStrKX(char* cashRegId, char* cashierId, char* message) {
    CApiCallFrame frame("loginStrKX", message);
    return frame.run([&]() -> short {
        // kxArgText is needed here because the entry line is built before any check and either id
        // may be null.
        frame.entry("loginStrKX(" + kxArgText(cashRegId) + ", " + kxArgText(cashierId) +
                    ", message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        logApiLine("loginStrKX, date: " + localDate(), KXDEBUG);
        // Both ids are passed on as received, null included; there is no replacement by an empty
        // text as for transaction ids.
        return frame.result(kxLogics.login(cashRegId, cashierId, frame.text()));
    });
}

KXLOGICS_API short logoutKX(char* message) {
    CApiCallFrame frame("logoutKX", message);
    return frame.run([&]() -> short {
        frame.entry("logoutKX(message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        return frame.result(kxLogics.logout(frame.text()));
    });
}

KXLOGICS_API short isOpenKX(int* open, char* message) {
    CApiCallFrame frame("isOpenKX", message);
    return frame.run([&]() -> short {
        frame.entry("isOpenKX(open, message)");
        const short refusal = frame.admit(
            CApiCallFrame::Initiation::Required,
            [&] { return frame.requireArgument(open, "open", KX_TEXT_OPEN_NULL); },
            [&] {
                *open = 0;
                // Runs last in admit(), after the null check on open, so the store above has a
                // non-null target. The log line then reads "Returning 2 (KX_STATUS_ERROR): open=0:
                // " followed by the not-initiated text.
                return frame.refuseNotInitiated("open=0: ");
            });
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        const short code = kxLogics.isOpen(*open, frame.text());
        // *open is read once isOpen has returned, so the line shows the state the call left there.
        return frame.result(code, "open", *open);
    });
}

KXLOGICS_API short infoKX(int* level, char* commands, char* master, char* info, char* message) {
    CApiCallFrame frame("infoKX", message);
    return frame.run([&]() -> short {
        frame.entry("infoKX(level, commands, master, info, message)");
        const short refusal = frame.admit(
            CApiCallFrame::Initiation::Required,
            [&] { return checkInfoOutputs(frame, level, commands, master, info); },
            [&] {
                *level = 0;
                // All three pointers were checked by checkInfoOutputs before this runs, and each
                // copy is bounded by the capacity of its own output.
                kxCopyText(commands, KX_INFO_COMMANDS_SIZE, kNotInitiatedNoOutputs);
                kxCopyText(master, KX_INFO_MASTER_SIZE, kNotInitiatedNoOutputs);
                kxCopyText(info, KX_INFO_INFO_SIZE, kNotInitiatedNoOutputs);
                return frame.refuseNotInitiated("level=0: ");
            });
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // The session object fills frame-owned texts; the caller's buffers receive
        // them cut to the capacities of the interface, and only when it succeeded
        // (a refusal leaves the outputs untouched).
        char commandsText[KX_MESSAGE_BUFFER_SIZE] = "";
        char masterText[KX_MESSAGE_BUFFER_SIZE] = "";
        char infoText[KX_MESSAGE_BUFFER_SIZE] = "";
        // level goes straight to the caller's variable, while the three texts pass through local
        // buffers first.
        const short code = kxLogics.info(*level, commandsText, masterText, infoText, frame.text());
        if (code == KX_STATUS_OK) {
            // Forces a terminator into each buffer before the copies read it as a string, so a
            // text that filled the whole buffer ends inside it.
            commandsText[sizeof commandsText - 1] = '\0';
            masterText[sizeof masterText - 1] = '\0';
            infoText[sizeof infoText - 1] = '\0';
            kxCopyText(commands, KX_INFO_COMMANDS_SIZE, commandsText);
            kxCopyText(master, KX_INFO_MASTER_SIZE, masterText);
            kxCopyText(info, KX_INFO_INFO_SIZE, infoText);
        }
        return frame.result(code, "level", *level);
    });
}

}  // extern "C"
