// The private stream of each exchange as privSpec builds it: sockets, REST
// steps, signed logins and subscriptions, and the handlers' verdicts on the
// exchanges' documented frames.
#include "accounts/priv_sockets.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "marketdata/exchange_helpers.h"
#include "rest_script.h"
#include "list_replies.h"
#include "proto_rig.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
#include "venues/kraken_live.h"
#include "venues/kucoin_live.h"
#include "venues/mexc_live.h"
#include "venues/okx_live.h"

namespace {

Exch code(const char* c) {
    Exch m = -1;
    parseMarket(c, m);
    return m;
}

class PrivSpecTest : public RestScript {
protected:
    PrivSpecTest() : RestScript("/none", [](std::int64_t) { return std::string("{}"); }) {}
};

// What a handler sent and said.
struct Call {
    int verdict = 0;
    std::string note;
    std::vector<std::string> sent;
};
Call run(const PrivSock& s, std::string_view text) {
    Call c;
    c.verdict = s.handler(text, [&](const std::string& t) { c.sent.push_back(t); }, c.note);
    return c;
}

std::string path(const std::string& url) { return url.substr(url.find('/', url.find("//") + 2)); }

TEST_F(PrivSpecTest, ANullVenueAndAConnectorWithoutAStreamGiveNoSockets) {
    EXPECT_TRUE(privSpec(nullptr, code("BNF")).socks.empty());
    HtxLive h("k", "s");
    EXPECT_TRUE(privSpec(&h, code("HXF")).socks.empty());
    EXPECT_TRUE(privSpec(&h, code("HXS")).socks.empty());
    KrakenLive k("k", "c2VjcmV0");
    EXPECT_TRUE(privSpec(&k, code("KRF")).socks.empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(PrivSpecTest, ListenKeyStreamsOfBinanceFuturesAndAster) {
    replies["POST /fapi/v1/listenKey"] = {{200, R"({"listenKey":"LK1"})"}};
    replies["POST /api/v1/listenKey"] = {{200, R"({"listenKey":"LK2"})"}};
    replies["PUT /fapi/v1/listenKey"] = {{200, "{}"}};
    BinanceLive bn("APIKEY", "SECRET", false);
    const PrivSpec f = privSpec(&bn, code("BNF"));
    ASSERT_EQ(f.socks.size(), 2u);
    EXPECT_EQ(f.socks[0].url, "wss://fstream.binance.com/ws/LK1");
    EXPECT_EQ(f.socks[1].url, "wss://fstream.binance.com/private/ws/LK1");
    EXPECT_TRUE(f.socks[0].opening.empty());
    EXPECT_EQ(f.socks[0].pingMs, 0);
    EXPECT_EQ(f.keepAliveMs, 1800000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://fapi.binance.com/fapi/v1/listenKey");
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"X-MBX-APIKEY", "APIKEY"}}));
    EXPECT_EQ(sent[0].body, "");
    f.keepAlive();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(sent[1].url, "https://fapi.binance.com/fapi/v1/listenKey?listenKey=LK1");
    EXPECT_EQ(sent[1].headers, (HttpHeaders{{"X-MBX-APIKEY", "APIKEY"}}));

    BinanceLive as("AK", "AS", true);
    const PrivSpec af = privSpec(&as, code("ASF"));
    ASSERT_EQ(af.socks.size(), 1u);
    EXPECT_EQ(af.socks[0].url, "wss://fstream.asterdex.com/ws/LK1");
    const PrivSpec sp = privSpec(&as, code("ASS"));
    ASSERT_EQ(sp.socks.size(), 1u);
    EXPECT_EQ(sp.socks[0].url, "wss://sstream.asterdex.com/ws/LK2");
    EXPECT_EQ(sent.back().url, "https://sapi.asterdex.com/api/v1/listenKey");
}

TEST_F(PrivSpecTest, AListenKeyReplyWithoutAKeyOrARefusalThrows) {
    BinanceLive bn("K", "S", false);
    replies["POST /fapi/v1/listenKey"] = {{200, R"({"code":0})"}};
    try {
        privSpec(&bn, code("BNF"));
        FAIL();
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "нет listenKey");
    }
    replies["POST /fapi/v1/listenKey"] = {{401, R"({"code":-2015,"msg":"Invalid API-key"})"}};
    served.clear();
    EXPECT_THROW(privSpec(&bn, code("BNF")), LiveError);
}

TEST_F(PrivSpecTest, TheMexcSpotKeepAliveRenewsItsListenKeyWithASignedPut) {
    replies["PUT /api/v3/userDataStream"] = {{200, R"({"listenKey":"LK9"})"},
                                             {400, R"({"code":730001,"msg":"listenKey not found"})"}};
    const auto renew = mexcKeepAlive(std::make_shared<BinanceLive>("KEY", "SECRET", false, true), code("MXS"), "LK9");
    renew();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    const std::string q = "listenKey=LK9&recvWindow=10000&timestamp=1700000000000";
    EXPECT_EQ(sent[0].url, "https://api.mexc.com/api/v3/userDataStream?" + q + "&signature=" + hmacSha256Hex("SECRET", q));
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"X-MEXC-APIKEY", "KEY"}}));
    EXPECT_EQ(sent[0].body, "");
    EXPECT_THROW(renew(), LiveError);
}

TEST_F(PrivSpecTest, TheListenKeyHandlerPassesEventsAndReconnectsOnAnExpiredKey) {
    replies["POST /fapi/v1/listenKey"] = {{200, R"({"listenKey":"LK"})"}};
    BinanceLive bn("K", "S", false);
    const PrivSock s = privSpec(&bn, code("BNF")).socks.at(0);
    EXPECT_EQ(run(s, R"({"result":null,"id":1})").verdict, 0);
    EXPECT_EQ(run(s, "{}").verdict, 0);
    EXPECT_EQ(run(s, R"({"e":"ORDER_TRADE_UPDATE","E":1,"o":{"s":"BTCUSDT"}})").verdict, 1);
    EXPECT_EQ(run(s, R"({"e": broken)").verdict, 1);   // a parser failure still counts as data
    const Call expired = run(s, R"({"e":"listenKeyExpired","E":1576653824250,"listenKey":"LK"})");
    EXPECT_EQ(expired.verdict, -1);
    EXPECT_EQ(expired.note, "Binance: listenKeyExpired");
}

TEST_F(PrivSpecTest, BinanceSpotSubscribesOverTheWebSocketApiWithoutRest) {
    BinanceLive bn("KEY", "SECRET", false);
    const PrivSpec plan = privSpec(&bn, code("BNS"));
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://ws-api.binance.com/ws-api/v3");
    EXPECT_EQ(plan.keepAliveMs, 0);
    const std::string sig = hmacSha256Hex("SECRET", "apiKey=KEY&timestamp=1700000000000");
    ASSERT_EQ(s.opening.size(), 1u);
    EXPECT_EQ(s.opening[0], R"({"id":"1","method":"userDataStream.subscribe.signature","params":{"apiKey":"KEY",)"
                            R"("timestamp":1700000000000,"signature":")" + sig + "\"}}");
    const Call refused = run(s, R"({"id":"1","status":401,"error":{"code":-2015,"msg":"Invalid API-key."}})");
    EXPECT_EQ(refused.verdict, -1);
    EXPECT_EQ(refused.note, "Binance: Invalid API-key.");
    EXPECT_EQ(run(s, R"({"id":"1","status":200,"result":{}})").verdict, 0);
    EXPECT_EQ(run(s, R"({"subscriptionId":0,"event":{"e":"executionReport","s":"BTCUSDT"}})").verdict, 1);
    EXPECT_EQ(run(s, "not json").verdict, 0);
}

TEST_F(PrivSpecTest, BybitLogsInAndSubscribesOnASuccessfulAuth) {
    BybitLive by("KEY", "SECRET");
    const PrivSpec plan = privSpec(&by, code("BYF"));
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://stream.bybit.com/v5/private");
    EXPECT_EQ(s.pingText, R"({"op":"ping"})");
    EXPECT_EQ(s.pingMs, 20000);
    const std::string sig = hmacSha256Hex("SECRET", "GET/realtime1700000010000");
    EXPECT_EQ(s.opening, (std::vector<std::string>{R"({"op":"auth","args":["KEY",1700000010000,")" + sig + "\"]}"}));
    const Call ok = run(s, R"({"success":true,"ret_msg":"","op":"auth","conn_id":"c"})");
    EXPECT_EQ(ok.verdict, 0);
    EXPECT_EQ(ok.sent,
              (std::vector<std::string>{R"({"op":"subscribe","args":["order","execution","position","wallet"]})"}));
    const Call bad = run(s, R"({"success":false,"ret_msg":"Params Error","op":"auth","conn_id":"c"})");
    EXPECT_EQ(bad.verdict, -1);
    EXPECT_EQ(bad.note, "Bybit: Params Error");
    EXPECT_EQ(run(s, R"({"success":true,"ret_msg":"pong","op":"pong","conn_id":"c"})").verdict, 0);
    EXPECT_EQ(run(s, R"({"topic":"order","creationTime":1,"data":[]})").verdict, 1);
    EXPECT_EQ(run(s, "[\"topic\",\"data\"]").verdict, 0);
}

TEST_F(PrivSpecTest, OkxLogsInAndSubscribesOnceForACodeZero) {
    OkxLive ok("KEY", "SECRET", "PASS");
    const PrivSpec plan = privSpec(&ok, code("OKF"));
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://ws.okx.com/ws/v5/private");
    EXPECT_EQ(s.pingText, "ping");
    EXPECT_EQ(s.pingMs, 25000);
    EXPECT_EQ(s.opening, (std::vector<std::string>{okxWsLogin("KEY", "SECRET", "PASS")}));
    EXPECT_EQ(J::parse(s.opening[0]).get("args").at(0).get("sign").str(),
              OkxLive::sign("SECRET", "1700000000GET/users/self/verify"));
    EXPECT_EQ(run(s, "pong").verdict, 0);
    const std::string sub = R"({"op":"subscribe","args":[{"channel":"orders","instType":"ANY"},)"
                            R"({"channel":"positions","instType":"ANY"},{"channel":"orders-algo","instType":"ANY"},)"
                            R"({"channel":"account"}]})";
    for (const char* login : {R"({"event":"login","code":"0","msg":"","connId":"a"})",
                              R"({"event":"login","code":0,"msg":""})"}) {
        const Call c = run(s, login);
        EXPECT_EQ(c.verdict, 0);
        EXPECT_EQ(c.sent, (std::vector<std::string>{sub}));
    }
    const Call bad = run(s, R"({"event":"login","code":"60009","msg":"Login failed."})");
    EXPECT_EQ(bad.verdict, -1);
    EXPECT_EQ(bad.note, "OKX: Login failed.");
    EXPECT_TRUE(bad.sent.empty());
    EXPECT_EQ(run(s, R"({"event":"error","code":"60012","msg":"Invalid request"})").note, "OKX: Invalid request");
    EXPECT_EQ(run(s, R"({"arg":{"channel":"orders","instType":"ANY"},"data":[]})").verdict, 1);
    EXPECT_EQ(run(s, R"({"event":"subscribe","arg":{"channel":"orders"}})").verdict, 0);
}

TEST_F(PrivSpecTest, BitgetLogsInAndSendsItsStoredSubscription) {
    BitgetLive bg("KEY", "SECRET", "PASS");
    const PrivSpec plan = privSpec(&bg, code("BGF"));
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://ws.bitget.com/v2/ws/private");
    EXPECT_EQ(s.pingText, "ping");
    EXPECT_EQ(s.pingMs, 25000);
    EXPECT_EQ(s.opening, (std::vector<std::string>{
                             R"({"op":"login","args":[{"apiKey":"KEY","passphrase":"PASS","timestamp":"1700000000",)"
                             R"("sign":")" + BitgetLive::sign("SECRET", "1700000000GET/user/verify") + "\"}]}"}));
    const Call ok = run(s, R"({"event":"login","code":0,"msg":""})");
    EXPECT_EQ(ok.verdict, 0);
    EXPECT_EQ(ok.sent, (std::vector<std::string>{bitgetSubscribe(false)}));
    EXPECT_EQ(run(s, R"({"event":"login","code":30005,"msg":"Invalid sign"})").note, "Bitget: Invalid sign");
    EXPECT_EQ(run(s, R"({"event":"error","code":30001,"msg":"channel does not exist"})").verdict, -1);
    EXPECT_EQ(run(s, R"({"event":"error","code":40000,"msg":"x"})").verdict, 0);
    EXPECT_EQ(run(s, "pong").verdict, 0);
    EXPECT_EQ(run(s, R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES"},"data":[]})").verdict, 1);

    const J fut = J::parse(bitgetSubscribe(false)).get("args");
    ASSERT_EQ(fut.size(), 9u);
    EXPECT_EQ(fut.at(0).dump(), R"({"instType":"USDT-FUTURES","channel":"orders","instId":"default"})");
    EXPECT_EQ(fut.at(1).get("channel").str(), "orders-algo");
    EXPECT_EQ(fut.at(5).dump(), R"({"instType":"USDC-FUTURES","channel":"positions","instId":"default"})");
    EXPECT_EQ(fut.at(8).dump(), R"({"instType":"COIN-FUTURES","channel":"positions","instId":"default"})");
    EXPECT_EQ(bitgetSubscribe(true), R"({"op":"subscribe","args":[{"instType":"SPOT","channel":"orders",)"
                                     R"("instId":"default"},{"instType":"SPOT","channel":"account","coin":"default"}]})");
}

TEST_F(PrivSpecTest, GateSubscribesEachChannelSigned) {
    GateLive gt("KEY", "SECRET");
    const PrivSpec spot = privSpec(&gt, code("GTS"));
    ASSERT_EQ(spot.socks.size(), 1u);
    const PrivSock& s = spot.socks[0];
    EXPECT_EQ(s.url, "wss://api.gateio.ws/ws/v4/");
    EXPECT_EQ(s.pingText, R"({"time":0,"channel":"spot.ping"})");
    EXPECT_EQ(s.pingMs, 15000);
    ASSERT_EQ(s.opening.size(), 4u);
    const std::string sig = hmacSha512Hex("SECRET", "channel=spot.orders&event=subscribe&time=1700000000");
    EXPECT_EQ(s.opening[0], R"({"time":1700000000,"channel":"spot.orders","event":"subscribe","payload":["!all"],)"
                            R"("auth":{"method":"api_key","KEY":"KEY","SIGN":")" + sig + "\"}}");
    EXPECT_EQ(J::parse(s.opening[1]).get("payload").dump(), "[]");
    EXPECT_EQ(J::parse(s.opening[1]).get("channel").str(), "spot.balances");
    EXPECT_EQ(J::parse(s.opening[3]).get("channel").str(), "spot.usertrades");
    EXPECT_TRUE(sent.empty());

    EXPECT_EQ(run(s, R"({"time":1,"channel":"spot.orders","event":"subscribe","error":null,"result":{"status":"success"}})")
                  .verdict,
              0);
    const Call refused =
        run(s, R"({"time":1,"channel":"spot.orders","event":"subscribe","error":{"code":2,"message":"Invalid key"}})");
    EXPECT_EQ(refused.verdict, -1);
    EXPECT_EQ(refused.note, "Gate: Invalid key");

    replies["GET /api/v4/futures/usdt/accounts"] = {{200, R"({"user":12345,"currency":"USDT"})"}};
    const PrivSpec fut = privSpec(&gt, code("GTF"));
    ASSERT_EQ(fut.socks.size(), 1u);
    EXPECT_EQ(fut.socks[0].url, "wss://fx-ws.gateio.ws/v4/ws/usdt");
    ASSERT_EQ(fut.socks[0].opening.size(), 4u);
    const char* channels[] = {"futures.orders", "futures.positions", "futures.autoorders", "futures.usertrades"};
    for (int i = 0; i < 4; ++i) {
        const J f = J::parse(fut.socks[0].opening[i]);
        EXPECT_EQ(f.get("channel").str(), channels[i]);
        EXPECT_EQ(f.get("payload").dump(), R"(["12345","!all"])");
    }
}

TEST_F(PrivSpecTest, GatesTwoOrderSocketLoginsSignDifferentTextsInTheSameSecond) {
    const J spot = J::parse(gateWsLogin("KEY", "SECRET", "spot.login"));
    const J fut = J::parse(gateWsLogin("KEY", "SECRET", "futures.login"));
    EXPECT_EQ(spot.get("time").dump(), fut.get("time").dump());
    EXPECT_NE(spot.get("payload").get("signature").str(), fut.get("payload").get("signature").str());
    EXPECT_EQ(spot.get("payload").get("signature").str(), hmacSha512Hex("SECRET", "api\nspot.login\n\n1700000000"));
}

// ---- MEXC, BingX, KuCoin --------------------------------------------------------------

TEST_F(PrivSpecTest, MexcFuturesLogsInSignedAndJudgesItsPushes) {
    MexcLive mx("KEY", "SECRET");
    const PrivSpec plan = privSpec(&mx, code("MXF"));
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://contract.mexc.com/edge");
    EXPECT_EQ(s.pingText, R"({"method":"ping"})");
    EXPECT_EQ(s.pingMs, 15000);
    EXPECT_EQ(plan.keepAliveMs, 0);
    EXPECT_EQ(s.opening, (std::vector<std::string>{R"({"method":"login","param":{"apiKey":"KEY",)"
                                                   R"("reqTime":"1700000000000","signature":")" +
                                                   hmacSha256Hex("SECRET", "KEY1700000000000") + "\"}}"}));
    EXPECT_EQ(run(s, testlists::fixtureText("private/MX/fut_login_ok.json")).verdict, 0);
    for (const char* refused : {R"({"channel":"rs.login","data":"fail","ts":1})", R"({"channel":"rs.login"})",
                                R"({"channel":"rs.login","data":{"success":true}})"}) {
        const Call c = run(s, refused);
        EXPECT_EQ(c.verdict, -1) << refused;
        EXPECT_EQ(c.note, "MEXC: вход не выполнен");
    }
    EXPECT_EQ(run(s, R"({"channel":"pong","data":1700000000000})").verdict, 0);
    EXPECT_EQ(run(s, R"({"channel":"push.personal.asset","data":{"currency":"USDT"}})").verdict, 1);
}

TEST_F(PrivSpecTest, MexcFuturesOrderPushesKeepTheConnectorsOrderCache) {
    MexcLive mx("KEY", "SECRET");
    const PrivSock s = privSpec(&mx, code("MXF")).socks.at(0);
    SockOrders& cache = *mx.sockOrders();
    cache.replace("ETH_USDT", {}, now, 0.01);
    cache.replace("BTC_USDT", {}, now, 0.0001);
    auto order = [](const char* symbol, int state) {
        return std::string(R"({"channel":"push.personal.order","data":{"symbol":")") + symbol +
               R"(","orderId":102067003631907840,"state":)" + std::to_string(state) +
               R"(,"vol":10,"dealVol":4,"side":1,"price":2000}})";
    };
    std::vector<UOrder> out;
    EXPECT_EQ(run(s, order("ETH_USDT", 2)).verdict, 1);
    ASSERT_TRUE(cache.recent("ETH_USDT", now, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, "102067003631907840");
    EXPECT_TRUE(out[0].buy);
    EXPECT_DOUBLE_EQ(out[0].price, 2000);
    EXPECT_DOUBLE_EQ(out[0].qty, 0.06);
    // A damaged number leaves the cached order as it was.
    for (const char* field : {R"("state":true)", R"("side":"x")", R"("vol":{})", R"("price":1e400)"}) {
        SCOPED_TRACE(field);
        std::string damaged = order("ETH_USDT", 2);
        const std::string key = std::string(field).substr(0, std::string(field).find(':') + 1);
        const std::size_t at = damaged.find(key);
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at, damaged.find_first_of(",}", at) - at, field);
        EXPECT_EQ(run(s, damaged).verdict, 1);
        ASSERT_TRUE(cache.recent("ETH_USDT", now, out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_DOUBLE_EQ(out[0].qty, 0.06);
        EXPECT_DOUBLE_EQ(out[0].price, 2000);
        EXPECT_TRUE(out[0].buy);
    }
    EXPECT_EQ(run(s, order("ETH_USDT", 3)).verdict, 1);
    ASSERT_TRUE(cache.recent("ETH_USDT", now, out));
    EXPECT_TRUE(out.empty());
    // No contract size recorded: the symbol is read again over REST.
    EXPECT_EQ(run(s, order("SOL_USDT", 2)).verdict, 1);
    EXPECT_FALSE(cache.recent("SOL_USDT", now, out));
    cache.replace("SOL_USDT", {}, now, 0);
    EXPECT_EQ(run(s, order("SOL_USDT", 2)).verdict, 1);
    EXPECT_FALSE(cache.recent("SOL_USDT", now, out));
    EXPECT_TRUE(cache.recent("BTC_USDT", now, out));
    EXPECT_EQ(run(s, testlists::fixtureText("private/MX/fut_plan_order.json")).verdict, 1);
    EXPECT_FALSE(cache.recent("BTC_USDT", now, out));   // "push.personal.plan.order": a plan order
    cache.replace("BTC_USDT", {}, now, 0.0001);
    EXPECT_EQ(run(s, R"({"channel":"push.personal.plan","data":{"symbol":"BTC_USDT"}})").verdict, 1);
    EXPECT_FALSE(cache.recent("BTC_USDT", now, out));
    cache.replace("BTC_USDT", {}, now, 0.0001);
    EXPECT_EQ(run(s, R"({"channel":"push.personal.stop.order","data":{"symbol":"BTC_USDT"}})").verdict, 1);
    EXPECT_FALSE(cache.recent("BTC_USDT", now, out));
    cache.replace("BTC_USDT", {}, now, 0.0001);
    EXPECT_EQ(run(s, R"({"channel":"push.personal.stop","data":{"symbol":""}})").verdict, 1);
    EXPECT_FALSE(cache.recent("BTC_USDT", now, out));   // an empty symbol unlists every one
    EXPECT_FALSE(cache.recent("ETH_USDT", now, out));
}

TEST_F(PrivSpecTest, MexcSpotListensOnASignedListenKeyWithItsThreeChannels) {
    replies["POST /api/v3/userDataStream"] = {{200, R"({"listenKey":"pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1"})"}};
    replies["PUT /api/v3/userDataStream"] = {{200, "{}"}};
    MexcLive mx("mx0aBYs33eIilxBWC5", "45d0b3c26f2644f19bfb98b07741b2f5");
    const PrivSpec plan = privSpec(&mx, code("MXS"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path(), "/api/v3/userDataStream");
    EXPECT_EQ(sent[0].host(), "api.mexc.com");
    const std::string q = "recvWindow=10000&timestamp=1700000000000";
    EXPECT_EQ(sent[0].query(), q + "&signature=" + hmacSha256Hex("45d0b3c26f2644f19bfb98b07741b2f5", q));
    EXPECT_EQ(sent[0].header("X-MEXC-APIKEY"), "mx0aBYs33eIilxBWC5");
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://wbs-api.mexc.com/ws?listenKey=pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1");
    EXPECT_EQ(s.opening, (std::vector<std::string>{
                             R"({"method":"SUBSCRIPTION","params":["spot@private.account.v3.api.pb",)"
                             R"("spot@private.deals.v3.api.pb","spot@private.orders.v3.api.pb"]})"}));
    EXPECT_EQ(s.pingText, R"({"method":"PING"})");
    EXPECT_EQ(s.pingMs, 20000);
    EXPECT_EQ(plan.keepAliveMs, 1800000);
    plan.keepAlive();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(sent[1].path(), "/api/v3/userDataStream");
    EXPECT_EQ(sent[1].query().rfind("listenKey=pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1&recvWindow=", 0), 0u);
    EXPECT_EQ(sent[1].header("X-MEXC-APIKEY"), "mx0aBYs33eIilxBWC5");

    EXPECT_EQ(run(s, R"({"id":0,"code":0,"msg":"spot@private.orders.v3.api.pb"})").verdict, 0);
    EXPECT_EQ(run(s, "").verdict, 0);
    EXPECT_EQ(run(s, std::string("\x0a\x1dspot@private.orders.v3.api.pb\x1a\x07" "BTCUSDT", 40)).verdict, 1);

    // The BinanceLive inside the connector takes the same path.
    const PrivSpec again = privSpec(&mx.spotVenue(), code("MXS"));
    EXPECT_EQ(again.socks.at(0).url, s.url);
    replies["POST /api/v3/userDataStream"] = {{200, R"({"listenKey":""})"}};
    try {
        privSpec(&mx, code("MXS"));
        FAIL();
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "MEXC: нет listenKey");
    }
}

TEST_F(PrivSpecTest, BingxTakesAnUnsignedListenKeyForEitherSocket) {
    replies["POST /openApi/user/auth/userDataStream"] = {
        {200, testlists::fixtureText("private/BX/start_user_stream.json")}};
    replies["PUT /openApi/user/auth/userDataStream"] = {{200, "{}"}};
    BingxLive bx("BXKEY", "BXSECRET");
    const std::string key = "a8ea75681542e66f1a50a1616dd06ed77dab61baa0c296bca03a9b13ee5f2dd7";
    const PrivSpec fut = privSpec(&bx, code("BXF"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "https://open-api.bingx.com/openApi/user/auth/userDataStream");
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"X-BX-APIKEY", "BXKEY"}}));
    EXPECT_EQ(sent[0].body, "");
    ASSERT_EQ(fut.socks.size(), 1u);
    EXPECT_EQ(fut.socks[0].url, "wss://open-api-swap.bingx.com/swap-market?listenKey=" + key);
    EXPECT_TRUE(fut.socks[0].opening.empty());
    EXPECT_EQ(fut.socks[0].pingMs, 0);
    EXPECT_EQ(fut.keepAliveMs, 1800000);
    fut.keepAlive();
    EXPECT_EQ(sent.back().method, "PUT");
    EXPECT_EQ(sent.back().url, "https://open-api.bingx.com/openApi/user/auth/userDataStream?listenKey=" + key);
    EXPECT_EQ(sent.back().headers, (HttpHeaders{{"X-BX-APIKEY", "BXKEY"}}));

    replies["POST /openApi/user/auth/userDataStream"] = {{200, R"({"code":0,"data":{"listenKey":"DK"}})"}};
    const PrivSpec spot = privSpec(&bx, code("BXS"));
    ASSERT_EQ(spot.socks.size(), 1u);
    const PrivSock& s = spot.socks[0];
    EXPECT_EQ(s.url, "wss://open-api-ws.bingx.com/market?listenKey=DK");
    EXPECT_EQ(s.opening, (std::vector<std::string>{R"({"id":"p","reqType":"sub","dataType":"spot.executionReport"})"}));
    EXPECT_EQ(s.pingMs, 0);
    EXPECT_EQ(s.logCount, 12);
    ASSERT_TRUE(s.logText);
    EXPECT_EQ(s.logText(prototest::gzipOf(R"({"ping":"3e1f","time":"2024-07-13T21:11:18.637+0800"})")), "Ping");
    EXPECT_EQ(s.logText(prototest::gzipOf(R"({"code":0,"id":"p"})")), R"({"code":0,"id":"p"})");
    EXPECT_EQ(s.logText("{\"ping\""), "{\"ping\"");
    EXPECT_EQ(spot.keepAliveMs, 1800000);

    for (const char* none : {R"({"code":0,"data":{}})", R"({"listenKey":""})", "not json", R"({"data":"x"})"}) {
        replies["POST /openApi/user/auth/userDataStream"] = {{200, none}};
        try {
            privSpec(&bx, code("BXF"));
            ADD_FAILURE() << none;
        } catch (const LiveError& e) {
            EXPECT_STREQ(e.what(), "BingX: нет listenKey");
        }
    }
}

TEST_F(PrivSpecTest, BingxAnswersItsPingsAndPassesOrderUpdates) {
    replies["POST /openApi/user/auth/userDataStream"] = {{200, R"({"listenKey":"K"})"}};
    BingxLive bx("BXKEY", "BXSECRET");
    const PrivSock fut = privSpec(&bx, code("BXF")).socks.at(0);
    const PrivSock spot = privSpec(&bx, code("BXS")).socks.at(0);
    const std::string update = R"({"e":"ORDER_TRADE_UPDATE","E":1,"o":{"s":"BTC-USDT","i":1,"X":"NEW"}})";
    for (const PrivSock* s : {&fut, &spot}) {
        const Call ping = run(*s, prototest::gzipOf("Ping"));
        EXPECT_EQ(ping.verdict, 0);
        EXPECT_EQ(ping.sent, (std::vector<std::string>{"Pong"}));
        EXPECT_EQ(run(*s, "Ping").sent, (std::vector<std::string>{"Pong"}));
        // gzip magic that does not inflate is judged on its raw bytes.
        const Call bad = run(*s, std::string("\x1f\x8b\x08garbage", 10));
        EXPECT_EQ(bad.verdict, 0);
        EXPECT_TRUE(bad.sent.empty());
    }
    EXPECT_EQ(run(fut, prototest::gzipOf(update)).verdict, 1);
    EXPECT_EQ(run(fut, R"({"e":"ACCOUNT_UPDATE","a":{"P":[]}})").verdict, 1);
    EXPECT_EQ(run(fut, R"({"e":"ORDER_TRADE_UPDATE", cut)").verdict, 1);   // a parser failure still counts
    EXPECT_EQ(run(fut, R"({"id":"1","code":0,"msg":""})").verdict, 0);
    EXPECT_EQ(run(fut, R"({"ping":"1","time":"2"})").verdict, 0);

    const Call pong = run(spot, prototest::gzipOf(R"({"ping":"3e1f","time":"2024-07-13T21:11:18.637+0800"})"));
    EXPECT_EQ(pong.verdict, 0);
    EXPECT_EQ(pong.sent, (std::vector<std::string>{R"({"pong":"3e1f","time":"2024-07-13T21:11:18.637+0800"})"}));
    EXPECT_EQ(run(spot, R"({"ping":17,"time":1720876278637})").sent,
              (std::vector<std::string>{R"({"pong":17,"time":1720876278637})"}));
    EXPECT_EQ(run(spot, "{\"ping\": cut").verdict, 0);
    EXPECT_EQ(run(spot, prototest::gzipOf(testlists::fixtureText("private/BX/spot_order_push.json"))).verdict, 1);
    EXPECT_EQ(run(spot, R"({"dataType":"spot.executionReport","code":0,"msg":"executionReport"})").verdict, 0);
    EXPECT_EQ(run(spot, update).verdict, 0);
}

TEST_F(PrivSpecTest, KucoinTakesAPrivateTokenAndSubscribesThreeTopics) {
    replies["POST /api/v1/bullet-private"] = {{200, R"({"code":"200000","data":{"token":"T0k=.x==","instanceServers":
        [{"endpoint":"wss://ws-api-futures.kucoin.com/","encrypt":true,"protocol":"websocket","pingInterval":50000,
          "pingTimeout":10000}]}})"}};
    KucoinLive kc("KCKEY", "KCSECRET", "KCPASS");
    const PrivSpec fut = privSpec(&kc, code("KCF"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "https://api-futures.kucoin.com/api/v1/bullet-private");
    EXPECT_EQ(sent[0].header("KC-API-KEY"), "KCKEY");
    EXPECT_FALSE(sent[0].header("KC-API-SIGN").empty());
    ASSERT_EQ(fut.socks.size(), 1u);
    const PrivSock& s = fut.socks[0];
    EXPECT_EQ(s.url, "wss://ws-api-futures.kucoin.com/?token=T0k=.x==&connectId=1700000000000");
    EXPECT_EQ(s.pingText, R"({"id":"k","type":"ping"})");
    EXPECT_EQ(s.pingMs, 50000);
    EXPECT_EQ(fut.keepAliveMs, 0);
    EXPECT_EQ(s.opening,
              (std::vector<std::string>{
                  R"({"id":"p0","type":"subscribe","topic":"/contractMarket/tradeOrders","privateChannel":true,"response":true})",
                  R"({"id":"p1","type":"subscribe","topic":"/contract/positionAll","privateChannel":true,"response":true})",
                  R"({"id":"p2","type":"subscribe","topic":"/contractMarket/advancedOrders","privateChannel":true,"response":true})"}));
    EXPECT_EQ(run(s, R"({"id":"hQvf8jkno","type":"welcome"})").verdict, 0);
    EXPECT_EQ(run(s, testlists::fixtureText("private/KC/ack.json")).verdict, 0);
    EXPECT_EQ(run(s, R"({"id":"k","type":"pong"})").verdict, 0);
    EXPECT_EQ(run(s, R"({"id":"p0","type":"error","code":401,"data":"token is expired"})").verdict, 0);
    EXPECT_EQ(run(s, testlists::fixtureText("private/KC/fut_position.json")).verdict, 1);

    replies["POST /api/v1/bullet-private"] = {{200, R"({"code":"200000","data":{"token":"S","instanceServers":
        [{"endpoint":"wss://ws-api-spot.kucoin.com/"}]}})"}};
    now += 5;
    const PrivSpec spot = privSpec(&kc, code("KCS"));
    EXPECT_EQ(sent.back().url, "https://api.kucoin.com/api/v1/bullet-private");
    const PrivSock& t = spot.socks.at(0);
    EXPECT_EQ(t.url, "wss://ws-api-spot.kucoin.com/?token=S&connectId=1700000000005");
    EXPECT_EQ(t.pingMs, 18000);
    ASSERT_EQ(t.opening.size(), 3u);
    EXPECT_EQ(J::parse(t.opening[0]).get("topic").str(), "/spotMarket/tradeOrdersV2");
    EXPECT_EQ(J::parse(t.opening[1]).get("topic").str(), "/account/balance");
    EXPECT_EQ(J::parse(t.opening[2]).get("topic").str(), "/spotMarket/advancedOrders");
    EXPECT_EQ(J::parse(t.opening[2]).get("id").str(), "p2");

    replies["POST /api/v1/bullet-private"] = {{200, R"({"code":"400003","msg":"KC-API-KEY not exists"})"}};
    EXPECT_THROW(privSpec(&kc, code("KCS")), LiveError);
}

TEST_F(PrivSpecTest, MexcBingxAndKucoinHandlersGiveZeroForBadFrames) {
    replies["POST /openApi/user/auth/userDataStream"] = {{200, R"({"listenKey":"K"})"}};
    replies["POST /api/v1/bullet-private"] = {{200, R"({"code":"200000","data":{"token":"T","instanceServers":
        [{"endpoint":"wss://h/"}]}})"}};
    MexcLive mx("K", "S");
    BingxLive bx("K", "S");
    KucoinLive kc("K", "S", "P");
    const std::vector<PrivSock> all = {privSpec(&mx, code("MXF")).socks.at(0), privSpec(&bx, code("BXF")).socks.at(0),
                                       privSpec(&bx, code("BXS")).socks.at(0), privSpec(&kc, code("KCF")).socks.at(0),
                                       privSpec(&kc, code("KCS")).socks.at(0)};
    const std::string huge(1 << 20, '[');
    const std::string binary("\x00\x01\xff\xfe", 4);
    const std::string bomb = prototest::gzipOf(std::string(80 << 20, '0'));   // inflates past the cap
    for (const PrivSock& s : all)
        for (const std::string& f : {std::string("not json"), binary, huge, bomb, std::string(R"({"channel":"x.y"})"),
                                     std::string(R"({"type":7,"channel":["rs.login"],"data":{}})"),
                                     std::string(R"({"type":"welcome","topic":7,"data":"x"})")}) {
            const Call c = run(s, f);
            EXPECT_EQ(c.verdict, 0) << s.url << " " << f.substr(0, 40);
            EXPECT_TRUE(c.sent.empty());
        }
    replies["POST /api/v3/userDataStream"] = {{200, R"({"listenKey":"L"})"}};
    const PrivSock spot = privSpec(&mx, code("MXS")).socks.at(0);
    EXPECT_EQ(run(spot, "{not json").verdict, 0);
    EXPECT_EQ(run(spot, huge).verdict, 1);   // a binary push that holds nothing
}

TEST_F(PrivSpecTest, BadFramesGiveZeroFromEveryHandler) {
    replies["POST /fapi/v1/listenKey"] = {{200, R"({"listenKey":"LK"})"}};
    BinanceLive bn("K", "S", false);
    BybitLive by("K", "S");
    OkxLive ok("K", "S", "P");
    BitgetLive bg("K", "S", "P");
    GateLive gt("K", "S");
    std::vector<PrivSock> all = {privSpec(&bn, code("BNS")).socks.at(0), privSpec(&by, code("BYS")).socks.at(0),
                                 privSpec(&ok, code("OKS")).socks.at(0), privSpec(&bg, code("BGS")).socks.at(0),
                                 privSpec(&gt, code("GTS")).socks.at(0), privSpec(&bn, code("BNF")).socks.at(0)};
    const std::string huge(1 << 20, '[');
    const std::string binary("\x00\x01\xff\xfe", 4);
    for (const PrivSock& s : all)
        for (const std::string& f : {std::string("not json"), binary, huge, std::string(R"({"channel":"x.y"})"),
                                     std::string(R"({"op":7,"event":["login"],"code":{}})")})
            EXPECT_EQ(run(s, f).verdict, 0) << s.url << " " << f.substr(0, 40);
}

}  // namespace
