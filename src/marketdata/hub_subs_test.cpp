#include <gtest/gtest.h>

#include "core/market.h"
#include "marketdata/hub_feed.h"

namespace {

// A protocol that asks for the sockets it was given.
struct SpecProto : Proto {
    std::vector<SockSpec> sockList;
    int asked = 0;
    std::vector<SockSpec> sockSpecs(Market&) override {
        ++asked;
        return sockList;
    }
    bool onMessage(int, const char*, std::size_t, Market&, std::vector<std::string>&) override { return true; }
};

SockSpec oneSocket() {
    SockSpec s;
    s.host = "ws.proto.test";
    s.port = 8443;
    s.path = "/v5/public";
    s.subscribe = {R"({"op":"subscribe","args":["book.X"]})", R"({"op":"subscribe","args":["trade.X"]})"};
    s.pingText = R"({"op":"ping"})";
    s.pingMs = 20000;
    return s;
}

using Texts = std::vector<std::string>;

struct Case {
    const char* name;
    int market;
    const char* symbol;
    bool shared;
    std::string host, path;
    int port;
    Texts subscribe, unsubscribe, keys;
    int perSocket, pacingMs, maxSockets;
    bool fromProto;   // host, texts and ping come from the protocol's SockSpec
};

const Texts protoSub = {R"({"op":"subscribe","args":["book.X"]})", R"({"op":"subscribe","args":["trade.X"]})"};
const Texts protoUnsub = {R"({"op":"unsubscribe","args":["book.X"]})", R"({"op":"unsubscribe","args":["trade.X"]})"};

const Case cases[] = {
    {"BNS", 1, "BTCUSDT", true, "data-stream.binance.vision", "/stream", 443,
     {R"({"method":"SUBSCRIBE","params":["btcusdt@depth@100ms","btcusdt@trade"],"id":1})"},
     {R"({"method":"UNSUBSCRIBE","params":["btcusdt@depth@100ms","btcusdt@trade"],"id":2})"},
     {R"("stream":"btcusdt@)"}, 10, 250, 0, false},
    {"ASF trades aggregated", 18, "ETHUSDT", true, "fstream.asterdex.com", "/stream", 443,
     {R"({"method":"SUBSCRIBE","params":["ethusdt@depth@100ms","ethusdt@aggTrade"],"id":1})"},
     {R"({"method":"UNSUBSCRIBE","params":["ethusdt@depth@100ms","ethusdt@aggTrade"],"id":2})"},
     {R"("stream":"ethusdt@)"}, 10, 250, 0, false},
    {"ASS", 19, "ASTERUSDT", true, "sstream.asterdex.com", "/stream", 443,
     {R"({"method":"SUBSCRIBE","params":["asterusdt@depth@100ms","asterusdt@trade"],"id":1})"},
     {R"({"method":"UNSUBSCRIBE","params":["asterusdt@depth@100ms","asterusdt@trade"],"id":2})"},
     {R"("stream":"asterusdt@)"}, 10, 250, 0, false},
    {"BYF", 2, "BTCUSDT", true, "", "", 0, protoSub, protoUnsub, {R"("BTCUSDT")"}, 10, 110, 0, true},
    {"BYS", 3, "BTCUSDT", true, "", "", 0, protoSub, protoUnsub, {R"("BTCUSDT")"}, 10, 110, 0, true},
    {"OKF", 6, "BTC-USDT-SWAP", true, "", "", 0, protoSub, protoUnsub, {R"("BTC-USDT-SWAP")"}, 20, 110, 0, true},
    {"OKS", 7, "BTC-USDT", true, "", "", 0, protoSub, protoUnsub, {R"("BTC-USDT")"}, 20, 110, 0, true},
    {"BGF", 8, "USDT-FUTURES:BTCUSDT", true, "", "", 0, protoSub, protoUnsub,
     {R"("instType":"USDT-FUTURES")", R"("instId":"BTCUSDT")"}, 10, 110, 0, true},
    {"BGS without a type", 9, "BTCUSDT", true, "", "", 0, protoSub, protoUnsub,
     {R"("instType":"SPOT")", R"("instId":"BTCUSDT")"}, 10, 110, 0, true},
    {"GTF", 10, "BTC_USDT", true, "", "", 0, protoSub, protoUnsub, {R"("BTC_USDT")"}, 10, 110, 0, true},
    {"GTS", 11, "BTC_USDT", true, "", "", 0, protoSub, protoUnsub, {R"("BTC_USDT"||ob.BTC_USDT.)"}, 10, 110, 0,
     true},
    {"PLS", 25, "BTC_USDT", true, "", "", 0, protoSub, protoUnsub, {R"("symbol":"BTC_USDT")"}, 20, 110, 0, true},
    {"KRS names the pair", 22, "XBTUSD", true, "", "", 0, protoSub, protoUnsub, {R"("symbol":"BTC/USD")"}, 4, 150,
     15, true},
};

TEST(HubSubMessages, MarketTexts) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Market m;
        m.info.market = c.market;
        m.info.symbol = c.symbol;
        m.info.base = "BTC";
        m.info.quote = "USD";
        SpecProto p;
        p.sockList = {oneSocket()};
        ShareSpec s = hubSubMessages(c.market, m, p);
        EXPECT_EQ(s.shared, c.shared);
        if (c.fromProto) {
            EXPECT_EQ(s.host, "ws.proto.test");
            EXPECT_EQ(s.path, "/v5/public");
            EXPECT_EQ(s.port, 8443);
            EXPECT_EQ(s.pingText, R"({"op":"ping"})");
            EXPECT_EQ(s.pingMs, 20000);
        } else {
            EXPECT_EQ(s.host, c.host);
            EXPECT_EQ(s.path, c.path);
            EXPECT_EQ(s.port, c.port);
            EXPECT_EQ(s.pingMs, 0);
            EXPECT_EQ(p.asked, 0);
        }
        EXPECT_EQ(s.subscribe, c.subscribe);
        EXPECT_EQ(s.unsubscribe, c.unsubscribe);
        EXPECT_EQ(s.matchKeys, c.keys);
        EXPECT_EQ(s.perSocket, c.perSocket);
        EXPECT_EQ(s.pacingMs, c.pacingMs);
        EXPECT_EQ(s.maxSockets, c.maxSockets);
        EXPECT_TRUE(s.extra.empty());
    }
}

TEST(HubSubMessages, BinanceFuturesTwoGroupsOnOneHost) {
    Market m;
    m.info.symbol = "BTCUSDT";
    SpecProto p;
    ShareSpec s = hubSubMessages(0, m, p);
    ASSERT_TRUE(s.shared);
    ASSERT_EQ(s.extra.size(), 1u);
    const ShareSpec& t = s.extra[0];
    EXPECT_TRUE(t.shared);
    EXPECT_EQ(s.host, "fstream.binance.com");
    EXPECT_EQ(t.host, s.host);
    EXPECT_EQ(s.path, "/public/stream");
    EXPECT_EQ(t.path, "/market/stream");
    EXPECT_EQ(s.subscribe, Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@depth@100ms"],"id":1})"});
    EXPECT_EQ(s.unsubscribe, Texts{R"({"method":"UNSUBSCRIBE","params":["btcusdt@depth@100ms"],"id":2})"});
    EXPECT_EQ(s.matchKeys, Texts{R"("stream":"btcusdt@depth@100ms")"});
    EXPECT_EQ(t.subscribe, Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":1})"});
    EXPECT_EQ(t.unsubscribe, Texts{R"({"method":"UNSUBSCRIBE","params":["btcusdt@aggTrade"],"id":2})"});
    EXPECT_EQ(t.matchKeys, Texts{R"("stream":"btcusdt@aggTrade")"});
    for (const ShareSpec* g : std::vector<const ShareSpec*>{&s, &t}) {
        EXPECT_EQ(g->perSocket, 20);
        EXPECT_EQ(g->pacingMs, 250);
        EXPECT_EQ(g->port, 443);
    }
    EXPECT_EQ(p.asked, 0);
}

// A protocol that needs two sockets, no socket, or a market that always keeps
// its own sockets: not shared, so the market gets sockets of its own.
TEST(HubSubMessages, NotShared) {
    struct Row {
        int market;
        size_t sockets;
    };
    const Row rows[] = {{2, 2}, {8, 2}, {11, 0}, {22, 2}, {25, 3}, {12, 1}, {13, 1}, {14, 1}, {16, 1},
                        {20, 1}, {23, 1}, {24, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.market);
        Market m;
        m.info.symbol = "BTCUSDT";
        SpecProto p;
        p.sockList.assign(r.sockets, oneSocket());
        ShareSpec s = hubSubMessages(r.market, m, p);
        EXPECT_FALSE(s.shared);
        EXPECT_TRUE(s.subscribe.empty());
        EXPECT_TRUE(s.matchKeys.empty());
        EXPECT_TRUE(s.extra.empty());
    }
}

TEST(UnsubscribeText, VerbRewrite) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {R"({"op":"subscribe","args":[]})", R"({"op":"unsubscribe","args":[]})"},
        {R"({"method":"SUBSCRIBE","id":1})", R"({"method":"UNSUBSCRIBE","id":1})"},
        // only the first quoted verb, and lower case before upper case
        {R"({"event":"subscribe","x":"subscribe"})", R"({"event":"unsubscribe","x":"subscribe"})"},
        {R"({"a":"SUBSCRIBE","b":"subscribe"})", R"({"a":"SUBSCRIBE","b":"unsubscribe"})"},
        // a verb without its quotes is no verb
        {R"({"type":"subscribed","channel":"book"})", R"({"type":"subscribed","channel":"book"})"},
        {R"({"sub":"market.btcusdt.depth"})", R"({"sub":"market.btcusdt.depth"})"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(unsubscribeText(r.in), r.out) << r.in;
}

}  // namespace
