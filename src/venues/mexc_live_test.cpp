/*
 * Drives a MexcLive against scripted HTTP replies and checks the exact text it sends, the values
 * it reads back and the errors it raises. A test registers replies by method and endpoint, calls
 * the connector, then looks through the recorded requests. Replies for one endpoint are served in
 * the order registered and the last one goes on answering, so the order of registering and calling
 * matters. Tests that change scenario midway clear the replies first, while the recorded requests
 * go on adding up, which is why later counts include earlier orders. Time is the fixture's own
 * number, so cache age and signatures are exact.
 */
#include "venues/mexc_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/symbols.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "rest_script.h"

namespace {

// Given to the connector and used again by the tests to compute the expected signatures on their
// own.
constexpr const char* secret = "mexc-secret";
constexpr const char* priv = "/api/v1/private";

// Starts at -1, which is what comes back if parseMarket writes nothing.
Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// One contract is 0.1 BTC, so the quantities in the futures tests turn into contracts by dividing
// by 0.1: 0.3 is 3 contracts. Prices go to a tick of 0.1.
SymbolInfo btc() {
    SymbolInfo s;
    s.market = mkt("MXF");
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    s.multiplier = 0.1;
    return s;
}

// The spot symbol is spelled without the underscore and has no contract multiplier set, as spot
// quantities are plain coin amounts.
SymbolInfo btcSpot() {
    SymbolInfo s;
    s.market = mkt("MXS");
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

// The data is pasted in as raw JSON, so a text value has to bring its own quotes: ok("\"1\"")
// gives "data":"1", ok("1") gives a number.
std::string ok(const std::string& data) { return R"({"success":true,"code":0,"data":)" + data + "}"; }

// A position reply of one long or short row of that many contracts.
std::string positionRows(const std::string& rows) { return ok("[" + rows + "]"); }

// GoogleTest builds a new fixture object for each test, so the connector starts with no kept
// leverage and an empty order cache every time.
class MexcLiveTest : public RestScript {
protected:
    // The base gets the path of the server clock and a function that writes its reply from
    // milliseconds; this is what the connector reads when it has to measure the clock again.
    MexcLiveTest()
        : RestScript("/api/v3/time", [](std::int64_t ms) { return R"({"serverTime":)" + std::to_string(ms) + "}"; }) {}

    // Puts the private prefix between the method and the endpoint: "GET /x" is registered as "GET
    // /api/v1/private/x". Public and spot paths don't carry that prefix, so their tests call
    // RestScript::reply directly.
    void reply(const std::string& what, std::string body, int status = 200) {
        RestScript::reply(what.substr(0, what.find(' ') + 1) + priv + what.substr(what.find(' ') + 1), std::move(body),
                          status);
    }
    std::vector<SentRequest> to(const std::string& endpoint) const { return RestScript::to(priv + endpoint); }
    void noPosition() { reply("GET /position/open_positions", ok("[]")); }

    // Declared in the derived class, so it is built after the scripted transport in the base and
    // destroyed before it.
    MexcLive v{"the-key", secret};
};

TEST_F(MexcLiveTest, SignsTheSortedQueryOrTheBodyInItsHeaders) {
    reply("GET /x", ok("1"));
    reply("POST /y", ok("2"));
    // The parameters are given out of order, with the key "a" twice and "c" empty. Sorting by key
    // and then value gives a=x, a=y, b=2, d, and the space in "1 2" must be encoded before
    // signing, as the signature covers the encoded text.
    v.signedCall("GET", "/x", {{"b", "2"}, {"a", "y"}, {"c", ""}, {"a", "x"}, {"d", "1 2"}}, "");
    // The body has "z" before "a" on purpose: it must be sent and signed byte for byte, without
    // sorting. The query still goes into the URL but stays out of the signature.
    v.signedCall("POST", "/y", {{"q", "1"}}, R"({"z":1,"a":2})");
    ASSERT_EQ(sent.size(), 2u);
    // The same text has to stand in the Request-Time header and inside the signed payload; the
    // fixture's time doesn't move by itself, so both are known here.
    const std::string ts = std::to_string(now);
    const SentRequest& get = sent[0];
    EXPECT_EQ(get.host(), "contract.mexc.com");
    EXPECT_EQ(get.endpoint(), "/api/v1/private/x?a=x&a=y&b=2&d=1%202")
        << "one key's values in order, an empty value left out";
    ASSERT_EQ(get.headers.size(), 3u);
    EXPECT_EQ(get.headers[0], (std::pair<std::string, std::string>{"ApiKey", "the-key"}));
    EXPECT_EQ(get.headers[1], (std::pair<std::string, std::string>{"Request-Time", ts}));
    EXPECT_EQ(get.headers[2].first, "Signature");
    EXPECT_EQ(get.header("Signature"), hmacSha256Hex(secret, "the-key" + ts + "a=x&a=y&b=2&d=1%202"));
    EXPECT_EQ(sent[1].query(), "q=1");
    EXPECT_EQ(sent[1].body, R"({"z":1,"a":2})");
    EXPECT_EQ(sent[1].header("Signature"), hmacSha256Hex(secret, "the-key" + ts + R"({"z":1,"a":2})"))
        << "a body is signed in place of the query";
    // With neither query nor body the payload is empty and only the key and the time are signed.
    EXPECT_EQ(v.sign(ts, ""), hmacSha256Hex(secret, "the-key" + ts));
}

// Each reply is read through balance, and an empty error means the call went through. A missing
// "success" is accepted when the code is 0, but a "success" written as text is not true. A code
// other than 0 raises even beside "success":true, also when it is text. An HTTP error status takes
// the place of the exchange's code in the message.
TEST_F(MexcLiveTest, RefusalsAndRepliesThatSayNothingRaise) {
    struct Case {
        const char* reply;
        int status;
        const char* error;
    } cases[] = {
        {R"({"success":true,"code":0,"data":[]})", 200, ""},
        {R"({"code":0,"data":[]})", 200, ""},
        {R"({"success":false,"code":602,"message":"Signature verification failed!"})", 200,
         "MEXC 602: Signature verification failed!"},
        {R"({"success":true,"code":"2005","message":"Insufficient balance"})", 200, "MEXC 2005: Insufficient balance"},
        {R"({"success":"false","code":0})", 200, "MEXC 0: "},
        {"not json", 200, "MEXC: ответ биржи не разобран"},
        {"[1,2]", 200, "MEXC: ответ биржи не разобран"},
        {R"({"success":false,"code":401,"message":"Not logged in"})", 401, "HTTP 401: Not logged in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Both the replies and the record of what was served are reset, so that each case is
        // answered by its own reply.
        replies.clear();
        served.clear();
        reply("GET /account/assets", c.reply, c.status);
        EXPECT_EQ(errorOf([&] { v.balance(mkt("MXF")); }), c.error);
    }
}

// The first reply refuses the request for its time, the connector then measures the server as 30 s
// ahead and sends the same read again. The second request must carry the corrected time, so it has
// to be built and signed anew and not just repeated.
TEST_F(MexcLiveTest, AStaleClockIsMeasuredAgainAndTheRequestSentOnce) {
    serverAhead = 30000;
    reply("GET /account/assets",
          R"x({"success":false,"code":513,"message":"Invalid request(for open api serves time more or less than 10 seconds)"})x");
    reply("GET /account/assets", ok(R"([{"currency":"USDT","equity":5,"availableBalance":4}])"));
    EXPECT_DOUBLE_EQ(v.balance(mkt("MXF")).equity, 5);
    const std::vector<SentRequest> reads = to("/account/assets");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].header("Request-Time"), std::to_string(now + 30000));
}

// An order closes only if the opposite position covers all of it. With a long of 0.5, a sell of
// 0.3 or exactly 0.5 gives side 4, while a sell of 0.8 gives side 3 as a whole; it isn't split
// into a close and an open. Reduce-only gives the closing side whatever the position is, even with
// none.
TEST_F(MexcLiveTest, TheSideComesFromThePositionAndReduceOnlyAlwaysCloses) {
    struct Case {
        bool buy;
        double qty;
        bool reduceOnly;
        double position;
        int side;
    } cases[] = {
        {false, 0.3, false, 0.5, 4}, {false, 0.8, false, 0.5, 3}, {false, 0.8, true, 0.5, 4},
        {false, 0.5, false, 0.5, 4}, {false, 0.3, false, 0, 3},   {false, 0.3, true, 0, 4},
        {true, 0.3, false, 0, 1},    {true, 0.3, true, 0, 2},     {true, 0.3, false, -0.5, 2},
        {true, 0.8, false, -0.5, 1}, {true, 0.8, true, -0.5, 2},  {true, 0.3, true, 0.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buy << " " << c.qty << " " << c.reduceOnly << " " << c.position);
        EXPECT_EQ(MexcLive::sideFor(c.buy, c.qty, c.reduceOnly, c.position), c.side);
    }

    // Long 5 contracts of 0.1: a sell of 0.3 closes, of 0.8 opens a short.
    reply("GET /position/open_positions", positionRows(R"({"positionType":1,"holdVol":5,"holdAvgPrice":100})"));
    reply("POST /order/submit", ok(R"({"orderId":"739113577038255616","ts":1761888808839})"));
    // The scripted position stays the same for all three orders; only the quantity and the
    // reduce-only flag change the side.
    v.limit(btc(), false, 101, 0.3, false);
    v.limit(btc(), false, 101, 0.8, false);
    v.limit(btc(), false, 101, 0.8, true);
    std::vector<SentRequest> orders = to("/order/submit");
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].json().get("side").num(), 4);
    EXPECT_EQ(orders[1].json().get("side").num(), 3);
    EXPECT_EQ(orders[2].json().get("side").num(), 4);
    EXPECT_EQ(to("/position/open_positions").size(), 2u) << "a reduce-only order needs no position read";
    // The closing side alone tells the exchange that the order reduces; no separate flag goes into
    // the body.
    EXPECT_EQ(orders[2].body.find("reduce"), std::string::npos);

    // Without a position a reduce-only buy still closes: the exchange refuses it.
    replies.clear();
    noPosition();
    reply("POST /order/submit", R"({"success":false,"code":2009,"message":"Position does not exist"})");
    EXPECT_EQ(errorOf([&] { v.market(btc(), true, 0.3, true, 100); }), "MEXC 2009: Position does not exist");
    // The refused order is still among the recorded requests, which shows that it was sent with
    // side 2 and not turned into an opening buy.
    EXPECT_EQ(to("/order/submit").back().json().get("side").num(), 2);
}

TEST_F(MexcLiveTest, OrdersCountContractsAndCarryTheKeptLeverage) {
    noPosition();
    reply("POST /order/submit", ok(R"({"orderId":"739113577038255616","ts":1761888808839})"));
    // The price goes to the tick as well: 100.54 becomes 100.5.
    v.limit(btc(), true, 100.54, 0.25, false);   // 2.5 contracts: 3
    EXPECT_EQ(v.lastOrderId, "739113577038255616");
    std::vector<SentRequest> orders = to("/order/submit");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].query(), "");
    // The whole body is compared as text, so the order of the fields and the form of the numbers
    // are part of the check. Leverage is 10 here because nothing has been set for the symbol yet.
    EXPECT_EQ(orders[0].body, R"({"symbol":"BTC_USDT","price":100.5,"vol":3,"side":1,"type":1,"openType":2,"leverage":10})");

    // The leverage set goes with the next order; no leverage request at all.
    v.setLeverage(btc(), 25);
    // This reply has the id as bare text in data, where the one before had an object with
    // "orderId"; both forms must be understood.
    reply("POST /order/submit", ok(R"("12345")"));
    // A market order carries a price too, taken from the reference price: 99.99 at a tick of 0.1
    // is sent as 100.
    v.market(btc(), true, 0.1, false, 99.99);
    orders = to("/order/submit");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].body, R"({"symbol":"BTC_USDT","price":100,"vol":1,"side":1,"type":5,"openType":2,"leverage":25})");
    EXPECT_EQ(v.lastOrderId, "739113577038255616") << "a market order leaves the limit's id";
    EXPECT_EQ(v.submitOrder(btc(), true, 0.1, 100, 1, false), "12345") << "a text id in data";
    for (const SentRequest& r : sent) EXPECT_EQ(r.path().find("leverage"), std::string::npos) << r.path();

    // Below one contract nothing is sent, not even the position read.
    const std::size_t before = sent.size();
    // 0.04 of a 0.1 contract is 0.4 contracts, which rounds to 0. The quantity is checked before
    // the side is worked out, so the position read is saved too.
    EXPECT_EQ(errorOf([&] { v.limit(btc(), true, 100, 0.04, false); }), "объём меньше 1 контракта");
    EXPECT_EQ(errorOf([&] { v.stop(btc(), true, 100, 0, false, 100); }), "объём меньше 1 контракта");
    EXPECT_EQ(sent.size(), before);

    // A failed position read stops the order.
    replies.clear();
    served.clear();
    reply("GET /position/open_positions", R"({"success":false,"code":500,"message":"busy"})");
    EXPECT_EQ(errorOf([&] { v.limit(btc(), true, 100, 0.1, false); }), "MEXC 500: busy");
    // The three are the limit, the market order and the direct submitOrder above. Taking a failed
    // read for a flat position could open a new long where the buy was meant to close a short.
    EXPECT_EQ(to("/order/submit").size(), 3u);
}

TEST_F(MexcLiveTest, PlanOrdersAndTheirCancelRoutes) {
    noPosition();
    reply("POST /planorder/place", ok(R"("739206374277809664")"));
    // The trigger 95.04 goes to the tick as 95 and 0.2 becomes 2 contracts. With no position the
    // sell opens a short, side 3. The trigger lies below the reference price of 100, which gives
    // triggerType 2; the position stop below, at 105, gives 1.
    EXPECT_TRUE(v.stop(btc(), false, 95.04, 0.2, false, 100));
    std::vector<SentRequest> plans = to("/planorder/place");
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].body, R"({"symbol":"BTC_USDT","vol":2,"side":3,"openType":2,"leverage":10,)"
                             R"("triggerPrice":95,"triggerType":2,"executeCycle":1,"orderType":5,"trend":1})");
    PositionStop whole = v.placePositionStop(btc(), true, 105, 0.2, 100);
    EXPECT_TRUE(whole.placed);
    EXPECT_EQ(to("/planorder/place").back().json().get("side").num(), 2) << "a position stop closes";
    EXPECT_EQ(to("/planorder/place").back().json().get("triggerType").num(), 1);
    // Spot answers false instead of raising, so the caller has to look at the result to know that
    // no stop was placed.
    EXPECT_FALSE(v.stop(btcSpot(), false, 95, 0.2, false, 100));
    EXPECT_FALSE(v.placePositionStop(btcSpot(), false, 95, 0.2, 100).placed);

    reply("POST /planorder/cancel", ok("null"));
    reply("POST /order/cancel", ok(R"([{"orderId":456,"errorCode":0,"errorMsg":"success"}])"));
    // The "plan:" prefix chooses the endpoint and is cut off before sending. The two bodies
    // differ: a plan order's id goes as text beside its symbol, a plain order's id as a bare
    // number in a list.
    v.cancel(btc(), UOrder{"plan:123"});
    v.cancel(btc(), UOrder{"456"});
    ASSERT_EQ(to("/planorder/cancel").size(), 1u);
    EXPECT_EQ(to("/planorder/cancel")[0].body, R"([{"symbol":"BTC_USDT","orderId":"123"}])");
    ASSERT_EQ(to("/order/cancel").size(), 1u);
    EXPECT_EQ(to("/order/cancel")[0].body, "[456]");

    // A cancel the exchange could not do comes inside a successful reply.
    reply("POST /order/cancel", ok(R"([{"orderId":101716841474621953,"errorCode":2040,"errorMsg":"order not exist"}])"));
    // This id is above 2^53: a double would hold it as 101716841474621952, so ids have to be kept
    // as digits to stay exact.
    EXPECT_EQ(errorOf([&] { v.cancel(btc(), UOrder{"101716841474621953"}); }), "MEXC 2040: order not exist");
    // An id that is not a number cannot go into the body.
    const std::size_t before = sent.size();
    EXPECT_EQ(errorOf([&] { v.cancel(btc(), UOrder{""}); }), "MEXC: неверный номер заявки «»");
    // Placed unchecked between the brackets, this id would close the list early and start another
    // one.
    EXPECT_EQ(errorOf([&] { v.cancel(btc(), UOrder{"1],[2"}); }), "MEXC: неверный номер заявки «1],[2»");
    EXPECT_EQ(sent.size(), before);
}

// The order's own result is found among other orders' rows, after a null
// row, with a code written as text, and in rows keyed by name.
TEST_F(MexcLiveTest, CancelReadsTheOrdersOwnResultWhereverItStands) {
    struct Case {
        const char* data;
        const char* error;
    };
    // A reply with no row for the order counts as done, and an error in another order's row is
    // ignored: order 8 failing does not fail the cancel of order 7. Only a nonzero code in the
    // order's own row raises.
    const Case cases[] = {
        {R"([{"orderId":7,"errorCode":0,"errorMsg":"success"}])", ""},
        {R"([])", ""},
        {R"([{"orderId":8,"errorCode":2040,"errorMsg":"other"},{"orderId":7,"errorCode":0}])", ""},
        {R"([{"orderId":8,"errorCode":0},{"orderId":7,"errorCode":2040,"errorMsg":"order not exist"}])",
         "MEXC 2040: order not exist"},
        {R"([null,{"orderId":7,"errorCode":2041,"errorMsg":"gone"}])", "MEXC 2041: gone"},
        {R"([{"orderId":"7","errorCode":"2042","errorMsg":"text code"}])", "MEXC 2042: text code"},
        {R"({"a":{"orderId":7,"errorCode":2043,"errorMsg":"keyed"}})", "MEXC 2043: keyed"},
    };
    for (const Case& c : cases) {
        replies.clear();
        reply("POST /order/cancel", ok(c.data));
        EXPECT_EQ(errorOf([&] { v.cancel(btc(), UOrder{"7"}); }), c.error) << c.data;
    }
}

TEST_F(MexcLiveTest, CancelAllTakesPlanOrdersTooAndRaisesOnlyTheFirst) {
    reply("POST /order/cancel_all", ok("null"));
    reply("POST /planorder/cancel_all", R"({"success":false,"code":500,"message":"busy"})");
    // The plan request fails here and the call still returns normally, as the plain orders are
    // already cancelled.
    v.cancelAll(btc());
    ASSERT_EQ(to("/order/cancel_all").size(), 1u);
    ASSERT_EQ(to("/planorder/cancel_all").size(), 1u);
    EXPECT_EQ(to("/order/cancel_all")[0].body, R"({"symbol":"BTC_USDT"})");
    EXPECT_EQ(to("/planorder/cancel_all")[0].body, R"({"symbol":"BTC_USDT"})");

    replies.clear();
    reply("POST /order/cancel_all", R"({"success":false,"code":600,"message":"Parameter error"})");
    EXPECT_EQ(errorOf([&] { v.cancelAll(btc()); }), "MEXC 600: Parameter error");
    // Still the one request from the first half: when the plain cancel is refused, the error
    // leaves cancelAll before the plan orders are tried.
    EXPECT_EQ(to("/planorder/cancel_all").size(), 1u);
}

TEST_F(MexcLiveTest, BalanceAndPositionReads) {
    reply("GET /account/assets", ok(R"([{"currency":"USDT","equity":10.5,"availableBalance":"7"},)"
                                    R"({"currency":"BTC","equity":3,"availableBalance":3},)"
                                    R"({"currency":"USDC","equity":"2","availableBalance":null}])"));
    // Equity adds the USDT and USDC rows, 10.5 + 2 = 12.5, and leaves out the 3 BTC, which are not
    // in dollars. The null available balance of USDC adds nothing, so 7 remains. Numbers may come
    // as text.
    const AccEquity b = v.balance(mkt("MXF"));
    EXPECT_DOUBLE_EQ(b.equity, 12.5);
    EXPECT_DOUBLE_EQ(b.available, 7);

    reply("GET /position/open_positions",
          positionRows(R"({"symbol":"BTC_USDT","positionType":1,"holdVol":3,"holdAvgPrice":100,"liquidatePrice":80,)"
                       R"("fairPrice":101},{"symbol":"BTC_USDT","positionType":"2","holdVol":1,"holdAvgPrice":120})"));
    // The long and short rows are netted: (3 - 1) contracts of 0.1 give 0.2. The entry price is
    // not averaged with the short row's 120; the prices are the long row's.
    const VenuePos p = v.position(btc());
    EXPECT_NEAR(p.qty, 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_DOUBLE_EQ(p.liquidation, 80);
    EXPECT_DOUBLE_EQ(p.mark, 101);
    EXPECT_EQ(to("/position/open_positions")[0].query(), "symbol=BTC_USDT");

    replies.clear();
    reply("GET /position/open_positions", ok("[]"));
    const VenuePos flat = v.position(btc());
    EXPECT_EQ(flat.qty, 0);
    // Prices of a flat position are NaN and not 0, so callers have to test for NaN before using
    // them.
    EXPECT_TRUE(std::isnan(flat.entry) && std::isnan(flat.liquidation) && std::isnan(flat.mark));
    reply("GET /position/open_positions", ok(R"({"not":"rows"})"));
    EXPECT_EQ(v.position(btc()).qty, 0) << "data of the wrong kind reads as no rows";

    replies.clear();
    reply("GET /position/open_positions",
          positionRows(R"({"symbol":"ETH_USDT","positionType":2,"holdVol":4,"openAvgPrice":2000},)"
                       R"({"symbol":"XRP_USDT","holdVol":0})"));
    const std::vector<PosRow> rows = v.positions(mkt("MXF"));
    // The row with a volume of 0 is kept in the list. The ETH row has no holdAvgPrice, so its
    // entry comes from openAvgPrice, and its type 2 makes the quantity negative.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].symbol, "ETH_USDT");
    EXPECT_LT(rows[0].qty, 0);
    EXPECT_DOUBLE_EQ(rows[0].entry, 2000);
    EXPECT_TRUE(std::isnan(rows[0].upnl));
    EXPECT_EQ(to("/position/open_positions").back().query(), "");
    EXPECT_TRUE(v.positions(mkt("MXS")).empty());
}

TEST_F(MexcLiveTest, OpenOrdersComeFromTheCacheForFifteenSeconds) {
    reply("GET /order/list/open_orders/BTC_USDT",
          ok(R"([{"orderId":11,"symbol":"BTC_USDT","price":100,"vol":5,"dealVol":2,"side":1},)"
             R"({"orderId":"12","symbol":"BTC_USDT","price":110,"vol":4,"side":3}])"));
    reply("GET /planorder/list/orders",
          ok(R"([{"id":77,"symbol":"BTC_USDT","triggerPrice":90,"vol":2,"side":4,"state":1}])"));
    std::vector<UOrder> open = v.openOrders(btc());
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0].id, "11");
    EXPECT_TRUE(open[0].buy);
    // The quantity is what is left to fill: (5 - 2) contracts of 0.1 are 0.3. Order 12 has no
    // dealVol, which counts as nothing filled, so its 4 contracts give 0.4.
    EXPECT_NEAR(open[0].qty, 0.3, 1e-12);
    EXPECT_EQ(open[1].id, "12");
    EXPECT_FALSE(open[1].buy);
    EXPECT_NEAR(open[1].qty, 0.4, 1e-12);
    EXPECT_EQ(open[2].id, "plan:77");
    EXPECT_TRUE(open[2].stop);
    EXPECT_DOUBLE_EQ(open[2].price, 90);
    EXPECT_NEAR(open[2].qty, 0.2, 1e-12);
    EXPECT_EQ(to("/planorder/list/orders")[0].query(), "page_size=100&states=1&symbol=BTC_USDT");

    now += 10000;
    EXPECT_EQ(v.openOrders(btc()).size(), 3u);
    EXPECT_EQ(to("/order/list/open_orders/BTC_USDT").size(), 1u) << "10 s later: the cache answers";
    // The socket reports order 11 filled: it leaves without a REST read.
    v.sockOrders()->put("BTC_USDT", "11", true, 100, 0);
    // A quantity of 0 from the stream removes the order from the cached list, while order 12 and
    // the plan order stay.
    open = v.openOrders(btc());
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, "12");
    EXPECT_EQ(to("/order/list/open_orders/BTC_USDT").size(), 1u);

    // 10 s and 6 s make 16 s since the REST read; the stream's update in between did not renew the
    // 15 s. Order 11 is back because the scripted reply still lists it.
    now += 6000;
    EXPECT_EQ(v.openOrders(btc()).size(), 3u);
    EXPECT_EQ(to("/order/list/open_orders/BTC_USDT").size(), 2u) << "16 s after the read: REST again";
    EXPECT_EQ(to("/planorder/list/orders").size(), 2u);

    // An own order unlists the symbol: the next read sees it at the exchange.
    noPosition();
    reply("POST /order/submit", ok(R"({"orderId":"13"})"));
    v.limit(btc(), true, 99, 0.1, false);
    // No time has passed since the last read, so only the connector's own order can have caused
    // this third one.
    v.openOrders(btc());
    EXPECT_EQ(to("/order/list/open_orders/BTC_USDT").size(), 3u);
}

TEST_F(MexcLiveTest, AFailingPlanListLeavesThePlainOrders) {
    reply("GET /order/list/open_orders/BTC_USDT", ok(R"([{"orderId":11,"price":100,"vol":5,"side":2}])"));
    // A failed plan read costs only the plan orders; a failed read of the plain ones, tested
    // below, has to raise, since an empty list would look like having no orders.
    reply("GET /planorder/list/orders", "gateway timeout", 504);
    const std::vector<UOrder> open = v.openOrderList(btc());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, "11");
    EXPECT_TRUE(open[0].buy);

    replies.clear();
    reply("GET /order/list/open_orders/BTC_USDT", R"({"success":false,"code":1002,"message":"Contract not activated"})");
    EXPECT_EQ(errorOf([&] { v.openOrders(btc()); }), "MEXC 1002: Contract not activated");
    // If a failed read marked the symbol as listed, the next reads would be answered with an empty
    // list until the cache ran out.
    EXPECT_TRUE(v.sockOrders()->listedAt.empty()) << "nothing cached from a failed read";
}

TEST_F(MexcLiveTest, AllOpenOrdersOfTheMarket) {
    const auto kept = symbolHook;
    // No instruments are passed to the call, so the contract size comes through this global hook.
    // ETH gets 0.01, which turns (300 - 100) contracts into a quantity of 2.
    symbolHook = [](Exch, const std::string& symbol) {
        SymbolInfo s;
        s.multiplier = symbol == "ETH_USDT" ? 0.01 : 0;
        return s;
    };
    reply("GET /order/list/open_orders",
          ok(R"([{"orderId":1,"symbol":"ETH_USDT","price":2000,"vol":300,"dealVol":100,"side":2},)"
             R"({"orderId":2,"symbol":"DOGE_USDT","price":0.1,"vol":7,"side":3}])"));
    const std::vector<OpenOrderRow> all = v.allOpenOrders(mkt("MXF"), {});
    // Put back before the checks, because a failing ASSERT leaves the test at once and would leave
    // the hook to the tests after it.
    symbolHook = kept;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].symbol, "ETH_USDT");
    EXPECT_TRUE(all[0].order.buy) << "closing a short buys";
    EXPECT_NEAR(all[0].order.qty, 2, 1e-12);
    EXPECT_FALSE(all[1].order.buy);
    EXPECT_EQ(to("/order/list/open_orders")[0].query(), "page_size=100");
    // An order without its side fails the read: none is read as a buy or a sell it is not.
    for (const char* side : {"", R"(,"side":0)", R"(,"side":"x")"}) {
        SCOPED_TRACE(side);
        replies.clear();
        reply("GET /order/list/open_orders",
              ok(std::string(R"([{"orderId":1,"symbol":"ETH_USDT","price":2000,"vol":300)") + side + "}]"));
        EXPECT_THROW(v.allOpenOrders(mkt("MXF"), {}), BadNumber);
    }
}

TEST_F(MexcLiveTest, LeverageIsKeptFromALongRowOnly) {
    reply("GET /position/leverage", ok(R"([{"positionType":2,"leverage":7}])"));
    // The short row's 7 is returned to the caller but does not enter the leverage map, so the
    // order that follows still goes out with the default of 10.
    EXPECT_EQ(v.leverage(btc()), 7);
    noPosition();
    reply("POST /order/submit", ok(R"({"orderId":"1"})"));
    v.limit(btc(), true, 100, 0.1, false);
    EXPECT_EQ(to("/order/submit").back().json().get("leverage").num(), 10) << "a short row's value is not kept";

    reply("GET /position/leverage", ok(R"([{"positionType":2,"leverage":7},{"positionType":"1","leverage":20.9}])"));
    // With both rows present the long one wins, although it stands second and has its type as
    // text. 20.9 is cut to 20, and this value is kept for the next order.
    EXPECT_EQ(v.leverage(btc()), 20);
    v.limit(btc(), true, 100, 0.1, false);
    EXPECT_EQ(to("/order/submit").back().json().get("leverage").num(), 20);
    reply("GET /position/leverage", ok("[]"));
    EXPECT_EQ(v.leverage(btc()), 0);
    EXPECT_EQ(v.leverage(btcSpot()), 0);
    EXPECT_EQ(v.maxLeverage(btcSpot()), 0);
}

TEST_F(MexcLiveTest, ContractDescriptionGivesMaxLeverageAndPriceBand) {
    RestScript::reply("GET /api/v1/contract/detail",
                      R"({"success":true,"code":0,"data":{"symbol":"BTC_USDT","maxLeverage":200,)"
                      R"("bidLimitPriceRate":0.05,"askLimitPriceRate":0}})");
    EXPECT_EQ(v.maxLeverage(btc()), 200);
    // The rate is handed back as a fraction of the price, 0.05 and not 5 for a price of 100. A buy
    // reads the bid rate and a sell the ask rate; a rate of 0 or a missing one means no known band
    // and gives NaN.
    EXPECT_DOUBLE_EQ(v.priceLimit(btc(), true, 100), 0.05);
    EXPECT_TRUE(std::isnan(v.priceLimit(btc(), false, 100))) << "a rate of 0";
    RestScript::reply("GET /api/v1/contract/detail", R"({"success":true,"code":0,"data":{"maxLeverage":200}})");
    EXPECT_TRUE(std::isnan(v.priceLimit(btc(), true, 100))) << "no rate";
    const std::vector<SentRequest> reads = RestScript::to("/api/v1/contract/detail");
    // One read for maxLeverage and three for priceLimit.
    ASSERT_EQ(reads.size(), 4u) << "read anew on every call";
    EXPECT_EQ(reads[0].query(), "symbol=BTC_USDT");
    EXPECT_TRUE(reads[0].headers.empty()) << "unsigned";
}

TEST_F(MexcLiveTest, SpotGoesThroughTheBinanceStyleSigner) {
    RestScript::reply("POST /api/v3/order", R"({"symbol":"BTCUSDT","orderId":"C02__443776347957968896"})");
    RestScript::reply("GET /api/v3/account",
                      R"({"balances":[{"asset":"USDT","free":"90","locked":"10"},{"asset":"BTC","free":"0.5","locked":"0"}]})");
    // A value that must be overwritten: the id is set inside the inner spot connector and has to
    // be carried over to this one.
    v.lastOrderId = "old";
    v.limit(btcSpot(), true, 100.123, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "C02__443776347957968896");
    const std::vector<SentRequest> orders = RestScript::to("/api/v3/order");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].host(), "api.mexc.com");
    EXPECT_EQ(orders[0].header("X-MEXC-APIKEY"), "the-key");
    const std::string q = orders[0].query();
    // The signature is the last parameter and covers the query text before it, so the query is cut
    // there; 11 is the length of "&signature=".
    const std::size_t cut = q.rfind("&signature=");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(q.substr(cut + 11), hmacSha256Hex(secret, q.substr(0, cut)));
    EXPECT_NE(q.find("recvWindow=10000"), std::string::npos);

    const AccEquity b = v.balance(mkt("MXS"));
    // Free and locked USDT are added, 90 + 10; the 0.5 BTC is not valued here and appears as the
    // spot position instead.
    EXPECT_DOUBLE_EQ(b.equity, 100);
    EXPECT_DOUBLE_EQ(v.position(btcSpot()).qty, 0.5);
    const std::vector<CoinBal> coins = v.coinBalances(mkt("MXF"));
    ASSERT_EQ(coins.size(), 2u) << "the spot coins for either market kind";
    EXPECT_EQ(coins[1].coin, "BTC");
    for (const SentRequest& r : sent) EXPECT_NE(r.host(), "contract.mexc.com") << r.url;
    v.setLeverage(btcSpot(), 3);
    // The leverage set for a spot symbol does not come back: spot answers 0.
    EXPECT_EQ(v.leverage(btcSpot()), 0);
}

TEST_F(MexcLiveTest, WorkersShareTheLeverageMapAndTheCache) {
    noPosition();
    reply("POST /order/submit", ok(R"({"orderId":"1"})"));
    reply("GET /order/list/open_orders/BTC_USDT", ok("[]"));
    reply("GET /planorder/list/orders", ok("[]"));
    std::vector<std::thread> workers;
    // Two of the four threads set the leverage and two send market orders, all of them reading and
    // updating the order cache at the same time.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (t % 2)
                    v.setLeverage(btc(), 5 + i);
                else
                    v.market(btc(), true, 0.1, false, 100);
                v.openOrders(btc());
                v.sockOrders()->put("BTC_USDT", std::to_string(i), true, 100, 1);
            }
        });
    for (std::thread& w : workers) w.join();
    // Two threads with 20 orders each. Requests are counted only after the join, when no worker
    // adds to the list.
    EXPECT_EQ(to("/order/submit").size(), 40u);
    // Market orders must not write lastOrderId: it is a plain string that these threads would
    // otherwise change at the same time.
    EXPECT_EQ(v.lastOrderId, "");
}

}  // namespace
