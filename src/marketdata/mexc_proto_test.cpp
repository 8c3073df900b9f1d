/*
 * Runs the protobuf reader and both MEXC protocols on hand-made input and compares the resulting
 * book, tape and log. Futures frames are JSON literals; spot frames are put together field by
 * field with the pbw writers. Book tests drive a Rig in the order open, snapshot, frame, and their
 * steps build on one another, so versions and expected levels depend on what ran before. The last
 * test replays one spot frame cut at every byte.
 */
#include "marketdata/mexc_proto.h"

#include <gtest/gtest.h>

#include "marketdata/protobuf_fields.h"
#include "list_replies.h"
#include "pb_writer.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

// Market numbers handed to Rig: the first gives the futures protocol, the second the spot one.
constexpr int mxf = 12, mxs = 13;

using pbw::bytesField;
using pbw::varint;
using pbw::varintField;

// Depth levels and deals share these two fields, so deal() builds on this as well.
std::string level(const std::string& price, const std::string& qty) {
    return bytesField(1, price) + bytesField(2, qty);
}
// A push of aggregated depth: asks and bids as (price, quantity) texts.
std::string depthPush(std::vector<std::pair<std::string, std::string>> asks,
                      std::vector<std::pair<std::string, std::string>> bids, int64_t from, int64_t to) {
    std::string body;
    for (const auto& [p, q] : asks) body += bytesField(1, level(p, q));
    for (const auto& [p, q] : bids) body += bytesField(2, level(p, q));
    // A channel text between the levels and the versions, which the decoder has to skip.
    body += bytesField(3, "spot@public.aggre.depth.v3.api.pb@10ms");
    body += bytesField(4, std::to_string(from)) + bytesField(5, std::to_string(to));
    // The time in field 6 is written after the body, so the decoder cannot count on meeting it
    // first.
    return bytesField(1, "spot@public.aggre.depth.v3.api.pb@10ms@BTCUSDT") + bytesField(3, "BTCUSDT") +
           bytesField(mexcPbDepth, body) + varintField(6, 1736417034281);
}
// A negative type or time leaves that field out, to test the defaults. The result is already
// wrapped as field 1, so several deals can simply be joined with +.
std::string deal(const std::string& price, const std::string& qty, int type, int64_t time) {
    std::string d = level(price, qty);
    if (type >= 0) d += varintField(3, static_cast<uint64_t>(type));
    if (time >= 0) d += varintField(4, static_cast<uint64_t>(time));
    return bytesField(1, d);
}
std::string dealsPush(const std::string& deals) {
    // The text in field 2 follows the deals and must not be taken for one.
    return bytesField(1, "spot@public.aggre.deals.v3.api.pb@10ms@BTCUSDT") + bytesField(3, "BTCUSDT") +
           bytesField(mexcPbDeals, deals + bytesField(2, "spot@public.aggre.deals.v3.api.pb@10ms"));
}

TEST(PbReader, WireRules) {
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    {
        // 0x08 is field 1 as a varint (1 * 8 + 0). Its value takes 7 bits from each byte, low part
        // first: 0x16 + 1 * 128 = 150.
        const uint8_t b[] = {0x08, 0x96, 0x01};
        PbReader r(b, sizeof b);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(f, 1u);
        EXPECT_EQ(v, 150u);
        EXPECT_EQ(d, nullptr);
        EXPECT_FALSE(r.next(f, v, d, n));
    }
    {
        // 0x1A is field 3 with a length (3 * 8 + 2), followed by the length 3 and three bytes.
        const uint8_t b[] = {0x1A, 0x03, 0x61, 0x62, 0x63};
        PbReader r(b, sizeof b);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(f, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), n), "abc");
        EXPECT_FALSE(r.truncated);
    }
    {
        // The length promises 5 bytes but 2 are left: the reader hands out those 2 and sets
        // `truncated`, which the depth and deal handlers rely on.
        const uint8_t b[] = {0x1A, 0x05, 0x61, 0x62};
        PbReader r(b, sizeof b);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(n, 2u);
        EXPECT_TRUE(r.truncated);
        EXPECT_FALSE(r.next(f, v, d, n));
    }
    {
        const uint8_t b[] = {0x0B, 0x08, 0x01};   // field 1, wire type 3
        PbReader r(b, sizeof b);
        EXPECT_FALSE(r.next(f, v, d, n));
        // The reader stays stopped, though the bytes after the unsupported tag would make a valid
        // field.
        EXPECT_FALSE(r.next(f, v, d, n));
    }
    {
        // Fixed-size fields must be stepped over by exactly 8 and 4 bytes; otherwise the varint in
        // field 4 would not be found.
        const uint8_t b[] = {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x15, 1, 2, 3, 4, 0x20, 0x05};   // 64-bit, 32-bit, varint
        PbReader r(b, sizeof b);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(f, 1u);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(f, 2u);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(f, 4u);
        EXPECT_EQ(v, 5u);
    }
    {
        // 0x52 + 0x13 * 128 = 2514 = 314 * 8 + 2. With the length itself missing, the field still
        // comes out, with no bytes.
        const uint8_t b[] = {0xD2, 0x13};   // field 314's tag, wire type 2, then the end
        PbReader r(b, sizeof b);
        ASSERT_TRUE(r.next(f, v, d, n));
        EXPECT_EQ(f, 314u);
        EXPECT_EQ(n, 0u);
    }
}

TEST(MexcProto, Texts) {
    // The third argument is the contract multiplier that scales futures quantities.
    Rig fut(mxf, "BTC_USDT", 0.0001);
    const auto fs = fut.proto->sockSpecs(fut.m());
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].host, "contract.mexc.com");
    EXPECT_EQ(fs[0].path, "/edge");
    EXPECT_EQ(fs[0].subscribe, (std::vector<std::string>{R"({"method":"sub.depth","param":{"symbol":"BTC_USDT"}})",
                                                          R"({"method":"sub.deal","param":{"symbol":"BTC_USDT"}})"}));
    EXPECT_EQ(fs[0].pingText, R"({"method":"ping"})");
    EXPECT_EQ(fs[0].pingMs, 15000);
    EXPECT_EQ(fut.proto->snapshotUrl(fut.m()).path, "/api/v1/contract/depth/BTC_USDT?limit=1000");
    EXPECT_EQ(fut.proto->quickUrl(fut.m()).path, "/api/v1/contract/depth/BTC_USDT?limit=100");
    // The timed re-read asks for the same 1000 levels as the first snapshot, not the short list of
    // quickUrl.
    EXPECT_EQ(fut.proto->refreshUrl(fut.m()).path, "/api/v1/contract/depth/BTC_USDT?limit=1000");
    EXPECT_EQ(fut.proto->snapshotUrl(fut.m()).host, "contract.mexc.com");
    EXPECT_EQ(fut.proto->refreshMs(), 30000);
    EXPECT_TRUE(fut.proto->streamReady());

    Rig spot(mxs, "BTCUSDT");
    const auto ss = spot.proto->sockSpecs(spot.m());
    ASSERT_EQ(ss.size(), 1u);
    EXPECT_EQ(ss[0].host, "wbs-api.mexc.com");
    EXPECT_EQ(ss[0].path, "/ws");
    EXPECT_EQ(ss[0].subscribe,
              (std::vector<std::string>{
                  R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.depth.v3.api.pb@10ms@BTCUSDT","spot@public.aggre.deals.v3.api.pb@10ms@BTCUSDT"]})"}));
    EXPECT_EQ(ss[0].pingText, R"({"method":"PING"})");
    EXPECT_EQ(ss[0].pingMs, 20000);
    EXPECT_EQ(spot.proto->snapshotUrl(spot.m()).host, "api.mexc.com");
    EXPECT_EQ(spot.proto->snapshotUrl(spot.m()).path, "/api/v3/depth?symbol=BTCUSDT&limit=1000");
    EXPECT_EQ(spot.proto->quickUrl(spot.m()).path, "/api/v3/depth?symbol=BTCUSDT&limit=100");
    EXPECT_EQ(spot.proto->refreshMs(), 0);
    EXPECT_TRUE(spot.proto->streamReady());
}

// Each push.depth version must be the previous + 1: a lost push is a gap
// that rebuilds the book, not a level left standing until the next re-read.
TEST(MexcFutProto, VersionsMustFollowOneAnother) {
    Rig r(mxf, "BTC_USDT", 0.0001);
    r.open();
    // Empty sides are not the problem here: the reply is refused because it has no version.
    EXPECT_FALSE(r.snapshot(R"({"success":true,"code":0,"data":{"asks":[],"bids":[]}})"));
    EXPECT_FALSE(r.snapshot(R"({"success":true,"code":0})"));
    ASSERT_TRUE(r.snapshot(
        R"({"success":true,"code":0,"data":{"asks":[[6859.5,3000,1],[6860,10000,2]],"bids":[[6858,20000,1]],"version":96801926,"timestamp":1587442022003}})"));
    // 20000 contracts * 0.0001 = 2.
    EXPECT_EQ(r.bids(), "6858:2");
    EXPECT_EQ(r.asks(), "6859.5:0.3 6860:1");
    // the exchange's documented push, one version on
    EXPECT_TRUE(r.frame(testlists::fixtureText("books/mexc_fut_push_depth.json")));
    EXPECT_EQ(r.asks(), "6859.5:0.3251 6860:1");
    // `ok` is what the frame call returns; `asks` is the book afterwards, checked for refused
    // frames too.
    struct Case {
        const char* name;
        const char* frame;
        bool ok;
        const char* asks;
    };
    // The cases share one book, so their order matters. The book stands at 96801927: that number
    // is a repeat, 928 and 929 apply, and 931 leaves out 930. The last case carries 930, so its
    // version would fit and the level alone is at fault; its good level at 6861 must not slip in
    // either.
    const Case cases[] = {
        {"same version skipped", R"({"channel":"push.depth","data":{"asks":[[6859.5,1,1]],"bids":[],"version":96801927},"symbol":"BTC_USDT"})",
         true, "6859.5:0.3251 6860:1"},
        {"next version applies", R"({"channel":"push.depth","data":{"asks":[[6859.5,1000,1]],"bids":[],"version":96801928},"symbol":"BTC_USDT"})",
         true, "6859.5:0.1 6860:1"},
        {"zero removes", R"({"channel":"push.depth","data":{"asks":[[6860,0,0]],"bids":[],"version":96801929},"symbol":"BTC_USDT"})",
         true, "6859.5:0.1"},
        {"data of the wrong shape", R"({"channel":"push.depth","data":[1,2]})", true, "6859.5:0.1"},
        {"pong", R"({"channel":"pong","data":1587453241453})", true, "6859.5:0.1"},
        {"a lost version is a gap", R"({"channel":"push.depth","data":{"asks":[[6861,10000,1]],"bids":[],"version":96801931}})",
         false, "6859.5:0.1"},
        {"level that is not a number", R"({"channel":"push.depth","data":{"asks":[["x",1,0],[6861,10000,1]],"bids":[],"version":96801930}})",
         false, "6859.5:0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.frame(c.frame), c.ok);
        EXPECT_EQ(r.asks(), c.asks);
    }
    // One check for each way a push was turned down: gap, unreadable level, wrong shape.
    EXPECT_TRUE(r.logged("разрыв"));
    EXPECT_TRUE(r.logged("не число"));
    EXPECT_TRUE(r.logged("не того вида"));
}

TEST(MexcFutProto, Deals) {
    Rig r(mxf, "BTC_USDT", 0.0001);
    // A single object: T 2 is a sell, and 10 contracts * 0.0001 = 0.001.
    ASSERT_TRUE(r.frame(R"({"channel":"push.deal","data":{"M":1,"O":1,"T":2,"p":6866.5,"t":1587442049632,"v":10},"symbol":"BTC_USDT"})"));
    // An array whose second deal has no price. It is left out, so three deals sent give a tape of
    // two.
    ASSERT_TRUE(r.frame(R"({"channel":"push.deal","data":[{"T":1,"p":6867,"t":1587442049640,"v":20},{"T":1,"t":1587442049641,"v":20}],"symbol":"BTC_USDT"})"));
    ASSERT_EQ(r.tapeSize(), 2u);
    // The tape is read directly from here on, so the market's mutex is held.
    std::lock_guard lk(r.m().mu);
    EXPECT_FALSE(r.m().tape[0].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[0].qty, 0.001);
    EXPECT_EQ(r.m().tape[0].timeMs, 1587442049632);
    EXPECT_TRUE(r.m().tape[1].buy);
}

TEST(MexcSpotProto, DepthContinuesVersions) {
    Rig r(mxs, "BTCUSDT");
    r.open();
    // Buffered, then joined to the snapshot.
    ASSERT_TRUE(r.frame(depthPush({{"101", "2"}}, {}, 1377044, 1377045)));
    // A reply without lastUpdateId is refused, and the buffered push must survive that for the
    // next snapshot.
    EXPECT_FALSE(r.snapshot(R"({"bids":[],"asks":[]})"));
    // The snapshot ends at 1377043 and the buffered push starts at 1377044, so it continues it:
    // its quantity 2 at 101 replaces the snapshot's 1.
    ASSERT_TRUE(r.snapshot(R"({"lastUpdateId":1377043,"bids":[["100","5"],["99","1"]],"asks":[["101","1"],["102","1"]]})"));
    EXPECT_EQ(r.asks(), "101:2 102:1");
    // Starts right after 1377045. The quantity 0 takes the ask at 102 away.
    ASSERT_TRUE(r.frame(depthPush({{"102", "0"}}, {{"100.5", "3"}}, 1377046, 1377046)));
    EXPECT_EQ(r.bids(), "100.5:3 100:5 99:1");
    EXPECT_EQ(r.asks(), "101:2");
    // Neither a JSON answer nor an empty frame is protobuf data; both are accepted and change
    // nothing.
    EXPECT_TRUE(r.frame(R"({"id":0,"code":0,"msg":"PONG"})"));
    EXPECT_TRUE(r.frame(""));
    // First version two above last + 1: a gap.
    EXPECT_FALSE(r.frame(depthPush({}, {{"98", "1"}}, 1377049, 1377050)));
    // The book stood at 1377046, so 1377047 and 1377048 are missing and the refused update leaves
    // no trace.
    EXPECT_EQ(r.bids(), "100.5:3 100:5 99:1");
    EXPECT_TRUE(r.logged("MXS:BTCUSDT: разрыв"));
    r.open();
    // The same push that was a gap is accepted after reopening, because it is now buffered rather
    // than compared with the old book.
    EXPECT_TRUE(r.frame(depthPush({}, {{"98", "1"}}, 1377049, 1377050)));
    EXPECT_EQ(r.bids(), "100.5:3 100:5 99:1");   // waits for the next snapshot
}

TEST(MexcSpotProto, BadLevelsAndCrossedBook) {
    Rig r(mxs, "BTCUSDT");
    r.open();
    ASSERT_TRUE(r.snapshot(R"({"lastUpdateId":10,"bids":[["100","5"]],"asks":[["101","1"]]})"));
    // A level that does not read fails the frame: none of it applies.
    EXPECT_FALSE(r.frame(depthPush({{"abc", "1"}, {"103", "1"}}, {{"98", "2"}}, 11, 11)));
    // Still version 11: a refused frame does not use up its number, and the good frame below takes
    // it again.
    EXPECT_FALSE(r.frame(depthPush({{"103", "1"}}, {{"99", "nan"}}, 11, 11)));
    EXPECT_EQ(r.bids(), "100:5");
    EXPECT_EQ(r.asks(), "101:1");
    EXPECT_TRUE(r.logged("не число"));
    // The bid at 98 is not in the book, so removing it changes nothing, while the ask at 103 is
    // added.
    ASSERT_TRUE(r.frame(depthPush({{"103", "1"}}, {{"98", ""}}, 11, 11)));   // an empty text is 0: removes
    ASSERT_TRUE(r.frame(depthPush({}, {{"102", "1"}}, 12, 12)));   // crosses both asks' best
    // The new bid at 102 wins over the older ask at 101, which is dropped; the ask at 103 lies
    // above it and stays.
    EXPECT_EQ(r.bids(), "102:1 100:5");
    EXPECT_EQ(r.asks(), "103:1");
}

TEST(MexcSpotProto, Deals) {
    Rig r(mxs, "BTCUSDT");
    // The third deal has neither type nor time, so it must come out as a sell at time 0.
    ASSERT_TRUE(r.frame(dealsPush(deal("93220.00", "0.04438243", 2, 1736409765051) +
                                  deal("93221.00", "0.1", 1, 1736409765052) + deal("93222.00", "0.2", -1, -1))));
    ASSERT_EQ(r.tapeSize(), 3u);
    std::lock_guard lk(r.m().mu);
    // Sorted by time: the deal without a time comes first.
    EXPECT_EQ(r.m().tape[0].timeMs, 0);
    EXPECT_FALSE(r.m().tape[0].buy);
    EXPECT_FALSE(r.m().tape[1].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[1].qty, 0.04438243);
    EXPECT_TRUE(r.m().tape[2].buy);
}

// A frame cut anywhere never applies half an update: the book either takes the
// whole update or stays as it was, and a cut update asks for a resync.
TEST(MexcSpotProto, TruncatedFramesAtEveryCut) {
    // Two wrappers joined byte to byte read as one message with both bodies, so the cuts fall in
    // the depth part first and then in the deals.
    const std::string frame = depthPush({{"101", "2"}, {"102", "0"}}, {{"100.5", "3"}}, 11, 11) +
                              dealsPush(deal("100.7", "1", 1, 5) + deal("100.8", "2", 2, 6));
    // Runs from the empty frame to the full one, both included.
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A fresh Rig for each cut, so that a refused frame cannot affect the next round.
        Rig r(mxs, "BTCUSDT");
        r.open();
        ASSERT_TRUE(r.snapshot(R"({"lastUpdateId":10,"bids":[["100","5"]],"asks":[["101","1"],["102","1"]]})"));
        const bool ok = r.frame(std::string_view(frame).substr(0, cut));
        const std::string bids = r.bids(), asks = r.asks();
        // The snapshot is at version 10 and the update at 11, so only these two books are
        // possible; a mix of them would mean half an update got in.
        const bool before = bids == "100:5" && asks == "101:1 102:1";
        const bool after = bids == "100.5:3 100:5" && asks == "101:2";
        EXPECT_TRUE(before || after) << bids << " | " << asks;
        // The reverse is not demanded: a cut before any depth bytes returns true with the book
        // unchanged.
        if (!ok) {
            EXPECT_TRUE(before);
        }
        // A cut may cost deals but must not add or repeat one.
        EXPECT_LE(r.tapeSize(), 2u);
        if (cut == frame.size()) {
            EXPECT_TRUE(ok && after);
            EXPECT_EQ(r.tapeSize(), 2u);
        }
    }
}

}  // namespace
