// Lines of a kxsim trace: "HH:MM:SS.mmm MK text", MK one of "<-", "->", "==", "!!",
// "##", ">>". Texts in the trace are already printable (\xNN for other bytes).
#pragma once

#include <string>

#include "utils/kxlog/entry.h"

namespace kxlog {

Entry parseTraceLine(const std::string& line);

// The text of a trace frame event: `frame "TEXT" lrc HH ...` gives TEXT with its
// escapes undone. False for other events.
bool traceFrameText(const std::string& text, std::string& frame);

}  // namespace kxlog
