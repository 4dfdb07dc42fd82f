/*
 * Keeps the simulated device's cash as a list of denominations sorted from the largest value down,
 * and turns it into payout plans and cash-level texts. parse and standard fill the list through
 * set, which keeps the order that plan relies on. A payout takes two steps: plan only reckons,
 * then take lowers the counts by that plan, so the content has to stay the same in between for the
 * two to agree. level grades a count against its thresholds, and levelRecord words the result.
 */
#include "sim/cash_content.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "sim/number_text.h"

namespace kxsim {

namespace {

constexpr long kMaxAmount = 99999999;
constexpr int kMaxCount = 100000;
constexpr std::size_t kRecordWidth = 16;

long unitOf(int decimals) {
    long unit = 1;
    for (int i = 0; i < decimals; ++i) {
        unit *= 10;
    }
    return unit;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    // getline drops an empty part after a final separator, so it is added back: "20:30," gives
    // "20:30" and an empty entry, which parse refuses for having no fields.
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

}  // namespace

CashContent CashContent::standard() {
    CashContent content;
    const Denomination mix[] = {
        {10000, 10, 2, 0}, {5000, 20, 3, 0}, {2000, 30, 5, 0}, {1000, 30, 5, 0}, {500, 30, 5, 0},
        {200, 50, 10, 0},  {100, 50, 10, 0}, {50, 50, 10, 0},  {20, 50, 10, 0},  {10, 50, 10, 0},
        {5, 50, 10, 0},    {2, 50, 10, 0},   {1, 50, 10, 0},
    };
    for (const auto& denomination : mix) {
        content.set(denomination);
    }
    return content;
}

bool CashContent::representable(long value, int decimals) {
    const long unit = unitOf(decimals);
    // With 2 decimals the unit is 100: 2000 passes as 20 whole units and 50 as less than one,
    // while 250 is refused, being above a unit but no multiple of it.
    return value > 0 && (value % unit == 0 || value < unit);
}

bool CashContent::parse(const std::string& spec, int decimals, CashContent& content,
                        std::string& error) {
    // Built aside and copied to content after the last entry has passed, so a bad entry leaves the
    // caller's content as it was.
    CashContent parsed;
    if (spec.empty()) {
        error = "empty content";
        return false;
    }
    for (const auto& entry : split(spec, ',')) {
        const auto fields = split(entry, ':');
        if (fields.size() < 2 || fields.size() > 4) {
            error = "bad entry \"" + entry + "\" (want VALUE:COUNT[:LOW[:HIGH]])";
            return false;
        }
        long value = 0;
        long count = 0;
        long low = 0;
        long high = 0;
        if (!readNumber(fields[0], kMaxAmount, value) || value == 0) {
            error = "bad value in \"" + entry + "\"";
            return false;
        }
        if (!representable(value, decimals)) {
            error = "value " + std::to_string(value) + " is neither whole units nor below one unit";
            return false;
        }
        // The size tests guard the indexing, since fields[2] and fields[3] may not exist. A LOW or
        // HIGH left out stays 0, which switches that threshold off.
        if (!readNumber(fields[1], kMaxCount, count) ||
            (fields.size() > 2 && !readNumber(fields[2], kMaxCount, low)) ||
            (fields.size() > 3 && !readNumber(fields[3], kMaxCount, high))) {
            error = "bad count or threshold in \"" + entry + "\"";
            return false;
        }
        if (parsed.find(value) != nullptr) {
            error = "value " + std::to_string(value) + " given twice";
            return false;
        }
        parsed.set(Denomination{value, static_cast<int>(count), static_cast<int>(low),
                                static_cast<int>(high)});
    }
    content = parsed;
    return true;
}

const Denomination* CashContent::find(long value) const {
    for (const auto& denomination : m_denominations) {
        if (denomination.value == value) {
            return &denomination;
        }
    }
    return nullptr;
}

Denomination* CashContent::find(long value) {
    for (auto& denomination : m_denominations) {
        if (denomination.value == value) {
            return &denomination;
        }
    }
    return nullptr;
}

// Replacing keeps the value and so the order; only an added denomination needs the sort. Adding
// moves elements about, so a pointer obtained earlier from find must not be used after it.
void CashContent::set(const Denomination& denomination) {
    if (Denomination* existing = find(denomination.value)) {
        *existing = denomination;
        return;
    }
    m_denominations.push_back(denomination);
    std::sort(m_denominations.begin(), m_denominations.end(),
              [](const Denomination& a, const Denomination& b) { return a.value > b.value; });
}

long CashContent::total() const {
    long sum = 0;
    for (const auto& denomination : m_denominations) {
        sum += denomination.value * denomination.count;
    }
    return sum;
}

// The order of the tests settles overlaps: a count of 5 with low 5 and high 5 is Low, and a count
// of 0 is Empty whatever the thresholds.
CashLevel CashContent::level(const Denomination& denomination) const {
    if (denomination.count <= 0) {
        return CashLevel::Empty;
    }
    if (denomination.count <= denomination.low) {
        return CashLevel::Low;
    }
    if (denomination.high > 0 && denomination.count >= denomination.high) {
        return CashLevel::High;
    }
    return CashLevel::Normal;
}

// One pass from the largest value down, with no going back on a choice: for 80 from one 50 and
// four 20s it takes the 50 and one 20, so paid is 70 and rest 10. A negative amount counts as 0
// and gives an empty plan.
PayoutPlan CashContent::plan(long amount) const {
    PayoutPlan plan;
    long remaining = std::max(0L, amount);
    for (const auto& denomination : m_denominations) {
        if (remaining < denomination.value || denomination.count <= 0) {
            continue;
        }
        const long wanted = remaining / denomination.value;
        const int items = static_cast<int>(std::min<long>(wanted, denomination.count));
        plan.items.emplace_back(denomination.value, items);
        remaining -= items * denomination.value;
        plan.paid += items * denomination.value;
    }
    plan.rest = remaining;
    return plan;
}

// Values the content does not hold are passed over and a count stops at 0, so a plan that no
// longer fits cannot make one negative.
void CashContent::take(const PayoutPlan& plan) {
    for (const auto& item : plan.items) {
        if (Denomination* denomination = find(item.first)) {
            denomination->count = std::max(0, denomination->count - item.second);
        }
    }
}

std::string CashContent::describe() const {
    std::string text;
    for (const auto& d : m_denominations) {
        if (!text.empty()) {
            text += ",";
        }
        text +=
            std::to_string(d.value) + ":" + std::to_string(d.count) + ":" + std::to_string(d.low);
        if (d.high > 0) {
            text += ":" + std::to_string(d.high);
        }
    }
    return text;
}

std::string denominationLabel(long value, int decimals) {
    const long unit = unitOf(decimals);
    if (decimals <= 0 || value % unit == 0) {
        return std::to_string(value / unit);
    }
    // As a number the remainder has no leading zeros: 5 with 2 decimals gives "5", filled up to
    // "05" for the label "0,05".
    std::string fraction = std::to_string(value % unit);
    while (static_cast<int>(fraction.size()) < decimals) {
        fraction.insert(fraction.begin(), '0');
    }
    return std::to_string(value / unit) + "," + fraction;
}

std::string levelRecord(long value, int count, CashLevel level, int decimals) {
    std::string label = denominationLabel(value, decimals);
    std::string record;
    if (level == CashLevel::High) {
        while (label.size() < 3) {
            label.push_back('/');
        }
        record = label + " High";
    } else {
        // A low record shows at least 01, as 00 belongs to the empty one, and at most 99, which
        // keeps the number at two digits.
        const int shown = level == CashLevel::Empty ? 0 : std::min(std::max(count, 1), 99);
        char number[8];
        std::snprintf(number, sizeof number, "%02d", shown);
        record =
            std::string(number) + " " + label + (level == CashLevel::Empty ? " Empty" : " Low");
    }
    if (record.size() < kRecordWidth) {
        record.append(kRecordWidth - record.size(), ' ');
    }
    // An empty record with an eight-digit label comes to exactly 17 characters (2 + 1 + 8 + 1 +
    // 5); anything longer is cut.
    return record.substr(0, 17);
}

}  // namespace kxsim
