/*
 * Checks the journal's limits, counters, listener order and fill queues on local journals, reading
 * the public fields directly. Those reads take no lock where a single thread runs or after the
 * adding threads have been joined.
 */
#include "core/journal.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Journal, The1001stAddDropsTheFirstEntry) {
    Journal j;
    // One more than the 1000 kept, so exactly the first text falls out and the list starts at
    // number 2.
    for (int i = 1; i <= 1001; ++i) j.add("событие " + std::to_string(i));
    EXPECT_EQ(j.changes.load(), 1001u);
    EXPECT_EQ(j.freshAdds.load(), 1001u);
    ASSERT_EQ(j.entries.size(), 1000u);
    EXPECT_EQ(j.entries.front().text, "событие 2");
    EXPECT_EQ(j.entries.back().text, "событие 1001");
}

TEST(Journal, QuietAddCountsAsChangeButNotAsNew) {
    Journal j;
    j.add("стакан пересобран", false, true, "BNF:BTCUSDT");
    j.add("ордер отклонён", true, false, "BNF:ETHUSDT");
    EXPECT_EQ(j.changes.load(), 2u);
    EXPECT_EQ(j.freshAdds.load(), 1u);
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_EQ(j.entries[0].quiet, 1);
    EXPECT_EQ(j.entries[0].error, 0);
    EXPECT_EQ(j.entries[0].key, "BNF:BTCUSDT");
    EXPECT_EQ(j.entries[1].error, 1);
    EXPECT_EQ(j.entries[1].quiet, 0);
}

TEST(Journal, ListenerHearsEveryAddBeforeTheEntryIsListed) {
    Journal j;
    j.clockSec = [] { return int64_t(1700000000); };
    std::vector<std::string> order;
    // Records the list's size at the moment of the call: 0 for the first add and 1 for the second
    // prove that the entry is not stored yet.
    j.listener = [&](const std::string& text, bool error) {
        // Runs without the journal's lock: a reader may lock it here.
        std::lock_guard<std::mutex> lk(j.mu);
        order.push_back(text + (error ? " !" : "") + " at " + std::to_string(j.entries.size()));
    };
    j.add("первое", false, true);
    j.add("второе", true);
    EXPECT_EQ(order, (std::vector<std::string>{"первое at 0", "второе ! at 1"}));
    EXPECT_EQ(j.entries[1].time, 1700000000);
}

TEST(Journal, EmptyTextAndKeyAreStoredAsTheyAre) {
    Journal j;
    j.add("");
    ASSERT_EQ(j.entries.size(), 1u);
    EXPECT_EQ(j.entries[0].text, "");
    EXPECT_EQ(j.entries[0].key, "");
    // With no clockSec installed the time comes from the system clock.
    EXPECT_GT(j.entries[0].time, 0);
}

TEST(Journal, FillQueuesKeepTheirOwnLimits) {
    Journal j;
    for (int i = 0; i < 150; ++i) j.noteFill("BNF:C" + std::to_string(i));
    EXPECT_EQ(j.fills.load(), 150u);
    ASSERT_EQ(j.tabFills.size(), 100u);
    // Of keys C0 to C149 the newest 100 stay, so the front is C50.
    EXPECT_EQ(j.tabFills.front(), "BNF:C50");
    const auto tg = j.takeFills();
    ASSERT_EQ(tg.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(tg[i], "BNF:C" + std::to_string(i));
    EXPECT_TRUE(j.tgFills.empty());
    EXPECT_TRUE(j.takeFills().empty());
    EXPECT_EQ(j.tabFills.size(), 100u);   // the tab queue drains separately
    EXPECT_EQ(j.takeTabFills().size(), 100u);
    EXPECT_TRUE(j.tabFills.empty());
}

TEST(Journal, TelegramQueueKeepsNewest200AndRepeats) {
    Journal j;
    // Two keys alternate, so a queue that merged repeats would end with 2 entries and not 200.
    for (int i = 0; i < 250; ++i) j.noteFill(i % 2 ? "BYF:X" : "BYF:Y");
    const auto tg = j.takeFills();
    ASSERT_EQ(tg.size(), 200u);
    EXPECT_EQ(tg.front(), "BYF:Y");   // entry 50 of 250
    EXPECT_EQ(tg.back(), "BYF:X");
}

TEST(Journal, ConcurrentAddsLoseNothing) {
    Journal j;
    std::atomic<int> heard{0};
    j.listener = [&](const std::string&, bool) { heard.fetch_add(1); };
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // i % 5 == 0 holds for 60 of the 300 turns, so the four threads make 240 quiet
                // adds.
                j.add("t" + std::to_string(t), i % 3 == 0, i % 5 == 0);
                j.noteFill("K");
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(j.changes.load(), 1200u);
    EXPECT_EQ(heard.load(), 1200);
    EXPECT_EQ(j.entries.size(), 1000u);
    EXPECT_EQ(j.fills.load(), 1200u);
    // 1200 adds less 240 quiet ones leaves 960.
    EXPECT_EQ(j.freshAdds.load(), 1200u - 4 * 60);
}

}  // namespace
