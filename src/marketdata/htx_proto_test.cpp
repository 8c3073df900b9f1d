/*
 * Feeds literal exchange frames, gzipped or plain, through a Rig into the protocol and compares
 * what they leave behind: the book sides, the trade tape, the replies, the log and the version
 * counter. Two streams write the same book: the depth stream replaces it whole, while the refresh
 * stream replaces only the top it covers. Each test builds its own Rig, but frames inside a test
 * build on one another, so their order matters.
 */
#include "marketdata/htx_proto.h"

#include <gtest/gtest.h>

#include "proto_rig.h"

namespace {

using prototest::gzipOf;
using prototest::Rig;

// Market numbers given to Rig: 24 goes with symbols like btcusdt, 23 with contract symbols like
// BTC-USDT, whose amounts are scaled by a multiplier.
constexpr int hxf = 23, hxs = 24;

TEST(HtxProto, Texts) {
    Rig spot(hxs, "btcusdt");
    const auto s = spot.proto->sockSpecs(spot.m());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].host, "api.huobi.pro");
    EXPECT_EQ(s[0].path, "/ws");
    EXPECT_EQ(s[0].port, 443);
    // No ping timer of its own: the exchange sends the pings, and the client only answers them.
    EXPECT_EQ(s[0].pingMs, 0);
    EXPECT_EQ(s[0].pingText, "");
    EXPECT_EQ(s[0].subscribe, (std::vector<std::string>{R"({"sub":"market.btcusdt.depth.step0","id":"d"})",
                                                         R"({"sub":"market.btcusdt.trade.detail","id":"t"})",
                                                         R"({"sub":"market.btcusdt.mbp.refresh.20","id":"r"})"}));
    // The whole book arrives on the stream, so HubFeed starts neither a snapshot driver nor a
    // refresh loop for this protocol.
    EXPECT_FALSE(spot.proto->wantsSnapshot());
    EXPECT_EQ(spot.proto->refreshMs(), 0);

    Rig fut(hxf, "BTC-USDT");
    const auto f = fut.proto->sockSpecs(fut.m());
    EXPECT_EQ(f[0].host, "api.hbdm.com");
    EXPECT_EQ(f[0].path, "/linear-swap-ws");
    EXPECT_EQ(f[0].subscribe, (std::vector<std::string>{R"({"sub":"market.BTC-USDT.depth.step0","id":"d"})",
                                                         R"({"sub":"market.BTC-USDT.trade.detail","id":"t"})"}));
}

TEST(HtxProto, PingIsAnsweredAndTouchesNothing) {
    Rig r(hxs, "btcusdt");
    // The same ping comes gzipped, then plain. A single pong is expected after both, so replies
    // must hold the answers to the latest frame only.
    for (const std::string& f : {gzipOf(R"({"ping":123})"), std::string(R"({"ping":123})")}) {
        const uint32_t v = r.version();
        EXPECT_TRUE(r.frame(f));
        EXPECT_EQ(r.replies, (std::vector<std::string>{R"({"pong":123})"}));
        EXPECT_EQ(r.version(), v);
    }
}

TEST(HtxProto, DepthReplacesTheBookAndRefreshTheTop) {
    Rig r(hxs, "btcusdt");
    ASSERT_TRUE(r.frame(gzipOf(
        R"({"ch":"market.btcusdt.depth.step0","ts":1630983549503,"tick":{"bids":[[101,1],[100.5,2],[100,3],[99,0]],"asks":[[102,1],[103,2]],"version":137107292456,"ts":1630983549500}})")));
    // The bid at 99 came with quantity 0 and therefore never enters the book.
    EXPECT_EQ(r.bids(), "101:1 100.5:2 100:3");
    EXPECT_EQ(r.asks(), "102:1 103:2");
    // The 20 best end at bid 100.5: book bids at 100.5 and above go, 100 stays.
    ASSERT_TRUE(r.frame(gzipOf(
        R"({"ch":"market.btcusdt.mbp.refresh.20","ts":1573199608679,"tick":{"seqNum":100020142010,"bids":[[101.5,4],[100.5,5]],"asks":[[102.5,1]]}})")));
    EXPECT_EQ(r.bids(), "101.5:4 100.5:5 100:3");
    // The refresh's only ask is 102.5, so the old ask at 102 goes and 103, beyond its range,
    // stays.
    EXPECT_EQ(r.asks(), "102.5:1 103:2");
    ASSERT_TRUE(r.frame(gzipOf(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[90,1]],"asks":[[91,1]]}})")));
    EXPECT_EQ(r.bids(), "90:1");
    EXPECT_EQ(r.asks(), "91:1");
    // A refresh whose bids reach above the asks leaves an uncrossed book.
    ASSERT_TRUE(r.frame(R"({"ch":"market.btcusdt.mbp.refresh.20","tick":{"bids":[[92,1]],"asks":[]}})"));
    // The new bid at 92 is above the ask at 91, so that ask is removed; "-" stands for an empty
    // side.
    EXPECT_EQ(r.bids(), "92:1 90:1");
    EXPECT_EQ(r.asks(), "-");
}

// The 20 best run ahead of the full book: a full book that crosses them loses
// its crossed levels, even when the last trade was a sell.
TEST(HtxProto, CrossedFullBookGivesWayToTheTwentyBest) {
    Rig r(hxs, "btcusdt");
    ASSERT_TRUE(r.frame(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[100,1],[99,1]],"asks":[[101,1],[102,1]]}})"));
    r.m().addTrades({{100, 1, false, 1, 0}});
    ASSERT_TRUE(r.frame(R"({"ch":"market.btcusdt.mbp.refresh.20","tick":{"bids":[[101.5,4],[100,1]],"asks":[]}})"));
    EXPECT_EQ(r.bids(), "101.5:4 100:1 99:1");
    // The empty ask list by itself clears nothing: 101 goes because the bid at 101.5 crosses it,
    // and 102 remains.
    EXPECT_EQ(r.asks(), "102:1");
    ASSERT_TRUE(r.frame(
        R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[101.5,4],[99,1]],"asks":[[101,1],[103,1]]}})"));
    // The ask at 101 lies below the bid at 101.5 and is dropped, while 103 stays. The earlier 102
    // is gone because the full book replaced it.
    EXPECT_EQ(r.bids(), "101.5:4 99:1");
    EXPECT_EQ(r.asks(), "103:1");
}

TEST(HtxProto, BadFrames) {
    Rig r(hxs, "btcusdt");
    ASSERT_TRUE(r.frame(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[101,1]],"asks":[[102,1]]}})"));
    std::string broken = gzipOf(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[],"asks":[]}})");
    // Changes one byte in the middle, past the gzip header, so the frame still looks like gzip but
    // fails to inflate.
    broken[broken.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string frame;
        // Text expected in the log; when empty, the log is not checked.
        const char* log;
        // Expected result of the frame; HubFeed answers a false with a new subscription.
        bool ok = true;
    };
    const Case cases[] = {
        {"gzip that does not inflate", broken, "gzip не распакован"},
        {"subscription answer", R"({"id":"d","status":"ok","subbed":"market.btcusdt.depth.step0","ts":1489474081631})", ""},
        {"tick of the wrong shape", R"({"ch":"market.btcusdt.depth.step0","tick":[1,2]})", "не того вида"},
        {"trade data not a list", R"({"ch":"market.btcusdt.trade.detail","tick":{"data":{"price":1}}})", ""},
        {"not JSON", "\x01\x02garbage", ""},
        // a level that does not read fails the frame (the feed resyncs): none of it applies
        {"levels that are not numbers", R"({"ch":"market.btcusdt.mbp.refresh.20","tick":{"bids":[["x",1]],"asks":[[102,"y"]]}})",
         "не число", false},
        {"whole book with a level that is not a number",
         R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[100,1],[99,"nan"]],"asks":[[103,1]]}})", "", false},
    };
    // The cases share one Rig, so the book set up above must survive each of them unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.frame(c.frame), c.ok);
        EXPECT_EQ(r.bids(), "101:1");
        EXPECT_EQ(r.asks(), "102:1");
        if (*c.log) {
            EXPECT_TRUE(r.logged(c.log));
        }
    }
    EXPECT_EQ(r.tapeSize(), 0u);
}

TEST(HtxProto, Trades) {
    Rig spot(hxs, "btcusdt");
    // The newer trade comes first in the frame, and the tape must reverse them. The first id
    // exceeds 64 bits and the second trade has none; both trades must still be taken.
    ASSERT_TRUE(spot.frame(gzipOf(
        R"({"ch":"market.btcusdt.trade.detail","ts":1630994963175,"tick":{"id":137005445109,"ts":1630994963173,"data":[{"id":1.37005445109359286410323766e+26,"ts":1630994963174,"tradeId":102523573486,"amount":0.006754,"price":52648.62,"direction":"buy"},{"ts":1630994963172,"amount":0.5,"price":52648.6,"direction":"sell"}]}})")));
    ASSERT_EQ(spot.tapeSize(), 2u);
    {
        // The tape is read directly here, so the market's mutex is held.
        std::lock_guard lk(spot.m().mu);
        EXPECT_EQ(spot.m().tape[0].timeMs, 1630994963172);   // by trade time
        EXPECT_FALSE(spot.m().tape[0].buy);
        EXPECT_TRUE(spot.m().tape[1].buy);
        EXPECT_DOUBLE_EQ(spot.m().tape[1].qty, 0.006754);
    }
    // With a multiplier of 0.001, the second trade's 3 contracts become 0.003 coins.
    Rig fut(hxf, "BTC-USDT", 0.001);
    ASSERT_TRUE(fut.frame(gzipOf(
        R"({"ch":"market.BTC-USDT.trade.detail","tick":{"data":[{"amount":2,"ts":1603708208335,"price":13073.3,"direction":"buy","quantity":0.002},{"amount":3,"ts":1603708208336,"price":13073.4,"direction":"sell"}]}})")));
    ASSERT_EQ(fut.tapeSize(), 2u);
    std::lock_guard lk(fut.m().mu);
    EXPECT_DOUBLE_EQ(fut.m().tape[0].qty, 0.002);   // "quantity" unscaled
    EXPECT_DOUBLE_EQ(fut.m().tape[1].qty, 0.003);   // contracts x multiplier
}

// Level quantities are scaled as well, 500 x 0.001 = 0.5 and 1000 x 0.001 = 1, while prices stay
// as sent.
TEST(HtxProto, FuturesDepthInCoins) {
    Rig r(hxf, "BTC-USDT", 0.001);
    ASSERT_TRUE(r.frame(gzipOf(R"({"ch":"market.BTC-USDT.depth.step0","tick":{"bids":[[13000,500]],"asks":[[13001,1000]]}})")));
    EXPECT_EQ(r.bids(), "13000:0.5");
    EXPECT_EQ(r.asks(), "13001:1");
}

}  // namespace
