/*
 * Checks how trades from the tape are folded into a candle series and when loads are started. The
 * ChartTape tests call mergeTape on plain vectors and need no market or threads. The ChartLoads
 * tests swap in a loader that records its requests, drive chartSeries and olderTrigger, and wait
 * for the market's version to change before they look at the result. They read the market's series
 * and history codes under its mutex, because loads write them from other threads.
 */
#include "ladder/chart_series.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/market.h"
#include "marketdata/chart_candles.h"

namespace {

constexpr std::int64_t minute = 60000;

Trade tradeAt(std::int64_t ms, double price, double qty = 1) {
    Trade t;
    t.timeMs = ms;
    t.price = price;
    t.qty = qty;
    return t;
}

std::vector<Candle> candlesFrom(std::int64_t firstMs, std::size_t n) {
    std::vector<Candle> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = {firstMs + static_cast<std::int64_t>(i) * minute, 10, 11, 9, 10, 1};
    return out;
}

TEST(ChartTape, ATradeOnAPeriodBoundaryOpensACandleThere) {
    std::vector<Candle> s;
    // The first trade is at 299999 ms, the last millisecond of the period that starts at 240000,
    // and the second at exactly 300000, so one millisecond splits them into two candles.
    const Trade tape[] = {tradeAt(5 * minute - 1, 100, 2), tradeAt(5 * minute, 101, 3)};
    mergeTape(s, tape, minute);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].openMs, 4 * minute);
    EXPECT_EQ(s[1].openMs, 5 * minute);
    EXPECT_DOUBLE_EQ(s[0].volume, 2);
    EXPECT_DOUBLE_EQ(s[1].open, 101);
    EXPECT_DOUBLE_EQ(s[1].volume, 3);
}

TEST(ChartTape, OlderTradesChangeNothingAndTheLastPeriodsTradesUpdateItsCandle) {
    std::vector<Candle> s = candlesFrom(10 * minute, 2);   // the last opens at 11 minutes
    // Price 500 falls in the earlier candle, 1000 before both, and the NaN price is unusable, so
    // only 12.5 and 8 count: the volume becomes 1 + 2 + 1 = 4.
    const Trade tape[] = {tradeAt(10 * minute + 5, 500), tradeAt(11 * minute + 10, 12.5, 2),
                          tradeAt(11 * minute + 20, 8, 1), tradeAt(0, 1000), tradeAt(11 * minute + 30, NAN)};
    mergeTape(s, tape, minute);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[0].high, 11);
    EXPECT_DOUBLE_EQ(s[1].high, 12.5);
    EXPECT_DOUBLE_EQ(s[1].low, 8);
    EXPECT_DOUBLE_EQ(s[1].close, 8);
    EXPECT_DOUBLE_EQ(s[1].volume, 4);
}

struct ChartLoads : ::testing::Test {
    std::shared_ptr<Market> m = std::make_shared<Market>();
    std::mutex mu;
    std::vector<std::int64_t> ends;   // the end of each load asked
    std::vector<Candle> batch;        // what a load returns
    std::atomic<bool> hold{false};    // a load waits while set

    void SetUp() override {
        m->info.symbol = "BTCUSDT";
        // The loader captures this, so TearDown must replace it before the fixture is gone. It
        // waits on hold before taking mu, so loads() is not blocked meanwhile.
        setCandleLoader([this](const SymbolInfo&, int, int, std::int64_t endMs) {
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(mu);
            ends.push_back(endMs);
            return batch;
        });
    }
    void TearDown() override { setCandleLoader({}); }
    void waitVersion(std::uint32_t was) {
        // The caller must read the version before it starts the load, or a quick load would be
        // missed. A timeout fails nothing by itself; the checks after it decide.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m->version.load() == was && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::size_t loads() {
        std::lock_guard<std::mutex> lock(mu);
        return ends.size();
    }
    std::int32_t hist(int tf) {
        std::lock_guard<std::mutex> lock(m->mu);
        // count comes first because operator[] would add an entry; -1 stands for no entry. The
        // caller must not hold m->mu, which is locked here.
        return m->candleHist.count(tf) ? m->candleHist[tf] : -1;
    }
};

TEST_F(ChartLoads, TheFirstPaintStartsOneLoadAndShowsLoadingUntilCandlesOrTradesExist) {
    std::vector<Candle> out;
    const std::uint32_t was = m->version.load();
    EXPECT_EQ(chartSeries(m, 5, out), Series::Loading);
    waitVersion(was);
    EXPECT_EQ(loads(), 1u);
    EXPECT_EQ(chartSeries(m, 5, out), Series::Loading);   // the load stored nothing: no second one
    EXPECT_EQ(loads(), 1u);

    std::vector<Trade> tape;
    for (int i = 0; i < 10; ++i) tape.push_back(tradeAt(5 * minute * (i < 6 ? 1 : 2) + i, 100 + i));
    m->addTrades(tape);
    ASSERT_EQ(chartSeries(m, 5, out), Series::Ready);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].openMs, 5 * minute);
    EXPECT_EQ(out[1].openMs, 10 * minute);
    EXPECT_DOUBLE_EQ(out[1].close, 109);
    EXPECT_EQ(loads(), 1u);
    std::lock_guard<std::mutex> lock(m->mu);
    EXPECT_TRUE(m->candles[5].empty());   // the merge works on the copy
}

TEST_F(ChartLoads, AFirstIndexOf49StartsOneOlderLoadAndASecondTriggerNone) {
    {
        std::lock_guard<std::mutex> lock(m->mu);
        m->candles[1] = candlesFrom(100 * minute, 60);
    }
    olderTrigger(m, 1, 50);
    EXPECT_EQ(hist(1), -1);
    batch = candlesFrom(40 * minute, 60);
    const std::uint32_t was = m->version.load();
    // Holding the loader keeps the first load running when the second trigger comes; once finished
    // it leaves code 0, and another load could start.
    hold = true;
    olderTrigger(m, 1, 49);
    EXPECT_EQ(hist(1), 1);
    olderTrigger(m, 1, 3);   // a second paint while it runs
    hold = false;
    waitVersion(was);
    ASSERT_EQ(loads(), 1u);
    // The request ends where the oldest candle opens; the batch covers minutes 40 to 99 and joins
    // on without a gap.
    EXPECT_EQ(ends[0], 100 * minute);
    std::lock_guard<std::mutex> lock(m->mu);
    EXPECT_EQ(m->candles[1].size(), 120u);
    EXPECT_EQ(m->candleHist[1], 0);
}

TEST_F(ChartLoads, At20000CandlesABatchIsStillInsertedAndNoLaterRequestFollows) {
    {
        std::lock_guard<std::mutex> lock(m->mu);
        m->candles[1] = candlesFrom(2000 * minute, 20000);
    }
    batch = candlesFrom(1000 * minute, 1000);
    const std::uint32_t was = m->version.load();
    olderTrigger(m, 1, 0);
    waitVersion(was);
    EXPECT_EQ(hist(1), 2);
    {
        std::lock_guard<std::mutex> lock(m->mu);
        EXPECT_EQ(m->candles[1].size(), 21000u);
    }
    olderTrigger(m, 1, 0);
    EXPECT_EQ(loads(), 1u);
    EXPECT_EQ(hist(1), 2);
}

TEST_F(ChartLoads, NothingLoadedAsksForNoOlderCandles) {
    olderTrigger(m, 1, 0);
    {
        std::lock_guard<std::mutex> lock(m->mu);
        // operator[] stores an empty series, so the second trigger meets an empty one instead of a
        // missing one.
        m->candles[1];
    }
    olderTrigger(m, 1, 0);
    EXPECT_EQ(loads(), 0u);
    EXPECT_EQ(hist(1), -1);
}

}  // namespace
