#include "venues/bitget_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/clock.h"
#include "net/hash.h"
#include "quick_pacer.h"

namespace {

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo sym(const char* market, const char* symbol, const char* base, const char* quote = "USDT") {
    SymbolInfo s;
    s.market = mkt(market);
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

std::string ok(const std::string& data) {
    return R"({"code":"00000","msg":"success","requestTime":1,"data":)" + data + "}";
}

struct Sent {
    std::string method, url, body, contentType;
    HttpHeaders headers;
    std::string path() const {
        std::size_t from = url.find('/', url.find("//") + 2);
        std::size_t q = url.find('?');
        return url.substr(from, q == std::string::npos ? std::string::npos : q - from);
    }
    std::string query() const { return url.find('?') == std::string::npos ? "" : url.substr(url.find('?') + 1); }
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
    J json() const { return J::parse(body); }
};

// The exchange as the connector sees it through restHook: replies by
// "METHOD path?query" or else "METHOD path" (the last one repeats), every
// request recorded.
class BitgetLiveTest : public ::testing::Test {
protected:
    QuickPacer quickPacer;   // before everything the test builds
    std::map<std::string, std::vector<HttpReply>> replies;
    std::map<std::string, std::size_t> served;
    std::vector<Sent> sent;
    int64_t now = 1700000000000;
    std::mutex mu;
    // Answers a request itself when it returns true.
    std::function<bool(const Sent&, HttpReply&)> custom;
    SymbolInfo btc = sym("BGF", "USDT-FUTURES:BTCUSDT", "BTC");
    SymbolInfo spot = sym("BGS", "BTCUSDT", "BTC");

    void SetUp() override {
        clockOffsetMs = 0;
        clockCheckedAt = 0;
        clockRetryAt = 0;
        systemMsHook = [this] { return now; };
        restSleepHook = [](int64_t) {};
        clockLogHook = [](const std::string&) {};
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string& ct) {
            std::lock_guard<std::mutex> lock(mu);
            sent.push_back({m, u, b, ct, h});
            const Sent& s = sent.back();
            HttpReply own;
            if (custom && custom(s, own)) return own;
            if (s.path() == "/api/v2/public/time")
                return HttpReply{200, ok("{\"serverTime\":\"" + std::to_string(now + 7000) + "\"}")};
            auto it = replies.find(m + " " + s.path() + (s.query().empty() ? "" : "?" + s.query()));
            if (it == replies.end()) it = replies.find(m + " " + s.path());
            if (it == replies.end() || it->second.empty())
                return HttpReply{400, R"({"code":"40404","msg":"Request URL NOT FOUND"})"};
            std::size_t& i = served[it->first];
            const HttpReply& r = it->second[i < it->second.size() ? i : it->second.size() - 1];
            ++i;
            return r;
        };
    }
    void TearDown() override {
        restHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        clockLogHook = nullptr;
        clockOffsetMs = 0;
        clockRetryAt = 0;
    }
    void reply(const std::string& what, std::string body, int status = 200) {
        std::lock_guard<std::mutex> lock(mu);
        replies[what].push_back({status, std::move(body)});
    }
    std::vector<Sent> to(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.path() == path) out.push_back(s);
        return out;
    }
    static std::string error(const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return e.what();
        }
        return "";
    }
    // A hedge account holding a net position of x.
    void heldNet(double longQty, double shortQty) {
        std::string list = "[";
        if (longQty > 0)
            list += R"({"holdSide":"long","total":")" + std::to_string(longQty) + R"(","openPriceAvg":"100"})";
        if (shortQty > 0)
            list += std::string(longQty > 0 ? "," : "") + R"({"holdSide":"short","total":")" +
                    std::to_string(shortQty) + R"(","openPriceAvg":"100"})";
        list += "]";
        replies["GET /api/v2/mix/position/single-position"] = {{200, ok(list)}};
    }
};

TEST_F(BitgetLiveTest, SymbolTextsSplitTheProductType) {
    const SymbolInfo eth = sym("BGF", "USDC-FUTURES:ETHPERP", "ETH", "USDC");
    EXPECT_EQ(BitgetLive::productType(eth), "USDC-FUTURES");
    EXPECT_EQ(BitgetLive::plainSymbol(eth), "ETHPERP");
    EXPECT_EQ(BitgetLive::marginCoin(eth), "USDC");
    EXPECT_EQ(BitgetLive::symbolQuery(eth), "symbol=ETHPERP&productType=USDC-FUTURES");
    EXPECT_EQ(BitgetLive::marginCoin(btc), "USDT");
    EXPECT_EQ(BitgetLive::productType(spot), "BTCUSDT");
    EXPECT_EQ(BitgetLive::plainSymbol(spot), "BTCUSDT");
    EXPECT_EQ(BitgetLive::marginCoin(sym("BGF", "COIN-FUTURES:BTCUSD", "BTC")), "BTC");
}

TEST_F(BitgetLiveTest, SignsBase64HmacOfTimestampMethodPathQueryAndBody) {
    // RFC 4231 case 2, in Base64.
    EXPECT_EQ(BitgetLive::sign("Jefe", "what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    BitgetLive v("the-key", "the-secret", "the-pass");
    reply("GET /api/v2/mix/position/all-position", ok("[]"));
    v.positions(btc.market);
    ASSERT_EQ(sent.size(), 2u);
    const Sent& get = sent[0];
    EXPECT_EQ(get.url, "https://api.bitget.com/api/v2/mix/position/all-position?productType=USDT-FUTURES");
    const std::string text = "1700000000000GET/api/v2/mix/position/all-position?productType=USDT-FUTURES";
    EXPECT_EQ(BitgetLive::prehash("1700000000000", "GET", "/api/v2/mix/position/all-position",
                                  "productType=USDT-FUTURES", ""),
              text);
    ASSERT_EQ(get.headers.size(), 5u);
    const char* names[] = {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE", "locale"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(get.headers[i].first, names[i]);
    EXPECT_EQ(get.header("ACCESS-KEY"), "the-key");
    EXPECT_EQ(get.header("ACCESS-SIGN"), base64(hmac(false, bytesOf("the-secret"), bytesOf(text))));
    EXPECT_EQ(get.header("ACCESS-TIMESTAMP"), "1700000000000");
    EXPECT_EQ(get.header("ACCESS-PASSPHRASE"), "the-pass");
    EXPECT_EQ(get.header("locale"), "en-US");
    EXPECT_EQ(get.contentType, "") << "a GET without a body names no content type";

    // A POST signs the very text it sends, and a query without "?" when empty.
    reply("POST /api/v2/mix/account/set-leverage", ok("{}"));
    v.setLeverage(btc, 20);
    const Sent post = to("/api/v2/mix/account/set-leverage").at(0);
    EXPECT_EQ(post.body, R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT","leverage":"20"})");
    EXPECT_EQ(post.url, "https://api.bitget.com/api/v2/mix/account/set-leverage");
    EXPECT_EQ(post.contentType, "application/json");
    EXPECT_EQ(post.header("ACCESS-SIGN"),
              BitgetLive::sign("the-secret", "1700000000000POST/api/v2/mix/account/set-leverage" + post.body));
    v.setLeverage(spot, 20);
    EXPECT_EQ(to("/api/v2/mix/account/set-leverage").size(), 1u) << "spot has no leverage";
}

TEST_F(BitgetLiveTest, RefusalsNameTheExchangeOrTheStatus) {
    BitgetLive v("k", "s", "p");
    reply("GET /api/v2/mix/account/account", R"({"code":"40034","msg":"Parameter does not exist","data":null})");
    EXPECT_EQ(error([&] { v.leverage(btc); }), "Bitget 40034: Parameter does not exist");
    replies.clear();
    reply("GET /api/v2/mix/account/account", R"({"code":"40034","msg":"Parameter does not exist"})", 400);
    EXPECT_EQ(error([&] { v.leverage(btc); }), "HTTP 400: Parameter does not exist");
    // A 2xx reply that reads as nothing is no refusal: it may have been carried out.
    replies.clear();
    reply("POST /api/v2/mix/order/place-order", "<html>ok</html>");
    try {
        v.limit(btc, true, 100, 0.1, false);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("HTTP 200: ответ Bitget не разобран (POST /api/v2/mix/order/place-order)", 0), 0u)
            << text;
        EXPECT_FALSE(isRefusal(e));
    }
    EXPECT_FALSE(v.hedgeMode());
    EXPECT_EQ(to("/api/v2/mix/order/place-order").size(), 1u);
}

TEST_F(BitgetLiveTest, StaleTimestampIsMeasuredAndSentOnceMore) {
    BitgetLive v("k", "s", "p");
    reply("GET /api/v2/mix/account/account", R"({"code":"40008","msg":"Request timestamp expired"})", 400);
    reply("GET /api/v2/mix/account/account", ok(R"({"marginMode":"crossed","crossedMarginLeverage":"20"})"));
    EXPECT_EQ(v.leverage(btc), 20);
    std::vector<Sent> calls = to("/api/v2/mix/account/account");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("ACCESS-TIMESTAMP"), std::to_string(now + 7000));
    EXPECT_NE(calls[0].header("ACCESS-SIGN"), calls[1].header("ACCESS-SIGN"));
}

TEST_F(BitgetLiveTest, PositionsAddHedgeEntriesWithTheirSigns) {
    BitgetLive v("k", "s", "p");
    reply("GET /api/v2/mix/position/single-position",
          ok(R"([{"holdSide":"long","total":"2","openPriceAvg":"100","liquidationPrice":"0","markPrice":"101"},
                 {"holdSide":"short","total":"0.5","openPriceAvg":"120","liquidationPrice":"150","markPrice":"9"},
                 {"holdSide":"long","total":"0","openPriceAvg":"1"}])"));
    VenuePos p = v.position(btc);
    EXPECT_DOUBLE_EQ(p.qty, 1.5);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_TRUE(std::isnan(p.liquidation)) << "a liquidation of 0 is none";
    EXPECT_DOUBLE_EQ(p.mark, 101);
    EXPECT_EQ(to("/api/v2/mix/position/single-position")[0].query(),
              "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT");

    reply("GET /api/v2/mix/position/all-position?productType=USDT-FUTURES",
          ok(R"([{"symbol":"btcusdt","holdSide":"short","total":"0.3","openPriceAvg":"99","unrealizedPL":"x"}])"));
    reply("GET /api/v2/mix/position/all-position?productType=USDC-FUTURES",
          R"({"code":"40014","msg":"Incorrect permissions"})", 400);
    std::vector<PosRow> rows = v.positions(btc.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "USDT-FUTURES:BTCUSDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, -0.3);
    EXPECT_DOUBLE_EQ(rows[0].entry, 99);
    EXPECT_EQ(rows[0].upnl, 0);
    EXPECT_TRUE(v.positions(spot.market).empty());

    // Neither product type read: an error, not "no positions".
    replies.clear();
    reply("GET /api/v2/mix/position/all-position", R"({"code":"40014","msg":"Incorrect permissions"})", 400);
    EXPECT_EQ(error([&] { v.positions(btc.market); }), "HTTP 400: Incorrect permissions");
}

TEST_F(BitgetLiveTest, BalancesCountStableCoinsAndBothProductTypes) {
    BitgetLive v("k", "s", "p");
    reply("GET /api/v2/mix/account/accounts?productType=USDT-FUTURES",
          R"({"code":"40014","msg":"Incorrect permissions"})", 400);
    reply("GET /api/v2/mix/account/accounts?productType=USDC-FUTURES",
          ok(R"([{"marginCoin":"USDC","accountEquity":"50","available":"40","crossedMaxAvailable":""}])"));
    AccEquity b = v.balance(btc.market);
    EXPECT_DOUBLE_EQ(b.equity, 50) << "the failing product type is skipped";
    EXPECT_DOUBLE_EQ(b.available, 40);

    // Both failing: the last error, never a capital of 0 for refused keys.
    replies.clear();
    reply("GET /api/v2/mix/account/accounts", R"({"code":"40006","msg":"Invalid ACCESS_KEY"})", 400);
    EXPECT_EQ(error([&] { v.balance(btc.market); }), "HTTP 400: Invalid ACCESS_KEY");

    reply("GET /api/v2/spot/account/assets",
          ok(R"([{"coin":"BTC","available":"0.5","frozen":"0.25","locked":"0"},
                 {"coin":"DOGE","available":"x","frozen":"7"},{"coin":"XRP","available":"0","frozen":"0"}])"));
    b = v.balance(spot.market);
    EXPECT_EQ(b.equity, 0);
    EXPECT_EQ(b.available, 0);
    std::vector<CoinBal> coins = v.coinBalances(spot.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[0].total, 0.75);
    EXPECT_DOUBLE_EQ(coins[0].free, 0.5);
    EXPECT_EQ(coins[1].coin, "DOGE");
    EXPECT_DOUBLE_EQ(coins[1].total, 7);
    EXPECT_DOUBLE_EQ(v.position(spot).qty, 0.75);
    EXPECT_EQ(to("/api/v2/spot/account/assets").back().query(), "coin=BTC");
    EXPECT_TRUE(v.coinBalances(btc.market).empty());
    SymbolInfo nameless = spot;
    nameless.base.clear();
    EXPECT_EQ(error([&] { v.position(nameless); }), "монета не известна");

    replies.clear();
    reply("GET /api/v2/spot/account/assets",
          ok(R"([{"coin":"USDT","available":"10","frozen":"4","locked":"1"},{"coin":"BUSD","available":"1"}])"));
    b = v.balance(spot.market);
    EXPECT_DOUBLE_EQ(b.equity, 16);
    EXPECT_DOUBLE_EQ(b.available, 11);
}

TEST_F(BitgetLiveTest, OpenOrdersListPlainPlanAndStopLossOrders) {
    BitgetLive v("k", "s", "p");
    const std::string pending =
        ok(R"({"entrustedList":[{"orderId":"1","side":"buy","tradeSide":"close","price":"110","size":"2",
               "baseVolume":"0.5"},{"orderId":"2","side":"sell","tradeSide":"open","price":"100","size":"1"},
               {"orderId":"3","side":"buy","tradeSide":"buy_single","price":"90","size":"1"}],"endId":"3"})");
    reply("GET /api/v2/mix/order/orders-pending", pending);
    reply("GET /api/v2/mix/order/orders-plan-pending?symbol=BTCUSDT&productType=USDT-FUTURES&planType=normal_plan",
          ok(R"({"entrustedList":[{"orderId":"77","side":"sell","tradeSide":"close","triggerPrice":"95",
                 "size":"0.5"}]})"));
    reply("GET /api/v2/mix/order/orders-plan-pending?symbol=BTCUSDT&productType=USDT-FUTURES&planType=profit_loss",
          ok(R"({"entrustedList":[{"orderId":"5","planType":"pos_loss","posSide":"long","triggerPrice":"90"},
                 {"orderId":"6","planType":"pos_profit","posSide":"long","triggerPrice":"130","size":"1"},
                 {"orderId":"7","planType":"loss_plan","holdSide":"short","triggerPrice":"140","size":"0.2"},
                 {"orderId":"8","side":"sell","triggerPrice":"80","size":"1"}]})"));
    std::vector<UOrder> open = v.openOrders(btc);
    ASSERT_EQ(open.size(), 7u);
    EXPECT_EQ(open[0].id, "1");
    EXPECT_FALSE(open[0].buy) << "a buy that closes is a sell";
    EXPECT_DOUBLE_EQ(open[0].qty, 1.5);
    EXPECT_FALSE(open[1].buy);
    EXPECT_EQ(open[1].price, 100);
    EXPECT_TRUE(open[2].buy);
    EXPECT_EQ(open[3].id, "plan:77");
    EXPECT_TRUE(open[3].stop);
    EXPECT_TRUE(open[3].buy) << "a sell that closes a short buys";
    EXPECT_DOUBLE_EQ(open[3].price, 95);
    EXPECT_EQ(open[4].id, "tpsl:5");
    EXPECT_FALSE(open[4].buy) << "a long's stop-loss sells";
    EXPECT_TRUE(open[4].stop);
    EXPECT_DOUBLE_EQ(open[4].price, 90);
    EXPECT_EQ(open[4].qty, 0);
    EXPECT_EQ(open[5].id, "tpsl:7");
    EXPECT_TRUE(open[5].buy);
    EXPECT_EQ(open[6].id, "tpsl:8");
    EXPECT_TRUE(open[6].buy);

    // A damaged number fails the read: no order is read at a price or size it does not have.
    for (const char* order : {R"({"orderId":"2","side":"sell","price":"x","size":"1"})",
                              R"({"orderId":"2","side":"sell","price":"1"})",
                              R"({"orderId":"2","side":"sell","price":"1","size":"1","baseVolume":true})"}) {
        SCOPED_TRACE(order);
        replies.erase("GET /api/v2/mix/order/orders-pending");
        reply("GET /api/v2/mix/order/orders-pending", ok(std::string(R"({"entrustedList":[)") + order + "]}"));
        EXPECT_THROW(v.openOrders(btc), BadNumber);
    }
    replies.erase("GET /api/v2/mix/order/orders-pending");
    reply("GET /api/v2/mix/order/orders-pending", pending);

    // The stop-loss read never raises; the plan read does.
    reply("GET /api/v2/mix/order/orders-plan-pending?symbol=BTCUSDT&productType=USDT-FUTURES&planType=profit_loss",
          R"({"code":"40725","msg":"service return an error"})", 400);
    EXPECT_EQ(v.openOrders(btc).size(), 4u);
    reply("GET /api/v2/mix/order/orders-plan-pending?symbol=BTCUSDT&productType=USDT-FUTURES&planType=normal_plan",
          R"({"code":"40725","msg":"service return an error"})", 400);
    EXPECT_EQ(error([&] { v.openOrders(btc); }), "HTTP 400: service return an error");

    reply("GET /api/v2/spot/trade/unfilled-orders",
          ok(R"([{"orderId":"11","side":"buy","priceAvg":"99","size":"3","baseVolume":"1"}])"));
    reply("GET /api/v2/spot/trade/current-plan-order", R"({"code":"43011","msg":"x"})", 400);
    open = v.openOrders(spot);
    ASSERT_EQ(open.size(), 1u) << "a failing plan read leaves the plain orders";
    EXPECT_DOUBLE_EQ(open[0].price, 99);
    EXPECT_DOUBLE_EQ(open[0].qty, 2);
    replies.erase("GET /api/v2/spot/trade/current-plan-order");
    reply("GET /api/v2/spot/trade/current-plan-order",
          ok(R"({"orderList":[{"orderId":"12","side":"sell","triggerPrice":"90","size":"0.5"}]})"));
    open = v.openOrders(spot);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[1].id, "plan:12");
    EXPECT_FALSE(open[1].buy);
    EXPECT_TRUE(open[1].stop);
}

TEST_F(BitgetLiveTest, AllOpenOrdersReadBothProductTypesAndRaiseWhenNeitherReads) {
    BitgetLive v("k", "s", "p");
    reply("GET /api/v2/mix/order/orders-pending?productType=USDT-FUTURES",
          ok(R"({"entrustedList":[{"orderId":"1","symbol":"btcusdt","side":"buy","tradeSide":"open","price":"1",
                 "size":"1"}]})"));
    reply("GET /api/v2/mix/order/orders-plan-pending?productType=USDT-FUTURES&planType=normal_plan",
          ok(R"({"entrustedList":[{"orderId":"2","symbol":"BTCUSDT","side":"sell","triggerPrice":"9","size":"1"}]})"));
    reply("GET /api/v2/mix/order/orders-pending?productType=USDC-FUTURES", ok(R"({"entrustedList":null})"));
    reply("GET /api/v2/mix/order/orders-plan-pending?productType=USDC-FUTURES&planType=normal_plan",
          R"({"code":"40014","msg":"Incorrect permissions"})", 400);
    std::vector<OpenOrderRow> all = v.allOpenOrders(btc.market, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "USDT-FUTURES:BTCUSDT");
    EXPECT_EQ(all[1].order.id, "plan:2");

    replies.clear();
    reply("GET /api/v2/mix/order/orders-pending", R"({"code":"40006","msg":"Invalid ACCESS_KEY"})", 400);
    EXPECT_EQ(error([&] { v.allOpenOrders(btc.market, {}); }), "HTTP 400: Invalid ACCESS_KEY");

    reply("GET /api/v2/spot/trade/unfilled-orders",
          ok(R"([{"orderId":"3","symbol":"ETHUSDT","side":"sell","price":"5","size":"2"}])"));
    all = v.allOpenOrders(spot.market, {});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].symbol, "ETHUSDT");
    EXPECT_DOUBLE_EQ(all[0].order.qty, 2);
}

TEST_F(BitgetLiveTest, BadRepliesGiveErrorsOrEmptyResultsNeverACrash) {
    BitgetLive v("k", "s", "p");
    const std::string shapes[] = {R"({"code":"00000","msg":"success"})", ok("7"), ok(R"("text")"),
                            ok(R"({"entrustedList":{"a":1}})"), ok(R"([1,null,"x",[2]])"), "", "[", "null"};
    for (const std::string& body : shapes) {
        replies.clear();
        for (const char* path :
             {"GET /api/v2/mix/position/single-position", "GET /api/v2/mix/account/accounts",
              "GET /api/v2/mix/order/orders-pending", "GET /api/v2/mix/order/orders-plan-pending",
              "GET /api/v2/spot/account/assets", "GET /api/v2/mix/account/account",
              "GET /api/v2/mix/market/contracts"})
            reply(path, body);
        try {
            v.position(btc);
            v.balance(btc.market);
            v.openOrders(btc);
            v.allOpenOrders(btc.market, {});
            v.coinBalances(spot.market);
            v.leverage(btc);
            EXPECT_TRUE(std::isnan(v.priceLimit(btc, true, 100)));
            v.maxLeverage(btc);
        } catch (const LiveError&) {
        }
    }
    std::string many = R"({"entrustedList":[)";
    for (int i = 0; i < 20000; ++i)
        many += std::string(i ? "," : "") + R"({"orderId":")" + std::to_string(i) + R"(","price":"1","size":"1"})";
    many += "]}";
    replies.clear();
    reply("GET /api/v2/mix/order/orders-pending", ok(many));
    reply("GET /api/v2/mix/order/orders-plan-pending", ok("{}"));
    EXPECT_EQ(v.openOrders(btc).size(), 20000u);
}

TEST_F(BitgetLiveTest, LeverageAndThePriceBand) {
    BitgetLive v("k", "s", "p");
    reply("GET /api/v2/mix/account/account",
          ok(R"({"marginMode":"isolated","isolatedLongLever":"15","crossedMarginLeverage":"20"})"));
    EXPECT_EQ(v.leverage(btc), 15);
    EXPECT_EQ(v.leverage(spot), 0);
    reply("GET /api/v2/mix/market/contracts",
          ok(R"([{"symbol":"BTCUSDT","maxLever":"125","buyLimitPriceRatio":"0.05","sellLimitPriceRatio":"0"}])"));
    EXPECT_EQ(v.maxLeverage(btc), 125);
    EXPECT_DOUBLE_EQ(v.priceLimit(btc, true, 100), 0.05);
    EXPECT_TRUE(std::isnan(v.priceLimit(btc, false, 100)));
    const Sent read = to("/api/v2/mix/market/contracts").at(0);
    EXPECT_EQ(read.query(), "productType=USDT-FUTURES&symbol=BTCUSDT");
    EXPECT_TRUE(read.headers.empty()) << "the instrument read is not signed";
    reply("GET /api/v2/spot/public/symbols", ok(R"([{"symbol":"BTCUSDT","buyLimitPriceRatio":"0.2"}])"));
    EXPECT_DOUBLE_EQ(v.priceLimit(spot, true, 100), 0.2);
    EXPECT_EQ(to("/api/v2/spot/public/symbols").at(0).query(), "symbol=BTCUSDT");
    EXPECT_EQ(v.maxLeverage(spot), 0);
}

TEST_F(BitgetLiveTest, OneWayBodiesCarryEveryFieldAsTextInOrder) {
    BitgetLive v("k", "s", "p");
    reply("POST /api/v2/mix/order/place-order", ok(R"({"orderId":"1001","clientOid":"x"})"));
    v.limit(btc, false, 65000.5, 0.01, true);
    EXPECT_EQ(v.lastOrderId, "1001");
    EXPECT_EQ(to("/api/v2/mix/order/place-order").at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
              R"("size":"0.01","side":"sell","reduceOnly":"YES","orderType":"limit","force":"gtc","price":"65000.5"})");
    v.lastOrderId = "old";
    v.market(btc, true, 0.5, false, 100);
    EXPECT_EQ(v.lastOrderId, "old") << "a market order leaves the last id";
    EXPECT_EQ(to("/api/v2/mix/order/place-order").at(1).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
              R"("size":"0.5","side":"buy","orderType":"market"})");
    reply("POST /api/v2/mix/order/place-plan-order", ok(R"({"orderId":"1002"})"));
    EXPECT_TRUE(v.stop(btc, false, 95, 0.5, true, 100));
    EXPECT_EQ(to("/api/v2/mix/order/place-plan-order").at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
              R"("size":"0.5","side":"sell","reduceOnly":"YES","planType":"normal_plan","triggerPrice":"95",)"
              R"("triggerType":"fill_price","orderType":"market"})");
    EXPECT_TRUE(to("/api/v2/mix/position/single-position").empty()) << "one-way orders read no position";

    // Spot: limit, market buy in quote money, market sell in coins, plan stop.
    reply("POST /api/v2/spot/trade/place-order", ok(R"({"orderId":"2001"})"));
    v.limit(spot, true, 65000.5, 0.01, true);
    EXPECT_EQ(v.lastOrderId, "2001");
    v.market(spot, true, 0.001, false, 65000.12);
    v.market(spot, false, 0.001, false, 65000.12);
    std::vector<Sent> spotOrders = to("/api/v2/spot/trade/place-order");
    ASSERT_EQ(spotOrders.size(), 3u);
    EXPECT_EQ(spotOrders[0].body,
              R"({"symbol":"BTCUSDT","side":"buy","orderType":"limit","force":"gtc","price":"65000.5","size":"0.01"})");
    EXPECT_EQ(spotOrders[1].body, R"({"symbol":"BTCUSDT","side":"buy","orderType":"market","size":"65.00012"})");
    EXPECT_EQ(spotOrders[2].body, R"({"symbol":"BTCUSDT","side":"sell","orderType":"market","size":"0.001"})");
    reply("POST /api/v2/spot/trade/place-plan-order", ok(R"({"orderId":"2002"})"));
    EXPECT_TRUE(v.stop(spot, false, 100, 0.5, true, 101));
    EXPECT_EQ(to("/api/v2/spot/trade/place-plan-order").at(0).body,
              R"({"symbol":"BTCUSDT","side":"sell","triggerPrice":"100","orderType":"limit","executePrice":"95",)"
              R"("planType":"amount","size":"0.5","triggerType":"fill_price","force":"gtc"})");
    EXPECT_TRUE(v.stop(spot, true, 100, 0.5, false, 99));
    EXPECT_EQ(to("/api/v2/spot/trade/place-plan-order").at(1).json().get("executePrice").str(), "105");
}

// The two-sided forms of the market order and the plan stop, byte for byte:
// "tradeSide" after the common fields, then the kind's own.
TEST_F(BitgetLiveTest, HedgeMarketAndPlanBodiesCarryTheirTradeSideInOrder) {
    BitgetLive v("k", "s", "p");
    v.setHedgeMode(true);
    heldNet(0.5, 0);
    reply("POST /api/v2/mix/order/place-order", ok(R"({"orderId":"1"})"));
    reply("POST /api/v2/mix/order/place-plan-order", ok(R"({"orderId":"2"})"));
    v.market(btc, false, 0.5, false, 100);
    EXPECT_TRUE(v.stop(btc, true, 110, 0.2, false, 100));
    EXPECT_EQ(to("/api/v2/mix/order/place-order").at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
              R"("size":"0.5","side":"buy","tradeSide":"close","orderType":"market"})");
    EXPECT_EQ(to("/api/v2/mix/order/place-plan-order").at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
              R"("size":"0.2","side":"buy","tradeSide":"open","planType":"normal_plan","triggerPrice":"110",)"
              R"("triggerType":"fill_price","orderType":"market"})");
}

TEST_F(BitgetLiveTest, FirstOrderOnAHedgeAccountIsRefusedOnceThenSentInHedgeForm) {
    BitgetLive v("k", "s", "p");
    reply(
        "POST /api/v2/mix/order/place-order",
        R"({"code":"40774","msg":"The order type for unilateral position must also be the unilateral position type."})",
        400);
    reply("POST /api/v2/mix/order/place-order", ok(R"({"orderId":"9"})"));
    heldNet(0, 0);
    v.limit(btc, true, 100, 0.5, false);
    EXPECT_EQ(v.lastOrderId, "9");
    EXPECT_TRUE(v.hedgeMode());
    std::vector<Sent> orders = to("/api/v2/mix/order/place-order");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
              R"("size":"0.5","side":"buy","tradeSide":"open","orderType":"limit","force":"gtc","price":"100"})");
    EXPECT_EQ(to("/api/v2/mix/position/single-position").size(), 1u);

    // Any other refusal raises at once and leaves the flag.
    BitgetLive other("k", "s", "p");
    replies.clear();
    served.clear();
    reply("POST /api/v2/mix/order/place-order", R"({"code":"40762","msg":"The order amount exceeds the balance"})",
          400);
    EXPECT_EQ(error([&] { other.limit(btc, true, 100, 0.5, false); }),
              "HTTP 400: The order amount exceeds the balance");
    EXPECT_FALSE(other.hedgeMode());
    // A failure that is no refusal names hedging and is not sent again.
    replies.clear();
    reply("POST /api/v2/mix/order/place-order", R"({"code":"50001","msg":"hedge service busy"})", 502);
    const std::size_t before = to("/api/v2/mix/order/place-order").size();
    EXPECT_EQ(error([&] { other.limit(btc, true, 100, 0.5, false); }), "HTTP 502: hedge service busy");
    EXPECT_FALSE(other.hedgeMode());
    EXPECT_EQ(to("/api/v2/mix/order/place-order").size(), before + 1);
}

TEST_F(BitgetLiveTest, HedgeOrdersCloseTheSideTheyReduce) {
    struct Case {
        double longQty, shortQty;
        bool buy;
        double qty;
        bool reduceOnly;
        const char* side;
        const char* tradeSide;
    } cases[] = {
        {0.5, 0, false, 0.5, false, "buy", "close"},   // sells the whole long
        {0.5, 0, false, 0.6, false, "sell", "open"},   // more than the long: a short
        {0.5, 0, false, 0.6, true, "buy", "close"},    // reduce-only stays a close
        {0.5, 0, true, 0.2, false, "buy", "open"},
        {0, 0.5, true, 0.5, false, "sell", "close"},
        {0, 0, true, 0.1, false, "buy", "open"},
        {0, 0, false, 0.1, true, "buy", "close"},      // nothing to reduce: the exchange refuses it
        {0, 0, true, 0.1, true, "sell", "close"},
        {0, 0.5, false, 0.1, true, "buy", "close"},    // reduces a long that is not there
        {2, 0.5, false, 1.5, false, "buy", "close"},   // net long 1.5
    };
    for (const Case& c : cases) {
        BitgetLive v("k", "s", "p");
        v.setHedgeMode(true);
        sent.clear();
        replies.clear();
        heldNet(c.longQty, c.shortQty);
        reply("POST /api/v2/mix/order/place-order", ok(R"({"orderId":"1"})"));
        v.market(btc, c.buy, c.qty, c.reduceOnly, 100);
        const J body = to("/api/v2/mix/order/place-order").at(0).json();
        EXPECT_EQ(body.get("side").str(), c.side) << c.longQty << " " << c.shortQty << " " << c.qty;
        EXPECT_EQ(body.get("tradeSide").str(), c.tradeSide) << c.longQty << " " << c.shortQty << " " << c.qty;
        EXPECT_FALSE(body.has("reduceOnly")) << "never in hedge form";
    }
    // A failing position read sends nothing.
    BitgetLive v("k", "s", "p");
    v.setHedgeMode(true);
    sent.clear();
    replies.clear();
    reply("GET /api/v2/mix/position/single-position", R"({"code":"40014","msg":"x"})", 400);
    EXPECT_THROW(v.limit(btc, true, 100, 0.1, false), LiveError);
    EXPECT_TRUE(to("/api/v2/mix/order/place-order").empty());
}

TEST_F(BitgetLiveTest, SpotPlanStopIsFalseOnlyWhenRefused) {
    BitgetLive v("k", "s", "p");
    reply("POST /api/v2/spot/trade/place-plan-order", R"({"code":"43111","msg":"plan order not supported"})", 400);
    EXPECT_FALSE(v.stop(spot, false, 100, 0.5, false, 101));
    replies.clear();
    reply("POST /api/v2/spot/trade/place-plan-order", "", 0);
    EXPECT_THROW(v.stop(spot, false, 100, 0.5, false, 101), LiveError) << "a lost reply may have placed it";
    replies.clear();
    reply("POST /api/v2/spot/trade/place-plan-order", R"({"code":"43111","msg":"x"})", 400);
    EXPECT_EQ(v.placePositionStop(spot, false, 100, 0.5, 101).placed, false);
    EXPECT_FALSE(to("/api/v2/spot/trade/place-plan-order").back().json().has("reduceOnly"));
}

TEST_F(BitgetLiveTest, PositionStopsNameThePositionAndLearnTheMode) {
    const std::string path = "/api/v2/mix/order/place-tpsl-order";
    BitgetLive v("k", "s", "p");
    reply("POST " + path, ok(R"({"orderId":"1"})"));
    PositionStop r = v.placePositionStop(btc, false, 90, 0.5, 100);
    EXPECT_TRUE(r.placed && r.wholePosition);
    EXPECT_EQ(to(path).at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT","planType":"pos_loss",)"
              R"("triggerPrice":"90","triggerType":"fill_price","holdSide":"buy"})");
    v.placePositionStop(btc, true, 110, 0.5, 100);
    EXPECT_EQ(to(path).at(1).json().get("holdSide").str(), "sell") << "one-way: the side holding the position";

    // Refused in one-way form, taken in hedge form: the account is two-sided.
    replies.clear();
    served.clear();
    reply("POST " + path, R"({"code":"40774","msg":"unilateral"})", 400);
    reply("POST " + path, ok(R"({"orderId":"2"})"));
    r = v.placePositionStop(btc, false, 90, 0.5, 100);
    EXPECT_TRUE(r.placed && r.wholePosition);
    EXPECT_TRUE(v.hedgeMode());
    EXPECT_EQ(to(path).back().json().get("holdSide").str(), "long");
    // ... and back.
    replies.clear();
    served.clear();
    reply("POST " + path, R"({"code":"40774","msg":"x"})", 400);
    reply("POST " + path, ok(R"({"orderId":"3"})"));
    v.placePositionStop(btc, true, 110, 0.5, 100);
    EXPECT_FALSE(v.hedgeMode());
    EXPECT_EQ(to(path).back().json().get("holdSide").str(), "sell");

    // Refused in both forms: a reduce-only plan order for the quantity.
    replies.clear();
    served.clear();
    reply("POST " + path, R"({"code":"40035","msg":"position not exist"})", 400);
    reply("POST /api/v2/mix/order/place-plan-order", ok(R"({"orderId":"4"})"));
    const std::size_t tries = to(path).size();
    r = v.placePositionStop(btc, false, 90, 0.5, 100);
    EXPECT_TRUE(r.placed);
    EXPECT_FALSE(r.wholePosition);
    EXPECT_EQ(to(path).size(), tries + 2);
    EXPECT_EQ(to("/api/v2/mix/order/place-plan-order").back().json().get("reduceOnly").str(), "YES");
    EXPECT_FALSE(v.hedgeMode());

    // A lost reply is neither tried in the other form nor replaced by a plan order.
    replies.clear();
    served.clear();
    reply("POST " + path, R"({"code":"50000","msg":"internal"})", 500);
    const std::size_t plans = to("/api/v2/mix/order/place-plan-order").size();
    EXPECT_EQ(error([&] { v.placePositionStop(btc, false, 90, 0.5, 100); }), "HTTP 500: internal");
    EXPECT_EQ(to(path).size(), tries + 3);
    EXPECT_EQ(to("/api/v2/mix/order/place-plan-order").size(), plans);

    // USDC-margined: symbol, product type and margin coin of that symbol.
    replies.clear();
    reply("POST " + path, ok("{}"));
    v.placePositionStop(sym("BGF", "USDC-FUTURES:ETHUSDC", "ETH", "USDC"), false, 90, 0.5, 100);
    const J body = to(path).back().json();
    EXPECT_EQ(body.get("symbol").str(), "ETHUSDC");
    EXPECT_EQ(body.get("productType").str(), "USDC-FUTURES");
    EXPECT_EQ(body.get("marginCoin").str(), "USDC");
}

TEST_F(BitgetLiveTest, CancelsFollowTheIdPrefix) {
    BitgetLive v("k", "s", "p");
    for (const char* p : {"/api/v2/mix/order/cancel-plan-order", "/api/v2/spot/trade/cancel-plan-order",
                          "/api/v2/spot/trade/cancel-order", "/api/v2/mix/order/cancel-order"})
        reply(std::string("POST ") + p, ok(R"({"successList":[],"failureList":[]})"));
    UOrder o;
    o.id = "tpsl:123";
    v.cancel(btc, o);
    EXPECT_EQ(to("/api/v2/mix/order/cancel-plan-order").at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT","planType":"profit_loss",)"
              R"("orderIdList":[{"orderId":"123"}]})");
    o.id = "plan:77";
    v.cancel(spot, o);
    EXPECT_EQ(to("/api/v2/spot/trade/cancel-plan-order").at(0).body, R"({"orderId":"77"})");
    v.cancel(btc, o);
    EXPECT_EQ(
        to("/api/v2/mix/order/cancel-plan-order").at(1).body,
        R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT","orderIdList":[{"orderId":"77"}]})");
    o.id = "55";
    v.cancel(spot, o);
    EXPECT_EQ(to("/api/v2/spot/trade/cancel-order").at(0).body, R"({"symbol":"BTCUSDT","orderId":"55"})");
    v.cancel(btc, o);
    EXPECT_EQ(to("/api/v2/mix/order/cancel-order").at(0).body,
              R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT","orderId":"55"})");
    EXPECT_EQ(orderIdArray("9").dump(), R"([{"orderId":"9"}])");

    // A plan cancel whose reply lists the order as failed did not cancel it.
    replies.clear();
    reply(
        "POST /api/v2/mix/order/cancel-plan-order",
        ok(R"({"successList":[],"failureList":[)"
           R"({"orderId":"77","errorMsg":"Order does not exist","errorCode":"40768"}]})"));
    o.id = "plan:77";
    EXPECT_EQ(error([&] { v.cancel(btc, o); }), "Bitget 40768: Order does not exist");
}

TEST_F(BitgetLiveTest, CancelAllSendsChunksOfFiftyAndReportsTheFailedOrders) {
    auto pending = [](int n) {
        std::string list;
        for (int i = 0; i < n; ++i)
            list += std::string(i ? "," : "") + R"({"orderId":")" + std::to_string(i) + R"(","side":"buy","price":"1","size":"1"})";
        return std::string(R"({"entrustedList":[)") + list + "]}";
    };
    for (int n : {120, 51}) {
        BitgetLive v("k", "s", "p");
        sent.clear();
        replies.clear();
        served.clear();
        reply("GET /api/v2/mix/order/orders-pending", ok(pending(n)));
        reply("GET /api/v2/mix/order/orders-plan-pending?symbol=BTCUSDT&productType=USDT-FUTURES&planType=normal_plan",
              ok(R"({"entrustedList":[{"orderId":"p1","side":"sell","triggerPrice":"9","size":"1"}]})"));
        reply("GET /api/v2/mix/order/orders-plan-pending?symbol=BTCUSDT&productType=USDT-FUTURES&planType=profit_loss",
              ok(R"({"entrustedList":[{"orderId":"t1","planType":"pos_loss","posSide":"long","triggerPrice":"90"}]})"));
        reply("POST /api/v2/mix/order/batch-cancel-orders", ok(R"({"successList":[],"failureList":[]})"));
        reply("POST /api/v2/mix/order/cancel-order", ok(R"({"orderId":"x"})"));
        reply("POST /api/v2/mix/order/cancel-plan-order", ok(R"({"successList":[],"failureList":[]})"));
        v.cancelAll(btc);
        std::vector<std::size_t> chunks;
        for (const Sent& s : to("/api/v2/mix/order/batch-cancel-orders"))
            chunks.push_back(s.json().get("orderIdList").size());
        EXPECT_EQ(to("/api/v2/mix/order/cancel-plan-order").size(), 2u);
        if (n == 120) {
            EXPECT_EQ(chunks, (std::vector<std::size_t>{50, 50, 20}));
            EXPECT_TRUE(to("/api/v2/mix/order/cancel-order").empty());
            const J first = to("/api/v2/mix/order/batch-cancel-orders").at(0).json();
            EXPECT_EQ(first.get("symbol").str(), "BTCUSDT");
            EXPECT_EQ(first.get("marginCoin").str(), "USDT");
            EXPECT_EQ(first.get("orderIdList").at(49).get("orderId").str(), "49");
        } else {
            EXPECT_EQ(chunks, std::vector<std::size_t>{50});
            ASSERT_EQ(to("/api/v2/mix/order/cancel-order").size(), 1u);
            EXPECT_EQ(to("/api/v2/mix/order/cancel-order")[0].json().get("orderId").str(), "50");
        }
    }

    // Failures inside a successful reply: every chunk still goes, then the
    // first failed order is raised.
    BitgetLive v("k", "s", "p");
    sent.clear();
    replies.clear();
    served.clear();
    reply("GET /api/v2/mix/order/orders-pending", ok(pending(120)));
    reply("GET /api/v2/mix/order/orders-plan-pending", ok("{}"));
    reply("POST /api/v2/mix/order/batch-cancel-orders", ok(R"({"successList":[],"failureList":[]})"));
    reply(
        "POST /api/v2/mix/order/batch-cancel-orders",
        ok(R"({"successList":[],"failureList":[)"
           R"({"orderId":"60","clientOid":"","errorMsg":"Order does not exist","errorCode":"40768"},)"
           R"({"orderId":"61","errorMsg":"other","errorCode":"1"}]})"));
    reply("POST /api/v2/mix/order/batch-cancel-orders",
          ok(R"({"successList":[],"failureList":[{"orderId":"110","errorMsg":"late","errorCode":"2"}]})"));
    EXPECT_EQ(error([&] { v.cancelAll(btc); }), "Bitget 40768: Order does not exist");
    EXPECT_EQ(to("/api/v2/mix/order/batch-cancel-orders").size(), 3u);

    // A refused batch goes order by order; a lost one raises as it is.
    sent.clear();
    replies.clear();
    served.clear();
    reply("GET /api/v2/mix/order/orders-pending", ok(pending(3)));
    reply("GET /api/v2/mix/order/orders-plan-pending", ok("{}"));
    reply("POST /api/v2/mix/order/batch-cancel-orders", R"({"code":"40034","msg":"x"})", 400);
    reply("POST /api/v2/mix/order/cancel-order", ok("{}"));
    v.cancelAll(btc);
    EXPECT_EQ(to("/api/v2/mix/order/cancel-order").size(), 3u);
    replies.erase("POST /api/v2/mix/order/batch-cancel-orders");
    reply("POST /api/v2/mix/order/batch-cancel-orders", "", 0);
    EXPECT_THROW(v.cancelAll(btc), LiveError);
    EXPECT_EQ(to("/api/v2/mix/order/cancel-order").size(), 3u);
}

TEST_F(BitgetLiveTest, SpotCancelAllClearsTheSymbolThenItsPlanOrders) {
    BitgetLive v("k", "s", "p");
    reply("POST /api/v2/spot/trade/cancel-symbol-order", ok(R"({"symbol":"BTCUSDT"})"));
    reply("GET /api/v2/spot/trade/unfilled-orders", ok("[]"));
    reply("GET /api/v2/spot/trade/current-plan-order",
          ok(R"({"orderList":[{"orderId":"1","side":"sell","triggerPrice":"9","size":"1"},
                 {"orderId":"2","side":"sell","triggerPrice":"8","size":"1"}]})"));
    reply("POST /api/v2/spot/trade/cancel-plan-order", R"({"code":"43001","msg":"gone"})", 400);
    reply("POST /api/v2/spot/trade/cancel-plan-order", ok(R"({"result":"success"})"));
    v.cancelAll(spot);
    EXPECT_EQ(to("/api/v2/spot/trade/cancel-symbol-order").at(0).body, R"({"symbol":"BTCUSDT"})");
    ASSERT_EQ(to("/api/v2/spot/trade/cancel-plan-order").size(), 2u) << "one failure does not stop the others";
    EXPECT_EQ(to("/api/v2/spot/trade/cancel-plan-order")[1].body, R"({"orderId":"2"})");
}

TEST_F(BitgetLiveTest, FillFeeTakesTheTotalFirstAndCountsInQuoteMoney) {
    struct Case {
        const char* market;
        const char* fill;
        double fee;
    } cases[] = {
        {"BGF", R"({"feeDetail":[{"feeCoin":"USDT","totalDeductionFee":"0","totalFee":"-0.5"}]})", 0.5},
        {"BGF", R"({"feeDetail":[{"totalFee":"-0.25"}]})", 0.25},   // no coin on futures: USDT
        {"BGF", R"({"feeDetail":{"feeCoin":"usdc","totalDeductionFee":"-0.125"}})", 0.125},
        {"BGS", R"({"feeDetail":[{"feeCoin":"BTC","totalFee":"-0.001"}]})", 60},
        {"BGS", R"({"feeDetail":[{"feeCoin":"BGB","totalFee":"-0.1"}]})", 0},
        {"BGS", R"({"feeDetail":[{"feeCoin":"","totalFee":"0.2"}]})", 0.2},
        {"BGS", R"({"feeDetail":[]})", 0},
        {"BGF", R"({"price":"1"})", 0},
    };
    for (const Case& c : cases) {
        const SymbolInfo s = sym(c.market, "BTCUSDT", "BTC");
        EXPECT_DOUBLE_EQ(bitgetFillFee(s, J::parse(c.fill), 60000), c.fee) << c.fill;
    }
}

// Orders from several workers at once on a hedge account: each learns the
// form once and every order goes.
TEST_F(BitgetLiveTest, WorkersShareTheModeFlag) {
    BitgetLive v("k", "s", "p");
    custom = [](const Sent& s, HttpReply& r) {
        if (s.path() != "/api/v2/mix/order/place-order") return false;
        r = s.json().has("tradeSide") ? HttpReply{200, ok(R"({"orderId":"1"})")}
                                      : HttpReply{400, R"({"code":"40774","msg":"unilateral"})"};
        return true;
    };
    heldNet(0, 0);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) v.market(btc, (i + k) % 2 == 0, 0.1, false, 100);
        });
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(v.hedgeMode());
    std::size_t hedged = 0, refused = 0;
    for (const Sent& s : to("/api/v2/mix/order/place-order")) (s.json().has("tradeSide") ? hedged : refused) += 1;
    EXPECT_EQ(hedged, 80u) << "every order went";
    EXPECT_GE(refused, 1u);
    EXPECT_LE(refused, 4u) << "at most one one-way try per worker";
}

}  // namespace
