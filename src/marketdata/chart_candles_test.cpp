#include "marketdata/chart_candles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

std::vector<Candle> series(int64_t firstOpenMs, std::size_t n, int64_t stepMs = 60000) {
    std::vector<Candle> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].openMs = firstOpenMs + static_cast<int64_t>(i) * stepMs;
        out[i].close = 100 + static_cast<double>(i);
    }
    return out;
}

struct ChartCandles : ::testing::Test {
    std::shared_ptr<Market> m;
    SymbolInfo info;
    void SetUp() override {
        info.market = 0;
        info.symbol = "BTCUSDT";
        m = std::make_shared<Market>(info);
    }
    void TearDown() override { setCandleLoader({}); }
    std::vector<Candle> list(int minutes) {
        std::lock_guard lock(m->mu);
        return m->candles[minutes];
    }
    int32_t hist(int minutes) {
        std::lock_guard lock(m->mu);
        return m->candleHist[minutes];
    }
};

TEST_F(ChartCandles, NewestCandlesReplaceTheListOnTheirOwnThread) {
    {
        std::lock_guard lock(m->mu);
        m->candles[5] = series(0, 3);
    }
    setCandleLoader([](const SymbolInfo& s, int minutes, int count, int64_t endMs) {
        EXPECT_EQ(s.symbol, "BTCUSDT");
        EXPECT_EQ(minutes, 5);
        EXPECT_EQ(count, chartBatch);
        EXPECT_LT(endMs, 1);
        return series(1'000'000, 2);
    });
    const uint32_t v = m->version.load();
    chartCandles(m, 5);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m->version.load() == v && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(list(5).size(), 2u);
    EXPECT_EQ(list(5).front().openMs, 1'000'000);
}

TEST_F(ChartCandles, AFailedLoadKeepsTheListTheChartShows) {
    {
        std::lock_guard lock(m->mu);
        m->candles[5] = series(0, 3);
    }
    setCandleLoader([](const SymbolInfo&, int, int, int64_t) -> std::vector<Candle> {
        throw std::runtime_error("HTTP 502: bad gateway");
    });
    const uint32_t v = m->version.load();
    loadChartCandles(*m, 5, info);
    EXPECT_EQ(list(5).size(), 3u);
    EXPECT_EQ(m->version.load(), v);
}

TEST_F(ChartCandles, OlderCandlesGoInFrontOnlyOfTheListTheyWereAskedFor) {
    constexpr int64_t minute = 60000;
    constexpr std::size_t maxCandles = chartMaxBytes / sizeof(Candle);
    struct Case {
        const char* name;
        std::size_t had;            // candles in the list, the first opening at T
        bool reloaded;              // the list's first candle is no longer T
        std::size_t loaded;         // candles before T the exchange gave
        bool withT;                 // the answer also holds candle T
        bool throws;
        std::size_t wantSize;
        HistState wantHist;
    };
    const Case cases[] = {
        {"older candles in front", 10, false, 5, false, false, 15, HistState::More},
        {"candle T is not doubled", 10, false, 5, true, false, 15, HistState::More},
        {"reloaded meanwhile: dropped, may ask again", 10, true, 5, false, false, 10, HistState::More},
        {"no older candles", 10, false, 0, false, false, 10, HistState::None},
        {"only candle T: nothing older", 10, false, 0, true, false, 10, HistState::None},
        {"a failed request", 10, false, 5, false, true, 10, HistState::None},
        {"reaching the maximum stops history", maxCandles - 1000, false, 1000, false, false, maxCandles,
         HistState::None},
        {"one short of it does not", maxCandles - 1000, false, 999, false, false, maxCandles - 1, HistState::More},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t t = 10'000 * minute * 100;
        {
            std::lock_guard lock(m->mu);
            m->candles[1] = series(c.reloaded ? t + minute : t, c.had);
            m->candleHist[1] = static_cast<int32_t>(HistState::Loading);
        }
        setCandleLoader([&](const SymbolInfo&, int minutes, int, int64_t endMs) -> std::vector<Candle> {
            EXPECT_EQ(minutes, 1);
            EXPECT_EQ(endMs, t);
            if (c.throws) throw std::runtime_error("no route");
            return series(t - static_cast<int64_t>(c.loaded) * minute, c.loaded + (c.withT ? 1 : 0));
        });
        const uint32_t v = m->version.load();
        loadMoreCandles(*m, 1, info, t);
        const std::vector<Candle> got = list(1);
        EXPECT_EQ(got.size(), c.wantSize);
        EXPECT_EQ(hist(1), static_cast<int32_t>(c.wantHist));
        EXPECT_EQ(m->version.load(), v + 1);
        for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].openMs, got[i].openMs) << i;
    }
}

}  // namespace
