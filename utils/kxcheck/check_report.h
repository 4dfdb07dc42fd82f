// The result of a check as plain lines, one per check with its mark, or as one JSON
// object with the same facts.
//
// Marks: "[ ok ]" the check passed, "[FAIL]" it failed, "[info]" a fact the device
// reported that is not judged, "[skip]" not checked because an earlier check failed.
#pragma once

#include <string>
#include <vector>

#include "utils/kxcheck/check_result.h"

namespace kxcheck {

class JsonWriter;

enum class Mark { Pass, Fail, Info, Skip };

struct ReportLine {
    std::string check;  // "port", "link", "verification", "status", "cash level", "error", ...
    Mark mark;
    std::string text;
};

// The enquiry's round trip as text: "3.2 ms".
std::string roundTripText(const LinkFacts& link);
// The member "round_trip_ms": the round trip, or null when nothing answered.
void roundTripJson(JsonWriter& json, const LinkFacts& link);

const char* markText(Mark mark);  // "[ ok ]" ...
const char* markName(Mark mark);  // "pass", "fail", "info", "skip"

std::vector<ReportLine> reportLines(const CheckResult& result);
// The lines, each "MARK TEXT", and a last "result: ..." line.
std::string reportText(const CheckResult& result);
std::string reportJson(const CheckResult& result, const RunFacts& run);
// The members "version", "timestamp" and "duration_ms".
void runJson(JsonWriter& json, const RunFacts& run);

}  // namespace kxcheck
