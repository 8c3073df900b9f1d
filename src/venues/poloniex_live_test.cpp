#include "venues/poloniex_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/hash.h"
#include "rest_script.h"

namespace {

constexpr const char* secret = "poloniex-secret";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo btc() {
    SymbolInfo s;
    s.market = mkt("PLS");
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

class PoloniexLiveTest : public RestScript {
protected:
    PoloniexLiveTest()
        : RestScript("/timestamp", [](std::int64_t ms) { return "{\"serverTime\":" + std::to_string(ms) + "}"; }) {}
};

TEST_F(PoloniexLiveTest, DocumentedSignTextByteForByte) {
    EXPECT_EQ(PoloniexLive::signText("GET", "/orders", {{"symbol", "ETH_USDT"}, {"limit", "5"}}, "", "1659259836247"),
              "GET\n/orders\nlimit=5&signTimestamp=1659259836247&symbol=ETH_USDT");
}

TEST_F(PoloniexLiveTest, EachMethodSignsItsThirdLineAndTheUrlKeepsItsOwnQuery) {
    PoloniexLive v("the-key", secret);
    const std::string ts = std::to_string(now);
    reply("GET /orders", "[]");
    reply("DELETE /orders/123", R"({"orderId":"123","state":"PENDING_CANCEL","code":200})");
    reply("POST /orders", R"({"id":"29772698821328896","clientOrderId":""})");
    v.openOrders(btc());
    v.cancel(btc(), UOrder{"123"});
    v.limit(btc(), true, 100.1, 0.5, true);
    ASSERT_EQ(sent.size(), 3u);

    const std::string body =
        R"({"symbol":"BTC_USDT","side":"BUY","type":"LIMIT","quantity":"0.5","price":"100.1","timeInForce":"GTC"})";
    struct Case {
        const char* method;
        const char* path;
        const char* query;
        std::string body;
        std::string signedText;
    } cases[] = {
        {"GET", "/orders", "symbol=BTC_USDT&limit=2000", "",
         "GET\n/orders\nlimit=2000&signTimestamp=" + ts + "&symbol=BTC_USDT"},
        {"DELETE", "/orders/123", "", "", "DELETE\n/orders/123\nsignTimestamp=" + ts},
        {"POST", "/orders", "", body, "POST\n/orders\nrequestBody=" + body + "&signTimestamp=" + ts},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const SentRequest& r = sent[i];
        SCOPED_TRACE(c.method);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.url.substr(0, 24), "https://api.poloniex.com");
        EXPECT_EQ(r.path(), c.path);
        EXPECT_EQ(r.query(), c.query) << "the URL query carries no timestamp";
        EXPECT_EQ(r.body, c.body);
        const std::vector<std::string> names = {"key", "signTimestamp", "signature", "signatureMethod",
                                                "signatureVersion"};
        ASSERT_EQ(r.headers.size(), names.size());
        for (std::size_t h = 0; h < names.size(); ++h) EXPECT_EQ(r.headers[h].first, names[h]);
        EXPECT_EQ(r.header("key"), "the-key");
        EXPECT_EQ(r.header("signTimestamp"), ts);
        EXPECT_EQ(r.header("signature"), base64(hmac(false, bytesOf(secret), bytesOf(c.signedText))));
        EXPECT_EQ(r.header("signatureMethod"), "hmacSHA256");
        EXPECT_EQ(r.header("signatureVersion"), "2");
    }
    EXPECT_EQ(v.lastOrderId, "29772698821328896");
}

TEST_F(PoloniexLiveTest, MarketOrdersBuyAQuoteAmountAndSellAQuantity) {
    PoloniexLive v("k", secret);
    reply("POST /orders", R"({"id":"1"})");
    v.lastOrderId = "kept";
    v.market(btc(), true, 2, false, 0.5);
    v.market(btc(), false, 0.25, false, 0.5);
    v.market(btc(), true, 2, false, NAN);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"symbol":"BTC_USDT","side":"BUY","type":"MARKET","amount":"1"})")
        << "2 x 0.5 x 1.002 with two decimals";
    EXPECT_EQ(sent[1].body, R"({"symbol":"BTC_USDT","side":"SELL","type":"MARKET","quantity":"0.25"})");
    EXPECT_EQ(sent[2].body, R"({"symbol":"BTC_USDT","side":"BUY","type":"MARKET","amount":"0"})");
    EXPECT_EQ(v.lastOrderId, "kept");
}

TEST_F(PoloniexLiveTest, CancelsSingleBatchAndAll) {
    PoloniexLive v("k", secret);
    reply("DELETE /orders/7", R"({"orderId":"7","code":200})");
    reply("DELETE /orders/cancelByIds",
          R"([{"orderId":"7","clientOrderId":"","state":"PENDING_CANCEL","code":200,"message":""},
              {"orderId":"8","clientOrderId":"","state":"PENDING_CANCEL","code":200,"message":""}])");
    reply("DELETE /orders", R"([{"orderId":"7","state":"PENDING_CANCEL","code":200,"message":""}])");
    v.cancelList(btc(), {});
    EXPECT_TRUE(sent.empty());
    v.cancelList(btc(), {UOrder{"7"}});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path(), "/orders/7");
    v.cancelList(btc(), {UOrder{"7"}, UOrder{"8"}});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].path(), "/orders/cancelByIds");
    EXPECT_EQ(sent[1].body, R"({"orderIds":["7","8"]})");
    v.cancelAll(btc());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].path(), "/orders");
    EXPECT_EQ(sent[2].body, R"({"symbols":["BTC_USDT"]})");
}

TEST_F(PoloniexLiveTest, BatchCancelReportsTheFirstOrderItDidNotCancel) {
    PoloniexLive v("k", secret);
    reply("DELETE /orders/cancelByIds",
          R"([{"orderId":"1","state":"PENDING_CANCEL","code":200,"message":""},
              {"orderId":"2","code":21359,"message":"Order was already canceled or filled."},
              {"orderId":"3","state":"PENDING_CANCEL","code":200,"message":""},
              {"orderId":"4","code":21360,"message":"Order not found."}])");
    EXPECT_EQ(errorOf([&] { v.cancelList(btc(), {UOrder{"1"}, UOrder{"2"}, UOrder{"3"}, UOrder{"4"}}); }),
              "Poloniex 21359: Order was already canceled or filled.");
    EXPECT_EQ(sent.size(), 1u) << "the cancelled ones are not sent again";
}

TEST_F(PoloniexLiveTest, ReadsOrdersBalancesAndPositions) {
    PoloniexLive v("k", secret);
    reply("GET /orders",
          R"([{"id":"345975213604921344","symbol":"LTC_USDT","side":"BUY","type":"LIMIT","quantity":"0.1",
               "price":"55","filledQuantity":"0.04"},
              {"id":"9","symbol":"BTC_USDT","side":"SELL","type":"MARKET","quantity":"2"}])");
    reply("GET /accounts/balances",
          R"([{"accountId":"1","accountType":"SPOT","balances":[
                {"currency":"BTC","available":"1","hold":"0.5"},
                {"currency":"USDT","available":"100","hold":"20"},
                {"currency":"ETH","available":"0","hold":"0"},
                {"currency":"DOGE","available":"0"}]},
              {"accountId":"2","balances":[{"currency":"USDC","available":"30"}]}])");
    std::vector<UOrder> orders = v.openOrders(btc());
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].id, "345975213604921344");
    EXPECT_TRUE(orders[0].buy);
    EXPECT_DOUBLE_EQ(orders[0].price, 55);
    EXPECT_NEAR(orders[0].qty, 0.06, 1e-12);
    EXPECT_FALSE(orders[1].buy);
    EXPECT_DOUBLE_EQ(orders[1].price, 0) << "a market order names no price";
    EXPECT_DOUBLE_EQ(orders[1].qty, 2) << "no filled quantity";
    EXPECT_FALSE(orders[0].stop);

    std::vector<OpenOrderRow> all = v.allOpenOrders(mkt("PLS"), {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "LTC_USDT");
    EXPECT_EQ(sent.back().query(), "limit=2000");

    const auto sums = v.balances();
    EXPECT_DOUBLE_EQ(sums.at("BTC").total, 1.5);
    EXPECT_DOUBLE_EQ(sums.at("BTC").available, 1);
    EXPECT_EQ(sent.back().query(), "accountType=SPOT");
    AccEquity b = v.balance(mkt("PLS"));
    EXPECT_DOUBLE_EQ(b.equity, 150) << "USDT and USDC count, BTC does not";
    EXPECT_DOUBLE_EQ(b.available, 130);
    VenuePos p = v.position(btc());
    EXPECT_DOUBLE_EQ(p.qty, 1.5);
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.liquidation) && std::isnan(p.mark));
    SymbolInfo none = btc();
    none.base = "XRP";
    EXPECT_DOUBLE_EQ(v.position(none).qty, 0);
    std::vector<CoinBal> coins = v.coinBalances(mkt("PLS"));
    ASSERT_EQ(coins.size(), 3u) << "currencies with a total above 0, by name";
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_EQ(coins[1].coin, "USDC");
    EXPECT_EQ(coins[2].coin, "USDT");
    EXPECT_DOUBLE_EQ(coins[2].total, 120);
    EXPECT_DOUBLE_EQ(coins[2].free, 100);

    // A number that does not read fails the read: no order or coin is read as 0.
    replies.clear();
    reply("GET /orders", R"([{"id":"9","symbol":"BTC_USDT","side":"SELL","type":"LIMIT","quantity":"2"}])");
    reply("GET /accounts/balances", R"([{"accountType":"SPOT","balances":[{"currency":"DOGE","available":"x"}]}])");
    EXPECT_EQ(errorOf([&] { v.openOrders(btc()); }), "поле «price»: нет поля");
    EXPECT_EQ(errorOf([&] { v.balances(); }), "поле «available»: не число («x»)");
}

TEST_F(PoloniexLiveTest, RefusalsAndRepliesThatDoNotRead) {
    PoloniexLive v("k", secret);
    reply("POST /orders", R"({"code":21721,"message":"Insufficient balance"})");
    reply("GET /orders", R"({"code":"200","message":"","data":[]})");
    reply("GET /accounts/balances", "<html>ok</html>");
    reply("DELETE /orders/5", R"({"code":400,"message":"Param error"})", 400);
    EXPECT_EQ(errorOf([&] { v.limit(btc(), true, 1, 1, false); }), "Poloniex 21721: Insufficient balance");
    EXPECT_EQ(errorOf([&] { v.openOrders(btc()); }), "") << "a code of 200 passes";
    EXPECT_EQ(errorOf([&] { v.balance(mkt("PLS")); }), "Poloniex: ответ биржи не разобран (GET /accounts/balances)");
    EXPECT_EQ(errorOf([&] { v.cancel(btc(), UOrder{"5"}); }), "HTTP 400: Param error");
}

TEST_F(PoloniexLiveTest, StaleTimestampIsMeasuredAndSentOnceMore) {
    PoloniexLive v("k", secret);
    serverAhead = 7000;
    reply("GET /orders", R"({"code":400,"message":"Request timestamp expired"})", 400);
    reply("GET /orders", "[]");
    EXPECT_TRUE(v.openOrders(btc()).empty());
    std::vector<SentRequest> calls = to("/orders");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("signTimestamp"), std::to_string(now + 7000));
}

}  // namespace
