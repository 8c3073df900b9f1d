#include "ladder/order_route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "journal_lines.h"
#include "recording_acc.h"
#include "replay_mark.h"
#include "stored_keys.h"
#include "accounts/conns.h"
#include "accounts/live_acc.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/symbols.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"

namespace {

constexpr Exch bnf = 0, bns = 1, byf = 2, krs = 22;

struct LeverAcc : RecordingAcc {
    int most = 0;
    int maxLeverage(const SymbolInfo&) override { return most; }
};

SymbolInfo coin(Exch market, const std::string& base, const std::string& quote, double step = 0.001) {
    SymbolInfo s;
    s.market = market;
    s.symbol = base + quote;
    s.base = base;
    s.quote = quote;
    s.step = step;
    return s;
}

Conn conn(Exch market, bool on, bool demo) {
    Conn c;
    c.exch = market;
    c.enabled = on;
    c.demo = demo;
    return c;
}

class OrderRoute : public ::testing::Test {
protected:
    LeverAcc live, demo, retro;
    StoredKeys keys{"BINANCE", "BYBIT", "KRAKEN"};
    std::int64_t clockMs = 0;
    std::vector<Conn> savedConns = conns;
    LadCfg savedLad = ladApplied;

    void SetUp() override {
        // Each test starts a day later, past every rate it left in the cache.
        static std::int64_t day = 0;
        clockMs = ++day * 86'400'000;
        setAccounts({&live, &demo, &retro});
        orderRouteClock = [this] { return clockMs; };
        conns.clear();
        setLiveAccountExists(false);
        lastCloseRequestKey.clear();
        clearJournal();
    }
    void TearDown() override {
        setAccounts({});
        orderRouteClock = nullptr;
        algoDemoHook = nullptr;
        conns = savedConns;
        setLiveAccountExists(false);
        lastCloseRequestKey.clear();
        ladApplied = savedLad;
        ++ladGeneration;
        panelRegistry.clear();
        for (Exch m : {bnf, bns, byf, krs}) replaceMarketRows(m, {});
        clearJournal();
    }
    // "text|error|key" of every journal entry, oldest first.
    static std::vector<std::string> journal() { return journalLines(JournalFlag::error); }
    // A ladder panel in the panel registry bound to its own market with a book.
    Panel& ladder(const SymbolInfo& s, double bid, double ask) {
        auto p = std::make_unique<Panel>();
        p->id = panelIdCounter++;
        p->market = std::make_shared<Market>(s);
        if (bid > 0) p->market->bids[bid] = 1;
        if (ask > 0) p->market->asks[ask] = 1;
        Panel& ref = *p;
        panelRegistry[ref.id] = std::move(p);
        return ref;
    }
};

// The first connection row of a market decides; the live account must exist.
TEST(OrderRouteKeys, AMarketWithoutStoredKeysIsNotLive) {
    const std::vector<Conn> saved = conns;
    conns = {conn(bnf, true, false), conn(bns, true, false)};
    setLiveAccountExists(true);
    EXPECT_FALSE(hasKeys(bnf));
    EXPECT_FALSE(liveMarket(bnf));
    {
        StoredKeys k{"BINANCE"};   // one key row serves both Binance markets
        EXPECT_TRUE(hasKeys(bnf));
        EXPECT_TRUE(liveMarket(bnf));
        EXPECT_TRUE(liveMarket(bns));
        EXPECT_FALSE(hasKeys(byf));
    }
    EXPECT_FALSE(liveMarket(bns));
    setLiveAccountExists(false);
    conns = saved;
}

TEST_F(OrderRoute, FirstConnectionOfTheMarketAndTheLiveAccountDecide) {
    struct Case {
        const char* name;
        std::vector<Conn> rows;
        bool accountBuilt;
        bool live;
    } cases[] = {
        {"no row", {conn(bns, true, false)}, true, false},
        {"enabled live row", {conn(bns, true, false), conn(bnf, true, false)}, true, true},
        {"no live account yet", {conn(bnf, true, false)}, false, false},
        {"demo row", {conn(bnf, true, true)}, true, false},
        {"switched off", {conn(bnf, false, false)}, true, false},
        {"a later live row does not count", {conn(bnf, false, false), conn(bnf, true, false)}, true, false},
        {"the first demo row wins", {conn(bnf, true, true), conn(bnf, true, false)}, true, false},
    };
    const SymbolInfo s = coin(bnf, "BTC", "USDT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        conns = c.rows;
        setLiveAccountExists(c.accountBuilt);
        EXPECT_EQ(liveMarket(bnf), c.live);
        EXPECT_EQ(&accountFor(bnf), c.live ? static_cast<Acc*>(&live) : &demo);
        EXPECT_EQ(&servingAccount(s), &accountFor(bnf));
        SymbolInfo replayed = s;
        replayed.replay = 3;
        EXPECT_EQ(&servingAccount(replayed), &retro);
    }
    conns = {conn(bnf, false, false), conn(bns, true, true)};
    setLiveAccountExists(true);
    EXPECT_FALSE(anyLiveConnection());
    conns.push_back(conn(byf, true, false));
    EXPECT_TRUE(anyLiveConnection());
    setLiveAccountExists(false);
    EXPECT_FALSE(anyLiveConnection());
}

// An algorithm set to demo trades the demo account although its market is live.
TEST_F(OrderRoute, AlgorithmDemoFlagComesBeforeTheLiveMarket) {
    conns = {conn(bnf, true, false)};
    setLiveAccountExists(true);
    const SymbolInfo s = coin(bnf, "BTC", "USDT");
    EXPECT_EQ(&accountOfSymbol(s), &live);
    std::vector<std::string> asked;
    algoDemoHook = [&](const std::string& key) {
        asked.push_back(key);
        return key == "BNF:BTCUSDT";
    };
    EXPECT_EQ(&accountOfSymbol(s), &demo);
    EXPECT_EQ(&accountOfSymbol(coin(bnf, "ETH", "USDT")), &live);
    SymbolInfo replayed = coin(bnf, "ETH", "USDT");
    replayed.replay = 2;
    EXPECT_EQ(&accountOfSymbol(replayed), &retro);
    EXPECT_EQ(asked, (std::vector<std::string>{"BNF:BTCUSDT", "BNF:ETHUSDT", "BNF:ETHUSDT"}));
}

TEST_F(OrderRoute, QuoteRateOfStableCoinsAndTheFiveSecondCache) {
    SymbolInfo usdt = coin(krs, "USDT", "USDC");
    usdt.lastPrice = 0.99;
    SymbolInfo btc = coin(krs, "BTC", "USDT");
    btc.lastPrice = 50000;
    replaceMarketRows(krs, {usdt, btc});
    // A stable quote is 1 although the catalogue prices USDT at 0.99.
    EXPECT_EQ(quoteUsdRate(coin(krs, "ETH", "USDT")), 1.0);
    const SymbolInfo ethBtc = coin(krs, "ETH", "BTC");
    EXPECT_EQ(quoteUsdRate(ethBtc), 50000);
    btc.lastPrice = 60000;
    replaceMarketRows(krs, {usdt, btc});
    clockMs += 4999;
    EXPECT_EQ(quoteUsdRate(ethBtc), 50000);
    clockMs += 1;
    EXPECT_EQ(quoteUsdRate(ethBtc), 60000);
    // Per market: another market's BTC is not in the cache and has no price.
    EXPECT_EQ(quoteUsdRate(coin(bns, "ETH", "BTC")), 1.0);
    // A coin the catalogue cannot price counts 1.
    EXPECT_EQ(quoteUsdRate(coin(krs, "ETH", "XYZ")), 1.0);
}

TEST_F(OrderRoute, DollarVolumeToWholeSteps) {
    SymbolInfo btc = coin(krs, "BTC", "USDT");
    btc.lastPrice = 50000;
    replaceMarketRows(krs, {btc});
    struct Case {
        const char* name;
        SymbolInfo s;
        double usd, price, qty;
    } cases[] = {
        {"whole steps, floored", coin(bnf, "ETH", "USDT", 0.001), 250.75, 100, 2.507},
        {"exact steps", coin(bnf, "ETH", "USDT", 0.1), 30, 10, 3},
        {"0 $ is one step", coin(bnf, "ETH", "USDT", 0.01), 0, 100, 0.01},
        {"quote in BTC", coin(krs, "ETH", "BTC", 0.001), 100, 0.002, 1},
        // A row at or below 0 or a price that is no number: no order at all.
        {"price 0", coin(bnf, "ETH", "USDT"), 50, 0, 0},
        {"row below 0", coin(bnf, "ETH", "USDT"), 50, -0.5, 0},
        {"price NaN", coin(bnf, "ETH", "USDT"), 50, NAN, 0},
        {"price infinite", coin(bnf, "ETH", "USDT"), 50, INFINITY, 0},
        {"step 0", coin(bnf, "ETH", "USDT", 0), 50, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(roundToStep(c.s, c.usd, c.price), c.qty, 1e-12);
    }
    EXPECT_TRUE(journal().empty());
}

TEST_F(OrderRoute, InfiniteQuoteRateGivesNoQuantity) {
    SymbolInfo btc = coin(krs, "BTC", "USDT");
    btc.lastPrice = INFINITY;
    replaceMarketRows(krs, {btc});
    EXPECT_EQ(roundToStep(coin(krs, "ETH", "BTC"), 100, 0.05), 0);
}

// 7 $ at 100 with step 1 buys one coin worth 100 $: a warning, at most once a
// minute per symbol.
TEST_F(OrderRoute, StepWarningOncePerMinutePerSymbol) {
    SymbolInfo s = coin(bnf, "BTC", "USDT", 1);
    const std::string text = "BNF BTC/USDT: объём 7 $ меньше шага биржи — заявка на 1 BTC ≈ 100 $|0|BNF:BTCUSDT";
    EXPECT_EQ(roundToStep(s, 7, 100), 1);
    EXPECT_EQ(journal(), std::vector<std::string>{text});
    clockMs += 59999;
    EXPECT_EQ(roundToStep(s, 7, 100), 1);
    EXPECT_EQ(journal().size(), 1u);
    // Another symbol has its own minute; 1.5 times the volume is not yet a warning.
    SymbolInfo eth = coin(bnf, "ETH", "USDT", 0.1);
    EXPECT_NEAR(roundToStep(eth, 8, 120), 0.1, 1e-12);   // 12 $ = 1.5 x 8 $
    EXPECT_EQ(journal().size(), 1u);
    EXPECT_NEAR(roundToStep(eth, 7.55, 123.45), 0.1, 1e-12);
    ASSERT_EQ(journal().size(), 2u);
    EXPECT_EQ(journal()[1], "BNF ETH/USDT: объём 7.55 $ меньше шага биржи — заявка на 0.1 ETH ≈ 12.3 $|0|BNF:ETHUSDT");
    clockMs += 1;
    EXPECT_EQ(roundToStep(s, 7, 100), 1);
    EXPECT_EQ(journal().size(), 3u);
    EXPECT_EQ(journal()[2], text);
}

TEST_F(OrderRoute, ActiveVolumeOfThePanel) {
    Panel p;
    p.volumes[2] = 250;
    p.volumeIndex = 2;
    EXPECT_NEAR(activeVolumeRounded(coin(bnf, "ETH", "USDT"), p, 100), 2.5, 1e-12);
    EXPECT_EQ(activeVolumeRounded(coin(bnf, "ETH", "USDT"), p, 0), 0);
}

TEST_F(OrderRoute, DustOnlyOnSpotAndNeverForNothing) {
    SymbolInfo btc = coin(krs, "BTC", "USDT");
    btc.lastPrice = 50000;
    replaceMarketRows(krs, {btc});
    for (Exch m = 0; m < marketCount; ++m) {
        if (marketTable[m].spot) continue;
        SCOPED_TRACE(marketTable[m].code);
        EXPECT_FALSE(isDust(coin(m, "ETH", "USDT"), 0.001, 1));
        EXPECT_EQ(dustTableValue(coin(m, "ETH", "USDT")), 0);
    }
    const SymbolInfo spot = coin(bns, "ETH", "USDT");
    struct Case {
        double qty, price;
        bool dust;
    } cases[] = {{0, 1, false}, {1e-13, 1, false}, {0.5, 0, false}, {0.5, NAN, false},
                 {0.5, 1, true}, {-0.5, 1, true},  {0.75, 1, false}, {1, 1, false}};
    for (const Case& c : cases) EXPECT_EQ(isDust(spot, c.qty, c.price), c.dust) << c.qty << " @ " << c.price;
    // The table holds the threshold in quote money: 0.75 $ is 0.000015 BTC.
    const SymbolInfo ethBtc = coin(krs, "ETH", "BTC");
    EXPECT_EQ(dustTableValue(ethBtc), settings::values.dust);   // not yet in the table
    EXPECT_EQ(dustThreshold(ethBtc), 0.75);
    EXPECT_DOUBLE_EQ(dustTableValue(ethBtc), 0.75 / 50000);
    EXPECT_TRUE(isDust(ethBtc, 1, 0.00001));    // 0.5 $
    EXPECT_FALSE(isDust(ethBtc, 1, 0.00002));   // 1 $
    // The symbol's own display setting.
    ladApplied["BNS:ETHUSDT"]["dustUsd"] = 2;
    ++ladGeneration;
    EXPECT_TRUE(isDust(spot, 1.5, 1));
    EXPECT_EQ(dustTableValue(spot), 2);
}

TEST_F(OrderRoute, DealsRemainderNegligible) {
    SymbolInfo fut = coin(bnf, "ETH", "USDT");
    fut.minQty = 0.1;
    SymbolInfo spot = coin(bns, "ETH", "USDT");
    replaceMarketRows(bnf, {fut});
    replaceMarketRows(bns, {spot});
    struct Case {
        const char* key;
        double qty, price;
        bool negligible;
    } cases[] = {
        {"BNF:NOPEUSDT", 0.01, 1, false},   // not in the catalogue
        {"BNF:ETHUSDT", 0.05, 100, true},   // below the minimum quantity, futures too
        {"BNF:ETHUSDT", 0.2, 0.01, false},  // futures: no dust
        {"BNS:ETHUSDT", 0.5, 1, true},      // 0.5 $ of 0.75 $
        {"BNS:ETHUSDT", 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dealsRemainderNegligible(c.key, c.qty, c.price), c.negligible) << c.key << " " << c.qty;
}

// What covers a position: resting non-stop orders on the closing side,
// reduce-only on futures, any on spot.
TEST_F(OrderRoute, ClosingOrderSendsWhatIsNotCovered) {
    auto order = [](bool buy, double qty, bool reduce, bool stop = false) {
        UOrder o;
        o.buy = buy;
        o.price = 101;
        o.qty = qty;
        o.reduce = reduce;
        o.stop = stop;
        return o;
    };
    struct Case {
        const char* name;
        Exch market;
        double pos, price;
        std::vector<UOrder> resting;
        const char* call;    // empty: none
        const char* entry;   // "text|error", empty: none
    } cases[] = {
        {"long, half covered", bnf, 0.9, 100, {order(false, 0.5, true)}, "limit BNF:ETHUSDT sell 100 x 0.4 reduce", ""},
        {"long, all covered", bnf, 0.9, 100, {order(false, 0.9, true)}, "",
         "Заявка на закрытие: вся позиция уже выставлена заявками|0"},
        {"below one step", bnf, 0.06, 100, {}, "",
         "Заявка на закрытие: остаток 0.06 меньше шага биржи (0.1) — продать нельзя|1"},
        {"flat", bnf, 0.04, 100, {}, "", "Заявка на закрытие: нет позиции|0"},
        {"futures: a plain sell covers nothing", bnf, 0.9, 100, {order(false, 0.5, false)},
         "limit BNF:ETHUSDT sell 100 x 0.9 reduce", ""},
        {"stops and the other side cover nothing", bnf, 0.9, 100, {order(false, 0.5, true, true), order(true, 0.5, true)},
         "limit BNF:ETHUSDT sell 100 x 0.9 reduce", ""},
        {"short", bnf, -1.25, 100, {order(true, 0.3, true)}, "limit BNF:ETHUSDT buy 100 x 0.9 reduce", ""},
        {"spot: any sell counts", bns, 0.9, 100, {order(false, 0.5, false)}, "limit BNS:ETHUSDT sell 100 x 0.4", ""},
        {"spot dust is no position", bns, 0.06, 1, {}, "", "Заявка на закрытие: нет позиции|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearJournal();
        demo.calls.clear();
        lastCloseRequestKey.clear();
        demo.posQty = c.pos;
        demo.resting = c.resting;
        const SymbolInfo s = coin(c.market, "ETH", "USDT", 0.1);
        closeOrderRequest(demo, s, c.price);
        const std::string call = c.call;
        EXPECT_EQ(demo.calls, call.empty() ? std::vector<std::string>{} : std::vector<std::string>{call});
        EXPECT_EQ(lastCloseRequestKey, call.empty() ? "" : s.key());
        const std::string entry = c.entry;
        EXPECT_EQ(journal(), entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{entry + "|" + s.key()});
    }
}

TEST_F(OrderRoute, ClosingOrderAtNoPriceSendsNothing) {
    demo.posQty = 2;
    for (double price : {0.0, -1.0, double(NAN), double(INFINITY)}) closeOrderRequest(demo, coin(bnf, "ETH", "USDT"), price);
    EXPECT_TRUE(demo.calls.empty());
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(lastCloseRequestKey.empty());
}

TEST_F(OrderRoute, LeverageChoicesEndAtTheMaximum) {
    using Five = std::array<int, 5>;
    const Five fallback{1, 5, 10, 20, 50};
    struct Case {
        int most;
        Five want;
    } cases[] = {
        {20, {2, 3, 5, 10, 20}},     {50, {5, 10, 20, 25, 50}}, {125, {25, 50, 75, 100, 125}},
        {3, {1, 1, 1, 2, 3}},        {1, {1, 1, 1, 1, 1}},      {7, {1, 2, 3, 5, 7}},
        {500, {100, 125, 150, 200, 500}}, {0, fallback},
    };
    Panel& p = ladder(coin(bnf, "ETH", "USDT"), 100, 101);
    for (const Case& c : cases) {
        demo.most = c.most;
        EXPECT_EQ(leveragePresets(p.id), c.want) << c.most;
    }
    // The serving account answers: the live one on a live market.
    conns = {conn(bnf, true, false)};
    setLiveAccountExists(true);
    live.most = 20;
    EXPECT_EQ(leveragePresets(p.id), (Five{2, 3, 5, 10, 20}));
    EXPECT_EQ(leveragePresets(p.id + 1000), fallback);   // no such panel
    p.market.reset();
    EXPECT_EQ(leveragePresets(p.id), fallback);
}

TEST_F(OrderRoute, AutoMinimumVolumeSetsTheFifthVolume) {
    auto symbolWith = [](double step, double minQty, double minValue, double last) {
        SymbolInfo s = coin(bnf, "ETH", "USDT", step);
        s.minQty = minQty;
        s.minValue = minValue;
        s.lastPrice = last;
        return s;
    };
    struct Case {
        const char* name;
        SymbolInfo s;
        double bid, ask;
        bool liveAccount;
        double fifth;
    } cases[] = {
        {"minimum order value", symbolWith(0.001, 0, 5, 0), 100, 102, false, 5.1},
        {"one minimum quantity at the mid", symbolWith(0.001, 0.1, 5, 0), 100, 102, false, 10.4},
        {"one step at the bid", symbolWith(0.2, 0, 5, 0), 100, 0, false, 20.4},
        {"last price without a book", symbolWith(1, 0, 5, 30), 0, 0, false, 30.6},
        {"no minimum order value: 5", symbolWith(0.001, 0, 0, 0), 100, 102, false, 5.1},
        {"no minimum order value: the live account's", symbolWith(0.001, 0, 0, 0), 100, 102, true, 10.2},
    };
    LiveAcc live{KeyStore{}};
    live.minNotional = [](Exch) { return 10.0; };
    LiveAcc* const savedLive = liveAcc;
    liveAcc = &live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        liveAcc = c.liveAccount ? &live : nullptr;
        Panel& p = ladder(c.s, c.bid, c.ask);
        autoMinVolume(&p);
        EXPECT_NEAR(p.volumes[4], c.fifth, 1e-9);
        EXPECT_EQ(p.volumes[0], 50);
        EXPECT_EQ(p.volumes[3], 500);
    }
    liveAcc = savedLive;
    // Left alone: the setting off, a replay panel, no market, no panel.
    ladApplied["BNF:ETHUSDT"]["minAuto"] = 0;
    Panel& off = ladder(symbolWith(0.001, 0, 5, 0), 100, 102);
    autoMinVolume(&off);
    EXPECT_EQ(off.volumes[4], 1000);
    ladApplied.clear();
    Panel& replay = ladder(symbolWith(0.001, 0, 5, 0), 100, 102);
    replay.retro = replayMark();
    autoMinVolume(&replay);
    EXPECT_EQ(replay.volumes[4], 1000);
    Panel bare;
    autoMinVolume(&bare);
    EXPECT_EQ(bare.volumes[4], 1000);
    autoMinVolume(nullptr);
}

}  // namespace
