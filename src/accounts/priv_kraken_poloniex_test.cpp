// The private streams of Kraken and Poloniex: the sockets privSpec builds,
// the handlers' verdicts, and what the parsers write from the exchanges'
// documented messages into the socket-fed state, the Kraken order cache and
// the Kraken fill store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "accounts/priv_sockets.h"
#include "core/json.h"
#include "core/symbols.h"
#include "fast_slot_text.h"
#include "list_replies.h"
#include "rest_script.h"
#include "venues/kraken_fills.h"
#include "venues/kraken_live.h"
#include "venues/poloniex_live.h"

namespace {

struct Call {
    int verdict = 0;
    std::string note;
    std::vector<std::string> sent;
};

// Both markets start empty on a pinned clock with a small Kraken catalogue,
// an empty order cache and fill store, and leave them so.
class KrakenPoloniex : public RestScript {
protected:
    KrakenPoloniex() : RestScript("/0/public/Time", [](std::int64_t) { return std::string("{}"); }) {}

    FastModel& f = fastModel();
    static constexpr std::int64_t nowMs = 1'700'000'000'000;
    std::function<std::string(const std::string&)> savedPairs;
    const Exch krs = marketOfCode("KRS"), pls = marketOfCode("PLS");

    void SetUp() override {
        RestScript::SetUp();
        savedPairs = krakenPairHook;
        krakenPairHook = [](const std::string& pair) {
            if (pair == "BTC/USD" || pair == "XBT/USD") return std::string("XBTUSD");
            if (pair == "ETH/USD") return std::string("ETHUSD");
            return std::string();
        };
        f.clock = [] { return nowMs; };
        clearAll();
    }
    void TearDown() override {
        clearAll();
        f.clock = nullptr;
        krakenPairHook = savedPairs;
        RestScript::TearDown();
    }
    void clearAll() {
        {
            std::lock_guard<std::mutex> lock(f.mu);
            f.slots[krs] = FastSlot{};
            f.slots[pls] = FastSlot{};
        }
        {
            std::lock_guard<std::mutex> lock(krakenOrderCache().mu);
            krakenOrderCache().orders.clear();
        }
        std::lock_guard<std::mutex> lock(krakenFills().mu);
        krakenFills().byPair.clear();
    }
    void list(Exch m, const std::string& symbol) { f.reconcile(m, symbol, {}, nowMs); }

    bool listed(Exch m, const std::string& symbol) {
        std::lock_guard<std::mutex> lock(f.mu);
        return f.slots[m].listedAt.count(symbol) > 0;
    }
    std::size_t cached() {
        std::lock_guard<std::mutex> lock(krakenOrderCache().mu);
        return krakenOrderCache().orders.size();
    }
    static Call run(const PrivSock& s, std::string_view text) {
        Call c;
        c.verdict = s.handler(text, [&](const std::string& t) { c.sent.push_back(t); }, c.note);
        return c;
    }
    PrivSock krakenSock() {
        replies["POST /0/private/GetWebSocketsToken"] = {{200, R"({"error":[],"result":{"token":"TOK","expires":900}})"}};
        KrakenLive k("KEY", "c2VjcmV0");
        return privSpec(&k, krs).socks.at(0);
    }
    PrivSock poloniexSock() {
        PoloniexLive p("KEY", "SECRET");
        return privSpec(&p, pls).socks.at(0);
    }
    // The message through the Kraken stream's parsers as its handler calls them.
    void kraken(const std::string& text) {
        const J msg = J::parse(text);
        sparse::krakenTrades(msg);
        sparse::krakenSnapshotOrders(msg);
        if (msg.get("type").str() == "update" || msg.get("channel").str() == "balances") sparse::kraken(krs, msg);
    }
};

TEST_F(KrakenPoloniex, KrakenSubscribesBothChannelsWithTheConnectorsToken) {
    const PrivSock s = krakenSock();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path(), "/0/private/GetWebSocketsToken");
    EXPECT_EQ(s.url, "wss://ws-auth.kraken.com/v2");
    EXPECT_EQ(s.opening, (std::vector<std::string>{
                             R"({"method":"subscribe","params":{"channel":"executions","token":"TOK",)"
                             R"("snap_orders":true,"snap_trades":true}})",
                             R"({"method":"subscribe","params":{"channel":"balances","token":"TOK","snapshot":true}})"}));
    EXPECT_EQ(s.pingText, R"({"method":"ping"})");
    EXPECT_EQ(s.pingMs, 30000);
    KrakenLive k("KEY", "c2VjcmV0");
    EXPECT_TRUE(privSpec(&k, marketOfCode("BNF")).socks.empty());
}

TEST_F(KrakenPoloniex, KrakenWithoutASocketTokenRaises) {
    replies["POST /0/private/GetWebSocketsToken"] = {{200, R"({"error":[],"result":{}})"}};
    KrakenLive k("KEY", "c2VjcmV0");
    try {
        privSpec(&k, krs);
        FAIL();
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "Kraken: нет токена сокета");
    }
    replies["POST /0/private/GetWebSocketsToken"] = {{200, R"({"error":["EAPI:Invalid key"]})"}};
    EXPECT_THROW(privSpec(&k, krs), LiveError);
}

TEST_F(KrakenPoloniex, KrakenHandlerVerdicts) {
    const PrivSock s = krakenSock();
    const Call refused = run(s, privateFixture("KR/subscribe_refused.json"));
    EXPECT_EQ(refused.verdict, -1);
    EXPECT_EQ(refused.note, "Kraken: EAccount:Invalid permissions");
    EXPECT_EQ(run(s, R"({"method":"subscribe","result":{"channel":"executions"},"success":true})").verdict, 0);
    EXPECT_EQ(run(s, R"({"method":"subscribe","success":"no"})").verdict, 0);
    EXPECT_EQ(run(s, R"({"channel":"heartbeat"})").verdict, 0);
    EXPECT_EQ(run(s, R"({"method":"pong","req_id":42})").verdict, 0);
    EXPECT_EQ(run(s, R"({"channel":"status","type":"update","data":[{"system":"online"}]})").verdict, 0);

    // A snapshot feeds only the order cache and the fill store.
    list(krs, "ETHUSD");
    EXPECT_EQ(run(s, privateFixture("KR/executions_snapshot.json")).verdict, 0);
    EXPECT_EQ(slotText(krs), "");
    EXPECT_EQ(cached(), 1u);
    EXPECT_EQ(krakenStoredFills("ETH/USD", 0).size(), 1u);
    // Balances are taken from the snapshot on.
    EXPECT_EQ(run(s, privateFixture("KR/balances_snapshot.json")).verdict, 0);
    EXPECT_EQ(slotText(krs), "b BTC 1.2; b MATIC 300; b USD 80595.4943");
    EXPECT_EQ(run(s, privateFixture("KR/balances_update.json")).verdict, 1);
    EXPECT_EQ(slotText(krs), "b BTC 1.2; b MATIC 300; b USD 80727.7943");
    list(krs, "XBTUSD");
    EXPECT_EQ(run(s, privateFixture("KR/executions_pending_new.json")).verdict, 1);
    EXPECT_EQ(slotText(krs), "o XBTUSD OK4GJX-KSTLS-7DZZO5 S 26500 0.005; b BTC 1.2; b MATIC 300; b USD 80727.7943");
}

TEST_F(KrakenPoloniex, AKrakenOrderIsCompletedFromTheCacheUntilItIsFilled) {
    // The pending order arrives before its list is complete: only the cache keeps it.
    kraken(privateFixture("KR/executions_pending_new.json"));
    EXPECT_EQ(slotText(krs), "");
    list(krs, "XBTUSD");
    kraken(privateFixture("KR/executions_new.json"));
    EXPECT_EQ(slotText(krs), "o XBTUSD OK4GJX-KSTLS-7DZZO5 S 26500 0.005");
    kraken(privateFixture("KR/executions_trade.json"));
    EXPECT_EQ(slotText(krs), "f XBTUSD S 26500 0.005 " + std::to_string(nowMs));
    EXPECT_EQ(cached(), 0u);
    // Nothing is cached any more: a bare update names no pair and writes nothing.
    kraken(privateFixture("KR/executions_new.json"));
    EXPECT_EQ(slotText(krs), "f XBTUSD S 26500 0.005 " + std::to_string(nowMs));
    const std::vector<OwnFill> stored = krakenStoredFills("BTC/USD", 0);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].timeMs, 1695378786201);
    EXPECT_FALSE(stored[0].buy);
    EXPECT_EQ(stored[0].fee, 0.2);
}

TEST_F(KrakenPoloniex, KrakenExecutionEdges) {
    list(krs, "XBTUSD");
    list(krs, "ETHUSD");
    // A stop order only unlists its symbol; a pair outside the catalogue is skipped.
    kraken(R"({"channel":"executions","type":"update","data":[
        {"order_id":"S1","symbol":"BTC/USD","side":"buy","order_type":"stop-loss","order_qty":1,"limit_price":1,
         "order_status":"new","exec_type":"new"},
        {"order_id":"D1","symbol":"DOT/EUR","side":"buy","order_type":"limit","order_qty":1,"limit_price":1,
         "order_status":"new","exec_type":"new"},
        {"order_id":"E1","symbol":"ETH/USD","side":"buy","order_type":"take-profit-limit","order_status":"new"},
        {"order_id":"","symbol":"ETH/USD","side":"buy","order_type":"limit","order_qty":1,"order_status":"new"}]})");
    EXPECT_FALSE(listed(krs, "XBTUSD"));
    EXPECT_FALSE(listed(krs, "ETHUSD"));
    EXPECT_EQ(slotText(krs), "");
    // A partly filled order leaves order_qty - cum_qty; a canceled one goes.
    list(krs, "ETHUSD");
    kraken(R"({"channel":"executions","type":"update","data":[{"order_id":"O2","symbol":"ETH/USD","side":"buy",
        "order_type":"limit","order_qty":"2","cum_qty":"0.5","limit_price":"1500.5","order_status":"partially_filled",
        "exec_type":"trade","last_qty":"0.5","last_price":"1500.5","timestamp":"2023-09-21T09:00:00Z"}]})");
    EXPECT_EQ(slotText(krs), "o ETHUSD O2 B 1500.5 1.5; f ETHUSD B 1500.5 0.5 " + std::to_string(nowMs));
    kraken(R"({"channel":"executions","type":"update","data":[{"order_id":"O2","exec_type":"canceled",
        "order_status":"canceled"}]})");
    EXPECT_EQ(slotText(krs), "f ETHUSD B 1500.5 0.5 " + std::to_string(nowMs));
}

TEST_F(KrakenPoloniex, TheKrakenFillStoreCountsFeesInQuoteMoneyAndKeepsItsBounds) {
    struct Case {
        const char* fees;
        double fee;
    } cases[] = {
        {R"([{"asset":"USD","qty":0.5},{"asset":"BTC","qty":0.00001}])", 1.0},
        {R"([{"asset":"XBT","qty":-0.00002}])", 1.0},
        {R"([{"asset":"USDT","qty":"0.25"},{"asset":"BUSD","qty":0.25}])", 0.5},
        {R"([{"asset":"EUR","qty":3}])", 0},
        {R"("none")", 0},
    };
    std::int64_t second = 0;
    for (const Case& c : cases) {
        ++second;
        kraken(std::string(R"({"channel":"executions","type":"update","data":[{"exec_type":"trade","order_id":"F",)") +
               R"("symbol":"BTC/USD","side":"buy","last_qty":0.1,"last_price":50000,"timestamp":"2023-09-22T10:33:0)" +
               std::to_string(second) + R"(.5Z","order_status":"filled","fees":)" + c.fees + "}]}");
        const std::vector<OwnFill> stored = krakenStoredFills("BTC/USD", 0);
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(second)) << c.fees;
        EXPECT_NEAR(stored.back().fee, c.fee, 1e-9) << c.fees;
        EXPECT_EQ(stored.back().timeMs, 1695378780000 + second * 1000 + 500) << c.fees;
    }
    // The same execution again is a duplicate; a time that does not read is 0.
    KrakenFillStore& store = krakenFills();
    OwnFill dup = krakenStoredFills("BTC/USD", 0).back();
    {
        std::lock_guard<std::mutex> lock(store.mu);
        EXPECT_FALSE(store.addLocked("BTC/USD", dup));
    }
    kraken(R"({"channel":"executions","data":[{"exec_type":"trade","symbol":"BTC/USD","last_qty":1,"last_price":1,
        "timestamp":"2023-09-22"},{"exec_type":"trade","symbol":"BTCUSD","last_qty":1,"last_price":1}]})");
    EXPECT_EQ(krakenStoredFills("BTC/USD", 0).front().timeMs, 0);
    EXPECT_EQ(krakenStoredFills("BTC/USD", 1).size(), 5u);
    EXPECT_TRUE(krakenStoredFills("BTCUSD", 0).empty());
    EXPECT_EQ(krakenStoredFills("BTC/USD", 1695378783000).size(), 3u);
    // One pair under its asset names old and new.
    EXPECT_EQ(krakenStoredFills("XBT/USD", 1695378783000).size(), 3u);
    kraken(R"({"channel":"executions","data":[{"exec_type":"trade","symbol":"xbt/usd","last_qty":2,"last_price":2,
        "timestamp":"2023-09-22T10:34:00Z"}]})");
    EXPECT_EQ(krakenStoredFills("BTC/USD", 1695378783000).size(), 4u);
    // The newest 500 stay; the reader gets them oldest first.
    {
        std::lock_guard<std::mutex> lock(store.mu);
        for (int i = 0; i < 600; ++i) {
            OwnFill r;
            r.timeMs = 2'000'000'000'000 - i;
            r.price = 1;
            r.qty = 1;
            store.addLocked("ETH/USD", r);
        }
    }
    const std::vector<OwnFill> eth = krakenStoredFills("ETH/USD", 0);
    ASSERT_EQ(eth.size(), KrakenFillStore::maxPerPair);
    EXPECT_EQ(eth.front().timeMs, 2'000'000'000'000 - 499);
    EXPECT_EQ(eth.back().timeMs, 2'000'000'000'000);
}

TEST_F(KrakenPoloniex, TheKrakenOrderCacheEmptiesBeyondItsBound) {
    std::string data;
    for (int i = 0; i <= static_cast<int>(KrakenOrderCache::maxOrders); ++i)
        data += std::string(i ? "," : "") + R"({"order_id":"O)" + std::to_string(i) +
                R"(","symbol":"ETH/USD","side":"sell","order_type":"limit","order_qty":1,"limit_price":2000,)"
                R"("order_status":"new"})";
    list(krs, "ETHUSD");
    kraken(R"({"channel":"executions","type":"snapshot","data":[)" + data + "]}");
    EXPECT_EQ(cached(), 0u);
    kraken(R"({"channel":"executions","type":"update","data":[)" + data + "]}");
    EXPECT_EQ(cached(), 0u);
    // What was read stays.
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_EQ(f.slots[krs].orders["ETHUSD"].size(), KrakenOrderCache::maxOrders + 1);
}

TEST_F(KrakenPoloniex, KrakenBalances) {
    kraken(R"({"channel":"balances","type":"snapshot","data":[
        {"asset":"XBT","balance":6,"wallets":[{"type":"spot","balance":1.0},{"type":"earn","balance":5.0}]},
        {"asset":"xdg","balance":7,"wallets":[]},
        {"asset":"EUR","balance":8,"wallets":[{"type":"earn","balance":8}]},
        {"asset":"ETH","balance":2,"wallets":[{"balance":0.5},{"balance":0.25}]},
        {"asset":"","balance":1}]})");
    EXPECT_EQ(slotText(krs), "b BTC 1; b DOGE 7; b ETH 0.75; b EUR 8");
    kraken(R"({"channel":"balances","type":"update","data":[{"asset":"BTC","wallet_type":"earn","balance":9},
        {"asset":"ETH","wallet_type":"spot","amount":1},{"asset":"EUR","balance":"3.5"}]})");
    EXPECT_EQ(slotText(krs), "b BTC 1; b DOGE 7; b ETH 0.75; b EUR 3.5");
}

TEST_F(KrakenPoloniex, PoloniexLogsInSignedAndSubscribesOnlyAfterASuccessfulAuth) {
    const PrivSock s = poloniexSock();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(s.url, "wss://ws.poloniex.com/ws/private");
    EXPECT_EQ(s.opening, (std::vector<std::string>{
                             R"({"event":"subscribe","channel":["auth"],"params":{"key":"KEY",)"
                             R"("signTimestamp":"1700000000000","signature":"jT14R6T/t8CCZCi5uz50esF0UABooV1NHQgq1BJ/kZg=",)"
                             R"("signatureMethod":"HmacSHA256","signatureVersion":"2"}})"}));
    EXPECT_EQ(s.pingText, R"({"event":"ping"})");
    EXPECT_EQ(s.pingMs, 20000);
    const Call ok = run(s, privateFixture("PL/auth_success.json"));
    EXPECT_EQ(ok.verdict, 0);
    EXPECT_EQ(ok.sent, (std::vector<std::string>{
                           R"({"event":"subscribe","channel":["orders","balances"],"symbols":["all"]})"}));
    const Call failed = run(s, privateFixture("PL/auth_failed.json"));
    EXPECT_EQ(failed.verdict, -1);
    EXPECT_EQ(failed.note, "Poloniex: Authentication failed!");
    EXPECT_TRUE(failed.sent.empty());
    const Call error = run(s, R"({"event":"error","message":"Subscription failed"})");
    EXPECT_EQ(error.verdict, -1);
    EXPECT_EQ(error.note, "Poloniex: Subscription failed");
    EXPECT_EQ(run(s, R"({"event":"subscribe","channel":"orders","symbols":["all"]})").verdict, 0);
    EXPECT_EQ(run(s, R"({"event":"pong"})").verdict, 0);
    list(pls, "LINK_USDT");
    EXPECT_EQ(run(s, privateFixture("PL/orders_place.json")).verdict, 1);
    EXPECT_EQ(slotText(pls), "o LINK_USDT 32471407854219264 B 6.2 10");
    EXPECT_EQ(run(s, privateFixture("PL/orders_trade.json")).verdict, 1);
    EXPECT_EQ(slotText(pls), "o LINK_USDT 32471407854219264 B 6.2 6; f LINK_USDT B 6.2 4 1648708190123");
    EXPECT_EQ(run(s, privateFixture("PL/balances.json")).verdict, 1);
    EXPECT_EQ(slotText(pls), "o LINK_USDT 32471407854219264 B 6.2 6; f LINK_USDT B 6.2 4 1648708190123; b BTC 1e+10");
}

TEST_F(KrakenPoloniex, PoloniexEdges) {
    list(pls, "BTC_USDT");
    list(pls, "ETH_USDT");
    sparse::poloniex(pls, J::parse(R"({"channel":"orders","data":[
        {"symbol":"BTC_USDT","type":"STOP_LIMIT","side":"SELL","state":"NEW","orderId":"1","quantity":"1","price":"1"},
        {"symbol":"ETH_USDT","type":"LIMIT","side":"SELL","state":"FILLED","orderId":"2","quantity":"1",
         "filledQuantity":"1","price":"2000","eventType":"trade","tradeQty":"1","tradePrice":"2000","tradeTime":5},
        {"type":"LIMIT","side":"BUY","state":"NEW","orderId":"3","quantity":"1","price":"1"}]})"));
    EXPECT_FALSE(listed(pls, "BTC_USDT"));
    EXPECT_EQ(slotText(pls), "f ETH_USDT S 2000 1 5");
    sparse::poloniex(pls, J::parse(R"({"channel":"balances","data":[
        {"accountType":"FUTURES","currency":"USDT","available":"5","hold":"0"},
        {"currency":"USDT","available":"5","hold":"1.5"},{"accountType":"SPOT","currency":"","available":"1"}]})"));
    EXPECT_EQ(slotText(pls), "f ETH_USDT S 2000 1 5; b USDT 6.5");
}

TEST_F(KrakenPoloniex, BadFramesGiveZeroAndWriteNothing) {
    const PrivSock k = krakenSock(), p = poloniexSock();
    list(krs, "XBTUSD");
    list(pls, "BTC_USDT");
    const std::string huge(1 << 20, '[');
    const std::string binary("\x00\x01\xff\xfe", 4);
    // Frames without account data, or whose containers are of the wrong kind.
    const std::string idle[] = {
        "not json", binary, huge, "", "[1,2]", R"({"channel":"x.y"})",
        R"({"channel":"executions","type":"update","data":{"order_id":"X"}})",
        R"({"channel":"executions","type":"snapshot","data":"all"})",
        R"({"channel":"balances","type":"update","data":7})",
        R"({"channel":"orders","data":{"symbol":"BTC_USDT"}})",
        R"({"channel":7,"event":["error"],"data":[]})",
        R"({"method":"subscribe","success":null,"error":"x"})",
    };
    // Account frames whose elements are of the wrong kinds.
    const std::string broken[] = {
        R"({"channel":"executions","type":"update","data":[7,"x",null,{"order_id":{"a":1},"symbol":["BTC/USD"]}]})",
        R"({"channel":"executions","type":"update","data":[{"order_id":"Y","symbol":7,"order_qty":"1"}]})",
        R"({"channel":"balances","type":"update","data":[{"asset":7},{"asset":{}}]})",
        R"({"channel":"balances","type":"snapshot","data":[{"asset":["BTC"],"wallets":{"type":"spot"}}]})",
        R"({"channel":"orders","data":[{"symbol":{"s":1}},[1]]})",
        R"({"channel":"balances","data":[{"currency":{"x":1}}]})",
    };
    for (const PrivSock* s : {&k, &p}) {
        for (const std::string& text : idle) {
            const Call c = run(*s, text);
            EXPECT_EQ(c.verdict, 0) << s->url << " " << text.substr(0, 60);
            EXPECT_TRUE(c.sent.empty());
        }
        for (const std::string& text : broken) EXPECT_GE(run(*s, text).verdict, 0) << s->url << " " << text;
    }
    EXPECT_EQ(slotText(krs), "");
    EXPECT_EQ(slotText(pls), "");
    EXPECT_TRUE(listed(krs, "XBTUSD"));
    EXPECT_TRUE(listed(pls, "BTC_USDT"));
    EXPECT_TRUE(krakenStoredFills("BTC/USD", 0).empty());
}

}  // namespace
