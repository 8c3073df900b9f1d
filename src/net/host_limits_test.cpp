/*
 * Checks request weights, waits, bans and statistics without a network or real minutes of waiting.
 * A fake clock supplies the ticks, and its sleep normally moves them forward, so elapsed ticks and
 * the count of sleeps show exactly how long a request was held. The limiter tests build their own
 * HostLimits on a fresh clock, so no window or ban carries over between them. Typically a test
 * fills a window with admit, feeds in a reply or moves the clock, then checks the next admit or
 * pauseLeft. Notices and statistics leave through process-wide hooks, which the tests that read
 * them replace.
 */
#include "net/host_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A clock that only moves when a waiter sleeps (or the test moves it).
struct FakeClock {
    // Atomic, like the two counters below, because BanDuringWaitRefusesEveryWaiter uses the clock
    // from two waiters and the test thread at once.
    std::atomic<int64_t> tick{1000000};
    // Kept apart from the tick: a "banned until" time in a reply is compared with this value, so
    // 1700000090000 lies 90 s ahead, while the resulting ban runs on the tick.
    std::atomic<int64_t> wall{1700000000000};
    // Counts wait steps, not milliseconds; 0 proves that a request went or was refused without
    // waiting.
    std::atomic<int> sleeps{0};
    // When false the tick stands still, so window entries cannot age out and a wait has to end by
    // the wait limit or a ban.
    bool sleepAdvances = true;
    // The returned functions hold this object's address, so it must stay in place and outlive the
    // HostLimits that uses them. The tests declare it first, which destroys it last.
    LimitClock clock() {
        return LimitClock{[this] { return tick.load(); },
                          [this](int64_t ms) {
                              ++sleeps;
                              // With a frozen tick the thread sleeps 1 ms of real time instead,
                              // which lets the other waiter and the test thread run.
                              if (sleepAdvances)
                                  tick += ms;
                              else
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          },
                          [this] { return wall.load(); }};
    }
};

// Collects the lines sent to hostNoticeHook and puts the previous hook back on destruction. The
// hook holds this object's address, so the object must not be copied or moved while installed.
struct Notices {
    std::vector<std::string> lines;
    HookSlot<void(const std::string&)> saved;
    Notices() : saved(hostNoticeHook) {
        hostNoticeHook = [this](const std::string& s) { lines.push_back(s); };
    }
    // Runs before the members are destroyed, so the hook stops pointing at lines while that vector
    // still exists.
    ~Notices() { hostNoticeHook = saved; }
};

// 2280 of weight in the Binance main-domain window: exactly 95 % of the hard cap.
void fillTo2280(HostLimits& hl) {
    // 45 requests of weight 50 give 2250, and 30 of weight 1 bring it to 2280. Two hosts are used
    // on purpose: they share the key binance.com and so one window. The helper returns void
    // because the ASSERT macros leave a function with a bare return.
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(hl.admit("api.binance.com", "/api/v3/depth?limit=1000", false));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(hl.admit("fapi.binance.com", "/fapi/v1/time", false));
}

TEST(HostLimitKey, DomainsAndOwnHosts) {
    struct Case {
        const char* host;
        const char* key;
    } cases[] = {
        {"fapi.binance.com", "binance.com"},
        {"API.Binance.COM", "binance.com"},
        {"data-api.binance.vision", "binance.vision"},
        {"api.mexc.com", "api.mexc.com"},
        {"contract.mexc.com", "contract.mexc.com"},
        {"www.mexc.com", "mexc.com"},
        {"api.kucoin.com", "api.kucoin.com"},
        {"api-futures.kucoin.com", "api-futures.kucoin.com"},
        {"x.y.kucoin.com", "kucoin.com"},
        {"localhost", "localhost"},
        {"okx.com", "okx.com"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hostLimitKey(c.host), c.key) << c.host;
}

// The rows sit on both sides of the tier edges: on /fapi/v1/depth limit=50 weighs 2 and limit=51
// weighs 5; on /api/v3/depth 500 weighs 25 and 501 weighs 50. The same path can weigh differently
// by key, and on asterdex.com /api/v1/depth follows the /fapi tiers. An empty limit gets the
// lowest tier, and "/depth" inside okx.com's query string must not trigger tiers at all.
TEST(RequestWeight, DepthTiersPerDomain) {
    struct Case {
        const char* key;
        const char* path;
        int weight;
    } cases[] = {
        {"binance.vision", "/api/v3/depth?symbol=BTCUSDT&limit=1000", 50},
        {"binance.vision", "/api/v3/depth?symbol=BTCUSDT", 5},
        {"binance.vision", "/api/v3/depth?limit=5000", 250},
        {"binance.com", "/fapi/v1/depth?symbol=BTCUSDT&limit=1000", 20},
        {"binance.com", "/fapi/v1/depth?limit=50", 2},
        {"binance.com", "/fapi/v1/depth?limit=51", 5},
        {"binance.com", "/api/v3/depth?limit=500", 25},
        {"binance.com", "/api/v3/depth?limit=501", 50},
        {"asterdex.com", "/fapi/v1/depth?limit=500", 10},
        {"asterdex.com", "/api/v1/depth?limit=501", 20},
        {"asterdex.com", "/fapi/v1/depth?limit=", 2},
        {"binance.com", "/fapi/v1/ticker", 1},
        {"api.kucoin.com", "/api/v3/market/orderbook/level2/snapshot?symbol=X", 3},
        {"api-futures.kucoin.com", "/api/v1/level2/snapshot", 3},
        {"kucoin.com", "/api/v1/bullet-public", 2},
        {"okx.com", "/api/v5/market/books?limit=1000&x=/depth", 1},
        {"gateio.ws", "/api/v4/spot/order_book?limit=1000", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(requestWeight(c.key, c.path), c.weight) << c.key << c.path;
}

// Hyperliquid weighs an info request by the type in its body; Lighter a
// request by its endpoint, none below 400 of its 24000 a minute.
TEST(RequestWeight, ByBodyTypeAndEndpoint) {
    // An empty /info body weighs 20, the same as the heavier listed types, so a missing type is
    // not undercounted. The nested "type" of /exchange has no effect: that path weighs 1.
    struct Case {
        const char* key;
        const char* path;
        const char* body;
        int weight;
    } cases[] = {
        {"hyperliquid.xyz", "/info", R"({"type":"l2Book","coin":"BTC"})", 2},
        {"hyperliquid.xyz", "/info", R"({"type":"clearinghouseState","user":"0x1"})", 2},
        {"hyperliquid.xyz", "/info", R"({"type":"metaAndAssetCtxs"})", 20},
        {"hyperliquid.xyz", "/info", R"({"type":"candleSnapshot","req":{"coin":"BTC"}})", 20},
        {"hyperliquid.xyz", "/info", R"({"type":"userRole","user":"0x1"})", 60},
        {"hyperliquid.xyz", "/info", "", 20},
        {"hyperliquid.xyz", "/exchange", R"({"action":{"type":"order"}})", 1},
        {"mainnet.zklighter.elliot.ai", "/api/v1/orderBookDetails?market_id=1", "", 400},
        {"mainnet.zklighter.elliot.ai", "/api/v1/recentTrades?market_id=1&limit=100", "", 600},
        {"mainnet.zklighter.elliot.ai", "/api/v1/sendTx", "tx_type=14", 400},
        {"bybit.com", "/v5/market/kline?category=linear", "", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(requestWeight(c.key, c.path, c.body), c.weight) << c.key << c.path << c.body;
}

// The soft cap is hard * 7 / 10, for example 2400 * 7 / 10 = 1680. A hard cap of 0 stands for a
// key without caps, and bybit.com shows that a window need not be a minute.
TEST(HostCaps, SoftCapIsSeventyPercent) {
    EXPECT_EQ(hostCaps("binance.com").hard, 2400);
    EXPECT_EQ(hostCaps("binance.com").soft, 1680);
    EXPECT_EQ(hostCaps("contract.mexc.com").soft, 350);
    EXPECT_EQ(hostCaps("binance.vision").hard, 6000);
    EXPECT_EQ(hostCaps("poloniex.com").hard, 0);
    EXPECT_EQ(hostCaps("bybit.com").hard, 600);
    EXPECT_EQ(hostCaps("bybit.com").windowMs, 5000);
}

// The filling requests share one tick, so they leave the window together, 60000 ms after start.
// The clock has already moved 1000 ms by then, which leaves 59000 ms to wait: 590 steps of 100 ms.
TEST(HostLimits, NearHardCapWaitsUntilOldestLeavesWindow) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    const int64_t start = fc.tick;
    fillTo2280(hl);
    EXPECT_EQ(fc.sleeps, 0);
    fc.tick += 1000;
    // 2280 + 1 is past 95 % of 2400: the request waits, in steps of at most 100 ms,
    // until the first 46 entries are older than 60 s.
    ASSERT_TRUE(hl.admit("fapi.binance.com", "/fapi/v1/order", false));
    // An entry exactly 60000 ms old no longer counts; if it did, the wait would take one more
    // step.
    EXPECT_EQ(fc.tick - start, 60000);
    EXPECT_EQ(fc.sleeps, 590);
}

// Waiting is bounded by maxWaits: with the tick frozen the window never empties, yet the request
// is let through after 600 sleeps instead of blocking its caller for good.
TEST(HostLimits, SendsAnywayAfterSixHundredWaits) {
    FakeClock fc;
    fc.sleepAdvances = false;
    HostLimits hl(fc.clock());
    fillTo2280(hl);
    EXPECT_TRUE(hl.admit("api.binance.com", "/api/v3/time", false));
    EXPECT_EQ(fc.sleeps, 600);
}

// A waiter has to look at the ban again after its sleeps, not just on entry. Both hosts map to one
// key, so a 429 reported for one of them must also end the wait of the other.
TEST(HostLimits, BanDuringWaitRefusesEveryWaiter) {
    FakeClock fc;
    fc.sleepAdvances = false;  // time stands still: only the ban can end the waits
    HostLimits hl(fc.clock());
    fillTo2280(hl);
    // -1 marks a thread that has not stored a result, which keeps it distinct from a refusal,
    // stored as 0.
    std::atomic<int> results[2] = {-1, -1};
    std::thread a([&] { results[0] = hl.admit("fapi.binance.com", "/fapi/v1/order", false); });
    std::thread b([&] { results[1] = hl.admit("api.binance.com", "/api/v3/order", false); });
    while (fc.sleeps < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent after at least four sleeps, so at least one thread is already inside its wait. Without
    // hints a 429 bans for 30 s, and on the frozen tick that ban cannot run out.
    hl.onReply("fapi.binance.com", 429, "", 0);
    a.join();
    b.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    // Two waiters running to the limit would make 2 * 600 sleeps; fewer shows that the ban cut the
    // waiting short.
    EXPECT_LT(fc.sleeps, 1200);
}

TEST(HostLimits, OptionalRequestOverSoftCapIsRefusedAtOnce) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    // 167 requests of weight 10 put 1670 into the window, 10 below the soft cap.
    for (int i = 0; i < 167; ++i) ASSERT_TRUE(hl.admit("fapi.asterdex.com", "/fapi/v1/depth?limit=500", false));
    EXPECT_FALSE(hl.admit("sapi.asterdex.com", "/api/v1/depth?limit=1000", true));  // 1670 + 20 > 1680
    EXPECT_EQ(fc.sleeps, 0);
    // Passes because the refused request above added no weight: 1670 + 10 = 1680, and the soft cap
    // itself is still allowed.
    EXPECT_TRUE(hl.admit("fapi.asterdex.com", "/fapi/v1/depth?limit=500", true));  // 1680: at the cap
    EXPECT_FALSE(hl.admit("fapi.asterdex.com", "/fapi/v1/ticker", true));
    // The limit here is 95 % of the hard cap: 1681 is far below 2280, so a required request does
    // not even wait.
    EXPECT_TRUE(hl.admit("fapi.asterdex.com", "/fapi/v1/ticker", false));  // not optional: under 95 %
}

// Optional requests are used because they face the stricter limit; even 5000 of them pass when the
// hard cap is 0.
TEST(HostLimits, KeysWithoutCapsNeverWait) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(hl.admit("api.poloniex.com", "/orders", true));
    EXPECT_EQ(fc.sleeps, 0);
}

// The body's "banned until" time outranks Retry-After: 90 s ahead gives 91000 ms, one second being
// added, although the header says 5 s. A time already past gives the status default, 120000 ms for
// 418, and again not the header's 5 s. Without digits after the phrase and without a header the
// default applies too. Statuses other than 418 and 429 ignore both hints.
TEST(HostLimits, BanDurations) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int64_t retryAfter;
        int64_t ms;
    } cases[] = {
        {"418 without hints", 418, "", 0, 120000},
        {"429 without hints", 429, "{\"code\":-1003}", 0, 30000},
        {"429 Retry-After 5", 429, "", 5, 5000},
        {"418 Retry-After 7", 418, "", 7, 7000},
        {"banned until in 90 s", 429, "{\"msg\":\"Way too many requests; IP banned until 1700000090000.\"}", 5, 91000},
        {"banned until in the past keeps the default", 418, "banned until 1600000000000", 5, 120000},
        {"banned until without digits", 429, "banned until soon", 0, 30000},
        {"500 bans nothing", 500, "banned until 1700000090000", 9, 0},
        {"200 bans nothing", 200, "", 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fc;
        HostLimits hl(fc.clock());
        hl.onReply("api.binance.com", c.status, c.body, c.retryAfter);
        // Asked through another host than the one that replied, since the ban belongs to the
        // shared key.
        EXPECT_EQ(hl.pauseLeft("fapi.binance.com"), c.ms);
        EXPECT_EQ(hl.admit("api.binance.com", "/api/v3/time", false), c.ms == 0);
    }
}

// The digits exceed int64_t, and the largest Retry-After would overflow when turned into
// milliseconds or added to the tick. Both must end as a very long ban; a wrapped negative value
// would read as no ban. The two notices come from two different keys.
TEST(HostLimits, HostileBanHintsSaturateInsteadOfOverflowing) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    Notices n;
    hl.onReply("api.binance.com", 429, "banned until 99999999999999999999999999999", 0);
    EXPECT_GT(hl.pauseLeft("api.binance.com"), int64_t(1) << 60);
    hl.onReply("api.bybit.com", 429, "", std::numeric_limits<int64_t>::max());
    EXPECT_GT(hl.pauseLeft("api.bybit.com"), int64_t(1) << 60);
    EXPECT_FALSE(hl.admit("api.bybit.com", "/x", false));
    ASSERT_EQ(n.lines.size(), 2u);
}

TEST(HostLimits, SecondBanWithinBanExtendsWithoutNotice) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    Notices n;
    hl.onReply("fapi.binance.com", 429, "{\"msg\":\"banned until 1700000090000\"}", 0);
    EXPECT_EQ(hl.pauseLeft("api.binance.com"), 91000);
    ASSERT_EQ(n.lines.size(), 1u);
    EXPECT_EQ(n.lines[0],
              "binance.com: биржа ограничила запросы (HTTP 429) — адрес временно заблокирован, запросов к ней нет 91 с");
    fc.tick += 1000;
    // At this point 90000 ms of the first ban remain; 200 s from now ends later, so the ban is
    // extended. The key is already banned, so no second notice goes out.
    hl.onReply("fapi.binance.com", 429, "", 200);
    EXPECT_EQ(hl.pauseLeft("fapi.binance.com"), 200000);
    EXPECT_EQ(n.lines.size(), 1u);
    // A shorter ban never shortens a running one.
    hl.ban("api.binance.com", 1000, "x");
    EXPECT_EQ(hl.pauseLeft("fapi.binance.com"), 200000);
    fc.tick += 200000;
    EXPECT_EQ(hl.pauseLeft("fapi.binance.com"), 0);
    EXPECT_TRUE(hl.admit("fapi.binance.com", "/fapi/v1/time", false));
    // The earlier ban has run out, so this one is announced again. The notice shows 1500 ms as 2 s
    // rather than cutting it to 1.
    hl.ban("fapi.binance.com", 1500, "HTTP 418");
    ASSERT_EQ(n.lines.size(), 2u);
    EXPECT_NE(n.lines[1].find("(HTTP 418)"), std::string::npos);
    EXPECT_NE(n.lines[1].find("нет 2 с"), std::string::npos);
}

// The request that finds the period 60 s old is still counted in its line: 26 * 50 + 3 = 1303
// before it and 1304 with it, 30 requests in all. Paths are counted without their query, and equal
// counts are listed in descending name order, so /api/v3/b precedes /api/v3/a.
TEST(HostLimits, StatisticsLineOfHeavyPeriod) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    Notices n;
    for (int i = 0; i < 26; ++i) ASSERT_TRUE(hl.admit("api.binance.com", "/api/v3/depth?symbol=A&limit=1000", false));
    ASSERT_TRUE(hl.admit("api.binance.com", "/api/v3/time", false));
    ASSERT_TRUE(hl.admit("api.binance.com", "/api/v3/b", false));
    ASSERT_TRUE(hl.admit("api.binance.com", "/api/v3/a?x=1", false));
    EXPECT_TRUE(n.lines.empty());
    fc.tick += 60000;
    ASSERT_TRUE(hl.admit("fapi.binance.com", "/api/v3/time", false));
    ASSERT_EQ(n.lines.size(), 1u);
    EXPECT_EQ(n.lines[0],
              "binance.com: за 60 с запросов 30, вес 1304 из 2400, чаще всего: /api/v3/depth 26; /api/v3/time 2; "
              "/api/v3/b 1; /api/v3/a 1;");
    // The new period is light: no line at its end.
    fc.tick += 60000;
    ASSERT_TRUE(hl.admit("api.binance.com", "/api/v3/time", false));
    EXPECT_EQ(n.lines.size(), 1u);
}

// The first loop uses up maxPaths with 200 distinct paths. /late comes 201st, so its 300 requests
// enter the total but not the path list, which they would otherwise lead. The total is 200 + 300 +
// 99 + 1 = 600. The line names five paths and, as this key has no caps, shows no weight.
TEST(HostLimits, PathListKeepsFirstTwoHundredPaths) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    Notices n;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(hl.admit("api.poloniex.com", "/p" + std::to_string(1000 + i), false));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(hl.admit("api.poloniex.com", "/late?i=" + std::to_string(i), false));
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(hl.admit("api.poloniex.com", "/p1005", false));
    fc.tick += 60000;
    ASSERT_TRUE(hl.admit("api.poloniex.com", "/p1007", false));  // request 600
    ASSERT_EQ(n.lines.size(), 1u);
    EXPECT_EQ(n.lines[0],
              "poloniex.com: за 60 с запросов 600, чаще всего: /p1005 100; /p1007 2; /p1199 1; /p1198 1; /p1197 1;");
}

// The budgets of the exchanges that count per endpoint or in windows other
// than a minute. Each row: a request, the budget it counts against (weight
// per window) and its weight there.
struct BudgetCase {
    const char* host;
    const char* path;
    const char* body;
    int32_t hard;
    int64_t windowMs;
    int32_t weight;
};
const BudgetCase budgetCases[] = {
    {"api.bybit.com", "/v5/market/orderbook?category=linear&symbol=BTCUSDT", "", 600, 5000, 1},
    {"www.okx.com", "/api/v5/market/books?instId=BTC-USDT&sz=400", "", 40, 2000, 1},
    {"www.okx.com", "/api/v5/market/candles?instId=BTC-USDT&bar=1m", "", 40, 2000, 1},
    {"www.okx.com", "/api/v5/market/tickers?instType=SWAP", "", 20, 2000, 1},
    {"www.okx.com", "/api/v5/account/positions", "", 10, 2000, 1},
    {"api.bitget.com", "/api/v2/mix/market/merge-depth?symbol=BTCUSDT&productType=usdt-futures", "", 20, 1000, 1},
    {"api.bitget.com", "/api/v2/spot/market/candles?symbol=BTCUSDT&granularity=1min", "", 20, 1000, 1},
    {"open-api.bingx.com", "/openApi/swap/v2/quote/depth?symbol=BTC-USDT", "", 500, 10000, 1},
    {"api.hbdm.com", "/linear-swap-ex/market/depth?contract_code=BTC-USDT&type=step0", "", 800, 1000, 1},
    {"api.huobi.pro", "/market/history/kline?symbol=btcusdt&period=1min", "", 800, 1000, 1},
    {"api.kraken.com", "/0/public/Depth?pair=XBTUSD", "", 1, 1000, 1},
    {"api.hyperliquid.xyz", "/info", R"({"type":"l2Book","coin":"BTC"})", 1200, 60000, 2},
    {"api.hyperliquid.xyz", "/info", R"({"type":"metaAndAssetCtxs"})", 1200, 60000, 20},
    {"mainnet.zklighter.elliot.ai", "/api/v1/orderBookDetails", "", 24000, 60000, 400},
    {"mainnet.zklighter.elliot.ai", "/api/v1/recentTrades?market_id=0&limit=100", "", 24000, 60000, 600},
};

// A burst of three windows' worth on each key: everything goes, never more
// than the budget in any window of its length, and not much slower either.
TEST(HostLimits, BurstStaysWithinEachDocumentedBudget) {
    for (const BudgetCase& c : budgetCases) {
        SCOPED_TRACE(std::string(c.host) + c.path + c.body);
        FakeClock fc;
        HostLimits hl(fc.clock());
        // Three full windows of weight: 24000 at weight 400, for example, makes 180 requests.
        const int n = 3 * c.hard / c.weight;
        std::vector<int64_t> at;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(hl.admit(c.host, c.path, false, c.body));
            at.push_back(fc.tick.load());
        }
        for (std::size_t i = 0; i < at.size(); ++i) {
            int64_t weight = 0;
            // Adds up the weight from request i over a half-open window, so a request exactly
            // windowMs later belongs to the next one. Starting at each request covers windows that
            // straddle two bursts.
            for (std::size_t j = i; j < at.size() && at[j] - at[i] < c.windowMs; ++j) weight += c.weight;
            ASSERT_LE(weight, c.hard) << "from request " << i;
        }
        // Sending stops at 95 % of the cap, so three windows' worth needs a fourth batch. With 600
        // per 5000 ms, 570 go at a time; 1800 needs batches at 0, 5000, 10000 and 15000 ms, which
        // is exactly three windows after the first.
        EXPECT_LE(at.back() - at.front(), 3 * c.windowMs);
    }
}

TEST(HostLimits, OptionalRequestRefusedOverEachSoftCap) {
    for (const BudgetCase& c : budgetCases) {
        SCOPED_TRACE(std::string(c.host) + c.path + c.body);
        FakeClock fc;
        HostLimits hl(fc.clock());
        const int32_t soft = c.hard * 7 / 10;
        // How many optional requests fit: 840 / 20 = 42 for the weight of 20. For a hard cap of 1
        // the soft cap rounds down to 0, but one optional request must still pass, hence the
        // minimum of 1.
        const int k = std::max(1, soft / c.weight);
        for (int i = 0; i < k; ++i) ASSERT_TRUE(hl.admit(c.host, c.path, true, c.body)) << i;
        EXPECT_FALSE(hl.admit(c.host, c.path, true, c.body));
        EXPECT_EQ(fc.sleeps, 0);
        // Where the budget is already at its hard cap, as with a cap of 1, this request waits
        // first; the sleep check therefore stands before it.
        EXPECT_TRUE(hl.admit(c.host, c.path, false, c.body));  // not optional: it goes
    }
}

// A per-endpoint budget at its cap holds that endpoint only.
TEST(HostLimits, EndpointBudgetDoesNotSlowAnotherPath) {
    struct Case {
        const char* host;
        const char* full;   // this one's budget is filled
        int fill;
        const char* other;  // this one goes at once
    } cases[] = {
        {"www.okx.com", "/api/v5/market/books?instId=BTC-USDT", 38, "/api/v5/market/candles?instId=BTC-USDT"},
        {"www.okx.com", "/api/v5/market/tickers?instType=SPOT", 19, "/api/v5/public/time"},
        {"api.bitget.com", "/api/v2/mix/market/candles?symbol=X", 19, "/api/v2/spot/market/candles?symbol=X"},
        {"api.kraken.com", "/0/public/Ticker", 1, "/0/private/Balance"},
        {"api.huobi.pro", "/v1/common/symbols", 114, "/market/tickers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + c.full);
        FakeClock fc;
        HostLimits hl(fc.clock());
        for (int i = 0; i < c.fill; ++i) ASSERT_TRUE(hl.admit(c.host, c.full, false));
        ASSERT_EQ(fc.sleeps, 0);
        EXPECT_TRUE(hl.admit(c.host, c.other, false));
        EXPECT_EQ(fc.sleeps, 0) << "another path waited";
        // Proves that the first budget really was full; otherwise the other path passing at once
        // would show nothing.
        EXPECT_TRUE(hl.admit(c.host, c.full, false));
        EXPECT_GT(fc.sleeps, 0) << "the full budget let one more through at once";
    }
}

// Binance's used-weight header still corrects its minute window beside a
// key's other budgets.
TEST(HostLimits, UsedWeightCorrectsTheMinuteWindowOnly) {
    FakeClock fc;
    HostLimits hl(fc.clock());
    // The window is empty, so the whole 2280 is added as the difference. The next request would
    // make 2281, past 95 % of 2400, and has to wait.
    hl.noteUsed("fapi.binance.com", 2280);
    EXPECT_TRUE(hl.admit("fapi.binance.com", "/fapi/v1/time", false));
    EXPECT_GT(fc.sleeps, 0);
    FakeClock fc2;
    HostLimits other(fc2.clock());
    // If this count reached the 40 per 2 s budget of the books path, the next request would have
    // to wait. A second clock keeps its sleep count apart from the first part's.
    other.noteUsed("www.okx.com", 1000);  // no minute budget: nothing to correct
    EXPECT_TRUE(other.admit("www.okx.com", "/api/v5/market/books", false));
    EXPECT_EQ(fc2.sleeps, 0);
}

// A request that ends a period is checked against the known ports and counted before the period
// turns over. That is why the line says 6 requests, and why port 50002 is still known at the
// second turnover. The current ports then become the previous ones, and the older set is dropped.
TEST(NetStats, NewConnectionsAndCloses) {
    int64_t t = 5000;
    NetStats ns([&] { return t; });
    std::vector<std::string> lines;
    auto saved = netStatsHook;
    netStatsHook = [&](const std::string& s) { lines.push_back(s); };
    EXPECT_TRUE(ns.note("api.bybit.com", 50001, false));
    EXPECT_FALSE(ns.note("api.bybit.com", 50001, false));
    EXPECT_FALSE(ns.note("api.bybit.com", 0, false));  // port unknown: never new
    EXPECT_TRUE(ns.note("api.bybit.com", 50002, true));
    EXPECT_TRUE(ns.note("api.bybit.com", 50003, false));
    t += 60000;
    EXPECT_FALSE(ns.note("api.bybit.com", 50003, false));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "api.bybit.com: за 60 с запросов 6, новых соединений 3, биржа закрыла соединение 1 раз");
    // Ports of the previous period still count as known ones.
    EXPECT_FALSE(ns.note("api.bybit.com", 50001, false));
    t += 60000;
    EXPECT_FALSE(ns.note("api.bybit.com", 50002, false));
    EXPECT_EQ(lines.size(), 1u);  // 0 new connections: no line
    // Port 50003 was last seen in the request that ended the first period, so it belonged to that
    // period's ports and went with them at the second turnover.
    EXPECT_TRUE(ns.note("api.bybit.com", 50003, false));  // two periods ago: forgotten
    // The hook installed above refers to the local vector lines, which ends with this test.
    netStatsHook = saved;
}

}  // namespace
