/*
 * Drives the futures and spot feeds through a Rig, which takes a market index, a symbol and, for
 * futures, a contract multiplier, then compares the books, the tape, the replies and the log with
 * worked values. Tests open the socket or call seedSpot first, because a delta is judged by its
 * ids against the state left by the frames before it. The later tests replay recorded or hand-made
 * frames and check two ways of reading the same text against each other. Expected books are
 * written as "price:qty" from the best price outwards, with "-" for an empty side.
 */
#include "marketdata/gate_proto.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "core/dates.h"
#include "core/market.h"
#include "list_replies.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

// Market indices handed to Rig. gtf must give a GateFutProto and gts a GateSpotProto, since tests
// below static_cast r.proto to those types without a check.
constexpr int gtf = 10, gts = 11;

// The wall-clock seconds of a Gate text as "T".
std::string untimed(const std::string& s) { return std::regex_replace(s, std::regex("\"time\":[0-9]+"), "\"time\":T"); }

// Puts res into the envelope as raw JSON text, so a caller can pass an object, a wrong shape such
// as [1,2,3], or levels that do not read. The envelope itself stays valid.
std::string futBook(const char* res) {
    return std::string(R"({"time":1615366381,"channel":"futures.order_book_update","event":"update","result":)") + res + "}";
}
// The same envelope for the spot book channel. The stream is named inside res by "s", so frames of
// both depths go through this one helper.
std::string obu(const char* res) {
    return std::string(R"({"time":1747054611,"channel":"spot.obu","event":"update","result":)") + res + "}";
}

TEST(GateProto, FuturesTexts) {
    Rig r(gtf, "BTC_USDT", 0.0001);
    const auto sockList = r.proto->sockSpecs(r.m());
    ASSERT_EQ(sockList.size(), 1u);
    EXPECT_EQ(sockList[0].host, "fx-ws.gateio.ws");
    EXPECT_EQ(sockList[0].path, "/v4/ws/usdt");
    EXPECT_EQ(sockList[0].port, 443);
    EXPECT_EQ(sockList[0].pingMs, 3000);
    // The spec's ping text is empty although a ping interval is set: the ping carries the current
    // time, so it is built by pingText() when needed and checked below.
    EXPECT_EQ(sockList[0].pingText, "");
    ASSERT_EQ(sockList[0].subscribe.size(), 2u);
    EXPECT_EQ(untimed(sockList[0].subscribe[0]),
              R"({"time":T,"channel":"futures.order_book_update","event":"subscribe","payload":["BTC_USDT","100ms","100"]})");
    EXPECT_EQ(untimed(sockList[0].subscribe[1]),
              R"({"time":T,"channel":"futures.trades","event":"subscribe","payload":["BTC_USDT"]})");
    EXPECT_EQ(untimed(r.proto->pingText(0)), R"({"time":T,"channel":"futures.ping"})");
    EXPECT_TRUE(r.proto->wantsSnapshot());
    EXPECT_EQ(r.proto->refreshMs(), 3000);
    EXPECT_TRUE(r.proto->quickUrl(r.m()).none());
    // The first book asks for 100 levels, the same depth as the subscribed updates, while the
    // periodic refresh asks for 300. Both need with_id=true, since updates are stitched to a book
    // by its id.
    const SnapReq snap = r.proto->snapshotUrl(r.m());
    EXPECT_EQ(snap.host, "api.gateio.ws");
    EXPECT_EQ(snap.path, "/api/v4/futures/usdt/order_book?contract=BTC_USDT&limit=100&with_id=true");
    EXPECT_EQ(r.proto->refreshUrl(r.m()).path, "/api/v4/futures/usdt/order_book?contract=BTC_USDT&limit=300&with_id=true");
}

TEST(GateProto, FuturesBookFollowsIdsAndResyncsOnGap) {
    Rig r(gtf, "BTC_USDT", 0.01);
    r.open();
    // Buffered before the snapshot, replayed on it.
    EXPECT_TRUE(r.frame(futBook(R"({"t":1,"s":"BTC_USDT","U":100,"u":101,"b":[{"p":"99","s":300}],"a":[]})")));
    // A book without an id cannot be placed among the updates, so it is refused. The buffered
    // update must survive the refusal, because the next snapshot still replays it.
    EXPECT_FALSE(r.snapshot(R"({"current":1.5,"asks":[],"bids":[]})"));   // no id
    ASSERT_TRUE(r.snapshot(
        R"({"id":100,"current":1623898993.123,"asks":[{"p":"101","s":100},{"p":"102","s":40}],"bids":[{"p":"100","s":150},{"p":"99","s":203}]})"));
    // Sizes are contracts times 0.01, so 150 becomes 1.5. The buffered update spans ids 100 to 101
    // and the book's id is 100, so id 101 is the next one needed and the update applies: 99 goes
    // from 2.03 to 3.
    EXPECT_EQ(r.bids(), "100:1.5 99:3");
    EXPECT_EQ(r.asks(), "101:1 102:0.4");
    // Last id is 101, so U = 102 continues the chain. Size 0 removes the level at 100, and a size
    // sent as text, "20", reads like a number and gives 0.2.
    EXPECT_TRUE(r.frame(futBook(R"({"t":2,"s":"BTC_USDT","U":102,"u":103,"b":[{"p":"100","s":0}],"a":[{"p":"101.5","s":"20"}]})")));
    EXPECT_EQ(r.bids(), "99:3");
    EXPECT_EQ(r.asks(), "101:1 101.5:0.2 102:0.4");
    // "U" two above last + 1: the frame fails, the book stays.
    EXPECT_FALSE(r.frame(futBook(R"({"t":3,"s":"BTC_USDT","U":106,"u":107,"b":[{"p":"98","s":1}],"a":[]})")));
    EXPECT_EQ(r.bids(), "99:3");
    EXPECT_TRUE(r.logged("GTF:BTC_USDT: разрыв"));
    // The reconnect starts over: updates wait for the next snapshot.
    r.open();
    // Ids 200 to 201 are far from the old 103, yet this is no gap: after open() the update is
    // buffered, and the old book stays on show until a snapshot arrives.
    EXPECT_TRUE(r.frame(futBook(R"({"t":4,"s":"BTC_USDT","U":200,"u":201,"b":[{"p":"98","s":100}],"a":[]})")));
    EXPECT_EQ(r.bids(), "99:3");
    ASSERT_TRUE(r.snapshot(R"({"id":199,"asks":[{"p":"101","s":1}],"bids":[{"p":"97","s":1}]})"));
    // The book with id 199 replaces both sides, then the buffered update starting at 200 adds 98
    // with 100 x 0.01 = 1. The old 99:3 is gone.
    EXPECT_EQ(r.bids(), "98:1 97:0.01");
}

TEST(GateProto, FuturesBadFramesKeepTheBook) {
    Rig r(gtf, "BTC_USDT", 1);
    r.open();
    ASSERT_TRUE(r.snapshot(R"({"id":10,"asks":[{"p":"101","s":1}],"bids":[{"p":"100","s":1}]})"));
    struct Case {
        const char* name;
        std::string frame;
        bool ok;
        const char* bids;
        const char* asks;
        const char* log;
    };
    // The cases share one Rig and build on each other. The frame with the bad level and the
    // crossing one both use id 11: the second applies because the failed frame left the last id at
    // 10. Its bid of 101.5 passes the ask at 101, which is removed and leaves that side empty.
    const Case cases[] = {
        {"subscribe answer", R"({"time":1,"channel":"futures.order_book_update","event":"subscribe","result":{"status":"success"}})",
         true, "100:1", "101:1", ""},
        {"not JSON", "{\"time\":1,\"chan", true, "100:1", "101:1", "не читается"},
        {"result of the wrong shape", futBook(R"([1,2,3])"), true, "100:1", "101:1", "не того вида"},
        // a level that does not read fails the frame: none of it applies
        {"level that is not a number", futBook(R"({"U":11,"u":11,"b":[{"p":"abc","s":1},{"p":"99","s":2}],"a":[]})"),
         false, "100:1", "101:1", "не число"},
        {"crossing bid", futBook(R"({"U":11,"u":11,"b":[{"p":"101.5","s":1}],"a":[]})"), true, "101.5:1 100:1", "-",
         ""},
        // the same reason again within a minute writes no second line
        {"trades not a list", R"({"channel":"futures.trades","event":"update","result":{"size":1}})", true,
         "101.5:1 100:1", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the captured lines but not the logger's own memory of recent reasons, which the
        // last case relies on to expect silence.
        r.lines.clear();
        EXPECT_EQ(r.frame(c.frame), c.ok);
        EXPECT_EQ(r.bids(), c.bids);
        EXPECT_EQ(r.asks(), c.asks);
        if (*c.log) {
            EXPECT_TRUE(r.logged(c.log));
        } else {
            // An empty log field demands that nothing at all was logged, not merely that some text
            // is absent.
            EXPECT_TRUE(r.lines.empty());
        }
    }
}

// The sign of a futures size gives the side: -5 is a sell of 5 x 0.01 = 0.05 coins, 3 a buy of
// 0.03. A trade without a price is dropped and logged, but the frame still returns true and its
// other trades reach the tape.
TEST(GateProto, FuturesTradesInCoins) {
    Rig r(gtf, "BTC_USDT", 0.01);
    EXPECT_TRUE(r.frame(
        R"({"channel":"futures.trades","event":"update","time":1541503698,"result":[{"size":-5,"id":27753479,"create_time":1545136464,"create_time_ms":1545136464123,"price":"96.4","contract":"BTC_USDT"},{"size":3,"create_time_ms":1545136464124,"price":"96.5"},{"size":2,"create_time_ms":1545136464125}]})"));
    ASSERT_EQ(r.tapeSize(), 2u);   // the one without a price is dropped
    EXPECT_TRUE(r.logged("сделка без цены"));
    std::lock_guard lk(r.m().mu);
    EXPECT_DOUBLE_EQ(r.m().tape[0].qty, 0.05);
    EXPECT_FALSE(r.m().tape[0].buy);
    EXPECT_EQ(r.m().tape[0].timeMs, 1545136464123);
    EXPECT_DOUBLE_EQ(r.m().tape[1].qty, 0.03);
    EXPECT_TRUE(r.m().tape[1].buy);
}

TEST(GateProto, SpotTexts) {
    Rig r(gts, "BTC_USDT");
    const auto sockList = r.proto->sockSpecs(r.m());
    ASSERT_EQ(sockList.size(), 1u);
    EXPECT_EQ(sockList[0].host, "api.gateio.ws");
    EXPECT_EQ(sockList[0].path, "/ws/v4/");
    EXPECT_EQ(sockList[0].pingMs, 3000);
    // Both depth streams share one spot.obu subscription, so the two texts here are the books and
    // the trades. A gap later renews a single stream by name instead of this whole payload.
    ASSERT_EQ(sockList[0].subscribe.size(), 2u);
    EXPECT_EQ(untimed(sockList[0].subscribe[0]),
              R"({"time":T,"channel":"spot.obu","event":"subscribe","payload":["ob.BTC_USDT.50","ob.BTC_USDT.400"]})");
    EXPECT_EQ(untimed(sockList[0].subscribe[1]),
              R"({"time":T,"channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})");
    EXPECT_EQ(untimed(r.proto->pingText(0)), R"({"time":T,"channel":"spot.ping"})");
    // Spot asks for no starting snapshot: the streams seed the book with their own full frames,
    // and the REST book arrives through the refresh request, adding the deep levels.
    EXPECT_FALSE(r.proto->wantsSnapshot());
    EXPECT_TRUE(r.proto->snapshotUrl(r.m()).none());
    EXPECT_EQ(r.proto->refreshMs(), 3000);
    EXPECT_EQ(r.proto->refreshUrl(r.m()).path, "/api/v4/spot/order_book?currency_pair=BTC_USDT&limit=5000");
}

// Source 0 holds bids 100 down to 99, source 1 down to 95.
void seedSpot(Rig& r) {
    // The full frames carry "u" but no "U" and set the last ids to 10 and 50, so the next deltas
    // must start at 11 and 51. Source 1 also holds 100:9, 99.5:2 and ask 101:9, which lie inside
    // source 0's bands and stay hidden. Tests use these hidden sizes to tell which source a shown
    // level came from.
    r.open();
    ASSERT_TRUE(r.frame(obu(R"({"t":1,"full":true,"s":"ob.BTC_USDT.50","u":10,"b":[["100","1"],["99","1"]],"a":[["101","1"],["102","1"]]})")));
    ASSERT_TRUE(r.frame(obu(R"({"t":1,"full":true,"s":"ob.BTC_USDT.400","u":50,"b":[["100","9"],["99.5","2"],["97","3"],["95","4"]],"a":[["101","9"],["105","5"]]})")));
}

TEST(GateSpotProto, SourcesMergeByDepth) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    // Source 0 owns 99 and above; source 1 what lies beyond.
    EXPECT_EQ(r.bids(), "100:1 99:1 97:3 95:4");
    // Source 0's highest ask is 102, so it owns asks up to and including 102. Source 1's 101:9 is
    // hidden and its 105 is the first level beyond.
    EXPECT_EQ(r.asks(), "101:1 102:1 105:5");
    struct Case {
        const char* name;
        const char* frame;
        const char* bids;
    };
    // The cases run in order on one book, so ids and levels carry over. The first stores 99.5:7 in
    // source 1 without showing it. The last removes 99, which lifts source 0's floor to 99.8, and
    // the stored 99.5:7 comes into view. The stale delta ends at 52, the last id already held, so
    // it is skipped and still returns true.
    const Case cases[] = {
        {"source 1 inside source 0's band", R"({"s":"ob.BTC_USDT.400","U":51,"u":51,"b":[["99.5","7"]],"a":[]})",
         "100:1 99:1 97:3 95:4"},
        {"source 1 in its own band", R"({"s":"ob.BTC_USDT.400","U":52,"u":52,"b":[["97","8"]],"a":[]})",
         "100:1 99:1 97:8 95:4"},
        {"stale delta", R"({"s":"ob.BTC_USDT.400","U":40,"u":52,"b":[["97","1"]],"a":[]})", "100:1 99:1 97:8 95:4"},
        {"source 0 in place", R"({"s":"ob.BTC_USDT.50","U":11,"u":11,"b":[["99.8","2"]],"a":[]})",
         "100:1 99.8:2 99:1 97:8 95:4"},
        {"another depth is ignored", R"({"s":"ob.BTC_USDT.20","U":1,"u":1,"b":[["99.9","2"]],"a":[]})",
         "100:1 99.8:2 99:1 97:8 95:4"},
        // Its lowest bid goes: the band moves and the book is rebuilt, 99.5 of source 1 appears.
        {"source 0 floor moves", R"({"s":"ob.BTC_USDT.50","U":12,"u":12,"b":[["99","0"]],"a":[]})",
         "100:1 99.8:2 99.5:7 97:8 95:4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(r.frame(obu(c.frame)));
        EXPECT_EQ(r.bids(), c.bids);
    }
}

TEST(GateSpotProto, SourceOneChangeOutsideItsBandLeavesMarket) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    // The level falls in source 0's band, so the market book must not change, but source 1 has to
    // keep the new size 6. Dropping it would bring back the old 2 once the band opens.
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.400","U":51,"u":51,"b":[["99.5","6"]],"a":[]})")));
    EXPECT_EQ(r.bids(), "100:1 99:1 97:3 95:4");
    // ... and once the 50-level book loses 99, source 1's level shows.
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":11,"u":11,"b":[["99","0"]],"a":[]})")));
    EXPECT_EQ(r.bids(), "100:1 99.5:6 97:3 95:4");
}

TEST(GateSpotProto, GapResubscribesOnlyThatStream) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    // The last id of this stream is 10, so 11 was due and U = 12 is a gap. The frame still returns
    // true: the stream is renewed through two replies, unsubscribe before subscribe, and the
    // connection and the other stream go on.
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":12,"u":13,"b":[["99.9","5"]],"a":[]})")));
    ASSERT_EQ(r.replies.size(), 2u);
    EXPECT_EQ(untimed(r.replies[0]), R"({"time":T,"channel":"spot.obu","event":"unsubscribe","payload":["ob.BTC_USDT.50"]})");
    EXPECT_EQ(untimed(r.replies[1]), R"({"time":T,"channel":"spot.obu","event":"subscribe","payload":["ob.BTC_USDT.50"]})");
    EXPECT_TRUE(r.logged("переподписка"));
    // Source 1 alone shows the book until the new full book of source 0.
    EXPECT_EQ(r.bids(), "100:9 99.5:2 97:3 95:4");
    // Until its new full book comes, source 0 is not ready. Its deltas are ignored without a
    // further reply being demanded, and source 1 shows its own sizes, 100:9 and 99.5:2, in the
    // freed band.
    EXPECT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":14,"u":14,"b":[["99.9","5"]],"a":[]})")));
    EXPECT_EQ(r.bids(), "100:9 99.5:2 97:3 95:4");
    ASSERT_TRUE(r.frame(obu(R"({"full":true,"s":"ob.BTC_USDT.50","u":20,"b":[["100","2"]],"a":[["101","1"]]})")));
    // The full book makes source 0 ready again with a floor of 100, so it owns just the 100 level.
    // Source 1 supplies what lies below, starting with 99.5.
    EXPECT_EQ(r.bids(), "100:2 99.5:2 97:3 95:4");
}

TEST(GateSpotProto, RestBookFillsBeyondStreams) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    // A REST book without "bids" is refused whole, and the book from the streams stays as it was.
    EXPECT_FALSE(r.snapshot(R"({"id":1,"asks":[]})"));
    EXPECT_EQ(r.bids(), "100:1 99:1 97:3 95:4");
    ASSERT_TRUE(r.snapshot(R"({"id":1,"current":1,"update":1,"asks":[["101","7"],["110","1"]],"bids":[["98","9"],["90","1"],["-1","1"]]})", true));
    // Source 1's floor is 95, so the REST book owns bids below that: 98:9 is hidden and 90:1 is
    // shown. The level at -1 does read as a number, so it is left out without failing the book.
    EXPECT_EQ(r.bids(), "100:1 99:1 97:3 95:4 90:1");
    EXPECT_EQ(r.asks(), "101:1 102:1 105:5 110:1");
    // A reconnect empties the sources; the book waits for the first rebuild.
    r.open();
    EXPECT_EQ(r.bids(), "100:1 99:1 97:3 95:4 90:1");
    ASSERT_TRUE(r.frame(obu(R"({"full":true,"s":"ob.BTC_USDT.50","u":5,"b":[["100","3"]],"a":[["100.5","1"]]})")));
    // Both the 400-level stream and the REST book were emptied by the reconnect, so this first
    // full frame is the one ready source. The rebuild replaces the old book instead of adding to
    // it.
    EXPECT_EQ(r.bids(), "100:3");
    EXPECT_EQ(r.asks(), "100.5:1");
}

// A level that does not read fails the whole frame or REST book, as in every
// other protocol: applying the rest would leave an old size standing.
TEST(GateSpotProto, UnreadableLevelFailsTheWholeFrame) {
    struct Case {
        const char* name;
        const char* frame;   // empty: the REST book below
        const char* rest;
    };
    // In the deltas a good level comes before the bad one, so a reader that wrote levels as it
    // went would leave a trace. "1e999" is beyond the range of a double and counts as unreadable,
    // just like "x".
    const Case cases[] = {
        {"delta, bad price", R"({"s":"ob.BTC_USDT.50","U":11,"u":11,"b":[["99.8","2"],["x","1"]],"a":[]})", ""},
        {"delta, bad amount", R"({"s":"ob.BTC_USDT.400","U":51,"u":51,"b":[["97","8"]],"a":[["105","?"]]})", ""},
        {"delta, level not a pair", R"({"s":"ob.BTC_USDT.50","U":11,"u":11,"b":[["99.8","2"],"99"],"a":[]})", ""},
        {"full book", R"({"full":true,"s":"ob.BTC_USDT.50","u":30,"b":[["100","2"],["99","1e999"]],"a":[]})", ""},
        {"REST book", "", R"({"id":1,"asks":[["110","1"]],"bids":[["90","1"],["x","1"]]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(gts, "BTC_USDT");
        seedSpot(r);
        // Equal text before and after would also fit a book rewritten with the same values. The
        // unchanged version shows that no new book was published.
        const uint32_t version = r.version();
        if (*c.frame) {
            EXPECT_FALSE(r.frame(obu(c.frame)));
        } else {
            EXPECT_FALSE(r.snapshot(c.rest, true));
        }
        EXPECT_EQ(r.bids(), "100:1 99:1 97:3 95:4");
        EXPECT_EQ(r.asks(), "101:1 102:1 105:5");
        EXPECT_EQ(r.version(), version);
        EXPECT_EQ(r.lines.size(), 1u);
        EXPECT_TRUE(r.logged("уровень книги не число"));
        // The sources are untouched too: the next good delta of a stream still applies.
        EXPECT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.400","U":51,"u":51,"b":[["97","8"]],"a":[]})")));
        // Source 1's last id must still be 50 here. Had the failed delta moved it to 51, this
        // frame would be skipped as stale and 97 would keep its size of 3.
        EXPECT_EQ(r.bids(), "100:1 99:1 97:8 95:4");
    }
}

TEST(GateSpotProto, Trades) {
    Rig r(gts, "GT_USDT");
    ASSERT_TRUE(r.frame(
        R"({"time":1606292218,"channel":"spot.trades","event":"update","result":{"id":309143071,"create_time":1606292218,"create_time_ms":"1606292218213.4578","side":"sell","currency_pair":"GT_USDT","amount":"16.47","price":"0.4705"}})"));
    ASSERT_TRUE(r.frame(
        R"({"channel":"spot.trades","event":"update","result":{"create_time":1606292219,"side":"buy","amount":"1","price":"0.47"}})"));
    ASSERT_EQ(r.tapeSize(), 2u);
    std::lock_guard lk(r.m().mu);
    // "create_time_ms" comes as text with a fraction, which is cut off: 1606292218213.4578 gives
    // 1606292218213. The second trade has no such member, so its time is create_time in seconds x
    // 1000.
    EXPECT_EQ(r.m().tape[0].timeMs, 1606292218213);
    EXPECT_FALSE(r.m().tape[0].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[0].qty, 16.47);
    EXPECT_EQ(r.m().tape[1].timeMs, 1606292219000);
    EXPECT_TRUE(r.m().tape[1].buy);
}

TEST(GateSpotProto, InPlaceUpdatesStillRebuildEverySecond) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    auto& p = static_cast<GateSpotProto&>(*r.proto);
    // mergeMs is set by a full rebuild and left alone by an in-place patch, so comparing it tells
    // which path a frame took. The bid at 99.8 lies between the floor at 99 and the best bid, so
    // no band moves.
    const int64_t merged = p.mergeMs;
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":11,"u":11,"b":[["99.8","2"]],"a":[]})")));
    EXPECT_EQ(p.mergeMs, merged);   // patched in place
    // Moves the last rebuild 1001 ms into the past, just over the limit of 1000, so the next frame
    // must rebuild although its level alone could be patched.
    p.mergeMs -= gateMergeMaxAgeMs + 1;
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":12,"u":12,"b":[["99.7","2"]],"a":[]})")));
    // The right side is the value set by hand above. A larger one means the frame stored a fresh
    // rebuild time.
    EXPECT_GT(p.mergeMs, merged - gateMergeMaxAgeMs - 1);
    EXPECT_EQ(r.bids(), "100:1 99.8:2 99.7:2 99:1 97:3 95:4");
}

// The book as the sources' bands define it, built here independently.
std::string ownedBook(const GateSpotProto& p) {
    const GateSpotProto::Bands b = p.bands();
    DiffProto::BidMap bids;
    DiffProto::AskMap asks;
    // The bounds follow Bands: a source's lowest bid and highest ask belong to itself. After
    // seedSpot source 0 owns bids from 99 up and source 1 those from 95 to below 99, so source 1's
    // 99.5 fails the second test and its 97 passes. Bands do not overlap, so a price has one owner
    // and emplace never has to choose between two sizes.
    for (int j = 0; j < GateSpotProto::srcCount; ++j) {
        const BookSrc& s = p.sources[j];
        if (!s.ready) continue;
        for (const auto& [price, qty] : s.bids)
            if (b.bid[j + 1] <= price && price < b.bid[j]) bids.emplace(price, qty);
        for (const auto& [price, qty] : s.asks)
            if (b.ask[j] < price && price <= b.ask[j + 1]) asks.emplace(price, qty);
    }
    std::string out;
    // std::to_string prints six decimals here and in bookOf, so the two texts can be compared
    // directly. The random prices are made with the same function and lose nothing by it.
    for (const auto& [price, qty] : bids) out += std::to_string(price) + ":" + std::to_string(qty) + " ";
    out += "|";
    for (const auto& [price, qty] : asks) out += " " + std::to_string(price) + ":" + std::to_string(qty);
    return out;
}

// Prints the market book in the format of ownedBook. It locks m.mu itself, so the caller must not
// hold it.
std::string bookOf(Market& m) {
    std::lock_guard lk(m.mu);
    std::string out;
    for (const auto& [price, qty] : m.bids) out += std::to_string(price) + ":" + std::to_string(qty) + " ";
    out += "|";
    for (const auto& [price, qty] : m.asks) out += " " + std::to_string(price) + ":" + std::to_string(qty);
    return out;
}

TEST(GateSpotProto, FloorMoveRebuildsOnlyTheBandsItTouches) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    ASSERT_TRUE(r.snapshot(R"({"id":1,"asks":[["101","7"],["110","1"]],"bids":[["98","9"],["90","1"]]})", true));
    {
        // Marks deep levels of the REST band: a rebuild of that band would reset them.
        std::lock_guard lk(r.m().mu);
        // Written to the market book alone; the REST source still holds 1 at both prices. The
        // block ends the lock before the next frame, which needs the same mutex to patch the book.
        r.m().bids[90] = 77;
        r.m().asks[110] = 77;
    }
    // Removing 99 and 102 lifts source 0's floor to 100 and lowers its ceiling to 101. Source 1
    // takes over the space and shows 99.5:2, while the 77s beyond 95 and 105 must stay, since no
    // edge of the REST band moved.
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":11,"u":11,"b":[["99","0"]],"a":[["102","0"]]})")));
    EXPECT_EQ(r.bids(), "100:1 99.5:2 97:3 95:4 90:77");
    EXPECT_EQ(r.asks(), "101:1 105:5 110:77");
    // A floor that drops into source 1's band takes that band over.
    ASSERT_TRUE(r.frame(obu(R"({"s":"ob.BTC_USDT.50","U":12,"u":12,"b":[["96","6"]],"a":[]})")));
    // The bid at 96 drops source 0's floor from 100 to 96, so it now owns everything from 96 up.
    // Source 1's 99.5 and 97 vanish and it keeps just 95.
    EXPECT_EQ(r.bids(), "100:1 96:6 95:4 90:77");
}

// Frames of every kind in random order: the book rebuilt band by band is
// always the one the sources' bands define.
// Frames of one level a side, then of up to three: a frame can move its
// source's edge and change prices inside the band in the same pass.
TEST(GateSpotProto, BandRebuildsMatchTheSources) {
    for (const int most : {1, 3}) {
        SCOPED_TRACE(most);
        // The fixed seed gives the same frames on each run, and a new generator for each frame
        // size keeps the second pass independent of the first, so a failing step number can be
        // reproduced.
        std::mt19937 rnd(7);
        Rig r(gts, "BTC_USDT");
        seedSpot(r);
        auto& p = static_cast<GateSpotProto&>(*r.proto);
        // The last ids left by seedSpot for the two streams. Raising them by one per frame and
        // sending U = u keeps the chains unbroken, so no frame is stale or a gap.
        int64_t ids[2] = {10, 50};
        // Picks one of 1000 evenly spaced prices from lo up to, but not including, hi. With 80 and
        // 100 the step is 0.02, and a draw of 250 gives 85. The coarse grid lets later draws hit
        // prices already in the book.
        auto price = [&](double lo, double hi) {
            return std::to_string(lo + static_cast<double>(rnd() % 1000) * (hi - lo) / 1000.0);
        };
        for (int step = 0; step < 250; ++step) {
            SCOPED_TRACE(step);
            // Of the eight kinds, 7 sends a REST book, the four even ones a 50-level delta and the
            // other three a 400-level delta.
            const int kind = static_cast<int>(rnd() % 8);
            if (kind == 7) {
                std::string body = R"({"id":1,"bids":[)";
                // The levels are unsorted and may repeat a price, so the REST reader must cope
                // with both.
                for (int k = 0; k < 30; ++k) body += (k ? ",[\"" : "[\"") + price(80, 100) + "\",\"3\"]";
                body += R"(],"asks":[)";
                for (int k = 0; k < 30; ++k) body += (k ? ",[\"" : "[\"") + price(101, 121) + "\",\"3\"]";
                body += "]}";
                ASSERT_TRUE(r.snapshot(body, true));
            } else {
                const int src = kind % 2;
                const int64_t u = ++ids[src];
                const int n = most == 1 ? 1 : 1 + static_cast<int>(rnd() % most);
                std::string f = std::string(R"({"s":"ob.BTC_USDT.)") + (src ? "400" : "50") + R"(","U":)" +
                                std::to_string(u) + R"(,"u":)" + std::to_string(u) + R"(,"b":[)";
                for (int k = 0; k < n; ++k) {
                    // About one level in three has size 0 and removes its price. These removals
                    // are what can raise a floor or lower a ceiling.
                    const std::string qty = rnd() % 3 ? "2" : "0";
                    // Source 0 draws bids from 97 to 100 and source 1 from 90 to 100, so their
                    // levels overlap and an edge move of source 0 hides or reveals levels of
                    // source 1.
                    f += (k ? ",[\"" : "[\"") + price(src ? 90 : 97, 100) + "\",\"" + qty + "\"]";
                }
                f += R"(],"a":[)";
                for (int k = 0; k < n; ++k) {
                    const std::string qty = rnd() % 3 ? "2" : "0";
                    f += (k ? ",[\"" : "[\"") + price(101, src ? 110 : 104) + "\",\"" + qty + "\"]";
                }
                f += "]}";
                ASSERT_TRUE(r.frame(obu(f.c_str())));
                p.mergeMs = nowMs();   // keep the once-a-second full rebuild out of it
            }
            EXPECT_EQ(bookOf(r.m()), ownedBook(p));
            // Stops at the first difference, since later steps would build on a book that is
            // already wrong and only repeat the report.
            if (bookOf(r.m()) != ownedBook(p)) break;
        }
    }
}

// Holds the feed mutex from another thread's view: true when it is free.
bool freeFromAnotherThread(std::mutex& mu) {
    // try_lock on a std::mutex the calling thread already owns is undefined, so the probe runs in
    // a thread of its own. join() finishes that thread before got is read, so the two do not race.
    bool got = false;
    std::thread([&] {
        if (mu.try_lock()) {
            got = true;
            mu.unlock();
        }
    }).join();
    return got;
}

// Counts on which side of the feed mutex the two halves of a REST refresh run, then passes the
// call on to the real code. feedMu must be set before loadSnapshot, because both overrides
// dereference it.
struct WatchedSpot : GateSpotProto {
    using GateSpotProto::GateSpotProto;
    std::mutex* feedMu = nullptr;
    int parsedFree = 0, appliedHeld = 0;
    std::unique_ptr<ParsedBook> parseSnapshot(const std::string& body) override {
        // The bool adds 0 or 1, so parsedFree counts the parses during which no one held the
        // mutex.
        parsedFree += freeFromAnotherThread(*feedMu);
        return GateSpotProto::parseSnapshot(body);
    }
    bool applyParsed(ParsedBook& book, Market& m) override {
        appliedHeld += !freeFromAnotherThread(*feedMu);
        // The flag has to be up while the parsed book is applied and down again once loadSnapshot
        // returns, which the test checks afterwards.
        EXPECT_TRUE(refreshing);
        return GateSpotProto::applyParsed(book, m);
    }
};

TEST(GateSpotProto, RestBookIsReadBeforeTheFeedMutex) {
    Rig r(gts, "BTC_USDT");
    seedSpot(r);
    std::mutex feedMu;
    // A second protocol object on the rig's market. Its own sources are empty after onOpen, so the
    // REST book is its one ready source.
    WatchedSpot p(gts);
    p.feedMu = &feedMu;
    p.onOpen(0, r.m());
    ASSERT_TRUE(loadSnapshot(p, R"({"id":1,"asks":[["101","7"]],"bids":[["98","9"],["90","1"]]})", feedMu, r.m(),
                             Reseed::Yes));
    EXPECT_EQ(p.parsedFree, 1);
    EXPECT_EQ(p.appliedHeld, 1);
    EXPECT_FALSE(p.refreshing);
    // 98:9 is on show because this object has no stream sources to cover it. The rebuild also
    // clears the levels that seedSpot had put into the shared market.
    EXPECT_EQ(r.bids(), "98:9 90:1");
    EXPECT_FALSE(loadSnapshot(p, R"({"id":1})", feedMu, r.m(), Reseed::Yes));   // no book: unusable
}

}  // namespace

namespace {

// Blank lines are left out, so an index such as lines.at(8) counts the non-empty lines of the
// recording.
std::vector<std::string> fixtureLines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(testlists::fixtureText(file));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// A recorded futures chain read straight from the frame text gives the book
// the tree reader gives, contracts turned into coins.
TEST(GateProto, RecordedFuturesChainGivesTheTreeReadersBook) {
    const std::string snap = testlists::fixtureText("books/gate_fut_book_omgusdt.json");
    const std::vector<std::string> lines = fixtureLines("books/gate_fut_book_update_omgusdt.jsonl");
    ASSERT_GT(lines.size(), 100u);
    constexpr double mult = 0.1;
    std::map<double, double, std::greater<double>> bids;
    std::map<double, double> asks;
    // Applies levels by the plain rule: a positive size replaces the level, anything else removes
    // it. The size is multiplied once, as contracts x mult, because the books are compared as
    // exact doubles at the end.
    const auto put = [](auto& side, const J& levels) {
        for (const J& l : levels.items) {
            const double price = l.get("p").num(), qty = l.get("s").num() * mult;
            if (qty > 0) {
                side[price] = qty;
            } else {
                side.erase(price);
            }
        }
    };
    const J book = J::parse(snap);
    put(bids, book.get("bids"));
    put(asks, book.get("asks"));
    int64_t lastId = book.get("id").int64();
    for (const std::string& l : lines) {
        const J frame = J::parse(l);
        const J& res = frame.get("result");
        // Updates that end at or before the book's id are already contained in it. The first one
        // used may begin earlier, which does no harm, as levels carry whole sizes and not
        // differences.
        if (res.get("u").int64() <= lastId) continue;
        put(bids, res.get("b"));
        put(asks, res.get("a"));
        lastId = res.get("u").int64();
    }

    Rig r(gtf, "OMG_USDT", mult);
    r.open();
    ASSERT_TRUE(r.snapshot(snap));
    // The whole recording is sent, including the updates older than the book: those must be
    // accepted and skipped, not reported as a gap.
    for (const std::string& l : lines) ASSERT_TRUE(r.frame(l)) << l;
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(static_cast<GateFutProto&>(*r.proto).lastId, lastId);
    std::lock_guard lk(r.m().mu);
    EXPECT_EQ(r.m().bids, bids);
    EXPECT_EQ(r.m().asks, asks);
}

// Frames around a recorded update: broken ones never touch the book and say
// why; odd but readable ones apply as the tree reader applies them.
TEST(GateProto, FuturesFramesTheTextReaderHandsOn) {
    const std::vector<std::string> lines = fixtureLines("books/gate_fut_book_update_omgusdt.jsonl");
    // lines.at(8) is the first update after the book (U <= id + 1 <= u)
    const std::string good = lines.at(9);
    // Ties the cases to the recording: if the fixture's lines shift, this fails here instead of in
    // cases that edit the wrong frame.
    ASSERT_NE(good.find(R"("U":3132789262)"), std::string::npos);
    // Loads the recorded book and its first applicable update, so that the frame in good is the
    // next one due.
    auto seeded = [&lines](Rig& r) {
        r.open();
        ASSERT_TRUE(r.snapshot(testlists::fixtureText("books/gate_fut_book_omgusdt.json")));
        ASSERT_TRUE(r.frame(lines.at(8)));
    };
    // Changes the first occurrence alone. A text that is not found fails the test, so a case
    // cannot quietly run on the unedited frame.
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string f = good;
        const auto at = f.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? f : f.replace(at, from.size(), to);
    };
    const std::string level = R"({"p":"0.7693","s":832})";
    ASSERT_NE(good.find(level), std::string::npos);
    struct Case {
        const char* name;
        std::string frame;
        bool ok;
        bool applies;
        const char* log;   // part of the log line, "" for none
    };
    // An unreadable level returns false, while text that is not JSON returns true and is merely
    // logged. In the case with an extra member, a bracket inside a string sits within a nested
    // list, so skipping it by counting brackets without regard to quotes would go wrong.
    const Case cases[] = {
        {"recorded", good, true, true, ""},
        {"members of a level in another order", with(level, R"({ "s" : 832 , "p" : "0.7693" })"), true, true, ""},
        {"size as text", with(level, R"({"p":"0.7693","s":"832"})"), true, true, ""},
        {"level with a member more", with(level, R"({"p":"0.7693","x":[1,{"y":"]"}],"s":832})"), true, true, ""},
        {"escaped channel", with("order_book_update", "order_book_\\u0075pdate"), true, true, ""},
        {"no time_ms: the result's time", with(R"("time_ms":)", R"("time_s":)"), true, true, ""},
        {"text after the object", good + " x", true, true, ""},
        {"price not a number", with(level, R"({"p":"0.76.93","s":832})"), false, false, "не число"},
        {"level without a size", with(level, R"({"p":"0.7693"})"), false, false, "не число"},
        {"level not an object", with(level, R"(["0.7693",832])"), false, false, "не число"},
        {"cut", good.substr(0, good.size() - 20), true, false, "не читается"},
        {"garbage", "]]}}", true, false, "не читается"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(gtf, "OMG_USDT", 0.1);
        seeded(r);
        const std::string before = r.bids();
        const uint32_t version = r.version();
        EXPECT_EQ(r.frame(c.frame), c.ok);
        {
            std::lock_guard lk(r.m().mu);
            auto it = r.m().bids.find(0.7693);
            // The edited level is 832 contracts x 0.1 = 83.2 coins. The tolerance allows for 0.1
            // having no exact binary form.
            EXPECT_EQ(it != r.m().bids.end() && std::fabs(it->second - 83.2) < 1e-9, c.applies);
        }
        if (c.log[0]) {
            EXPECT_TRUE(r.logged(c.log));
            EXPECT_EQ(r.bids(), before);
            EXPECT_EQ(r.version(), version);
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
    }
    // Tries each shorter length, from the empty frame to the one lacking its last character. None
    // may change the bids or end the connection, wherever the cut falls.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        Rig r(gtf, "OMG_USDT", 0.1);
        seeded(r);
        const std::string before = r.bids();
        EXPECT_TRUE(r.frame(good.substr(0, cut))) << "cut at " << cut;
        EXPECT_EQ(r.bids(), before) << "cut at " << cut;
    }
}

}  // namespace

namespace {

// Spot book frames read straight from the frame text: odd but readable ones
// apply as the tree reader applies them; one whose level does not read is
// used not at all and says why.
TEST(GateSpotProto, BookFramesTheTextReaderHandsOn) {
    const std::string good =
        R"({"time":1747054612,"time_ms":1747054612673,"channel":"spot.obu","event":"update","result":)"
        R"({"t":1747054612673,"s":"ob.BTC_USDT.50","U":11,"u":12,"b":[["99.8","2"]],"a":[["101","0"]]}})";
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string f = good;
        const auto at = f.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? f : f.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string frame;
        bool ok;
        const char* bids;
        const char* asks;
        const char* log;   // part of the log line, "" for none
    };
    constexpr const char* seedBids = "100:1 99:1 97:3 95:4";
    constexpr const char* seedAsks = "101:1 102:1 105:5";
    // The books once good has applied. Its delta removes ask 101 from source 0, but the ceiling
    // stays at 102, so source 1's 101:9 remains hidden.
    constexpr const char* newBids = "100:1 99.8:2 99:1 97:3 95:4";
    constexpr const char* newAsks = "102:1 105:5";
    // A frame without ids applies with no chain check. With "full":1 the frame replaces source 0:
    // its single bid at 99.8 becomes the floor and hides source 1's 100:9, and its one ask has
    // size 0, so it owns no asks and source 1's 101:9 appears. The cut frame is dropped without a
    // log line.
    const Case cases[] = {
        {"as sent", good, true, newBids, newAsks, ""},
        {"keys in another order, blanks",
         R"( { "result" : { "a" : [ [ "101" , "0" ] ] , "b" : [ [ 99.8 , 2 ] ] , "u" : 12 , "U" : 11 , "s" : "ob.BTC_USDT.50" } ,)"
         R"( "event" : "update" , "channel" : "spot.obu" } )",
         true, newBids, newAsks, ""},
        {"escaped channel", with("spot.obu", "spot\\u002eobu"), true, newBids, newAsks, ""},
        {"escaped stream name", with("ob.BTC_USDT.50", "ob.BTC_USDT.5\\u0030"), true, newBids, newAsks, ""},
        {"ids as text", with(R"("U":11,"u":12)", R"("U":"11","u":"12")"), true, newBids, newAsks, ""},
        {"no ids", with(R"("U":11,"u":12,)", ""), true, newBids, newAsks, ""},
        {"no times", with(R"("time_ms":1747054612673,)", ""), true, newBids, newAsks, ""},
        {"stale", with(R"("U":11,"u":12)", R"("U":9,"u":10)"), true, seedBids, seedAsks, ""},
        {"another depth", with("ob.BTC_USDT.50", "ob.BTC_USDT.20"), true, seedBids, seedAsks, ""},
        {"text after the object", good + " x", true, newBids, newAsks, ""},
        {"full as 1", with(R"("s":)", R"("full":1,"s":)"), true, "99.8:2 99.5:2 97:3 95:4", "101:9 105:5", ""},
        {"price not a number", with(R"(["99.8","2"])", R"(["99.8.1","2"])"), false, seedBids, seedAsks, "не число"},
        {"level with one member", with(R"(["99.8","2"])", R"(["99.8"])"), false, seedBids, seedAsks, "не число"},
        {"cut", good.substr(0, good.size() - 10), true, seedBids, seedAsks, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(gts, "BTC_USDT");
        seedSpot(r);
        r.lines.clear();
        EXPECT_EQ(r.frame(c.frame), c.ok);
        EXPECT_EQ(r.bids(), c.bids);
        EXPECT_EQ(r.asks(), c.asks);
        if (c.log[0]) {
            EXPECT_TRUE(r.logged(c.log));
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
        // Also holds for the cases that return false: a bad level is answered by the result, and
        // no stream is renewed through replies.
        EXPECT_TRUE(r.replies.empty());
    }
}

}  // namespace

namespace {

// A frame in the layout the exchange writes is read in one pass; whatever it
// holds, it does what the member-by-member reader does with the same frame
// off that layout: result, book, replies, log and delay alike.
std::string replaced(std::string f, const std::string& from, const std::string& to) {
    const auto at = f.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? f : f.replace(at, from.size(), to);
}

TEST(GateProto, FuturesFramesInTheStreamsLayoutReadAsOffIt) {
    const std::vector<std::string> lines = fixtureLines("books/gate_fut_book_update_omgusdt.jsonl");
    const std::string good = lines.at(9);
    auto seeded = [&lines](Rig& r) {
        r.open();
        ASSERT_TRUE(r.snapshot(testlists::fixtureText("books/gate_fut_book_omgusdt.json")));
        ASSERT_TRUE(r.frame(lines.at(8)));
    };
    const std::string level = R"({"p":"0.7693","s":832})";
    // Besides valid variants, the frames hold forms on which a quick number reader could differ:
    // an exponent, 15 significant digits, signs, a fraction, and 1e400, which no double can hold.
    // The others cover reordered or missing members, broken ids, an escape, extreme times and
    // trailing text.
    const std::string frames[] = {
        good,
        replaced(good, R"("a":[])", R"("a":[{"p":"0.7717","s":677},{"p":"0.772","s":0}])"),
        replaced(good, level, R"({"p":"0.76.93","s":832})"),
        replaced(good, level, R"({"p":"7.693e-1","s":832})"),
        replaced(good, level, R"({"p":"0.769300000000001","s":832})"),
        replaced(good, level, R"({"p":"-0.7693","s":832})"),
        replaced(good, level, R"({"p":"0.7693","s":-832})"),
        replaced(good, level, R"({"p":"0.7693","s":"832"})"),
        replaced(good, level, R"({"p":"0.7693","s":832.5})"),
        replaced(good, level, R"({"p":"0.7693","s":1e400})"),
        replaced(good, level, R"({"p":"0.7693"})"),
        replaced(good, level, R"({"s":832,"p":"0.7693"})"),
        replaced(good, level, R"(["0.7693",832])"),
        replaced(good, R"("U":3132789262)", R"("U":3132789266)"),   // a gap
        replaced(good, R"("u":3132789264)", R"("u":3132789261)"),   // stale
        replaced(good, R"("s":"OMG_USDT")", R"("s":"OMG\u005fUSDT")"),
        replaced(good, R"("time_ms":1684930166856)", R"("time_ms":0)"),
        replaced(good, R"("time_ms":1684930166856)", R"("time_ms":1684930166856000000)"),
        good + "\n",
        good + " x",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        // No expected values are listed: the same content off the layout is the reference, so
        // whatever one reader does with an odd frame, the other must do too.
        EXPECT_EQ(prototest::frameEffects(gtf, "OMG_USDT", 0.1, seeded, f),
                  prototest::frameEffects(gtf, "OMG_USDT", 0.1, seeded, prototest::offLayout(f)));
    }
    // Two readers that both ignored the frame would agree as well, so this confirms that good
    // really applies. 0.7693 is printed with 17 digits, and the match stops at "83." to leave out
    // the rounding of 83.2.
    EXPECT_NE(prototest::frameEffects(gtf, "OMG_USDT", 0.1, seeded, good).find("bid 0.76929999999999998:83."),
              std::string::npos);
    for (std::size_t cut = 0; cut < good.size(); cut += 9) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(prototest::frameEffects(gtf, "OMG_USDT", 0.1, seeded, good.substr(0, cut)),
                  prototest::frameEffects(gtf, "OMG_USDT", 0.1, seeded, prototest::offLayout(good.substr(0, cut))));
    }
}

TEST(GateSpotProto, BookFramesInTheStreamsLayoutReadAsOffIt) {
    const std::string good =
        R"({"time":1747054612,"time_ms":1747054612673,"channel":"spot.obu","event":"update","result":)"
        R"({"t":1747054612673,"s":"ob.BTC_USDT.50","U":11,"u":12,"b":[["99.8","2"]],"a":[["101","0"]]}})";
    auto seeded = [](Rig& r) { seedSpot(r); };
    // Here the ids are judged against seedSpot's 10 and 50: U = 20 is a gap, and the same 11 to 12
    // sent under the 400-level name is stale. Levels of one and three members check that both
    // readers treat a wrong count alike.
    const std::string frames[] = {
        good,
        replaced(good, R"([["99.8","2"]])", R"([["99.8","2"],["99.9","0"],["100","7.5"]])"),
        replaced(good, R"([["101","0"]])", "[]"),
        replaced(good, R"(["99.8","2"])", R"(["99.8.1","2"])"),
        replaced(good, R"(["99.8","2"])", R"(["99.8","2e1"])"),
        replaced(good, R"(["99.8","2"])", R"(["99.8"])"),
        replaced(good, R"(["99.8","2"])", R"(["99.8","2","3"])"),
        replaced(good, R"(["99.8","2"])", R"(["-99.8","2"])"),
        replaced(good, R"(["99.8","2"])", R"(["99.80000000000001","2"])"),
        replaced(good, R"("U":11,"u":12)", R"("U":20,"u":22)"),   // a gap: that stream resubscribes
        replaced(good, R"("U":11,"u":12)", R"("U":9,"u":10)"),    // stale
        replaced(good, "ob.BTC_USDT.50", "ob.BTC_USDT.400"),
        replaced(good, "ob.BTC_USDT.50", "ob.BTC_USDT.20"),
        replaced(good, "ob.BTC_USDT.50", "ob.BTC_USDT.5\\u0030"),
        replaced(good, R"("time_ms":1747054612673)", R"("time_ms":0)"),
        replaced(good, R"("t":1747054612673)", R"("t":1234567890123456789)"),
        good + "\r\n",
        good + " x",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        EXPECT_EQ(prototest::frameEffects(gts, "BTC_USDT", 1, seeded, f),
                  prototest::frameEffects(gts, "BTC_USDT", 1, seeded, prototest::offLayout(f)));
    }
    // As in the futures test, shows that the plain frame takes effect: 99.8 prints as
    // 99.799999999999997 with 17 digits, now with size 2.
    EXPECT_NE(prototest::frameEffects(gts, "BTC_USDT", 1, seeded, good).find("bid 99.799999999999997:2"),
              std::string::npos);
    // A cut can fall inside a key, a number or a level. Both readers must then agree on the
    // result, the book, the replies and the log, not just leave the book alone.
    for (std::size_t cut = 0; cut < good.size(); cut += 5) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(prototest::frameEffects(gts, "BTC_USDT", 1, seeded, good.substr(0, cut)),
                  prototest::frameEffects(gts, "BTC_USDT", 1, seeded, prototest::offLayout(good.substr(0, cut))));
    }
}

}  // namespace
