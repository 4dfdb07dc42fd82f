// The device verification as the health check needs it: the library's own
// verification (CKXLogics::verifyKX, logic/op_verification.cpp) with the facts it
// went by. Internal to the library: not part of the interface of libkxlogics.so.2
// (the library exports only its interface); kxcheck links the static library.
#pragma once

#include <string>

struct KXVerificationFacts {
    short code = -1;                     // what verifyKX returned
    int verified = 0;                    // verifyKX's output: 1 genuine
    std::string text;                    // verifyKX's message text
    std::string challenge;               // the time stamp sent to the device
    bool challengeAcknowledged = false;  // the device acknowledged the challenge's frame
    std::string reply;                   // the device's scramble of the challenge (empty:
                                         // no reply within the time-out)
    std::string masterVersion;           // from the reply ("01.07")
    std::string supportedCommands;       // from the reply ("CDEFGH")
};

// Runs kxLogics.verifyKX as loginKX does and fills facts. Call between initKX and
// exitKX, from the thread that calls the interface. Returns facts.code.
short kxProbeVerification(KXVerificationFacts& facts);
