// The interface log's lines in plain words: a call ("amountDueKX(1870, "sale-1",
// amountRest, message)"), its result ("amountDueKX: Ok! Returning 0 (KX_STATUS_OK):
// amountRest=0: Done") and the callbacks ("StatusEvent: amount=2000, status=0, mode=1").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxlog {

struct CallLine {
    std::string name;               // "amountDueKX"
    std::vector<std::string> args;  // as written, output parameters included
};

struct ResultLine {
    std::string name;
    std::string outcome;  // "Ok", "Failed" or "Warning"
    int code = 0;
    std::vector<std::pair<std::string, std::string>> outputs;  // ("amountRest", "0")
    std::string message;                                       // the text handed back
};

// A call line: NAME(ARGS) with NAME ending in KX. False for other texts.
bool parseCall(const std::string& text, CallLine& call);
// A result line: "NAME: Ok! Returning N ...". False for other texts.
bool parseResult(const std::string& text, ResultLine& result);

// `amountDueKX(1870, "sale-1") -> 0 Done, rest 0`; without a result, the call alone
// followed by " -> ?".
std::string describeCall(const CallLine& call, const ResultLine* result);
// A result whose call is not in view: `amountDueKX -> 0 Done, rest 0`.
std::string describeResult(const ResultLine& result);

// A callback line of the interface log in words; the text as it is when unknown.
std::string describeEvent(const std::string& text, int decimals);

}  // namespace kxlog
