#include "marketdata/trade_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "marketdata/rest_test_kit.h"

namespace {

constexpr int64_t t0 = 1700000000000;   // 2023-11-14 22:13:20 UTC
constexpr int64_t hourMsLess1 = 3599999;

struct HistoryRun {
    FakeRest rest;
    std::vector<int64_t> pauses;
    std::vector<Trade> trades;
    HistoryRun(const char* code, const char* symbol, int64_t from, int64_t to, Replies replies = {}, double mult = 1.0)
        : rest{std::move(replies)} {
        trades = loadTradeHistory(symbolOf(code, symbol, mult), from, to, rest.get(), rest.post(),
                                  [this](int64_t ms) { pauses.push_back(ms); });
    }
};

// n aggregate trades one ms apart from `first`, as a JSON array.
std::string aggPage(int64_t first, int n) {
    std::string s = "[";
    for (int k = 0; k < n; ++k)
        s += (k ? "," : "") + std::string("{\"p\":\"1\",\"q\":\"2\",\"T\":") + std::to_string(first + k) +
             ",\"m\":" + (k % 2 ? "true" : "false") + "}";
    return s + "]";
}

}  // namespace

// The first request of every market, for the range t0 .. t0 + 90 min; no
// reply, so every walk ends there (Kraken repeats its page once, 3 s later).
TEST(TradeHistoryRequests, FirstRequestEveryMarket) {
    const int64_t to = t0 + 5400000;
    struct Case {
        const char* code;
        const char* symbol;
        const char* text;
    };
    const Case cases[] = {
        {"BNF", "BTCUSDT", "/fapi/v1/aggTrades?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000"},
        {"BNS", "BTCUSDT", "/api/v3/aggTrades?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000"},
        {"ASF", "BTCUSDT", "/fapi/v1/aggTrades?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000"},
        {"ASS", "BTCUSDT", "/api/v1/aggTrades?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000"},
        {"MXS", "BTCUSDT", "/api/v3/aggTrades?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000"},
        {"BGF", "USDT-FUTURES:BTCUSDT",
         "/api/v2/mix/market/fills-history?symbol=BTCUSDT&productType=USDT-FUTURES&startTime=1700000000000"
         "&endTime=1700005400000&limit=1000"},
        {"BGS", "BTCUSDT",
         "/api/v2/spot/market/fills-history?symbol=BTCUSDT&startTime=1700000000000&endTime=1700005400000&limit=1000"},
        {"GTF", "BTC_USDT", "/api/v4/futures/usdt/trades?contract=BTC_USDT&from=1700000000&to=1700005400&limit=1000"},
        {"GTS", "BTC_USDT", "/api/v4/spot/trades?currency_pair=BTC_USDT&from=1700000000&to=1700005400&limit=1000"},
        {"OKF", "BTC-USDT-SWAP", "/api/v5/market/history-trades?instId=BTC-USDT-SWAP&type=2&limit=100"},
        {"OKS", "BTC-USDT", "/api/v5/market/history-trades?instId=BTC-USDT&type=2&limit=100"},
        {"BYF", "BTCUSDT", "/v5/market/recent-trade?category=linear&symbol=BTCUSDT&limit=1000"},
        {"BYS", "BTCUSDT", "/v5/market/recent-trade?category=spot&symbol=BTCUSDT&limit=60"},
        {"HLF", "BTC", R"({"type":"recentTrades","coin":"BTC"})"},
        {"HLS", "@107", R"({"type":"recentTrades","coin":"@107"})"},
        {"MXF", "BTC_USDT", "/api/v1/contract/deals/BTC_USDT?limit=100"},
        {"BXF", "BTC-USDT", "/openApi/swap/v2/quote/trades?symbol=BTC-USDT&limit=1000"},
        {"BXS", "BTC-USDT", "/openApi/spot/v1/market/trades?symbol=BTC-USDT&limit=100"},
        {"KCF", "XBTUSDTM", "/api/v1/trade/history?symbol=XBTUSDTM"},
        {"KCS", "BTC-USDT", "/api/v1/market/histories?symbol=BTC-USDT"},
        {"LTF", "1", "/api/v1/recentTrades?market_id=1&limit=100"},
        {"LTS", "2048", "/api/v1/recentTrades?market_id=2048&limit=100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        HistoryRun r(c.code, c.symbol, t0, to);
        ASSERT_EQ(r.rest.asked.size(), 1u);
        EXPECT_EQ(r.rest.asked[0], c.text);
        const std::string role = std::string(c.code) == "BNS" ? "data-api.binance.vision"
                                                              : exchangeHost(marketByCode(c.code), HostRole::Rest);
        EXPECT_EQ(r.rest.hosts[0], role);
        EXPECT_TRUE(r.trades.empty());
        EXPECT_TRUE(r.pauses.empty());
    }
    HistoryRun kraken("KRS", "XBTUSD", t0, to);
    EXPECT_EQ(kraken.rest.asked,
              std::vector<std::string>(2, "/0/public/Trades?pair=XBTUSD&since=1700000000000000000&count=1000"));
    EXPECT_EQ(kraken.pauses, std::vector<int64_t>{krakenRetryMs});
    for (const char* code : {"HXF", "HXS", "PLS"}) {
        HistoryRun none(code, "btcusdt", t0, to);
        EXPECT_TRUE(none.rest.asked.empty()) << code;
    }
}

// A full page whose first trade lies after the window start asks the same
// window again up to just before it; a short page moves to the next hour.
TEST(TradeHistoryWalks, HourWindowsFillTheGap) {
    const std::string q = "/fapi/v1/aggTrades?symbol=X&startTime=";
    HistoryRun r("BNF", "X", t0, t0 + 7200000,
          {{q + "1700000000000&endTime=1700003599999&limit=1000", aggPage(t0 + 1000, 1000)},
           {q + "1700000000000&endTime=1700000000999&limit=1000", aggPage(t0, 3)}});
    ASSERT_EQ(r.rest.asked.size(), 3u);
    EXPECT_EQ(r.rest.asked[2], q + "1700003600000&endTime=1700007199999&limit=1000");
    ASSERT_EQ(r.trades.size(), 1003u);
    EXPECT_EQ(r.trades.front().timeMs, t0);
    EXPECT_TRUE(r.trades.front().buy);   // the buyer was not the maker
    EXPECT_FALSE(r.trades[1].buy);
    for (std::size_t k = 1; k < r.trades.size(); ++k) EXPECT_LE(r.trades[k - 1].timeMs, r.trades[k].timeMs);
}

// Whatever an exchange keeps answering, a walk stops after 300 requests.
TEST(TradeHistoryWalks, PageCap) {
    int asked = 0;
    ProtoGet endless = [&](const std::string&, const std::string&) {
        ++asked;
        // One trade a little older than the last cursor: the walk always goes on.
        return std::string(R"({"code":"0","data":[{"ts":")") + std::to_string(t0 + 100000000 - asked) +
               R"(","px":"1","sz":"1","side":"buy"}]})";
    };
    const std::vector<Trade> got = loadTradeHistory(symbolOf("OKS", "X"), t0, t0 + 200000000, endless, {});
    EXPECT_EQ(asked, tradePagesMax);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(tradePagesMax));
}

TEST(TradeHistoryWalks, OkxCursorUntilTheStart) {
    const std::string p = "/api/v5/market/history-trades?instId=X-SWAP&type=2&limit=100";
    HistoryRun r("OKF", "X-SWAP", t0, t0 + 60000,
          {{p, R"({"code":"0","data":[{"ts":"1700000050000","px":"2","sz":"3","side":"buy"},
                                       {"ts":"1700000070000","px":"2","sz":"3","side":"sell"}]})"},
           {p + "&after=1700000050000",
            R"({"code":"0","data":[{"ts":"1700000000000","px":"2","sz":"5","side":"sell"},
                                   {"ts":"1699999999999","px":"2","sz":"5","side":"sell"}]})"}},
          0.1);
    // The second page reaches the start: no third request.
    ASSERT_EQ(r.rest.asked.size(), 2u);
    ASSERT_EQ(r.trades.size(), 2u);   // the range end and the time before the start are out
    EXPECT_EQ(r.trades[0].timeMs, t0);
    EXPECT_NEAR(r.trades[0].qty, 0.5, 1e-12);   // contracts times the multiplier
    EXPECT_TRUE(r.trades[1].buy);
}

TEST(TradeHistoryWalks, BitgetBackwardsByEndTime) {
    std::string full = R"({"code":"00000","data":[)";
    for (int k = 0; k < 1000; ++k)
        full += (k ? "," : "") + std::string(R"({"ts":")") + std::to_string(t0 + 50000 - k) +
                R"(","price":"1","size":"1","side":")" + (k % 2 ? "Buy" : "sell") + "\"}";
    full += "]}";
    const std::string p = "/api/v2/spot/market/fills-history?symbol=X&startTime=1700000000000&endTime=";
    HistoryRun r("BGS", "X", t0, t0 + 60000,
          {{p + "1700000060000&limit=1000", full},
           {p + "1700000049001&limit=1000",
            R"({"data":[{"ts":"1700000049001","price":"1","size":"1","side":"buy"},
                        {"ts":"1700000000000","price":"0","size":"1","side":"buy"},
                        {"ts":"1700000000001","price":"1","size":"-1","side":"buy"},
                        {"ts":"1700000000002","price":"1","size":"1","side":"buy"}]})"}});
    ASSERT_EQ(r.rest.asked.size(), 2u);
    // The repeated trade at the new end time, zero prices and negative sizes are dropped.
    ASSERT_EQ(r.trades.size(), 1001u);
    EXPECT_EQ(r.trades[0].timeMs, t0 + 2);
    EXPECT_TRUE(r.trades[0].buy);
    EXPECT_TRUE(r.trades.back().timeMs == t0 + 50000 && !r.trades.back().buy);
    EXPECT_TRUE(r.trades[r.trades.size() - 2].buy);   // "Buy" is a buy too
}

TEST(TradeHistoryWalks, GateFuturesSignedContracts) {
    std::string full = "[";
    for (int k = 0; k < 1000; ++k)
        full += (k ? "," : "") + std::string(R"({"create_time":)") + std::to_string(1700000050 - k / 100) +
                R"(.5,"price":"10","size":-3})";
    full += "]";
    const std::string p = "/api/v4/futures/usdt/trades?contract=X&from=1700000000&to=";
    HistoryRun r("GTF", "X", t0, t0 + 60000,
          {{p + "1700000060&limit=1000", full},
           {p + "1700000041&limit=1000", R"([{"create_time":1700000042.25,"price":"10","size":2}])"}},
          0.01);
    ASSERT_EQ(r.rest.asked.size(), 2u);
    ASSERT_EQ(r.trades.size(), 1000u);   // the second page's trade at the new end is out
    EXPECT_EQ(r.trades.back().timeMs, 1700000050500);
    EXPECT_FALSE(r.trades.back().buy);
    EXPECT_NEAR(r.trades.back().qty, 0.03, 1e-12);
}

TEST(TradeHistoryWalks, KrakenForwardByCursor) {
    auto page = [](int n, const char* last) {
        std::string s = R"({"error":[],"result":{"XXBTZUSD":[)";
        for (int k = 0; k < n; ++k)
            s += (k ? "," : "") + std::string(R"(["1.5","0.2",)") + std::to_string(1700000000 + k % 50) +
                 R"(.1234,")" + (k % 2 ? "s" : "b") + R"(","l","",1])";
        return s + R"(],"last":")" + last + "\"}}";
    };
    const std::string p = "/0/public/Trades?pair=XBTUSD&since=";
    HistoryRun r("KRS", "XBTUSD", t0, t0 + 60000,
          {{p + "1700000000000000000&count=1000", page(1000, "1700000049123400000")},
           {p + "1700000049123400000&count=1000", page(999, "1700000059000000000")}});
    ASSERT_EQ(r.rest.asked.size(), 2u);
    EXPECT_EQ(r.pauses, std::vector<int64_t>{krakenPageGapMs});
    ASSERT_EQ(r.trades.size(), 1999u);
    EXPECT_EQ(r.trades.front().timeMs, 1700000000123);
    EXPECT_TRUE(r.trades.front().buy);

    // A page that leaves the cursor as it was ends the walk.
    HistoryRun same("KRS", "XBTUSD", t0, t0 + 60000, {{p + "1700000000000000000&count=1000", page(1000, "1700000000000000000")}});
    EXPECT_EQ(same.rest.asked.size(), 1u);
    EXPECT_TRUE(same.pauses.empty());
}

// The latest trades, kept inside the range; the fields of each market.
TEST(TradeHistoryWalks, RecentTradesPerMarket) {
    struct Case {
        const char* code;
        double mult;
        std::string reply;
        double qty;   // of the buy
    };
    const Case cases[] = {
        {"BYF", 1, R"({"result":{"list":[{"time":"1700000001000","side":"Buy","size":"2","price":"5"},
                      {"time":"1700000000500","side":"Sell","size":"1","price":"5"},
                      {"time":"1700000060000","side":"Buy","size":"1","price":"5"}]}})", 2},
        {"HLF", 1, R"([{"time":1700000001000,"side":"B","sz":"2","px":"5"},
                       {"time":1700000000500,"side":"A","sz":"1","px":"5"},
                       {"time":1699999999999,"side":"B","sz":"1","px":"5"}])", 2},
        {"MXF", 10, R"({"data":[{"t":1700000001000,"T":1,"v":0.2,"p":5},{"t":1700000000500,"T":2,"v":1,"p":5}]})", 2},
        {"BXF", 1, R"({"data":[{"time":1700000001000,"isBuyerMaker":false,"qty":"2","price":"5"},
                       {"time":1700000000500,"isBuyerMaker":true,"qty":"1","price":"5"}]})", 2},
        {"BXS", 1, R"({"data":[{"time":1700000001000,"buyerMaker":false,"qty":"2","price":"5"},
                       {"time":1700000000500,"buyerMaker":true,"qty":"1","price":"5"}]})", 2},
        {"KCF", 0.001, R"({"data":[{"ts":1700000001000000000,"side":"buy","size":2000,"price":"5"},
                          {"ts":1700000000500000000,"side":"sell","size":1,"price":"5"}]})", 2},
        {"KCS", 1, R"({"data":[{"time":1700000001000000000,"side":"buy","size":"2","price":"5"},
                       {"time":1700000000500000000,"side":"sell","size":"1","price":"5"}]})", 2},
        {"LTS", 1, R"({"trades":[{"timestamp":1700000001000,"is_maker_ask":true,"size":"2","price":"5"},
                       {"timestamp":1700000000500,"is_maker_ask":false,"size":"1","price":"5"}]})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        OneReply rest(c.reply);
        const std::vector<Trade> got =
            loadTradeHistory(symbolOf(c.code, "X", c.mult), t0, t0 + 60000, rest.get(), rest.post());
        EXPECT_EQ(rest.asked.size(), 1u);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].timeMs, t0 + 500);
        EXPECT_FALSE(got[0].buy);
        EXPECT_EQ(got[1].timeMs, t0 + 1000);
        EXPECT_TRUE(got[1].buy);
        EXPECT_NEAR(got[1].qty, c.qty, 1e-9);
        EXPECT_DOUBLE_EQ(got[1].price, 5);
        EXPECT_EQ(got[1].recvMs, 0);
    }
}
