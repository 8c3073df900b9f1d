#include "venues/gate_live.h"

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
#include "net/hash.h"
#include "net/ws_rpc.h"
#include "list_replies.h"
#include "quick_pacer.h"

namespace {

// SHA-512 of the empty text, as Gate's documentation prints it.
constexpr const char* emptySha512 =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538"
    "327af927da3e";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo sym(const char* market, const char* symbol = "BTC_USDT", double multiplier = 1) {
    SymbolInfo s;
    s.market = mkt(market);
    s.symbol = symbol;
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.multiplier = multiplier;
    return s;
}

struct Sent {
    std::string method, url;
    HttpHeaders headers;
    std::string body;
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

// The exchange as the connector sees it through restHook: replies by method
// and path under "/api/v4" (the last one of a path repeats), every request
// recorded.
class GateLiveTest : public ::testing::Test {
protected:
    QuickPacer quickPacer;   // before everything the test builds
    std::map<std::string, std::vector<HttpReply>> replies;  // "GET /spot/accounts"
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
            sent.push_back({m, u, h, b});
            std::string p = sent.back().path();
            if (p.rfind("/api/v4", 0) == 0) p = p.substr(7);
            if (p == "/spot/time") return HttpReply{200, "{\"server_time\":" + std::to_string(now + serverAhead) + "}"};
            auto it = replies.find(m + " " + p);
            if (it == replies.end() || it->second.empty())
                return HttpReply{404, R"({"label":"NOT_FOUND","message":"none"})"};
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
        replies[what].push_back({status, std::move(body)});
    }
    std::vector<Sent> to(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.path() == "/api/v4" + path) out.push_back(s);
        return out;
    }
};

TEST_F(GateLiveTest, SignsTheDocumentedTextWithTheHashOfTheBody) {
    EXPECT_EQ(GateLive::signText("GET", "/spot/accounts", "", "", "1700000000"),
              std::string("GET\n/api/v4/spot/accounts\n\n") + emptySha512 + "\n1700000000");
    EXPECT_EQ(hexOf(sha512(bytesOf(""))), emptySha512);

    GateLive v("the-key", "the-secret");
    reply("GET /spot/accounts", "[]");
    v.balance(mkt("GTS"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://api.gateio.ws/api/v4/spot/accounts");
    ASSERT_EQ(sent[0].headers.size(), 4u);
    EXPECT_EQ(sent[0].headers[0], (std::pair<std::string, std::string>{"KEY", "the-key"}));
    EXPECT_EQ(sent[0].headers[1], (std::pair<std::string, std::string>{"Timestamp", "1700000000"}));
    EXPECT_EQ(sent[0].headers[2].first, "SIGN");
    EXPECT_EQ(sent[0].headers[2].second,
              hmacSha512Hex("the-secret", std::string("GET\n/api/v4/spot/accounts\n\n") + emptySha512 + "\n1700000000"));
    EXPECT_EQ(sent[0].headers[3], (std::pair<std::string, std::string>{"Accept", "application/json"}));

    // A query is signed without its "?", a body by its SHA-512.
    reply("POST /futures/usdt/orders", R"({"id":15675394,"contract":"BTC_USDT"})");
    v.limit(sym("GTF"), true, 100, 2, false);
    const Sent& post = sent.back();
    EXPECT_EQ(post.body, R"({"contract":"BTC_USDT","size":2,"price":"100","tif":"gtc","reduce_only":false})");
    EXPECT_EQ(post.header("SIGN"),
              hmacSha512Hex("the-secret", "POST\n/api/v4/futures/usdt/orders\n\n" + hexOf(sha512(bytesOf(post.body))) +
                                              "\n1700000000"));
    EXPECT_EQ(v.lastOrderId, "15675394");
    reply("POST /futures/usdt/positions/BTC_USDT/leverage", "{}");
    v.setLeverage(sym("GTF"), 20);
    EXPECT_EQ(sent.back().url,
              "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?leverage=0&cross_leverage_limit=20");
    EXPECT_EQ(sent.back().header("SIGN"),
              hmacSha512Hex("the-secret", std::string("POST\n/api/v4/futures/usdt/positions/BTC_USDT/leverage\n"
                                                      "leverage=0&cross_leverage_limit=20\n") +
                                              emptySha512 + "\n1700000000"));
}

TEST_F(GateLiveTest, RefusalsAndAStaleClock) {
    GateLive v("k", "s");
    reply("GET /futures/usdt/accounts", R"({"label":"INVALID_SIGNATURE","message":"Signature mismatch"})", 401);
    try {
        v.balance(mkt("GTF"));
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 401: Signature mismatch");
    }
    EXPECT_EQ(sent.size(), 1u);

    replies.clear();
    served.clear();
    sent.clear();
    serverAhead = 90000;
    reply("GET /futures/usdt/accounts",
          R"({"label":"REQUEST_EXPIRED","message":"gap between request Timestamp and server time exceeds 60"})", 403);
    reply("GET /futures/usdt/accounts", R"({"total":"100","unrealised_pnl":"-2.5","available":"60","currency":"USDT"})");
    AccEquity b = v.balance(mkt("GTF"));
    EXPECT_DOUBLE_EQ(b.equity, 97.5);
    EXPECT_DOUBLE_EQ(b.available, 60);
    std::vector<Sent> calls = to("/futures/usdt/accounts");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(to("/spot/time").size(), 3u) << "the futures clock is read from the spot time path";
    EXPECT_EQ(calls[1].header("Timestamp"), std::to_string((now + 90000) / 1000));

    // An HTML page and a cut body.
    reply("GET /futures/usdt/positions/BTC_USDT", "<html>502 Bad Gateway</html>", 403);
    try {
        v.position(sym("GTF"));
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 403: биржа не приняла запрос (GET /api/v4/futures/usdt/positions/BTC_USDT)");
    }
    reply("POST /spot/orders", R"({"id":"12)");
    reply("GET /spot/currency_pairs/BTC_USDT", R"({"id":"BTC_USDT"})");
    v.limit(sym("GTS"), true, 100, 1, false);
    EXPECT_EQ(v.lastOrderId, "") << "a cut reply leaves no id";
    // Orders without their numbers fail the read: none is read as gone or of size 0.
    reply("GET /spot/orders", R"([{"id":"1","side":"buy"},{"side":"sell","left":"x"}])");
    reply("GET /spot/price_orders", "[]");
    EXPECT_THROW(v.openOrders(sym("GTS")), BadNumber);
}

TEST_F(GateLiveTest, ReadsBalancesPositionsAndLeverage) {
    GateLive v("k", "s");
    reply("GET /spot/accounts",
          R"([{"currency":"USDT","available":"10","locked":"5"},{"currency":"BUSD","available":"1","locked":"0"},
              {"currency":"BTC","available":"0.5","locked":"0.25"},{"currency":"ETH","available":"0","locked":"0"},
              {"currency":"DOGE","locked":"7"},{"currency":"XRP"}])");
    const Exch gts = mkt("GTS");
    AccEquity b = v.balance(gts);
    EXPECT_DOUBLE_EQ(b.equity, 16);
    EXPECT_DOUBLE_EQ(b.available, 11);
    std::vector<CoinBal> coins = v.coinBalances(gts);
    ASSERT_EQ(coins.size(), 4u);
    EXPECT_EQ(coins[2].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[2].total, 0.75);
    EXPECT_DOUBLE_EQ(coins[2].free, 0.5);
    EXPECT_EQ(coins[3].coin, "DOGE");
    EXPECT_EQ(coins[3].free, 0);
    VenuePos p = v.position(sym("GTS"));
    EXPECT_DOUBLE_EQ(p.qty, 0.75);
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.liquidation) && std::isnan(p.mark));
    EXPECT_EQ(sent.back().query(), "currency=BTC");
    SymbolInfo noCoin = sym("GTS");
    noCoin.base.clear();
    EXPECT_THROW(v.position(noCoin), LiveError);
    EXPECT_TRUE(v.positions(gts).empty());
    EXPECT_TRUE(v.coinBalances(mkt("GTF")).empty());
    EXPECT_EQ(v.leverage(sym("GTS")), 0);
    const std::size_t before = sent.size();
    v.setLeverage(sym("GTS"), 5);
    EXPECT_EQ(v.maxLeverage(sym("GTS")), 0);
    EXPECT_TRUE(std::isnan(v.priceLimit(sym("GTS"), true, 100)));
    EXPECT_EQ(sent.size(), before) << "spot has no leverage or band";

    const SymbolInfo fut = sym("GTF", "BTC_USDT", 0.01);
    reply("GET /futures/usdt/positions/BTC_USDT",
          R"({"contract":"BTC_USDT","size":-5,"entry_price":"100","liq_price":"0","mark_price":"101.5",
              "leverage":"0","cross_leverage_limit":"20"})");
    p = v.position(fut);
    EXPECT_DOUBLE_EQ(p.qty, -0.05);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_TRUE(std::isnan(p.liquidation)) << "a liquidation of 0 is none";
    EXPECT_DOUBLE_EQ(p.mark, 101.5);
    EXPECT_EQ(v.leverage(fut), 20) << "cross margin reads its limit";
    replies.clear();
    reply("GET /futures/usdt/positions/BTC_USDT", R"([{"leverage":"7.9"}])");
    EXPECT_EQ(v.leverage(fut), 7);
    replies.clear();
    reply("GET /futures/usdt/positions/BTC_USDT", R"({"label":"POSITION_NOT_FOUND","message":""})", 400);
    p = v.position(fut);
    EXPECT_EQ(p.qty, 0);
    EXPECT_TRUE(std::isnan(p.entry));
    reply("GET /futures/usdt/positions/ETH_USDT", R"({"label":"CONTRACT_NOT_FOUND","message":"contract not found"})",
          400);
    EXPECT_THROW(v.position(sym("GTF", "ETH_USDT")), LiveError);

    reply("GET /futures/usdt/positions",
          R"([{"contract":"BTC_USDT","size":3,"entry_price":"100","unrealised_pnl":"1.5"},{"contract":"ETH_USDT","size":0},
              {"contract":"DOGE_USDT","size":"-2","entry_price":"0.1"}])");
    std::vector<PosRow> rows = v.positions(mkt("GTF"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].symbol, "BTC_USDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, 3) << "a contract the catalogue does not know counts 1 coin";
    EXPECT_DOUBLE_EQ(rows[0].upnl, 1.5);
    EXPECT_DOUBLE_EQ(rows[1].qty, -2);
    // A row without its size fails the read: no position is taken as flat.
    replies.erase("GET /futures/usdt/positions");
    reply("GET /futures/usdt/positions", R"([{"contract":"BTC_USDT","size":3,"entry_price":"100"},{"contract":"XRP_USDT"}])");
    EXPECT_THROW(v.positions(mkt("GTF")), BadNumber);

    reply("GET /futures/usdt/contracts/BTC_USDT", R"({"name":"BTC_USDT","leverage_max":"125","order_price_deviate":"0.05"})");
    EXPECT_EQ(v.maxLeverage(fut), 125);
    EXPECT_NEAR(v.priceLimit(fut, true, 100), 0.05, 1e-12);
    EXPECT_TRUE(sent.back().headers.empty()) << "the contract is read unsigned";
    EXPECT_EQ(to("/futures/usdt/contracts/BTC_USDT").size(), 2u) << "read on every call";
    replies.clear();
    reply("GET /futures/usdt/contracts/BTC_USDT", R"({"order_price_deviate":"0"})");
    EXPECT_TRUE(std::isnan(v.priceLimit(fut, false, 100)));
    EXPECT_EQ(v.maxLeverage(fut), 0);
}

TEST_F(GateLiveTest, OpenOrdersReadPriceOrdersAndAreKeptFifteenSeconds) {
    GateLive v("k", "s");
    const SymbolInfo fut = sym("GTF", "BTC_USDT", 0.01);
    reply("GET /futures/usdt/orders",
          R"([{"id":11,"contract":"BTC_USDT","size":-3,"left":-2,"price":"105.5"},
              {"id":"12","size":4,"left":4,"price":"90"}])");
    reply("GET /futures/usdt/price_orders",
          R"([{"id":77,"initial":{"contract":"BTC_USDT","size":0,"price":"0"},"trigger":{"rule":1,"price":"120"}},
              {"id":78,"initial":{"size":-5},"trigger":{"rule":2,"price":"95"}}])");
    std::vector<UOrder> o = v.openOrders(fut);
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0].id, "11");
    EXPECT_FALSE(o[0].buy);
    EXPECT_DOUBLE_EQ(o[0].qty, 0.02);
    EXPECT_DOUBLE_EQ(o[0].price, 105.5);
    EXPECT_FALSE(o[0].stop);
    EXPECT_TRUE(o[1].buy);
    EXPECT_EQ(o[2].id, "price:77");
    EXPECT_TRUE(o[2].stop);
    EXPECT_TRUE(o[2].buy) << "a whole-position order reads its side from the rule";
    EXPECT_EQ(o[2].qty, 0);
    EXPECT_DOUBLE_EQ(o[2].price, 120);
    EXPECT_FALSE(o[3].buy);
    EXPECT_DOUBLE_EQ(o[3].qty, 0.05);
    EXPECT_EQ(to("/futures/usdt/orders")[0].query(), "contract=BTC_USDT&status=open");
    EXPECT_EQ(to("/futures/usdt/price_orders")[0].query(), "status=open&contract=BTC_USDT");

    // Within 15 s the socket-kept list answers; then REST again.
    now += 14999;
    EXPECT_EQ(v.openOrders(fut).size(), 4u);
    EXPECT_EQ(to("/futures/usdt/orders").size(), 1u);
    now += 2;
    v.openOrders(fut);
    EXPECT_EQ(to("/futures/usdt/orders").size(), 2u);

    // The spot list of the same name is its own.
    reply("GET /spot/orders", R"([{"id":"5","side":"sell","price":"110","left":"0.3"}])");
    reply("GET /spot/price_orders",
          R"([{"id":9,"trigger":{"price":"80","rule":"<="},"put":{"side":"sell","amount":"0.2"},"market":"BTC_USDT"}])");
    o = v.openOrders(sym("GTS"));
    ASSERT_EQ(o.size(), 2u);
    EXPECT_DOUBLE_EQ(o[0].qty, 0.3);
    EXPECT_EQ(o[1].id, "price:9");
    EXPECT_DOUBLE_EQ(o[1].qty, 0.2);
    EXPECT_DOUBLE_EQ(o[1].price, 80);
    EXPECT_EQ(to("/spot/orders")[0].query(), "currency_pair=BTC_USDT&status=open");
    EXPECT_EQ(to("/spot/price_orders")[0].query(), "status=open&market=BTC_USDT");

    // A failing spot price-order read leaves the plain orders; a failing
    // futures one fails the read.
    now += 20000;
    replies["GET /spot/price_orders"] = {{500, "oops"}};
    EXPECT_EQ(v.openOrders(sym("GTS")).size(), 1u);
    replies["GET /futures/usdt/price_orders"] = {{400, R"({"label":"INVALID_PARAM","message":"bad"})"}};
    EXPECT_THROW(v.openOrders(fut), LiveError);

    // An own order drops the cached list: the next read asks again.
    replies["GET /spot/price_orders"] = {{200, "[]"}};
    now += 20000;
    v.openOrders(sym("GTS"));
    const std::size_t reads = to("/spot/orders").size();
    v.openOrders(sym("GTS"));
    EXPECT_EQ(to("/spot/orders").size(), reads);
    reply("DELETE /spot/orders/5", R"({"id":"5"})");
    UOrder five;
    five.id = "5";
    v.cancel(sym("GTS"), five);
    v.openOrders(sym("GTS"));
    EXPECT_EQ(to("/spot/orders").size(), reads + 1);

    reply("GET /spot/open_orders",
          R"([{"currency_pair":"BTC_USDT","total":1,"orders":[{"id":"5","side":"buy","price":"1","left":"2"}]},
              {"currency_pair":"ETH_USDT","orders":[{"id":"6","side":"sell","price":"3","left":"1"}]}])");
    std::vector<OpenOrderRow> all = v.allOpenOrders(mkt("GTS"), {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].symbol, "ETH_USDT");
    EXPECT_EQ(all[1].order.id, "6");
    EXPECT_TRUE(all[0].order.buy);
    EXPECT_DOUBLE_EQ(all[0].order.qty, 2);
    EXPECT_EQ(to("/spot/open_orders")[0].query(), "");
}

TEST_F(GateLiveTest, OrderBodiesAreTheExchangeOnes) {
    GateLive v("k", "s");
    const SymbolInfo fut = sym("GTF", "BTC_USDT", 0.01);
    const SymbolInfo spot = sym("GTS");
    reply("POST /futures/usdt/orders", R"({"id":1})");
    reply("POST /futures/usdt/price_orders", R"({"id":2})");
    reply("POST /spot/orders", R"({"id":"3"})");
    reply("POST /spot/price_orders", R"({"id":4})");
    reply("GET /spot/currency_pairs/BTC_USDT", R"({"id":"BTC_USDT","base":"BTC","quote":"USDT"})");

    for (const auto& [qty, error] : std::vector<std::pair<double, bool>>{{0.004, true}, {0.005, false}, {-1, true}}) {
        sent.clear();
        try {
            v.limit(fut, true, 100, qty, false);
            EXPECT_FALSE(error) << qty;
            EXPECT_NE(sent.back().body.find("\"size\":1,"), std::string::npos) << qty;
        } catch (const LiveError& e) {
            EXPECT_TRUE(error) << qty;
            EXPECT_STREQ(e.what(), "объём меньше 1 контракта");
            EXPECT_TRUE(sent.empty()) << "nothing is sent";
        }
    }
    EXPECT_THROW(v.market(fut, true, 0.004, false, 100), LiveError);
    EXPECT_THROW(v.stop(fut, true, 100, 0.004, false, 100), LiveError);
    v.limit(fut, false, 100.3, 0.03, true);
    EXPECT_EQ(sent.back().body, R"({"contract":"BTC_USDT","size":-3,"price":"100.3","tif":"gtc","reduce_only":true})");
    v.market(fut, false, 0.05, true, 99);
    EXPECT_EQ(sent.back().body, R"({"contract":"BTC_USDT","size":-5,"price":"0","tif":"ioc","reduce_only":true})");
    EXPECT_TRUE(v.stop(fut, false, 95, 0.02, true, 100));
    EXPECT_EQ(sent.back().path(), "/api/v4/futures/usdt/price_orders");
    EXPECT_EQ(sent.back().body,
              R"({"initial":{"contract":"BTC_USDT","size":-2,"price":"0","tif":"ioc","reduce_only":true},)"
              R"("trigger":{"strategy_type":0,"price_type":0,"price":"95","rule":2}})");
    PositionStop ps = v.placePositionStop(fut, true, 105, 0.02, 100);
    EXPECT_TRUE(ps.placed && ps.wholePosition);
    EXPECT_EQ(sent.back().body,
              R"({"initial":{"contract":"BTC_USDT","size":0,"price":"0","tif":"ioc","close":true,"reduce_only":true},)"
              R"("trigger":{"strategy_type":0,"price_type":0,"price":"105","rule":1}})");

    v.limit(spot, false, 100, 0.5, true);
    EXPECT_EQ(sent.back().body, R"({"currency_pair":"BTC_USDT","type":"limit","side":"sell","amount":"0.5",)"
                                R"("price":"100","time_in_force":"gtc"})")
        << "no reduce-only on spot, no trade quote for a pair without one";
    EXPECT_EQ(v.lastOrderId, "3");
    v.market(spot, true, 2, false, 10.5);
    EXPECT_EQ(sent.back().body,
              R"({"currency_pair":"BTC_USDT","type":"market","side":"buy","amount":"21","time_in_force":"ioc"})");
    v.market(spot, false, 0.1234, false, 10.5);
    EXPECT_NE(sent.back().body.find(R"("amount":"0.123")"), std::string::npos);
    EXPECT_EQ(v.lastOrderId, "3") << "a market order leaves the id alone";
    EXPECT_TRUE(v.stop(spot, true, 100, 0.5, false, 100));
    EXPECT_EQ(sent.back().body,
              R"({"market":"BTC_USDT","trigger":{"price":"100","rule":">=","expiration":2592000},)"
              R"("put":{"type":"limit","side":"buy","price":"105","amount":"0.5","account":"normal","time_in_force":"ioc"}})");
    ps = v.placePositionStop(spot, false, 100, 0.5, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    EXPECT_NE(sent.back().body.find(R"("rule":"<=")"), std::string::npos);
    EXPECT_NE(sent.back().body.find(R"("price":"95")"), std::string::npos);
    EXPECT_EQ(to("/spot/currency_pairs/BTC_USDT").size(), 1u) << "a pair's quotes are read once";

    // Cancels by route; cancel-all clears both books and ignores the second's failure.
    reply("DELETE /futures/usdt/price_orders/77", "{}");
    reply("DELETE /futures/usdt/orders/77", "{}");
    reply("DELETE /spot/orders/78", "{}");
    UOrder o;
    o.id = "price:77";
    v.cancel(fut, o);
    EXPECT_EQ(sent.back().method, "DELETE");
    EXPECT_EQ(sent.back().path(), "/api/v4/futures/usdt/price_orders/77");
    EXPECT_EQ(sent.back().query(), "");
    o.id = "77";
    v.cancel(fut, o);
    EXPECT_EQ(sent.back().path(), "/api/v4/futures/usdt/orders/77");
    EXPECT_EQ(sent.back().query(), "");
    o.id = "78";
    v.cancel(spot, o);
    EXPECT_EQ(sent.back().query(), "currency_pair=BTC_USDT");
    reply("DELETE /spot/orders", "[]");
    sent.clear();
    v.cancelAll(spot);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query(), "currency_pair=BTC_USDT");
    EXPECT_EQ(sent[1].path(), "/api/v4/spot/price_orders");
    EXPECT_EQ(sent[1].query(), "market=BTC_USDT");
    reply("DELETE /futures/usdt/orders", "[]");
    reply("DELETE /futures/usdt/price_orders", "[]");
    sent.clear();
    v.cancelAll(fut);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query(), "contract=BTC_USDT");
    EXPECT_EQ(sent[1].query(), "contract=BTC_USDT");
    replies.erase("DELETE /spot/orders");
    EXPECT_THROW(v.cancelAll(spot), LiveError) << "the ordinary orders' failure is the call's";
}

TEST_F(GateLiveTest, TradeQuoteNamesTheRichestQuote) {
    GateLive v("k", "s");
    SymbolInfo s = sym("GTS", "ETH_BTC");
    reply("GET /spot/currency_pairs/ETH_BTC", R"({"id":"ETH_BTC","trade_quotes":["USDT","USDC"]})");
    reply("GET /spot/accounts",
          R"([{"currency":"BTC","available":"99"},{"currency":"USDT","available":"10"},{"currency":"USDC","available":"50"}])");
    EXPECT_EQ(v.tradeQuote(s), "USDC");
    replies["GET /spot/accounts"] = {{200, R"([{"currency":"BTC","available":"1"}])"}};
    EXPECT_EQ(v.tradeQuote(s), "USDT") << "no account entry: the first";
    EXPECT_EQ(to("/spot/currency_pairs/ETH_BTC").size(), 1u);
    reply("POST /spot/orders", R"({"id":"1"})");
    v.limit(s, true, 0.05, 1, false);
    EXPECT_NE(sent.back().body.find(R"(,"time_in_force":"gtc","trade_quote":"USDT"})"), std::string::npos);

    reply("GET /spot/currency_pairs/SOL_USDT", R"({"trade_quotes":["USDT"]})");
    sent.clear();
    EXPECT_EQ(v.tradeQuote(sym("GTS", "SOL_USDT")), "USDT");
    EXPECT_EQ(sent.size(), 1u) << "one quote: no account read";
    EXPECT_EQ(v.tradeQuote(sym("GTF")), "");

    // A failing description fails the order and is read again next time.
    reply("GET /spot/currency_pairs/XRP_USDT", R"({"label":"INVALID_CURRENCY_PAIR","message":"bad pair"})", 400);
    EXPECT_THROW(v.limit(sym("GTS", "XRP_USDT"), true, 1, 1, false), LiveError);
    EXPECT_TRUE(to("/spot/orders").empty()) << "no order without its quote";
    replies["GET /spot/currency_pairs/XRP_USDT"] = {{200, "{}"}};
    EXPECT_EQ(v.tradeQuote(sym("GTS", "XRP_USDT")), "");
    EXPECT_EQ(to("/spot/currency_pairs/XRP_USDT").size(), 2u);

    // First orders of one pair on several threads: each may read, none waits on another's read.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    reply("GET /spot/currency_pairs/ADA_USDT", R"({"trade_quotes":["USDT"]})");
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (v.tradeQuote(sym("GTS", "ADA_USDT")) != "USDT") ++wrong;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(to("/spot/currency_pairs/ADA_USDT").size(), 4u);
}

// Stops: the whole-position stop falls back, and a spot stop is left to the
// program, only when the exchange refused it; a lost reply ends the call.
TEST_F(GateLiveTest, StopsFallBackOnRefusalsOnly) {
    GateLive v("k", "s");
    const SymbolInfo fut = sym("GTF", "BTC_USDT", 0.01);
    const char* refused = R"({"label":"INVALID_PARAM_VALUE","message":"close not allowed"})";
    reply("POST /futures/usdt/price_orders", refused, 400);
    reply("POST /futures/usdt/price_orders", R"({"id":5})");
    PositionStop ps = v.placePositionStop(fut, false, 95, 0.03, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    std::vector<Sent> stops = to("/futures/usdt/price_orders");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_NE(stops[0].body.find(R"("close":true)"), std::string::npos);
    EXPECT_NE(stops[1].body.find(R"("size":-3,"price":"0","tif":"ioc","reduce_only":true)"), std::string::npos);

    for (int status : {0, 502, 504}) {
        SCOPED_TRACE(status);
        replies["POST /futures/usdt/price_orders"] = {{status, ""}};
        sent.clear();
        EXPECT_THROW(v.placePositionStop(fut, false, 95, 0.03, 100), LiveError);
        EXPECT_EQ(sent.size(), 1u) << "no second stop after a lost reply";
        replies["POST /spot/price_orders"] = {{status, ""}};
        EXPECT_THROW(v.stop(sym("GTS"), false, 95, 1, false, 100), LiveError);
        EXPECT_THROW(v.placePositionStop(sym("GTS"), false, 95, 1, 100), LiveError);
    }
    replies["POST /spot/price_orders"] = {{400, refused}};
    EXPECT_FALSE(v.stop(sym("GTS"), false, 95, 1, false, 100));
    ps = v.placePositionStop(sym("GTS"), false, 95, 1, 100);
    EXPECT_FALSE(ps.placed);
    replies["POST /futures/usdt/price_orders"] = {{400, refused}};
    EXPECT_THROW(v.stop(fut, false, 95, 0.03, true, 100), LiveError) << "a refused futures stop raises";
    sent.clear();
    EXPECT_THROW(v.placePositionStop(fut, false, 95, 0.03, 100), LiveError);
    EXPECT_EQ(sent.size(), 2u) << "refused twice: the reduce-only stop's refusal is the error";
}

// The exchange's documented replies (tests/fixtures/gate), byte for byte.
TEST_F(GateLiveTest, ReadsTheDocumentedReplies) {
    using testlists::fixtureText;
    GateLive v("k", "s");
    const SymbolInfo fut = sym("GTF", "BTC_USDT", 0.0001);
    reply("GET /futures/usdt/accounts", fixtureText("gate/futures_accounts.json"));
    AccEquity b = v.balance(mkt("GTF"));
    EXPECT_DOUBLE_EQ(b.equity, 9707.803567115145 + 3371.248828);
    EXPECT_DOUBLE_EQ(b.available, 9669.091377934145);

    reply("GET /futures/usdt/positions", fixtureText("gate/futures_positions.json"));
    std::vector<PosRow> rows = v.positions(mkt("GTF"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, "BTC_USDT");
    EXPECT_DOUBLE_EQ(rows[0].qty, -9440);
    EXPECT_DOUBLE_EQ(rows[0].entry, 3779.55);
    EXPECT_DOUBLE_EQ(rows[0].upnl, -0.000507486844);

    reply("GET /futures/usdt/orders", "[" + fixtureText("gate/futures_order.json") + "]");
    reply("GET /futures/usdt/price_orders", fixtureText("gate/futures_price_orders.json"));
    std::vector<UOrder> o = v.restOrders(fut);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].id, "15675394");
    EXPECT_TRUE(o[0].buy);
    EXPECT_DOUBLE_EQ(o[0].qty, 0.6024);
    EXPECT_DOUBLE_EQ(o[0].price, 3765);
    EXPECT_EQ(o[1].id, "price:1283293");
    EXPECT_TRUE(o[1].stop && o[1].buy);
    EXPECT_DOUBLE_EQ(o[1].qty, 0.01);
    EXPECT_DOUBLE_EQ(o[1].price, 3000);
    reply("POST /futures/usdt/orders", fixtureText("gate/futures_order.json"));
    v.limit(fut, true, 3765, 0.6024, false);
    EXPECT_EQ(v.lastOrderId, "15675394");

    reply("GET /spot/accounts", fixtureText("gate/spot_accounts.json"));
    std::vector<CoinBal> coins = v.coinBalances(mkt("GTS"));
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_EQ(coins[0].coin, "ETH");
    EXPECT_DOUBLE_EQ(coins[0].total, 968.8);
    EXPECT_EQ(v.balance(mkt("GTS")).equity, 0) << "no stable coin";
    reply("GET /spot/open_orders", fixtureText("gate/spot_open_orders.json"));
    std::vector<OpenOrderRow> all = v.allOpenOrders(mkt("GTS"), {});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].symbol, "ETH_BTC");
    EXPECT_EQ(all[0].order.id, "12332324");
    EXPECT_TRUE(all[0].order.buy);
    EXPECT_DOUBLE_EQ(all[0].order.price, 5.00032);
    EXPECT_DOUBLE_EQ(all[0].order.qty, 0.5);
    reply("GET /spot/orders", "[]");
    reply("GET /spot/price_orders", fixtureText("gate/spot_price_orders.json"));
    o = v.restOrders(sym("GTS", "GT_USDT"));
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].id, "price:1283293");
    EXPECT_TRUE(o[0].stop && o[0].buy);
    EXPECT_DOUBLE_EQ(o[0].price, 100);
    EXPECT_DOUBLE_EQ(o[0].qty, 2);
}

TEST(GateWsLogin, FrameAndSignature) {
    clockOffsetMs = 0;
    systemMsHook = [] { return int64_t(1700000000999); };
    const std::string sig = hmacSha512Hex("sec", "api\nspot.login\n\n1700000000");
    EXPECT_EQ(gateWsLogin("key", "sec", "spot.login"),
              R"({"time":1700000000,"channel":"spot.login","event":"api","payload":{"api_key":"key","signature":")" +
                  sig + R"(","timestamp":"1700000000","req_id":"login"}})");
    systemMsHook = nullptr;
}

// An order channel as the connector sees it: scripted replies by request.
struct FakeChannel : lv::WsRpc {
    std::vector<std::string> requests;
    std::vector<std::string> ids;
    std::function<std::string(const J& request)> answer;
    std::string call(const std::string& id, const std::string& request, int32_t) override {
        ids.push_back(id);
        requests.push_back(request);
        return answer ? answer(J::parse(request)) : std::string();
    }
};

class GateSocketTest : public GateLiveTest {
protected:
    std::vector<WsRpcSpec> specs;
    std::shared_ptr<FakeChannel> channels[2] = {std::make_shared<FakeChannel>(), std::make_shared<FakeChannel>()};
    void SetUp() override {
        GateLiveTest::SetUp();
        wsRpcHooks() = [this](const WsRpcSpec& asked) {
            specs.push_back(asked);
            return channels[asked.url.find("/ws/v4/") != std::string::npos ? 1 : 0];
        };
    }
    void TearDown() override {
        wsRpcHooks() = nullptr;
        GateLiveTest::TearDown();
    }
    static std::string ok(const J& r, const std::string& result) {
        return R"({"request_id":")" + r.get("payload").get("req_id").str() +
               R"(","ack":false,"header":{"status":"200","channel":")" + r.get("channel").str() +
               R"("},"data":{"result":)" + result + "}}";
    }
};

TEST_F(GateSocketTest, SignedReadsOpenTheirKindsChannel) {
    GateLive v("api-key", "sec");
    reply("GET /spot/accounts", "[]");
    v.balance(mkt("GTS"));
    ASSERT_EQ(specs.size(), 1u) << "the spot channel only";
    const WsRpcSpec& spot = specs[0];
    EXPECT_EQ(spot.url, "wss://api.gateio.ws/ws/v4/");
    EXPECT_EQ(spot.ping, R"({"time":0,"channel":"spot.ping"})");
    EXPECT_EQ(spot.pingMs, 15000);
    EXPECT_FALSE(spot.orders) << "the data route";
    systemMsHook = [] { return int64_t(1700000000999); };
    EXPECT_EQ(spot.login(), gateWsLogin("api-key", "sec", "spot.login"));

    // The login check and the reply ids: an "ack" completes nothing.
    EXPECT_EQ(spot.onAuth(J::parse(R"({"request_id":"login","header":{"status":"200"}})")), 1);
    EXPECT_EQ(spot.onAuth(J::parse(R"({"request_id":"login","header":{"status":"401"},"data":{"errs":{"label":"INVALID_KEY"}}})")),
              -1);
    EXPECT_EQ(spot.onAuth(J::parse(R"({"request_id":"login","ack":true,"header":{"status":"200"}})")), 0);
    EXPECT_EQ(spot.onAuth(J::parse(R"({"request_id":"123","header":{"status":"200"}})")), 0);
    for (const char* ack : {"true", "1", "\"true\"", "\"1\""})
        EXPECT_EQ(spot.replyId(J::parse(std::string(R"({"request_id":"123","ack":)") + ack + "}")), "") << ack;
    for (const char* ack : {"false", "0", "\"no\""})
        EXPECT_EQ(spot.replyId(J::parse(std::string(R"({"request_id":"123","ack":)") + ack + "}")), "123") << ack;
    EXPECT_EQ(spot.replyId(J::parse(R"({"request_id":"123"})")), "123");

    reply("GET /futures/usdt/accounts", R"({"total":"1","available":"1"})");
    v.balance(mkt("GTF"));
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[1].url, "wss://fx-ws.gateio.ws/v4/ws/usdt");
    EXPECT_EQ(specs[1].ping, R"({"time":0,"channel":"futures.ping"})");
    EXPECT_EQ(specs[1].login(), gateWsLogin("api-key", "sec", "futures.login"));
    v.balance(mkt("GTS"));
    EXPECT_EQ(specs.size(), 2u) << "one channel per market kind";
    reply("POST /futures/usdt/positions/BTC_USDT/leverage", "{}");
    v.setLeverage(sym("GTF"), 3);
    EXPECT_TRUE(channels[0]->requests.empty()) << "only order routes go over the socket";
}

TEST_F(GateSocketTest, OrdersAndCancelsGoOverTheSocketWhileLoggedIn) {
    GateLive v("k", "s");
    const SymbolInfo spot = sym("GTS");
    const SymbolInfo fut = sym("GTF", "BTC_USDT", 0.01);
    reply("GET /spot/currency_pairs/BTC_USDT", "{}");
    channels[1]->answer = [](const J& r) { return ok(r, R"({"id":"5501","currency_pair":"BTC_USDT"})"); };
    channels[0]->answer = [](const J& r) { return ok(r, R"({"id":4401,"contract":"BTC_USDT"})"); };
    now = 1700000123456;
    v.limit(spot, true, 100, 0.5, false);
    EXPECT_EQ(v.lastOrderId, "5501");
    EXPECT_TRUE(to("/spot/orders").empty()) << "no REST";
    ASSERT_EQ(channels[1]->requests.size(), 1u);
    const std::string id = channels[1]->ids[0];
    EXPECT_EQ(channels[1]->requests[0],
              R"({"time":1700000123,"channel":"spot.order_place","event":"api","payload":{"req_id":")" + id +
                  R"(","req_param":{"currency_pair":"BTC_USDT","type":"limit","side":"buy","amount":"0.5","price":"100",)"
                  R"("time_in_force":"gtc"}}})");
    v.limit(fut, false, 100, 0.03, false);
    EXPECT_EQ(v.lastOrderId, "4401");
    const std::string documented = testlists::fixtureText("gate/ws_spot_order_place.json");
    channels[1]->answer = [&](const J&) { return documented; };
    v.limit(spot, true, 100, 0.5, false);
    EXPECT_EQ(v.lastOrderId, "1852454420") << "the exchange's documented reply";
    channels[1]->answer = [](const J& r) { return ok(r, R"({"id":"5501","currency_pair":"BTC_USDT"})"); };
    EXPECT_EQ(J::parse(channels[0]->requests[0]).get("payload").get("req_param").get("size").dump(), "-3");

    UOrder o;
    o.id = "123";
    v.cancel(spot, o);
    EXPECT_EQ(J::parse(channels[1]->requests[2]).get("channel").str(), "spot.order_cancel");
    EXPECT_EQ(J::parse(channels[1]->requests[2]).get("payload").get("req_param").dump(),
              R"({"order_id":"123","currency_pair":"BTC_USDT"})");
    o.id = "456";
    v.cancel(fut, o);
    EXPECT_EQ(J::parse(channels[0]->requests[1]).get("channel").str(), "futures.order_cancel");
    EXPECT_EQ(J::parse(channels[0]->requests[1]).get("payload").get("req_param").dump(), R"({"order_id":"456"})");
    EXPECT_TRUE(to("/spot/orders/123").empty());

    // Stops, price-order cancels and cancel-all always go over REST.
    reply("POST /futures/usdt/price_orders", "{}");
    reply("DELETE /futures/usdt/price_orders/9", "{}");
    reply("DELETE /futures/usdt/orders", "[]");
    reply("DELETE /futures/usdt/price_orders", "[]");
    v.placePositionStop(fut, true, 110, 0.01, 100);
    o.id = "price:9";
    v.cancel(fut, o);
    v.cancelAll(fut);
    EXPECT_EQ(channels[0]->requests.size(), 2u);

    // A refusal on the socket raises its label when the message is empty;
    // nothing goes over REST.
    channels[0]->answer = [](const J& r) {
        return R"({"request_id":")" + r.get("payload").get("req_id").str() +
               R"(","header":{"status":"400"},"data":{"errs":{"label":"INVALID_PROTOCOL","message":""}}})";
    };
    sent.clear();
    try {
        v.market(fut, true, 0.01, false, 100);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "Gate 400: INVALID_PROTOCOL");
    }
    channels[0]->answer = [](const J& r) {
        return R"({"request_id":")" + r.get("payload").get("req_id").str() +
               R"(","header":{"status":"400"},"data":{"errs":{"label":"BALANCE_NOT_ENOUGH","message":"balance not enough"}}})";
    };
    EXPECT_THROW(v.limit(fut, true, 100, 0.01, false), LiveError);
    channels[0]->answer = [](const J&) { return std::string("<html>"); };
    try {
        v.limit(fut, true, 100, 0.01, false);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "Gate 0: <html>");
    }
    EXPECT_TRUE(sent.empty());

    // No reply in time: raised, never repeated over REST.
    channels[1]->answer = [](const J&) -> std::string {
        throw LiveError("нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    };
    EXPECT_THROW(v.market(spot, false, 0.1, false, 100), LiveError);
    EXPECT_TRUE(to("/spot/orders").empty());

    // Not logged in: REST at once.
    channels[1]->answer = nullptr;
    reply("POST /spot/orders", R"({"id":"77"})");
    v.limit(spot, false, 120, 1, false);
    EXPECT_EQ(v.lastOrderId, "77");
    EXPECT_EQ(to("/spot/orders").size(), 1u);
    reply("DELETE /spot/orders/77", "{}");
    o.id = "77";
    v.cancel(spot, o);
    EXPECT_EQ(to("/spot/orders/77")[0].query(), "currency_pair=BTC_USDT");
}

}  // namespace
