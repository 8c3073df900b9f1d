#include "ladder/pos_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live_reads_rig.h"
#include "recording_acc.h"
#include "replay_mark.h"
#include "stored_keys.h"
#include "temp_data_dir.h"
#include "accounts/conns.h"
#include "accounts/live_acc.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/market.h"
#include "core/symbols.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"

namespace {

constexpr Exch bnf = 0, bns = 1;
constexpr std::int64_t day = 86'400'000;

Conn liveConn(Exch market) {
    Conn c;
    c.exch = market;
    c.enabled = true;
    c.demo = false;
    return c;
}

OwnFill buy(double qty, double price) {
    OwnFill f;
    f.buy = true;
    f.qty = qty;
    f.price = price;
    return f;
}

// A live spot market (BNS BTC/USDT, step 0.001, bid 100) on a live account
// with a scripted connector, pinned ticks and a deals journal stand-in; the
// tables start as in a fresh run on a fresh data folder.
class PosView : public ::testing::Test {
protected:
    TempDataDir dir;
    StoredKeys keys{"BINANCE"};
    std::vector<Conn> savedConns = conns;
    std::unique_ptr<LiveRig> rig = std::make_unique<LiveRig>();
    std::atomic<std::int64_t> tick{1'000'000};
    SymbolInfo s = liveSymbol(bns);
    Panel panel;

    // The journal stand-in: open deals of the key (none while openQty is 0)
    // and the newest deal time.
    std::mutex journalMu;
    double openQty = 0, openUsd = 0;
    double askedDustUsd = NAN;   // what the estimate asked the journal with
    std::int64_t newestDealMs = 0;

    void SetUp() override {
        flushFileWrites();
        spotEntriesRestart();
        conns = {liveConn(bnf), liveConn(bns)};
        liveAcc = &rig->acc;
        posViewClock = [this] { return tick.load(); };
        orderRouteClock = [this] { return tick.load(); };
        dealsOpenCostHook = [this](const std::string&, double dustUsd, double& qty, double& usd) {
            std::lock_guard<std::mutex> lock(journalMu);
            askedDustUsd = dustUsd;
            if (!(openQty > 0)) return false;
            qty = openQty;
            usd = openUsd;
            return true;
        };
        dealsLatestHook = [this](const std::string&) {
            std::lock_guard<std::mutex> lock(journalMu);
            return newestDealMs;
        };
        bind(s, 100);
    }
    void TearDown() override {
        waitIdle();
        panel.market.reset();
        liveAcc = nullptr;
        rig.reset();
        posViewClock = nullptr;
        orderRouteClock = nullptr;
        dealsOpenCostHook = nullptr;
        dealsLatestHook = nullptr;
        conns = savedConns;
        flushFileWrites();
        spotEntriesRestart();
    }

    void bind(const SymbolInfo& sym, double bid) {
        panel.market = std::make_shared<Market>(sym);
        if (bid > 0) panel.market->bids[bid] = 1;
    }
    void holding(double qty, bool valid = true) {
        std::lock_guard<std::recursive_mutex> lock(rig->acc.mu);
        AccPos p;
        p.qty = qty;
        p.valid = valid;
        rig->acc.posByKey[panel.market->info.key()] = p;
    }
    void unread() {
        std::lock_guard<std::recursive_mutex> lock(rig->acc.mu);
        rig->acc.posByKey.erase(panel.market->info.key());
    }
    // Every estimate thread has ended: each holds the tables while it runs.
    void waitIdle() {
        ASSERT_TRUE(eventually([] { return spotEntries().use_count() <= 2; }));
    }
    std::size_t estimatesStarted() {
        const auto st = spotEntries();
        std::lock_guard<std::mutex> lock(st->mu);
        return st->startAt.size();
    }
    bool hasResult() {
        const auto st = spotEntries();
        std::lock_guard<std::mutex> lock(st->mu);
        return st->results.count(s.key()) != 0;
    }
    // The view once the estimate has handed its result over.
    AccPos viewAfterEstimate() {
        EXPECT_TRUE(eventually([&] { return hasResult(); }));
        return posView(panel);
    }
    std::string file() {
        flushFileWrites();
        return readFile(dataDir() + L"\\spot_entry.txt");
    }
    void writeFile(const std::string& text) { ASSERT_TRUE(writeFileAtomic(dataDir() + L"\\spot_entry.txt", text)); }
    // A new run of the program on the same data folder.
    void restart() {
        flushFileWrites();
        spotEntriesRestart();
    }
};

TEST_F(PosView, SpotDustShowsFlatAndForgetsTheCoin) {
    writeFile("BNS:BTCUSDT\t0.004\t95\n");
    holding(0.004);   // 0.40 $ at a bid of 100: under the 0.75 $ of dust
    const AccPos p = posView(panel);
    EXPECT_EQ(p.qty, 0);
    EXPECT_TRUE(std::isnan(p.entry));
    EXPECT_EQ(file(), "");
    EXPECT_EQ(spotShownEntry.count(s.key()), 0u);
    EXPECT_EQ(estimatesStarted(), 0u);
}

TEST_F(PosView, HoldingWithoutHistoryShowsTheBidThenTheEstimate) {
    std::atomic<std::int64_t> since{0};
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t from) {
        since = from;
        return std::vector<OwnFill>{buy(0.2, 80), buy(0.3, 90)};
    };
    holding(0.5);
    const AccPos first = posView(panel);
    EXPECT_EQ(first.qty, 0.5);
    EXPECT_EQ(first.entry, 100);   // the bid until the estimate arrives
    const AccPos later = viewAfterEstimate();
    EXPECT_DOUBLE_EQ(later.entry, 86);
    EXPECT_EQ(since, rig->now - 3 * day);
    EXPECT_EQ(file(), "BNS:BTCUSDT\t0.5\t86\n");
    EXPECT_EQ(posView(panel).entry, 86);
    EXPECT_EQ(rig->v.count("fills"), 1);
}

// The deals journal and the fills of 3 and then 30 days, as far as each
// explains the holding of 0.5; the bid at the request closes the gap.
TEST_F(PosView, EstimateSources) {
    struct Case {
        const char* name;
        double journalQty, journalUsd;
        std::vector<OwnFill> near, far;
        double entry;
        int fillReads;
    };
    const Case cases[] = {
        {"fills of 3 days", 0, 0, {buy(0.5, 90)}, {}, 90, 1},
        {"journal covers the holding", 0.5, 70, {buy(0.5, 90)}, {}, 70, 0},
        {"journal within a step", 0.4995, 70, {}, {}, 70, 0},
        {"journal and 30 days of fills", 0.2, 80, {}, {buy(0.5, 90)}, (0.2 * 80 + 90 * 0.3) / 0.5, 2},
        {"journal and the bid", 0.2, 80, {}, {}, (0.2 * 80 + 100 * 0.3) / 0.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        rig = std::make_unique<LiveRig>();
        SetUp();
        writeFile("");   // the last case's entry would show without an estimate
        {
            std::lock_guard<std::mutex> lock(journalMu);
            openQty = c.journalQty;
            openUsd = c.journalUsd;
        }
        const std::int64_t now = rig->now;
        rig->v.onFills = [&](const SymbolInfo&, std::int64_t from) {
            return from >= now - 3 * day ? c.near : c.far;
        };
        holding(0.5);
        posView(panel);
        EXPECT_NEAR(viewAfterEstimate().entry, c.entry, 1e-9);
        EXPECT_EQ(rig->v.count("fills"), c.fillReads);
        std::lock_guard<std::mutex> lock(journalMu);
        EXPECT_EQ(askedDustUsd, 0.75);   // the symbol's dust threshold in dollars
    }
}

TEST_F(PosView, SellingHalfKeepsTheEntryAndBuyingMoreEstimatesAgain) {
    std::atomic<double> price{90};
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t) { return std::vector<OwnFill>{buy(1, price)}; };
    holding(1);
    posView(panel);
    EXPECT_EQ(viewAfterEstimate().entry, 90);
    holding(0.5);
    EXPECT_EQ(posView(panel).entry, 90);
    EXPECT_EQ(file(), "BNS:BTCUSDT\t0.5\t90\n");
    EXPECT_EQ(rig->v.count("fills"), 1);

    price = 96;
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t) {
        return std::vector<OwnFill>{buy(0.5, 90), buy(0.5, price)};
    };
    holding(1);
    tick += 1000;   // within 5 s of the last start: none yet
    EXPECT_EQ(posView(panel).entry, 90);
    EXPECT_EQ(rig->v.count("fills"), 1);
    tick += 4000;   // 5000 ms after the last start
    posView(panel);
    EXPECT_EQ(viewAfterEstimate().entry, 93);
    EXPECT_EQ(file(), "BNS:BTCUSDT\t1\t93\n");
}

TEST_F(PosView, NewerDealEstimatesAgainAtTheSameHolding) {
    std::atomic<double> price{90};
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t) { return std::vector<OwnFill>{buy(0.5, price)}; };
    holding(0.5);
    posView(panel);
    EXPECT_EQ(viewAfterEstimate().entry, 90);
    tick += 6000;
    posView(panel);
    EXPECT_EQ(rig->v.count("fills"), 1);   // nothing new: no estimate
    price = 91;
    {
        std::lock_guard<std::mutex> lock(journalMu);
        newestDealMs = 5;
    }
    posView(panel);
    EXPECT_EQ(viewAfterEstimate().entry, 91);
    EXPECT_EQ(rig->v.count("fills"), 2);
}

TEST_F(PosView, RestartShowsTheSavedEntryOfAnUnchangedHolding) {
    writeFile("BNS:BTCUSDT 0.5 88.5\n");
    holding(0.5004);   // within half a step
    EXPECT_EQ(posView(panel).entry, 88.5);
    EXPECT_EQ(estimatesStarted(), 0u);
    EXPECT_EQ(rig->v.count("fills"), 0);
}

// The position is read some time after start: the views before it have no
// position to show and must not take the saved entry away.
TEST_F(PosView, LateFirstReadKeepsTheSavedEntry) {
    writeFile("BNS:BTCUSDT\t0.5\t88.5\n");
    for (int i = 0; i < 3; ++i) {
        const AccPos p = posView(panel);
        EXPECT_FALSE(p.valid);
        EXPECT_EQ(p.qty, 0);
        tick += 6000;
    }
    EXPECT_EQ(file(), "BNS:BTCUSDT\t0.5\t88.5\n");
    holding(0.5);
    EXPECT_EQ(posView(panel).entry, 88.5);
    EXPECT_EQ(estimatesStarted(), 0u);

    // The caches emptied again (the connector dropped): the entry stays.
    unread();
    EXPECT_FALSE(posView(panel).valid);
    holding(0.5);
    EXPECT_EQ(posView(panel).entry, 88.5);
    EXPECT_EQ(file(), "BNS:BTCUSDT\t0.5\t88.5\n");
    EXPECT_EQ(rig->v.count("fills"), 0);

    // A sale the next run sees: a known flat holding forgets the coin.
    restart();
    holding(0);
    EXPECT_TRUE(std::isnan(posView(panel).entry));
    EXPECT_EQ(file(), "");
}

TEST_F(PosView, ChangedHoldingAfterRestartEstimatesAgain) {
    writeFile("BNS:BTCUSDT\t0.5\t88.5\n");
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t) { return std::vector<OwnFill>{buy(0.7, 92)}; };
    holding(0.7);
    EXPECT_EQ(posView(panel).entry, 100);
    EXPECT_EQ(viewAfterEstimate().entry, 92);
    EXPECT_EQ(file(), "BNS:BTCUSDT\t0.7\t92\n");
}

TEST_F(PosView, FailedEstimatesRetryAfter15sThenEvery5Minutes) {
    std::atomic<int> reads{0};
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t) -> std::vector<OwnFill> {
        ++reads;
        throw LiveError("HTTP 500: busy");
    };
    holding(0.5);
    const auto st = spotEntries();
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        posView(panel);
        ASSERT_TRUE(eventually([&] { return hasResult(); }));
        std::int64_t retry = 0;
        {
            std::lock_guard<std::mutex> lock(st->mu);
            EXPECT_EQ(st->results[s.key()], -1);
            EXPECT_EQ(st->failures[s.key()], n);
            retry = st->retryAt[s.key()] - tick;
        }
        EXPECT_EQ(retry, n < 9 ? 15'000 : 300'000);
        EXPECT_EQ(posView(panel).entry, 100);   // the bid stays
        tick += 14'999;
        posView(panel);
        EXPECT_EQ(reads, n);
        tick += 1;
    }
}

// The account goes while its fills are on the way: the estimate holds what
// it uses and ends with its result.
TEST_F(PosView, EstimateOutlivesTheAccount) {
    Gate gate;
    rig->v.onFills = [&](const SymbolInfo&, std::int64_t) {
        gate.wait();
        return std::vector<OwnFill>{buy(0.5, 90)};
    };
    holding(0.5);
    EXPECT_EQ(posView(panel).entry, 100);
    ASSERT_TRUE(gate.arrived());
    liveAcc = nullptr;
    rig.reset();
    gate.open();
    ASSERT_TRUE(eventually([&] { return hasResult(); }));
    waitIdle();
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    EXPECT_EQ(st->results[s.key()], 90);
}

TEST_F(PosView, PausedMarketRetriesWithoutAsking) {
    {
        std::lock_guard<std::recursive_mutex> lock(rig->acc.mu);
        rig->acc.pauseByExch[bns] = rig->now + 60'000;
    }
    holding(0.5);
    posView(panel);
    ASSERT_TRUE(eventually([&] { return hasResult(); }));
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    EXPECT_EQ(st->failures[s.key()], 1);
    EXPECT_EQ(st->retryAt[s.key()], tick + 15'000);
    EXPECT_EQ(rig->v.count("fills"), 0);
}

TEST_F(PosView, FillsThatExplainNothingWaitForAChange) {
    rig->v.onFills = [](const SymbolInfo&, std::int64_t) { return std::vector<OwnFill>{}; };
    holding(0.5);
    posView(panel);
    EXPECT_EQ(viewAfterEstimate().entry, 100);
    tick += 60'000;
    posView(panel);
    EXPECT_EQ(rig->v.count("fills"), 1);
    const auto st = spotEntries();
    std::lock_guard<std::mutex> lock(st->mu);
    EXPECT_EQ(st->retryAt.count(s.key()), 0u);
    EXPECT_EQ(st->failures[s.key()], 0);
}

TEST_F(PosView, WithoutLiveAccountNoEstimateStarts) {
    holding(0.5);
    LiveAcc* acc = liveAcc;
    setLiveAccountExists(true);   // the market stays live
    liveAcc = nullptr;
    setAccounts({acc, nullptr, nullptr});
    EXPECT_EQ(posView(panel).entry, 100);
    EXPECT_EQ(estimatesStarted(), 0u);
    setAccounts({});
    setLiveAccountExists(false);
    liveAcc = acc;
}

// Futures, demo and replay positions are shown as their account reports them.
TEST_F(PosView, OtherPositionsAsReported) {
    const SymbolInfo fut = liveSymbol(bnf);
    bind(fut, 100);
    holding(0.004);
    {
        std::lock_guard<std::recursive_mutex> lock(rig->acc.mu);
        rig->acc.posByKey[fut.key()].entry = 99;
    }
    AccPos p = posView(panel);
    EXPECT_EQ(p.qty, 0.004);   // no dust on futures
    EXPECT_EQ(p.entry, 99);

    RecordingAcc demo;
    demo.posQty = 0.5;
    demo.posEntry = 95;
    setAccounts({nullptr, &demo, &demo});
    conns = {};   // demo: the spot market is not live
    bind(s, 100);
    p = posView(panel);
    EXPECT_EQ(p.entry, 95);
    panel.retro = replayMark();
    panel.id = 7;          // its replay number
    demo.posQty = 0.001;   // replay: not even dust is hidden
    EXPECT_EQ(posView(panel).qty, 0.001);
    panel.retro.reset();
    panel.id = 0;
    setAccounts({});
    EXPECT_TRUE(spotShownEntry.empty());
    EXPECT_EQ(estimatesStarted(), 0u);
}

TEST_F(PosView, CachedViewLasts14Ms) {
    RecordingAcc demo;
    demo.posQty = 1;
    setAccounts({nullptr, &demo, nullptr});
    conns = {};
    EXPECT_EQ(posViewCached(panel).qty, 1);
    demo.posQty = 2;
    tick += 14;
    EXPECT_EQ(posViewCached(panel).qty, 1);
    tick += 1;
    EXPECT_EQ(posViewCached(panel).qty, 2);
    setAccounts({});
}

TEST_F(PosView, ResetForgetsTheCoin) {
    writeFile("BNS:BTCUSDT\t0.5\t88.5\nBNS:ETHUSDT\t2\t3000\n");
    holding(0.5);
    EXPECT_EQ(posView(panel).entry, 88.5);
    spotEntryReset(s.key());
    EXPECT_EQ(file(), "BNS:ETHUSDT\t2\t3000\n");
    EXPECT_EQ(spotShownEntry.count(s.key()), 0u);
    EXPECT_EQ(spotEntryOf("BNS:ETHUSDT"), 3000);
    EXPECT_EQ(spotEntryOf(s.key()), 0);
}

TEST_F(PosView, FileLinesThatAreNotEntriesAreLeftOut) {
    writeFile("BNS:A 1 2\nBNS:B 0 5\nBNS:C 1 x\nBNS:D -1 5\nBNS:A 3 4\r\nBNS:E 0.1 1e-07\n");
    spotEntryLoad();
    EXPECT_EQ(spotEntryOf("BNS:A"), 4);   // the later line wins
    EXPECT_EQ(spotEntryOf("BNS:B"), 0);
    EXPECT_EQ(spotEntryOf("BNS:C"), 0);
    EXPECT_EQ(spotEntryOf("BNS:D"), 0);
    EXPECT_EQ(spotEntryOf("BNS:E"), 1e-07);
    spotEntrySave();
    EXPECT_EQ(file(), "BNS:A\t3\t4\nBNS:E\t0.1\t1e-07\n");
    EXPECT_NE(dir.logText().find("spot_entry.txt: строка 2 не прочитана"), std::string::npos);
}

TEST_F(PosView, OtherQuoteEntry) {
    SymbolInfo usdt = liveSymbol(bns), usdc = liveSymbol(bns, "BTCUSDC"), eth = liveSymbol(bns, "ETHUSDC");
    usdc.quote = "USDC";
    eth.base = "ETH";
    replaceMarketRows(bns, {usdt, eth, usdc});
    struct PerKey : RecordingAcc {
        std::map<std::string, AccPos> pos;
        AccPos position(const SymbolInfo& x) override { return pos[x.key()]; }
    } acc;
    acc.pos[eth.key()] = AccPos{1, 3000, NAN, 0, true};
    acc.pos[usdc.key()] = AccPos{0.0004, 91, NAN, 0, true};   // under half a step
    setAccounts({nullptr, &acc, nullptr});
    conns = {};
    EXPECT_TRUE(std::isnan(otherQuoteEntry(usdt)));
    acc.pos[usdc.key()] = AccPos{0.5, 91, NAN, 0, true};
    tick += 999;
    EXPECT_TRUE(std::isnan(otherQuoteEntry(usdt)));   // kept for 1000 ms
    tick += 1;
    EXPECT_EQ(otherQuoteEntry(usdt), 91);
    EXPECT_TRUE(std::isnan(otherQuoteEntry(liveSymbol(bnf))));
    setAccounts({});
    replaceMarketRows(bns, {});
}

}  // namespace
