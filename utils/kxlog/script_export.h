// --to-script: the device's side of a recorded session as a kxsim script, so that
// the session can be played again against the same cash register code.
//
// The script switches kxsim to replay (it answers only the verification challenge
// itself, which differs each time) and then, in the recorded order:
//   expect L        for each frame the host sent (L its letter): the following lines
//                   wait until the cash register sends the same request again
//   sleep MS        the time between the previous step and the next message
//   send TEXT       each message the device sent
//   nak N           before a frame the device answered N times with NAK (seen in
//                   the protocol log or a kxsim trace)
//   badlrc N        before a message the driver first received with a wrong check
//                   byte (the driver log's "Invalid LRC")
//   silent on/off   from the device's last sign of life before a lost connection
//                   that the driver reported, until it speaks again or takes a
//                   frame: a sleep between them keeps it silent as long as it was
// Messages come from the driver log, else the logic log, else a kxsim trace.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "utils/kxlog/entry.h"

namespace kxlog {

struct ScriptOptions {
    long fromMs = -1;  // time window; -1: open
    long toMs = -1;
    int decimals = 2;
    std::string origin;  // where the logs came from, for the header comment
};

// Writes the script; returns the number of device messages in it.
std::size_t writeScript(std::ostream& out, const std::vector<Entry>& entries,
                        const ScriptOptions& options);

}  // namespace kxlog
