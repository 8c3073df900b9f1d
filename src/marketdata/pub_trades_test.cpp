#include "marketdata/pub_trades.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "marketdata/mexc_proto.h"
#include "net/hosts.h"
#include "list_replies.h"
#include "pb_writer.h"
#include "proto_rig.h"

namespace {

Exch mk(const char* code) {
    Exch e = -1;
    EXPECT_TRUE(parseMarket(code, e)) << code;
    return e;
}

std::vector<SymbolInfo> rowsOf(Exch market, int n, const char* stem = "S") {
    std::vector<SymbolInfo> out;
    for (int i = 0; i < n; ++i) {
        SymbolInfo s;
        s.market = market;
        s.symbol = stem + std::to_string(i);
        s.base = "B" + std::to_string(i);
        s.quote = "USD";
        out.push_back(s);
    }
    return out;
}

std::vector<SymbolInfo> named(Exch market, std::vector<std::string> symbols) {
    std::vector<SymbolInfo> out;
    for (std::string& s : symbols) {
        SymbolInfo r;
        r.market = market;
        r.symbol = std::move(s);
        out.push_back(r);
    }
    return out;
}

std::size_t streamsIn(const std::string& path) {
    std::size_t n = path.empty() ? 0 : 1;
    for (char c : path) n += c == '/';
    return n;
}

// ---- connections and subscribe texts -------------------------------------------

TEST(TradeStreamSpec, SplitsMarketsIntoConnectionsOfTheirSize) {
    struct Case {
        const char* code;
        int rows;
        std::vector<std::size_t> perConn;   // symbols per connection, as streams or subscribe texts
    };
    const Case cases[] = {
        {"BNS", 700, {300, 300, 100}}, {"BNF", 700, {180, 180, 180, 160}}, {"ASS", 301, {300, 1}},
        {"MXS", 61, {30, 30, 1}},      {"OKF", 241, {240, 1}},             {"KCS", 250, {250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Exch m = mk(c.code);
        const auto specs = tradeStreamSpec(m, rowsOf(m, c.rows));
        ASSERT_EQ(specs.size(), c.perConn.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            // 443 but where the stream host listens elsewhere (OKX: 8443), as the feeds connect
            EXPECT_EQ(specs[i].port, exchangePort(m, HostRole::PublicStream));
            const std::string& p = specs[i].path;
            if (c.code[0] == 'B' || c.code[0] == 'A') {
                // "/stream?streams=a@aggTrade/b@aggTrade": one slash before the list
                const std::size_t q = p.find('=');
                ASSERT_NE(q, std::string::npos);
                EXPECT_EQ(streamsIn(p.substr(q + 1)), c.perConn[i]);
                EXPECT_TRUE(specs[i].subscribe.empty());
            } else {
                std::size_t n = 0;
                for (const std::string& t : specs[i].subscribe)
                    for (std::size_t k = 0; k + 1 < t.size(); ++k) n += t[k] == 'S' && std::isdigit(static_cast<unsigned char>(t[k + 1]));
                EXPECT_EQ(n, c.perConn[i]);
            }
        }
    }
}

TEST(TradeStreamSpec, BinanceStreamsAreInThePath) {
    const Exch bnf = mk("BNF"), bns = mk("BNS");
    const auto f = tradeStreamSpec(bnf, named(bnf, {"BTCUSDT", "ETHUSDT"}));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].path, "/market/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade");
    EXPECT_EQ(f[0].pingMs, 0);
    const auto s = tradeStreamSpec(bns, named(bns, {"BTCUSDT"}));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].path, "/stream?streams=btcusdt@aggTrade");
    EXPECT_FALSE(s[0].host.empty());
}

TEST(TradeStreamSpec, SubscribeTextsAreExact) {
    struct Case {
        const char* code;
        std::vector<std::string> symbols;
        std::vector<std::string> texts;
        const char* path;
        const char* ping;
        int32_t pingMs, pauseMs;
    };
    const Case cases[] = {
        {"BYF", {"BTCUSDT", "ETHUSDT"}, {R"({"op":"subscribe","args":["publicTrade.BTCUSDT","publicTrade.ETHUSDT"]})"},
         "/v5/public/linear", R"({"op":"ping"})", 20000, 0},
        {"BYS", {"BTCUSDT"}, {R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})"}, "/v5/public/spot",
         R"({"op":"ping"})", 20000, 0},
        {"HLF", {"BTC", "ETH"},
         {R"({"method":"subscribe","subscription":{"type":"trades","coin":"BTC"}})",
          R"({"method":"subscribe","subscription":{"type":"trades","coin":"ETH"}})"},
         "/ws", R"({"method":"ping"})", 30000, 0},
        {"OKS", {"BTC-USDT", "ETH-USDT"},
         {R"({"op":"subscribe","args":[{"channel":"trades","instId":"BTC-USDT"},{"channel":"trades","instId":"ETH-USDT"}]})"},
         "/ws/v5/public", "ping", 25000, 0},
        {"BGF", {"USDT-FUTURES:BTCUSDT", "BTCUSDT"},
         {R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"},{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"}]})"},
         "/v2/ws/public", "ping", 25000, 0},
        {"GTF", {"BTC_USDT", "ETH_USDT"},
         {R"({"time":0,"channel":"futures.trades","event":"subscribe","payload":["BTC_USDT","ETH_USDT"]})"},
         "/v4/ws/usdt", R"({"channel":"futures.ping"})", 20000, 0},
        {"GTS", {"BTC_USDT"}, {R"({"time":0,"channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})"},
         "/ws/v4/", R"({"channel":"spot.ping"})", 20000, 0},
        {"MXF", {"BTC_USDT", "ETH_USDT"},
         {R"({"method":"sub.deal","param":{"symbol":"BTC_USDT"}})", R"({"method":"sub.deal","param":{"symbol":"ETH_USDT"}})"},
         "/edge", R"({"method":"ping"})", 15000, 20},
        // The documented channel of aggregated deals in Protocol Buffers.
        {"MXS", {"BTCUSDT", "ETHUSDT"},
         {R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.deals.v3.api.pb@100ms@BTCUSDT","spot@public.aggre.deals.v3.api.pb@100ms@ETHUSDT"]})"},
         "/ws", R"({"method":"PING"})", 20000, 0},
        {"BXF", {"BTC-USDT"}, {R"({"id":"t","reqType":"sub","dataType":"BTC-USDT@trade"})"}, "/swap-market", "", 0, 10},
        {"BXS", {"BTC-USDT"}, {R"({"id":"t","reqType":"sub","dataType":"BTC-USDT@trade"})"}, "/market", "", 0, 10},
        {"KCF", {"XBTUSDTM", "ETHUSDTM"},
         {R"({"id":"1","type":"subscribe","topic":"/contractMarket/execution:XBTUSDTM,ETHUSDTM","response":true})"}, "",
         R"({"id":"1","type":"ping"})", 18000, 120},
        {"LTF", {"0", "1"}, {R"({"type":"subscribe","channel":"trade/0"})", R"({"type":"subscribe","channel":"trade/1"})"},
         "/stream?readonly=true", R"({"type":"ping"})", 5000, 10},
        {"PLS", {"BTC_USDT", "ETH_USDT"},
         {R"({"event":"subscribe","channel":["trades"],"symbols":["BTC_USDT","ETH_USDT"]})"}, "/ws/public",
         R"({"event":"ping"})", 20000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Exch m = mk(c.code);
        const auto specs = tradeStreamSpec(m, named(m, c.symbols));
        ASSERT_EQ(specs.size(), 1u);
        EXPECT_EQ(specs[0].subscribe, c.texts);
        EXPECT_EQ(specs[0].path, c.path);
        EXPECT_EQ(specs[0].pingText, c.ping);
        EXPECT_EQ(specs[0].pingMs, c.pingMs);
        EXPECT_EQ(specs[0].sendPauseMs, c.pauseMs);
    }
}

TEST(TradeStreamSpec, KrakenSubscribesPairsOfTwoHundred) {
    const Exch krs = mk("KRS");
    std::vector<SymbolInfo> rows = rowsOf(krs, 201);
    rows[0].base = "XBT";
    rows[0].quote = "USD";
    const auto specs = tradeStreamSpec(krs, rows);
    ASSERT_EQ(specs.size(), 1u);
    ASSERT_EQ(specs[0].subscribe.size(), 2u);
    EXPECT_EQ(specs[0].subscribe[1],
              R"({"method":"subscribe","params":{"channel":"trade","snapshot":false,"symbol":["B200/USD"]}})");
    EXPECT_EQ(specs[0].subscribe[0].rfind(R"({"method":"subscribe","params":{"channel":"trade","snapshot":false,"symbol":["XBT/USD","B1/USD",)", 0), 0u);
    EXPECT_EQ(specs[0].path, "/v2");
}

TEST(TradeStreamSpec, KucoinIdsCountFromEachConnectionsStart) {
    const Exch kcs = mk("KCS");
    const auto specs = tradeStreamSpec(kcs, rowsOf(kcs, 260));
    ASSERT_EQ(specs.size(), 2u);
    std::vector<std::string> ids;
    for (const std::string& t : specs[0].subscribe) ids.push_back(t.substr(0, t.find(",")));
    EXPECT_EQ(ids, (std::vector<std::string>{R"({"id":"1")", R"({"id":"51")", R"({"id":"101")", R"({"id":"151")",
                                             R"({"id":"201")"}));
    EXPECT_NE(specs[0].subscribe[0].find("\"topic\":\"/market/match:S0,S1,"), std::string::npos);
    ASSERT_EQ(specs[1].subscribe.size(), 1u);
    EXPECT_EQ(specs[1].subscribe[0].rfind(R"({"id":"1",)", 0), 0u);
    EXPECT_TRUE(specs[0].host.empty()) << "the token hands out the host";
}

TEST(TradeStreamSpec, WithoutRowsOnlyTheSingleConnectionMarketsConnect) {
    for (const char* code : {"HLF", "HLS", "KRS"}) {
        const auto specs = tradeStreamSpec(mk(code), {});
        ASSERT_EQ(specs.size(), 1u) << code;
        EXPECT_TRUE(specs[0].subscribe.empty()) << code;
    }
    for (const char* code : {"BNS", "OKF", "MXS", "PLS"}) EXPECT_TRUE(tradeStreamSpec(mk(code), {}).empty()) << code;
    for (const char* code : {"HXF", "HXS"})
        EXPECT_TRUE(tradeStreamSpec(mk(code), rowsOf(mk(code), 5)).empty()) << code;
    EXPECT_TRUE(tradeStreamSpec(-1, {}).empty());
    EXPECT_TRUE(tradeStreamSpec(marketCount, {}).empty());
}

// ---- frames ----------------------------------------------------------------

struct FrameCase {
    const char* name;
    const char* code;
    std::string frame;
    std::vector<PubTrade> want;
};

std::vector<FrameCase> frameCases() {
    return {
        {"binance combined", "BNF",
         R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000100,"s":"BTCUSDT","a":5933014,"p":"0.001","q":"100","f":100,"l":105,"T":1700000000000,"m":true}})",
         {{"BTCUSDT", 0.001, 100, false, 1700000000000}}},
        {"aster raw", "ASS", R"({"e":"aggTrade","E":1,"s":"ETHUSDT","p":"2000.5","q":"1.5","T":1700000000001,"m":false})",
         {{"ETHUSDT", 2000.5, 1.5, true, 1700000000001}}},
        {"binance depth", "BNS", R"({"stream":"btcusdt@depth","data":{"e":"depthUpdate","s":"BTCUSDT"}})", {}},
        {"bybit", "BYF",
         R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1672304486868,"data":[{"T":1672304486865,"s":"BTCUSDT","S":"Buy","v":"0.001","p":"16578.50","L":"PlusTick","i":"20f4","BT":false},{"T":1672304486866,"s":"BTCUSDT","S":"Sell","v":"0.002","p":"16578.00"}]})",
         {{"BTCUSDT", 16578.5, 0.001, true, 1672304486865}, {"BTCUSDT", 16578, 0.002, false, 1672304486866}}},
        {"bybit answer", "BYS", R"({"success":true,"ret_msg":"subscribe","conn_id":"x","op":"subscribe"})", {}},
        {"hyperliquid", "HLF",
         R"({"channel":"trades","data":[{"coin":"BTC","side":"A","px":"106296.0","sz":"0.00017","time":1751430933565,"hash":"0x0","tid":29335}]})",
         {{"BTC", 106296, 0.00017, false, 1751430933565}}},
        {"okx", "OKF",
         R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"instId":"BTC-USDT-SWAP","tradeId":"130639474","px":"42219.9","sz":"3","side":"buy","ts":"1630048897897","count":"3"}]})",
         {{"BTC-USDT-SWAP", 42219.9, 3, true, 1630048897897}}},
        {"bitget futures", "BGF",
         R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1695716760565","price":"27000.5","size":"0.001","side":"buy","tradeId":"1"}],"ts":1695716761589})",
         {{"USDT-FUTURES:BTCUSDT", 27000.5, 0.001, true, 1695716760565}}},
        {"bitget spot", "BGS",
         R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1695716760565","price":"27000.5","size":"0.5","side":"sell","tradeId":"1"}],"ts":1})",
         {{"BTCUSDT", 27000.5, 0.5, false, 1695716760565}}},
        {"bitget snapshot", "BGF",
         R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1","price":"1","size":"1","side":"buy"}]})",
         {}},
        {"gate futures", "GTF",
         R"({"channel":"futures.trades","event":"update","time":1541503698,"result":[{"size":-5,"id":27753479,"create_time":1545136464,"create_time_ms":1545136464123,"price":"96.4","contract":"BTC_USD"},{"size":5,"create_time_ms":1545136464124,"price":"96.5","contract":"BTC_USD"}]})",
         {{"BTC_USD", 96.4, 5, false, 1545136464123}, {"BTC_USD", 96.5, 5, true, 1545136464124}}},
        {"gate spot", "GTS",
         R"({"time":1606292218,"channel":"spot.trades","event":"update","result":{"id":309143071,"create_time":1606292218,"create_time_ms":"1606292218213.4578","side":"sell","currency_pair":"GT_USDT","amount":"16.47","price":"0.4705"}})",
         {{"GT_USDT", 0.4705, 16.47, false, 1606292218213}}},
        {"gate subscribed", "GTS",
         R"({"time":1606292218,"channel":"spot.trades","event":"subscribe","result":{"status":"success"}})", {}},
        {"mexc futures object", "MXF",
         R"({"channel":"push.deal","data":{"M":1,"O":1,"T":1,"p":6866.5,"t":1587442049632,"v":2362},"symbol":"BTC_USDT","ts":1587442049632})",
         {{"BTC_USDT", 6866.5, 2362, true, 1587442049632}}},
        {"mexc futures array", "MXF",
         R"({"channel":"push.deal","data":[{"T":2,"p":"6866","t":"1587442049633","v":"1"}],"symbol":"BTC_USDT"})",
         {{"BTC_USDT", 6866, 1, false, 1587442049633}}},
        {"bingx swap", "BXF",
         R"({"code":0,"dataType":"BTC-USDT@trade","data":[{"q":"0.0010","p":"43000.5","T":1702000000000,"m":true,"s":"BTC-USDT"}]})",
         {{"BTC-USDT", 43000.5, 0.001, false, 1702000000000}}},
        {"bingx spot", "BXS",
         R"({"code":0,"data":{"E":1702000000001,"T":"1702000000000","e":"trade","m":true,"p":"43000.5","q":"0.001","s":"BTC-USDT","t":"1"},"dataType":"BTC-USDT@trade","success":true})",
         {{"BTC-USDT", 43000.5, 0.001, true, 1702000000000}}},
        {"bingx m as text", "BXS", R"({"dataType":"BTC-USDT@trade","data":{"m":"1","p":"1","q":"2","T":3}})",
         {{"BTC-USDT", 1, 2, true, 3}}},
        {"kucoin spot", "KCS",
         R"({"type":"message","topic":"/market/match:BTC-USDT","subject":"trade.l3match","data":{"makerOrderId":"a","price":"67523","sequence":"1","side":"buy","size":"0.003","symbol":"BTC-USDT","takerOrderId":"b","time":"1729843222921000000","tradeId":"1","type":"match"}})",
         {{"BTC-USDT", 67523, 0.003, true, 1729843222921}}},
        {"kucoin futures", "KCF",
         R"({"topic":"/contractMarket/execution:XBTUSDTM","type":"message","subject":"match","sn":1,"data":{"symbol":"XBTUSDTM","sequence":1,"side":"sell","size":2,"price":67000,"tradeId":"1","ts":1731898619520000000}})",
         {{"XBTUSDTM", 67000, 2, false, 1731898619520}}},
        {"kucoin welcome", "KCS", R"({"id":"hQvf8jkno","type":"welcome"})", {}},
        {"lighter", "LTF",
         R"({"channel":"trade:0","trades":[{"trade_id":1,"type":"trade","market_id":0,"size":"0.1","price":"3000.5","is_maker_ask":true,"timestamp":1722339648000},{"trade_id":2,"size":"0.2","price":"3000","is_maker_ask":false,"timestamp":1722339648001}],"type":"update/trade"})",
         {{"0", 3000.5, 0.1, true, 1722339648000}, {"0", 3000, 0.2, false, 1722339648001}}},
        {"lighter liquidation", "LTF",
         R"({"type":"update/trade","channel":"trade:1","nonce":10380968790,"trades":[],"liquidation_trades":[{"trade_id":18237797923,"type":"liquidation","market_id":1,"size":"0.01664","price":"75602.8","is_maker_ask":true,"timestamp":1776687656653}]})",
         {{"1", 75602.8, 0.01664, true, 1776687656653}}},
        {"lighter trade also listed as liquidation", "LTF",
         R"({"type":"update/trade","channel":"trade:1","trades":[{"trade_id":5,"market_id":1,"size":"1","price":"2","is_maker_ask":false,"timestamp":3}],"liquidation_trades":[{"trade_id":5,"market_id":1,"size":"1","price":"2","is_maker_ask":false,"timestamp":3}]})",
         {{"1", 2, 1, false, 3}}},
        {"kraken mapped", "KRS",
         R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"sell","price":60000.5,"qty":0.25,"ord_type":"market","trade_id":1,"timestamp":"2023-09-25T07:49:37.708706Z"}]})",
         {{"XBTUSD", 60000.5, 0.25, false, 1695628177708}}},
        {"kraken unmapped", "KRS",
         R"({"channel":"trade","type":"update","data":[{"symbol":"ETH/EUR","side":"buy","price":2000,"qty":1}]})",
         {{"ETH/EUR", 2000, 1, true, 0}}},
        {"poloniex", "PLS",
         R"({"channel":"trades","data":[{"symbol":"BTC_USDT","amount":"70","takerSide":"buy","quantity":"4","createTime":1648059516810,"price":"104","id":1,"ts":1648059516832}]})",
         {{"BTC_USDT", 104, 4, true, 1648059516810}}},
        {"nine bytes", "BNS", R"({"e":"ab"})", {}},
    };
}

TEST(ParsePublicTrade, FramesOfEveryExchange) {
    const PairTable pairs = {{"BTC/USD", "XBTUSD"}};
    for (const FrameCase& c : frameCases()) {
        SCOPED_TRACE(c.name);
        const char* why = nullptr;
        const auto got = parsePublicTrade(mk(c.code), c.frame.data(), c.frame.size(), pairs, &why);
        EXPECT_EQ(why, nullptr);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].symbol, c.want[i].symbol);
            EXPECT_DOUBLE_EQ(got[i].price, c.want[i].price);
            EXPECT_DOUBLE_EQ(got[i].quantity, c.want[i].quantity);
            EXPECT_EQ(got[i].buy, c.want[i].buy);
            EXPECT_EQ(got[i].time, c.want[i].time);
        }
    }
}

// The screener's age filter needs the exchange's time of a Kraken trade; the
// documented message of the trade channel gives it to the millisecond.
TEST(ParsePublicTrade, KrakenTradesCarryTheirTime) {
    const std::string frame = testlists::fixtureText("books/kraken_trades.json");
    const auto got = parsePublicTrade(mk("KRS"), frame.data(), frame.size(), {{"MATIC/USD", "MATICUSD"}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].symbol, "MATICUSD");
    EXPECT_EQ(got[0].time, 1695628116925);
    EXPECT_EQ(got[1].time, 1695628176925);
    EXPECT_DOUBLE_EQ(got[1].quantity, 1136.19677815);
}

TEST(ParsePublicTrade, BingxFramesMayComeGzipped) {
    const Exch bxs = mk("BXS");
    const std::string zipped = prototest::gzipOf(R"({"dataType":"ETH-USDT@trade","data":{"m":false,"p":"5","q":"2","T":7}})");
    const auto got = parsePublicTrade(bxs, zipped.data(), zipped.size(), {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].symbol, "ETH-USDT");
    EXPECT_FALSE(got[0].buy);
    const char* why = nullptr;
    const std::string junk = "\x01\x02junk that is no gzip";
    EXPECT_TRUE(parsePublicTrade(bxs, junk.data(), junk.size(), {}, &why).empty());
    EXPECT_STREQ(why, pubWhyNotGzip);
}

TEST(ParsePublicTrade, TextThatIsNotJsonIsReported) {
    const char* why = nullptr;
    const std::string bad = R"({"e":"aggTrade","s":"BTCUSDT",)";
    EXPECT_TRUE(parsePublicTrade(mk("BNS"), bad.data(), bad.size(), {}, &why).empty());
    EXPECT_STREQ(why, pubWhyNotJson);
    why = nullptr;
    EXPECT_TRUE(parsePublicTrade(mk("OKS"), "pong", 4, {}, &why).empty());
    EXPECT_EQ(why, nullptr) << "a pong is no bad input";
}

// ---- MEXC spot Protocol Buffers ----------------------------------------------

using pbw::bytesField;
using pbw::varint;
using pbw::varintField;
std::string deal(const std::string& price, const std::string& qty, int type, uint64_t time) {
    return bytesField(1, bytesField(1, price) + bytesField(2, qty) + varintField(3, type) + varintField(4, time));
}

TEST(ParsePublicTrade, MexcSpotDealsNameTheFramesSymbolWhereverItStands) {
    const Exch mxs = mk("MXS");
    const std::string deals = bytesField(mexcPbDeals, deal("93000.5", "0.01", 1, 1736417034281) +
                                                          deal("93000", "0.02", 2, 1736417034282) +
                                                          bytesField(2, "spot@public.aggre.deals.v3.api.pb@100ms"));
    const std::string channel = bytesField(1, "spot@public.aggre.deals.v3.api.pb@100ms@BTCUSDT");
    for (const std::string& frame : {channel + bytesField(3, "BTCUSDT") + deals, channel + deals + bytesField(3, "BTCUSDT")}) {
        const auto got = parsePublicTrade(mxs, frame.data(), frame.size(), {});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].symbol, "BTCUSDT");
        EXPECT_EQ(got[1].symbol, "BTCUSDT");
        EXPECT_DOUBLE_EQ(got[0].price, 93000.5);
        EXPECT_DOUBLE_EQ(got[0].quantity, 0.01);
        EXPECT_TRUE(got[0].buy);
        EXPECT_FALSE(got[1].buy);
        EXPECT_EQ(got[1].time, 1736417034282);
    }
    const std::string noSymbol = channel + deals;
    const auto anon = parsePublicTrade(mxs, noSymbol.data(), noSymbol.size(), {});
    ASSERT_EQ(anon.size(), 2u);
    EXPECT_EQ(anon[0].symbol, "");
}

TEST(ParsePublicTrade, MexcSpotTextFramesAndCutFrames) {
    const Exch mxs = mk("MXS");
    const std::string reply = R"({"id":0,"code":0,"msg":"spot@public.aggre.deals.v3.api.pb@100ms@BTCUSDT"})";
    const char* why = nullptr;
    EXPECT_TRUE(parsePublicTrade(mxs, reply.data(), reply.size(), {}, &why).empty());
    EXPECT_EQ(why, nullptr);
    // A deal field with the wrong wire type is skipped, not read.
    const std::string wrongType = bytesField(3, "BTCUSDT") +
                                  bytesField(mexcPbDeals, varintField(1, 5) + deal("1", "2", 1, 3));
    EXPECT_EQ(parsePublicTrade(mxs, wrongType.data(), wrongType.size(), {}).size(), 1u);
    // Cut inside the second deal: the first whole one is kept and the cut reported.
    const std::string whole = bytesField(3, "BTCUSDT") + bytesField(mexcPbDeals, deal("1", "2", 1, 3) + deal("4", "5", 2, 6));
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        why = nullptr;
        const auto got = parsePublicTrade(mxs, whole.data(), cut, {}, &why);
        EXPECT_LE(got.size(), 2u);
        for (const PubTrade& t : got) EXPECT_TRUE(t.price == 1 || t.price == 4) << cut;
    }
    why = nullptr;
    const auto got = parsePublicTrade(mxs, whole.data(), whole.size() - 2, {}, &why);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_STREQ(why, pubWhyCutPb);
}

}  // namespace
