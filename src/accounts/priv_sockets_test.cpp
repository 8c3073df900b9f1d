// The private stream of each exchange as privSpec builds it: sockets, REST
// steps, signed logins and subscriptions, and the handlers' verdicts on the
// exchanges' documented frames.
#include "accounts/priv_sockets.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "marketdata/exchange_helpers.h"
#include "rest_script.h"
#include "venues/binance_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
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
    BinanceLive mexc("k", "s", false, true);
    EXPECT_TRUE(privSpec(&mexc, code("MXS")).socks.empty());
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
    BinanceLive mx("KEY", "SECRET", false, true);
    mexcKeepAlive(mx, code("MXS"), "LK9");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    const std::string q = "listenKey=LK9&recvWindow=10000&timestamp=1700000000000";
    EXPECT_EQ(sent[0].url, "https://api.mexc.com/api/v3/userDataStream?" + q + "&signature=" + hmacSha256Hex("SECRET", q));
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"X-MEXC-APIKEY", "KEY"}}));
    EXPECT_EQ(sent[0].body, "");
    EXPECT_THROW(mexcKeepAlive(mx, code("MXS"), "LK9"), LiveError);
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
