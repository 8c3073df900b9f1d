#include "venues/htx_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/dates.h"
#include "core/symbols.h"
#include "net/clock.h"
#include "net/hash.h"
#include "rest_script.h"

namespace {

constexpr const char* secret = "htx-secret";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo btcSwap() {
    SymbolInfo s;
    s.market = mkt("HXF");
    s.symbol = "BTC-USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 1;
    s.multiplier = 0.001;
    return s;
}

SymbolInfo btcSpot() {
    SymbolInfo s;
    s.market = mkt("HXS");
    s.symbol = "btcusdt";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

std::string ok(const std::string& data) { return R"({"status":"ok","data":)" + data + "}"; }

const std::string accounts = ok(R"([{"id":10000001,"type":"spot","subtype":"","state":"working"},
                                   {"id":10000002,"type":"otc","subtype":"","state":"working"}])");

// The query of a sent request without its signature, and the signature.
std::string unsignedQuery(const SentRequest& r) {
    const std::string q = r.query();
    return q.substr(0, q.find("&Signature="));
}
std::string signatureOf(const SentRequest& r) {
    const std::string q = r.query();
    const std::size_t at = q.find("&Signature=");
    return at == std::string::npos ? "" : q.substr(at + 11);
}
// What the exchange recomputes: method, host, path and the sent query.
std::string expectedSignature(const SentRequest& r, const char* key = secret) {
    return urlEncode(
        base64(hmac(false, bytesOf(key), bytesOf(r.method + "\n" + r.host() + "\n" + r.path() + "\n" +
                                                 unsignedQuery(r)))));
}

class HtxLiveTest : public RestScript {
protected:
    HtxLiveTest()
        : RestScript("/v1/common/timestamp", [](std::int64_t ms) { return ok(std::to_string(ms)); }) {}
};

// The signed time text as the C library writes it.
std::string strftimeText(std::int64_t ms) {
    std::tm t{};
    utcFields(ms / 1000, t);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
    return buf;
}

TEST(HtxTimeText, SameAsStrftimeOnEveryKindOfDate) {
    const std::int64_t cases[] = {
        0,                // the first second
        999,              // its last millisecond
        -1,               // truncated to the second: still 1970-01-01
        1494515970999,    // the documented example
        951782399000,     // 2000-02-28T23:59:59
        951782400000,     // 2000-02-29, a leap day of a 400th year
        951868800000,     // 2000-03-01
        4107542400000,    // 2100-03-01 (2100 has no February 29th)
        1704067199999,    // the last millisecond of 2023
        1704067200000,    // 2024-01-01T00:00:00
        1709164800000,    // 2024-02-29
        253402300799000,  // 9999-12-31T23:59:59
        32535215999000,   // the last second both conversions take (3000-12-31T23:59:59)
    };
    for (const std::int64_t ms : cases) EXPECT_EQ(HtxLive::timeText(ms), strftimeText(ms)) << ms;
    for (std::int64_t ms = 0; ms < 4102444800000; ms += 86400000LL * 397 + 3601001)
        ASSERT_EQ(HtxLive::timeText(ms), strftimeText(ms)) << ms;
}

TEST_F(HtxLiveTest, DocumentedPreSignedTextByteForByte) {
    const std::string key = "e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx";
    const std::string documented =
        "GET\napi.huobi.pro\n/v1/order/orders\nAccessKeyId=e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx&SignatureMethod=HmacSHA256"
        "&SignatureVersion=2&Timestamp=2017-05-11T15%3A19%3A30&order-id=1234567890";
    EXPECT_EQ(HtxLive::timeText(1494515970999), "2017-05-11T15:19:30");
    const std::string query = HtxLive::signedQuery({{"order-id", "1234567890"}}, key, "2017-05-11T15:19:30");
    EXPECT_EQ(HtxLive::signText("GET", "api.huobi.pro", "/v1/order/orders", query), documented);
    // A published value of this text under the secret "XXXXXXXXXX".
    const HtxLive v(key, "XXXXXXXXXX");
    EXPECT_EQ(v.signature(documented), "2ZQ7/roKBjdnAv8z5DymwzgSaOPyPgJl0BIlq9fa94w=");

    // The same request as the connector sends it, at that time.
    now = 1494515970000;
    HtxLive live(key, "XXXXXXXXXX");
    reply("GET /v1/order/orders", ok("[]"));
    live.spotCall("GET", "/order/orders", {{"order-id", "1234567890"}}, "");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://api.huobi.pro/v1/order/orders?" + documented.substr(documented.rfind('\n') + 1) +
                               "&Signature=2ZQ7%2FroKBjdnAv8z5DymwzgSaOPyPgJl0BIlq9fa94w%3D");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_TRUE(sent[0].headers.empty()) << "the key travels in the query only";
}

TEST_F(HtxLiveTest, QueryOrderTimestampAndSignedTextOfARead) {
    now = 1700000000123;
    HtxLive v("the-key", secret);
    reply("GET /v1/account/accounts", accounts);
    reply("GET /v1/order/openOrders", ok("[]"));
    v.openOrders(btcSpot());
    const std::vector<SentRequest> reads = to("/v1/order/openOrders");
    ASSERT_EQ(reads.size(), 1u);
    const SentRequest& r = reads[0];
    EXPECT_EQ(r.host(), "api.huobi.pro");
    EXPECT_EQ(unsignedQuery(r), "AccessKeyId=the-key&SignatureMethod=HmacSHA256&SignatureVersion=2"
                                "&Timestamp=2023-11-14T22%3A13%3A20&account-id=10000001&symbol=btcusdt");
    EXPECT_EQ(signatureOf(r), expectedSignature(r));
    EXPECT_EQ(r.body, "") << "a GET sends no body";

    // An empty value is neither sent nor signed; a POST without body sends "{}".
    reply("POST /v1/some/thing", ok("1"));
    v.spotCall("POST", "/some/thing", {{"symbol", ""}, {"b", "x y"}}, "");
    const SentRequest& post = sent.back();
    EXPECT_EQ(unsignedQuery(post), "AccessKeyId=the-key&SignatureMethod=HmacSHA256&SignatureVersion=2"
                                   "&Timestamp=2023-11-14T22%3A13%3A20&b=x%20y");
    EXPECT_EQ(signatureOf(post), expectedSignature(post));
    EXPECT_EQ(post.body, "{}");
    EXPECT_EQ(post.method, "POST");
}

TEST_F(HtxLiveTest, TheSignedHostIsTheUrlsInLowerCase) {
    HtxLive v("k", secret);
    reply("POST /linear-swap-api/v1/x", ok("1"));
    v.signedCall("API.HBDM.com", "POST", "/linear-swap-api/v1/x", {}, R"({"a":1})");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].host(), "api.hbdm.com");
    EXPECT_EQ(signatureOf(sent[0]), expectedSignature(sent[0]));
    EXPECT_EQ(sent[0].body, R"({"a":1})") << "bodies are sent, never signed";
}

TEST_F(HtxLiveTest, StatusAndCodeDecideSuccess) {
    HtxLive v("k", secret);
    struct Case {
        const char* reply;
        int status;
        const char* error;   // empty: passes
    } cases[] = {
        {R"({"status":"ok","data":1})", 200, ""},
        {R"({"code":200,"data":[]})", 200, ""},
        {R"({"code":0,"data":[]})", 200, ""},
        {R"({"code":"n/a","msg":"text"})", 200, ""},
        {"not json at all", 200, ""},
        {R"({"code":4002,"msg":"unified only"})", 200, "HTX: unified only"},
        {R"({"status":"error","err-code":"x","err-msg":"spot words","err_msg":"no","msg":"no"})", 200,
         "HTX: spot words"},
        {R"({"status":"error","err_code":1051,"err_msg":"swap words","msg":"no"})", 200, "HTX: swap words"},
        {R"({"status":"error","msg":"plain"})", 200, "HTX: plain"},
        {R"({"status":"error"})", 200, "HTX: "},
        {R"({"status":"ok","code":500,"msg":"late"})", 200, "HTX: late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        replies.clear();
        served.clear();
        reply("GET /v1/x", c.reply, c.status);
        EXPECT_EQ(errorOf([&] { v.spotCall("GET", "/x", {}, ""); }), c.error);
    }
    replies.clear();
    reply("GET /v1/x", "not json at all");
    EXPECT_TRUE(v.spotCall("GET", "/x", {}, "").isNull());
    replies.clear();
    reply("GET /v1/x", R"({"status":"error","err-msg":"gone"})", 404);
    EXPECT_EQ(errorOf([&] { v.spotCall("GET", "/x", {}, ""); }).rfind("HTTP 404", 0), 0u);
}

TEST_F(HtxLiveTest, SwapOrdersCountWholeContracts) {
    HtxLive v("k", secret);
    reply("POST /linear-swap-api/v1/swap_cross_order",
          R"({"status":"ok","data":{"order_id":784017187857760300,"order_id_str":"784017187857760256"},"ts":1})");
    const SymbolInfo s = btcSwap();
    struct Case {
        double qty;
        const char* volume;   // empty: refused before sending
    } cases[] = {{0.0025, "3"}, {0.0024, "2"}, {0.001, "1"}, {0.0004, ""}, {0, ""}, {NAN, ""}, {-0.003, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qty);
        sent.clear();
        const std::string error = errorOf([&] { v.limit(s, true, 30000.5, c.qty, false); });
        if (!*c.volume) {
            EXPECT_EQ(error, "объём меньше 1 контракта");
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, std::string(R"({"contract_code":"BTC-USDT","volume":)") + c.volume +
                                    R"(,"direction":"buy","offset":"both","reduce_only":0,"lever_rate":5,)"
                                    R"("order_price_type":"limit","price":30000.5})");
        EXPECT_EQ(sent[0].host(), "api.hbdm.com");
        EXPECT_EQ(signatureOf(sent[0]), expectedSignature(sent[0]));
    }
    EXPECT_EQ(v.lastOrderId, "784017187857760256");

    // Market orders and limits at price 0 carry no price; a market order keeps the last id.
    sent.clear();
    v.lastOrderId = "kept";
    v.market(s, false, 0.002, true, 30000);
    v.swapOrder(s, true, 0.001, false, "limit", 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"contract_code":"BTC-USDT","volume":2,"direction":"sell","offset":"both",)"
                            R"("reduce_only":1,"lever_rate":5,"order_price_type":"optimal_20_ioc"})");
    EXPECT_EQ(sent[1].json().has("price"), false);
    EXPECT_EQ(v.lastOrderId, "kept");
}

TEST_F(HtxLiveTest, SpotOrdersReadTheAccountIdOnce) {
    HtxLive v("k", secret);
    reply("GET /v1/account/accounts", accounts);
    reply("POST /v1/order/orders/place", ok(R"("356501383558845")"));
    const SymbolInfo s = btcSpot();
    v.limit(s, true, 100.1, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "356501383558845");
    v.lastOrderId = "kept";
    v.market(s, true, 1, false, 100);
    v.market(s, true, 2, false, NAN);
    v.market(s, false, 0.25, false, 100);
    const std::vector<SentRequest> orders = to("/v1/order/orders/place");
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders[0].body,
              R"({"account-id":"10000001","symbol":"btcusdt","type":"buy-limit","amount":"0.5","price":"100.1"})");
    EXPECT_EQ(orders[1].body, R"({"account-id":"10000001","symbol":"btcusdt","type":"buy-market","amount":"100.2"})")
        << "quote money 0.2 % above the reference value";
    EXPECT_EQ(orders[2].body, R"({"account-id":"10000001","symbol":"btcusdt","type":"buy-market","amount":"0"})");
    EXPECT_EQ(orders[3].body, R"({"account-id":"10000001","symbol":"btcusdt","type":"sell-market","amount":"0.25"})");
    EXPECT_EQ(v.lastOrderId, "kept");
    EXPECT_EQ(to("/v1/account/accounts").size(), 1u);
    EXPECT_EQ(v.spotAccountId(), 10000001);

    HtxLive none("k", secret);
    replies.clear();
    reply("GET /v1/account/accounts", ok(R"([{"id":5,"type":"otc"},{"id":"x","type":"spot"}])"));
    EXPECT_EQ(errorOf([&] { none.limit(s, true, 1, 1, false); }), "HTX: нет спот-счёта");
    EXPECT_EQ(errorOf([&] { none.spotAccountId(); }), "HTX: нет спот-счёта") << "not cached: asked again";
    EXPECT_EQ(to("/v1/account/accounts").size(), 3u);
}

TEST_F(HtxLiveTest, CancelsAndCancelAll) {
    HtxLive v("k", secret);
    reply("GET /v1/account/accounts", accounts);
    reply("POST /v1/order/orders/59378/submitcancel", ok(R"("59378")"));
    reply("POST /v1/order/orders/batchCancelOpenOrders",
          ok(R"({"success-count":2,"failed-count":0,"next-id":5454600})"));
    reply("POST /linear-swap-api/v1/swap_cross_cancel", ok(R"({"errors":[],"successes":"7"})"));
    reply("POST /linear-swap-api/v1/swap_cross_cancelall",
          R"({"status":"error","err_code":1051,"err_msg":"No orders to cancel.","ts":1})");
    v.cancel(btcSpot(), UOrder{"59378"});
    EXPECT_EQ(sent.back().body, "{}");
    v.cancelAll(btcSpot());
    EXPECT_EQ(sent.back().body, R"({"account-id":"10000001","symbol":"btcusdt"})");
    v.cancel(btcSwap(), UOrder{"7"});
    EXPECT_EQ(sent.back().body, R"({"order_id":"7","contract_code":"BTC-USDT"})");
    EXPECT_EQ(errorOf([&] { v.cancelAll(btcSwap()); }), "") << "nothing to cancel is done";
    EXPECT_EQ(sent.back().body, R"({"contract_code":"BTC-USDT"})");
    reply("POST /linear-swap-api/v1/swap_cross_cancelall",
          R"({"status":"error","err_code":1030,"err_msg":"Abnormal service.","ts":1})");
    EXPECT_EQ(errorOf([&] { v.cancelAll(btcSwap()); }), "HTX: Abnormal service.");
}

// A cancel-all whose "ok" reply tells of orders left resting is no success.
TEST_F(HtxLiveTest, ACancelAllThatLeftOrdersRestingRaises) {
    struct Case {
        bool spot;
        std::string data;
        std::string error;
    };
    const Case cases[] = {
        {false, R"({"errors":[],"successes":"7,8"})", ""},
        {false,
         R"({"errors":[{"order_id":"7","err_code":1061,"err_msg":"This order doesnt exist."}],"successes":"8"})",
         ""},
        {false,
         R"({"errors":[{"order_id":"7","err_code":1061,"err_msg":"This order doesnt exist."},
                       {"order_id":"8","err_code":1071,"err_msg":"Repeated cancellation."},
                       {"order_id":"9","err_code":1030,"err_msg":"Abnormal service."}],"successes":""})",
         "HTX: Repeated cancellation."},
        {false, R"({"errors":[{"order_id":"9","err_code":1030}],"successes":""})",
         "HTX: заявка 9 не снята (код 1030)"},
        {true, R"({"success-count":2,"failed-count":0,"next-id":-1})", ""},
        {true, R"({"success-count":1,"failed-count":2,"next-id":-1})", "HTX: не снято заявок: 2"},
        {true, R"({"success-count":0,"failed-count":"1","next-id":-1})", "HTX: не снято заявок: 1"},
    };
    HtxLive v("k", secret);
    reply("GET /v1/account/accounts", accounts);
    for (const Case& c : cases) {
        reply(c.spot ? "POST /v1/order/orders/batchCancelOpenOrders" : "POST /linear-swap-api/v1/swap_cross_cancelall",
              ok(c.data));
        EXPECT_EQ(errorOf([&] { v.cancelAll(c.spot ? btcSpot() : btcSwap()); }), c.error) << c.data;
    }
}

TEST_F(HtxLiveTest, ASwapCancelRefusedInsideAnOkReplyRaises) {
    HtxLive v("k", secret);
    reply("POST /linear-swap-api/v1/swap_cross_cancel",
          ok(R"({"errors":[{"order_id":"784054331179532288","err_code":1061,"err_msg":"This order doesnt exist."}],
                 "successes":""})"));
    EXPECT_EQ(errorOf([&] { v.cancel(btcSwap(), UOrder{"784054331179532288"}); }),
              "HTX: This order doesnt exist.");
    EXPECT_EQ(errorOf([&] { v.cancel(btcSwap(), UOrder{"1"}); }), "") << "an error of another order";
    reply("POST /linear-swap-api/v1/swap_cross_cancel", ok(R"({"errors":"x","successes":"1"})"));
    EXPECT_EQ(errorOf([&] { v.cancel(btcSwap(), UOrder{"1"}); }), "") << "errors of the wrong kind";
}

TEST_F(HtxLiveTest, LeverageIsStoredOnSuccessAndReadFromPositions) {
    HtxLive v("k", secret);
    const SymbolInfo s = btcSwap();
    reply("POST /linear-swap-api/v1/swap_cross_switch_lever_rate",
          R"({"status":"error","err_code":1045,"err_msg":"Unable to switch leverage","ts":1})");
    reply("POST /linear-swap-api/v1/swap_cross_switch_lever_rate",
          ok(R"({"contract_code":"BTC-USDT","lever_rate":20,"margin_mode":"cross"})"));
    reply("POST /linear-swap-api/v1/swap_cross_order", ok(R"({"order_id_str":"1"})"));
    reply("POST /linear-swap-api/v1/swap_cross_position_info", ok("[]"));
    EXPECT_EQ(errorOf([&] { v.setLeverage(s, 30); }), "HTX: Unable to switch leverage");
    EXPECT_EQ(v.leverage(s), 5) << "a refused change stores nothing; no position answers 5";
    v.setLeverage(s, 20);
    EXPECT_EQ(to("/linear-swap-api/v1/swap_cross_switch_lever_rate").back().body,
              R"({"contract_code":"BTC-USDT","lever_rate":20})");
    v.market(s, true, 0.001, false, 0);
    EXPECT_NE(sent.back().body.find(R"("lever_rate":20,)"), std::string::npos);
    EXPECT_EQ(v.leverage(s), 20);
    replies.erase("POST /linear-swap-api/v1/swap_cross_position_info");
    reply("POST /linear-swap-api/v1/swap_cross_position_info",
          ok(R"([{"contract_code":"BTC-USDT","volume":1,"direction":"buy","cost_open":1,"lever_rate":"10.7"}])"));
    EXPECT_EQ(v.leverage(s), 10);

    const std::size_t before = sent.size();
    v.setLeverage(btcSpot(), 3);
    EXPECT_EQ(v.leverage(btcSpot()), 0);
    EXPECT_EQ(sent.size(), before) << "spot sends nothing";
}

TEST_F(HtxLiveTest, SwapReads) {
    HtxLive v("k", secret);
    const SymbolInfo s = btcSwap();
    reply("POST /linear-swap-api/v1/swap_cross_position_info",
          ok(R"([{"contract_code":"BTC-USDT","volume":3,"direction":"buy","cost_open":48945.9,"lever_rate":5},
                 {"contract_code":"BTC-USDT","volume":1,"direction":"sell","cost_open":48000,"lever_rate":7}])"));
    VenuePos p = v.position(s);
    EXPECT_NEAR(p.qty, 0.002, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry, 48000) << "the last row's entry";
    EXPECT_TRUE(std::isnan(p.liquidation) && std::isnan(p.mark));
    EXPECT_EQ(sent.back().body, R"({"contract_code":"BTC-USDT"})");

    reply("POST /linear-swap-api/v1/swap_cross_openorders",
          ok(R"({"orders":[{"order_id":918814943964184600,"order_id_str":"918814943964184578","volume":5,
                             "trade_volume":2,"price":66000,"direction":"sell"},
                            {"order_id_str":"2","volume":4,"price":60000,"direction":"buy"}],"total_page":1})"));
    std::vector<UOrder> orders = v.openOrders(s);
    EXPECT_EQ(sent.back().body, R"({"contract_code":"BTC-USDT","page_size":50})");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].id, "918814943964184578");
    EXPECT_FALSE(orders[0].buy);
    EXPECT_DOUBLE_EQ(orders[0].price, 66000);
    EXPECT_NEAR(orders[0].qty, 0.003, 1e-12);
    EXPECT_TRUE(orders[1].buy);
    EXPECT_DOUBLE_EQ(orders[1].price, 60000);
    EXPECT_NEAR(orders[1].qty, 0.004, 1e-12);
    EXPECT_FALSE(orders[0].stop || orders[1].stop);

    // All positions: the reply's contract size, else the catalogue's.
    symbolHook = [](Exch, const std::string& symbol) {
        SymbolInfo i;
        i.symbol = symbol;
        i.multiplier = symbol == "ETH-USDT" ? 0.01 : 0;
        return i;
    };
    replies.erase("POST /linear-swap-api/v1/swap_cross_position_info");
    reply("POST /linear-swap-api/v1/swap_cross_position_info",
          ok(R"([{"contract_code":"BTC-USDT","volume":2,"contract_size":0.001,"direction":"buy","cost_open":50000,
                  "profit_unreal":1.5},
                 {"contract_code":"ETH-USDT","volume":30,"direction":"sell","cost_open":2000},
                 {"contract_code":"XRP-USDT","volume":7,"direction":"buy","cost_open":0.5},
                 {"contract_code":"DOGE-USDT","volume":0,"direction":"buy"}])"));
    std::vector<PosRow> rows = v.positions(s.market);
    symbolHook = nullptr;
    EXPECT_EQ(sent.back().body, "{}");
    ASSERT_EQ(rows.size(), 3u) << "a row without volume is no position";
    EXPECT_EQ(rows[0].symbol, "BTC-USDT");
    EXPECT_NEAR(rows[0].qty, 0.002, 1e-12);
    EXPECT_DOUBLE_EQ(rows[0].entry, 50000);
    EXPECT_DOUBLE_EQ(rows[0].upnl, 1.5);
    EXPECT_NEAR(rows[1].qty, -0.3, 1e-12);
    EXPECT_DOUBLE_EQ(rows[1].upnl, 0);
    EXPECT_DOUBLE_EQ(rows[2].qty, 7) << "nothing known of the contract: the plain volume";
    EXPECT_DOUBLE_EQ(rows[2].entry, 0.5);
    EXPECT_TRUE(v.positions(mkt("HXS")).empty());
    EXPECT_TRUE(v.coinBalances(s.market).empty());
}

TEST_F(HtxLiveTest, SwapBalanceFallsBackToTheCrossAccount) {
    const Exch hxf = mkt("HXF");
    struct Case {
        const char* name;
        std::string unified;
        int unifiedStatus;
        std::string cross;
        double equity, available;   // NaN: NaN expected
        const char* error;
    } cases[] = {
        {"unified USDT", R"({"code":200,"msg":"","data":[{"margin_asset":"BTC","margin_balance":9},
                             {"margin_asset":"USDT","margin_balance":"1000.5","margin_static":900}]})",
         200, "", 1000.5, 900, ""},
        {"unified without USDT", R"({"code":200,"data":[{"margin_asset":"HUSD","margin_balance":9}]})", 200,
         ok(R"([{"margin_balance":700,"withdraw_available":"650"}])"), 700, 650, ""},
        {"unified refused", R"({"code":4002,"msg":"not a unified account"})", 200,
         ok(R"([{"margin_balance":700,"withdraw_available":650}])"), 700, 650, ""},
        {"empty cross data", R"({"code":4002,"msg":"no"})", 200, ok("[]"), NAN, NAN, ""},
        {"cross refused", R"({"code":4002,"msg":"no"})", 200, R"({"status":"error","err_msg":"cross gone"})", 0, 0,
         "HTX: cross gone"},
        {"unified lost at the gateway", "bad gateway", 502, ok(R"([{"margin_balance":1}])"), 0, 0,
         "HTTP 502: bad gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        served.clear();
        sent.clear();
        reply("POST /linear-swap-api/v3/unified_account_info", c.unified, c.unifiedStatus);
        reply("POST /linear-swap-api/v1/swap_cross_account_info", c.cross);
        HtxLive v("k", secret);
        AccEquity b;
        EXPECT_EQ(errorOf([&] { b = v.balance(hxf); }), c.error);
        if (*c.error) continue;
        if (std::isnan(c.equity)) {
            EXPECT_TRUE(std::isnan(b.equity) && std::isnan(b.available));
        } else {
            EXPECT_DOUBLE_EQ(b.equity, c.equity);
            EXPECT_DOUBLE_EQ(b.available, c.available);
        }
        EXPECT_EQ(sent[0].body, "{}");
        const std::vector<SentRequest> cross = to("/linear-swap-api/v1/swap_cross_account_info");
        if (!cross.empty()) {
            EXPECT_EQ(cross[0].body, R"({"margin_account":"USDT"})");
        }
    }
}

TEST_F(HtxLiveTest, SpotReads) {
    HtxLive v("k", secret);
    reply("GET /v1/account/accounts", accounts);
    reply("GET /v1/account/accounts/10000001/balance",
          ok(R"({"id":10000001,"type":"spot","state":"working","list":[
                {"currency":"usdt","type":"trade","balance":"91.85"},
                {"currency":"usdt","type":"frozen","balance":"5.15"},
                {"currency":"btc","type":"trade","balance":0.5},
                {"currency":"btc","type":"frozen","balance":"0.25"},
                {"currency":"usdc","type":"trade","balance":"3"},
                {"currency":"eth","type":"trade","balance":"0"}]})"));
    reply("GET /v1/order/openOrders",
          ok(R"([{"symbol":"btcusdt","price":"1.5","amount":"572.33","filled-amount":"2.33","id":357630527817871,
                  "type":"sell-limit"},
                 {"id":"9","type":"buy-limit-maker","price":"1.25","amount":"1"}])"));
    const Exch hxs = mkt("HXS");
    AccEquity b = v.balance(hxs);
    EXPECT_DOUBLE_EQ(b.equity, 100) << "USDT and USDC, every row in the total";
    EXPECT_DOUBLE_EQ(b.available, 94.85);
    VenuePos p = v.position(btcSpot());
    EXPECT_DOUBLE_EQ(p.qty, 0.75);
    EXPECT_TRUE(std::isnan(p.entry));
    SymbolInfo eth = btcSpot();
    eth.base = "XRP";
    EXPECT_DOUBLE_EQ(v.position(eth).qty, 0);
    std::vector<CoinBal> coins = v.coinBalances(hxs);
    ASSERT_EQ(coins.size(), 3u);
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[0].total, 0.75);
    EXPECT_DOUBLE_EQ(coins[0].free, 0.5);
    EXPECT_EQ(coins[1].coin, "USDC");
    EXPECT_EQ(coins[2].coin, "USDT");
    std::vector<UOrder> orders = v.openOrders(btcSpot());
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].id, "357630527817871");
    EXPECT_FALSE(orders[0].buy);
    EXPECT_DOUBLE_EQ(orders[0].price, 1.5);
    EXPECT_DOUBLE_EQ(orders[0].qty, 570);
    EXPECT_TRUE(orders[1].buy);
    EXPECT_DOUBLE_EQ(orders[1].qty, 1);
    EXPECT_EQ(v.leverage(btcSpot()), 0);
    EXPECT_EQ(to("/v1/account/accounts").size(), 1u);

    // A balance that is no number fails the read: no coin is read as 0.
    replies.erase("GET /v1/account/accounts/10000001/balance");
    reply("GET /v1/account/accounts/10000001/balance",
          ok(R"({"list":[{"currency":"usdt","type":"trade","balance":"5"},
                         {"currency":"poly","type":"trade","balance":"x"}]})"));
    EXPECT_THROW(v.balance(hxs), BadNumber);
}

TEST_F(HtxLiveTest, RepliesOfTheWrongShapeGiveEmptyResults) {
    HtxLive v("k", secret);
    reply("GET /v1/account/accounts", accounts);
    reply("GET /v1/account/accounts/10000001/balance", ok(R"({"list":{"currency":"usdt"}})"));
    reply("GET /v1/order/openOrders", ok(R"("none")"));
    reply("POST /linear-swap-api/v1/swap_cross_openorders", ok("[1,2,3]"));
    reply("POST /linear-swap-api/v1/swap_cross_position_info", ok(R"({"volume":"x"})"));
    std::string many = "[";
    for (int i = 0; i < 20000; ++i) many += std::string(i ? "," : "") + R"({"order_id_str":"1","volume":1,"price":1})";
    reply("POST /linear-swap-api/v1/swap_cross_order", ok(R"({"order_id_str":["x"]})"));
    EXPECT_TRUE(v.openOrders(btcSpot()).empty());
    EXPECT_TRUE(v.openOrders(btcSwap()).empty());
    // Rows without their numbers fail the read.
    EXPECT_THROW(v.coinBalances(mkt("HXS")), BadNumber);
    EXPECT_THROW(v.positions(mkt("HXF")), BadNumber);
    EXPECT_THROW(v.position(btcSwap()), BadNumber);
    v.limit(btcSwap(), true, 1, 0.001, false);
    EXPECT_EQ(v.lastOrderId, "");
    replies.erase("POST /linear-swap-api/v1/swap_cross_openorders");
    reply("POST /linear-swap-api/v1/swap_cross_openorders", ok(R"({"orders":)" + many + "]}"));
    EXPECT_EQ(v.openOrders(btcSwap()).size(), 20000u) << "a huge page reads whole";
}

TEST_F(HtxLiveTest, StaleClockIsMeasuredOnTheSpotHostAndSentOnceMore) {
    serverAhead = 20000;
    HtxLive v("k", secret);
    const char* stale = R"({"status":"error","err-code":"api-signature-not-valid",)"
                        R"("err-msg":"Signature not valid: Timestamp for this request is too old"})";
    reply("POST /linear-swap-api/v1/swap_cross_cancel", stale);
    reply("POST /linear-swap-api/v1/swap_cross_cancel", ok(R"({"errors":[],"successes":"7"})"));
    v.cancel(btcSwap(), UOrder{"7"});
    const std::vector<SentRequest> cancels = to("/linear-swap-api/v1/swap_cross_cancel");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_NE(unsignedQuery(cancels[1]).find("Timestamp=2023-11-14T22%3A13%3A40"), std::string::npos);
    const std::vector<SentRequest> times = to("/v1/common/timestamp");
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times[0].host(), "api.huobi.pro");

    // Within 15 s of that re-measure a second stale refusal is not repeated.
    reply("GET /v1/account/accounts", accounts);
    reply("GET /v1/order/openOrders", stale);
    EXPECT_EQ(errorOf([&] { v.openOrders(btcSpot()); }),
              "HTX: Signature not valid: Timestamp for this request is too old");
    EXPECT_EQ(to("/v1/order/openOrders").size(), 1u);
}

// Workers of the live account touch the two caches at once.
TEST_F(HtxLiveTest, ManyThreadsShareTheCaches) {
    HtxLive v("k", secret);
    reply("GET /v1/account/accounts", accounts);
    reply("POST /v1/order/orders/place", ok(R"("1")"));
    reply("POST /linear-swap-api/v1/swap_cross_switch_lever_rate", ok("{}"));
    reply("POST /linear-swap-api/v1/swap_cross_order", ok(R"({"order_id_str":"2"})"));
    reply("POST /linear-swap-api/v1/swap_cross_position_info", ok(R"([{"volume":1,"cost_open":100,"lever_rate":8}])"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            HtxLive& venue = v;
            for (int i = 0; i < 20; ++i) {
                venue.market(btcSpot(), false, 0.1, false, 100);
                venue.setLeverage(btcSwap(), 2 + t);
                venue.market(btcSwap(), true, 0.001, false, 0);
                venue.position(btcSwap());
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(v.spotAccountId(), 10000001);
    EXPECT_EQ(to("/v1/order/orders/place").size(), 80u);
}

}  // namespace
