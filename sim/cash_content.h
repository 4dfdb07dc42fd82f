// The cash the simulated device holds: a count per denomination (notes and coins),
// with the thresholds that make a denomination low, empty or high, the payout plan
// for an amount, and the cash-level records the device reports.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxsim {

enum class CashLevel { Normal, Low, Empty, High };

struct Denomination {
    long value = 0;  // in the smallest unit of the currency (cents)
    int count = 0;
    int low = 0;   // low while 0 < count <= low
    int high = 0;  // high while count >= high; 0: never high
};

// Items to pay out for an amount: what the content can pay and what is left over.
struct PayoutPlan {
    long paid = 0;
    long rest = 0;
    std::vector<std::pair<long, int>> items;  // (value, number of items), largest first
};

class CashContent {
public:
    // A typical mix of five notes and eight coins (values in cents).
    static CashContent standard();

    // Parses "VALUE:COUNT[:LOW[:HIGH]],..." (values in the smallest unit). A value must
    // be a whole multiple of 10^decimals or below it, since a cash-level record cannot
    // name any other value. On failure returns false with a reason in error.
    static bool parse(const std::string& spec, int decimals, CashContent& content,
                      std::string& error);
    // True when value can be named in a cash-level record.
    static bool representable(long value, int decimals);

    // Denominations, largest value first.
    const std::vector<Denomination>& denominations() const { return m_denominations; }
    const Denomination* find(long value) const;
    Denomination* find(long value);
    // Adds the denomination, or replaces the one with the same value.
    void set(const Denomination& denomination);

    long total() const;
    CashLevel level(const Denomination& denomination) const;

    // Largest notes and coins first, each as many as the amount and the count allow.
    PayoutPlan plan(long amount) const;
    // Removes the plan's items (a plan made from this content).
    void take(const PayoutPlan& plan);

    // "20:30:5:0,10:30:5:0,..." in the form parse() reads.
    std::string describe() const;

private:
    std::vector<Denomination> m_denominations;
};

// The denomination as a cash-level record names it: whole units ("20"), or below one
// unit "0," and the fraction digits ("0,50").
std::string denominationLabel(long value, int decimals);

// The information text of a "b" cash-level record (16 or 17 characters):
//   low    "05 20 Low"    padded with blanks to 16
//   empty  "00 0,50 Empty"
//   high   "20/ High"     (the label made at least 3 characters with '/', so that
//                          position 2 is not a blank)
// A count above 99 is reported as 99.
std::string levelRecord(long value, int count, CashLevel level, int decimals);

}  // namespace kxsim
