// Candles and public trade history over WinHTTP against the local HTTPS test
// server (tests/servers/https_role.py): one market per reply shape and paging
// rule, the exchange hosts reached through the host map, the replies canned
// in tests/fixtures/history. The server records the exact requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/candle.h"
#include "list_replies.h"
#include "marketdata/candles_rest.h"
#include "marketdata/rest_test_kit.h"
#include "marketdata/trade_history.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "quick_limits.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

constexpr const char* markets[] = {"BNF", "BYF", "OKF", "KRS", "HLF", "MXF"};
constexpr int64_t endArg = 1700000000000;   // 2023-11-14 22:13:20 UTC
constexpr int64_t t0 = endArg;

std::string reply(const char* file) { return testlists::fixtureText(std::string("history/") + file); }

// A reply to GET path?query (exactly that query).
testsrv::Rule onGet(const std::string& path, const std::string& query, const std::string& body, int status = 200) {
    testsrv::Rule r;
    r.path = path;
    r.query = query;
    r.body = body;
    r.status = status;
    return r;
}

// A reply to a POST of exactly this body.
testsrv::Rule onPost(const std::string& path, const std::string& request, const std::string& body) {
    testsrv::Rule r;
    r.method = "POST";
    r.path = path;
    r.requestBody = request;
    r.body = body;
    return r;
}

// Requests the server had seen before the running test began: the other
// tests of the program may have asked the same paths.
std::size_t seenBefore = 0;

// What the server saw under a path during this test: "path?query" of a GET,
// the body of a POST.
std::vector<std::string> seen(const std::string& path, const std::string& holding = "") {
    std::vector<std::string> out;
    const std::vector<testsrv::Request> all = testsrv::requests();
    for (std::size_t k = seenBefore; k < all.size(); ++k) {
        const testsrv::Request& r = all[k];
        if (r.path.compare(0, path.size(), path) != 0) continue;
        const std::string text = r.method == "POST" ? r.body : r.path;
        if (text.find(holding) != std::string::npos) out.push_back(text);
    }
    return out;
}

class HistoryRest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (testsrv::httpsPort() == 0) return;
        dir = std::make_unique<TempDataDir>();
        const std::string to = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        std::set<std::string> hosts;
        for (const char* code : markets) hosts.insert(exchangeHost(marketByCode(code), HostRole::PublicRest));
        std::string map;
        for (const std::string& h : hosts) map += h + to;
        setHostMapText(map);
    }
    static void TearDownTestSuite() {
        setHostMapText("");
        dir.reset();
    }

protected:
    // Kraken's public budget is one request a second: its pages go at once here.
    QuickLimits quickLimits;
    void SetUp() override {
        if (testsrv::httpsPort() == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        // Budgets and bans left by the other tests' traffic to the same hosts.
        HostLimits::instance().forgetAll();
        seenBefore = testsrv::requests().size();
    }
    static std::unique_ptr<TempDataDir> dir;
};
std::unique_ptr<TempDataDir> HistoryRest::dir;

}  // namespace

// Three candles of 15 minutes before the end time, whatever order and shape
// the exchange lists them in; Kraken keeps no history, so it is asked up to
// the present and lists one candle more than asked.
TEST_F(HistoryRest, CandlesOfEveryReplyShape) {
    struct Case {
        const char* code;
        const char* symbol;
        double mult;
        const char* path;
        const char* sent;   // query of a GET, body of a POST
        const char* file;
        int64_t endMs;
    };
    const Case cases[] = {
        {"BNF", "BTCUSDT", 1, "/fapi/v1/klines", "symbol=BTCUSDT&interval=15m&limit=3&endTime=1699999999999",
         "binance_futures_klines.json", endArg},
        {"BYF", "BTCUSDT", 1, "/v5/market/kline", "category=linear&symbol=BTCUSDT&interval=15&limit=3&end=1699999999999",
         "bybit_linear_kline.json", endArg},
        {"OKF", "BTC-USDT-SWAP", 0.1, "/api/v5/market/candles",
         "instId=BTC-USDT-SWAP&bar=15m&limit=3&after=1700000000000", "okx_swap_candles.json", endArg},
        {"KRS", "XBTUSD", 1, "/0/public/OHLC", "pair=XBTUSD&interval=15", "kraken_ohlc.json", 0},
        {"HLF", "BTC", 1, "/info",
         R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"15m","startTime":1699997299999,)"
         R"("endTime":1699999999999}})",
         "hyperliquid_candles.json", endArg},
        {"MXF", "BTC_USDT", 10, "/api/v1/contract/kline/BTC_USDT", "interval=Min15&start=1699997299&end=1699999999",
         "mexc_futures_kline.json", endArg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const bool posted = std::string(c.code) == "HLF";
        ASSERT_TRUE(testsrv::script({posted ? onPost(c.path, c.sent, reply(c.file))
                                            : onGet(c.path, c.sent, reply(c.file))}));
        const std::vector<Candle> got = loadCandles(symbolOf(c.code, c.symbol, c.mult), 15, 3, winGet, winPost, c.endMs);
        const std::vector<std::string> asked = seen(c.path, posted ? "candleSnapshot" : c.symbol);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], posted ? std::string(c.sent) : std::string(c.path) + "?" + c.sent);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].openMs, 1699997400000);
        EXPECT_EQ(got[1].openMs, 1699998300000);
        EXPECT_EQ(got[2].openMs, 1699999200000);
        EXPECT_DOUBLE_EQ(got[0].open, 1);
        EXPECT_DOUBLE_EQ(got[0].high, 2);
        EXPECT_DOUBLE_EQ(got[0].low, 0.5);
        EXPECT_DOUBLE_EQ(got[0].close, 1.5);
        EXPECT_NEAR(got[0].volume, 4, 1e-9);
        EXPECT_DOUBLE_EQ(got[2].open, 2.5);
        EXPECT_DOUBLE_EQ(got[2].close, 3.5);
        EXPECT_NEAR(got[2].volume, 9, 1e-9);
    }
}

// Binance: one hour window at a time over 90 minutes.
TEST_F(HistoryRest, TradesByHourWindows) {
    const std::string p = "/fapi/v1/aggTrades";
    ASSERT_TRUE(testsrv::script(
        {onGet(p, "symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000",
               reply("binance_futures_aggtrades_1.json")),
         onGet(p, "symbol=BTCUSDT&startTime=1700003600000&endTime=1700005400000&limit=1000",
               reply("binance_futures_aggtrades_2.json"))}));
    const std::vector<Trade> got =
        loadTradeHistory(symbolOf("BNF", "BTCUSDT"), t0, t0 + 5400000, winGet, winPost, [](int64_t) {});
    EXPECT_EQ(seen(p), (std::vector<std::string>{
                           p + "?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000",
                           p + "?symbol=BTCUSDT&startTime=1700003600000&endTime=1700005400000&limit=1000"}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].timeMs, t0 + 1000);
    EXPECT_TRUE(got[0].buy);   // the buyer was not the maker
    EXPECT_DOUBLE_EQ(got[0].price, 10);
    EXPECT_DOUBLE_EQ(got[0].qty, 2);
    EXPECT_FALSE(got[1].buy);
    EXPECT_EQ(got[3].timeMs, 1700004000000);
    EXPECT_DOUBLE_EQ(got[3].qty, 3);
}

// OKX: backwards by the oldest time of each page until the range start; the
// trade before the start stays out.
TEST_F(HistoryRest, TradesByOkxCursor) {
    const std::string p = "/api/v5/market/history-trades";
    ASSERT_TRUE(testsrv::script({onGet(p, "instId=BTC-USDT-SWAP&type=2&limit=100", reply("okx_swap_trades_1.json")),
                                 onGet(p, "instId=BTC-USDT-SWAP&type=2&limit=100&after=1700000002000",
                                       reply("okx_swap_trades_2.json"))}));
    const std::vector<Trade> got =
        loadTradeHistory(symbolOf("OKF", "BTC-USDT-SWAP", 0.1), t0, t0 + 60000, winGet, winPost, [](int64_t) {});
    EXPECT_EQ(seen(p, "BTC-USDT-SWAP"),
              (std::vector<std::string>{p + "?instId=BTC-USDT-SWAP&type=2&limit=100",
                                        p + "?instId=BTC-USDT-SWAP&type=2&limit=100&after=1700000002000"}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].timeMs, t0 + 1000);
    EXPECT_DOUBLE_EQ(got[0].price, 9.5);
    EXPECT_NEAR(got[0].qty, 1, 1e-12);   // contracts times the multiplier
    EXPECT_FALSE(got[1].buy);
    EXPECT_EQ(got[2].timeMs, t0 + 3000);
    EXPECT_NEAR(got[2].qty, 3, 1e-12);
}

// Kraken: forwards by the nanosecond cursor of a full page, with the pause
// between pages asked for (and not waited here).
TEST_F(HistoryRest, TradesByKrakenCursor) {
    std::string full = R"({"error":[],"result":{"XXBTZUSD":[)";
    for (int k = 0; k < 1000; ++k)
        full += (k ? "," : "") + std::string(R"(["1.5","0.2",)") + std::to_string(1700000000 + k % 50) +
                R"(.1234,")" + (k % 2 ? "s" : "b") + R"(","l","",1])";
    full += R"(],"last":"1700000049123400000"}})";
    const std::string p = "/0/public/Trades";
    ASSERT_TRUE(testsrv::script({onGet(p, "pair=XBTUSD&since=1700000000000000000&count=1000", full),
                                 onGet(p, "pair=XBTUSD&since=1700000049123400000&count=1000",
                                       reply("kraken_trades_2.json"))}));
    std::vector<int64_t> pauses;
    const std::vector<Trade> got = loadTradeHistory(symbolOf("KRS", "XBTUSD"), t0, t0 + 60000, winGet, winPost,
                                                    [&](int64_t ms) { pauses.push_back(ms); });
    EXPECT_EQ(seen(p), (std::vector<std::string>{p + "?pair=XBTUSD&since=1700000000000000000&count=1000",
                                                 p + "?pair=XBTUSD&since=1700000049123400000&count=1000"}));
    EXPECT_EQ(pauses, std::vector<int64_t>{krakenPageGapMs});
    ASSERT_EQ(got.size(), 1002u);
    EXPECT_EQ(got.front().timeMs, 1700000000123);
    EXPECT_TRUE(got.front().buy);
    EXPECT_EQ(got.back().timeMs, 1700000055250);
    EXPECT_TRUE(got.back().buy);
    EXPECT_DOUBLE_EQ(got.back().qty, 0.3);
}

// The markets that list only their latest trades: one request each (a POST on
// Hyperliquid), the trades outside the range left out.
TEST_F(HistoryRest, RecentTradesOfOneRequest) {
    struct Case {
        const char* code;
        double mult;
        const char* path;
        const char* sent;
        const char* file;
    };
    const Case cases[] = {
        {"HLF", 1, "/info", R"({"type":"recentTrades","coin":"BTC"})", "hyperliquid_trades.json"},
        {"MXF", 10, "/api/v1/contract/deals/BTC_USDT", "limit=100", "mexc_futures_deals.json"},
        {"BYF", 1, "/v5/market/recent-trade", "category=linear&symbol=BTCUSDT&limit=1000",
         "bybit_linear_recent_trade.json"},
    };
    const char* symbols[] = {"BTC", "BTC_USDT", "BTCUSDT"};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.code);
        const bool posted = std::string(c.code) == "HLF";
        ASSERT_TRUE(testsrv::script({posted ? onPost(c.path, c.sent, reply(c.file))
                                            : onGet(c.path, c.sent, reply(c.file))}));
        const std::vector<Trade> got =
            loadTradeHistory(symbolOf(c.code, symbols[k], c.mult), t0, t0 + 60000, winGet, winPost, [](int64_t) {});
        const std::vector<std::string> asked = seen(c.path, posted ? "recentTrades" : symbols[k]);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], posted ? std::string(c.sent) : std::string(c.path) + "?" + c.sent);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].timeMs, t0 + 500);
        EXPECT_FALSE(got[0].buy);
        EXPECT_EQ(got[1].timeMs, t0 + 1000);
        EXPECT_TRUE(got[1].buy);
        EXPECT_NEAR(got[1].qty, 2, 1e-9);
        EXPECT_DOUBLE_EQ(got[1].price, 5);
    }
}

// A refused page ends the walk with the trades of the pages before it, and
// the request's error tells the status and the exchange's words; a refused
// candle request gives no candles and the same kind of error.
TEST_F(HistoryRest, RefusedReplyKeepsWhatCameBefore) {
    const std::string p = "/api/v5/market/history-trades";
    const std::string refusal = reply("okx_refused.json");
    ASSERT_TRUE(testsrv::script({onGet(p, "instId=ETH-USDT-SWAP&type=2&limit=100", reply("okx_swap_trades_1.json")),
                                 onGet(p, "instId=ETH-USDT-SWAP&type=2&limit=100&after=1700000002000", refusal, 400)}));
    const std::vector<Trade> got =
        loadTradeHistory(symbolOf("OKF", "ETH-USDT-SWAP", 0.1), t0, t0 + 60000, winGet, winPost, [](int64_t) {});
    EXPECT_EQ(seen(p, "ETH-USDT-SWAP").size(), 2u);
    EXPECT_EQ(lastHttpStatus, 400);
    EXPECT_EQ(std::string(lastNetError.view()).rfind("HTTP 400: {\"code\":\"51000\"", 0), 0u) << lastNetError.view();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].timeMs, t0 + 2000);
    EXPECT_EQ(got[1].timeMs, t0 + 3000);

    ASSERT_TRUE(testsrv::script({onGet("/fapi/v1/klines", "symbol=NOSUCH&interval=15m&limit=3&endTime=1699999999999",
                                       R"({"code":-1121,"msg":"Invalid symbol."})", 400)}));
    EXPECT_TRUE(loadCandles(symbolOf("BNF", "NOSUCH"), 15, 3, winGet, winPost, endArg).empty());
    EXPECT_EQ(lastHttpStatus, 400);
    EXPECT_EQ(std::string(lastNetError.view()), R"(HTTP 400: {"code":-1121,"msg":"Invalid symbol."})");
}
