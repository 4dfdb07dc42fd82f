// One message of every kind the device sends (and the driver's own
// lost-connection message), for the tests that read each with the shared
// reader (common/device_message.h) and compare it with what the driver, the
// session logic and kxlog make of it. Each side's own verdict is written out
// here, so a side that reads a field at another place than the reader does, or
// takes a message the others refuse, fails its test.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/device_message.h"

namespace kxtest {

struct DeviceMessageCase {
    const char* name;
    std::string text;
    // formatCallbackArg takes it (the logic stores its values).
    bool logicTakes;
    // What kxlog's words for it begin with (two decimals).
    const char* kxlogWords;
};

inline void PrintTo(const DeviceMessageCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::vector<DeviceMessageCase> deviceMessageCases() {
    const std::string reply = "K7Q2M9X4B1C8Z3N6P";  // 17 characters
    return {
        {"StatusReadyOpen", "a0000150001", true, "status: paid in 15.00, ready, pay-in enabled"},
        {"StatusBusyOpen", "a0000000011", true, "status: paid in 0.00, busy"},
        {"StatusDisabledClosed", "a9876543230", true,
         "status: paid in 987654.32, ready, pay-in disabled, session closed"},
        {"InformationCashLevel", "b000012000005 10 Coins left", true, "cash level: "},
        {"InformationError", "b0000000021NOTE JAM CODE 17", true, "error 17: "},
        {"InformationCashSession", "b0000000000BO/WD00002000", true,
         "cash session: back-office withdrawal 20.00"},
        {"InformationHeadOnly", "b0000010030", true, "cash level: not taken"},
        {"LostConnection", lostConnectionMessage("00001500", '1'), true, "error 00: "},
        {"RestCanPayAll", "c0000000001", true, "rest: 0.00 (can pay all)"},
        {"RestCannotPay", "c0000035000", true, "rest: 3.50 it cannot pay"},
        {"RestPaid", "c0000250011", true, "paid: 25.00, busy"},
        {"VerifyReplyWithCommands", "x" + reply + "0102" + "FCDE", true,
         "verification reply, version 01.02, commands FCDE"},
        {"VerifyReplyWithVersion", "x" + reply + "0307", true, "verification reply, version 03.07"},
        {"VerifyReplyShortest", "x" + reply + "030", true, "verification reply"},
        {"VerifyReplyTooShort", "x" + reply + "03", false, "malformed verification reply"},
        {"StatusTooShort", "a00001500", false, "malformed message"},
        {"StatusLetterInAmount", "a0000000X01", false, "malformed message"},
        {"StatusLetterForStatus", "a00000000Z1", false, "malformed message"},
        {"RestLetterForMode", "c000000001Y", false, "malformed message"},
        {"UnknownType", "d0000150011", true, "unknown message"},
    };
}

}  // namespace kxtest
