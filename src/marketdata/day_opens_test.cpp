#include "marketdata/day_opens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "core/data_folder.h"
#include "feed_fakes.h"
#include "marketdata/candles_rest.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_day_open.h"
#include "temp_data_dir.h"

namespace {

constexpr int64_t day0 = 20000 * dayMs + 5 * hourMs;

struct DayOpensFixture : ::testing::Test {
    TempDataDir dir;
    std::atomic<int64_t> wall{day0};
    std::atomic<int64_t> tick{1'000'000};
    std::atomic<int> fetches{0};
    std::function<double(const SymbolInfo&, int n)> answer = [](const SymbolInfo&, int) { return 1.5; };

    void SetUp() override {
        DayOpenHooks h;
        h.wallMs = [this] { return wall.load(); };
        h.price = [this](const SymbolInfo& s) { return answer(s, fetches++); };
        h.sleepMs = [](int64_t) {};
        setDayOpenHooks(std::move(h));
        setFeedClock({[this] { return tick.load(); }, {}, {}});
        reset();
    }
    void TearDown() override {
        waitIdle();
        reset();
        setDayOpenHooks({});
        setFeedClock({});
    }
    static void reset() {
        DayOpenState& s = dayOpenState();
        std::lock_guard lock(s.lock);
        s.dayNumber = 0;
        s.dayOpens.clear();
        s.dayAsked.clear();
        s.dayFails.clear();
        s.dayQueues.clear();
    }
    static bool waitIdle() {
        return waitUntil([] {
            DayOpenState& s = dayOpenState();
            std::lock_guard lock(s.lock);
            return s.dayWorkers.empty();
        });
    }
    static SymbolInfo sym(int market, std::string symbol) {
        SymbolInfo s;
        s.market = market;
        s.symbol = std::move(symbol);
        return s;
    }
    static void queue(const SymbolInfo& s) {
        DayOpenState& st = dayOpenState();
        std::lock_guard lock(st.lock);
        watchDayRoll();
        st.dayQueues[s.market].push_back(s);
        st.dayWorkers.insert(s.market);
    }
    std::string file() { return readFile(dataDir() + L"\\dayopen2.txt"); }
    static std::size_t lines(const std::string& t) { return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')); }
};

TEST_F(DayOpensFixture, ARunOfThreeWritesTheFileOnceAtTheEnd) {
    std::atomic<bool> fileBeforeEnd{false};
    answer = [&](const SymbolInfo&, int n) {
        if (n == 2) fileBeforeEnd = !file().empty();
        return 2.0 + n;
    };
    for (const char* s : {"A", "B", "C"}) queue(sym(0, s));
    dayOpenWorker(0);
    EXPECT_FALSE(fileBeforeEnd.load());
    const std::string t = file();
    EXPECT_EQ(lines(t), 4u);
    EXPECT_EQ(t.substr(0, t.find("\r\n")), std::to_string(day0 / dayMs));
    EXPECT_NE(t.find("BNF:B 3\r\n"), std::string::npos);
}

TEST_F(DayOpensFixture, EveryFiftiethStoredPriceWritesTheFile) {
    std::vector<std::size_t> seen(101);
    answer = [&](const SymbolInfo&, int n) {
        if (n == 50 || n == 100) seen[n] = lines(file());
        return 1.0;
    };
    for (int i = 0; i < 101; ++i) queue(sym(0, "S" + std::to_string(i)));
    dayOpenWorker(0);
    EXPECT_EQ(seen[50], 51u);    // the day line and 50 prices
    EXPECT_EQ(seen[100], 101u);
    EXPECT_EQ(lines(file()), 102u);
}

TEST_F(DayOpensFixture, PriceFetchedAfterMidnightIsDroppedWithoutAFailure) {
    answer = [&](const SymbolInfo&, int) {
        wall += dayMs;
        return 5.0;
    };
    queue(sym(0, "A"));
    dayOpenWorker(0);
    DayOpenState& s = dayOpenState();
    std::lock_guard lock(s.lock);
    EXPECT_TRUE(s.dayOpens.empty());
    EXPECT_TRUE(s.dayFails.empty());
}

TEST_F(DayOpensFixture, TwoQueuedCopiesAreFetchedTwice) {
    queue(sym(0, "A"));
    queue(sym(0, "A"));
    dayOpenWorker(0);
    EXPECT_EQ(fetches.load(), 2);
}

TEST_F(DayOpensFixture, FailuresWaitTenMinutesAndEndAfterThree) {
    answer = [](const SymbolInfo&, int n) -> double {
        if (n == 1) throw std::runtime_error("x");
        return NAN;
    };
    const SymbolInfo a = sym(22, "XBTUSD");
    auto askAndWait = [&] {
        askDayOpen(a);
        ASSERT_TRUE(waitIdle());
    };
    askAndWait();
    EXPECT_EQ(fetches.load(), 1);
    askAndWait();                       // before its next try: not queued
    EXPECT_EQ(fetches.load(), 1);
    for (int i = 0; i < 4; ++i) {
        tick += dayOpenRetryMs;
        askAndWait();
    }
    EXPECT_EQ(fetches.load(), 3);       // the third failure was the last of the day
    {
        DayOpenState& s = dayOpenState();
        std::lock_guard lock(s.lock);
        EXPECT_EQ(s.dayFails["KRS:XBTUSD"].count, 3);
    }
    wall += dayMs;                      // a new UTC day asks again
    askAndWait();
    EXPECT_EQ(fetches.load(), 4);
}

TEST_F(DayOpensFixture, AStoredPriceIsNotAskedAgain) {
    const SymbolInfo a = sym(0, "A");
    askDayOpen(a);
    ASSERT_TRUE(waitIdle());
    askDayOpen(a);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(fetches.load(), 1);
    DayOpenState& s = dayOpenState();
    std::lock_guard lock(s.lock);
    EXPECT_EQ(s.dayOpens["BNF:A"], 1.5);
}

}  // namespace
