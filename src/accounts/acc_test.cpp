#include "accounts/acc.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/journal.h"
#include "ladder/panel.h"

namespace {

// The demo account is process-wide: it starts fresh and ends as it was, with
// no pointer left to the test's journal, whatever the assertions do.
class DemoReset : public ::testing::Test {
protected:
    void SetUp() override { take(saved_, demoAcc); }
    void TearDown() override { take(demoAcc, saved_); }
    static void take(DemoAcc& to, DemoAcc& from) {
        std::scoped_lock lock(to.mu, from.mu);
        to.balance = from.balance;
        to.orders = from.orders;
        to.positions = from.positions;
        to.journal = from.journal;
    }

private:
    DemoAcc saved_;
};

// The replay account's states are process-wide: emptied after each test.
class RetroAccSnap : public ::testing::Test {
protected:
    void TearDown() override {
        std::lock_guard lock(retroAcc.mu);
        retroAcc.states.clear();
    }
};

TEST(Accounts, OnlyTheLiveAccountIsLive) {
    EXPECT_FALSE(static_cast<const Acc&>(demoAcc).isLive());
    EXPECT_FALSE(static_cast<const Acc&>(retroAcc).isLive());
    EXPECT_TRUE(static_cast<const Acc&>(liveAcc).isLive());
}

TEST_F(DemoReset, NoChangesNothingYesResetsAndNotesQuietly) {
    Journal j;
    demoAcc.journal = &j;
    demoAcc.balance = 1234;
    demoAcc.orders.push_back({"BNF:BTCUSDT", 1, 2, true});
    demoAcc.positions["BNF:BTCUSDT"] = {3, 4};
    demoResetAnswered(Answer::No);
    EXPECT_EQ(demoAcc.balance, 1234);
    EXPECT_EQ(demoAcc.orders.size(), 1u);
    EXPECT_TRUE(j.entries.empty());
    demoResetAnswered(Answer::Yes);
    EXPECT_EQ(demoAcc.balance, 10000.0);
    EXPECT_TRUE(demoAcc.orders.empty());
    EXPECT_TRUE(demoAcc.positions.empty());
    ASSERT_EQ(j.entries.size(), 1u);
    EXPECT_EQ(j.entries[0].text, "Демо-счёт сброшен");
    EXPECT_EQ(j.entries[0].quiet, 1);
    EXPECT_EQ(j.entries[0].error, 0);
    EXPECT_EQ(j.entries[0].key, "");
    demoAcc.journal = nullptr;
    demoResetAnswered(Answer::Yes);   // no journal: no crash
}

TEST_F(RetroAccSnap, EntryAndSidePriceFromFills) {
    RetroPlayer p;
    p.replayNo = 7;
    p.acct.pos = 2;
    p.acct.fills = {{100, 1, true}, {110, 1, true}};
    retroAccSnap(p);
    EXPECT_DOUBLE_EQ(retroAcc.states[7].entry, 105);
    EXPECT_DOUBLE_EQ(retroAcc.states[7].pos2, 105);

    // Short: sells weighted by quantity; the buy does not count for the side price.
    p.replayNo = 8;
    p.acct.pos = -3;
    p.acct.fills = {{200, 2, false}, {230, 1, false}, {180, 1, true}};
    retroAccSnap(p);
    EXPECT_DOUBLE_EQ(retroAcc.states[8].entry, (-(400 + 230) + 180) / -3.0);
    EXPECT_DOUBLE_EQ(retroAcc.states[8].pos2, 210);

    // A non-positive result keeps NaN; a given entry is kept as recorded.
    p.replayNo = 9;
    p.acct.pos = 1;
    p.acct.fills = {{100, 1, false}};
    retroAccSnap(p);
    EXPECT_TRUE(std::isnan(retroAcc.states[9].entry));
    EXPECT_TRUE(std::isnan(retroAcc.states[9].pos2));  // no buys for a long position
    p.acct.entry = 55;
    p.acct.pos2 = 56;
    retroAccSnap(p);
    EXPECT_EQ(retroAcc.states[9].entry, 55);
    EXPECT_EQ(retroAcc.states[9].pos2, 56);
}

}  // namespace
