// Which items a view shows, and how a line of the timeline looks:
//   "12:00:01.234  device  status: paid in 20.00, ready, pay-in enabled, session open"
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "utils/kxlog/entry.h"
#include "utils/kxlog/timeline.h"

namespace kxlog {

struct View {
    bool calls = false;   // only calls and callbacks
    bool device = false;  // only device traffic
    bool errors = false;  // only errors and failed calls
    bool all = false;     // also the trace, configuration and byte lines
    long fromMs = -1;     // time window; -1: open
    long toMs = -1;
    SourcesPresent sources;
};

bool inWindow(const View& view, long timeMs);
bool shows(const View& view, const Item& item);
std::string formatItem(const Item& item);
// Writes the items the view shows; returns how many.
std::size_t writeItems(std::ostream& out, const View& view, const std::vector<Item>& items);
// --raw: the merged lines as they are (made printable), with their file's name. With
// --calls, --device or --errors only the lines of what that view shows, each line
// taken by its own kind (so every copy of a device message, a call's line and its
// result's line).
std::size_t writeRaw(std::ostream& out, const View& view, const std::vector<Entry>& entries);

}  // namespace kxlog
