#include "venues/bybit_live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/ws_rpc.h"
#include "venues/exchange_keys.h"
#include "quick_pacer.h"

namespace {

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo sym(const char* market, const char* symbol = "BTCUSDT", const char* base = "BTC") {
    SymbolInfo s;
    s.market = mkt(market);
    s.symbol = symbol;
    s.base = base;
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

struct Sent {
    std::string method, url, body;
    HttpHeaders headers;
    std::string path() const {
        std::size_t from = url.find('/', url.find("//") + 2);
        return url.substr(from, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - from);
    }
    std::string query() const { return url.find('?') == std::string::npos ? "" : url.substr(url.find('?') + 1); }
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
};

const char* const ok = R"({"retCode":0,"retMsg":"OK","result":{}})";
const char* const idxRefused = R"({"retCode":10001,"retMsg":"position idx not match position mode","result":{}})";

// The exchange as the connector sees it through restHook: replies by method
// and path (the last one of a path repeats), every request recorded.
class BybitLiveTest : public ::testing::Test {
protected:
    QuickPacer quickPacer;   // before everything the test builds
    std::map<std::string, std::vector<HttpReply>> replies;   // "GET /v5/position/list"
    std::map<std::string, std::size_t> served;
    std::vector<Sent> sent;
    int64_t now = 1700000000000;
    int64_t serverAhead = 0;
    std::mutex mu;

    void SetUp() override {
        clockOffsetMs = 0;
        clockCheckedAt = 0;
        clockRetryAt = 0;
        systemMsHook = [this] { return now; };
        restSleepHook = [](int64_t) {};
        clockLogHook = [](const std::string&) {};
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string&) {
            std::lock_guard<std::mutex> lock(mu);
            sent.push_back({m, u, b, h});
            const std::string p = sent.back().path();
            if (p == "/v5/market/time")
                return HttpReply{200, R"({"retCode":0,"result":{},"time":)" + std::to_string(now + serverAhead) + "}"};
            auto it = replies.find(m + " " + p);
            if (it == replies.end() || it->second.empty()) return HttpReply{404, R"({"retCode":404,"retMsg":"none"})"};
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
    void only(const std::string& what, std::string body, int status = 200) {
        std::lock_guard<std::mutex> lock(mu);
        replies[what] = {{status, std::move(body)}};
        served[what] = 0;
    }
    std::vector<Sent> to(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.path() == path) out.push_back(s);
        return out;
    }
    static std::string listOf(const std::string& items) {
        return R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + items + "]}}";
    }
};

std::string raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(BybitLiveTest, SignsThePublishedExamples) {
    // Published SDK vectors: timestamp + key + window + query, and + body.
    EXPECT_EQ(BybitLive::signature("XXXXXXXXXX", "1658384313791", "XXXXXXXXXX", "5000",
                                   "category=option&symbol=BTC-29JUL22-25000-C"),
              "b3a13cbd6f9de0ad7ece696645a98000281be3558716624cfca03debd2f24574");
    EXPECT_EQ(BybitLive::signature("XXXXXXXXXX", "1658385578423", "XXXXXXXXXX", "5000", R"({"category":"option"})"),
              "a04dea33a62e644897b14c6ff458db428b9c2424b5cb785c9586490ccaca24af");
}

TEST_F(BybitLiveTest, SignedRequestsSignWhatTheySend) {
    BybitLive v("the-key", "the-secret");
    reply("GET /v5/order/realtime", ok);
    v.signedCall("GET", "/v5/order/realtime", {}, "");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://api.bybit.com/v5/order/realtime") << "no pairs, no \"?\"";
    ASSERT_EQ(sent[0].headers.size(), 4u);
    const char* names[] = {"X-BAPI-API-KEY", "X-BAPI-TIMESTAMP", "X-BAPI-RECV-WINDOW", "X-BAPI-SIGN"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[0].headers[i].first, names[i]);
    EXPECT_EQ(sent[0].header("X-BAPI-API-KEY"), "the-key");
    EXPECT_EQ(sent[0].header("X-BAPI-TIMESTAMP"), "1700000000000");
    EXPECT_EQ(sent[0].header("X-BAPI-RECV-WINDOW"), "10000");
    EXPECT_EQ(sent[0].header("X-BAPI-SIGN"), hmacSha256Hex("the-secret", "1700000000000the-key10000"));

    // Encoded values are signed as sent; an empty value is in neither.
    v.signedCall("GET", "/v5/order/realtime", {{"symbol", "A B/C"}, {"coin", ""}, {"limit", "50"}}, "");
    EXPECT_EQ(sent[1].query(), "symbol=A%20B%2FC&limit=50");
    EXPECT_EQ(sent[1].header("X-BAPI-SIGN"),
              hmacSha256Hex("the-secret", "1700000000000the-key10000symbol=A%20B%2FC&limit=50"));

    reply("POST /v5/position/set-leverage", ok);
    const std::string body = R"({"category":"linear","symbol":"BTCUSDT"})";
    v.signedCall("POST", "/v5/position/set-leverage", {}, body);
    EXPECT_EQ(sent[2].body, body);
    EXPECT_EQ(sent[2].url, "https://api.bybit.com/v5/position/set-leverage");
    EXPECT_EQ(sent[2].header("X-BAPI-SIGN"), hmacSha256Hex("the-secret", "1700000000000the-key10000" + body));
}

TEST_F(BybitLiveTest, RepliesAreCheckedByTheirCode) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    // Code 0 without a result: empty lists everywhere.
    reply("GET /v5/order/realtime", R"({"retCode":0,"retMsg":"OK"})");
    reply("GET /v5/position/list", R"({"retCode":0})");
    EXPECT_TRUE(v.openOrders(fut).empty());
    EXPECT_TRUE(v.allOpenOrders(fut.market, {}).empty());
    EXPECT_TRUE(v.positions(fut.market).empty());
    EXPECT_EQ(v.position(fut).qty, 0);
    EXPECT_EQ(v.leverage(fut), 0);

    only("GET /v5/position/list", R"({"retCode":10004,"retMsg":"Error sign, please check your signature."})");
    EXPECT_EQ(raised([&] { v.position(fut); }), "Bybit 10004: Error sign, please check your signature.");
    EXPECT_EQ(to("/v5/position/list").size(), 5u) << "a refused signature is not sent again";
    only("GET /v5/position/list", R"({"retCode":"x7","retMsg":"odd"})");
    EXPECT_EQ(raised([&] { v.position(fut); }), "") << "a code that is no number reads as 0";
    only("GET /v5/position/list", "<html>forbidden</html>", 403);
    EXPECT_EQ(raised([&] { v.position(fut); }), "HTTP 403: биржа не приняла запрос (GET /v5/position/list)");

    // Replies of the wrong shape: empty results, never a crash.
    for (const char* body : {"not json", "[]"}) {
        only("GET /v5/position/list", body);
        only("GET /v5/order/realtime", body);
        EXPECT_EQ(raised([&] {
                      EXPECT_EQ(v.position(fut).qty, 0);
                      EXPECT_TRUE(v.positions(fut.market).empty());
                      for (const UOrder& o : v.openOrders(fut)) EXPECT_FALSE(o.stop);
                      v.allOpenOrders(fut.market, {});
                      EXPECT_EQ(v.leverage(fut), 0);
                  }),
                  "")
            << body;
    }
    // A list of damaged rows fails the read: no position or order is taken as flat or gone.
    for (const char* list :
         {R"({"a":1})", R"([1,"x",null,[],{"size":{}}])", R"([{"size":"true"}])", R"([{"size":{}}])"}) {
        const std::string body = std::string(R"({"retCode":0,"result":{"list":)") + list + "}}";
        only("GET /v5/position/list", body);
        only("GET /v5/order/realtime", body);
        EXPECT_NE(raised([&] { v.position(fut); }).find("поле «size»"), std::string::npos) << list;
        EXPECT_NE(raised([&] { v.positions(fut.market); }).find("поле «size»"), std::string::npos) << list;
    }
    // A long list is read whole.
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += std::string(i ? "," : "") + R"({"orderId":")" + std::to_string(i) +
                R"(","side":"Buy","price":"1","qty":"1","cumExecQty":"0"})";
    only("GET /v5/order/realtime", listOf(many));
    EXPECT_EQ(v.openOrders(fut).size(), 5000u);
}

TEST_F(BybitLiveTest, StaleTimestampIsMeasuredAndSentOnceMore) {
    BybitLive v("k", "s");
    serverAhead = 5000;
    reply("GET /v5/position/list",
          R"({"retCode":10002,"retMsg":"invalid request, please check your server timestamp or recv_window param"})");
    reply("GET /v5/position/list", listOf(R"({"symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"100"})"));
    EXPECT_DOUBLE_EQ(v.position(sym("BYF")).qty, 1);
    std::vector<Sent> calls = to("/v5/position/list");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("X-BAPI-TIMESTAMP"), std::to_string(now + 5000));
    EXPECT_GE(to("/v5/market/time").size(), 1u);
}

TEST_F(BybitLiveTest, ClassicAccountReadsWithTheTypeOfEachMarket) {
    BybitLive v("k", "s");
    EXPECT_TRUE(v.unifiedWallet());
    reply("GET /v5/account/wallet-balance",
          R"({"retCode":10001,"retMsg":"accountType only support CONTRACT/SPOT","result":{}})");
    reply("GET /v5/account/wallet-balance",
          listOf(R"({"accountType":"CONTRACT","totalEquity":"","coin":[
              {"coin":"USDT","equity":"100","walletBalance":"90","availableToWithdraw":"60"},
              {"coin":"USDC","equity":"","walletBalance":"10","availableToWithdraw":""},
              {"coin":"BUSD","equity":"5","availableToWithdraw":"5"},
              {"coin":"BTC","equity":"1","walletBalance":"1","availableToWithdraw":"1"}]})"));
    AccEquity b = v.balance(mkt("BYF"));
    EXPECT_DOUBLE_EQ(b.equity, 115) << "stable coins and BUSD; an empty equity falls back to the wallet";
    EXPECT_DOUBLE_EQ(b.available, 75);
    EXPECT_FALSE(v.unifiedWallet());
    std::vector<Sent> reads = to("/v5/account/wallet-balance");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].query(), "accountType=UNIFIED");
    EXPECT_EQ(reads[1].query(), "accountType=CONTRACT");
    v.balance(mkt("BYS"));
    v.position(sym("BYS"));
    reads = to("/v5/account/wallet-balance");
    ASSERT_EQ(reads.size(), 4u) << "no further refusal";
    EXPECT_EQ(reads[2].query(), "accountType=SPOT");
    EXPECT_EQ(reads[3].query(), "accountType=SPOT&coin=BTC");

    // A unified account reads its totals; other refusals pass on unchanged.
    BybitLive unified("k", "s");
    only("GET /v5/account/wallet-balance",
         listOf(R"({"totalEquity":"3.3","totalAvailableBalance":"3.0","coin":[
             {"coin":"USDT","availableToWithdraw":"","walletBalance":"2.5","locked":"0.5"},
             {"coin":"BTC","walletBalance":"0.25"},{"coin":"ETH","walletBalance":""},
             {"coin":"XRP","walletBalance":"0"}]})"));
    b = unified.balance(mkt("BYF"));
    EXPECT_DOUBLE_EQ(b.equity, 3.3);
    EXPECT_DOUBLE_EQ(b.available, 3.0);
    EXPECT_TRUE(unified.coinBalances(mkt("BYF")).empty());
    std::vector<CoinBal> coins = unified.coinBalances(mkt("BYS"));
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "USDT");
    EXPECT_DOUBLE_EQ(coins[0].free, 2);
    EXPECT_DOUBLE_EQ(coins[1].free, 0.25) << "no \"locked\": all of it is free";
    EXPECT_DOUBLE_EQ(unified.position(sym("BYS")).qty, 2.5);
    only("GET /v5/account/wallet-balance", R"({"retCode":10003,"retMsg":"API key is invalid."})");
    EXPECT_EQ(raised([&] { unified.balance(mkt("BYF")); }), "Bybit 10003: API key is invalid.");
    only("GET /v5/account/wallet-balance", R"({"retMsg":"accountType lost"})", 0);
    EXPECT_NE(raised([&] { unified.balance(mkt("BYF")); }), "");
    EXPECT_TRUE(unified.unifiedWallet()) << "a lost reply changes no type";
    // A reply without the totals is no balance of 0.
    only("GET /v5/account/wallet-balance", R"({"retCode":0,"result":{"list":[]}})");
    EXPECT_EQ(raised([&] { unified.balance(mkt("BYF")); }), "поле «totalEquity»: нет поля");
    only("GET /v5/account/wallet-balance", listOf(R"({"totalEquity":"NaN","totalAvailableBalance":"3.0"})"));
    EXPECT_EQ(raised([&] { unified.balance(mkt("BYF")); }), "поле «totalEquity»: не число («NaN»)");
}

TEST_F(BybitLiveTest, PositionsNetTheSidesAndSurviveOneSettleCoin) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    reply("GET /v5/position/list",
          listOf(R"({"symbol":"BTCUSDT","side":"","size":"0","avgPrice":"0"},
                    {"symbol":"BTCUSDT","side":"Buy","size":"2","avgPrice":"100","liqPrice":"","markPrice":"101",
                     "leverage":"10"},
                    {"symbol":"BTCUSDT","side":"Sell","size":"1","avgPrice":"120","liqPrice":"150"})"));
    VenuePos p = v.position(fut);
    EXPECT_DOUBLE_EQ(p.qty, 1);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_TRUE(std::isnan(p.liquidation));
    EXPECT_DOUBLE_EQ(p.mark, 101);
    EXPECT_EQ(to("/v5/position/list")[0].query(), "category=linear&symbol=BTCUSDT");
    EXPECT_EQ(v.leverage(fut), 0) << "the first element's leverage";

    only("GET /v5/position/list", R"({"retCode":0,"result":{"list":[]}})");
    p = v.position(fut);
    EXPECT_EQ(p.qty, 0);
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.mark));

    // USDT answers, USDC fails: the USDT positions.
    replies["GET /v5/position/list"] = {
        {200, listOf(R"({"symbol":"ETHUSDT","side":"Sell","size":"3","avgPrice":"","unrealisedPnl":"-1.5"})")},
        {200, R"({"retCode":10016,"retMsg":"server error"})"}};
    served.clear();
    std::vector<PosRow> rows = v.positions(fut.market);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "ETHUSDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, -3);
    EXPECT_EQ(rows[0].entry, 0);
    EXPECT_DOUBLE_EQ(rows[0].upnl, -1.5);
    std::vector<Sent> asked = to("/v5/position/list");
    EXPECT_EQ(asked[asked.size() - 2].query(), "category=linear&settleCoin=USDT&limit=200");
    EXPECT_EQ(asked.back().query(), "category=linear&settleCoin=USDC&limit=200");
    // Both failing is the read's failure, not an empty account.
    replies["GET /v5/position/list"] = {{200, R"({"retCode":10003,"retMsg":"first"})"},
                                        {200, R"({"retCode":10003,"retMsg":"API key is invalid."})"}};
    served.clear();
    EXPECT_EQ(raised([&] { v.positions(fut.market); }), "Bybit 10003: API key is invalid.");
    EXPECT_TRUE(v.positions(mkt("BYS")).empty());
}

TEST_F(BybitLiveTest, OpenOrdersRouteStopsAndPositionStops) {
    BybitLive v("k", "s");
    const SymbolInfo spot = sym("BYS");
    reply("GET /v5/order/realtime",
          listOf(R"({"orderId":"11","symbol":"BTCUSDT","side":"Buy","price":"90.5","qty":"1","cumExecQty":"0.25",
                     "orderStatus":"New","triggerPrice":"0"})"));
    reply("GET /v5/order/realtime",
          listOf(R"({"orderId":"12","symbol":"BTCUSDT","side":"Sell","price":"95","qty":"0.5","cumExecQty":"0",
                     "orderStatus":"Untriggered","triggerPrice":"100","orderFilter":"StopOrder"})"));
    std::vector<UOrder> o = v.openOrders(spot);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].id, "11");
    EXPECT_DOUBLE_EQ(o[0].qty, 0.75);
    EXPECT_DOUBLE_EQ(o[0].price, 90.5);
    EXPECT_FALSE(o[0].stop);
    EXPECT_EQ(o[1].id, "stop:12");
    EXPECT_TRUE(o[1].stop);
    EXPECT_DOUBLE_EQ(o[1].price, 100);
    std::vector<Sent> asked = to("/v5/order/realtime");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].query(), "category=spot&symbol=BTCUSDT&limit=50");
    EXPECT_EQ(asked[1].query(), "category=spot&symbol=BTCUSDT&limit=50&orderFilter=StopOrder");
    served.clear();
    std::vector<OpenOrderRow> all = v.allOpenOrders(spot.market, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].order.id, "12") << "bare in the market's list";
    EXPECT_EQ(all[1].symbol, "BTCUSDT");
    asked = to("/v5/order/realtime");
    EXPECT_EQ(asked[2].query(), "category=spot&limit=50");
    EXPECT_EQ(asked[3].query(), "category=spot&orderFilter=StopOrder&limit=50");
    served.clear();
    EXPECT_FALSE(v.readOpenOrders(spot).incomplete);
    // The stop list failing leaves the plain orders, marked incomplete.
    replies["GET /v5/order/realtime"][1] = {200, R"({"retCode":10016,"retMsg":"busy"})"};
    served.clear();
    EXPECT_EQ(v.openOrders(spot).size(), 1u);
    served.clear();
    const OrdersRead part = v.readOpenOrders(spot);
    EXPECT_EQ(part.orders.size(), 1u);
    EXPECT_TRUE(part.incomplete);
    EXPECT_NE(part.missing, "");

    // Futures: position stops take the position's size when listed without
    // one, read once; an order listed twice is listed once in the market's list.
    const SymbolInfo fut = sym("BYF");
    replies.clear();
    served.clear();
    sent.clear();
    const std::string futures =
        R"({"orderId":"21","symbol":"BTCUSDT","side":"Sell","qty":"0","stopOrderType":"StopLoss","triggerPrice":"90"},
           {"orderId":"22","symbol":"BTCUSDT","side":"Sell","qty":"","stopOrderType":"TakeProfit","triggerPrice":""},
           {"orderId":"23","symbol":"BTCUSDT","side":"Buy","qty":"1","cumExecQty":"0","stopOrderType":"Stop",
            "orderStatus":"Untriggered","triggerPrice":"110","price":"0"})";
    reply("GET /v5/order/realtime", listOf(futures));
    reply("GET /v5/position/list", listOf(R"({"symbol":"BTCUSDT","side":"Buy","size":"0.7","avgPrice":"100"})"));
    o = v.openOrders(fut);
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].id, "sl:21");
    EXPECT_DOUBLE_EQ(o[0].qty, 0.7);
    EXPECT_DOUBLE_EQ(o[0].price, 90);
    EXPECT_TRUE(o[0].stop);
    EXPECT_EQ(o[1].id, "sl:22");
    EXPECT_EQ(o[1].price, 0);
    EXPECT_DOUBLE_EQ(o[1].qty, 0.7);
    EXPECT_EQ(o[2].id, "23") << "a futures conditional order cancels by its bare id";
    EXPECT_TRUE(o[2].stop);
    EXPECT_DOUBLE_EQ(o[2].price, 110);
    EXPECT_EQ(to("/v5/position/list").size(), 1u) << "read once";
    EXPECT_EQ(to("/v5/order/realtime").size(), 1u) << "futures has one list";

    sent.clear();
    all = v.allOpenOrders(fut.market, {});
    ASSERT_EQ(all.size(), 3u) << "the USDC list repeats the orders: listed once";
    EXPECT_EQ(all[0].order.id, "sl:21");
    EXPECT_DOUBLE_EQ(all[0].order.qty, 0.7);
    EXPECT_EQ(to("/v5/position/list").size(), 2u) << "the market's positions, read once";
    asked = to("/v5/order/realtime");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].query(), "category=linear&settleCoin=USDT&limit=50");
    EXPECT_EQ(asked[1].query(), "category=linear&settleCoin=USDC&limit=50");
    only("GET /v5/order/realtime", R"({"retCode":10003,"retMsg":"API key is invalid."})");
    EXPECT_EQ(raised([&] { v.allOpenOrders(fut.market, {}); }), "Bybit 10003: API key is invalid.");
}

TEST_F(BybitLiveTest, LeverageAndPriceBand) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    reply("POST /v5/position/set-leverage", ok);
    reply("POST /v5/position/set-leverage", R"({"retCode":110043,"retMsg":"Set leverage has not been modified."})");
    reply("POST /v5/position/set-leverage", R"({"retCode":10001,"retMsg":"leverage invalid"})");
    v.setLeverage(fut, 20);
    EXPECT_EQ(sent.back().body, R"({"category":"linear","symbol":"BTCUSDT","buyLeverage":"20","sellLeverage":"20"})");
    EXPECT_EQ(raised([&] { v.setLeverage(fut, 20); }), "") << "already so";
    EXPECT_EQ(raised([&] { v.setLeverage(fut, 500); }), "Bybit 10001: leverage invalid");
    only("POST /v5/position/set-leverage", "", 502);
    EXPECT_NE(raised([&] { v.setLeverage(fut, 20); }), "");
    sent.clear();
    v.setLeverage(sym("BYS"), 5);
    EXPECT_EQ(v.leverage(sym("BYS")), 0);
    EXPECT_EQ(v.maxLeverage(sym("BYS")), 0);
    EXPECT_TRUE(sent.empty()) << "spot asks nothing";

    reply("GET /v5/position/list", listOf(R"({"symbol":"BTCUSDT","size":"0","leverage":"25"})"));
    EXPECT_EQ(v.leverage(fut), 25);
    reply("GET /v5/market/instruments-info",
          listOf(R"({"symbol":"BTCUSDT","leverageFilter":{"minLeverage":"1","maxLeverage":"100.00"}})"));
    EXPECT_EQ(v.maxLeverage(fut), 100);
    EXPECT_EQ(sent.back().url, "https://api.bybit.com/v5/market/instruments-info?category=linear&symbol=BTCUSDT");
    EXPECT_TRUE(sent.back().headers.empty()) << "public";

    reply("GET /v5/market/price-limit",
          R"({"retCode":0,"result":{"symbol":"BTCUSDT","buyLmt":"105","sellLmt":"96"}})");
    EXPECT_NEAR(v.priceLimit(fut, true, 100), 0.05, 1e-12);
    EXPECT_NEAR(v.priceLimit(fut, false, 100), 0.04, 1e-12);
    EXPECT_EQ(sent.back().url, "https://api.bybit.com/v5/market/price-limit?category=linear&symbol=BTCUSDT");
    v.priceLimit(sym("BYS"), true, 100);
    EXPECT_EQ(sent.back().url, "https://api.bybit.com/v5/market/price-limit?category=spot&symbol=BTCUSDT");
    EXPECT_TRUE(std::isnan(v.priceLimit(fut, true, 0)));
    EXPECT_TRUE(std::isnan(v.priceLimit(fut, true, 110))) << "the band below the reference";
}

TEST_F(BybitLiveTest, OrderBodiesByKind) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    const SymbolInfo spot = sym("BYS");
    reply("POST /v5/order/create", R"({"retCode":0,"retMsg":"OK","result":{"orderId":1321003749386327552}})");
    v.limit(fut, true, 100.1, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "1321003749386327552") << "a number's text";
    EXPECT_EQ(sent.back().body, R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","qty":"0.5","positionIdx":0,)"
                                R"("reduceOnly":true,"orderType":"Limit","price":"100.1","timeInForce":"GTC"})");
    v.limit(spot, false, 100, 0.25, true);
    EXPECT_EQ(sent.back().body, R"({"category":"spot","symbol":"BTCUSDT","side":"Sell","qty":"0.25",)"
                                R"("orderType":"Limit","price":"100","timeInForce":"GTC"})");
    v.market(spot, true, 0.001, false, 100);
    EXPECT_EQ(sent.back().body, R"({"category":"spot","symbol":"BTCUSDT","side":"Buy","qty":"0.001",)"
                                R"("orderType":"Market","marketUnit":"baseCoin"})");
    v.market(fut, false, 1, false, 100);
    EXPECT_EQ(sent.back().body, R"({"category":"linear","symbol":"BTCUSDT","side":"Sell","qty":"1","positionIdx":0,)"
                                R"("orderType":"Market"})");

    EXPECT_TRUE(v.stop(spot, false, 100, 0.5, true, 101));
    EXPECT_EQ(sent.back().body, R"({"category":"spot","symbol":"BTCUSDT","side":"Sell","qty":"0.5",)"
                                R"("orderType":"Limit","price":"95","triggerPrice":"100","orderFilter":"StopOrder"})");
    v.stop(spot, true, 100, 0.5, false, 99);
    EXPECT_NE(sent.back().body.find(R"("price":"105","triggerPrice":"100")"), std::string::npos);
    struct Case {
        double ref;
        int direction;
    } cases[] = {{99, 1}, {100, 1}, {101, 2}};
    for (const Case& c : cases) {
        EXPECT_TRUE(v.stop(fut, false, 100, 0.5, true, c.ref));
        EXPECT_EQ(sent.back().body,
                  R"({"category":"linear","symbol":"BTCUSDT","side":"Sell","qty":"0.5","positionIdx":0,"reduceOnly":true,)"
                  R"("orderType":"Market","triggerPrice":"100","triggerDirection":)" +
                      std::to_string(c.direction) + R"(,"triggerBy":"LastPrice"})")
            << c.ref;
    }
    for (const char* body : {R"({"retCode":0,"result":{}})", R"({"retCode":0})", "garbage",
                             R"({"retCode":0,"result":{"orderId":true}})"}) {
        v.lastOrderId = "old";
        only("POST /v5/order/create", body);
        v.limit(fut, true, 100, 1, false);
        EXPECT_EQ(v.lastOrderId, std::string(body).find("true") != std::string::npos ? "true" : "") << body;
    }
}

// A refused spot stop is watched by the program; a lost one is the caller's error.
TEST_F(BybitLiveTest, SpotStopAnswersFalseOnlyOnARefusal) {
    BybitLive v("k", "s");
    const SymbolInfo spot = sym("BYS");
    reply("POST /v5/order/create", R"({"retCode":170131,"retMsg":"Balance insufficient"})");
    EXPECT_FALSE(v.stop(spot, false, 100, 0.5, false, 101));
    for (int status : {0, 502}) {
        only("POST /v5/order/create", "", status);
        EXPECT_THROW(v.stop(spot, false, 100, 0.5, false, 101), LiveError) << status;
        EXPECT_THROW(v.placePositionStop(spot, false, 100, 0.5, 101), LiveError) << status;
    }
    only("POST /v5/order/create", R"({"retCode":0,"result":{"orderId":"5"}})");
    PositionStop ps = v.placePositionStop(spot, false, 100, 0.5, 101);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    EXPECT_EQ(sent.back().body.find("reduceOnly"), std::string::npos);
}

TEST_F(BybitLiveTest, FirstOrderOfATwoSidedAccountSwitchesForGood) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    reply("POST /v5/order/create", R"({"retCode":10001,"retMsg":"Position Idx not match position mode"})");
    reply("POST /v5/order/create", R"({"retCode":0,"result":{"orderId":"7"}})");
    reply("GET /v5/position/list",
          listOf(R"({"symbol":"BTCUSDT","side":"Sell","size":"0.5","avgPrice":"100","positionIdx":2})"));
    v.limit(fut, true, 100, 0.5, false);
    EXPECT_EQ(v.lastOrderId, "7");
    EXPECT_TRUE(v.hedgeMode());
    std::vector<Sent> orders = to("/v5/order/create");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_NE(orders[0].body.find(R"("positionIdx":0,"orderType")"), std::string::npos);
    EXPECT_EQ(orders[1].body, R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","qty":"0.5","positionIdx":2,)"
                              R"("orderType":"Limit","price":"100","timeInForce":"GTC","reduceOnly":true})")
        << "a buy that fits the short closes it";

    struct Case {
        const char* name;
        bool buy;
        double qty;
        bool reduce;
        const char* position;   // side and size, or none
        int idx;
        bool reduceOnly;
        int positionReads;
    } cases[] = {
        {"buy 0.6 against -0.5 opens a long", true, 0.6, false, R"("side":"Sell","size":"0.5")", 1, false, 1},
        {"sell 0.5 against 0.5 closes the long", false, 0.5, false, R"("side":"Buy","size":"0.5")", 1, true, 1},
        {"sell 0.6 against 0.5 opens a short", false, 0.6, false, R"("side":"Buy","size":"0.5")", 2, false, 1},
        {"a reduce-only sell at 0 closes the long (refused when none)", false, 0.5, true, nullptr, 1, true, 0},
        {"a reduce-only buy at 0 closes the short", true, 0.5, true, nullptr, 2, true, 0},
        {"a reduce-only sell larger than the long still closes", false, 0.9, true, R"("side":"Buy","size":"0.5")", 1,
         true, 0},
        {"a plain sell at 0 opens a short", false, 0.5, false, nullptr, 2, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        only("POST /v5/order/create", R"({"retCode":0,"result":{"orderId":"8"}})");
        only("GET /v5/position/list",
             c.position ? listOf(std::string(R"({"symbol":"BTCUSDT","avgPrice":"100",)") + c.position + "}") : listOf(""));
        v.market(fut, c.buy, c.qty, c.reduce, 100);
        orders = to("/v5/order/create");
        ASSERT_EQ(orders.size(), 1u) << "no one-way attempt once two-sided";
        const J body = J::parse(orders[0].body);
        EXPECT_EQ(body.get("positionIdx").num(-1), c.idx);
        EXPECT_EQ(body.has("reduceOnly"), c.reduceOnly);
        if (c.reduceOnly) {
            EXPECT_EQ(body.get("reduceOnly").kind, J::boolKind);
        }
        EXPECT_EQ(to("/v5/position/list").size(), std::size_t(c.positionReads));
    }

    // One-way refusals of another kind raise as they are.
    BybitLive oneWay("k", "s");
    only("POST /v5/order/create", R"({"retCode":110007,"retMsg":"Available balance is insufficient"})");
    EXPECT_EQ(raised([&] { oneWay.limit(fut, true, 100, 1, false); }), "Bybit 110007: Available balance is insufficient");
    EXPECT_FALSE(oneWay.hedgeMode());
    // A spot refusal naming the position index changes nothing.
    only("POST /v5/order/create", idxRefused);
    EXPECT_THROW(oneWay.limit(sym("BYS"), true, 100, 1, false), LiveError);
    EXPECT_FALSE(oneWay.hedgeMode());
}

TEST_F(BybitLiveTest, PositionStopsInBothModesAndTheirFallbacks) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    reply("POST /v5/position/trading-stop", ok);
    PositionStop ps = v.placePositionStop(fut, false, 90, 0.5, 100);
    EXPECT_TRUE(ps.placed && ps.wholePosition);
    EXPECT_EQ(sent.back().body, R"({"category":"linear","symbol":"BTCUSDT","stopLoss":"90","tpslMode":"Full",)"
                                R"("slTriggerBy":"LastPrice","positionIdx":0})");

    // Refused for its index: two-sided from now on, the side's index.
    sent.clear();
    replies["POST /v5/position/trading-stop"] = {{200, idxRefused}, {200, ok}};
    served.clear();
    ps = v.placePositionStop(fut, true, 110, 0.5, 100);
    EXPECT_TRUE(ps.placed && ps.wholePosition);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].body.find(R"("positionIdx":2})"), std::string::npos) << "a buy stops a short";
    EXPECT_TRUE(v.hedgeMode());
    sent.clear();
    v.placePositionStop(fut, false, 90, 0.5, 100);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find(R"("positionIdx":1})"), std::string::npos);

    // Refused for another reason: a reduce-only conditional stop instead, and
    // the mode stays.
    BybitLive oneWay("k", "s");
    only("POST /v5/position/trading-stop", R"({"retCode":10001,"retMsg":"can not set tp/sl/ts for zero position"})");
    only("POST /v5/order/create", R"({"retCode":0,"result":{"orderId":"9"}})");
    sent.clear();
    ps = oneWay.placePositionStop(fut, false, 90, 0.5, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    EXPECT_FALSE(oneWay.hedgeMode());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, R"({"category":"linear","symbol":"BTCUSDT","side":"Sell","qty":"0.5","positionIdx":0,)"
                            R"("reduceOnly":true,"orderType":"Market","triggerPrice":"90","triggerDirection":2,)"
                            R"("triggerBy":"LastPrice"})");

    // A lost reply (no answer, a gateway error) ends the call: no second stop.
    for (int status : {0, 502}) {
        sent.clear();
        only("POST /v5/position/trading-stop", "", status);
        EXPECT_THROW(oneWay.placePositionStop(fut, false, 90, 0.5, 100), LiveError) << status;
        EXPECT_TRUE(to("/v5/order/create").empty()) << status;
    }
    // Refused twice (the switch, then the side's index): the conditional stop.
    BybitLive twice("k", "s");
    replies["POST /v5/position/trading-stop"] = {{200, idxRefused},
                                                 {200, R"({"retCode":34040,"retMsg":"not modified"})"}};
    served.clear();
    only("GET /v5/position/list", listOf(R"({"symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"100"})"));
    sent.clear();
    ps = twice.placePositionStop(fut, false, 90, 0.5, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    ASSERT_EQ(to("/v5/order/create").size(), 1u);
    EXPECT_NE(to("/v5/order/create")[0].body.find(R"("positionIdx":1,"reduceOnly":true)"), std::string::npos);
}

TEST_F(BybitLiveTest, CancelsByRoute) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    const SymbolInfo spot = sym("BYS");
    reply("POST /v5/order/cancel", R"({"retCode":0,"result":{"orderId":"12"}})");
    reply("POST /v5/position/trading-stop", ok);
    UOrder o;
    o.id = "stop:12";
    v.cancel(spot, o);
    EXPECT_EQ(sent.back().body, R"({"category":"spot","symbol":"BTCUSDT","orderId":"12","orderFilter":"StopOrder"})");
    v.cancel(fut, o);
    EXPECT_EQ(sent.back().body, R"({"category":"linear","symbol":"BTCUSDT","orderId":"12"})");
    o.id = "12";
    v.cancel(spot, o);
    EXPECT_EQ(sent.back().body, R"({"category":"spot","symbol":"BTCUSDT","orderId":"12"})");
    o.id = "sl:34";
    o.buy = true;
    v.cancel(fut, o);
    EXPECT_EQ(sent.back().path(), "/v5/position/trading-stop");
    EXPECT_EQ(sent.back().body, R"({"category":"linear","symbol":"BTCUSDT","stopLoss":"0","tpslMode":"Full",)"
                                R"("positionIdx":0})");
    only("POST /v5/order/cancel", R"({"retCode":110001,"retMsg":"Order does not exist"})");
    o.id = "12";
    EXPECT_EQ(raised([&] { v.cancel(fut, o); }), "Bybit 110001: Order does not exist");

    sent.clear();
    reply("POST /v5/order/cancel-all", R"({"retCode":0,"result":{"list":[],"success":"1"}})");
    reply("POST /v5/order/cancel-all", R"({"retCode":170213,"retMsg":"Order does not exist."})");
    v.cancelAll(spot);
    ASSERT_EQ(sent.size(), 2u) << "no stop to cancel is done";
    EXPECT_EQ(sent[0].body, R"({"category":"spot","symbol":"BTCUSDT"})");
    EXPECT_EQ(sent[1].body, R"({"category":"spot","symbol":"BTCUSDT","orderFilter":"StopOrder"})");
    sent.clear();
    only("POST /v5/order/cancel-all", R"({"retCode":0,"result":{}})");
    v.cancelAll(fut);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"category":"linear","symbol":"BTCUSDT"})");
    only("POST /v5/order/cancel-all", R"({"retCode":10003,"retMsg":"API key is invalid."})");
    EXPECT_THROW(v.cancelAll(spot), LiveError);
}

// The spot stops' cancel comes after the plain one; only "nothing to
// cancel" lets the cancel-all succeed.
TEST_F(BybitLiveTest, AFailedSpotStopCancelFailsTheCancelAll) {
    struct Case {
        std::string stopReply;
        std::string error;
    };
    const Case cases[] = {
        {R"({"retCode":0,"result":{"list":[{"orderId":"12","orderLinkId":""}],"success":"1"}})", ""},
        {R"({"retCode":170213,"retMsg":"Order does not exist."})", ""},
        {R"({"retCode":10016,"retMsg":"Internal system error."})", "Bybit 10016: Internal system error."},
        {R"({"retCode":10003,"retMsg":"API key is invalid."})", "Bybit 10003: API key is invalid."},
    };
    BybitLive v("k", "s");
    const SymbolInfo spot = sym("BYS");
    for (const Case& c : cases) {
        replies["POST /v5/order/cancel-all"] = {{200, R"({"retCode":0,"result":{"list":[],"success":"1"}})"},
                                                {200, c.stopReply}};
        served.clear();
        sent.clear();
        const std::string error = raised([&] { v.cancelAll(spot); });
        if (c.error.empty()) EXPECT_EQ(error, "") << c.stopReply;
        else EXPECT_NE(error.find(c.error), std::string::npos) << error;
        ASSERT_GE(sent.size(), 2u) << c.stopReply;
        EXPECT_EQ(sent[0].body, R"({"category":"spot","symbol":"BTCUSDT"})");
        EXPECT_EQ(sent.back().body, R"({"category":"spot","symbol":"BTCUSDT","orderFilter":"StopOrder"})");
    }
}

TEST_F(BybitLiveTest, TwoSidedStopLossCancelNamesItsSide) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    replies["POST /v5/position/trading-stop"] = {{200, idxRefused}, {200, ok}};
    v.placePositionStop(fut, false, 90, 1, 100);
    ASSERT_TRUE(v.hedgeMode());
    UOrder o;
    o.id = "sl:1";
    o.buy = false;
    v.cancel(fut, o);
    EXPECT_NE(sent.back().body.find(R"("stopLoss":"0","tpslMode":"Full","positionIdx":1})"), std::string::npos);
    o.buy = true;
    v.cancel(fut, o);
    EXPECT_NE(sent.back().body.find(R"("positionIdx":2})"), std::string::npos);
}

// Several workers at once: the mode and account-type switches are seen by
// all, each refused request goes through the switch at most once more.
TEST_F(BybitLiveTest, SwitchesHoldUnderSeveralThreads) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    std::atomic<int> oneWayOrders{0};
    std::atomic<int> unifiedReads{0};
    restHook = [&](const std::string& m, const std::string& u, const HttpHeaders&, const std::string& b,
                   const std::string&) {
        if (u.find("/v5/order/create") != std::string::npos) {
            if (b.find(R"("positionIdx":0)") != std::string::npos) {
                ++oneWayOrders;
                return HttpReply{200, idxRefused};
            }
            return HttpReply{200, R"({"retCode":0,"result":{"orderId":"1"}})"};
        }
        if (u.find("/v5/account/wallet-balance") != std::string::npos) {
            if (u.find("accountType=UNIFIED") != std::string::npos) {
                ++unifiedReads;
                return HttpReply{200, R"({"retCode":10001,"retMsg":"accountType only support CONTRACT"})"};
            }
            return HttpReply{200, listOf(R"({"coin":[{"coin":"USDT","equity":"10","walletBalance":"10"}]})")};
        }
        if (m == "GET") return HttpReply{200, listOf("")};
        return HttpReply{404, "{}"};
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    std::mutex firstMu;
    std::string first;   // what went wrong first
    auto note = [&](const std::string& what) {
        ++wrong;
        std::lock_guard lock(firstMu);
        if (first.empty()) first = what;
    };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                try {
                    v.market(fut, i % 2 == 0, 0.1, false, 100);
                    if (const double e = v.balance(fut.market).equity; e != 10) note("equity " + std::to_string(e));
                } catch (const std::exception& e) {
                    note(e.what());
                }
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << first;
    EXPECT_TRUE(v.hedgeMode());
    EXPECT_FALSE(v.unifiedWallet());
    EXPECT_LE(oneWayOrders.load(), 4) << "one-way only until the switch";
    EXPECT_LE(unifiedReads.load(), 4);
}

TEST_F(BybitLiveTest, LoginTextSignsItsExpiry) {
    now = 1711010111452;
    EXPECT_EQ(bybitWsLogin("XXXXXX", "sec"),
              R"({"op":"auth","args":["XXXXXX",1711010121452,")" +
                  hmacSha256Hex("sec", "GET/realtime1711010121452") + R"("]})");
    clockOffsetMs = 1000;
    EXPECT_NE(bybitWsLogin("XXXXXX", "sec").find("1711010122452"), std::string::npos) << "server time";
    clockOffsetMs = 0;
}

TEST_F(BybitLiveTest, MakeVenueBuildsTheConnector) {
    std::map<std::string, std::string> stored = {{"BYBIT.key", " bk "}, {"BYBIT.secret", "bs\n"}};
    KeyStore keys;
    keys.get = [&](const std::string& n) { return stored.count(n) ? stored[n] : std::string(); };
    for (const char* market : {"BYF", "BYS"}) {
        const KeySpec* row = keySpecFor(mkt(market));
        ASSERT_NE(row, nullptr);
        std::unique_ptr<Venue> made = makeVenue(*row, keys, lighterDefaultApiIndex);
        auto* b = dynamic_cast<BybitLive*>(made.get());
        ASSERT_NE(b, nullptr) << market;
        EXPECT_TRUE(b->unifiedWallet());
        sent.clear();
        only("GET /v5/position/list", listOf(""));
        b->positions(mkt("BYF"));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].header("X-BAPI-API-KEY"), "bk");
        EXPECT_EQ(sent[0].header("X-BAPI-SIGN"),
                  hmacSha256Hex("bs", sent[0].header("X-BAPI-TIMESTAMP") + "bk10000" + sent[0].query()));
    }
}

// A trade channel as the connector sees it: scripted replies by request.
struct FakeChannel : lv::WsRpc {
    std::mutex mu;
    std::vector<std::string> requests;
    std::vector<std::string> ids;
    std::function<std::string(const J& request)> answer;
    std::string call(const std::string& id, const std::string& request, int32_t timeoutMs) override {
        EXPECT_EQ(timeoutMs, 5000);
        {
            std::lock_guard<std::mutex> lock(mu);
            ids.push_back(id);
            requests.push_back(request);
        }
        return answer ? answer(J::parse(request)) : std::string();
    }
};

class BybitChannelTest : public BybitLiveTest {
protected:
    std::vector<WsRpcSpec> specs;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    void SetUp() override {
        BybitLiveTest::SetUp();
        wsRpcHooks() = [this](const WsRpcSpec& asked) {
            specs.push_back(asked);
            return channel;
        };
    }
    void TearDown() override {
        wsRpcHooks() = nullptr;
        BybitLiveTest::TearDown();
    }
    static std::function<std::string(const J&)> answering(const std::string& data) {
        return [data](const J& r) {
            return R"({"reqId":")" + r.get("reqId").str() + R"(","retCode":0,"retMsg":"OK","op":")" +
                   r.get("op").str() + R"(","data":)" + data + "}";
        };
    }
};

TEST_F(BybitChannelTest, TheChannelIsDescribedOnceAndOpenedByTheFirstRead) {
    BybitLive v("api-key", "sec");
    reply("GET /v5/order/realtime", listOf(""));
    v.openOrders(sym("BYF"));
    ASSERT_EQ(specs.size(), 1u);
    const WsRpcSpec& plan = specs[0];
    EXPECT_EQ(plan.url, "wss://stream.bybit.com:443/v5/trade");
    EXPECT_EQ(plan.ping, R"({"op":"ping"})");
    EXPECT_EQ(plan.pingMs, 20000);
    EXPECT_FALSE(plan.orders) << "the data route";
    EXPECT_EQ(plan.login(), bybitWsLogin("api-key", "sec"));
    EXPECT_EQ(plan.onAuth(J::parse(R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"c"})")), 1);
    EXPECT_EQ(plan.onAuth(J::parse(R"({"retCode":10004,"retMsg":"Invalid sign","op":"auth"})")), -1);
    EXPECT_EQ(plan.onAuth(J::parse(R"({"op":"auth"})")), -1);
    EXPECT_EQ(plan.onAuth(J::parse(R"({"retCode":0,"op":"pong"})")), 0);
    EXPECT_EQ(plan.replyId(J::parse(R"({"reqId":"123","retCode":0})")), "123");
    EXPECT_EQ(plan.replyId(J::parse(R"({"reqId":45})")), "45");
    EXPECT_EQ(plan.replyId(J::parse(R"({"reqId":null,"op":"pong"})")), "");
    v.openOrders(sym("BYS"));
    EXPECT_EQ(specs.size(), 1u) << "one channel for both markets";

    // Without a factory every order goes over REST.
    wsRpcHooks() = nullptr;
    BybitLive plain("k", "s");
    EXPECT_EQ(plain.wsFor(), nullptr);
    reply("POST /v5/order/create", R"({"retCode":0,"result":{"orderId":"3"}})");
    plain.limit(sym("BYF"), true, 100, 1, false);
    EXPECT_EQ(plain.lastOrderId, "3");
}

TEST_F(BybitChannelTest, OrdersAndCancelsTakeTheChannelWhileItIsLoggedIn) {
    BybitLive v("k", "s");
    const SymbolInfo fut = sym("BYF");
    channel->answer = answering(R"({"orderId":"a4c1718e","orderLinkId":""})");
    v.limit(fut, true, 100, 0.5, false);
    EXPECT_EQ(v.lastOrderId, "a4c1718e");
    EXPECT_TRUE(sent.empty()) << "nothing over REST";
    ASSERT_EQ(channel->requests.size(), 1u);
    EXPECT_EQ(channel->requests[0],
              R"({"reqId":")" + channel->ids[0] + R"(","header":{"X-BAPI-TIMESTAMP":"1700000000000",)"
              R"("X-BAPI-RECV-WINDOW":"8000"},"op":"order.create","args":[{"category":"linear","symbol":"BTCUSDT",)"
              R"("side":"Buy","qty":"0.5","positionIdx":0,"orderType":"Limit","price":"100","timeInForce":"GTC"}]})");
    UOrder o;
    o.id = "a4c1718e";
    v.cancel(fut, o);
    const J cancel = J::parse(channel->requests[1]);
    EXPECT_EQ(cancel.get("op").str(), "order.cancel");
    EXPECT_EQ(cancel.get("args").at(0).dump(), R"({"category":"linear","symbol":"BTCUSDT","orderId":"a4c1718e"})");
    EXPECT_NE(channel->ids[0], channel->ids[1]);
    // Cancel-all, leverage and trading stops are REST's.
    reply("POST /v5/order/cancel-all", ok);
    v.cancelAll(fut);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(channel->requests.size(), 2u);

    // A refusal on the channel names its code; nothing goes over REST.
    channel->answer = [](const J& r) {
        return R"({"reqId":")" + r.get("reqId").str() +
               R"(","retCode":110007,"retMsg":"Available balance is insufficient","op":"order.create","data":{}})";
    };
    sent.clear();
    EXPECT_EQ(raised([&] { v.limit(fut, true, 100, 0.5, false); }), "Bybit 110007: Available balance is insufficient");
    EXPECT_TRUE(sent.empty());
    // The position-index refusal switches over the channel as over REST.
    int calls = 0;
    channel->answer = [&](const J& r) -> std::string {
        if (calls++ == 0)
            return R"({"reqId":")" + r.get("reqId").str() +
                   R"(","retCode":10001,"retMsg":"position idx not match position mode","op":"order.create"})";
        return answering(R"({"orderId":"b2"})")(r);
    };
    reply("GET /v5/position/list", listOf(""));
    v.market(fut, false, 0.5, true, 100);
    EXPECT_TRUE(v.hedgeMode());
    const J second = J::parse(channel->requests.back());
    EXPECT_EQ(second.get("args").at(0).get("positionIdx").num(-1), 1);

    // Silent for 5000 ms: raised, never repeated over REST.
    channel->answer = [](const J&) -> std::string { throw LiveError(rpcTimeoutText(5000)); };
    sent.clear();
    EXPECT_EQ(raised([&] { v.market(fut, false, 0.1, true, 100); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_EQ(raised([&] { v.cancel(fut, o); }), "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_TRUE(to("/v5/order/create").empty());
    EXPECT_TRUE(to("/v5/order/cancel").empty());
    // Lost on the channel, a spot stop is not taken for refused.
    EXPECT_THROW(v.stop(sym("BYS"), false, 100, 0.5, false, 101), LiveError);

    // Not logged in (the channel answers nothing at once): REST, window 10000.
    channel->answer = nullptr;
    sent.clear();
    reply("POST /v5/order/create", R"({"retCode":0,"result":{"orderId":"r1"}})");
    reply("POST /v5/order/cancel", R"({"retCode":0,"result":{"orderId":"r1"}})");
    v.limit(sym("BYS"), false, 120, 1, false);
    EXPECT_EQ(v.lastOrderId, "r1");
    o.id = "r1";
    v.cancel(sym("BYS"), o);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-BAPI-RECV-WINDOW"), "10000");
    EXPECT_EQ(sent[1].path(), "/v5/order/cancel");
}

}  // namespace
