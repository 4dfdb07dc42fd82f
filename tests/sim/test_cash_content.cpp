// Cash content: payout plans, thresholds, parsing and cash-level records.
#include <gtest/gtest.h>

#include "sim/cash_content.h"

namespace kxsim {
namespace {

// Checks the cash model from its text form to the records made of it. A spec entry gives a value,
// its count and optional low and high limits; it is parsed here with two decimals, so 2000 stands
// for 20. plan() works out a payout without changing the content, and take() then subtracts it.
CashContent contentOf(const std::string& spec) {
    CashContent content;
    std::string error;
    EXPECT_TRUE(CashContent::parse(spec, 2, content, error)) << error;
    return content;
}

// In each row paid and rest add up to amount, and items pairs a value with the number paid,
// largest value first.
struct PlanCase {
    const char* spec;
    long amount;
    long paid;
    long rest;
    std::vector<std::pair<long, int>> items;
};

TEST(CashContent, PayoutPlans) {
    const PlanCase cases[] = {
        {"2000:5,1000:5,500:5", 3500, 3500, 0, {{2000, 1}, {1000, 1}, {500, 1}}},
        {"2000:5,1000:5,500:5", 0, 0, 0, {}},
        {"2000:1,1000:0,500:2", 4000, 3000, 1000, {{2000, 1}, {500, 2}}},
        {"2000:5,1000:5,500:5", 750, 500, 250, {{500, 1}}},
        {"2000:5", 100, 0, 100, {}},
        {"200:3,50:10,1:2", 1000, 1000, 0, {{200, 3}, {50, 8}}},
        {"200:3,50:10,1:2", 99999999, 1102, 99999999 - 1102, {{200, 3}, {50, 10}, {1, 2}}},
        {"500:0,100:3", 500, 300, 200, {{100, 3}}},
    };
    for (const auto& c : cases) {
        const CashContent content = contentOf(c.spec);
        // Largest values go first, as many as fit and are there. For 4000 from 2000:1,1000:0,500:2
        // that is one 2000 and two 500: 3000 paid, 1000 rest, and no items entry for the 1000.
        const PayoutPlan plan = content.plan(c.amount);
        EXPECT_EQ(plan.paid, c.paid) << c.spec << " / " << c.amount;
        EXPECT_EQ(plan.rest, c.rest) << c.spec << " / " << c.amount;
        EXPECT_EQ(plan.items, c.items) << c.spec << " / " << c.amount;
    }
}

TEST(CashContent, TakeRemovesThePlannedItems) {
    CashContent content = contentOf("2000:2,500:4");
    content.take(content.plan(2500));
    EXPECT_EQ(content.find(2000)->count, 1);
    EXPECT_EQ(content.find(500)->count, 3);
    EXPECT_EQ(content.total(), 3500);
}

TEST(CashContent, Levels) {
    // Both limits are inclusive: 5 at a low limit of 5 is Low, 50 at a high limit of 50 is High. A
    // count of 0 is Empty, although it is below the low limit too.
    const CashContent content = contentOf("2000:0:5,1000:5:5,500:6:5,200:50:10:50,100:49:10:50");
    EXPECT_EQ(content.level(*content.find(2000)), CashLevel::Empty);
    EXPECT_EQ(content.level(*content.find(1000)), CashLevel::Low);
    EXPECT_EQ(content.level(*content.find(500)), CashLevel::Normal);
    EXPECT_EQ(content.level(*content.find(200)), CashLevel::High);
    EXPECT_EQ(content.level(*content.find(100)), CashLevel::Normal);
}

TEST(CashContent, ParseRejectsBadSpecs) {
    const char* bad[] = {
        "",      "2000",    "2000:x",      "x:5",     "0:5", "2000:5:1:2:3", "2000:5,2000:3",
        "250:5", "2000:-1", "123456789:1", "2000:5,", ":5",
    };
    for (const char* spec : bad) {
        CashContent content;
        std::string error;
        EXPECT_FALSE(CashContent::parse(spec, 2, content, error)) << spec;
        EXPECT_FALSE(error.empty()) << spec;
    }
}

TEST(CashContent, ParseKeepsThresholdsAndOrdersLargestFirst) {
    const CashContent content = contentOf("50:10:2,2000:3:1:9");
    ASSERT_EQ(content.denominations().size(), 2u);
    EXPECT_EQ(content.denominations()[0].value, 2000);
    EXPECT_EQ(content.denominations()[0].high, 9);
    EXPECT_EQ(content.denominations()[1].low, 2);
    EXPECT_EQ(content.describe(), "2000:3:1:9,50:10:2");
}

struct RecordCase {
    long value;
    int count;
    CashLevel level;
    int decimals;
    const char* record;
};

TEST(CashContent, LevelRecords) {
    // Each record is padded to 16 characters. Low and Empty records start with a two-digit count,
    // capped at 99 (150 gives 99); High records have no count and fill a short label to three
    // characters with slashes.
    const RecordCase cases[] = {
        {2000, 5, CashLevel::Low, 2, "05 20 Low       "},
        {50, 0, CashLevel::Empty, 2, "00 0,50 Empty   "},
        {5, 3, CashLevel::Low, 2, "03 0,05 Low     "},
        {10000, 150, CashLevel::Low, 2, "99 100 Low      "},
        {2000, 40, CashLevel::High, 2, "20/ High        "},
        {500, 40, CashLevel::High, 2, "5// High        "},
        {10000, 40, CashLevel::High, 2, "100 High        "},
        {50, 40, CashLevel::High, 2, "0,50 High       "},
        {20, 2, CashLevel::Low, 0, "02 20 Low       "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levelRecord(c.value, c.count, c.level, c.decimals), c.record) << c.value;
    }
}

TEST(CashContent, Labels) {
    EXPECT_EQ(denominationLabel(2000, 2), "20");
    EXPECT_EQ(denominationLabel(50, 2), "0,50");
    EXPECT_EQ(denominationLabel(1, 2), "0,01");
    EXPECT_EQ(denominationLabel(7, 0), "7");
    EXPECT_TRUE(CashContent::representable(99, 2));
    EXPECT_FALSE(CashContent::representable(150, 2));
}

}  // namespace
}  // namespace kxsim
