#include "ladder/panel_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "recording_acc.h"
#include "core/market.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/day_opens.h"
#include "marketdata/feed_starter.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "ui/win.h"

namespace {

constexpr Exch bnf = 0, bns = 1, byf = 2;

// An account whose open orders are kept per symbol key.
struct KeyedAcc : RecordingAcc {
    std::map<std::string, std::vector<UOrder>> byKey;
    std::vector<UOrder> orders(const SymbolInfo& s) override {
        const auto it = byKey.find(s.key());
        return it == byKey.end() ? std::vector<UOrder>{} : it->second;
    }
};

UOrder order(bool stop = false, bool whole = false, bool pending = false, bool local = false) {
    UOrder o;
    o.id = "1";
    o.buy = true;
    o.price = 100;
    o.qty = 1;
    o.stop = stop;
    o.whole = whole;
    o.pending = pending;
    o.local = local;
    return o;
}

SymbolInfo coin(Exch market, const std::string& base, const std::string& quote = "USDT") {
    SymbolInfo s;
    s.market = market;
    s.symbol = base + quote;
    s.base = base;
    s.quote = quote;
    return s;
}

Trade trade(double price, double qty, bool buy, std::int64_t timeMs) {
    Trade t;
    t.price = price;
    t.qty = qty;
    t.buy = buy;
    t.timeMs = timeMs;
    return t;
}

class Queries : public ::testing::Test {
protected:
    KeyedAcc live, demo, retro;

    void SetUp() override {
        reset();
        setAccounts({&live, &demo, &retro});
    }
    void TearDown() override {
        reset();
        setAccounts({});
    }
    static void reset() {
        panelRegistry.clear();
        marketSlots.clear();
        comboExcluded.clear();
        settings::values = settings::Values{};
        DayOpenState& d = dayOpenState();
        std::lock_guard lock(d.lock);
        d.dayOpens.clear();
        d.lastPrices.clear();
    }
    // A ladder of the symbol with its market's record filled in.
    static Panel& ladder(const SymbolInfo& s, std::int32_t replay = 0) {
        std::string key = s.key();
        if (replay) key += "#R" + std::to_string(replay);
        Panel* p = panelCreate(key);
        std::lock_guard lock(p->market->mu);
        p->market->info = s;
        return *p;
    }
};

TEST_F(Queries, DayChangeFromTheNewestPriceAgainstTheDayOpen) {
    struct Case {
        const char* what;
        double tradePrice;   // NaN: no trade on the tape
        double bid, ask;     // NaN: that side empty
        double dayOpen;      // the market's own
        double cached;       // the day-open cache's, NaN none
        double pct;          // NaN: unknown
    } cases[] = {
        {"last trade", 110, 99, 101, 100, NAN, 10},
        {"book middle without trades", NAN, 99, 101, 80, NAN, 25},
        {"one side of the book empty", NAN, 99, NAN, 100, NAN, NAN},
        {"empty book", NAN, NAN, NAN, 100, NAN, NAN},
        {"the cache when the market has none", 75, NAN, NAN, NAN, 50, 50},
        {"no open available: the cache is not asked", 75, NAN, NAN, noDayOpen, 50, NAN},
        {"open of 0 and none cached", 75, NAN, NAN, 0, NAN, NAN},
        {"NaN newest trade", NAN, NAN, NAN, 100, NAN, NAN},
    };
    for (const Case& c : cases) {
        reset();
        Panel& p = ladder(coin(bnf, "BTC"));
        {
            std::lock_guard lock(p.market->mu);
            if (!std::isnan(c.tradePrice)) p.market->tape.push_back(trade(c.tradePrice, 1, true, 1000));
            if (std::string(c.what) == "NaN newest trade") p.market->tape.push_back(trade(NAN, 1, true, 1000));
            if (!std::isnan(c.bid)) p.market->bids[c.bid] = 1;
            if (!std::isnan(c.ask)) p.market->asks[c.ask] = 1;
            p.market->dayOpen = c.dayOpen;
        }
        if (!std::isnan(c.cached)) {
            std::lock_guard lock(dayOpenState().lock);
            dayOpenState().dayOpens["BNF:BTCUSDT"] = c.cached;
        }
        const double pct = p.dayChange();
        if (std::isnan(c.pct)) EXPECT_TRUE(std::isnan(pct)) << c.what << " " << pct;
        else EXPECT_NEAR(pct, c.pct, 1e-9) << c.what;
    }
    Panel* none = panelCreate("");
    EXPECT_TRUE(std::isnan(none->dayChange()));
}

TEST_F(Queries, MidPriceFromTheBookThenThePollThenTheCatalogue) {
    SymbolInfo s = coin(bnf, "ETH");
    s.lastPrice = 90;
    EXPECT_EQ(symbolMidPrice(s), 90);   // no market in use, nothing polled
    {
        std::lock_guard lock(dayOpenState().lock);
        dayOpenState().lastPrices["BNF:ETHUSDT"] = 95;
    }
    EXPECT_EQ(symbolMidPrice(s), 95);
    Panel& p = ladder(s);
    {
        std::lock_guard lock(p.market->mu);
        p.market->bids[0] = 1;   // a bid of 0 is no price
        p.market->asks[101] = 1;
    }
    EXPECT_EQ(symbolMidPrice(s), 95);
    {
        std::lock_guard lock(p.market->mu);
        p.market->bids.clear();
        p.market->bids[99] = 1;
    }
    EXPECT_EQ(symbolMidPrice(s), 100);
}

TEST_F(Queries, ShownNameKeepsTheBaseOfExcludedKeysAndUnwrapsOnlyOnHyperliquidSpot) {
    Exch hls = -1;
    ASSERT_TRUE(parseMarket("HLS", hls));
    const KnownCoin known = [](std::string_view c) { return c == "BTC"; };
    EXPECT_EQ(symbolShownName(known, coin(bnf, "1000PEPE")), "PEPE");
    EXPECT_EQ(symbolShownName(known, coin(hls, "UBTC", "USDC")), "BTC");
    EXPECT_EQ(symbolShownName(known, coin(bns, "UBTC")), "UBTC");
    comboExcluded.insert("BNF:1000PEPEUSDT");
    EXPECT_EQ(symbolShownName(known, coin(bnf, "1000PEPE")), "1000PEPE");
}

TEST_F(Queries, PriceMismatchFarOffAtOnceNearOnlyAmongRivals) {
    auto priced = [](Exch m, const std::string& base, double last, const std::string& quote = "USDT") {
        SymbolInfo s = coin(m, base, quote);
        s.lastPrice = last;
        return s;
    };
    PriceCheck check;
    check.refKey = "BNF:BTCUSDT";
    check.refPrice = 100;
    EXPECT_TRUE(priceMismatch(check, priced(byf, "BTC", 125)));    // 25 % off
    EXPECT_TRUE(priceMismatch(check, priced(byf, "BTC", 75)));
    EXPECT_FALSE(priceMismatch(check, priced(byf, "BTC", 120)));   // exactly 20 %: not more
    EXPECT_EQ(check.perMarket.count(byf), 1u);                       // asked: entered with 0
    EXPECT_EQ(check.perMarket[byf], 0);
    EXPECT_FALSE(priceMismatch(check, priced(byf, "BTC", 105)));   // 5 % with one candidate or none
    check.perMarket[byf] = 1;
    EXPECT_FALSE(priceMismatch(check, priced(byf, "BTC", 105)));
    check.perMarket[byf] = 2;
    EXPECT_TRUE(priceMismatch(check, priced(byf, "BTC", 105)));
    EXPECT_TRUE(priceMismatch(check, priced(byf, "BTC", 97)));      // 3 % is enough
    EXPECT_FALSE(priceMismatch(check, priced(byf, "BTC", 98)));
    // Never: the reference, a passed key, a quote that is not a stable coin, no price.
    EXPECT_FALSE(priceMismatch(check, priced(bnf, "BTC", 300)));
    check.pass.insert("BYF:BTCUSDT");
    EXPECT_FALSE(priceMismatch(check, priced(byf, "BTC", 300)));
    EXPECT_FALSE(priceMismatch(check, priced(bns, "BTC", 300, "EUR")));
    EXPECT_FALSE(priceMismatch(check, priced(bns, "BTC", 0)));
    EXPECT_FALSE(priceMismatch(check, priced(bns, "BTC", NAN)));
    check.refPrice = NAN;
    EXPECT_FALSE(priceMismatch(check, priced(bns, "BTC", 300)));
}

TEST_F(Queries, PricesOfSizePrefixedListingsCompareByTheCoin) {
    auto priced = [](const std::string& base, double last) {
        SymbolInfo s = coin(byf, base);
        s.lastPrice = last;
        return s;
    };
    EXPECT_DOUBLE_EQ(coinMidPrice(priced("PEPE", 0.000012)), 0.000012);
    EXPECT_DOUBLE_EQ(coinMidPrice(priced("1000PEPE", 0.012)), 0.000012);
    EXPECT_DOUBLE_EQ(coinMidPrice(priced("kPEPE", 0.012)), 0.000012);
    EXPECT_DOUBLE_EQ(coinMidPrice(priced("1MBABYDOGE", 2)), 0.000002);
    EXPECT_DOUBLE_EQ(coinMidPrice(priced("1000", 5)), 5);   // a coin named by digits alone
    PriceCheck check;
    check.refPrice = 0.000012;
    EXPECT_FALSE(priceMismatch(check, priced("1000PEPE", 0.0121)));
    EXPECT_TRUE(priceMismatch(check, priced("1000PEPE", 0.000012)));
}

TEST_F(Queries, WorkingOrdersArePlainRestingOrdersOfTheServingAccount) {
    struct Case {
        const char* what;
        std::vector<UOrder> list;
        bool working;
    } cases[] = {
        {"none", {}, false},
        {"a resting limit", {order()}, true},
        {"a take the program keeps", {order(false, false, false, true)}, true},
        {"a stop", {order(true)}, false},
        {"the whole-position stop-loss", {order(true, true)}, false},
        {"a pending limit", {order(false, false, true)}, false},
        {"a stop and a pending limit", {order(true), order(false, false, true)}, false},
        {"a stop and a limit", {order(true), order()}, true},
    };
    const SymbolInfo s = coin(bnf, "BTC");
    for (const Case& c : cases) {
        demo.byKey["BNF:BTCUSDT"] = c.list;
        EXPECT_EQ(hasWorkingOrders(s), c.working) << c.what;
    }
    // A replayed symbol asks the replay account only.
    SymbolInfo r = s;
    r.replay = 2;
    EXPECT_FALSE(hasWorkingOrders(r));
    retro.byKey["BNF:BTCUSDT"] = {order()};
    demo.byKey.clear();
    EXPECT_TRUE(hasWorkingOrders(r));
    EXPECT_FALSE(hasWorkingOrders(s));
}

TEST_F(Queries, TreeHasWorkingOrdersWhenAnyLadderOfItsLeavesHoldsOne) {
    Panel& btc = ladder(coin(bnf, "BTC"));
    Panel& eth = ladder(coin(bnf, "ETH"));
    Panel& chart = ladder(coin(bnf, "SOL"));
    chart.kind = chartPanel;
    LayoutNode* root = makeLayoutNode();
    root->isSplit = 1;
    root->a = makeLayoutNode();
    root->b = makeLayoutNode();
    root->a->ids = {chart.id};
    root->b->ids = {eth.id, btc.id, 999};   // a stale id is passed over
    auto has = [&](const LayoutNode* n) {
        bool found = false;
        treeHasWorkingOrders(n, found);
        return found;
    };
    EXPECT_FALSE(has(root));
    demo.byKey["BNF:SOLUSDT"] = {order()};      // a chart's symbol does not count
    EXPECT_FALSE(has(root));
    demo.byKey["BNF:BTCUSDT"] = {order(true)};   // a stop alone does not
    demo.byKey["BNF:ETHUSDT"] = {order(false, false, true)};   // nor a pending order
    EXPECT_FALSE(has(root));
    demo.byKey["BNF:BTCUSDT"].push_back(order());   // the inactive tab's ladder counts too
    EXPECT_TRUE(has(root));
    EXPECT_FALSE(has(root->a));
    bool kept = true;   // the flag is only ever set
    treeHasWorkingOrders(root->a, kept);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(has(nullptr));
    freeLayout(root);
}

TEST_F(Queries, SymbolsWithOrdersInKeyOrderOnTheirOwnAccounts) {
    ladder(coin(bnf, "SOL"));
    ladder(coin(bnf, "BTC"));
    ladder(coin(bnf, "ETH"));
    Panel& replay = ladder(coin(bnf, "XRP"), 3);
    {
        std::lock_guard lock(replay.market->mu);
        replay.market->info.replay = 0;   // known as a replay by its key only
    }
    marketSlots["BNF:ZZZUSDT"];           // a slot without a market
    demo.byKey["BNF:SOLUSDT"] = {order(true)};   // stops count: the hot keys cancel them too
    demo.byKey["BNF:BTCUSDT"] = {order()};
    demo.byKey["BNF:XRPUSDT"] = {order()};       // the demo account's, not the replay's
    retro.byKey["BNF:XRPUSDT"] = {order()};
    std::vector<std::string> keys;
    for (const SymbolInfo& s : symbolsWithOrders()) keys.push_back(s.key() + (s.replay ? "#R" : ""));
    EXPECT_EQ(keys, (std::vector<std::string>{"BNF:BTCUSDT", "BNF:SOLUSDT", "BNF:XRPUSDT#R"}));
    retro.byKey.clear();
    demo.byKey.clear();
    EXPECT_TRUE(symbolsWithOrders().empty());
}

TEST_F(Queries, ClusterTradesOfOneMinuteAndPriceShareACell) {
    Panel& p = ladder(coin(bnf, "BTC"));
    p.addClusterTrade(trade(100, 2, true, 120500));
    p.addClusterTrade(trade(100, 1, false, 179999));
    p.addClusterTrade(trade(100, 1, false, 180000));   // the next minute
    ASSERT_EQ(p.clusters.size(), 2u);
    const ClusterCell& c = p.clusters.at(120000).at(100);
    EXPECT_DOUBLE_EQ(c.buyUsd, 200);
    EXPECT_DOUBLE_EQ(c.sellUsd, 100);
    EXPECT_DOUBLE_EQ(p.clusters.at(180000).at(100).sellUsd, 100);
    // Without a market the rate is 1; a given rate multiplies.
    Panel* bare = panelCreate("");
    bare->addClusterTrade(trade(10, 3, true, 60000));
    bare->addClusterTrade(trade(10, 1, true, 60000), 2.5);
    EXPECT_DOUBLE_EQ(bare->clusters.at(60000).at(10).buyUsd, 55);
}

TEST_F(Queries, ClusterTradesWithoutPriceQuantityOrTimeAreLeftOut) {
    Panel& p = ladder(coin(bnf, "BTC"));
    for (const Trade& t : {trade(NAN, 1, true, 60000), trade(100, NAN, true, 60000), trade(INFINITY, 1, true, 60000),
                           trade(0, 1, true, 60000), trade(100, -1, true, 60000), trade(100, 0, false, 60000),
                           trade(100, 1, true, 0), trade(100, 1, true, -60000)})
        p.addClusterTrade(t);
    p.addClusterTrade(trade(100, 1, true, 60000), NAN);
    EXPECT_TRUE(p.clusters.empty());
}

class ClusterStep : public Queries {
protected:
    Panel* p = nullptr;
    void SetUp() override {
        Queries::SetUp();
        p = &ladder(coin(bnf, "BTC"));
        p->clusterMinutes = 1;
    }
    void add(std::vector<Trade> batch) { p->market->addTrades(std::move(batch)); }
    double barBuy(std::size_t bar, double price) const {
        const auto& cells = p->clusterBars.at(bar).cells;
        const auto it = cells.find(price);
        return it == cells.end() ? 0 : it->second.buyUsd;
    }
    double minuteBuy(std::int64_t minute, double price) const {
        const auto m = p->clusters.find(minute);
        if (m == p->clusters.end()) return 0;
        const auto it = m->second.find(price);
        return it == m->second.end() ? 0 : it->second.buyUsd;
    }
};

TEST_F(ClusterStep, EveryTradeCountsOnceAlsoWhenItsMillisecondComesInTwoFrames) {
    settings::values.clstore = false;
    add({trade(100, 1, true, 60000), trade(100, 2, true, 61000)});
    panelClusterStep();
    panelClusterStep();   // nothing new: nothing added twice
    add({trade(100, 4, true, 61000)});   // the same millisecond, a later frame
    panelClusterStep();
    ASSERT_EQ(p->clusterBars.size(), 1u);
    EXPECT_DOUBLE_EQ(barBuy(0, 100), 700);
    EXPECT_DOUBLE_EQ(minuteBuy(60000, 100), 700);
    EXPECT_EQ(p->clsLastTrade, 61000);
}

TEST_F(ClusterStep, NewBarPerPeriodAtMostTwentyFourAndNothingBeforeTheClusterStart) {
    settings::values.clstore = false;
    p->clsSince = 5 * 60000;
    std::vector<Trade> batch;
    for (int minute = 0; minute < 40; ++minute) batch.push_back(trade(100, 1, minute % 2 == 0, minute * 60000 + 30));
    add(batch);
    panelClusterStep();
    ASSERT_EQ(p->clusterBars.size(), clusterBarsMax);
    EXPECT_EQ(p->clusterBars.front().startMs, 16 * 60000);   // minutes 5..39 gave 35 bars, the newest 24 kept
    EXPECT_EQ(p->clusterBars.back().startMs, 39 * 60000);
    EXPECT_EQ(p->clusters.begin()->first, 5 * 60000);        // the store is off: every minute kept
    EXPECT_EQ(p->clusters.size(), 35u);
}

TEST_F(ClusterStep, WithTheStoreOnALivePanelKeepsOnlyTheMinutesOfItsBar) {
    p->clusterMinutes = 5;
    settings::values.clstore = true;
    add({trade(100, 1, true, 60000), trade(100, 1, true, 4 * 60000), trade(100, 1, true, 6 * 60000)});
    panelClusterStep();
    ASSERT_EQ(p->clusterBars.size(), 2u);
    EXPECT_DOUBLE_EQ(barBuy(0, 100), 200);
    ASSERT_EQ(p->clusters.size(), 1u);
    EXPECT_EQ(p->clusters.begin()->first, 6 * 60000);
}

TEST_F(ClusterStep, BadTapeAndBarMinutesOfZeroNeitherCrashNorPoison) {
    settings::values.clstore = false;
    p->clusterMinutes = 0;   // read as one minute
    add({trade(NAN, 1, true, 60000), trade(100, NAN, false, 60000), trade(0, 1, true, 60000),
         trade(100, 1, true, 60000)});
    panelClusterStep();
    ASSERT_EQ(p->clusterBars.size(), 1u);
    EXPECT_EQ(p->clusterBars[0].cells.size(), 1u);
    EXPECT_DOUBLE_EQ(barBuy(0, 100), 100);
    // A symbol change restarts the clusters: the new market's whole tape counts.
    Panel& other = ladder(coin(bnf, "ETH"));
    other.market->addTrades({trade(50, 1, true, 60000)});
    panelSetSymbol(*p, "BNF:ETHUSDT");
    panelClusterStep();
    ASSERT_EQ(p->clusterBars.size(), 1u);
    EXPECT_DOUBLE_EQ(barBuy(0, 50), 50);
}

TEST(SeekClusterTrade, ReplayTapeNeverHoldsMoreThan3000) {
    panelRegistry.clear();
    Panel* p = panelCreate("");
    std::deque<Trade> tape;
    auto seek = seekClusterTrade(*p, tape, 1000);
    for (int i = 0; i < 3100; ++i) seek({100, 1, i % 2 == 0, 60000 + i, 5000 + i});
    seek({NAN, 1, true, 70000, 70000});   // goes nowhere
    ASSERT_EQ(tape.size(), seekTapeMax);
    EXPECT_EQ(tape.front().timeMs, 60000 + 100);
    EXPECT_EQ(tape.front().recvMs, 5000 + 100 + 1000);   // on the replay's clock
    EXPECT_EQ(tape.back().timeMs, 60000 + 3099);
    ASSERT_EQ(p->clusters.size(), 1u);
    EXPECT_DOUBLE_EQ(p->clusters.at(60000).at(100).buyUsd, 1550 * 100);
    EXPECT_DOUBLE_EQ(p->clusters.at(60000).at(100).sellUsd, 1550 * 100);
    panelRegistry.clear();
}

}  // namespace
