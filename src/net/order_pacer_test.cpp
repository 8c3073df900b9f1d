#include "net/order_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mono_clock.h"
#include "net/exchanges.h"
#include "net/host_limits.h"

namespace {

// A clock that only moves when a caller sleeps.
struct FakeTime {
    std::atomic<int64_t> now{1000};
    LimitClock clock() {
        return {[this] { return now.load(); }, [this](int64_t ms) { now.fetch_add(ms); }, {}};
    }
};

constexpr const char* anyPath[] = {"/order"};

// At most `orders` leave times in any window of `ms` (the pacer's held length).
::testing::AssertionResult keeps(std::vector<int64_t> at, const OrderWindow& w) {
    std::sort(at.begin(), at.end());
    const std::size_t n = static_cast<std::size_t>(w.orders);
    for (std::size_t i = n; i < at.size(); ++i)
        if (at[i] - at[i - n] < OrderPacer::heldMs(w.ms))
            return ::testing::AssertionFailure() << "requests " << i - n << " and " << i << " left " << at[i] - at[i - n]
                                                 << " ms apart, window " << w.orders << " per " << w.ms << " ms";
    return ::testing::AssertionSuccess();
}

TEST(OrderPacer, ABurstLeavesAtTheLimitsPaceInItsOrder) {
    struct Case {
        OrderPace pace;
        int burst;
    };
    const Case cases[] = {
        {{"one window", MarketKind::Futures, anyPath, {{10, 1000}}}, 30},
        {{"two windows", MarketKind::Futures, anyPath, {{5, 1000}, {8, 10000}}}, 24},
        {{"slow", MarketKind::Spot, anyPath, {{1, 500}}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pace.name);
        FakeTime t;
        OrderPacer pacer(t.clock());
        std::vector<int64_t> at;
        for (int i = 0; i < c.burst; ++i) {
            const int64_t left = pacer.pass(c.pace, "key");
            EXPECT_EQ(t.now.load(), left) << "left before its time";
            at.push_back(t.now.load());
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
        for (const OrderWindow& w : c.pace.windows)
            if (w.orders > 0) EXPECT_TRUE(keeps(at, w));
        // Under the limit nothing waits.
        const OrderWindow& first = c.pace.windows[0];
        EXPECT_EQ(at[static_cast<std::size_t>(first.orders) - 1], at[0]);
        EXPECT_GT(at.back(), at[0]);
    }
}

TEST(OrderPacer, KeysAndPacesCountApartAndOffCountsNothing) {
    FakeTime t;
    OrderPacer pacer(t.clock());
    const OrderPace a{"a", MarketKind::Futures, anyPath, {{2, 1000}}};
    const OrderPace b{"b", MarketKind::Futures, anyPath, {{2, 1000}}};
    EXPECT_EQ(pacer.pass(a, "k1"), 1000);
    EXPECT_EQ(pacer.pass(a, "k1"), 1000);
    EXPECT_EQ(pacer.pass(a, "k2"), 1000);
    EXPECT_EQ(pacer.pass(b, "k1"), 1000);
    pacer.setEnabled(false);
    EXPECT_EQ(pacer.pass(a, "k1"), 1000);
    pacer.setEnabled(true);
    EXPECT_EQ(pacer.pass(a, "k1"), 1000 + OrderPacer::heldMs(1000));
}

TEST(OrderPacer, ThreadsTogetherKeepTheLimitAndEachRequestLeavesOnce) {
    FakeTime t;
    OrderPacer pacer(t.clock());
    const OrderPace pace{"threads", MarketKind::Futures, anyPath, {{4, 1000}, {10, 5000}}};
    std::mutex mu;
    std::vector<int64_t> slots;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                const int64_t left = pacer.pass(pace, "key");
                EXPECT_GE(t.now.load(), left) << "left before its time";
                std::lock_guard<std::mutex> lock(mu);
                slots.push_back(left);
            }
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(slots.size(), 60u);
    EXPECT_TRUE(keeps(slots, pace.windows[0]));
    EXPECT_TRUE(keeps(slots, pace.windows[1]));
}

TEST(OrderPacer, AHoldKeepsEveryRequestUntilItEnds) {
    FakeTime t;
    OrderPacer pacer(t.clock());
    const OrderPace pace{"hold", MarketKind::Futures, anyPath, {{10, 1000}}};
    pacer.holdFor(pace, "key", 700);
    EXPECT_EQ(pacer.pass(pace, "other"), 1000);
    EXPECT_EQ(pacer.pass(pace, "key"), 1700);
    EXPECT_EQ(pacer.pass(pace, "key"), 1700);
}

TEST(OrderPacer, PlacesAmendsAndCancelsAreFoundByTheirPaths) {
    struct Case {
        const char* method;
        const char* host;
        const char* path;
        const char* pace;  // nullptr: not an order request
    };
    const Case cases[] = {
        {"POST", "fapi.binance.com", "/fapi/v1/order?symbol=BTCUSDT", "BN futures"},
        {"DELETE", "fapi.binance.com", "/fapi/v1/allOpenOrders?symbol=BTCUSDT", "BN futures"},
        {"GET", "fapi.binance.com", "/fapi/v1/openOrders", nullptr},
        {"POST", "fapi.binance.com", "/fapi/v1/leverage", nullptr},
        {"POST", "api.binance.com", "/api/v3/order", "BN spot"},
        {"POST", "fapi.asterdex.com", "/fapi/v1/order", "AS futures"},
        {"POST", "api.bybit.com", "/v5/order/create", "BY"},
        {"POST", "api.bybit.com", "/v5/position/set-leverage", nullptr},
        {"POST", "www.okx.com", "/api/v5/trade/cancel-order", "OK"},
        {"POST", "api.bitget.com", "/api/v2/spot/trade/place-order", "BG spot"},
        {"DELETE", "api.gateio.ws", "/api/v4/futures/usdt/orders/12", "GT futures"},
        {"POST", "contract.mexc.com", "/api/v1/private/order/submit", "MX futures"},
        {"POST", "open-api.bingx.com", "/openApi/swap/v2/trade/order", "BX futures"},
        {"POST", "api-futures.kucoin.com", "/api/v1/orders", "KC futures"},
        {"POST", "api.kucoin.com", "/api/v1/hf/orders", "KC spot"},
        {"POST", "api.kraken.com", "/0/private/AddOrder", "KR spot"},
        {"POST", "api.kraken.com", "/0/private/OpenOrders", nullptr},
        {"POST", "api.hbdm.com", "/linear-swap-api/v1/swap_cross_order", "HX futures"},
        {"POST", "api.hbdm.com", "/linear-swap-api/v1/swap_cross_openorders", nullptr},
        {"POST", "api.poloniex.com", "/orders", "PL spot"},
        {"POST", "api.hyperliquid.xyz", "/exchange", "HL"},
        {"POST", "api.hyperliquid.xyz", "/info", nullptr},
        {"POST", "mainnet.zklighter.elliot.ai", "/api/v1/sendTxBatch", "LT"},
        {"POST", "example.com", "/order", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.host + c.path);
        const OrderPace* p = orderPaceOf(c.method, c.host, c.path);
        if (!c.pace) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, c.pace);
    }
}

TEST(OrderPacer, EveryExchangeKeepsAnOrderLimit) {
    for (const ExchangeDesc& e : exchangeTable()) {
        SCOPED_TRACE(e.prefix);
        ASSERT_FALSE(e.orderPaces.empty());
        for (const OrderPace& p : e.orderPaces) {
            EXPECT_GT(p.windows[0].orders, 0);
            EXPECT_GT(p.windows[0].ms, 0);
            EXPECT_FALSE(p.paths.empty());
        }
    }
}

TEST(OrderPacer, TheKeyIsTheApiKeyHeader) {
    EXPECT_EQ(orderPaceKey({{"Content-Type", "x"}, {"X-MBX-APIKEY", "abc"}}), "abc");
    EXPECT_EQ(orderPaceKey({{"KEY", "g"}}), "g");
    EXPECT_EQ(orderPaceKey({{"API-Sign", "s"}}), "");
}

TEST(OrderPacer, BybitsNoneLeftHoldsTheOrdersAndBinancesWeightFillsTheBudget) {
    OrderPacer::instance().forgetAll();
    HostLimits::instance().forgetAll();
    const OrderPace* bybit = orderPaceOf("POST", "api.bybit.com", "/v5/order/create");
    ASSERT_NE(bybit, nullptr);
    // None left, the count restarting 300 ms on: held that long.
    const int64_t t0 = uptimeMs();
    noteLimitHeaders("https://api.bybit.com/v5/order/create", bybit, "key",
                     {{"X-Bapi-Limit-Status", "0"}, {"X-Bapi-Limit", "10"}, {"X-Bapi-Limit-Reset-Timestamp", "5300"}},
                     5000);
    const int64_t t1 = uptimeMs();
    const int64_t left = OrderPacer::instance().pass(*bybit, "key");
    EXPECT_GE(left, t0 + 300);
    EXPECT_LE(left, t1 + 300);
    EXPECT_GE(uptimeMs(), left);
    // Some left, or a reset that does not read: nothing held.
    noteLimitHeaders("https://api.bybit.com/v5/order/create", bybit, "key",
                     {{"X-Bapi-Limit-Status", "3"}, {"X-Bapi-Limit-Reset-Timestamp", "9000"}}, 5000);
    noteLimitHeaders("https://api.bybit.com/v5/order/create", bybit, "key",
                     {{"X-Bapi-Limit-Status", "0"}, {"X-Bapi-Limit-Reset-Timestamp", "soon"}}, 5000);
    OrderPacer::instance().forgetAll();
    const int64_t before = uptimeMs();
    EXPECT_LE(OrderPacer::instance().pass(*bybit, "key"), std::max(before, uptimeMs()));

    // Binance's own count of 2000 of 2400 leaves no room for an optional request (soft cap 1680).
    EXPECT_TRUE(HostLimits::instance().admit("fapi.binance.com", "/fapi/v1/ticker/price", true));
    noteLimitHeaders("https://fapi.binance.com/fapi/v1/order", nullptr, "", {{"x-mbx-used-weight-1m", "2000"}}, 0);
    EXPECT_FALSE(HostLimits::instance().admit("fapi.binance.com", "/fapi/v1/ticker/price", true));
    HostLimits::instance().forgetAll();
    noteLimitHeaders("https://fapi.binance.com/fapi/v1/order", nullptr, "", {{"X-MBX-USED-WEIGHT-1M", "2e3"}}, 0);
    EXPECT_TRUE(HostLimits::instance().admit("fapi.binance.com", "/fapi/v1/ticker/price", true));
    HostLimits::instance().forgetAll();
    OrderPacer::instance().forgetAll();
}

TEST(OrderPacer, APacedOrderCountsOnceHoweverItsSendsAskAndOnlyOnItsThread) {
    FakeTime t;
    OrderPacer& pacer = OrderPacer::instance();
    pacer.forgetAll();
    pacer.useClock(t.clock());
    const std::string url = "https://open-api.bingx.com/openApi/swap/v2/trade/order";
    const OrderPace* pace = orderPaceOf("POST", "open-api.bingx.com", "/openApi/swap/v2/trade/order");
    ASSERT_NE(pace, nullptr);
    ASSERT_EQ(pace->windows[0].orders, 5);
    // Five requests, each sent as the socket and REST would: five counted.
    for (int i = 0; i < 5; ++i) {
        const PacedOrder paced("POST", url, "k");
        paceSend(*pace, "k");
        paceSend(*pace, "k");
    }
    EXPECT_EQ(t.now.load(), 1000) << "a send under its PacedOrder was counted again";
    {
        // A read is no order request; the sixth order waits for its slot.
        const PacedOrder read("GET", url, "k");
        EXPECT_EQ(t.now.load(), 1000);
        const PacedOrder sixth("POST", url, "k");
        const int64_t second = 1000 + OrderPacer::heldMs(pace->windows[0].ms);
        EXPECT_EQ(t.now.load(), second);
        // Another thread's send is a request of its own, and so is one
        // nested in another: the second window's five are the sixth, these
        // two and two more.
        std::thread other([&] { paceSend(*pace, "k"); });
        other.join();
        const PacedOrder nested("POST", url, "k");
        EXPECT_EQ(pacer.pass(*pace, "k"), second);
        EXPECT_EQ(pacer.pass(*pace, "k"), second);
        EXPECT_EQ(pacer.pass(*pace, "k"), second + OrderPacer::heldMs(pace->windows[0].ms));
    }
    pacer.useClock({});
    pacer.forgetAll();
}

}  // namespace
