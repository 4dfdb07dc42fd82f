// One line of one log file, split into its parts.
#pragma once

#include <cstddef>
#include <string>

namespace kxlog {

// Which file a line came from.
enum class Source {
    Api,       // kxapi_<Day>.log: interface calls, results, callbacks
    Logic,     // kxlogic_<Day>.log: session logic, requests, device messages
    Error,     // kxerror_<Mon>.log: copies of the errors, with the date
    Driver,    // KX_<Day>.log: driver calls, frames, messages
    Protocol,  // KXProt_<Day>.log: bytes on the line
    Trace      // a kxsim trace
};

const char* sourceName(Source source);

struct Entry {
    Source source = Source::Api;
    long timeMs = -1;      // milliseconds since midnight; -1 when the line has none
    std::string marker;    // "=>", "<=", "->", "<-", "==", "!!", "&&", "##", ">>"; empty if foreign
    std::string text;      // the text after the marker, escapes undone
    std::string raw;       // the line as read (without the newline)
    std::string date;      // "YYYY-MM-DD" of an error-log line, else empty
    bool foreign = false;  // not a line of this log's format
    bool zeroedAmount = false;  // driver: "(amount zeroed before delivered to cashregister)"
    std::size_t order = 0;      // position in the read, for a stable merge
};

}  // namespace kxlog
