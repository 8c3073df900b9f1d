#include "accounts/cancel_marks.h"

#include <gtest/gtest.h>

TEST(CancelMarks, CancelEntriesGoByMarkAgeAndOpenOrders) {
    const int64_t now = 1'700'000'000'000;
    const std::vector<std::string> open = {"123", "A-7", ""};
    struct Case {
        CancelMark m;
        bool goes;
    };
    const Case cases[] = {
        // Unconfirmed orders: only their age counts.
        {{"999", true, now - 2000}, false},
        {{"999", true, now - 2001}, true},
        {{"123", true, now - 100}, false},
        {{"123", true, now - 2001}, true},
        // Others: gone from the open orders, or too old.
        {{"123", false, now - 15000}, false},
        {{"123", false, now - 15001}, true},
        {{"999", false, now - 10}, true},
        {{"12", false, now - 10}, true},     // the same id text only, not a prefix
        {{"1234", false, now - 10}, true},
        {{"123 ", false, now - 10}, true},
        {{"a-7", false, now - 10}, true},    // nor another case
        {{"A-7", false, now - 10}, false},
        {{"", false, now - 10}, false},
        {{"123", false, now + 500}, false},  // recorded after the read's clock
    };
    for (const Case& c : cases)
        EXPECT_EQ(cancelMarkGoes(c.m, open, now), c.goes) << c.m.id << " " << c.m.inFlight << " " << now - c.m.atMs;
    EXPECT_TRUE(cancelMarkGoes({"123", false, now - 10}, {}, now));
}

TEST(CancelMarks, SettledCancelsGoAndTheRestKeepTheirOrder) {
    const int64_t now = 50'000;
    std::vector<CancelMark> marks = {
        {"1", false, now - 10},    // stays
        {"2", false, now - 10},    // not open: goes
        {"3", true, now - 3000},   // unconfirmed, old: goes
        {"4", true, now - 500},    // stays
        {"5", false, now - 20000}, // too old: goes
        {"6", false, now - 10},    // stays
    };
    dropSettledCancels(marks, {"6", "1", "5", "4"}, now);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].id, "1");
    EXPECT_EQ(marks[1].id, "4");
    EXPECT_EQ(marks[2].id, "6");
}
