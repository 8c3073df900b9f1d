/*
 * Checks loadTickers24h and replyValue without a network: FakeRest answers from scripted replies
 * and records the hosts and requests it was given. One table of cases drives two tests, the first
 * comparing request and rows, the second answering the same requests with failures. Markets that
 * need several requests, a clock value or the pair list have tests of their own. The Kraken test
 * empties the process-wide name table before and after itself, so that the order of the tests does
 * not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "marketdata/fetch_test_kit.h"
#include "marketdata/tickers.h"

namespace {

struct Entry {
    std::string key;
    double last;
    double vol;
    // NaN stands for no usable day open, so rows without one leave this field out.
    double open = NAN;
};

struct Case {
    const char* market;
    const char* host;
    // Serves both as the key of the scripted reply and as the expected request, so a wrong request
    // finds no reply and fails the comparison as well.
    const char* asked;   // GET path with query, or the POST body
    const char* reply;
    std::vector<Entry> want;
};

// Every market's one request and the reading of its reply. Each reply also
// holds a row without a usable last price, which must stay out.
const std::vector<Case>& cases() {
    // Some rows are chosen for their edge cases. In OKF, 10 coins at a last price of 2 give a
    // volume of 20, and a sodUtc0 of 0 gives no open. In GTS, a change of 10 on 110 gives an open
    // of 100, while -100, a missing field and plain text give none. In LTF, the row without a
    // market_id is dropped although its price is good, and the spot list of the same reply is left
    // alone.
    static const std::vector<Case> c = {
        {"BNF", "fapi.binance.com", "/fapi/v1/ticker/24hr",
         R"([{"symbol":"BTCUSDT","lastPrice":"60000","quoteVolume":"1e9"},{"symbol":"X","lastPrice":"0","quoteVolume":"5"}])",
         {{"BTCUSDT", 60000, 1e9}}},
        {"BNS", "data-api.binance.vision", "/api/v3/ticker/24hr?type=MINI",
         R"([{"symbol":"ETHBTC","lastPrice":"0.05","quoteVolume":"12"},{"symbol":"Y","quoteVolume":"7"}])",
         {{"ETHBTC", 0.05, 12}}},
        {"ASF", "fapi.asterdex.com", "/fapi/v1/ticker/24hr",
         R"([{"symbol":"ASTERUSDT","lastPrice":"1.5","quoteVolume":"300"}])", {{"ASTERUSDT", 1.5, 300}}},
        {"ASS", "sapi.asterdex.com", "/api/v1/ticker/24hr",
         R"([{"symbol":"ASTERUSDT","lastPrice":"1.4","quoteVolume":"30"}])", {{"ASTERUSDT", 1.4, 30}}},
        {"BYF", "api.bybit.com", "/v5/market/tickers?category=linear",
         R"({"result":{"list":[{"symbol":"BTCUSDT","lastPrice":"2","turnover24h":"10"},{"symbol":"Z","lastPrice":"-1"}]}})",
         {{"BTCUSDT", 2, 10}}},
        {"BYS", "api.bybit.com", "/v5/market/tickers?category=spot",
         R"({"result":{"list":[{"symbol":"BTCUSDT","lastPrice":"3","turnover24h":"9"}]}})", {{"BTCUSDT", 3, 9}}},
        // Names and contexts are paired by index up to the shorter list.
        {"HLF", "api.hyperliquid.xyz", R"({"type":"metaAndAssetCtxs"})",
         R"([{"universe":[{"name":"BTC"},{"name":"ETH"},{"name":"SOL"}]},
             [{"markPx":"60000","dayNtlVlm":"5e8"},{"markPx":"0","dayNtlVlm":"1"}]])",
         {{"BTC", 60000, 5e8}}},
        {"HLS", "api.hyperliquid.xyz", R"({"type":"spotMetaAndAssetCtxs"})",
         R"([{"universe":[]},[{"coin":"@1","markPx":"2.5","dayNtlVlm":"100"},{"coin":"@2"}]])", {{"@1", 2.5, 100}}},
        // Swaps count the volume in coins: times the last price; spot does not.
        {"OKF", "www.okx.com", "/api/v5/market/tickers?instType=SWAP",
         R"({"data":[{"instId":"BTC-USDT-SWAP","last":"2","volCcy24h":"10","sodUtc0":"1.8"},
                     {"instId":"ETH-USDT-SWAP","last":"4","volCcy24h":"1","sodUtc0":"0"}]})",
         {{"BTC-USDT-SWAP", 2, 20, 1.8}, {"ETH-USDT-SWAP", 4, 4}}},
        {"OKS", "www.okx.com", "/api/v5/market/tickers?instType=SPOT",
         R"({"data":[{"instId":"BTC-USDT","last":"2","volCcy24h":"10","sodUtc0":"1.9"}]})", {{"BTC-USDT", 2, 10, 1.9}}},
        {"BGS", "api.bitget.com", "/api/v2/spot/market/tickers",
         R"({"data":[{"symbol":"BTCUSDT","lastPr":"5","quoteVolume":"50","openUtc":"4"},
                     {"symbol":"ETHUSDT","lastPr":"6","quoteVolume":"60","openUtc":"-1"}]})",
         {{"BTCUSDT", 5, 50, 4}, {"ETHUSDT", 6, 60}}},
        {"GTF", "api.gateio.ws", "/api/v4/futures/usdt/tickers",
         R"([{"contract":"BTC_USDT","last":"7","volume_24h_quote":"70"}])", {{"BTC_USDT", 7, 70}}},
        // Gate spot: the day open from the change in percent since the UTC day began.
        {"GTS", "api.gateio.ws", "/api/v4/spot/tickers?timezone=utc0",
         R"([{"currency_pair":"A_USDT","last":"110","quote_volume":"1","change_percentage":"10"},
             {"currency_pair":"B_USDT","last":"110","quote_volume":"1","change_percentage":"-100"},
             {"currency_pair":"C_USDT","last":"110","quote_volume":"1"},
             {"currency_pair":"D_USDT","last":"110","quote_volume":"1","change_percentage":"x"}])",
         {{"A_USDT", 110, 1, 100}, {"B_USDT", 110, 1}, {"C_USDT", 110, 1}, {"D_USDT", 110, 1}}},
        {"MXF", "contract.mexc.com", "/api/v1/contract/ticker",
         R"({"data":[{"symbol":"BTC_USDT","lastPrice":8,"amount24":80}]})", {{"BTC_USDT", 8, 80}}},
        {"MXS", "api.mexc.com", "/api/v3/ticker/24hr",
         R"([{"symbol":"BTCUSDT","lastPrice":"9","quoteVolume":"90"}])", {{"BTCUSDT", 9, 90}}},
        {"BXF", "open-api.bingx.com", "/openApi/swap/v2/quote/ticker",
         R"({"data":[{"symbol":"BTC-USDT","lastPrice":"10","quoteVolume":"100"}]})", {{"BTC-USDT", 10, 100}}},
        {"KCF", "api-futures.kucoin.com", "/api/v1/contracts/active",
         R"({"data":[{"symbol":"XBTUSDTM","lastTradePrice":11,"turnoverOf24h":110}]})", {{"XBTUSDTM", 11, 110}}},
        {"KCS", "api.kucoin.com", "/api/v1/market/allTickers",
         R"({"data":{"ticker":[{"symbol":"BTC-USDT","last":"12","volValue":"120"}]}})", {{"BTC-USDT", 12, 120}}},
        {"LTF", "mainnet.zklighter.elliot.ai", "/api/v1/orderBookDetails",
         R"({"order_book_details":[{"market_id":1,"last_trade_price":13,"daily_quote_token_volume":130},
                                   {"last_trade_price":1}],
             "spot_order_book_details":[{"market_id":2048,"last_trade_price":1,"daily_quote_token_volume":1}]})",
         {{"1", 13, 130}}},
        {"LTS", "mainnet.zklighter.elliot.ai", "/api/v1/orderBookDetails",
         R"({"order_book_details":[{"market_id":1,"last_trade_price":13}],
             "spot_order_book_details":[{"market_id":"2048","last_trade_price":"14","daily_quote_token_volume":"140"}]})",
         {{"2048", 14, 140}}},
        {"HXF", "api.hbdm.com", "/linear-swap-ex/market/detail/batch_merged?business_type=swap",
         R"({"ticks":[{"contract_code":"BTC-USDT","close":15,"trade_turnover":150}]})", {{"BTC-USDT", 15, 150}}},
        {"HXS", "api.huobi.pro", "/market/tickers",
         R"({"data":[{"symbol":"btcusdt","close":16,"vol":160}]})", {{"btcusdt", 16, 160}}},
        {"PLS", "api.poloniex.com", "/markets/ticker24h",
         R"([{"symbol":"BTC_USDT","close":"17","amount":"170"},{"symbol":"BTC_USDT","close":"18","amount":"180"}])",
         {{"BTC_USDT", 18, 180}}},   // the later row of a symbol wins
    };
    return c;
}

// The size is compared first, so a row that should have been dropped fails the test even when all
// wanted rows are there. A fatal failure leaves only this function, and the caller's loop goes on
// to the next market.
void expectTickers(const Tickers24& got, const std::vector<Entry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (const Entry& w : want) {
        SCOPED_TRACE(w.key);
        const auto it = got.find(w.key);
        // This has to be fatal, because the lines below dereference the iterator.
        ASSERT_NE(it, got.end());
        expectNear(it->second.last, w.last, "last");
        expectNear(it->second.quoteVol, w.vol, "quoteVol");
        expectNear(it->second.utcOpen, w.open, "utcOpen");
    }
}

}  // namespace

TEST(Tickers24, EachMarketOneExactRequestAndItsRows) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.market);
        // A new FakeRest for each market starts with empty hosts and asked lists, which the
        // comparisons below depend on.
        FakeRest rest{{{c.asked, c.reply}}};
        const Tickers24 got = loadTickers24h(marketByCode(c.market), rest.get(), rest.post());
        EXPECT_EQ(rest.hosts, std::vector<std::string>{c.host});
        // Comparing the whole vector also proves that no second request was sent.
        EXPECT_EQ(rest.asked, std::vector<std::string>{c.asked});
        expectTickers(got, c.want);
    }
}

TEST(Tickers24, FailedOrRefusedReplyGivesAnEmptyMap) {
    for (const Case& c : cases()) {
        // The three answers stand for no body at all, a well-formed error object and JSON cut off
        // in the middle. The error object does parse, but it has no array where the rows should
        // be, so addRows takes nothing from it.
        for (const char* bad : {"", "{\"code\":500,\"msg\":\"busy\"}", "[1,2"}) {
            SCOPED_TRACE(std::string(c.market) + " answered by " + bad);
            FakeRest rest{{{c.asked, bad}}};
            EXPECT_TRUE(loadTickers24h(marketByCode(c.market), rest.get(), rest.post()).empty());
        }
    }
}

TEST(Tickers24, UnknownMarketAsksNothing) {
    // None of these numbers has a ticker description, so loadTickers24h returns before it builds a
    // request. The empty asked list shows that, since an empty map alone could also come from a
    // failed request.
    for (Exch m : {Exch(26), Exch(27), Exch(-1)}) {
        FakeRest rest;
        EXPECT_TRUE(loadTickers24h(m, rest.get(), rest.post()).empty());
        EXPECT_TRUE(rest.asked.empty());
    }
}

TEST(Tickers24, BitgetFuturesOneRequestPerProductTypeKeyedByIt) {
    FakeRest rest{{
        {"/api/v2/mix/market/tickers?productType=USDT-FUTURES",
         R"({"data":[{"symbol":"BTCUSDT","lastPr":"60000","quoteVolume":"9","openUtc":"59000"}]})"},
        {"/api/v2/mix/market/tickers?productType=USDC-FUTURES",
         R"({"data":[{"symbol":"BTCPERP","lastPr":"60001","quoteVolume":"8"}]})"},
    }};
    const Tickers24 got = loadTickers24h(marketByCode("BGF"), rest.get(), rest.post());
    // The order matters here: the requests follow the order of the comma-separated types in the
    // description.
    EXPECT_EQ(rest.asked, (std::vector<std::string>{"/api/v2/mix/market/tickers?productType=USDT-FUTURES",
                                                    "/api/v2/mix/market/tickers?productType=USDC-FUTURES"}));
    EXPECT_EQ(rest.hosts, (std::vector<std::string>{"api.bitget.com", "api.bitget.com"}));
    // The symbol is filed behind its product type and a colon. The second row has no openUtc, so
    // its open is expected to be NaN.
    expectTickers(got, {{"USDT-FUTURES:BTCUSDT", 60000, 9, 59000}, {"USDC-FUTURES:BTCPERP", 60001, 8}});

    // A failed product type loses only its own rows.
    rest.replies.erase("/api/v2/mix/market/tickers?productType=USDT-FUTURES");
    // The first request now finds no reply and adds no rows, but the loop over the types still
    // goes on to the second. The asked list is not compared again, because it still holds the
    // requests of the first call.
    expectTickers(loadTickers24h(marketByCode("BGF"), rest.get(), rest.post()), {{"USDC-FUTURES:BTCPERP", 60001, 8}});
}

// The timestamp cannot be scripted, so the test takes the time before and after the call and
// expects the stamp to lie between the two. No reply is scripted and the returned map is ignored,
// as only the request counts.
TEST(Tickers24, BingxSpotCarriesTheComputerTime) {
    using namespace std::chrono;
    FakeRest rest;
    // Same clock and same rounding to milliseconds as in wallMs, so the bounds can be inclusive: a
    // call within one millisecond gives three equal numbers.
    const auto ms = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    const long long before = ms();
    loadTickers24h(marketByCode("BXS"), rest.get(), rest.post());
    const long long after = ms();
    // Fatal, because asked[0] is read below.
    ASSERT_EQ(rest.asked.size(), 1u);
    const std::string prefix = "/openApi/spot/v1/ticker/24hr?timestamp=";
    ASSERT_EQ(rest.asked[0].compare(0, prefix.size(), prefix), 0) << rest.asked[0];
    const std::string stamp = rest.asked[0].substr(prefix.size());
    // An empty stamp would pass the digit test below and then make std::stoll throw.
    ASSERT_FALSE(stamp.empty());
    // std::stoll stops at the first character that is not a digit, so without this test a stamp
    // with text behind it would pass.
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);
    EXPECT_EQ(rest.hosts, std::vector<std::string>{"open-api.bingx.com"});
}

TEST(Tickers24, KrakenNamesPairsByAltnameAskedOncePerProcess) {
    // The name table lives as long as the process. If it were already filled, the pair list
    // request expected below would not be sent.
    resetKrakenPairNames();
    // The volume is the second number of v times the last price: 200 * 60000 = 12e6 and 5 * 2 =
    // 10. An open of "0" counts as none, and DEAD is dropped for its last price of 0.
    const std::string ticker = R"({"error":[],"result":{
        "XXBTZUSD":{"c":["60000.0","0.001"],"v":["100","200"],"o":"50000.0"},
        "NEWPAIR":{"c":["2","1"],"v":["1","5"],"o":"0"},
        "DEAD":{"c":["0","1"],"v":["1","5"]}}})";
    FakeRest failed{{{"/0/public/Ticker", ticker}}};
    // Without a pair list every pair is keyed by its own key, and the list is asked again next time.
    expectTickers(loadTickers24h(marketByCode("KRS"), failed.get(), failed.post()),
                  {{"XXBTZUSD", 60000, 12e6, 50000}, {"NEWPAIR", 2, 10}});
    // The pair list is asked for before the tickers, and its failure does not stop the second
    // request.
    EXPECT_EQ(failed.asked, (std::vector<std::string>{"/0/public/AssetPairs", "/0/public/Ticker"}));

    // XXBTZUSD now has an altname and is filed under XBTUSD. NEWPAIR is not in the list and keeps
    // its own key.
    FakeRest rest{{{"/0/public/Ticker", ticker},
                   {"/0/public/AssetPairs", R"({"error":[],"result":{"XXBTZUSD":{"altname":"XBTUSD"},"DEAD":{}}})"}}};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        expectTickers(loadTickers24h(marketByCode("KRS"), rest.get(), rest.post()),
                      {{"XBTUSD", 60000, 12e6, 50000}, {"NEWPAIR", 2, 10}});
    }
    // Two passes but one AssetPairs request: the second pass finds the table filled.
    EXPECT_EQ(rest.asked, (std::vector<std::string>{"/0/public/AssetPairs", "/0/public/Ticker", "/0/public/Ticker"}));
    for (const std::string& h : rest.hosts) EXPECT_EQ(h, "api.kraken.com");
    // Leaves no names behind for whichever test runs next in this process.
    resetKrakenPairNames();
}

TEST(Tickers24, ReplyValuePaths) {
    const J v = J::parse(R"({"a":{"b":[10,{"c":"x"}]},"0":"zero"})");
    // Compares addresses: an empty path must return the very same object, not an equal copy.
    EXPECT_EQ(&replyValue(v, ""), &v);
    // The last step "0" is an index here, because b is an array.
    EXPECT_EQ(replyValue(v, "a/b/0").num(), 10);
    EXPECT_EQ(replyValue(v, "a/b/1/c").str(), "x");
    EXPECT_EQ(replyValue(v, "0").str(), "zero");   // a digit key of an object
    // Index 7 lies past the two elements of b. The null found there also answers the next step, so
    // a path may break off anywhere.
    EXPECT_TRUE(replyValue(v, "a/b/7/c").isNull());
    // x is missing, so the step "0" is applied to null, which is not an array and takes the key
    // lookup.
    EXPECT_TRUE(replyValue(v, "a/x/0").isNull());
}
