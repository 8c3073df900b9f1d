#include "marketdata/candles_rest.h"

#include <gtest/gtest.h>

#include <cmath>

#include "marketdata/rest_test_kit.h"

namespace {

constexpr int64_t endArg = 1700000000000;   // 2023-11-14 22:13:20 UTC
constexpr int64_t wallMs = 1700000000123;

struct Asked {
    std::string host;
    std::string text;   // path with query, or the POST body
};

// One load of 1000 candles of 15 minutes; what it sent.
std::vector<Asked> sent(const SymbolInfo& s, int64_t endMs, int minutes = 15, int count = 1000) {
    FakeRest rest;
    loadCandlesAt(s, minutes, count, rest.get(), rest.post(), endMs, wallMs);
    std::vector<Asked> out;
    for (std::size_t i = 0; i < rest.asked.size(); ++i) out.push_back({rest.hosts[i], rest.asked[i]});
    return out;
}

std::string hostOf(const char* code) { return exchangeHost(marketByCode(code), HostRole::Rest); }

}  // namespace

// The window of 1000 candles of 15 minutes before the end time 1700000000000:
// end 1699999999999, start 1699099999999 (seconds 1699099999 / 1699999999).
TEST(CandleRequests, WithEndTimeEveryMarket) {
    struct Case {
        const char* code;
        const char* symbol;
        const char* text;
    };
    const Case cases[] = {
        {"BNF", "BTCUSDT", "/fapi/v1/klines?symbol=BTCUSDT&interval=15m&limit=1000&endTime=1699999999999"},
        {"BNS", "BTCUSDT", "/api/v3/klines?symbol=BTCUSDT&interval=15m&limit=1000&endTime=1699999999999"},
        {"ASF", "BTCUSDT", "/fapi/v1/klines?symbol=BTCUSDT&interval=15m&limit=1000&endTime=1699999999999"},
        {"ASS", "BTCUSDT", "/api/v1/klines?symbol=BTCUSDT&interval=15m&limit=1000&endTime=1699999999999"},
        {"BYF", "BTCUSDT", "/v5/market/kline?category=linear&symbol=BTCUSDT&interval=15&limit=1000&end=1699999999999"},
        {"BYS", "BTCUSDT", "/v5/market/kline?category=spot&symbol=BTCUSDT&interval=15&limit=1000&end=1699999999999"},
        {"HLF", "BTC",
         R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"15m","startTime":1699099999999,)"
         R"("endTime":1699999999999}})"},
        {"HLS", "@107",
         R"({"type":"candleSnapshot","req":{"coin":"@107","interval":"15m","startTime":1699099999999,)"
         R"("endTime":1699999999999}})"},
        // OKX takes the end time itself and 300 at most.
        {"OKF", "BTC-USDT-SWAP", "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=15m&limit=300&after=1700000000000"},
        {"OKS", "BTC-USDT", "/api/v5/market/candles?instId=BTC-USDT&bar=15m&limit=300&after=1700000000000"},
        {"BGF", "USDT-FUTURES:BTCUSDT",
         "/api/v2/mix/market/candles?symbol=BTCUSDT&productType=USDT-FUTURES&granularity=15m&limit=1000"
         "&endTime=1699999999999"},
        {"BGS", "BTCUSDT", "/api/v2/spot/market/candles?symbol=BTCUSDT&granularity=15min&limit=1000&endTime=1699999999999"},
        // Gate: seconds, the start moved on by one interval, no limit.
        {"GTF", "BTC_USDT", "/api/v4/futures/usdt/candlesticks?contract=BTC_USDT&interval=15m&from=1699100899&to=1699999999"},
        {"GTS", "BTC_USDT", "/api/v4/spot/candlesticks?currency_pair=BTC_USDT&interval=15m&from=1699100899&to=1699999999"},
        {"MXF", "BTC_USDT", "/api/v1/contract/kline/BTC_USDT?interval=Min15&start=1699099999&end=1699999999"},
        // The start of the capped window: 500 intervals before the end.
        {"MXS", "BTCUSDT",
         "/api/v3/klines?symbol=BTCUSDT&interval=15m&limit=500&startTime=1699549999999&endTime=1699999999999"},
        {"BXF", "BTC-USDT", "/openApi/swap/v3/quote/klines?symbol=BTC-USDT&interval=15m&limit=1000&endTime=1699999999999"},
        {"BXS", "BTC-USDT", "/openApi/spot/v2/market/kline?symbol=BTC-USDT&interval=15m&limit=1000&endTime=1699999999999"},
        {"KCF", "XBTUSDTM", "/api/v1/kline/query?symbol=XBTUSDTM&granularity=15&from=1699819999999&to=1699999999999"},
        {"KCS", "BTC-USDT", "/api/v1/market/candles?type=15min&symbol=BTC-USDT&startAt=1699099999&endAt=1699999999"},
        {"LTF", "1",
         "/api/v1/candles?market_id=1&resolution=15m&start_timestamp=1699099999999&end_timestamp=1699999999999"
         "&count_back=500"},
        {"LTS", "2048",
         "/api/v1/candles?market_id=2048&resolution=15m&start_timestamp=1699099999999&end_timestamp=1699999999999"
         "&count_back=500"},
        {"HXF", "BTC-USDT", "/linear-swap-ex/market/history/kline?contract_code=BTC-USDT&period=15min&from=1699099999&to=1699999999"},
        // HTX spot has no history: the newest candles whatever the end.
        {"HXS", "btcusdt", "/market/history/kline?symbol=btcusdt&period=15min&size=1000"},
        {"PLS", "BTC_USDT", "/markets/BTC_USDT/candles?interval=MINUTE_15&limit=500&endTime=1699999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<Asked> got = sent(symbolOf(c.code, c.symbol), endArg);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, c.text);
        const std::string host = std::string(c.code) == "BNS"
                                     ? exchangeHost(marketByCode("BNS"), HostRole::PublicRest)
                                     : hostOf(c.code);
        EXPECT_EQ(got[0].host, host);
    }
    // Kraken keeps no history: nothing is asked.
    EXPECT_TRUE(sent(symbolOf("KRS", "XBTUSD"), endArg).empty());
    EXPECT_EQ(exchangeHost(marketByCode("BNS"), HostRole::PublicRest), "data-api.binance.vision");
}

// Without an end time the window ends at the wall clock and the end
// parameters are left out where the market allows.
TEST(CandleRequests, UpToThePresent) {
    struct Case {
        const char* code;
        const char* symbol;
        int minutes;
        const char* text;
    };
    const Case cases[] = {
        {"BNF", "BTCUSDT", 15, "/fapi/v1/klines?symbol=BTCUSDT&interval=15m&limit=1000"},
        {"OKF", "BTC-USDT-SWAP", 15, "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=15m&limit=300"},
        {"GTF", "BTC_USDT", 15, "/api/v4/futures/usdt/candlesticks?contract=BTC_USDT&interval=15m&limit=1000"},
        {"MXS", "BTCUSDT", 60, "/api/v3/klines?symbol=BTCUSDT&interval=60m&limit=500"},
        {"MXF", "BTC_USDT", 30, "/api/v1/contract/kline/BTC_USDT?interval=Min30&start=1698200000&end=1700000000"},
        {"KCF", "XBTUSDTM", 15, "/api/v1/kline/query?symbol=XBTUSDTM&granularity=15&from=1699820000123&to=1700000000123"},
        {"HXF", "BTC-USDT", 15, "/linear-swap-ex/market/history/kline?contract_code=BTC-USDT&period=15min&size=1000"},
        {"KRS", "XBTUSD", 15, "/0/public/OHLC?pair=XBTUSD&interval=15"},
        {"PLS", "BTC_USDT", 15, "/markets/BTC_USDT/candles?interval=MINUTE_15&limit=500"},
        // Daily Hyperliquid candles without an end: from the current UTC midnight.
        {"HLF", "BTC", 1440,
         R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1d","startTime":1699920000000,)"
         R"("endTime":1700000000123}})"},
        {"HLF", "BTC", 60,
         R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1h","startTime":1696400000123,)"
         R"("endTime":1700000000123}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.minutes));
        const std::vector<Asked> got = sent(symbolOf(c.code, c.symbol), 0, c.minutes);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, c.text);
    }
    // With an end time the daily Hyperliquid window spans the whole count.
    const std::vector<Asked> daily = sent(symbolOf("HLF", "BTC"), endArg, 1440, 2);
    ASSERT_EQ(daily.size(), 1u);
    EXPECT_EQ(daily[0].text, R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1d","startTime":)"
                             R"(1699827199999,"endTime":1699999999999}})");
    // A quote in a symbol cannot break the body out of its string.
    const std::vector<Asked> odd = sent(symbolOf("HLF", "A\"B"), endArg, 1440, 2);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_NE(odd[0].text.find(R"("coin":"A\"B")"), std::string::npos);
}

TEST(CandleRequests, IntervalNames) {
    const int lengths[] = {1, 5, 15, 30, 60, 120, 240, 1440};
    struct Case {
        const char* code;
        const char* names[8];
    };
    const Case cases[] = {
        {"BNF", {"1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d"}},
        {"OKS", {"1m", "5m", "15m", "30m", "1H", "2H", "4H", "1Dutc"}},
        {"BGS", {"1min", "5min", "15min", "30min", "1h", "2h", "4h", "1Dutc"}},
        {"BGF", {"1m", "5m", "15m", "30m", "1H", "2H", "4H", "1Dutc"}},
        {"BYF", {"1", "5", "15", "30", "60", "120", "240", "D"}},
        {"KCF", {"1", "5", "15", "30", "60", "120", "240", "1440"}},
        {"KRS", {"1", "5", "15", "30", "60", "120", "240", "1440"}},
        {"MXF", {"Min1", "Min5", "Min15", "Min30", "Min60", "Min60", "Hour4", "Day1"}},
        {"MXS", {"1m", "5m", "15m", "30m", "60m", "2h", "4h", "1d"}},
        {"KCS", {"1min", "5min", "15min", "30min", "1hour", "1hour", "4hour", "1day"}},
        {"HXF", {"1min", "5min", "15min", "30min", "60min", "60min", "4hour", "1day"}},
        {"HXS", {"1min", "5min", "15min", "30min", "60min", "60min", "4hour", "1day"}},
        {"PLS", {"MINUTE_1", "MINUTE_5", "MINUTE_15", "MINUTE_30", "HOUR_1", "HOUR_1", "HOUR_4", "DAY_1"}},
        {"LTS", {"1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d"}},
    };
    for (const Case& c : cases)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(candleInterval(marketByCode(c.code), lengths[k]), c.names[k]) << c.code << " " << lengths[k];
    // Between fixed steps the lower step; below the first step its name.
    EXPECT_EQ(candleInterval(marketByCode("MXF"), 45), "Min30");
    EXPECT_EQ(candleInterval(marketByCode("PLS"), 3), "MINUTE_1");
}

// Each reply shape read from a small fixture: two candles out of order and
// a repeat of the first open time, which must not come back twice.
TEST(CandleReplies, EveryShape) {
    struct Case {
        const char* code;
        double mult;
        std::string reply;
        double volume;   // of the older candle
    };
    const Case cases[] = {
        {"BNF", 1, R"([[1700000060000,"2","3","1","2.5","7"],[1700000000000,"1","2","0.5","1.5","4"],
                       [1700000060000,"9","9","9","9","9"]])", 4},
        {"BYS", 1, R"({"retCode":0,"result":{"list":[["1700000060000","2","3","1","2.5","7"],
                       ["1700000000000","1","2","0.5","1.5","4"]]}})", 4},
        {"BXS", 1, R"({"code":0,"data":[[1700000060000,2,3,1,2.5,7],[1700000000000,1,2,0.5,1.5,4]]})", 4},
        {"HLF", 1, R"([{"t":1700000060000,"o":"2","h":"3","l":"1","c":"2.5","v":"7"},
                       {"t":1700000000000,"o":"1","h":"2","l":"0.5","c":"1.5","v":"4"}])", 4},
        {"LTF", 1, R"({"c":[{"t":1700000060000,"o":2,"h":3,"l":1,"c":2.5,"v":7},
                       {"t":1700000000000,"o":1,"h":2,"l":0.5,"c":1.5,"v":4}]})", 4},
        {"GTF", 0.01, R"([{"t":1700000060,"o":"2","h":"3","l":"1","c":"2.5","v":700},
                          {"t":1700000000,"o":"1","h":"2","l":"0.5","c":"1.5","v":400}])", 4},
        {"BXF", 1, R"({"data":[{"time":1700000060000,"open":"2","high":"3","low":"1","close":"2.5","volume":"7"},
                       {"time":1700000000000,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"4"}]})", 4},
        {"HXF", 1, R"({"status":"ok","data":[{"id":1700000060,"open":2,"high":3,"low":1,"close":2.5,"amount":7},
                       {"id":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,"amount":4}]})", 4},
        {"OKF", 0.1, R"({"code":"0","data":[["1700000060000","2","3","1","2.5","70"],
                         ["1700000000000","1","2","0.5","1.5","40"]]})", 4},
        {"KCF", 0.001, R"({"data":[[1700000060000,2,3,1,2.5,7000],[1700000000000,1,2,0.5,1.5,4000]]})", 4},
        // Gate spot: time, quote volume, close, high, low, open, base volume.
        {"GTS", 1, R"([["1700000060","99","2.5","3","1","2","7"],["1700000000","99","1.5","2","0.5","1","4"]])", 4},
        // KuCoin spot: time, open, close, high, low, volume.
        {"KCS", 1, R"({"data":[["1700000060","2","2.5","3","1","7"],["1700000000","1","1.5","2","0.5","4"]]})", 4},
        // Poloniex: low, high, open, close, ..., volume at 5, open time at 12; shorter rows skipped.
        {"PLS", 1, R"([["1","3","2","2.5","x","7","x","x","x","x","x","x",1700000060000,"x"],
                       ["0.5","2","1","1.5","x","4","x","x","x","x","x","x",1700000000000,"x"],
                       ["1","2","3"]])", 4},
        {"MXF", 10, R"({"success":true,"data":{"time":[1700000060,1700000000],"open":[2,1],"high":[3,2],
                        "low":[1,0.5],"close":[2.5,1.5],"vol":[0.7,0.4]}})", 4},
        {"KRS", 1, R"({"error":[],"result":{"XXBTZUSD":[[1700000000,"1","2","0.5","1.5","x","4",1],
                       [1700000060,"2","3","1","2.5","x","7",1]],"last":1700000060}})", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const SymbolInfo s = symbolOf(c.code, "X", c.mult);
        // Every request of this market gets the fixture.
        OneReply rest(c.reply);
        const std::vector<Candle> got = loadCandlesAt(s, 1, 10, rest.get(), rest.post(), 0, wallMs);
        EXPECT_EQ(rest.asked.size(), 1u);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].openMs, 1700000000000);
        EXPECT_EQ(got[1].openMs, 1700000060000);
        EXPECT_DOUBLE_EQ(got[0].open, 1);
        EXPECT_DOUBLE_EQ(got[0].high, 2);
        EXPECT_DOUBLE_EQ(got[0].low, 0.5);
        EXPECT_DOUBLE_EQ(got[0].close, 1.5);
        EXPECT_NEAR(got[0].volume, c.volume, 1e-9);
        EXPECT_DOUBLE_EQ(got[1].open, 2);
        EXPECT_DOUBLE_EQ(got[1].close, 2.5);
    }
}

// Error replies, failed requests and markets without candles give nothing.
TEST(CandleReplies, FailuresGiveNothing) {
    const char* bodies[] = {"", "{\"code\":-1121,\"msg\":\"Invalid symbol.\"}", "[[1,2", "{\"data\":{}}"};
    for (const char* code : {"BNF", "BYF", "OKF", "MXF", "KRS", "PLS", "GTS"})
        for (const char* body : bodies) {
            OneReply rest(body);
            EXPECT_TRUE(loadCandlesAt(symbolOf(code, "X"), 15, 10, rest.get(), {}, 0, wallMs).empty()) << code << body;
        }
    OneReply count("[]");
    SymbolInfo bad = symbolOf("BNF", "X");
    bad.market = marketCount;
    EXPECT_TRUE(loadCandlesAt(bad, 15, 10, count.get(), count.post(), 0, wallMs).empty());
    bad.market = -1;
    EXPECT_TRUE(loadCandlesAt(bad, 15, 10, count.get(), count.post(), 0, wallMs).empty());
    EXPECT_TRUE(count.asked.empty());
}

// Kraken lists up to 720 candles whatever is asked: the newest count stay.
TEST(CandleReplies, KrakenKeepsTheNewest) {
    std::string rows;
    for (int k = 0; k < 5; ++k) rows += (k ? "," : "") + std::string("[") + std::to_string(1700000000 + 60 * k) + ",\"1\",\"1\",\"1\",\"1\",\"0\",\"2\",1]";
    const std::string body = "{\"error\":[],\"result\":{\"XXBTZUSD\":[" + rows + "],\"last\":1}}";
    OneReply rest(body);
    const std::vector<Candle> got = loadCandlesAt(symbolOf("KRS", "XBTUSD"), 1, 3, rest.get(), {}, 0, wallMs);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.front().openMs, 1700000120000);
    EXPECT_EQ(got.back().openMs, 1700000240000);
}

TEST(KlineRows, BadFieldsKeptSortedOnce) {
    const J rows = J::parse(R"([[3000,"1","2","0.5","1.5","4"],[1000,"x",null,"0.5"],"junk",
                                [2000,1,1,1,1,1],[1000,"5","5","5","5","5"]])");
    const std::vector<Candle> got = parseKlineRows(rows);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].openMs, 0);   // the row that is no array
    EXPECT_EQ(got[1].openMs, 1000);
    EXPECT_TRUE(std::isnan(got[1].open));   // the first row of the repeated time stays
    EXPECT_TRUE(std::isnan(got[1].high));
    EXPECT_TRUE(std::isnan(got[1].close));
    EXPECT_EQ(got[1].volume, 0);
    EXPECT_EQ(got[2].openMs, 2000);
    EXPECT_EQ(got[3].openMs, 3000);
    EXPECT_TRUE(parseKlineRows(J::parse(R"({"code":1})")).empty());
}
