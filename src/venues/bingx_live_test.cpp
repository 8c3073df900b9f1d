#include "venues/bingx_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "list_replies.h"
#include "net/clock.h"
#include "net/hash.h"
#include "rest_script.h"

namespace {

constexpr const char* secret = "bingx-secret";
constexpr const char* orderPath = "/openApi/swap/v2/trade/order";
constexpr const char* positionsPath = "/openApi/swap/v2/user/positions";
constexpr const char* hedgeRefusal =
    R"({"code":109400,"msg":"In the Hedge mode, the 'PositionSide' field can only be set to LONG or SHORT."})";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo btcSwap() {
    SymbolInfo s;
    s.market = mkt("BXF");
    s.symbol = "BTC-USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

SymbolInfo btcSpot() {
    SymbolInfo s = btcSwap();
    s.market = mkt("BXS");
    s.step = 0.0001;
    return s;
}

std::string ok(const std::string& data) { return R"({"code":0,"msg":"","data":)" + data + "}"; }

std::string position(double amt, const char* side) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", amt);
    return R"({"symbol":"BTC-USDT","positionAmt":")" + std::string(text) + R"(","positionSide":")" + side +
           R"(","avgPrice":"100"})";
}

// The query's value of a parameter; "-" when it is not there.
std::string param(const SentRequest& r, const std::string& name) {
    const std::string q = "&" + r.query();
    const std::size_t at = q.find("&" + name + "=");
    if (at == std::string::npos) return "-";
    const std::size_t from = at + name.size() + 2;
    return q.substr(from, q.find('&', from) - from);
}

class BingxLiveTest : public RestScript {
protected:
    BingxLiveTest()
        : RestScript("/openApi/swap/v2/server/time",
                     [](std::int64_t ms) { return ok(R"({"serverTime":)" + std::to_string(ms) + "}"); }) {}

    std::vector<SentRequest> orders() const { return to(orderPath); }
};

TEST_F(BingxLiveTest, SignsThePublishedVector) {
    // The documentation's keys sign this query to the published value (given
    // there in upper case).
    const HmacSha256 signer("mheO6dR8ovSsxZQCOYEFCtelpuxcWGTfHw7te326y6jOwq5WpvFQ9JNljoTwBXZGv5It07m9RXSPpDQEK2w");
    EXPECT_EQ(BingxLive::signedQuery({{"recvWindow", "0"}, {"subAccountString", "abc12345"},
                                      {"timestamp", "1696751141337"}},
                                     signer),
              "recvWindow=0&subAccountString=abc12345&timestamp=1696751141337&signature="
              "8d0d3ea9b592be3678c33332ab13e9102e093e67255921e15a581146c87c272f");
}

TEST_F(BingxLiveTest, SwapLimitQueryListsItsParametersInOrderAndSignsThem) {
    BingxLive v("the-key", secret);
    reply(std::string("POST ") + orderPath, testlists::fixtureText("bingx/swap_order.json"));
    v.limit(btcSwap(), true, 100.14, 0.0104, false);
    EXPECT_EQ(v.lastOrderId, "1735950529123455000") << "the documented id under data.order";
    v.limit(btcSwap(), false, 120, 0.5, true);
    ASSERT_EQ(sent.size(), 2u);
    const std::string ts = std::to_string(now);
    const std::string plain = "symbol=BTC-USDT&side=BUY&positionSide=BOTH&quantity=0.01&type=LIMIT&price=100.1&"
                              "timeInForce=GTC&timestamp=" + ts + "&recvWindow=10000";
    const std::string reduce = "symbol=BTC-USDT&side=SELL&positionSide=BOTH&quantity=0.5&reduceOnly=true&"
                               "type=LIMIT&price=120&timeInForce=GTC&timestamp=" + ts + "&recvWindow=10000";
    const std::string texts[] = {plain, reduce};
    for (std::size_t i = 0; i < 2; ++i) {
        const SentRequest& r = sent[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.host(), "open-api.bingx.com");
        EXPECT_EQ(r.path(), orderPath);
        const std::string sig = HmacSha256(secret).hex({texts[i]});
        EXPECT_EQ(sig.size(), 64u);
        EXPECT_EQ(r.query(), texts[i] + "&signature=" + sig);
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"X-BX-APIKEY", "the-key"}));
        EXPECT_EQ(r.body, "");
    }

    // Values are percent-encoded in the query and signed so; keys are not.
    replies.clear();
    reply("GET /x", ok("{}"));
    v.signedCall("GET", "/x", {{"a b", "c d/e"}, {"empty", ""}});
    const std::string q = "a b=c%20d%2Fe&timestamp=" + ts + "&recvWindow=10000";
    EXPECT_EQ(sent.back().query(), q + "&signature=" + HmacSha256(secret).hex({q})) << "the empty pair is left out";
}

TEST_F(BingxLiveTest, CodeZeroOrNoneIsSuccessAnyOtherRaises) {
    BingxLive v("k", secret);
    struct Case {
        const char* reply;
        int status;
        const char* error;
        double equity;
    } cases[] = {
        {R"({"code":0,"data":{"balance":{"equity":"5","availableMargin":"4"}}})", 200, "", 5},
        {R"({"data":{"balance":{"equity":"6","availableMargin":"4"}}})", 200, "", 6},
        {R"({"code":100001,"msg":"Signature verification failed"})", 200, "BingX 100001: Signature verification failed",
         0},
        {R"({"code":"80012","msg":"service unavailable"})", 200, "BingX 80012: service unavailable", 0},
        {R"({"code":100400,"msg":"bad request"})", 400, "HTTP 400: bad request", 0},
        // A reply without the balance's numbers is an error, never a balance of 0.
        {"not json at all", 200, "поле «equity»: нет поля", 0},
        {R"({"code":0,"data":"text"})", 200, "поле «equity»: нет поля", 0},
        {R"({"code":0,"data":{"balance":{"equity":true,"availableMargin":"4"}}})", 200,
         "поле «equity»: true вместо числа", 0},
        {R"({"code":0,"data":{"balance":[1,"x",null]}})", 200, "поле «equity»: нет поля", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        replies.clear();
        served.clear();
        reply("GET /openApi/swap/v2/user/balance", c.reply, c.status);
        AccEquity b;
        EXPECT_EQ(errorOf([&] { b = v.balance(mkt("BXF")); }), c.error);
        EXPECT_DOUBLE_EQ(b.equity, c.equity);
    }
}

TEST_F(BingxLiveTest, HedgeAccountTakesTheFirstReduceOnlyOrderTwiceThenSendsHedgeFormOnce) {
    BingxLive v("k", secret);
    reply(std::string("POST ") + orderPath, hedgeRefusal);
    reply(std::string("POST ") + orderPath, ok(R"({"order":{"orderId":"2"}})"));
    reply(std::string("GET ") + positionsPath, ok("[" + position(0.3, "LONG") + "]"));
    v.limit(btcSwap(), false, 120, 0.3, true);
    EXPECT_TRUE(v.hedgeMode());
    EXPECT_EQ(v.lastOrderId, "2");
    std::vector<SentRequest> sentOrders = orders();
    ASSERT_EQ(sentOrders.size(), 2u);
    EXPECT_EQ(param(sentOrders[0], "positionSide"), "BOTH");
    EXPECT_EQ(param(sentOrders[0], "reduceOnly"), "true");
    EXPECT_EQ(param(sentOrders[1], "positionSide"), "LONG");
    EXPECT_EQ(param(sentOrders[1], "reduceOnly"), "-");

    v.market(btcSwap(), true, 0.5, false, 100);
    sentOrders = orders();
    ASSERT_EQ(sentOrders.size(), 3u) << "later orders go once, in hedge form";
    EXPECT_EQ(param(sentOrders[2], "positionSide"), "LONG");
    EXPECT_EQ(param(sentOrders[2], "price"), "-");
    EXPECT_EQ(param(sentOrders[2], "timeInForce"), "-");
    EXPECT_EQ(param(sentOrders[2], "type"), "MARKET");
}

TEST_F(BingxLiveTest, HedgeModePositionSides) {
    struct Case {
        const char* name;
        std::string positions;   // "data" of the position read
        bool buy;
        double qty;
        bool reduceOnly;
        const char* side;
    } cases[] = {
        {"a buy of the whole short closes it", "[" + position(1.0, "SHORT") + "]", true, 1.0, false, "SHORT"},
        {"a buy a hair above the short still closes it", "[" + position(1.0 - 1e-13, "SHORT") + "]", true, 1.0,
         false, "SHORT"},
        {"a buy beyond the short opens a long", "[" + position(1.0, "SHORT") + "]", true, 1.5, false, "LONG"},
        {"a plain sell without a position opens a short", "[]", false, 1.0, false, "SHORT"},
        {"a plain sell of part of a long closes it", "[" + position(2.0, "LONG") + "]", false, 1.0, false, "LONG"},
        {"a reduce-only sell without a position still names the long", "[]", false, 1.0, true, "LONG"},
        {"a reduce-only buy without a position still names the short", "[]", true, 1.0, true, "SHORT"},
        {"a reduce-only buy beyond the short names the short", "[" + position(1.0, "SHORT") + "]", true, 1.5, true,
         "SHORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        served.clear();
        sent.clear();
        BingxLive v("k", secret);
        reply(std::string("POST ") + orderPath, hedgeRefusal);
        reply(std::string("POST ") + orderPath, ok(R"({"orderId":"7"})"));
        reply(std::string("GET ") + positionsPath, ok(c.positions));
        v.market(btcSwap(), c.buy, c.qty, c.reduceOnly, 100);
        const std::vector<SentRequest> sentOrders = orders();
        ASSERT_EQ(sentOrders.size(), 2u);
        EXPECT_EQ(param(sentOrders[1], "positionSide"), c.side);
        EXPECT_EQ(param(sentOrders[1], "reduceOnly"), "-");
        if (c.reduceOnly) {
            EXPECT_TRUE(to(positionsPath).empty()) << "the side needs no position read";
        }
    }
}

TEST_F(BingxLiveTest, OtherFailuresOfAOneWayOrderAreNotRepeated) {
    struct Case {
        const char* body;
        int status;
        const char* error;
    } cases[] = {
        {R"({"code":101204,"msg":"Insufficient margin"})", 200, "BingX 101204: Insufficient margin"},
        // No refusal: the order may stand, whatever the text says.
        {"position service busy", 502, "HTTP 502: position service busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        replies.clear();
        served.clear();
        sent.clear();
        BingxLive v("k", secret);
        reply(std::string("POST ") + orderPath, c.body, c.status);
        EXPECT_EQ(errorOf([&] { v.limit(btcSwap(), true, 100, 1, false); }), c.error);
        EXPECT_EQ(orders().size(), 1u);
        EXPECT_FALSE(v.hedgeMode());
        EXPECT_TRUE(to(positionsPath).empty());
    }
}

TEST_F(BingxLiveTest, HedgeFlagIsLearnedOnceAcrossThreads) {
    BingxLive v("k", secret);
    // Every one-way order is refused, as on a hedge account.
    reply(std::string("POST ") + orderPath, ok(R"({"orderId":"1"})"));
    reply(std::string("GET ") + positionsPath, ok("[]"));
    auto scripted = restHook;
    restHook = [scripted](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string& c) {
        HttpReply r = scripted(m, u, h, b, c);
        if (u.find("positionSide=BOTH") != std::string::npos) r = HttpReply{200, hedgeRefusal};
        return r;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) v.market(btcSwap(), true, 1, false, 100);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(v.hedgeMode());
    int oneWay = 0;
    for (const SentRequest& r : orders()) oneWay += param(r, "positionSide") == "BOTH";
    EXPECT_GE(oneWay, 1);
    EXPECT_LE(oneWay, 4) << "each thread tries one-way at most once";
    EXPECT_EQ(orders().size(), 20u + oneWay);
}

TEST_F(BingxLiveTest, SwapStopsAndSpotOrders) {
    BingxLive v("k", secret);
    const SymbolInfo f = btcSwap();
    const SymbolInfo s = btcSpot();
    reply(std::string("POST ") + orderPath, ok("{}"));
    EXPECT_TRUE(v.stop(f, false, 95.04, 0.2, true, 100));
    const SentRequest st = orders().back();
    EXPECT_EQ(param(st, "type"), "STOP_MARKET");
    EXPECT_EQ(param(st, "stopPrice"), "95");
    EXPECT_EQ(param(st, "workingType"), "CONTRACT_PRICE");
    EXPECT_EQ(param(st, "reduceOnly"), "true");

    reply("POST /openApi/spot/v1/trade/order", testlists::fixtureText("bingx/spot_order.json"));
    v.limit(s, false, 101.26, 0.12346, true);
    EXPECT_EQ(v.lastOrderId, "1735963671248581000");
    v.market(s, true, 0.5, true, 100);
    EXPECT_EQ(v.lastOrderId, "1735963671248581000") << "a market order keeps the last id";
    const std::vector<SentRequest> spot = to("/openApi/spot/v1/trade/order");
    ASSERT_EQ(spot.size(), 2u);
    const std::string ts = std::to_string(now);
    EXPECT_EQ(spot[0].query().substr(0, spot[0].query().find("&timestamp=")),
              "symbol=BTC-USDT&side=SELL&type=LIMIT&timeInForce=GTC&quantity=0.1235&price=101.3");
    EXPECT_EQ(spot[1].query().substr(0, spot[1].query().find("&timestamp=")),
              "symbol=BTC-USDT&side=BUY&type=MARKET&quantity=0.5");
}

TEST_F(BingxLiveTest, SpotStopLiesFivePercentBeyondItsTriggerAndAnswersFalseOnlyOnARefusal) {
    BingxLive v("k", secret);
    const SymbolInfo s = btcSpot();
    reply("POST /openApi/spot/v1/trade/order", ok(R"({"orderId":"9"})"));
    EXPECT_TRUE(v.stop(s, true, 100, 0.1, false, 99));
    EXPECT_TRUE(v.stop(s, false, 100, 0.1, false, 101));
    std::vector<SentRequest> spot = to("/openApi/spot/v1/trade/order");
    ASSERT_EQ(spot.size(), 2u);
    EXPECT_EQ(spot[0].query().substr(0, spot[0].query().find("&timestamp=")),
              "symbol=BTC-USDT&side=BUY&type=TRIGGER_LIMIT&stopPrice=100&price=105&quantity=0.1&timeInForce=GTC");
    EXPECT_EQ(param(spot[1], "price"), "95");
    EXPECT_EQ(v.lastOrderId, "");

    struct Case {
        const char* body;
        int status;
        bool raises;
    } cases[] = {
        {R"({"code":100490,"msg":"spot symbol is offline"})", 200, false},
        {R"({"code":100400,"msg":"bad"})", 400, false},
        {"gateway", 502, true},   // the stop may stand on the exchange
        {"", 0, true},            // the reply was lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        replies.clear();
        served.clear();
        reply("POST /openApi/spot/v1/trade/order", c.body, c.status);
        bool placed = true;
        const std::string error = errorOf([&] { placed = v.stop(s, true, 100, 0.1, false, 99); });
        EXPECT_EQ(!error.empty(), c.raises) << error;
        if (!c.raises) {
            EXPECT_FALSE(placed);
        }
    }
}

TEST_F(BingxLiveTest, CancelsAndLeverage) {
    BingxLive v("k", secret);
    const SymbolInfo f = btcSwap();
    const SymbolInfo s = btcSpot();
    reply(std::string("DELETE ") + orderPath, ok("{}"));
    reply("DELETE /openApi/swap/v2/trade/allOpenOrders", R"({"code":0,"msg":"No orders","data":{}})");
    reply("POST /openApi/spot/v1/trade/cancel", ok("{}"));
    reply("POST /openApi/spot/v1/trade/cancelOpenOrders", ok(R"({"orders":[]})"));
    v.cancel(f, UOrder{"11"});
    v.cancelAll(f);
    v.cancel(s, UOrder{"12"});
    v.cancelAll(s);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].query().substr(0, 28), "symbol=BTC-USDT&orderId=11&t");
    EXPECT_EQ(param(sent[1], "symbol"), "BTC-USDT");
    EXPECT_EQ(param(sent[1], "orderId"), "-");
    EXPECT_EQ(sent[2].method, "POST");
    EXPECT_EQ(param(sent[2], "orderId"), "12");
    EXPECT_EQ(sent[3].path(), "/openApi/spot/v1/trade/cancelOpenOrders");

    // Refused for "BOTH" (a hedge account): sent for each side.
    sent.clear();
    reply("POST /openApi/swap/v2/trade/leverage", R"({"code":109400,"msg":"side must be LONG or SHORT"})");
    reply("POST /openApi/swap/v2/trade/leverage", ok(R"({"leverage":20})"));
    v.setLeverage(f, 20);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].query().substr(0, 43), "symbol=BTC-USDT&side=BOTH&leverage=20&times");
    EXPECT_EQ(param(sent[1], "side"), "LONG");
    EXPECT_EQ(param(sent[2], "side"), "SHORT");
    EXPECT_FALSE(v.hedgeMode()) << "leverage neither reads nor sets the mode";
    v.setLeverage(s, 5);
    EXPECT_EQ(sent.size(), 3u) << "spot sends nothing";

    // A lost reply is not taken for a refusal.
    sent.clear();
    replies.clear();
    served.clear();
    reply("POST /openApi/swap/v2/trade/leverage", "", 0);
    EXPECT_FALSE(errorOf([&] { v.setLeverage(f, 20); }).empty());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(BingxLiveTest, SpotBalanceIsSharedFor1500MsFromTheStartOfItsRead) {
    BingxLive v("k", secret);
    const SymbolInfo s = btcSpot();
    reply("GET /openApi/spot/v1/account/balance", testlists::fixtureText("bingx/spot_balance.json"));
    EXPECT_EQ(v.balanceReadAt(s), 0);
    const std::int64_t first = now;
    AccEquity b = v.balance(s.market);
    EXPECT_NEAR(b.equity, 566773.193402631 + 244.18616265388994, 1e-6);
    EXPECT_NEAR(b.available, 566773.193402631, 1e-6);
    EXPECT_EQ(v.balanceReadAt(s), first);
    EXPECT_EQ(v.balanceReadAt(btcSwap()), 0);

    now += 1000;
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0) << "BTC is not in the balances";
    EXPECT_TRUE(std::isnan(v.position(s).entry));
    std::vector<CoinBal> coins = v.coinBalances(s.market);
    ASSERT_EQ(coins.size(), 2u) << "VST at 0 is skipped";
    EXPECT_EQ(coins[1].coin, "CHEEMS");
    EXPECT_DOUBLE_EQ(coins[1].total, 294854132046232.0 + 18350553840.0);
    EXPECT_EQ(to("/openApi/spot/v1/account/balance").size(), 1u);

    now += 1000;
    SymbolInfo cheems = s;
    cheems.base = "CHEEMS";
    EXPECT_DOUBLE_EQ(v.position(cheems).qty, 294854132046232.0 + 18350553840.0);
    EXPECT_EQ(to("/openApi/spot/v1/account/balance").size(), 2u);
    EXPECT_EQ(v.balanceReadAt(s), first + 2000);

    // A failed read keeps the last reply and its time.
    now += 2000;
    replies.clear();
    reply("GET /openApi/spot/v1/account/balance", R"({"code":100001,"msg":"bad sign"})");
    EXPECT_EQ(errorOf([&] { v.balance(s.market); }), "BingX 100001: bad sign");
    EXPECT_EQ(v.balanceReadAt(s), first + 2000);
    EXPECT_TRUE(v.coinBalances(btcSwap().market).empty());
}

TEST_F(BingxLiveTest, SwapBalanceShapes) {
    struct Case {
        const char* data;
        double equity, available;
    } cases[] = {
        {R"({"balance":{"asset":"USDT","equity":"10.5","availableMargin":"7"}})", 10.5, 7},
        {R"({"balance":[{"equity":"10","availableMargin":"7"},{"equity":"2","availableMargin":"1"}]})", 12, 8},
        {R"({"equity":"3","availableMargin":"2"})", 3, 2},
    };
    BingxLive v("k", secret);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        replies.clear();
        reply("GET /openApi/swap/v2/user/balance", ok(c.data));
        const AccEquity b = v.balance(mkt("BXF"));
        EXPECT_DOUBLE_EQ(b.equity, c.equity);
        EXPECT_DOUBLE_EQ(b.available, c.available);
    }
    // A row without its numbers fails the read.
    for (const char* data : {R"([{"equity":"10","availableMargin":"7"},{"equity":"2"}])", "null"}) {
        SCOPED_TRACE(data);
        replies.clear();
        reply("GET /openApi/swap/v2/user/balance", ok(data));
        EXPECT_THROW(v.balance(mkt("BXF")), BadNumber);
    }
}

TEST_F(BingxLiveTest, PositionsAndOpenOrders) {
    BingxLive v("k", secret);
    const SymbolInfo f = btcSwap();
    // The documented short of 0.20 has a positive amount.
    reply(std::string("GET ") + positionsPath, testlists::fixtureText("bingx/swap_positions.json"));
    VenuePos p = v.position(f);
    EXPECT_DOUBLE_EQ(p.qty, -0.2);
    EXPECT_DOUBLE_EQ(p.entry, 246.43);
    EXPECT_DOUBLE_EQ(p.liquidation, 294.16914617776246);
    EXPECT_TRUE(std::isnan(p.mark));
    EXPECT_EQ(param(sent.back(), "symbol"), "BTC-USDT");

    replies.clear();
    reply(std::string("GET ") + positionsPath,
          ok(R"([{"symbol":"A-USDT","positionAmt":"0","positionSide":"LONG"},)"
             R"({"symbol":"C-USDT","positionAmt":"2","positionSide":"LONG","entryPrice":"5","unrealizedProfit":"1.5",)"
             R"("markPrice":"6","liquidationPrice":"0"},)"
             R"({"symbol":"C-USDT","positionAmt":"0.5","positionSide":"SHORT","avgPrice":"7"},)"
             R"({"symbol":"D-USDT","positionAmt":"-3","positionSide":"BOTH","avgPrice":"8"}])"));
    std::vector<PosRow> rows = v.positions(f.market);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].symbol, "C-USDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, 2);
    EXPECT_DOUBLE_EQ(rows[0].entry, 5);
    EXPECT_DOUBLE_EQ(rows[0].upnl, 1.5);
    EXPECT_DOUBLE_EQ(rows[1].qty, -0.5);
    EXPECT_DOUBLE_EQ(rows[1].upnl, 0);
    EXPECT_DOUBLE_EQ(rows[2].qty, -3);
    EXPECT_EQ(sent.back().query().rfind("timestamp=", 0), 0u) << "no symbol";
    p = v.position(f);
    EXPECT_DOUBLE_EQ(p.qty, 2 - 0.5 - 3);
    EXPECT_DOUBLE_EQ(p.entry, 5) << "the first counting row";
    EXPECT_DOUBLE_EQ(p.mark, 6);
    EXPECT_TRUE(std::isnan(p.liquidation));
    EXPECT_TRUE(v.positions(mkt("BXS")).empty());
    // A row without its amount or entry fails the read: no position is taken as flat.
    for (const char* row : {R"({"symbol":"B-USDT","positionSide":"LONG"})",
                            R"({"symbol":"B-USDT","positionAmt":"NaN","positionSide":"LONG"})",
                            R"({"symbol":"B-USDT","positionAmt":"1","positionSide":"LONG","avgPrice":{}})"}) {
        SCOPED_TRACE(row);
        replies.clear();
        reply(std::string("GET ") + positionsPath, ok(std::string("[") + row + "]"));
        EXPECT_THROW(v.positions(f.market), BadNumber);
        EXPECT_THROW(v.position(f), BadNumber);
    }
    replies.clear();

    reply("GET /openApi/swap/v2/trade/openOrders", testlists::fixtureText("bingx/swap_open_orders.json"));
    std::vector<UOrder> open = v.openOrders(f);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, "1733405587011123500");
    EXPECT_FALSE(open[0].buy);
    EXPECT_FALSE(open[0].stop) << "an empty stopPrice";
    EXPECT_DOUBLE_EQ(open[0].price, 44459.6);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.003);

    replies.erase("GET /openApi/swap/v2/trade/openOrders");
    reply("GET /openApi/swap/v2/trade/openOrders",
          ok(R"({"orders":[{"symbol":"C-USDT","orderId":1,"side":"BUY","type":"STOP_MARKET","stopPrice":"90",)"
             R"("price":"0","origQty":"2","executedQty":"0.5"},)"
             R"({"symbol":"D-USDT","orderId":2,"side":"SELL","type":"LIMIT","stopPrice":"0","price":"7",)"
             R"("origQty":"1"},)"
             R"({"symbol":"D-USDT","orderId":3,"side":"SELL","type":"TAKE_PROFIT","stopPrice":"9","price":"8",)"
             R"("origQty":"0"}]})"));
    std::vector<OpenOrderRow> all = v.allOpenOrders(f.market, {});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].symbol, "C-USDT");
    EXPECT_TRUE(all[0].order.stop);
    EXPECT_TRUE(all[0].order.buy);
    EXPECT_DOUBLE_EQ(all[0].order.price, 90);
    EXPECT_DOUBLE_EQ(all[0].order.qty, 1.5);
    EXPECT_FALSE(all[1].order.stop);
    EXPECT_DOUBLE_EQ(all[1].order.price, 7);
    EXPECT_DOUBLE_EQ(all[1].order.qty, 1);
    EXPECT_FALSE(all[2].order.stop) << "a stop price without STOP or TRIGGER in the type";
    EXPECT_DOUBLE_EQ(all[2].order.qty, 0);

    reply("GET /openApi/spot/v1/trade/openOrders", testlists::fixtureText("bingx/spot_open_orders.json"));
    open = v.openOrders(btcSpot());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_DOUBLE_EQ(open[0].price, 255.27);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.16261);
}

TEST_F(BingxLiveTest, AllOpenOrdersFallBackToEachSymbolOnlyOnARefusal) {
    BingxLive v("k", secret);
    const SymbolInfo f = btcSwap();
    SymbolInfo other = f;
    other.symbol = "ETH-USDT";
    const std::string one = ok(R"({"orders":[{"orderId":5,"side":"BUY","type":"LIMIT","price":"1","origQty":"1"}]})");
    reply("GET /openApi/swap/v2/trade/openOrders", R"({"code":100410,"msg":"symbol is required"})");
    reply("GET /openApi/swap/v2/trade/openOrders", one);
    std::vector<OpenOrderRow> all = v.allOpenOrders(f.market, {f, other, btcSpot()});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "BTC-USDT");
    EXPECT_EQ(all[1].symbol, "ETH-USDT");
    EXPECT_EQ(to("/openApi/swap/v2/trade/openOrders").size(), 3u);

    replies.clear();
    served.clear();
    reply("GET /openApi/swap/v2/trade/openOrders", "gateway", 502);
    EXPECT_EQ(errorOf([&] { v.allOpenOrders(f.market, {f}); }), "HTTP 502: gateway");
}

TEST_F(BingxLiveTest, LeverageReads) {
    BingxLive v("k", secret);
    reply("GET /openApi/swap/v2/trade/leverage", testlists::fixtureText("bingx/swap_leverage.json"));
    EXPECT_EQ(v.leverage(btcSwap()), 50);
    EXPECT_EQ(v.maxLeverage(btcSwap()), 75);
    EXPECT_EQ(param(sent.back(), "symbol"), "BTC-USDT");
    const std::size_t count = sent.size();
    EXPECT_EQ(v.leverage(btcSpot()), 0);
    EXPECT_EQ(v.maxLeverage(btcSpot()), 0);
    EXPECT_EQ(sent.size(), count) << "spot asks nothing";
    replies.clear();
    reply("GET /openApi/swap/v2/trade/leverage", ok(R"({"leverage":"12.9","maxShortLeverage":20})"));
    EXPECT_EQ(v.leverage(btcSwap()), 12);
    EXPECT_EQ(v.maxLeverage(btcSwap()), 20);
}

TEST_F(BingxLiveTest, KeepAliveCarriesTheListenKeyAsGivenWithoutTimeOrSignature) {
    reply("PUT /openApi/user/auth/userDataStream", "{}");
    const std::function<void()> job = bingxKeepAlive("a+b/c=", "the-key");
    job();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].url, "https://open-api.bingx.com/openApi/user/auth/userDataStream?listenKey=a+b/c=");
    ASSERT_EQ(sent[0].headers.size(), 1u);
    EXPECT_EQ(sent[0].headers[0], (std::pair<std::string, std::string>{"X-BX-APIKEY", "the-key"}));
    EXPECT_EQ(sent[0].body, "");
    replies.clear();
    reply("PUT /openApi/user/auth/userDataStream", R"({"code":80001,"msg":"gone"})", 404);
    EXPECT_EQ(errorOf(job), "HTTP 404: gone");
}

TEST_F(BingxLiveTest, StaleClockIsMeasuredAgainAndTheCallSentOnce) {
    BingxLive v("k", secret);
    serverAhead = 20000;
    reply("GET /openApi/swap/v2/user/balance",
          R"({"code":100421,"msg":"Null timestamp or timestamp mismatch"})");
    reply("GET /openApi/swap/v2/user/balance", ok(R"({"balance":{"equity":"1","availableMargin":"1"}})"));
    EXPECT_DOUBLE_EQ(v.balance(mkt("BXF")).equity, 1);
    const std::vector<SentRequest> calls = to("/openApi/swap/v2/user/balance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(param(calls[1], "timestamp"), std::to_string(now + clockOffsetMs.load()));
    EXPECT_NEAR(double(clockOffsetMs.load()), 20000, 5);
}

TEST_F(BingxLiveTest, RepliesOfTheWrongShapeReadAsNothing) {
    BingxLive v("k", secret);
    const SymbolInfo f = btcSwap();
    for (const char* data : {R"("text")", "null", "17", R"({"orders":{"a":{"orderId":1,"origQty":"1"}}})",
                             R"({"orders":"x","balances":{"asset":"USDT","free":"5"}})",
                             R"({"positionAmt":"3","positionSide":"LONG"})"}) {
        SCOPED_TRACE(data);
        replies.clear();
        served.clear();
        reply("GET /openApi/swap/v2/trade/openOrders", ok(data));
        reply(std::string("GET ") + positionsPath, ok(data));
        reply("GET /openApi/spot/v1/account/balance", ok(data));
        reply("GET /openApi/swap/v2/trade/leverage", ok(data));
        EXPECT_TRUE(v.openOrders(f).empty());
        EXPECT_TRUE(v.allOpenOrders(f.market, {}).empty());
        EXPECT_DOUBLE_EQ(v.position(f).qty, 0);
        EXPECT_TRUE(v.positions(f.market).empty());
        EXPECT_EQ(v.leverage(f), 0);
        now += 2000;
        EXPECT_DOUBLE_EQ(v.balance(mkt("BXS")).equity, 0);
        EXPECT_TRUE(v.coinBalances(mkt("BXS")).empty());
    }

    // A huge page is read whole.
    std::string orders;
    for (int i = 0; i < 20000; ++i)
        orders += std::string(i ? "," : "") + R"({"orderId":)" + std::to_string(i) +
                  R"(,"side":"BUY","type":"LIMIT","price":"1","origQty":"1"})";
    replies.clear();
    reply("GET /openApi/swap/v2/trade/openOrders", ok(R"({"orders":[)" + orders + "]}"));
    const std::vector<UOrder> open = v.openOrders(f);
    ASSERT_EQ(open.size(), 20000u);
    EXPECT_EQ(open.back().id, "19999");
}

}  // namespace
