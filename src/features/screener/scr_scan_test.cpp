#include "features/screener/scr_scan.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t t0 = 1700000000000;
constexpr std::int64_t secMs = 1000, minMs = 60000;

SymbolInfo coin(Exch m, const char* symbol, const char* quote = "USDT") {
    SymbolInfo s;
    s.market = m;
    s.symbol = symbol;
    s.base = symbol;
    s.quote = quote;
    return s;
}

ScrTemplate tpl(int direction, double threshold, std::set<std::int32_t> markets = {0}) {
    ScrTemplate t;
    t.name = "T";
    t.direction = direction;
    t.thresholdPct = threshold;
    t.windowMin = 1;
    t.markets = std::move(markets);
    return t;
}

// A history with one sample a window ago at 100, then a trade at `price`.
void moveTo(ScanStore& s, const SymbolInfo& c, double price, std::int64_t at = t0) {
    s.scanAddTrade(c, at - minMs, 100, 1, 1, 1);
    s.scanAddTrade(c, at, price, 1, 1, 1);
}

TEST(ScrScan, DirectionAndThreshold) {
    struct Case {
        int direction;
        double change;
        bool signals;
    };
    const Case cases[] = {{2, -3.0, true}, {2, 5, false},  {2, -2.9, false}, {1, 3, true},
                          {1, -5, false},  {0, -3.5, true}, {0, 3.5, true},  {0, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " " + std::to_string(c.change));
        ScanStore s;
        moveTo(s, coin(0, "A"), 100 * (1 + c.change / 100));
        std::int64_t seq = 0;
        ScrSignals sig;
        const auto fresh = scrScanTrades(s, tpl(c.direction, 3), t0, seq, sig);
        EXPECT_EQ(fresh.size(), c.signals ? 1u : 0u);
        EXPECT_EQ(seq, 2);
        if (c.signals) {
            EXPECT_NEAR(sig["BNF:A"].changePct, c.change, 1e-9);
        }
    }
}

// A trade 2 s after the previous sample counts the larger of the window's
// change and the step from the previous price; 90 s after, only the window's.
TEST(ScrScan, RecentPreviousSampleCountsTheLargerChange) {
    const SymbolInfo a = coin(0, "A");
    {
        ScanStore s;
        s.scanAddTrade(a, t0 - minMs, 100, 1, 1, 1);   // the window's reference
        s.scanAddTrade(a, t0 - 2 * secMs, 103, 1, 1, 1);
        s.scanAddTrade(a, t0, 99, 1, 1, 1);            // -1 % on the window, -3.9 % on the step
        std::int64_t seq = 2;
        ScrSignals sig;
        ASSERT_EQ(scrScanTrades(s, tpl(0, 3), t0, seq, sig).size(), 1u);
        EXPECT_NEAR(sig["BNF:A"].changePct, (99.0 / 103 - 1) * 100, 1e-9);
    }
    {
        // The previous sample is beyond the window and its slack: the window
        // has no reference, and the +10 % step from it does not count.
        ScanStore s;
        s.scanAddTrade(a, t0 - 150 * secMs, 100, 1, 1, 1);
        s.scanAddTrade(a, t0, 110, 1, 1, 1);
        std::int64_t seq = 1;
        ScrSignals sig;
        EXPECT_TRUE(scrScanTrades(s, tpl(0, 3), t0, seq, sig).empty());
        // 90 s after it: the previous sample is the window's reference.
        ScanStore s2;
        s2.scanAddTrade(a, t0 - 90 * secMs, 100, 1, 1, 1);
        s2.scanAddTrade(a, t0, 104, 1, 1, 1);
        seq = 1;
        ASSERT_EQ(scrScanTrades(s2, tpl(0, 3), t0, seq, sig).size(), 1u);
        EXPECT_NEAR(sig["BNF:A"].changePct, 4, 1e-9);
    }
}

TEST(ScrScan, WindowReference) {
    std::deque<ScanStore::Sample> h = {{t0 - 100 * secMs, 1, 0}, {t0 - 70 * secMs, 2, 0},
                                       {t0 - 60 * secMs, 3, 0},  {t0 - 30 * secMs, 4, 0},
                                       {t0, 5, 0}};
    const std::int64_t w = minMs;
    EXPECT_EQ(scrWindowRef(h, t0, w, true)->price, 3);   // the last at or before t - window
    h.erase(h.begin() + 1, h.begin() + 3);
    // Older than t - window - 30 s only: the first one inside the window.
    EXPECT_EQ(scrWindowRef(h, t0, w, true)->price, 4);
    // The trade's own sample never serves.
    const std::deque<ScanStore::Sample> own = {{t0, 5, 0}};
    EXPECT_EQ(scrWindowRef(own, t0, w, true), nullptr);
    EXPECT_EQ(scrWindowRef(own, t0, w, false)->price, 5);
    EXPECT_EQ(scrWindowRef({}, t0, w, false), nullptr);
}

TEST(ScrScan, FiltersOfMarketQuoteAndVolume) {
    ScanStore s;
    moveTo(s, coin(0, "A"), 110);
    moveTo(s, coin(1, "B"), 110);            // another market
    moveTo(s, coin(0, "C", "BTC"), 110);     // another quote
    ScrTemplate t = tpl(0, 3);
    t.quotes = {"USDT"};
    t.minVolumeUsd = 100;                    // each trade is worth 110 $ (100 $ for the first)
    std::int64_t seq = 0;
    ScrSignals sig;
    const auto fresh = scrScanTrades(s, t, t0, seq, sig);
    EXPECT_EQ(fresh, (std::vector<std::string>{"BNF:A"}));
    EXPECT_EQ(sig["BNF:A"].volumeUsd, 110);
    EXPECT_EQ(seq, 6);
}

TEST(ScrScan, ConfirmationExtendsWithoutAnnouncing) {
    ScanStore s;
    const SymbolInfo a = coin(0, "A");
    moveTo(s, a, 105);
    ScrTemplate t = tpl(0, 3);
    t.lifetimeSec = 20;
    std::int64_t seq = 0;
    ScrSignals sig;
    ASSERT_EQ(scrScanTrades(s, t, t0, seq, sig).size(), 1u);
    EXPECT_EQ(sig["BNF:A"].firstSeenMs, t0);
    EXPECT_EQ(sig["BNF:A"].delayMs, 0);
    s.scanAddTrade(a, t0 + 10 * secMs, 106, 1, 1, 1);
    EXPECT_TRUE(scrScanTrades(s, t, t0 + 10 * secMs, seq, sig).empty());   // confirmed: not new
    EXPECT_EQ(sig["BNF:A"].firstSeenMs, t0);
    EXPECT_EQ(sig["BNF:A"].expiresMs, t0 + 30 * secMs);
    // Not confirmed: gone after its life; the next hit is new again.
    EXPECT_TRUE(scrScanTrades(s, t, t0 + 31 * secMs, seq, sig).empty());
    EXPECT_TRUE(sig.empty());
    s.scanAddTrade(a, t0 + 32 * secMs, 110, 1, 1, 1);
    EXPECT_EQ(scrScanTrades(s, t, t0 + 33 * secMs, seq, sig).size(), 1u);
    EXPECT_EQ(sig["BNF:A"].firstSeenMs, t0 + 33 * secMs);
    EXPECT_EQ(sig["BNF:A"].delayMs, secMs);
}

TEST(ScrScan, LifetimeLimits) {
    const std::pair<int, std::int64_t> cases[] = {{0, 1000}, {1, 1000}, {2, 2000}, {3599, 3599000},
                                                  {3600, 3600000}, {99999, 3600000}};
    for (const auto& [sec, ms] : cases) {
        ScrTemplate t;
        t.lifetimeSec = sec;
        EXPECT_EQ(scrLifetimeMs(t), ms) << sec;
    }
}

TEST(ScrScan, BeepFromTheSoundThreshold) {
    for (const auto& [change, beep] : {std::pair{-4.0, false}, std::pair{-6.0, true}}) {
        ScanStore s;
        moveTo(s, coin(0, "A"), 100 + change);
        ScrTemplate t = tpl(0, 3);
        t.soundFromPct = 5;
        std::int64_t seq = 0;
        ScrSignals sig;
        ASSERT_EQ(scrScanTrades(s, t, t0, seq, sig).size(), 1u);
        EXPECT_EQ(sig["BNF:A"].beep, beep) << change;
    }
}

// The trade scan only looks at events it has not seen; a seq before the
// queue's start (events dropped) starts at its front.
TEST(ScrScan, OnlyUnseenEvents) {
    ScanStore s;
    moveTo(s, coin(0, "A"), 110);
    std::int64_t seq = 2;
    ScrSignals sig;
    EXPECT_TRUE(scrScanTrades(s, tpl(0, 3), t0, seq, sig).empty());
    EXPECT_EQ(seq, 2);
    s.events.pop_front();
    seq = -5;
    EXPECT_EQ(scrScanTrades(s, tpl(0, 3), t0, seq, sig).size(), 1u);
}

TEST(ScrScan, TickerScan) {
    const Exch htx = 24;
    ScanStore s;
    ScanStore::Sym& a = s.instruments["HXS:a"];
    a.info = coin(htx, "a");
    a.usdRate = 2;
    a.history = {{t0 - minMs, 100, 1000}, {t0, 104, 1500}};
    ScanStore::Sym& old = s.instruments["HXS:old"];
    old.info = coin(htx, "old");
    old.history = {{t0 - 2 * minMs - secMs, 100, 0}, {t0 - 61 * secMs, 110, 0}};
    ScanStore::Sym& single = s.instruments["HXS:single"];
    single.info = coin(htx, "single");
    single.history = {{t0, 100, 0}};
    ScanStore::Sym& traded = s.instruments["BNF:x"];   // a trade-stream market: not here
    traded.info = coin(0, "x");
    traded.history = {{t0 - minMs, 100, 0}, {t0, 110, 0}};
    ScrTemplate t = tpl(0, 3, {0, htx});
    t.minVolumeUsd = 1000;   // 500 of growth at 2 $ a unit
    ScrSignals sig;
    EXPECT_EQ(scrScanTickers(s, t, t0 + 1000, sig), (std::vector<std::string>{"HXS:a"}));
    EXPECT_EQ(sig["HXS:a"].volumeUsd, 1000);
    EXPECT_EQ(sig["HXS:a"].delayMs, -1);
    EXPECT_NEAR(sig["HXS:a"].changePct, 4, 1e-9);
    t.minVolumeUsd = 1001;
    ScrSignals none;
    EXPECT_TRUE(scrScanTickers(s, t, t0 + 1000, none).empty());
}

}  // namespace
