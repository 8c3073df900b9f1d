/*
 * Drives the restore of algorithms step by step with simulated clocks and accounts. A typical test
 * opens a panel, queues the text of algo_run.txt, advances time with step() and, for a live
 * account, completes the pending read with answer(). An answer takes effect only at the next
 * step(), which is when the box is polled. Results are read from algoOnSet, the journal, the
 * recorded account calls and the saved file.
 */
#include "features/algos/algo_restore.h"

#include <algorithm>
#include <thread>

#include "core/data_folder.h"
#include "features/algos/algo_default.h"
#include "algo_rig.h"

namespace {

TEST(RestoreReply, FillsTheBoxAndSetsDoneLast) {
    auto box = std::make_shared<RestoreBox>();
    EXPECT_EQ(box->count.load(), -1);
    // From another thread, as the live account's worker answers.
    std::thread([box] { restoreReply(*box, 3, 1234); }).join();
    EXPECT_EQ(box->done.load(), 1);
    EXPECT_EQ(box->count.load(), 3);
    EXPECT_EQ(box->timeMs.load(), 1234);
}

class AlgoRestore : public AlgoRig {
protected:
    SymbolInfo btc = coin("BNF", "BTC");
    const std::string key = "BNF:BTCUSDT";
    const std::string failed = "Алгоритм BNF:BTCUSDT: не включён после запуска — ";

    void SetUp() override {
        AlgoRig::SetUp();
        AlgoCfg c = defaultAlgoCfg();
        // Stage 0 needs a density above zero; without this every item would end as not configured.
        c.minDensityUsd = 50000;
        algoCfgs[key] = c;
    }
    void queue(const std::string& file) {
        flushFileWrites();   // what the step queued would be read in place of the file
        ASSERT_TRUE(writeFileAtomic(dir.path() + L"\\algo_run.txt", file));
        algoRunLoad();
    }
    void step(std::uint64_t ms) {
        // Both clocks move together, because waits are measured on one and the freshness of reads
        // on the other.
        tickMs += ms;
        wallMs += static_cast<std::int64_t>(ms);
        algoRestoreTick();
    }
    // The pending read answered (count -1: the read failed).
    void answer(int count) {
        ASSERT_FALSE(live.pendingReads.empty());
        // The callback is copied out first, since clearing the list destroys the stored one.
        auto done = live.pendingReads.back();
        live.pendingReads.clear();
        // The current wall time is never before the ask, so a successful answer passes the
        // freshness check.
        done(count, count < 0 ? 0 : wallMs);
    }
    // Keeps error entries only, so the waiting notice and other quiet messages don't disturb the
    // comparison. The lock guards the entries while they are read.
    std::vector<std::string> errors() {
        std::lock_guard lock(appJournal.mu);
        std::vector<std::string> v;
        for (const JournalEntry& e : appJournal.entries)
            if (e.error) v.push_back(e.text + "|1|" + e.key);
        return v;
    }
};

// Without useLive() the account isn't live, so the item passes stages 0, 1 and 3 in a single step
// and no account call is made.
TEST_F(AlgoRestore, ADemoCoinGoesOnAtTheFirstStep) {
    Panel& p = panel(7, &btc);
    queue("BNF:BTCUSDT\n");
    step(1000);
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{7}));
    EXPECT_EQ(algoStartedAt.at(7), tickMs);
    EXPECT_TRUE(algoRestoreList.empty());
    EXPECT_EQ(journal(JournalFlag::quiet),
              (std::vector<std::string>{"Перекидка: вкл. снова после запуска программы на BNF:BTCUSDT|1|BNF:BTCUSDT"}));
    ASSERT_EQ(algoHistory.size(), 1u);
    EXPECT_TRUE(algoHistory[0].on);
    EXPECT_EQ(algoHistory[0].reason, "после запуска программы");
    EXPECT_EQ(algoHistory[0].panelId, p.id);
    flushFileWrites();
    EXPECT_EQ(readFile(dir.path() + L"\\algo_run.txt"), "BNF:BTCUSDT\n");
    EXPECT_TRUE(demo.calls.empty());
}

TEST_F(AlgoRestore, StageZeroWaitsFiveMinutesThenSaysWhy) {
    struct Case {
        const char* name;
        bool ladder;
        int state;
        double density;
        const char* why;
    };
    const Case cases[] = {
        {"no ladder", false, 1, 50000, "стакан монеты не открыт"},
        {"not configured", true, 1, 0, "алгоритм не настроен для монеты"},
        {"not loaded", true, 0, 50000, "стакан не загрузился"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panelRegistry.clear();
        algoRestoreList.clear();
        clearJournal();
        algoCfgs[key].minDensityUsd = c.density;
        if (c.ladder) panel(7, &btc, ladderPanel, c.state);
        queue("BNF:BTCUSDT\n");
        // Exactly 300000 ms still counts as waiting; the next millisecond ends the item.
        step(300000);
        EXPECT_EQ(algoRestoreList.size(), 1u);
        step(1);
        EXPECT_TRUE(algoRestoreList.empty());
        EXPECT_EQ(journal(), (std::vector<std::string>{failed + c.why + "|1|"}));
        EXPECT_TRUE(algoOnSet.empty());
    }
}

TEST_F(AlgoRestore, AFailedReadAsksAgainUntilTenMinutesAfterTheFirstAsk) {
    useLive();
    panel(7, &btc);
    queue("BNF:BTCUSDT\n");
    step(1000);
    ASSERT_EQ(live.pendingReads.size(), 1u);
    answer(-1);
    // With the first ask at T, the failure is seen at T+1000 and the 2000 ms gap starts there:
    // T+2999 is too early, T+3000 asks again.
    step(1000);   // seen: asked again 2 s later
    step(1999);
    EXPECT_TRUE(live.pendingReads.empty());
    step(1);
    EXPECT_EQ(live.pendingReads.size(), 1u);
    // No answer: one waiting notice once a minute has passed since the first ask.
    step(57000);
    const std::string notice =
        "Перекидка BNF:BTCUSDT: жду чтения заявок с биржи (биржа просит реже) — включится сам, до 10 мин|1|BNF:BTCUSDT";
    auto notices = [&] {
        const std::vector<std::string> q = journal(JournalFlag::quiet);
        return std::count(q.begin(), q.end(), notice);
    };
    EXPECT_EQ(notices(), 0);   // 60000 ms
    step(1);
    EXPECT_EQ(notices(), 1);
    step(1000);
    EXPECT_EQ(notices(), 1);
    step(538999);   // 600000 ms after the first ask
    EXPECT_EQ(algoRestoreList.size(), 1u);
    // T+600001 is the first moment past the limit, even though the second ask is younger than
    // that.
    step(1);
    EXPECT_TRUE(algoRestoreList.empty());
    EXPECT_EQ(errors(), (std::vector<std::string>{failed + "заявки не прочитаны с биржи за 10 мин|1|"}));
}

// A coin whose cancels the close confirmed goes on after its read, whatever
// orders of the user the coin holds.
TEST_F(AlgoRestore, AConfirmedCoinGoesOnAfterItsReadAndCancelsNothing) {
    useLive();
    panel(7, &btc);
    live.resting = {order("mine", true, 90), order("stop", false, 80, true)};
    queue("BNF:BTCUSDT\n");
    step(1000);
    // Two orders are open, but nothing was recorded as left, so the count doesn't hold the coin
    // back.
    answer(2);
    step(1000);
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{7}));
    EXPECT_EQ(live.calls, (std::vector<std::string>{"readOrders BNF:BTCUSDT"}));
}

// What the close left is cancelled, twice at most; the user's own order of
// the coin is never among the cancels.
TEST_F(AlgoRestore, WhatTheCloseLeftIsCancelledTwiceThenTheRestoreGivesUp) {
    useLive();
    panel(7, &btc);
    live.resting = {order("algo", true, 100), order("mine", true, 90)};
    queue("BNF:BTCUSDT\tleft\tL 1 100 algo\n");
    // Each round asks, answers and then acts. The resting orders never change, so rounds 0 and 1
    // cancel and round 2 finds "algo" still there and gives up.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        step(2000);
        // Marks the account's own list as read at the moment of the ask; otherwise the answer
        // would be stale and no cancel would follow.
        live.readAtMs[key] = wallMs;
        answer(2);
        step(1);
    }
    EXPECT_TRUE(algoRestoreList.empty());
    EXPECT_TRUE(algoOnSet.empty());
    EXPECT_EQ(std::count(live.calls.begin(), live.calls.end(), "cancelList BNF:BTCUSDT algo"), 2);
    // One recheck for each of the three asks, against only two cancels.
    EXPECT_EQ(std::count(live.calls.begin(), live.calls.end(), "recheckOrders BNF:BTCUSDT"), 3);
    for (const std::string& c : live.calls) EXPECT_EQ(c.find("mine"), std::string::npos) << c;
    EXPECT_EQ(errors(), (std::vector<std::string>{failed + "на бирже остаются заявки (1) — снимите их и включите вручную|1|"}));
}

TEST_F(AlgoRestore, LeftOrdersGoneAfterACancelLetTheCoinOn) {
    useLive();
    panel(7, &btc);
    live.resting = {order("algo", true, 100), order("mine", true, 90)};
    // The range from 99.95 to 100.05 covers "algo" at 100 but not the user's order at 90.
    queue("BNF:BTCUSDT\tleft\tR 99.95 100.05\n");
    step(1000);
    answer(2);   // the account's own list not re-read yet: asked again
    step(1);
    EXPECT_TRUE(algoOnSet.empty());
    step(2000);
    live.readAtMs[key] = wallMs;
    answer(2);
    step(1);
    EXPECT_EQ(std::count(live.calls.begin(), live.calls.end(), "cancelList BNF:BTCUSDT algo"), 1);
    // The user's order stays open, so the count is 1, yet it matches no record and the coin may go
    // on.
    live.resting = {order("mine", true, 90)};
    step(2000);
    live.readAtMs[key] = wallMs;
    answer(1);
    step(1);
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{7}));
}

TEST_F(AlgoRestore, AClosedLadderEndsAWaitingItemAndAnAlgorithmOnMeanwhileRemovesIt) {
    useLive();
    panel(7, &btc);
    queue("BNF:BTCUSDT\n");
    step(1000);
    // The read is still pending at this point. Past stage 0 a missing ladder ends the item on the
    // next step, without the five-minute wait.
    panelRegistry.erase(7);
    step(1000);
    EXPECT_EQ(errors(), (std::vector<std::string>{failed + "стакан монеты закрыт|1|"}));

    clearJournal();
    panel(8, &btc);
    panel(9, &btc);
    queue("BNF:BTCUSDT\n");
    // Panel 9 already runs an algorithm on this coin, so the item is dropped without a message and
    // panel 8 isn't switched on as well.
    algoOnSet = {9};
    step(1000);
    EXPECT_TRUE(algoRestoreList.empty());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(algoOnSet, (std::set<std::int32_t>{9}));
}

TEST_F(AlgoRestore, TheFileKeepsTheWaitingCoinsWithWhatTheyOwe) {
    panel(7, &btc, ladderPanel, 0);   // not loaded: waits
    // Three lines give two items: the second BTC line merges into the first and keeps its left
    // range. The ETH coin has no ladder, so it waits too.
    queue("BNF:BTCUSDT\tleft\tR 99.95 100.05\nBNF:BTCUSDT\nBYF:ETHUSDT\n");
    EXPECT_EQ(algoRestoreList.size(), 2u);
    step(1000);
    flushFileWrites();
    // 99.95 comes back with 17 significant digits, enough for a double to be read again as exactly
    // the same value.
    EXPECT_EQ(readFile(dir.path() + L"\\algo_run.txt"),
              "BNF:BTCUSDT\tleft\tR 99.950000000000003 100.05\nBYF:ETHUSDT\n");
}

}  // namespace
