#include "accounts/cancel_marks.h"

#include <gtest/gtest.h>

namespace {
CancelMark mark(const std::string& id, bool pending, int64_t atMs) {
    CancelMark m;
    m.order.id = id;
    m.order.pending = pending;
    m.atMs = atMs;
    return m;
}
}  // namespace

TEST(CancelMarks, CancelEntriesGoByMarkAgeAndOpenOrders) {
    const int64_t now = 1'700'000'000'000;
    const std::vector<std::string> open = {"123", "A-7", ""};
    struct Case {
        CancelMark m;
        bool goes;
    };
    const Case cases[] = {
        // Unconfirmed orders: only their age counts.
        {mark("999", true, now - 2000), false},
        {mark("999", true, now - 2001), true},
        {mark("123", true, now - 100), false},
        {mark("123", true, now - 2001), true},
        // Others: gone from the open orders, or too old.
        {mark("123", false, now - 15000), false},
        {mark("123", false, now - 15001), true},
        {mark("999", false, now - 10), true},
        {mark("12", false, now - 10), true},     // the same id text only, not a prefix
        {mark("1234", false, now - 10), true},
        {mark("123 ", false, now - 10), true},
        {mark("a-7", false, now - 10), true},    // nor another case
        {mark("A-7", false, now - 10), false},
        {mark("", false, now - 10), false},
        {mark("123", false, now + 500), false},  // recorded after the read's clock
    };
    for (const Case& c : cases)
        EXPECT_EQ(cancelMarkGoes(c.m, open, now), c.goes) << c.m.order.id << " " << c.m.order.pending << " " << now - c.m.atMs;
    EXPECT_TRUE(cancelMarkGoes(mark("123", false, now - 10), {}, now));
}

TEST(CancelMarks, SettledCancelsGoAndTheRestKeepTheirOrder) {
    const int64_t now = 50'000;
    std::vector<CancelMark> marks = {
        mark("1", false, now - 10),    // stays
        mark("2", false, now - 10),    // not open: goes
        mark("3", true, now - 3000),   // unconfirmed, old: goes
        mark("4", true, now - 500),    // stays
        mark("5", false, now - 20000), // too old: goes
        mark("6", false, now - 10),    // stays
    };
    dropSettledCancels(marks, {"6", "1", "5", "4"}, now);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].order.id, "1");
    EXPECT_EQ(marks[1].order.id, "4");
    EXPECT_EQ(marks[2].order.id, "6");
}

// The ids the program cancelled would grow for the whole run: each goes after
// two reads of its own symbol without it, or a day after it was first seen.
TEST(CancelledIds, GoAfterTwoReadsOfTheirSymbolWithoutThemOrAfterADay) {
    const int64_t t0 = 1'700'000'000'000;
    CancelledIds ids;
    for (const char* id : {"a", "b", "c", "x"}) ids.insert(id);
    std::vector<std::string> open = {"b"};
    auto listed = [&](const std::string& id) { return std::find(open.begin(), open.end(), id) != open.end(); };
    auto ofA = [](const std::string& id) { return id != "x"; };   // "x" is another symbol's
    ids.prune("A", listed, ofA, t0);
    EXPECT_EQ(ids.size(), 4u);   // one read without a or c is not yet enough
    ids.prune("B", listed, [](const std::string&) { return false; }, t0);   // another symbol's read counts not
    ids.insert("c");             // marked again: starts over
    ids.prune("A", listed, ofA, t0 + 1000);
    EXPECT_EQ(ids.count("a"), 0u);
    EXPECT_EQ(ids.count("b"), 1u);   // still listed
    EXPECT_EQ(ids.count("c"), 1u);
    EXPECT_EQ(ids.count("x"), 1u);
    open.clear();                    // b gone now: twice more
    ids.prune("A", listed, ofA, t0 + 2000);
    EXPECT_EQ(ids.count("b"), 1u);
    EXPECT_EQ(ids.count("c"), 0u);
    ids.prune("A", listed, ofA, t0 + 3000);
    EXPECT_EQ(ids.count("b"), 0u);
    // "x" was never placed with a symbol read here: it goes after a day.
    ids.prune("A", listed, ofA, t0 + CancelledIds::keepMs);
    EXPECT_EQ(ids.count("x"), 1u);
    ids.prune("A", listed, ofA, t0 + CancelledIds::keepMs + 1);
    EXPECT_EQ(ids.size(), 0u);
}
