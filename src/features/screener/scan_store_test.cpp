/*
 * Checks the price store's rules for overwriting, trimming, thinning, event contents, rejected
 * input and dollar rates. Each test that stores data builds its own ScanStore and passes times in
 * as numbers, so no real clock or shared state is involved. Results are read straight from the
 * public members without the mutex, which works because everything runs on one thread.
 */
#include "features/screener/scan_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// It lies 20 seconds into a minute and 200 seconds into a ten-minute bucket, so bucket edges do
// not line up with ages counted back from it.
constexpr std::int64_t t0 = 1700000000000;   // a whole second
constexpr std::int64_t minMs = 60000;

SymbolInfo row(Exch m, const char* symbol, const char* base, const char* quote) {
    SymbolInfo s;
    s.market = m;
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    return s;
}

// Market 0 has the code BNF, which is why the keys below start with it.
const SymbolInfo btc = row(0, "BTCUSDT", "BTC", "USDT");

std::size_t samples(ScanStore& s, const std::string& key = "BNF:BTCUSDT") {
    // count comes first because operator[] would create the instrument being asked about.
    return s.instruments.count(key) ? s.instruments[key].history.size() : 0;
}

TEST(ScanStore, TradesOfOneSecondOverwriteOnlyWithTwoSamples) {
    ScanStore s;
    s.scanAddTrade(btc, t0 + 100, 10, 1, 1, 1);
    s.scanAddTrade(btc, t0 + 400, 11, 1, 1, 1);   // one sample before: a second one
    EXPECT_EQ(samples(s), 2u);
    s.scanAddTrade(btc, t0 + 700, 12, 1, 1, 1);   // two before: the newest is overwritten
    ASSERT_EQ(samples(s), 2u);
    EXPECT_EQ(s.instruments["BNF:BTCUSDT"].history.back().price, 12);
    EXPECT_EQ(s.instruments["BNF:BTCUSDT"].history.back().timeMs, t0 + 700);
    s.scanAddTrade(btc, t0 + 1000, 13, 1, 1, 1);  // 300 ms later across the second
    EXPECT_EQ(samples(s), 3u);
    // Four trades make four events, although one of them only overwrote a sample.
    EXPECT_EQ(s.lastSeq, 4);
}

TEST(ScanStore, EventsCarryThePreviousSample) {
    ScanStore s;
    s.scanAddTrade(btc, t0, 10, 2, 1.5, 2);
    ASSERT_EQ(s.events.size(), 1u);
    const ScanStore::Event& first = s.events.front();
    EXPECT_EQ(first.prevPrice, 10);   // an empty history: its own price and time
    EXPECT_EQ(first.prevTimeMs, t0);
    // 10 x 2 x 1.5.
    EXPECT_EQ(first.usd, 30);
    EXPECT_EQ(first.side, 2);
    EXPECT_EQ(first.key, "BNF:BTCUSDT");
    s.scanAddTrade(btc, t0 + 5000, 11, 1, 1, 1);
    EXPECT_EQ(s.events.back().prevPrice, 10);
    // The second trade reports the sample of the first, not its own time.
    EXPECT_EQ(s.events.back().prevTimeMs, t0);
    EXPECT_EQ(s.events.back().seq, 2);
}

TEST(ScanStore, MinutePriceOnlyAMinuteAfterTheNewestSample) {
    ScanStore s;
    s.scanSeedPrice(btc, t0, 10, 1);
    // 59000 ms is under the 60000 ms gap, so this price is dropped; the next one meets the gap
    // exactly and is added.
    s.scanSeedPrice(btc, t0 + 59000, 11, 1);
    EXPECT_EQ(samples(s), 1u);
    s.scanSeedPrice(btc, t0 + 60000, 12, 1);
    EXPECT_EQ(samples(s), 2u);
    s.scanSeedPrice(btc, t0 + 200000, 0, 1);   // not positive: nothing
    s.scanSeedPrice(btc, t0 + 200000, std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_EQ(samples(s), 2u);
    EXPECT_TRUE(s.events.empty());   // minute prices are no trades
}

TEST(ScanStore, RetentionSpanIsTheWindowAndTwoMinutes) {
    ScanStore s;
    s.retentionMin = 15;   // 17 minutes
    // One second either side of the 17-minute edge. After the trade only the kept sample and the
    // trade's remain, too few for thinning to play a part.
    const ScanStore::Sample older{t0 - 17 * minMs - 1000, 1, 0}, kept{t0 - 17 * minMs + 1000, 2, 0};
    s.instruments["BNF:BTCUSDT"].history = {older, kept};
    s.scanAddTrade(btc, t0, 3, 1, 1, 1);
    const auto& h = s.instruments["BNF:BTCUSDT"].history;
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.front().price, 2);
}

TEST(ScanStore, OldSamplesThinToOnePerMinuteThenPerTenMinutes) {
    ScanStore s;
    // Ten hours, so that the five hours of samples are thinned but none is trimmed.
    s.retentionMin = 600;
    // The reference stays valid through the trade, since an unordered_map does not move its
    // elements when others are added.
    auto& h = s.instruments["BNF:BTCUSDT"].history;
    // A sample every 10 s from 5 hours back.
    for (std::int64_t t = t0 - 300 * minMs; t < t0; t += 10000) h.push_back({t, 1, 0});
    s.scanAddTrade(btc, t0, 2, 1, 1, 1);
    std::size_t recent = 0, perMinute = 0, perTen = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const std::int64_t age = t0 - h[i].timeMs;
        if (age <= 16 * minMs) {
            ++recent;
            continue;
        }
        // The same limit as the store's: beyond 240 minutes of age the bucket is ten minutes wide.
        const std::int64_t bucket = age > 240 * minMs ? 10 * minMs : minMs;
        (bucket == minMs ? perMinute : perTen)++;
        if (i > 0 && t0 - h[i - 1].timeMs > 16 * minMs) {
            EXPECT_NE(h[i].timeMs / bucket, h[i - 1].timeMs / bucket) << "age " << age;
        }
    }
    // Ages 10 to 960 seconds in steps of 10 are 96 samples, and the trade at age 0 makes 97.
    EXPECT_EQ(recent, 16u * 6 + 1);   // every sample of the last 16 minutes, the trade's too
    // Minutes 16 to 240 are 224 buckets; the tolerance covers those cut at either end.
    EXPECT_NEAR(static_cast<double>(perMinute), 224, 2);
    // The last hour, from 240 to 300 minutes, holds six ten-minute buckets, give or take a cut
    // one.
    EXPECT_NEAR(static_cast<double>(perTen), 6, 1);
    EXPECT_EQ(h.back().price, 2);
}

TEST(ScanStore, TheQueueHoldsTwoHundredThousandEvents) {
    ScanStore s;
    // One trade more than the queue holds pushes out the event with number 1. A second between
    // trades gives each its own sample, and trimming keeps the history short.
    for (std::int64_t i = 0; i < 200001; ++i) s.scanAddTrade(btc, t0 + i * 1000, 10, 1, 1, 1);
    EXPECT_EQ(s.events.size(), ScanStore::maxEvents);
    EXPECT_EQ(s.events.front().seq, 2);
    EXPECT_EQ(s.lastSeq, 200001);
}

TEST(ScanStore, BadTradesAreSkipped) {
    ScanStore s;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    s.scanAddTrade(btc, t0, nan, 1, 1, 1);
    s.scanAddTrade(btc, t0, inf, 1, 1, 1);
    s.scanAddTrade(btc, t0, -1, 1, 1, 1);
    s.scanAddTrade(btc, t0, 10, nan, 1, 1);
    EXPECT_EQ(s.lastSeq, 0);
    // The checks run before the map is touched, so a bad trade does not even leave an empty
    // instrument.
    EXPECT_TRUE(s.instruments.empty());
}

TEST(ScanStore, TickerQuotesArePricedThroughAStableSymbol) {
    ScanStore s;
    const Exch htx = 24;   // HXS
    const std::vector<SymbolInfo> rows = {row(htx, "ethbtc", "ETH", "BTC"), row(htx, "btcusdt", "BTC", "USDT"),
                                          row(htx, "xeur", "X", "EUR")};
    Tickers24 tickers;
    tickers["ethbtc"] = {0.05, 100, NAN};
    tickers["btcusdt"] = {40000, 5e6, NAN};
    // An unusable volume does not reject the ticker: the price is stored with a volume of 0.
    tickers["xeur"] = {2, std::numeric_limits<double>::quiet_NaN(), NAN};
    s.scanAddTickers(htx, t0, tickers, rows);
    // The quote BTC is found as the base of btcusdt, whose price becomes the rate.
    EXPECT_EQ(s.instruments["HXS:ethbtc"].usdRate, 40000);
    EXPECT_EQ(s.instruments["HXS:btcusdt"].usdRate, 1);
    EXPECT_EQ(s.instruments["HXS:xeur"].usdRate, 1);   // no stable EUR symbol
    EXPECT_EQ(s.instruments["HXS:xeur"].history.back().vol24, 0);
    EXPECT_EQ(s.instruments["HXS:ethbtc"].history.back().vol24, 100);
    // Without the BTC ticker the rate is 1; a poll within a second overwrites.
    tickers.erase("btcusdt");
    tickers["ethbtc"].last = 0.06;
    // 500 ms after the first poll, so the sample is replaced; the poll at 3000 ms is 2500 ms later
    // and adds one.
    s.scanAddTickers(htx, t0 + 500, tickers, rows);
    EXPECT_EQ(s.instruments["HXS:ethbtc"].usdRate, 1);
    ASSERT_EQ(s.instruments["HXS:ethbtc"].history.size(), 1u);
    EXPECT_EQ(s.instruments["HXS:ethbtc"].history.back().price, 0.06);
    s.scanAddTickers(htx, t0 + 3000, tickers, rows);
    EXPECT_EQ(s.instruments["HXS:ethbtc"].history.size(), 2u);
    EXPECT_TRUE(s.events.empty());
}

TEST(ScanStore, HtxIsScannedByTickers) {
    // Runs over the whole market table, so a market added later is checked as well.
    for (Exch m = 0; m < marketCount; ++m)
        EXPECT_EQ(ScanStore::fedByTrades(m), m != 23 && m != 24) << marketTable[m].code;
}

}  // namespace
