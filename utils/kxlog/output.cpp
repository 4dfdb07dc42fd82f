/*
 * Picks what the user sees and writes it, one line per item or log line. shows applies the time
 * window first and then the category filters; decoded output tests its items directly, while
 * filtered raw output tests an item built for each line but prints the line itself. Both writers
 * flush at the end and return how many lines they wrote.
 */
#include "utils/kxlog/output.h"

#include "utils/kxlog/text_escapes.h"
#include "utils/kxlog/time_stamp.h"

namespace kxlog {

bool inWindow(const View& view, long timeMs) {
    // A line without a known time shows only while both ends are open. The ends themselves belong
    // to the window.
    if (timeMs < 0)
        return view.fromMs < 0 && view.toMs < 0;
    return (view.fromMs < 0 || timeMs >= view.fromMs) && (view.toMs < 0 || timeMs <= view.toMs);
}

bool shows(const View& view, const Item& item) {
    if (!inWindow(view, item.timeMs))
        return false;
    const Category c = item.category;
    if (c == Category::Foreign)
        return true;  // never hidden: a line nobody can read is worth a look
    // The three views add up: --calls with --errors shows what either would. Under a view, --all
    // adds only the byte lines to --device.
    const bool filtered = view.calls || view.device || view.errors;
    if (filtered) {
        bool wanted = false;
        if (view.calls)
            wanted = wanted || c == Category::Call || c == Category::Event;
        if (view.device)
            wanted = wanted || c == Category::Request || c == Category::Device ||
                     c == Category::Host || c == Category::Sim ||
                     (view.all && c == Category::Bytes);
        if (view.errors)
            wanted = wanted || c == Category::Error || item.failed;
        return wanted;
    }
    if (view.all)
        return true;
    switch (c) {
        case Category::Call:
        case Category::Event:
        case Category::Request:
        case Category::Device:
        case Category::Sim:
        case Category::Error:
            return true;
        default:  // frames repeat the requests; bytes, trace and settings are many

            return false;
    }
}

std::string formatItem(const Item& item) {
    std::string kind = item.kind;
    // Pads to a column of eight; a kind of eight or more letters gets one space, so it cannot run
    // into the text.
    if (kind.size() < 8)
        kind.resize(8, ' ');
    else
        kind += " ";
    return formatClock(item.timeMs) + "  " + kind + printable(item.text);
}

std::size_t writeItems(std::ostream& out, const View& view, const std::vector<Item>& items) {
    std::size_t written = 0;
    for (const Item& item : items) {
        if (shows(view, item)) {
            out << formatItem(item) << '\n';
            ++written;
        }
    }
    out.flush();
    return written;
}

std::size_t writeRaw(std::ostream& out, const View& view, const std::vector<Entry>& entries) {
    const bool filtered = view.calls || view.device || view.errors;
    // Each line on its own, every copy of a message by its own kind: one item per line.
    std::vector<Item> items;
    // Entry i is judged by items[i]. Only the category, failure and time of these items are used,
    // not their text, so the 2 decimals never show.
    if (filtered)
        items = TimelineBuilder(2, SourcesPresent()).build(entries, false);
    std::size_t written = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (!inWindow(view, entry.timeMs))
            continue;
        if (filtered && (i >= items.size() || !shows(view, items[i])))
            continue;
        std::string name = sourceName(entry.source);
        name.resize(8, ' ');
        out << name << printable(entry.raw) << '\n';
        ++written;
    }
    out.flush();
    return written;
}

}  // namespace kxlog
