/*
 * Closes the program against the rig's demo and live fakes and checks what was cancelled, how long
 * the wait took and what algo_run.txt then holds. A test puts panel ids into algoOnSet, adds the
 * orders and positions the algorithms' records name, calls closeAlgoOrders, and reads tickMs, the
 * fakes' call lists, the journal and the file. Live tests script the exchange through live.onSync,
 * which decides what a re-read finds. The last tests take the line format and the close question
 * on their own, without a close.
 */
#include "features/algos/algo_exit.h"

#include <algorithm>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "algo_rig.h"

namespace {

class AlgoExit : public AlgoRig {
protected:
    SymbolInfo btc = coin("BNF", "BTC"), eth = coin("BNF", "ETH");
    const std::string reason = "Алгоритм: выключен — программа закрывается (включится после запуска)";

    std::string runFile() {
        // File writes are queued, so without the flush the read could return the text from before
        // the last one.
        flushFileWrites();
        return readFile(dir.path() + L"\\algo_run.txt");
    }
    // ASSERT_TRUE needs a function returning void; on failure it leaves only this helper, and the
    // test itself goes on.
    void writeRunFile(const std::string& text) { ASSERT_TRUE(writeFileAtomic(dir.path() + L"\\algo_run.txt", text)); }
    int count(const std::vector<std::string>& calls, const std::string& prefix) {
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the whole call.
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

// This run has written nothing, so the coins an earlier run left must stay for the next start. The
// unmoved clock shows that the close does not wait when nothing is on.
TEST_F(AlgoExit, NothingOnReturnsAtOnceAndLeavesTheFileOfAnotherRun) {
    writeRunFile("BNF:OLDUSDT\n");
    const std::uint64_t start = tickMs;
    closeAlgoOrders(reason);
    EXPECT_EQ(tickMs, start);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(runFile(), "BNF:OLDUSDT\n");
}

// Here algoRunSave has written the coin first, so closing with nothing on must empty the file;
// otherwise the next start would switch on a coin that was already off.
TEST_F(AlgoExit, NothingOnEmptiesAFileThisRunWrote) {
    panel(5, &btc);
    algoOnSet = {5};
    algoRunSave();
    EXPECT_EQ(runFile(), "BNF:BTCUSDT\n");
    algoOnSet.clear();
    closeAlgoOrders(reason);
    EXPECT_EQ(runFile(), "");
    EXPECT_TRUE(journal().empty());
    algoOnSet = {5};
    algoRunSave();   // closing: nothing more is written
    EXPECT_EQ(runFile(), "");
}

// The demo account cancels at once: the wait ends at the first look after
// the one-second mark; two panels of one coin cancel each order once.
TEST_F(AlgoExit, DemoOnlyEndsAfterAboutOneSecondCancellingEachOrderOnce) {
    panel(5, &btc);
    panel(6, &btc);
    algoOnSet = {5, 6};
    algoFrontOrders.push_back({5, btc, 100});
    algoFrontOrders.push_back({6, btc, 100});
    algoFrontOrders.push_back({6, btc, 102});
    const std::uint64_t start = tickMs;
    closeAlgoOrders(reason);
    EXPECT_GE(tickMs - start, 1000u);
    EXPECT_LT(tickMs - start, 1100u);
    // Three records give two calls: both panels name 100, which is cancelled once as 99.95 to
    // 100.05, and 102 becomes 101.95 to 102.05.
    EXPECT_EQ(demo.calls, (std::vector<std::string>{"cancelRange BNF:BTCUSDT 99.95 100.05",
                                                    "cancelRange BNF:BTCUSDT 101.95 102.05"}));
    EXPECT_EQ(count(demo.calls, "cancelAll"), 0);
    EXPECT_TRUE(algoOnSet.empty());
    ASSERT_EQ(algoHistory.size(), 2u);
    EXPECT_EQ(algoHistory[1].reason, reason);
    EXPECT_EQ(journal(JournalFlag::quiet),
              (std::vector<std::string>{reason + "|1|", reason + "|1|", "Снимаю заявки алгоритмов…|0|"}));
    // The bare key without "left" marks the coin as confirmed: the next start switches it on and
    // cancels nothing.
    EXPECT_EQ(runFile(), "BNF:BTCUSDT\n");
}

// The user's own order of the coin is not cancelled: a re-read that shows
// only it confirms the close.
TEST_F(AlgoExit, ALiveCoinReReadWithoutItsOrdersEndsTheWaitAndKeepsTheUsersOrder) {
    useLive();
    panel(5, &btc);
    algoOnSet = {5};
    algoFrontOrders.push_back({5, btc, 100});
    live.resting = {order("algo", true, 100), order("mine", true, 90)};
    // Plays the exchange's answer to a re-read: the algorithm's order is gone, the read is stamped
    // with the current wall time, and the count equals the orders in resting.
    live.onSync = [this](const SymbolInfo& s) {
        live.resting = {order("mine", true, 90)};
        live.readAtMs[s.key()] = wallMs;
        live.counts[s.key()] = 1;
    };
    const std::uint64_t start = tickMs;
    closeAlgoOrders(reason);
    EXPECT_LT(tickMs - start, 1100u);
    EXPECT_EQ(live.calls, (std::vector<std::string>{"cancelRange BNF:BTCUSDT 99.95 100.05", "sync BNF:BTCUSDT"}));
    EXPECT_EQ(runFile(), "BNF:BTCUSDT\n");
}

// With no onSync the coin never gets a read time, so nothing can confirm the cancel and the wait
// runs to its limit. The re-reads fall at 1000, 2500, 4000, 5500, 7000, 8500 and 10000 ms, which
// makes seven.
TEST_F(AlgoExit, ALiveCoinNotReReadHoldsTenSecondsAndTheFileKeepsItsCancels) {
    useLive();
    panel(5, &btc);
    algoOnSet = {5};
    algoFrontOrders.push_back({5, btc, 100});
    algoPositions[5] = {true, 95};
    const std::uint64_t start = tickMs;
    closeAlgoOrders(reason);
    EXPECT_GT(tickMs - start, 10000u);
    EXPECT_LT(tickMs - start, 10200u);
    // Re-read asked after 1 s and then every 1.5 s.
    EXPECT_EQ(count(live.calls, "sync "), 7);
    // The order at 100 is kept as an R range and the position's stop at 95 as an S range. The 17
    // digits let each bound read back as the same double.
    EXPECT_EQ(runFile(), "BNF:BTCUSDT\tleft\tR 99.950000000000003 100.05\tS 94.950000000000003 95.049999999999997\n");
    const std::string log = dir.logText();
    const std::string line = exitUnconfirmedLine;
    EXPECT_NE(log.find(line), std::string::npos);
    // The first and the last match are at the same place, so the line was logged exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line));
}

// The re-read succeeds but still shows the order, so the file names that order itself (1 for buy,
// price 100, its id) instead of a price range. The user's order at 90 must not appear.
TEST_F(AlgoExit, AnOrderStillOpenAfterTheReReadIsWhatTheFileKeeps) {
    useLive();
    panel(5, &btc);
    algoOnSet = {5};
    algoFrontOrders.push_back({5, btc, 100});
    live.resting = {order("algo", true, 100), order("mine", true, 90)};
    live.onSync = [this](const SymbolInfo& s) {
        live.readAtMs[s.key()] = wallMs;
        live.counts[s.key()] = 2;
    };
    closeAlgoOrders(reason);
    EXPECT_EQ(runFile(), "BNF:BTCUSDT\tleft\tL 1 100 algo\n");
}

TEST_F(AlgoExit, TheWaitPumpsMessagesBetweenLooks) {
    panel(5, &btc);
    algoOnSet = {5};
    int pumps = 0;
    algoExitSys.pump = [&] { ++pumps; };
    closeAlgoOrders(reason);
    EXPECT_EQ(pumps, 20);   // 50-ms steps until the first look at 1000 ms
}

TEST_F(AlgoExit, RunLinesReadBackAndBadItemsAreCounted) {
    AlgoRunLine a{"BNF:BTCUSDT", false, {}};
    AlgoRunLine b{"BYF:ETHUSDT#R2", true, {}};
    AlgoCancel r = algoCancelAt(btc, 100, AlgoCancel::What::Range);
    AlgoCancel l;
    l.what = AlgoCancel::What::Listed;
    l.orders = {order("", false, 101.5), order("77", true, 99)};
    b.left = {r, l};
    const std::string text = algoRunLineText(a) + algoRunLineText(b);
    EXPECT_EQ(text, "BNF:BTCUSDT\nBYF:ETHUSDT#R2\tleft\tR 99.950000000000003 100.05\tL 0 101.5 -\tL 1 99 77\n");
    std::size_t bad = 0;
    // The four bad pieces are the line without a colon, "R 1" with one bound, the unknown letter Q
    // and the nan bound. The empty line is not counted.
    std::vector<AlgoRunLine> back = algoRunParse(text + "no colon\nBNF:X\tleft\tR 1\tQ 1 2\tR nan 2\tS 1 2\n\n", bad);
    EXPECT_EQ(bad, 4u);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_FALSE(back[0].unconfirmed);
    // Two cancels went in and three come back: the listed one held two orders, and each order is
    // written and read as an L item of its own.
    ASSERT_EQ(back[1].left.size(), 3u);
    EXPECT_EQ(back[1].left[0].lo, r.lo);
    EXPECT_TRUE(back[1].left[1].orders[0].id.empty());
    EXPECT_EQ(back[1].left[2].orders[0].id, "77");
    // Bad items do not take their line with them: the coin stays unconfirmed and keeps its one
    // readable item.
    EXPECT_TRUE(back[2].unconfirmed);
    ASSERT_EQ(back[2].left.size(), 1u);
    EXPECT_EQ(back[2].left[0].what, AlgoCancel::What::Stops);
}

TEST_F(AlgoExit, TheQuestionNamesTheCountAndAStopLeftWithoutAPosition) {
    EXPECT_EQ(algoExitQuestion(2, false), L"Работают алгоритмы: 2.\n\nЗакрыть программу? Все заявки и стопы алгоритмов "
                                          L"будут сняты, после запуска алгоритмы включатся снова.");
    // Only the added sentence is looked for here; the exact match above already shows that it is
    // absent when no position is open.
    EXPECT_NE(algoExitQuestion(1, true).find(L"\n\nЕсть открытая позиция алгоритма — её стоп тоже будет снят, позиция "
                                             L"останется без стопа."),
              std::wstring::npos);
}

}  // namespace
