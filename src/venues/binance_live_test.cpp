/*
 * Runs the BinanceLive connector against a scripted exchange held in memory and checks both sides
 * of the talk: the exact request it sends and what it makes of the reply. REST calls end in
 * restHook, which records the request and picks a scripted answer by method and path. The clock is
 * a plain number the tests move by hand, so timestamps, signatures and cache ages come out exact.
 * A second fixture adds a fake order channel, to show when orders take the socket and when they
 * take REST. A test scripts its replies before it calls the connector, and the hooks live exactly
 * as long as the fixture that installed them.
 */
#include "venues/binance_live.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "net/req_text.h"
#include "net/ws_rpc.h"
#include "venues/exchange_keys.h"
#include "quick_pacer.h"

namespace {

// Two tests compare against literal signatures computed with this key, so changing one character
// breaks them. The other tests that use it compute their expected HMAC from it and would follow a
// change.
constexpr const char* docSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";

// Starts from -1 so that a code parseMarket does not set comes back as -1, not as an uninitialised
// number.
Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// The tick of 0.1 and the step of 0.001 are the same for all markets. The prices and quantities in
// the order tests are multiples of them, so the number passed in, such as 100.1 or 0.5, is the
// text expected in the request.
SymbolInfo sym(const char* market, const char* symbol, const char* base) {
    SymbolInfo s;
    s.market = mkt(market);
    s.symbol = symbol;
    s.base = base;
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

// One request as the hook received it. The body is not kept: the tests read order parameters from
// the URL's query, for POST and DELETE as well.
struct Sent {
    std::string method, url;
    HttpHeaders headers;
    std::string contentType;
    std::string path() const {
        std::size_t from = url.find('/', url.find("//") + 2);
        return url.substr(from, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - from);
    }
    // The text stays percent-encoded as it was sent, so a test can sign it again and compare.
    std::string query() const { return url.find('?') == std::string::npos ? "" : url.substr(url.find('?') + 1); }
};

// The exchange as the connector sees it through restHook: replies by
// method and path (the last one of a path repeats), every request recorded.
class BinanceLiveTest : public ::testing::Test {
protected:
    // Members are built in order and destroyed in reverse, so being declared first it also
    // outlives the connectors local to a test body.
    QuickPacer quickPacer;   // before everything the test builds
    // The key has neither host nor query. Binance, Aster and MEXC calls with the same method and
    // path therefore share one script.
    std::map<std::string, std::vector<HttpReply>> replies;  // "GET /fapi/v1/openOrders"
    // Counts the requests answered per key and is not reset by replies.clear(). A new script with
    // one reply does not notice, because the last reply repeats. With two, a count left at 2 would
    // skip the first, so such a test clears this map too.
    std::map<std::string, std::size_t> served;
    std::vector<Sent> sent;
    // Milliseconds. Time stands still unless a test adds to it, which makes the timestamp in a
    // signed query predictable.
    int64_t now = 1700000000000;
    // How many milliseconds the scripted server's /time answer lies ahead of the local clock.
    int64_t serverAhead = 0;
    std::mutex mu;   // the hook may be called from several threads

    // The clock offset and its check times are globals that outlive a test, so they go back to
    // zero first. An offset left by an earlier test would shift the timestamps expected here.
    void SetUp() override {
        clockOffsetMs = 0;
        clockCheckedAt = 0;
        clockRetryAt = 0;
        systemMsHook = [this] { return now; };
        // Pauses taken through this hook cost no real time, so retries run at once.
        restSleepHook = [](int64_t) {};
        clockLogHook = [](const std::string&) {};
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string&,
                          const std::string& ct) {
            // Held for the whole answer: sent.back() below must still be this call's record, and
            // the counter step must not interleave with another thread's.
            std::lock_guard<std::mutex> lock(mu);
            sent.push_back({m, u, h, ct});
            const std::string p = sent.back().path();
            // Clock requests are answered before the scripts are looked up, so a test never has to
            // script them. They are recorded all the same and count in sent.
            if (p.size() > 5 && p.substr(p.size() - 5) == "/time")
                return HttpReply{200, "{\"serverTime\":" + std::to_string(now + serverAhead) + "}"};
            auto it = replies.find(m + " " + p);
            // A request nobody scripted gets an ordinary refusal, which some tests use on purpose.
            // Catching the empty list here also keeps the size() - 1 below from wrapping round.
            if (it == replies.end() || it->second.empty()) return HttpReply{404, "{\"code\":-1,\"msg\":\"none\"}"};
            std::size_t& i = served[it->first];
            // With two scripted replies, the first request gets number 0, the second number 1, and
            // the third and later ones number 1 again.
            const HttpReply& r = it->second[i < it->second.size() ? i : it->second.size() - 1];
            ++i;
            return r;
        };
    }
    // The hooks hold lambdas that captured this fixture. Left in place, they would point to a
    // destroyed object once the test is over.
    void TearDown() override {
        restHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        clockLogHook = nullptr;
        clockOffsetMs = 0;
        clockRetryAt = 0;
    }
    // Appends to the script of that key and does not replace it. To change an answer already in
    // use, the tests clear the map or assign the list directly.
    void reply(const std::string& what, std::string body, int status = 200) {
        replies[what].push_back({status, std::move(body)});
    }
    // Matches the exact path whatever the method and returns copies, oldest first. It takes no
    // lock, so a test with threads joins them or holds mu before calling it.
    std::vector<Sent> to(const std::string& path) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.path() == path) out.push_back(s);
        return out;
    }
};

// The parameters come out in the order given, not sorted as on the socket, and the signature
// covers the text before "&signature=".
TEST_F(BinanceLiveTest, SignsTheDocumentedExampleByteForByte) {
    const BinanceLive::Params doc = {{"symbol", "LTCBTC"}, {"side", "BUY"},     {"type", "LIMIT"},
                                     {"timeInForce", "GTC"}, {"quantity", "1"}, {"price", "0.1"},
                                     {"recvWindow", "5000"}, {"timestamp", "1499827319559"}};
    EXPECT_EQ(BinanceLive::signedQuery(doc, HmacSha256(docSecret)),
              "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp="
              "1499827319559&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

// The signed query is the plain query text with its HMAC appended, byte for
// byte: empty values left out, every byte but letters, digits and "-._~"
// escaped, whatever the parameters hold.
TEST_F(BinanceLiveTest, SignedQueryIsThePlainQueryAndItsSignature) {
    // The first two cases have nothing to send, so their text is the bare signature part. The
    // third starts with an empty value, which must not leave a stray separator. The control bytes
    // are built with an explicit length of 4, because a plain literal would end at its leading
    // zero byte.
    const BinanceLive::Params cases[] = {
        {},
        {{"symbol", ""}},
        {{"symbol", ""}, {"side", "BUY"}},
        {{"newClientOrderId", "vd-1_2.3~4"}, {"note", "a b&c=d/e+f%"}, {"empty", ""}, {"last", "x"}},
        {{"text", "\xd0\x91\xd0\xb8\xd1\x80\xd0\xb6\xd0\xb0"}, {"ctl", std::string("\0\x01\x7f\xff", 4)}},
        {{"price", "101234.5"}, {"quantity", "0.5"}, {"timestamp", "1700000000000"}},
    };
    for (const BinanceLive::Params& p : cases) {
        // The expected text goes through queryString and the one-shot hmacSha256Hex, so the signer
        // object and the query writer are checked against a second route.
        const std::string plain = queryString(p);
        EXPECT_EQ(BinanceLive::signedQuery(p, HmacSha256(docSecret)),
                  plain + "&signature=" + hmacSha256Hex(docSecret, plain))
            << plain;
    }
}

// Callers pass the path without its family prefix. The connector picks host, prefix and header
// name from the market and the two constructor flags: "/order" on ASS becomes "/api/v1/order" on
// the sapi host.
TEST_F(BinanceLiveTest, SignedCallBuildsTheUrlOfEachFamily) {
    struct Case {
        const char* market;
        bool aster, mexc;
        const char* path;
        const char* url;
        const char* header;
    } cases[] = {
        {"BNF", false, false, "/v1/openOrders", "https://fapi.binance.com/fapi/v1/openOrders?", "X-MBX-APIKEY"},
        {"BNS", false, false, "/openOrders", "https://api.binance.com/api/v3/openOrders?", "X-MBX-APIKEY"},
        {"ASF", true, false, "/v1/openOrders", "https://fapi.asterdex.com/fapi/v1/openOrders?", "X-MBX-APIKEY"},
        {"ASS", true, false, "/order", "https://sapi.asterdex.com/api/v1/order?", "X-MBX-APIKEY"},
        {"MXS", false, true, "/account", "https://api.mexc.com/api/v3/account?", "X-MEXC-APIKEY"},
    };
    for (const Case& c : cases) {
        sent.clear();
        BinanceLive v("the-key", docSecret, c.aster, c.mexc);
        // Nothing is scripted for these paths, so the call ends in the hook's 404. The error is
        // swallowed because the request is what counts here, and it was recorded before the reply.
        try {
            v.signedCall("GET", mkt(c.market), c.path, {{"symbol", "A B/C"}, {"empty", ""}});
        } catch (const LiveError&) {
        }
        ASSERT_EQ(sent.size(), 1u) << c.market;
        // Blank and slash go percent-encoded and are signed so; empty values are left out.
        const std::string query = "symbol=A%20B%2FC&recvWindow=10000&timestamp=1700000000000";
        EXPECT_EQ(sent[0].url, c.url + query + "&signature=" + hmacSha256Hex(docSecret, query)) << c.market;
        ASSERT_EQ(sent[0].headers.size(), 1u);
        EXPECT_EQ(sent[0].headers[0].first, c.header);
        EXPECT_EQ(sent[0].headers[0].second, "the-key");
        EXPECT_EQ(sent[0].method, "GET");
    }
}

// The error text is the HTTP status plus the exchange's "msg" when the body is JSON that has one.
// For another body, such as a gateway's HTML page, it names the method and path and leaves the
// page out.
TEST_F(BinanceLiveTest, RefusalsCarryTheExchangeText) {
    BinanceLive v("k", "s", false);
    reply("GET /fapi/v2/balance", R"({"code":-1022,"msg":"Signature for this request is not valid."})", 400);
    try {
        v.balance(mkt("BNF"));
        // Reached only when the call returned normally. Without this line a connector that stopped
        // raising would still pass the test.
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Signature for this request is not valid.");
    }
    EXPECT_EQ(sent.size(), 1u) << "a refused signature is not sent again";
    reply("GET /fapi/v2/positionRisk", "<html>bad gateway</html>", 403);
    try {
        v.position(sym("BNF", "BTCUSDT", "BTC"));
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 403: биржа не приняла запрос (GET /fapi/v2/positionRisk)");
    }
}

// The path of a -1021 refusal: the call is refused, the clock is measured with three /time
// requests, and the call is signed anew with the corrected time and sent once more.
TEST_F(BinanceLiveTest, StaleTimestampIsMeasuredAndSentOnceMore) {
    BinanceLive v("k", "s", false);
    // The fake clock does not move during the measurement, so the offset comes out as exactly 5000
    // and the second timestamp is now + 5000.
    serverAhead = 5000;
    reply("GET /fapi/v2/balance",
          R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})", 400);
    reply("GET /fapi/v2/balance", R"([{"asset":"USDT","balance":"100","crossUnPnl":"-2","availableBalance":"60"}])");
    AccEquity b = v.balance(mkt("BNF"));
    // Wallet balance plus unrealised result: 100 + (-2) = 98. The available amount is taken as the
    // exchange gives it.
    EXPECT_DOUBLE_EQ(b.equity, 98);
    EXPECT_DOUBLE_EQ(b.available, 60);
    std::vector<Sent> calls = to("/fapi/v2/balance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(to("/fapi/v1/time").size(), 3u);
    EXPECT_NE(calls[0].query(), calls[1].query()) << "new timestamp and signature";
    EXPECT_NE(calls[1].query().find("timestamp=" + std::to_string(now + 5000)), std::string::npos);

    // Within 15 s the clock is not measured again: the refusal passes on.
    now += 1000;
    sent.clear();
    served.clear();
    replies.clear();
    reply("GET /fapi/v2/balance", R"({"code":-1021,"msg":"Timestamp for this request is ahead of the server."})",
          400);
    EXPECT_THROW(v.balance(mkt("BNF")), LiveError);
    // One request in all means neither a /time request nor a second try of the balance.
    EXPECT_EQ(sent.size(), 1u);
}

// The quantity is the sum over the symbol's rows, 0 + 2 - 0.5 = 1.5. Entry and mark come from the
// first row that holds a position, so the entry is 100 and not an average with 120.
TEST_F(BinanceLiveTest, FuturesPositionAddsHedgeEntriesAndReadsTheFirst) {
    BinanceLive v("k", "s", false);
    reply("GET /fapi/v2/positionRisk",
          R"([{"symbol":"BTCUSDT","positionAmt":"0.000","entryPrice":"0","liquidationPrice":"0","markPrice":"1"},
              {"symbol":"BTCUSDT","positionAmt":"2","entryPrice":"100","liquidationPrice":"0","markPrice":"101.5",
               "leverage":"20"},
              {"symbol":"BTCUSDT","positionAmt":"-0.5","entryPrice":"120","liquidationPrice":"150","markPrice":"9"}])");
    const SymbolInfo s = sym("BNF", "BTCUSDT", "BTC");
    VenuePos p = v.position(s);
    EXPECT_DOUBLE_EQ(p.qty, 1.5);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_TRUE(std::isnan(p.liquidation)) << "a liquidation of \"0\" is none";
    EXPECT_DOUBLE_EQ(p.mark, 101.5);
    EXPECT_NE(to("/fapi/v2/positionRisk")[0].query().find("symbol=BTCUSDT&"), std::string::npos);
    // The first row here has no leverage field, so the answer is 0, although the second row says
    // 20.
    EXPECT_EQ(v.leverage(s), 0) << "the first element's leverage";

    // The row with a zero amount is left out, so three rows in the reply give two. The hedge sides
    // stay apart here and keep their signs.
    std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(rows[1].qty, -0.5);
    EXPECT_DOUBLE_EQ(rows[1].entry, 120);

    replies.clear();
    reply("GET /fapi/v2/positionRisk", "[]");
    // An empty list is a valid flat position, with quantity 0. The prices are NaN, so no caller
    // can take them for a real price of 0.
    VenuePos flat = v.position(s);
    EXPECT_EQ(flat.qty, 0);
    EXPECT_TRUE(std::isnan(flat.entry) && std::isnan(flat.liquidation) && std::isnan(flat.mark));
    EXPECT_EQ(v.leverage(s), 0);
    replies.clear();
    // Leverage is read from a row without a position too, since it is a setting of the symbol.
    reply("GET /fapi/v2/positionRisk", R"([{"symbol":"BTCUSDT","positionAmt":"0","leverage":"25"}])");
    EXPECT_EQ(v.leverage(s), 25);
    replies.clear();
    reply("GET /fapi/v2/positionRisk", R"([{"symbol":"BTCUSDT","positionAmt":"0","leverage":"1e300"}])");
    EXPECT_EQ(v.leverage(s), 0) << "no int holds it";
}

// A reply whose needed number is missing, not a number or not finite fails
// the read: no position is taken as flat, no order as gone, no balance as 0.
TEST_F(BinanceLiveTest, DamagedNumbersFailTheRead) {
    BinanceLive v("k", "s", false);
    const SymbolInfo s = sym("BNF", "BTCUSDT", "BTC");
    // Each case breaks one field, and the error must name that field and say what stood in its
    // place. The cases cover a non-number, an absent field, a value of the wrong JSON type and a
    // number beyond the range.
    const struct {
        const char* what;
        const char* body;
        const char* error;
    } cases[] = {
        {"GET /fapi/v2/positionRisk", R"([{"symbol":"BTCUSDT","positionAmt":"NaN","entryPrice":"100"}])",
         "поле «positionAmt»: не число («NaN»)"},
        {"GET /fapi/v2/positionRisk", R"([{"symbol":"BTCUSDT","entryPrice":"100"}])", "поле «positionAmt»: нет поля"},
        {"GET /fapi/v2/positionRisk", R"([{"symbol":"BTCUSDT","positionAmt":"1","entryPrice":true}])",
         "поле «entryPrice»: true вместо числа"},
        {"GET /fapi/v1/openOrders", R"([{"symbol":"BTCUSDT","orderId":1,"side":"BUY","type":"LIMIT","price":{},
                                         "origQty":"1"}])",
         "поле «price»: объект вместо числа"},
        {"GET /fapi/v1/openOrders", R"([{"symbol":"BTCUSDT","orderId":1,"side":"BUY","type":"LIMIT","price":"1",
                                         "origQty":1e400}])",
         "поле «origQty»: число вне диапазона (1e400)"},
        {"GET /fapi/v2/balance", R"([{"asset":"USDT","balance":"10"}])", "поле «availableBalance»: нет поля"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        replies.clear();
        served.clear();
        // With the conditional list scripted as empty, the damaged row is the only thing wrong in
        // the openOrders cases.
        reply("GET /fapi/v1/openAlgoOrders", "[]");
        reply(c.what, c.body);
        try {
            // The call to make is chosen from the key's text: "positionRisk" has "position",
            // "openOrders" has "Orders", and what remains is the balance.
            if (std::string(c.what).find("position") != std::string::npos) {
                v.position(s);
                v.positions(s.market);
            } else if (std::string(c.what).find("Orders") != std::string::npos) {
                v.openOrders(s);
            } else {
                v.balance(s.market);
            }
            ADD_FAILURE() << "read";
        } catch (const BadNumber& e) {
            EXPECT_STREQ(e.what(), c.error);
            // A refusal is an answer after which a stop may try its next kind. A reply that cannot
            // be read says nothing of that sort and must not be counted as one.
            EXPECT_FALSE(isRefusal(e));
        }
    }
}

// Spot positions are coin holdings, read from the same account reply as the balance. Unlike the
// futures reads, an unreadable amount counts as 0 here: DOGE keeps its locked 7, while XRP, with
// both amounts unreadable, drops out like the empty ETH.
TEST_F(BinanceLiveTest, SpotAccountIsSharedAndOnlyStableCoinsCountAsMoney) {
    BinanceLive v("k", "s", false);
    reply("GET /api/v3/account",
          R"({"balances":[{"asset":"BTC","free":"0.5","locked":"0.25"},{"asset":"ETH","free":"0","locked":"0"},
              {"asset":"DOGE","free":"x","locked":"7"},{"asset":"XRP","free":"a","locked":"b"}]})");
    const Exch bns = mkt("BNS");
    AccEquity b = v.balance(bns);
    EXPECT_EQ(b.equity, 0);
    EXPECT_EQ(b.available, 0);
    VenuePos p = v.position(sym("BNS", "BTCUSDT", "BTC"));
    // Free and locked together: 0.5 + 0.25 = 0.75. The account reply has no prices, hence the NaN
    // entry and mark.
    EXPECT_DOUBLE_EQ(p.qty, 0.75);
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.mark));
    std::vector<CoinBal> coins = v.coinBalances(bns);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[0].total, 0.75);
    EXPECT_DOUBLE_EQ(coins[0].free, 0.5);
    EXPECT_EQ(coins[1].coin, "DOGE");
    EXPECT_DOUBLE_EQ(coins[1].total, 7);
    EXPECT_EQ(coins[1].free, 0);
    EXPECT_EQ(to("/api/v3/account").size(), 1u) << "one read serves balance, position and coins";
    EXPECT_TRUE(v.positions(bns).empty());
    EXPECT_TRUE(v.coinBalances(mkt("BNF")).empty());

    replies.clear();
    reply("GET /api/v3/account",
          R"({"balances":[{"asset":"USDT","free":"10","locked":"5"},{"asset":"BUSD","free":"1","locked":"0"},
              {"asset":"BTC","free":"1","locked":"0"}]})");
    // The account reply is kept for 1500 ms: at 1499 it still serves, and one millisecond later it
    // is read again. The new script therefore shows up only in the second balance.
    now += 1499;
    EXPECT_EQ(v.balance(bns).equity, 0) << "still the cached reply";
    now += 1;
    b = v.balance(bns);
    // USDT gives 10 + 5 and BUSD 1 + 0, so equity is 16. Available money leaves out the locked 5
    // and is 11. BTC adds to neither.
    EXPECT_DOUBLE_EQ(b.equity, 16);
    EXPECT_DOUBLE_EQ(b.available, 11);
    EXPECT_EQ(to("/api/v3/account").size(), 2u);
    EXPECT_EQ(v.leverage(sym("BNS", "BTCUSDT", "BTC")), 0);
    v.setLeverage(sym("BNS", "BTCUSDT", "BTC"), 5);
    EXPECT_EQ(sent.size(), 2u) << "spot has no leverage";
}

// Four threads share one connector and ask for the same account and price band. A torn or
// half-filled cache entry would show as a wrong value in one of the 50 rounds.
TEST_F(BinanceLiveTest, CachesServeSeveralThreadsAtOnce) {
    BinanceLive v("k", "s", false);
    reply("GET /api/v3/account", R"({"balances":[{"asset":"USDT","free":"10","locked":"5"}]})");
    reply("GET /api/v3/exchangeInfo",
          R"({"symbols":[{"symbol":"BTCUSDT","filters":[{"filterType":"PERCENT_PRICE","multiplierUp":"1.1",
              "multiplierDown":"0.9"}]}]})");
    const SymbolInfo s = sym("BNS", "BTCUSDT", "BTC");
    std::vector<std::thread> threads;
    // The threads only count mismatches, and the test asserts once after they have been joined.
    std::atomic<int> wrong{0};
    // The thread number is captured by value because the loop goes on changing it. Even threads
    // ask for the buy side and odd ones for the sell side. Both expect 0.1, from 1.1 - 1 and 1 -
    // 0.9.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (v.balance(s.market).equity != 15) ++wrong;
                if (v.coinBalances(s.market).size() != 1) ++wrong;
                if (std::fabs(v.priceLimit(s, t % 2 == 0, 100) - 0.1) > 1e-9) ++wrong;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    std::lock_guard<std::mutex> lock(mu);
    // Threads that start together may all find the cache empty and read once each. After that the
    // entry cannot age, so more than four reads would mean that entries get lost.
    EXPECT_LE(to("/api/v3/account").size(), 4u) << "the clock stands still: one read per thread at most";
    EXPECT_LE(to("/api/v3/exchangeInfo").size(), 4u);
}

// Puts the plain and the conditional list together into one, plain orders first. A stop's price is
// its trigger, and the quantity is what is left to fill: 1 - 0.25 = 0.75 for the second order. Ids
// come out as text whether the JSON holds a number or a string.
TEST_F(BinanceLiveTest, OpenOrdersReadStopsAndConditionalOrders) {
    const char* plain = R"([
        {"symbol":"BTCUSDT","orderId":8886774,"side":"SELL","type":"STOP_MARKET","price":"0","stopPrice":"95",
         "origQty":"0.010","executedQty":"0"},
        {"symbol":"BTCUSDT","orderId":"17","side":"BUY","type":"LIMIT","price":"90.5","stopPrice":"0",
         "origQty":"1","executedQty":"0.25"},
        {"symbol":"ETHUSDT","orderId":18,"side":"BUY","type":"LIMIT","price":"2000","origQty":"2"}])";
    reply("GET /fapi/v1/openOrders", plain);
    reply("GET /fapi/v1/openAlgoOrders",
          R"([{"symbol":"BTCUSDT","algoId":12345,"side":"BUY","quantity":"0.3","triggerPrice":"130"}])");
    BinanceLive v("k", "s", false);
    const SymbolInfo s = sym("BNF", "BTCUSDT", "BTC");
    std::vector<UOrder> o = v.openOrders(s);
    ASSERT_EQ(o.size(), 4u);
    EXPECT_TRUE(o[0].stop);
    EXPECT_DOUBLE_EQ(o[0].price, 95);
    EXPECT_DOUBLE_EQ(o[0].qty, 0.01);
    EXPECT_FALSE(o[0].buy);
    EXPECT_EQ(o[0].id, "8886774");
    EXPECT_FALSE(o[1].stop);
    EXPECT_DOUBLE_EQ(o[1].price, 90.5);
    EXPECT_DOUBLE_EQ(o[1].qty, 0.75);
    EXPECT_TRUE(o[1].buy);
    EXPECT_DOUBLE_EQ(o[2].qty, 2) << "no executed quantity: all of it is left";
    EXPECT_TRUE(o[3].stop);
    // The "algo:" prefix marks a conditional order. cancel() goes by it to choose the path, so it
    // has to survive wherever the id is passed on.
    EXPECT_EQ(o[3].id, "algo:12345");
    EXPECT_DOUBLE_EQ(o[3].price, 130);
    EXPECT_DOUBLE_EQ(o[3].qty, 0.3);

    // The same two reads for the whole market. Rows carry their symbol because the list may mix
    // several.
    std::vector<OpenOrderRow> all = v.allOpenOrders(s.market, {});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].symbol, "ETHUSDT");
    EXPECT_EQ(all[3].order.id, "algo:12345");
    EXPECT_EQ(to("/fapi/v1/openOrders").back().query().rfind("recvWindow=", 0), 0u) << "no symbol";

    EXPECT_FALSE(v.readOpenOrders(s).incomplete);
    // A failing conditional read leaves the plain orders, marked incomplete;
    // Aster makes none.
    replies["GET /fapi/v1/openAlgoOrders"] = {{500, "oops"}};
    // openOrders() gives back the shorter list without a sign that something is absent. A caller
    // that must know uses readOpenOrders(), which sets the flag and a text.
    EXPECT_EQ(v.openOrders(s).size(), 3u);
    const OrdersRead part = v.readOpenOrders(s);
    EXPECT_EQ(part.orders.size(), 3u);
    EXPECT_TRUE(part.incomplete);
    EXPECT_NE(part.missing, "");
    sent.clear();
    BinanceLive aster("k", "s", true);
    EXPECT_EQ(aster.openOrders(sym("ASF", "BTCUSDT", "BTC")).size(), 3u);
    EXPECT_TRUE(to("/fapi/v1/openAlgoOrders").empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url.rfind("https://fapi.asterdex.com/fapi/v1/openOrders?symbol=BTCUSDT&", 0), 0u);
}

// The conditional orders' cancel comes after the plain one; only "nothing
// to cancel" lets the cancel-all succeed.
TEST_F(BinanceLiveTest, AFailedConditionalCancelFailsTheCancelAll) {
    struct Case {
        int status;
        std::string body;
        bool raises;
    };
    // The second and third cases have the same HTTP status, 400, but end differently, so the
    // decision has to rest on the exchange's code and not on the status.
    const Case cases[] = {
        {200, R"({"code":200,"msg":"The operation of cancel all open order is done."})", false},
        {400, R"({"code":-2011,"msg":"Unknown order sent."})", false},
        {400, R"({"code":-4000,"msg":"Invalid order status."})", true},
        {503, "Service Unavailable", true},
    };
    BinanceLive v("k", "s", false);
    const SymbolInfo fut = sym("BNF", "BTCUSDT", "BTC");
    reply("DELETE /fapi/v1/allOpenOrders", R"({"code":200,"msg":"done"})");
    for (const Case& c : cases) {
        replies["DELETE /fapi/v1/algoOpenOrders"] = {{c.status, c.body}};
        sent.clear();
        bool raised = false;
        try {
            v.cancelAll(fut);
        } catch (const LiveError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises) << c.body;
        EXPECT_EQ(to("/fapi/v1/allOpenOrders").size(), 1u) << "the plain orders' cancel went first: " << c.body;
        // At least one, since the number of tries after a failure is not what this test fixes.
        EXPECT_GE(to("/fapi/v1/algoOpenOrders").size(), 1u) << c.body;
    }
}

// The maximum is taken from the first bracket: 125, although a bracket with 100 follows. The reply
// may be a list or a single object and the number may be text. 0 stands for no known maximum, as
// on spot.
TEST_F(BinanceLiveTest, LeverageWritesAndReadsTheBracket) {
    BinanceLive v("k", "s", false);
    const SymbolInfo s = sym("BNF", "BTCUSDT", "BTC");
    reply("POST /fapi/v1/leverage", R"({"leverage":21,"maxNotionalValue":"1000000","symbol":"BTCUSDT"})");
    v.setLeverage(s, 21);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].query().rfind("symbol=BTCUSDT&leverage=21&recvWindow=10000&timestamp=", 0), 0u);
    reply("GET /fapi/v1/leverageBracket",
          R"([{"symbol":"BTCUSDT","brackets":[{"bracket":1,"initialLeverage":125},{"initialLeverage":100}]}])");
    EXPECT_EQ(v.maxLeverage(s), 125);
    replies.clear();
    reply("GET /fapi/v1/leverageBracket", R"({"symbol":"BTCUSDT","brackets":[{"initialLeverage":"75"}]})");
    EXPECT_EQ(v.maxLeverage(s), 75);
    replies.clear();
    reply("GET /fapi/v1/leverageBracket", R"({"code":0})");
    EXPECT_EQ(v.maxLeverage(s), 0);
    EXPECT_EQ(v.maxLeverage(sym("BNS", "BTCUSDT", "BTC")), 0);
}

TEST_F(BinanceLiveTest, PriceBandIsReadPerSideAndKeptAnHour) {
    BinanceLive v("k", "s", false);
    reply("GET /fapi/v1/exchangeInfo",
          R"({"symbols":[{"symbol":"ETHUSDT","filters":[]},
              {"symbol":"BTCUSDT","filters":[{"filterType":"PRICE_FILTER"},
               {"filterType":"PERCENT_PRICE","multiplierUp":"1.0500","multiplierDown":"0.9500"}]}]})");
    const SymbolInfo s = sym("BNF", "BTCUSDT", "BTC");
    EXPECT_NEAR(v.priceLimit(s, true, 100), 0.05, 1e-12);
    EXPECT_NEAR(v.priceLimit(s, false, 100), 0.05, 1e-12);
    EXPECT_NEAR(v.priceLimit(s, true, 100), 0.05, 1e-12);
    ASSERT_EQ(sent.size(), 2u) << "one read per side";
    EXPECT_EQ(sent[0].url, "https://fapi.binance.com/fapi/v1/exchangeInfo");
    EXPECT_TRUE(sent[0].headers.empty()) << "unsigned";
    // At exactly the cache time the entry is already too old, so the next call makes the third
    // request.
    now += BinanceLive::bandCacheMs;
    v.priceLimit(s, true, 100);
    EXPECT_EQ(sent.size(), 3u);

    // No band filter: NaN, and the next call asks again.
    const SymbolInfo eth = sym("BNF", "ETHUSDT", "ETH");
    EXPECT_TRUE(std::isnan(v.priceLimit(eth, true, 100)));
    EXPECT_TRUE(std::isnan(v.priceLimit(eth, true, 100)));
    // An unknown band is not cached, so both ETH calls went out: 3 + 2 = 5.
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_TRUE(std::isnan(v.priceLimit(sym("BNF", "XRPUSDT", "XRP"), true, 1)));

    reply("GET /api/v3/exchangeInfo",
          R"({"symbols":[{"symbol":"BTCUSDT","filters":[{"filterType":"PERCENT_PRICE_BY_SIDE",
              "bidMultiplierUp":"1.2","bidMultiplierDown":"0.2","askMultiplierUp":"5","askMultiplierDown":"0.8"}]}]})");
    const SymbolInfo spot = sym("BNS", "BTCUSDT", "BTC");
    // A buy is bound by bidMultiplierUp, 1.2 - 1 = 0.2, and a sell by askMultiplierDown, 1 - 0.8 =
    // 0.2. Taking one of the other two fields would give 0.8 or 4, so a mix-up shows.
    EXPECT_NEAR(v.priceLimit(spot, true, 100), 0.2, 1e-12);
    EXPECT_NEAR(v.priceLimit(spot, false, 100), 0.2, 1e-12);
    // Spot asks for the one symbol, while the futures call above fetched the whole list without a
    // query.
    EXPECT_EQ(sent.back().url, "https://api.binance.com/api/v3/exchangeInfo?symbol=BTCUSDT");
    BinanceLive mexc("k", "s", false, true);
    replies["GET /api/v3/exchangeInfo"][0].body =
        R"({"symbols":[{"symbol":"BTCUSDT","filters":[{"filterType":"PERCENT_PRICE_BY_SIDE",
            "bidMultiplierUp":"0.1","askMultiplierDown":"0.3"}]}]})";
    // MEXC's multiplier is already the fraction, so 0.3 stays 0.3. Treated like Binance's it would
    // come out as 0.7.
    EXPECT_NEAR(mexc.priceLimit(sym("MXS", "BTCUSDT", "BTC"), false, 100), 0.3, 1e-12);
    EXPECT_EQ(sent.back().url, "https://api.mexc.com/api/v3/exchangeInfo?symbol=BTCUSDT");
    // Added behind the first reply of this key, which has been used more than once by now, so the
    // next request gets this one. ETHUSDT is asked for because BTCUSDT would come from the cache.
    reply("GET /api/v3/exchangeInfo", "not json", 200);
    EXPECT_TRUE(std::isnan(v.priceLimit(sym("BNS", "ETHUSDT", "ETH"), true, 1)));
}

TEST_F(BinanceLiveTest, OrdersAndCancelsGoToTheirPaths) {
    BinanceLive v("k", "s", false);
    const SymbolInfo fut = sym("BNF", "BTCUSDT", "BTC");
    const SymbolInfo spot = sym("BNS", "BTCUSDT", "BTC");
    reply("POST /fapi/v1/order", R"({"orderId":22542179,"symbol":"BTCUSDT","status":"NEW"})");
    reply("POST /api/v3/order", R"({"symbol":"BTCUSDT","orderId":28})");
    v.limit(fut, true, 100.1, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "22542179");
    // The parameters are compared in order up to recvWindow. The timestamp and signature behind it
    // are covered by other tests.
    EXPECT_EQ(sent.back().query().rfind("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.5&"
                                        "price=100.1&reduceOnly=true&recvWindow=10000&",
                                        0),
              0u);
    v.limit(spot, false, 100, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "28");
    EXPECT_EQ(sent.back().query().find("reduceOnly"), std::string::npos) << "spot has no reduce-only";
    v.market(fut, false, 0.25, true, 99);
    EXPECT_EQ(sent.back().query().rfind("symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.25&reduceOnly=true&", 0),
              0u);
    // Status 200 means the order was accepted, so the call does not raise. The id is emptied, or
    // the caller would take the previous order's id for this one.
    replies["POST /fapi/v1/order"] = {{200, "garbage"}};
    v.limit(fut, true, 100, 1, false);
    EXPECT_EQ(v.lastOrderId, "") << "an unreadable reply leaves no id";

    reply("DELETE /fapi/v1/algoOrder", R"({"algoId":12345,"code":"200","msg":"success"})");
    reply("DELETE /fapi/v1/order", R"({"orderId":7})");
    UOrder algo;
    algo.id = "algo:12345";
    // The prefix is cut off and the number goes out as algoId, without a symbol. A plain id goes
    // to the order path together with its symbol.
    v.cancel(fut, algo);
    EXPECT_EQ(sent.back().method, "DELETE");
    EXPECT_EQ(sent.back().path(), "/fapi/v1/algoOrder");
    EXPECT_EQ(sent.back().query().rfind("algoId=12345&recvWindow=", 0), 0u);
    UOrder plain;
    plain.id = "7";
    v.cancel(fut, plain);
    EXPECT_EQ(sent.back().query().rfind("symbol=BTCUSDT&orderId=7&", 0), 0u);

    // Spot cancel-all with nothing open sends nothing; futures clear both books.
    reply("GET /api/v3/openOrders", "[]");
    // Spot reads the open orders first and sends the cancel only if there are some. Futures send
    // both cancels without a read, which makes three requests in all.
    sent.clear();
    v.cancelAll(spot);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    reply("DELETE /fapi/v1/allOpenOrders", R"({"code":200,"msg":"done"})");
    reply("DELETE /fapi/v1/algoOpenOrders", R"({"code":200,"msg":"done"})");
    v.cancelAll(fut);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].path(), "/fapi/v1/algoOpenOrders");
    replies["GET /api/v3/openOrders"] = {{200, R"([{"orderId":1,"side":"BUY","price":"1","origQty":"1"}])"}};
    reply("DELETE /api/v3/openOrders", "[]");
    v.cancelAll(spot);
    EXPECT_EQ(sent.back().path(), "/api/v3/openOrders");
    EXPECT_EQ(sent.back().method, "DELETE");
    // Aster spot has its own paths, so the list with one open order is copied to its key. Without
    // an order there the cancel would not be sent.
    replies["GET /api/v1/openOrders"] = replies["GET /api/v3/openOrders"];
    reply("DELETE /api/v1/allOpenOrders", "[]");
    BinanceLive aster("k", "s", true);
    aster.cancelAll(sym("ASS", "BTCUSDT", "BTC"));
    EXPECT_EQ(sent.back().url.rfind("https://sapi.asterdex.com/api/v1/allOpenOrders?symbol=BTCUSDT&", 0), 0u);
}

// Goes from stored keys to a working connector: the venue built from a key row must send that
// exchange's API key and sign with that exchange's secret.
TEST_F(BinanceLiveTest, MakeVenueBuildsTheConnectorForBinanceAndAster) {
    std::map<std::string, std::string> stored = {{"BINANCE.key", "bk"}, {"BINANCE.secret", "bs"},
                                                 {"ASTER.key", "ak"}, {"ASTER.secret", "as"}};
    KeyStore keys;
    // The count is checked first because operator[] would add an empty entry for an unknown name.
    keys.get = [&](const std::string& n) { return stored.count(n) ? stored[n] : std::string(); };
    for (const char* market : {"BNF", "ASS"}) {
        const KeySpec* row = keySpecFor(mkt(market));
        ASSERT_NE(row, nullptr);
        std::unique_ptr<Venue> v = makeVenue(*row, keys, lighterDefaultApiIndex);
        auto* b = dynamic_cast<BinanceLive*>(v.get());
        ASSERT_NE(b, nullptr) << market;
        sent.clear();
        reply(std::string(market[0] == 'B' ? "GET /fapi/v2/balance" : "GET /api/v1/account"), "[]");
        b->balance(mkt(market));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].headers[0].second, market[0] == 'B' ? "bk" : "ak");
        const std::string q = sent[0].query();
        // What stands before "&signature=" is the signed text. Signing it again here shows which
        // secret was used; the 11 below is the length of "&signature=".
        const std::string signedPart = q.substr(0, q.find("&signature="));
        EXPECT_EQ(q.substr(q.find("&signature=") + 11), hmacSha256Hex(market[0] == 'B' ? "bs" : "as", signedPart));
    }
}

// Unlike the REST query, names are sorted and the signature comes last. recvWindow and timestamp
// become JSON numbers, while price and quantity stay text and keep their trailing zeros.
TEST_F(BinanceLiveTest, SignsTheDocumentedSocketExampleByteForByte) {
    const J params = BinanceLive::wsParams({{"symbol", "BTCUSDT"},
                                            {"side", "SELL"},
                                            {"type", "LIMIT"},
                                            {"timeInForce", "GTC"},
                                            {"quantity", "0.01000000"},
                                            {"price", "52000.00"},
                                            {"apiKey", "vmPLEP7gr2FT1KVMc9BdGHoEl7iYO1ncxt0AvVooNUSi1anPtm13s5Jv54oqMd1P"},
                                            {"recvWindow", "100"},
                                            {"timestamp", "1645423376532"}},
                                           HmacSha256(docSecret));
    EXPECT_EQ(params.dump(),
              "{\"apiKey\":\"vmPLEP7gr2FT1KVMc9BdGHoEl7iYO1ncxt0AvVooNUSi1anPtm13s5Jv54oqMd1P\",\"price\":\"52000.00\","
              "\"quantity\":\"0.01000000\",\"recvWindow\":100,\"side\":\"SELL\",\"symbol\":\"BTCUSDT\","
              "\"timeInForce\":\"GTC\",\"timestamp\":1645423376532,\"type\":\"LIMIT\",\"signature\":"
              "\"aa1b5712c094bc4e57c05a1a5c1fd8d88dcd628338ea863fec7b88e59fe2db24\"}");
}

// The socket's "params" text against the tree the same rules build: names
// sorted (one name's entries in their order, the first place and the last
// value kept), the three integer names as numbers when they read whole,
// every other value a JSON string with its escapes, the signature of the
// sorted name=value text last or in the place of a "signature" given.
TEST(BinanceSocketParams, TextIsTheTreeOfTheSameRules) {
    // Takes the parameters by value because it sorts them. It is the slow, plain form of the
    // rules, against which both writers are compared.
    auto tree = [](BinanceLive::Params params, const HmacSha256& signer) {
        // The sort must be stable: entries of one name go into the signed text in their given
        // order, and the last of them gives the JSON value.
        std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // The signed text is not percent-encoded and keeps empty values and repeated names,
        // whereas the JSON object holds a name once.
        std::string payload;
        for (const auto& [name, value] : params) payload += (payload.empty() ? "" : "&") + name + "=" + value;
        J out = J::object({});
        for (const auto& [name, value] : params) {
            std::int64_t n = 0;
            if ((name == "recvWindow" || name == "timestamp" || name == "orderId") && plainInt(value, n))
                out.set(name, J(static_cast<long long>(n)));
            else
                out.set(name, J(value));
        }
        // If the parameters held a "signature", set() overwrites it where it stands, but the given
        // value has already gone into the signed text.
        out.set("signature", J(signer.hex({payload})));
        return out.dump();
    };
    // The first orderId lies above 2^53, so a detour through a double would change it. "12a" and
    // the twenty-digit number do not fit an int64 and must stay text. The last two cases try
    // escapes, raw UTF-8, byte-wise ordering and an empty name.
    const BinanceLive::Params cases[] = {
        {},
        {{"symbol", "BTCUSDT"}, {"orderId", "4611875134427365377"}, {"recvWindow", "10000"},
         {"timestamp", "1704164645678"}, {"apiKey", "k"}},
        {{"orderId", "12a"}, {"timestamp", "007"}, {"recvWindow", "-5"}, {"orderId", "99999999999999999999"}},
        {{"side", "BUY"}, {"side", "SELL"}, {"a", "1"}, {"side", "X"}},
        {{"signature", "given"}, {"z", "last"}, {"b", "first"}},
        {{"text", "quote \" slash \\ tab \t ctl \x01 end"}, {"name", "\xd0\xb1\xd0\xb8\xd1\x80\xd0\xb6\xd0\xb0"}},
        {{"Z", "upper"}, {"a", "lower"}, {"_", "under"}, {"aa", "longer"}, {"", "no name"}},
    };
    const HmacSha256 signer(docSecret);
    for (const BinanceLive::Params& p : cases) {
        ReqText text;
        BinanceLive::addWsParams(text, ReqParamViews(p), signer);
        EXPECT_EQ(text.str(), tree(p, signer));
        EXPECT_EQ(BinanceLive::wsParams(p, signer).dump(), tree(p, signer));
    }
}

// Stops: each kind falls back to the next only when the exchange refused it.
TEST_F(BinanceLiveTest, StopsFallBackOnRefusalsOnly) {
    // For a futures stop the conditional endpoint comes first, with triggerPrice. When that is
    // refused, the plain order endpoint follows, with stopPrice.
    BinanceLive v("k", "s", false);
    const SymbolInfo fut = sym("BNF", "BTCUSDT", "BTC");
    const char* refused = R"({"code":-4120,"msg":"Order type not supported for this endpoint."})";
    reply("POST /fapi/v1/algoOrder", refused, 400);
    reply("POST /fapi/v1/order", R"({"orderId":5})");
    EXPECT_TRUE(v.stop(fut, false, 95, 0.5, true, 100));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query().rfind("algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=0.5&"
                                    "triggerPrice=95&workingType=CONTRACT_PRICE&reduceOnly=true&",
                                    0),
              0u);
    EXPECT_EQ(sent[1].query().rfind("symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=0.5&stopPrice=95&"
                                    "reduceOnly=true&recvWindow",
                                    0),
              0u);

    // Lost replies (no answer, a gateway error) end the call: no second stop.
    for (int status : {0, 502}) {
        sent.clear();
        replies["POST /fapi/v1/algoOrder"] = {{status, ""}};
        EXPECT_THROW(v.stop(fut, false, 95, 0.5, true, 100), LiveError) << status;
        EXPECT_EQ(to("/fapi/v1/order").size(), 0u) << status;
        sent.clear();
        EXPECT_THROW(v.placePositionStop(fut, false, 95, 0.5, 100), LiveError) << status;
        EXPECT_EQ(sent.size(), 1u) << status;
    }

    // The whole-position chain refused twice: a reduce-only stop for the quantity.
    replies.clear();
    // The script below has two replies for one key, so the count must start at zero. With the old
    // count the first request would already get the accepting reply.
    served.clear();
    sent.clear();
    reply("POST /fapi/v1/algoOrder", refused, 400);
    reply("POST /fapi/v1/algoOrder", R"({"algoId":9})");
    reply("POST /fapi/v1/order", refused, 400);
    // Three steps: a conditional stop that closes the position is refused, the same as a plain
    // order is refused, and a conditional one with a fixed quantity is accepted. That last one
    // does not follow the position's size, hence wholePosition is false.
    PositionStop ps = v.placePositionStop(fut, false, 95, 0.5, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].query().find("closePosition=true"), std::string::npos);
    EXPECT_NE(sent[1].query().find("closePosition=true"), std::string::npos);
    EXPECT_EQ(sent[1].path(), "/fapi/v1/order");
    EXPECT_NE(sent[2].query().find("quantity=0.5&triggerPrice=95&workingType=CONTRACT_PRICE&reduceOnly=true"),
              std::string::npos);

    // Aster futures: the closing plain stop first; spot takes a plain stop.
    BinanceLive aster("k", "s", true);
    sent.clear();
    replies["POST /fapi/v1/order"] = {{200, R"({"orderId":6})"}};
    ps = aster.placePositionStop(sym("ASF", "BTCUSDT", "BTC"), true, 105, 1, 100);
    // One request is enough here: the stop closes the whole position and so carries no quantity.
    EXPECT_TRUE(ps.placed && ps.wholePosition);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query().rfind("symbol=BTCUSDT&side=BUY&type=STOP_MARKET&stopPrice=105&closePosition=true&", 0),
              0u);

    // Aster spot: a refusal leaves the stop to the program; a lost reply raises.
    const SymbolInfo ass = sym("ASS", "BTCUSDT", "BTC");
    reply("POST /api/v1/order", refused, 400);
    // False says that the exchange took no stop, and the caller has to watch the price itself. An
    // exception says that nobody knows whether it did.
    EXPECT_FALSE(aster.stop(ass, false, 95, 1, false, 100));
    replies["POST /api/v1/order"] = {{0, ""}};
    EXPECT_THROW(aster.stop(ass, false, 95, 1, false, 100), LiveError);
    EXPECT_THROW(aster.placePositionStop(ass, false, 95, 1, 100), LiveError);
    replies["POST /api/v1/order"] = {{400, refused}};
    ps = aster.placePositionStop(ass, false, 95, 1, 100);
    EXPECT_FALSE(ps.placed);
    replies["POST /api/v1/order"] = {{200, R"({"orderId":1})"}};
    ps = aster.placePositionStop(ass, false, 95, 1, 100);
    EXPECT_TRUE(ps.placed);
    // A spot stop is for a fixed quantity, so it never counts as covering the whole position.
    EXPECT_FALSE(ps.wholePosition);
    EXPECT_EQ(sent.back().query().find("reduceOnly"), std::string::npos);

    reply("POST /api/v3/order", R"({"orderId":2})");
    // The reduce-only wish is passed as true but does not reach the query, as with spot limit
    // orders.
    EXPECT_TRUE(v.stop(sym("BNS", "BTCUSDT", "BTC"), true, 105, 1, true, 100));
    EXPECT_EQ(sent.back().query().rfind("symbol=BTCUSDT&side=BUY&type=STOP_LOSS&quantity=1&stopPrice=105&recvWindow",
                                        0),
              0u);
    sent.clear();
    // MEXC spot gets no stop order at all: the answer is false without a request.
    EXPECT_FALSE(BinanceLive("k", "s", false, true).stop(sym("MXS", "BTCUSDT", "BTC"), true, 105, 1, false, 100));
    EXPECT_TRUE(sent.empty());
}

// An order channel as the connector sees it: scripted replies by request.
struct FakeChannel : lv::WsRpc {
    // Grows together with ids, so the same index in both belongs to one call.
    std::vector<std::string> requests;
    std::vector<std::string> ids;
    // Left unset, call() returns an empty text, which the connector takes as a channel that is
    // down.
    std::function<std::string(const J& request)> answer;
    std::string call(const std::string& id, const std::string& request, int32_t) override {
        // Recorded before the answer is made, so a request whose answer throws can still be
        // inspected.
        ids.push_back(id);
        requests.push_back(request);
        return answer ? answer(J::parse(request)) : std::string();
    }
};

// Adds the order socket to the REST fixture. Both market kinds get the same fake channel, so
// requests is one common list, and specs shows how often and for which address a channel was asked
// for.
class BinanceSocketTest : public BinanceLiveTest {
protected:
    std::vector<WsRpcSpec> specs;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    void SetUp() override {
        // The base goes first so that the clock and REST hooks stand before a channel can be
        // opened. TearDown goes the other way round.
        BinanceLiveTest::SetUp();
        wsRpcHooks() = [this](const WsRpcSpec& asked) {
            specs.push_back(asked);
            return channel;
        };
    }
    void TearDown() override {
        wsRpcHooks() = nullptr;
        BinanceLiveTest::TearDown();
    }
};

// Walks through the channel's states in turn: answering, garbled, refusing, silent and down. Only
// the last one lets an order go over REST, since in the others the exchange may have seen it.
TEST_F(BinanceSocketTest, OrdersGoOverTheSocketWhileItAnswers) {
    BinanceLive v("api-key", "s", false);
    const SymbolInfo fut = sym("BNF", "BTCUSDT", "BTC");
    reply("GET /fapi/v1/openOrders", "[]");
    reply("GET /fapi/v1/openAlgoOrders", "[]");
    reply("GET /api/v3/openOrders", "[]");
    v.openOrders(fut);
    ASSERT_EQ(specs.size(), 1u) << "a signed read opens the channel ahead of the first order";
    EXPECT_EQ(specs[0].url, "wss://ws-fapi.binance.com:443/ws-fapi/v1");
    EXPECT_EQ(specs[0].replyId(J::parse(R"({"id":"123","status":200})")), "123");
    // A reply without a usable id gives an empty text, which matches no request.
    EXPECT_EQ(specs[0].replyId(J::parse(R"({"id":null})")), "");
    v.openOrders(sym("BNS", "BTCUSDT", "BTC"));
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[1].url, "wss://ws-api.binance.com:443/ws-api/v3");
    v.openOrders(fut);
    EXPECT_EQ(specs.size(), 2u) << "one channel per market kind";

    // Echoes the request's id, as the exchange does, so that the reply can be matched to its call.
    channel->answer = [](const J& r) {
        return R"({"id":")" + r.get("id").str() + R"(","status":200,"result":{"orderId":325078477,"symbol":"BTCUSDT"}})";
    };
    sent.clear();
    v.limit(fut, true, 100, 0.5, true);
    EXPECT_EQ(v.lastOrderId, "325078477");
    EXPECT_TRUE(sent.empty()) << "nothing over REST";
    ASSERT_EQ(channel->requests.size(), 1u);
    const J req = J::parse(channel->requests[0]);
    EXPECT_EQ(req.get("id").str(), channel->ids[0]);
    EXPECT_EQ(req.get("method").str(), "order.place");
    std::vector<std::string> names;
    req.get("params").each([&](const std::string& k, const J&) { names.push_back(k); });
    EXPECT_EQ(names, (std::vector<std::string>{"apiKey", "price", "quantity", "recvWindow", "reduceOnly", "side",
                                               "symbol", "timeInForce", "timestamp", "type", "signature"}));
    // The kind is checked as well as the value, because the text "10000" in quotes would read the
    // same through str().
    EXPECT_EQ(req.get("params").get("recvWindow").kind, J::numKind);
    EXPECT_EQ(req.get("params").get("apiKey").str(), "api-key");

    UOrder o;
    o.id = "77";
    v.cancel(fut, o);
    const J cancel = J::parse(channel->requests[1]);
    EXPECT_EQ(cancel.get("method").str(), "order.cancel");
    EXPECT_EQ(cancel.get("params").get("orderId").kind, J::numKind);
    o.id = "algo:12345";
    reply("DELETE /fapi/v1/algoOrder", R"({"algoId":12345})");
    v.cancel(fut, o);
    EXPECT_EQ(channel->requests.size(), 2u);
    ASSERT_EQ(sent.size(), 1u) << "conditional cancels go over REST";
    EXPECT_EQ(sent[0].query().rfind("algoId=12345&", 0), 0u);

    // The whole request text, byte for byte: its id, the method, the sorted
    // parameters with their signature.
    const std::string signedPart = "apiKey=api-key&price=100&quantity=0.5&recvWindow=10000&reduceOnly=true&side=BUY&"
                                   "symbol=BTCUSDT&timeInForce=GTC&timestamp=1700000000000&type=LIMIT";
    // The expected signature is taken over the sorted name=value text, while the JSON carries the
    // same values with their types. reduceOnly is the text "true", not a JSON boolean.
    EXPECT_EQ(channel->requests[0],
              "{\"id\":\"" + channel->ids[0] +
                  "\",\"method\":\"order.place\",\"params\":{\"apiKey\":\"api-key\",\"price\":\"100\",\"quantity\":"
                  "\"0.5\",\"recvWindow\":10000,\"reduceOnly\":\"true\",\"side\":\"BUY\",\"symbol\":\"BTCUSDT\","
                  "\"timeInForce\":\"GTC\",\"timestamp\":1700000000000,\"type\":\"LIMIT\",\"signature\":\"" +
                  hmacSha256Hex("s", signedPart) + "\"}}");
    EXPECT_EQ(channel->requests[1],
              "{\"id\":\"" + channel->ids[1] +
                  "\",\"method\":\"order.cancel\",\"params\":{\"apiKey\":\"api-key\",\"orderId\":77,"
                  "\"recvWindow\":10000,\"symbol\":\"BTCUSDT\",\"timestamp\":1700000000000,\"signature\":\"" +
                  hmacSha256Hex("s", "apiKey=api-key&orderId=77&recvWindow=10000&symbol=BTCUSDT&timestamp=1700000000000") +
                  "\"}}");

    // The result as compact JSON, whatever blanks the reply has; a status
    // given as a numeric text counts as the number.
    channel->answer = [](const J& r) {
        return "{ \"id\" : \"" + r.get("id").str() +
               "\", \"status\" : \"200\", \"result\" : { \"orderId\" : 9007199254740993 , \"symbol\" : \"BTC\" } }";
    };
    v.limit(fut, true, 100, 0.5, true);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would end in 2. The id must
    // therefore travel as an integer or as text all the way.
    EXPECT_EQ(v.lastOrderId, "9007199254740993");
    EXPECT_EQ(v.wsCall(fut.market, true, {{"symbol", "BTCUSDT"}}), "{\"orderId\":9007199254740993,\"symbol\":\"BTC\"}");
    // A damaged reply is an error that says what came.
    channel->answer = [](const J&) { return std::string("{\"status\":20"); };
    try {
        v.limit(fut, true, 100, 0.5, true);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        // No status could be read from the cut-off text, so it shows as 0, followed by the raw
        // reply.
        EXPECT_STREQ(e.what(), "HTTP 0: {\"status\":20");
    }
    ASSERT_GE(channel->requests.size(), 4u);
    channel->requests.resize(2);
    channel->ids.resize(2);

    // A refusal on the socket is the call's error and nothing goes over REST.
    channel->answer = [](const J& r) {
        return R"({"id":")" + r.get("id").str() +
               R"(","status":400,"error":{"code":-2010,"msg":"Account has insufficient balance for requested action."}})";
    };
    sent.clear();
    try {
        v.limit(fut, true, 100, 0.5, false);
        ADD_FAILURE() << "no error";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Account has insufficient balance for requested action.");
    }
    // The exchange has decided, so the same order over REST would be a second attempt at something
    // already refused.
    EXPECT_TRUE(sent.empty());

    // No reply within the time-out: raised, never repeated over REST; the
    // position stop ends there too.
    channel->answer = [](const J&) -> std::string {
        throw LiveError("нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    };
    EXPECT_THROW(v.market(fut, false, 0.1, true, 100), LiveError);
    EXPECT_TRUE(sent.empty());
    reply("POST /fapi/v1/algoOrder", R"({"code":-4120,"msg":"refused"})", 400);
    EXPECT_THROW(v.placePositionStop(fut, false, 95, 0.5, 100), LiveError);
    // The conditional stop goes over REST and is refused, which is the one request counted. The
    // plain closing stop then takes the socket and gets no answer, and there the chain stops.
    EXPECT_EQ(sent.size(), 1u) << "the lost closing stop is not followed by a reduce-only one";

    // A channel that is down: REST.
    channel->answer = nullptr;
    sent.clear();
    reply("POST /fapi/v1/order", R"({"orderId":8})");
    v.limit(fut, false, 120, 1, false);
    EXPECT_EQ(v.lastOrderId, "8");
    EXPECT_EQ(sent.size(), 1u);

    // Aster has no order socket.
    BinanceLive aster("k", "s", true);
    reply("GET /fapi/v2/balance", "[]");
    // A signed read opens the channel on Binance, as shown at the start. Here the number of
    // channels stays at 2.
    aster.balance(mkt("ASF"));
    EXPECT_EQ(specs.size(), 2u);
}

}  // namespace
