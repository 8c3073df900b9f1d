#include "marketdata/feed_day_open.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "core/market.h"
#include "feed_fakes.h"
#include "marketdata/candles_rest.h"
#include "marketdata/feed.h"

namespace {

constexpr int64_t day0 = 20000 * dayMs;   // a UTC midnight

Candle candle(int64_t openMs, double open) {
    Candle c;
    c.openMs = openMs;
    c.open = open;
    return c;
}

TEST(DayOpenRule, Cases) {
    struct Case {
        const char* name;
        int64_t now;
        std::vector<Candle> hourly, daily;
        double want;
        int hourCount;
        bool asksDaily;
    };
    const Case cases[] = {
        {"00:30 asks 3 hourly, midnight candle", day0 + 30 * 60000,
         {candle(day0 - hourMs, 1), candle(day0, 2)}, {}, 2, 3, false},
        {"13:10 asks 15 hourly", day0 + 13 * hourMs + 10 * 60000, {candle(day0, 4)}, {}, 4, 15, false},
        {"no midnight hourly: newest daily within 12 h", day0 + 5 * hourMs, {candle(day0 + hourMs, 9)},
         {candle(day0 - dayMs, 7), candle(day0 + 11 * hourMs, 8)}, 8, 7, true},
        {"daily of the day before is 24 h away", day0 + 5 * hourMs, {}, {candle(day0 - dayMs, 7)}, NAN, 7, true},
        {"daily exactly 12 h away counts", day0 + hourMs, {}, {candle(day0 - dayOpenNearMs, 6)}, 6, 3, true},
        {"nothing", day0 + hourMs, {}, {}, NAN, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> asked;
        double got = dayOpenFrom(
            [&](int minutes, int count) {
                asked.emplace_back(minutes, count);
                return minutes == 60 ? c.hourly : c.daily;
            },
            c.now);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, c.want);
        }
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0], std::make_pair(60, c.hourCount));
        EXPECT_EQ(asked.size(), c.asksDaily ? 2u : 1u);
        if (c.asksDaily) EXPECT_EQ(asked[1], std::make_pair(1440, 2));
    }
}

struct BareFeed final : Feed {
    using Feed::Feed;
};

// A wall clock that the thread's waits move on; the price answers come from
// a script and every fetch notes the wall time it ran at.
struct DayThreadFixture : ::testing::Test {
    std::atomic<int64_t> wall{day0 + hourMs};
    std::atomic<int> steps{0};
    std::atomic<int> stepsAfterStop{0};
    std::atomic<Feed*> stopAt{nullptr};
    std::atomic<int> stopAtStep{-1};
    std::mutex mu;
    std::vector<int64_t> fetchedAt;
    std::vector<int64_t> stepMs;
    std::function<double(int call)> answer = [](int) { return NAN; };

    void SetUp() override {
        DayOpenHooks h;
        h.wallMs = [this] { return wall.load(); };
        h.price = [this](const SymbolInfo&) {
            int n;
            {
                std::lock_guard lock(mu);
                fetchedAt.push_back(wall.load());
                n = static_cast<int>(fetchedAt.size()) - 1;
            }
            return answer(n);
        };
        h.sleepMs = [this](int64_t ms) {
            {
                std::lock_guard lock(mu);
                stepMs.push_back(ms);
            }
            // A test that stops the feed at a step holds the thread until it
            // has published the feed (the thread starts in its constructor).
            Feed* f = stopAt.load();
            while (!f && stopAtStep.load() > 0) {
                std::this_thread::yield();
                f = stopAt.load();
            }
            if (f && f->stop.load()) ++stepsAfterStop;
            if (++steps == stopAtStep.load() && f) f->stop = true;
            wall += ms;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
        setDayOpenHooks(std::move(h));
    }
    void TearDown() override { setDayOpenHooks({}); }
    int fetches() {
        std::lock_guard lock(mu);
        return static_cast<int>(fetchedAt.size());
    }
    static double dayOpenOf(Market& m) {
        std::lock_guard lock(m.mu);
        return m.dayOpen;
    }
};

TEST_F(DayThreadFixture, RetriesUntilAPriceAndWaitsLongerEachTime) {
    answer = [](int n) { return n < 5 ? NAN : (n == 5 ? 0.0 : 42.5); };
    auto m = std::make_shared<Market>();
    auto f = std::make_unique<BareFeed>(m);
    ASSERT_TRUE(waitUntil([&] { return dayOpenOf(*m) == 42.5; }));
    std::vector<int64_t> at;
    {
        std::lock_guard lock(mu);
        at = fetchedAt;
    }
    ASSERT_GE(at.size(), 7u);
    const int64_t waits[] = {5000, 5000, 30000, 30000, 60000, 60000};   // a zero open counts as none
    for (int i = 0; i < 6; ++i) EXPECT_EQ(at[i + 1] - at[i], waits[i]) << "after attempt " << i;
    f.reset();
    EXPECT_GE(fetches(), 7);
}

TEST_F(DayThreadFixture, DayChangeDuringAWaitStoresNaNAndSearchesAtOnce) {
    wall = day0 + dayMs - 2000;   // two seconds to midnight
    auto m = std::make_shared<Market>();
    {
        std::lock_guard lock(m->mu);
        m->dayOpen = 9;           // yesterday's
    }
    std::atomic<bool> nanAtNewDay{false};
    answer = [&](int n) {
        if (n == 1) nanAtNewDay = std::isnan(dayOpenOf(*m));
        return n < 2 ? NAN : 3.0;
    };
    auto f = std::make_unique<BareFeed>(m);
    ASSERT_TRUE(waitUntil([&] { return dayOpenOf(*m) == 3.0; }));
    f.reset();
    EXPECT_TRUE(nanAtNewDay.load());   // yesterday's open was not left standing
    std::lock_guard lock(mu);
    ASSERT_GE(fetchedAt.size(), 3u);
    EXPECT_EQ(fetchedAt[0], day0 + dayMs - 2000);
    EXPECT_EQ(fetchedAt[1], day0 + dayMs);   // the new day's first attempt, without finishing the 5 s wait
    EXPECT_EQ(fetchedAt[2], day0 + dayMs + 5000);
}

TEST_F(DayThreadFixture, StopDuringALongWaitEndsTheThreadWithinOneStep) {
    auto m = std::make_shared<Market>();
    std::unique_ptr<BareFeed> f;
    // In the 60 s wait after the fifth attempt: 50 + 50 + 300 + 300 steps before it.
    stopAtStep = 700 + 123;
    f = std::make_unique<BareFeed>(m);
    stopAt = f.get();
    ASSERT_TRUE(waitUntil([&] { return steps.load() >= 823; }));
    f.reset();   // joins the thread
    EXPECT_EQ(steps.load(), 823);
    EXPECT_EQ(stepsAfterStop.load(), 0);
    EXPECT_TRUE(std::isnan(m->dayOpen));
    EXPECT_EQ(fetches(), 5);
}

}  // namespace
