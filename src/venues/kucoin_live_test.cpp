#include "venues/kucoin_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/clock.h"
#include "net/hash.h"
#include "rest_script.h"

namespace {

constexpr const char* secret = "kucoin-secret";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo xbt() {
    SymbolInfo s;
    s.market = mkt("KCF");
    s.symbol = "XBTUSDTM";
    s.base = "XBT";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 1;
    s.multiplier = 0.001;
    return s;
}

SymbolInfo btcSpot() {
    SymbolInfo s;
    s.market = mkt("KCS");
    s.symbol = "BTC-USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

std::string ok(const std::string& data) { return R"({"code":"200000","data":)" + data + "}"; }

class KucoinLiveTest : public RestScript {
protected:
    KucoinLiveTest() : RestScript("/api/v1/timestamp", [](std::int64_t ms) { return ok(std::to_string(ms)); }) {}
};

TEST_F(KucoinLiveTest, ClientOrderIdsFollowTheirFormula) {
    EXPECT_EQ(kucoinOid(1700000000000, 1), "9755809ad952c94f9e3779b1");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = kucoinOid();
        EXPECT_EQ(id.size(), 24u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u) << "the same millisecond still gives new ids";
}

TEST_F(KucoinLiveTest, SignsTheDocumentedExample) {
    // The published example: its key, time and body give this signature.
    now = 1547015186532;
    KucoinLive v("5c2db93503aa674c74a31734", "f03a5284-5c39-4aaa-9b20-dea10bdcf8e3", "QWIxMjM0NTY3OCkoKiZeJSQjQA==");
    reply("POST /api/v1/deposit-addresses", ok("{}"));
    v.signedCall("POST", false, "/api/v1/deposit-addresses", R"({"currency":"BTC"})");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("KC-API-SIGN"), "7QP/oM0ykidMdrfNEUmng8eZjg/ZvPafjIqmxiVfYu4=");
}

TEST_F(KucoinLiveTest, SignedRequestHeadersAndHosts) {
    KucoinLive v("the-key", secret, "the-pass");
    reply("GET /api/v1/position", ok(R"({"currentQty":0})"));
    reply("GET /api/v1/accounts", ok("[]"));
    v.position(xbt());
    v.balance(mkt("KCS"));
    ASSERT_EQ(sent.size(), 2u);
    const std::string ts = std::to_string(now);
    EXPECT_EQ(sent[0].host(), "api-futures.kucoin.com");
    EXPECT_EQ(sent[1].host(), "api.kucoin.com");
    EXPECT_EQ(sent[0].endpoint(), "/api/v1/position?symbol=XBTUSDTM");
    EXPECT_EQ(sent[0].body, "");
    const std::vector<std::string> names = {"KC-API-KEY", "KC-API-SIGN", "KC-API-TIMESTAMP", "KC-API-PASSPHRASE",
                                            "KC-API-KEY-VERSION"};
    for (const SentRequest& r : sent) {
        ASSERT_EQ(r.headers.size(), names.size());
        for (std::size_t h = 0; h < names.size(); ++h) EXPECT_EQ(r.headers[h].first, names[h]);
        EXPECT_EQ(r.header("KC-API-KEY"), "the-key");
        EXPECT_EQ(r.header("KC-API-TIMESTAMP"), ts);
        EXPECT_EQ(r.header("KC-API-SIGN"),
                  base64(hmac(false, bytesOf(secret), bytesOf(ts + r.method + r.endpoint() + r.body))));
        EXPECT_EQ(r.header("KC-API-PASSPHRASE"), base64(hmac(false, bytesOf(secret), bytesOf("the-pass"))))
            << "never the passphrase itself";
        EXPECT_EQ(r.header("KC-API-KEY-VERSION"), "2");
    }
}

TEST_F(KucoinLiveTest, CodesOtherThan200000Raise) {
    KucoinLive v("k", secret, "p");
    struct Case {
        const char* reply;
        int status;
        const char* error;
    } cases[] = {
        {R"({"code":200000,"data":{"accountEquity":5,"availableBalance":4}})", 200, ""},
        {R"({"code":"400100","msg":"Parameter error","data":{"accountEquity":5}})", 200,
         "KuCoin 400100: Parameter error"},
        {"not json at all", 200, "KuCoin : "},
        {R"({"data":{}})", 200, "KuCoin : "},
        {R"({"code":"400005","msg":"Invalid KC-API-SIGN"})", 401, "HTTP 401: Invalid KC-API-SIGN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        replies.clear();
        served.clear();
        reply("GET /api/v1/account-overview", c.reply, c.status);
        EXPECT_EQ(errorOf([&] { v.balance(mkt("KCF")); }), c.error);
    }
}

TEST_F(KucoinLiveTest, FuturesOrdersCountLotsAndCarryLeverageAndMarginMode) {
    KucoinLive v("k", secret, "p");
    reply("GET /api/v2/position/getMarginMode", R"({"code":"500000","msg":"busy"})", 500);
    reply("POST /api/v1/orders", ok(R"({"orderId":"5bd6e9286d99522a52e458de"})"));
    v.limit(xbt(), true, 100.14, 0.0005, false);   // 0.5 lot
    EXPECT_EQ(v.lastOrderId, "5bd6e9286d99522a52e458de");
    std::vector<SentRequest> orders = to("/api/v1/orders");
    ASSERT_EQ(orders.size(), 1u);
    const J b = orders[0].json();
    EXPECT_EQ(orders[0].body, R"({"clientOid":")" + b.get("clientOid").str() +
                                  R"(","side":"buy","symbol":"XBTUSDTM","size":1,"leverage":10,"type":"limit",)"
                                  R"("price":"100.1","marginMode":"ISOLATED"})");

    // A failed mode read was cached: the next order reads nothing.
    v.market(xbt(), false, 0.003, true, 0);
    EXPECT_EQ(to("/api/v2/position/getMarginMode").size(), 1u);
    orders = to("/api/v1/orders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].body, R"({"clientOid":")" + orders[1].json().get("clientOid").str() +
                                  R"(","side":"sell","symbol":"XBTUSDTM","size":3,"leverage":10,"reduceOnly":true,)"
                                  R"("type":"market","marginMode":"ISOLATED"})");

    sent.clear();
    EXPECT_EQ(errorOf([&] { v.limit(xbt(), true, 100, 0.00049, false); }), "объём меньше 1 лота");
    EXPECT_TRUE(sent.empty()) << "nothing sent below one lot";
}

TEST_F(KucoinLiveTest, WrongMarginModeIsReadAgainAndTheOrderSentUnderANewId) {
    KucoinLive v("k", secret, "p");
    reply("GET /api/v2/position/getMarginMode", ok(R"({"symbol":"XBTUSDTM","marginMode":"ISOLATED"})"));
    reply("GET /api/v2/position/getMarginMode", ok(R"({"symbol":"XBTUSDTM","marginMode":"cross"})"));
    reply("POST /api/v1/orders", R"({"code":"330005","msg":"The order's margin mode does not match."})");
    reply("POST /api/v1/orders", ok(R"({"orderId":"2"})"));
    v.limit(xbt(), false, 100, 0.002, false);
    std::vector<SentRequest> orders = to("/api/v1/orders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].json().get("marginMode").str(), "ISOLATED");
    EXPECT_EQ(orders[1].json().get("marginMode").str(), "CROSS");
    EXPECT_NE(orders[0].json().get("clientOid").str(), orders[1].json().get("clientOid").str());
    EXPECT_EQ(v.lastOrderId, "2");
    EXPECT_EQ(v.marginMode(xbt(), false), "CROSS") << "the mode read after the refusal stays";

    // A second refusal passes up; another error is not retried.
    replies["POST /api/v1/orders"] = {{200, R"({"code":"330005","msg":"mode"})"}};
    served.clear();
    EXPECT_EQ(errorOf([&] { v.market(xbt(), true, 0.001, false, 0); }), "KuCoin 330005: mode");
    replies["POST /api/v1/orders"] = {{200, R"({"code":"300003","msg":"Balance insufficient"})"}};
    sent.clear();
    EXPECT_EQ(errorOf([&] { v.market(xbt(), true, 0.001, false, 0); }), "KuCoin 300003: Balance insufficient");
    EXPECT_EQ(to("/api/v1/orders").size(), 1u);
    EXPECT_TRUE(to("/api/v2/position/getMarginMode").empty());
}

TEST_F(KucoinLiveTest, SpotOrdersAndStopsOfBothSides) {
    KucoinLive v("k", secret, "p");
    reply("POST /api/v1/hf/orders", ok(R"({"orderId":"670fd33bf9406e0007ab3945","clientOid":"x"})"));
    reply("POST /api/v1/stop-order", ok(R"({"orderId":"vs8hoo8q2ceshiue003b67c0"})"));
    reply("GET /api/v2/position/getMarginMode", ok(R"({"marginMode":"CROSS"})"));
    reply("POST /api/v1/orders", ok(R"({"orderId":"f1"})"));
    const SymbolInfo spot = btcSpot();
    v.limit(spot, false, 30000.06, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "670fd33bf9406e0007ab3945");
    v.market(spot, true, 0.25, false, 30000);
    EXPECT_TRUE(v.stop(spot, false, 29000, 0.5, false, 0));
    EXPECT_TRUE(v.stop(xbt(), true, 101, 0.002, true, 0));
    std::vector<SentRequest> hf = to("/api/v1/hf/orders");
    ASSERT_EQ(hf.size(), 2u);
    EXPECT_EQ(hf[0].host(), "api.kucoin.com");
    EXPECT_EQ(hf[0].body, R"({"clientOid":")" + hf[0].json().get("clientOid").str() +
                              R"(","symbol":"BTC-USDT","side":"sell","type":"limit","size":"0.5","price":"30000.1"})")
        << "spot ignores reduce-only";
    EXPECT_EQ(hf[1].body, R"({"clientOid":")" + hf[1].json().get("clientOid").str() +
                              R"(","symbol":"BTC-USDT","side":"buy","type":"market","size":"0.25"})");
    std::vector<SentRequest> st = to("/api/v1/stop-order");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].body, R"({"clientOid":")" + st[0].json().get("clientOid").str() +
                              R"(","symbol":"BTC-USDT","side":"sell","type":"market","size":"0.5",)"
                              R"("stopPrice":"29000","stop":"loss"})");
    std::vector<SentRequest> fut = to("/api/v1/orders");
    ASSERT_EQ(fut.size(), 1u);
    EXPECT_EQ(fut[0].body, R"({"clientOid":")" + fut[0].json().get("clientOid").str() +
                               R"(","side":"buy","symbol":"XBTUSDTM","size":2,"leverage":10,"reduceOnly":true,)"
                               R"("type":"market","stop":"up","stopPriceType":"TP","stopPrice":"101",)"
                               R"("marginMode":"CROSS"})");
    EXPECT_EQ(v.lastOrderId, "670fd33bf9406e0007ab3945") << "market and stop orders keep no id";
}

TEST_F(KucoinLiveTest, PositionStopClosesTheWholePositionOrFallsBackToAReduceOnlyStop) {
    KucoinLive v("k", secret, "p");
    reply("GET /api/v2/position/getMarginMode", ok(R"({"marginMode":"ISOLATED"})"));
    reply("POST /api/v1/orders", ok(R"({"orderId":"1"})"));
    PositionStop whole = v.placePositionStop(xbt(), false, 95, 0.004, 0);
    EXPECT_TRUE(whole.placed);
    EXPECT_TRUE(whole.wholePosition);
    std::vector<SentRequest> orders = to("/api/v1/orders");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].body, R"({"clientOid":")" + orders[0].json().get("clientOid").str() +
                                  R"(","side":"sell","symbol":"XBTUSDTM","type":"market","closeOrder":true,)"
                                  R"("stop":"down","stopPriceType":"TP","stopPrice":"95","marginMode":"ISOLATED"})");

    replies["POST /api/v1/orders"] = {{200, R"({"code":"300009","msg":"No open positions to close."})"},
                                      {200, ok(R"({"orderId":"2"})")}};
    served.clear();
    sent.clear();
    PositionStop plain = v.placePositionStop(xbt(), false, 95, 0.004, 0);
    EXPECT_TRUE(plain.placed);
    EXPECT_FALSE(plain.wholePosition);
    orders = to("/api/v1/orders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].json().get("size").num(), 4);
    EXPECT_TRUE(orders[1].json().get("reduceOnly").truthy());

    // A stop whose reply was lost may rest on the exchange: no second one.
    replies["POST /api/v1/orders"] = {{502, "<html>bad gateway</html>"}};
    served.clear();
    sent.clear();
    EXPECT_THROW(v.placePositionStop(xbt(), false, 95, 0.004, 0), LiveError);
    EXPECT_EQ(to("/api/v1/orders").size(), 1u);
}

TEST_F(KucoinLiveTest, CancelsByRouteAndSide) {
    KucoinLive v("k", secret, "p");
    for (const char* p : {"DELETE /api/v1/stop-order/vs8hoo8", "DELETE /api/v1/hf/orders/671124f9",
                          "DELETE /api/v1/orders/stop:5", "DELETE /api/v1/hf/orders", "DELETE /api/v1/orders"})
        reply(p, ok(R"({"cancelledOrderIds":[]})"));
    reply("DELETE /api/v1/stop-order/cancel", R"({"code":"400100","msg":"refused"})");
    reply("DELETE /api/v1/stopOrders", ok("{}"));
    v.cancel(btcSpot(), UOrder{"stop:vs8hoo8"});
    v.cancel(btcSpot(), UOrder{"671124f9"});
    v.cancel(xbt(), UOrder{"stop:5"});
    v.cancelAll(btcSpot());
    v.cancelAll(xbt());
    ASSERT_EQ(sent.size(), 7u);
    const char* endpoints[] = {"/api/v1/stop-order/vs8hoo8",          "/api/v1/hf/orders/671124f9?symbol=BTC-USDT",
                               "/api/v1/orders/stop:5",               "/api/v1/hf/orders?symbol=BTC-USDT",
                               "/api/v1/stop-order/cancel?symbol=BTC-USDT", "/api/v1/orders?symbol=XBTUSDTM",
                               "/api/v1/stopOrders?symbol=XBTUSDTM"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sent[i].method, "DELETE");
        EXPECT_EQ(sent[i].endpoint(), endpoints[i]);
        EXPECT_EQ(sent[i].body, "");
    }
    replies["DELETE /api/v1/hf/orders"] = {{200, R"({"code":"400100","msg":"refused"})"}};
    sent.clear();
    EXPECT_EQ(errorOf([&] { v.cancelAll(btcSpot()); }), "KuCoin 400100: refused");
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(KucoinLiveTest, LeverageIsKeptPerSymbol) {
    KucoinLive v("k", secret, "p");
    reply("POST /api/v2/changeCrossUserLeverage", R"({"code":"300016","msg":"refused"})");
    reply("GET /api/v2/getCrossUserLeverage", ok(R"({"symbol":"XBTUSDTM","leverage":"0"})"));
    reply("GET /api/v2/getCrossUserLeverage", ok(R"({"symbol":"XBTUSDTM"})"));
    reply("GET /api/v2/getCrossUserLeverage", ok(R"({"symbol":"XBTUSDTM","leverage":"20.9"})"));
    reply("GET /api/v2/position/getMarginMode", ok(R"({"marginMode":"CROSS"})"));
    reply("POST /api/v1/orders", ok(R"({"orderId":"1"})"));
    reply("GET /api/v1/contracts/XBTUSDTM", ok(R"({"symbol":"XBTUSDTM","maxLeverage":125,"multiplier":0.001})"));
    v.setLeverage(btcSpot(), 3);
    EXPECT_TRUE(sent.empty()) << "spot has no leverage";
    v.setLeverage(xbt(), 5);   // refused, swallowed
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"symbol":"XBTUSDTM","leverage":"5"})");
    EXPECT_EQ(v.leverage(xbt()), 0);
    EXPECT_EQ(v.leverage(xbt()), 0);
    v.market(xbt(), true, 0.001, false, 0);
    EXPECT_EQ(to("/api/v1/orders").back().json().get("leverage").num(), 5) << "a read of 0 or none keeps it";
    EXPECT_EQ(v.leverage(xbt()), 20);
    v.market(xbt(), true, 0.001, false, 0);
    EXPECT_EQ(to("/api/v1/orders").back().json().get("leverage").num(), 20);
    EXPECT_EQ(v.leverage(btcSpot()), 0);
    EXPECT_EQ(v.maxLeverage(xbt()), 125);
    const SentRequest contract = to("/api/v1/contracts/XBTUSDTM").back();
    EXPECT_TRUE(contract.headers.empty()) << "the contract read is public";
    EXPECT_EQ(contract.host(), "api-futures.kucoin.com");
}

TEST_F(KucoinLiveTest, ReadsOfBothSides) {
    KucoinLive v("k", secret, "p");
    reply("GET /api/v1/accounts", ok(R"([{"id":"1","currency":"USDT","type":"trade","balance":"100","available":"80"},
        {"id":"2","currency":"USDC","type":"trade","balance":"50","available":"50"},
        {"id":"3","currency":"BTC","type":"trade","balance":"0.5","available":"0.25"},
        {"id":"4","currency":"BTC","type":"trade","balance":"0.25"},
        {"id":"5","currency":"ETH","type":"trade","balance":"0","available":"0"},
        {"id":"6","currency":"XRP","type":"trade","balance":"x"}])"));
    AccEquity b = v.balance(mkt("KCS"));
    EXPECT_DOUBLE_EQ(b.equity, 150) << "USDT and USDC count, BTC does not";
    EXPECT_DOUBLE_EQ(b.available, 130);
    EXPECT_DOUBLE_EQ(v.position(btcSpot()).qty, 0.75);
    EXPECT_EQ(sent.back().endpoint(), "/api/v1/accounts?type=trade&currency=BTC");
    SymbolInfo nameless = btcSpot();
    nameless.base.clear();
    sent.clear();
    EXPECT_EQ(errorOf([&] { v.position(nameless); }), "монета не известна");
    EXPECT_TRUE(sent.empty());
    std::vector<CoinBal> coins = v.coinBalances(mkt("KCS"));
    ASSERT_EQ(coins.size(), 4u);
    EXPECT_EQ(coins[3].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[3].free, 0) << "a missing available";
    EXPECT_TRUE(v.coinBalances(mkt("KCF")).empty());
    EXPECT_TRUE(v.positions(mkt("KCS")).empty());

    reply("GET /api/v1/account-overview", ok(R"({"accountEquity":99.5,"availableBalance":"70.25"})"));
    b = v.balance(mkt("KCF"));
    EXPECT_DOUBLE_EQ(b.equity, 99.5);
    EXPECT_DOUBLE_EQ(b.available, 70.25);
    EXPECT_EQ(sent.back().endpoint(), "/api/v1/account-overview?currency=USDT");

    reply("GET /api/v1/position", ok(R"({"symbol":"XBTUSDTM","currentQty":-3,"avgEntryPrice":"100.5",
        "liquidationPrice":0,"markPrice":101})"));
    VenuePos p = v.position(xbt());
    EXPECT_DOUBLE_EQ(p.qty, -0.003);
    EXPECT_DOUBLE_EQ(p.entry, 100.5);
    EXPECT_TRUE(std::isnan(p.liquidation)) << "a liquidation of 0 is none";
    EXPECT_DOUBLE_EQ(p.mark, 101);

    reply("GET /api/v1/positions", ok(R"([{"symbol":"XBTUSDTM","currentQty":2,"avgEntryPrice":100,"unrealisedPnl":1.5},
        {"symbol":"ETHUSDTM","currentQty":0},{"symbol":"SOLUSDTM","currentQty":"-4","avgEntryPrice":"20"}])"));
    std::vector<PosRow> rows = v.positions(mkt("KCF"));
    ASSERT_EQ(rows.size(), 2u) << "flat rows are left out";
    EXPECT_EQ(rows[0].symbol, "XBTUSDTM");
    EXPECT_DOUBLE_EQ(rows[0].qty, 2) << "an instrument the catalogue does not know counts 1";
    EXPECT_DOUBLE_EQ(rows[0].upnl, 1.5);
    EXPECT_DOUBLE_EQ(rows[1].entry, 20);
    // A row without its entry or size fails the read: no position is taken as flat.
    for (const char* row : {R"({"symbol":"SOLUSDTM","currentQty":"-4"})", R"({"symbol":"SOLUSDTM","currentQty":true})"}) {
        SCOPED_TRACE(row);
        replies.erase("GET /api/v1/positions");
        reply("GET /api/v1/positions", ok(std::string("[") + row + "]"));
        EXPECT_THROW(v.positions(mkt("KCF")), BadNumber);
    }
}

TEST_F(KucoinLiveTest, OpenOrdersCarryStopsByTheirRoute) {
    KucoinLive v("k", secret, "p");
    reply("GET /api/v1/hf/orders/active", ok(R"([{"id":"s1","symbol":"BTC-USDT","side":"buy","price":"30000",
        "size":"0.5","dealSize":"0.1"},{"id":"s2","side":"sell","type":"market","size":"0.2"}])"));
    reply("GET /api/v1/stop-order", ok(R"({"currentPage":1,"items":[{"id":"vs8","side":"sell","stopPrice":"29000",
        "size":"0.5"}]})"));
    reply("GET /api/v1/orders", ok(R"({"items":[{"id":"f1","symbol":"XBTUSDTM","side":"sell","price":"101",
        "size":3,"filledSize":1}]})"));
    reply("GET /api/v1/stopOrders", ok(R"({"items":[{"id":"f2","symbol":"XBTUSDTM","side":"buy","stopPrice":"99",
        "size":2}]})"));
    std::vector<UOrder> spot = v.openOrders(btcSpot());
    ASSERT_EQ(spot.size(), 3u);
    EXPECT_EQ(spot[0].id, "s1");
    EXPECT_TRUE(spot[0].buy);
    EXPECT_NEAR(spot[0].qty, 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(spot[1].price, 0);
    EXPECT_DOUBLE_EQ(spot[1].qty, 0.2);
    EXPECT_EQ(spot[2].id, "stop:vs8");
    EXPECT_TRUE(spot[2].stop);
    EXPECT_DOUBLE_EQ(spot[2].price, 29000);

    SymbolInfo small = xbt();
    small.multiplier = 0.01;
    std::vector<UOrder> fut = v.openOrders(small);
    ASSERT_EQ(fut.size(), 2u);
    EXPECT_EQ(fut[0].id, "f1");
    EXPECT_NEAR(fut[0].qty, 0.02, 1e-12) << "3 lots with 1 filled at 0.01";
    EXPECT_FALSE(fut[0].stop);
    EXPECT_EQ(fut[1].id, "f2") << "a futures stop keeps its plain id";
    EXPECT_TRUE(fut[1].stop);
    EXPECT_NEAR(fut[1].qty, 0.02, 1e-12);

    std::vector<OpenOrderRow> all = v.allOpenOrders(mkt("KCF"), {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "XBTUSDTM");
    EXPECT_EQ(sent[sent.size() - 2].endpoint(), "/api/v1/orders?status=active");
    replies["GET /api/v1/stopOrders"] = {{500, "{}"}};
    EXPECT_EQ(v.allOpenOrders(mkt("KCF"), {}).size(), 1u) << "the stop list's failure leaves the orders";
    EXPECT_THROW(v.openOrders(xbt()), LiveError) << "but not in one symbol's read";
}

TEST_F(KucoinLiveTest, StaleTimestampIsMeasuredAndSentOnceMore) {
    KucoinLive v("k", secret, "p");
    serverAhead = 9000;
    reply("GET /api/v1/account-overview",
          R"({"code":"400002","msg":"KC-API-TIMESTAMP Invalid -- Time differs from server time by more than 5 seconds"})",
          400);
    reply("GET /api/v1/account-overview", ok(R"({"accountEquity":1,"availableBalance":1})"));
    EXPECT_DOUBLE_EQ(v.balance(mkt("KCF")).equity, 1);
    std::vector<SentRequest> calls = to("/api/v1/account-overview");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("KC-API-TIMESTAMP"), std::to_string(now + 9000));
}

// The live account's workers, its refresh thread and the PnL reads call one
// connector at once: the per-symbol maps and the id counter hold.
TEST_F(KucoinLiveTest, ThreadsShareTheLeverageAndModeCaches) {
    KucoinLive v("k", secret, "p");
    reply("GET /api/v2/position/getMarginMode", ok(R"({"marginMode":"CROSS"})"));
    reply("POST /api/v1/orders", ok(R"({"orderId":"1"})"));
    reply("POST /api/v2/changeCrossUserLeverage", ok("true"));
    reply("GET /api/v2/getCrossUserLeverage", ok(R"({"leverage":"7"})"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            SymbolInfo s = xbt();
            s.symbol = t % 2 ? "XBTUSDTM" : "ETHUSDTM";
            for (int i = 0; i < 25; ++i) {
                if (i % 5 == 0) v.setLeverage(s, 3 + t);
                if (i % 7 == 0) v.leverage(s);
                v.market(s, true, 0.001, false, 0);
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<std::string> ids;
    for (const SentRequest& r : to("/api/v1/orders")) ids.insert(r.json().get("clientOid").str());
    EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
