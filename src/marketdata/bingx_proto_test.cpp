/*
 * Feeds hand-built frames to the BingX protocol through a rig and checks the resulting book, tape,
 * replies and log. The helpers write the JSON, gzipOf packs it, and the rig prints a side as
 * "price:quantity" from the best level down, or "-" when it is empty. The book tests open the
 * connection and send a whole book first, because numbered changes do not apply without one.
 * Replies belong to the last frame alone, so each check speaks for the frame just before it.
 */
#include "marketdata/bingx_proto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "proto_rig.h"

namespace {

using prototest::gzipOf;
using prototest::Rig;

constexpr int bxf = 14, bxs = 15;

// `bids` and `asks` are spliced in as raw JSON, so a caller can pass well-formed levels, damaged
// ones or an empty array. The id is what the protocol compares with the last message it applied.
std::string depth(const char* action, long long id, const std::string& bids, const std::string& asks) {
    return std::string(R"({"code":0,"dataType":"BTC-USDT@incrDepth","ts":1700000000000,"data":{"action":")") + action +
           R"(","lastUpdateId":)" + std::to_string(id) + R"(,"bids":)" + bids + R"(,"asks":)" + asks + "}}";
}

// A picture carries no update id, so it cannot be ordered against the depth stream by number; the
// tests rely on the order in which the frames are fed.
std::string top20(const std::string& bids, const std::string& asks) {
    return R"({"code":0,"dataType":"BTC-USDT@depth20@100ms","ts":1700000000000,"data":{"bids":)" + bids +
           R"(,"asks":)" + asks + "}}";
}

// %g keeps six significant digits: 103.5 goes out as "103.5", but 12345.67 would become "12345.7".
// Keep the prices in these tests short, or the expected book will not match the frame.
std::string ticker(long long u, double b, double bq, double a, double aq) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  R"({"code":0,"dataType":"BTC-USDT@bookTicker","data":{"e":"bookTicker","u":%lld,"E":1700000000000,"T":1700000000000,"s":"BTC-USDT","b":"%g","B":"%g","a":"%g","A":"%g"}})",
                  u, b, bq, a, aq);
    return buf;
}

// Its id is 10, so the next change that spot accepts is 11, while futures accept any higher one.
const std::string wholeBook = depth("all", 10, R"([["100","1"],["99","2"],["98","3"]])",
                                    R"([["101","1"],["102","2"],["103","3"]])");

TEST(BingxProto, Texts) {
    Rig spot(bxs, "BTC-USDT");
    const auto s = spot.proto->sockSpecs(spot.m());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].host, "open-api-ws.bingx.com");
    EXPECT_EQ(s[0].path, "/market");
    EXPECT_EQ(s[0].port, 443);
    EXPECT_EQ(s[0].pingMs, 0);
    EXPECT_EQ(s[0].pingText, "");
    EXPECT_EQ(s[0].subscribe, (std::vector<std::string>{R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})",
                                                         R"({"id":"t","reqType":"sub","dataType":"BTC-USDT@trade"})"}));
    // The whole book arrives on the depth stream itself, as its "all" message, so the protocol
    // asks for no separate snapshot.
    EXPECT_FALSE(spot.proto->wantsSnapshot());
    EXPECT_EQ(spot.proto->refreshMs(), 0);

    Rig fut(bxf, "BTC-USDT");
    const auto f = fut.proto->sockSpecs(fut.m());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].host, "open-api-swap.bingx.com");
    EXPECT_EQ(f[0].path, "/swap-market");
    // Futures add the 20-level picture and the ticker to the two spot streams. The texts are
    // compared byte for byte, so the order of the keys and of the subscriptions is part of what is
    // checked.
    EXPECT_EQ(f[0].subscribe,
              (std::vector<std::string>{R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})",
                                        R"({"id":"t","reqType":"sub","dataType":"BTC-USDT@trade"})",
                                        R"({"id":"t20","reqType":"sub","dataType":"BTC-USDT@depth20@100ms"})",
                                        R"({"id":"bt","reqType":"sub","dataType":"BTC-USDT@bookTicker"})"}));
    EXPECT_EQ(bingxSubText(fut.m(), "unsub"), R"({"id":"d","reqType":"unsub","dataType":"BTC-USDT@incrDepth"})");
}

TEST(BingxProto, GzipPingGetsOnePongAndTouchesNothing) {
    for (int market : {bxf, bxs}) {
        Rig r(market, "BTC-USDT");
        r.open();
        ASSERT_TRUE(r.frame(gzipOf(wholeBook)));
        // The same text is sent packed and plain: a ping has to be recognised in both forms.
        for (const std::string& f : {gzipOf("Ping"), std::string("Ping")}) {
            // Taken anew before each ping, so that equality afterwards shows that this very frame
            // did not count as a change of the book.
            const uint32_t v = r.version();
            EXPECT_TRUE(r.frame(f));
            EXPECT_EQ(r.replies, (std::vector<std::string>{"Pong"}));
            EXPECT_EQ(r.version(), v);
            EXPECT_EQ(r.bids(), "100:1 99:2 98:3");
        }
        // Only the exact text is a ping.
        EXPECT_TRUE(r.frame(gzipOf("Ping ")));
        EXPECT_TRUE(r.replies.empty());
    }
}

// Spot ids must rise by exactly one. A jump means a lost change, so the protocol forgets its place
// in the stream, asks for the book again and ignores changes until an "all" message arrives. The
// old levels stay on show meanwhile instead of leaving an empty book.
TEST(BingxProto, SpotGapResubscribesOnTheSocket) {
    Rig r(bxs, "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 9, R"([["50","1"]])", "[]"))));   // before any whole book
    EXPECT_EQ(r.bids(), "-");
    ASSERT_TRUE(r.frame(gzipOf(wholeBook)));
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3");
    // Id 11 follows 10 and applies. Quantity 0 removes bid 100, the new price 97 is added, and ask
    // 101 has its quantity replaced, 1 becoming 5, not added to.
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 11, R"([["100","0"],["97","4"]])", R"([["101","5"]])"))));
    EXPECT_EQ(r.bids(), "99:2 98:3 97:4");
    EXPECT_EQ(r.asks(), "101:5 102:2 103:3");
    EXPECT_TRUE(r.replies.empty());
    // 13 after 11: unsubscribe and subscribe the depth stream, keep the old levels.
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 13, R"([["96","1"]])", "[]"))));
    EXPECT_EQ(r.replies, (std::vector<std::string>{R"({"id":"d","reqType":"unsub","dataType":"BTC-USDT@incrDepth"})",
                                                    R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})"}));
    EXPECT_EQ(r.bids(), "99:2 98:3 97:4");
    // Deltas wait for the new whole book, whatever their numbers.
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 14, R"([["95","1"]])", "[]"))));
    // The request made at the gap is still open, so a further change does not send a second pair.
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(r.bids(), "99:2 98:3 97:4");
    // An "all" message is taken whatever its id, here 500 after 11. It replaces both sides
    // completely and starts the count anew, which is why 501 is the next to apply.
    ASSERT_TRUE(r.frame(gzipOf(depth("all", 500, R"([["90","1"]])", R"([["91","1"]])"))));
    EXPECT_EQ(r.bids(), "90:1");
    EXPECT_EQ(r.asks(), "91:1");
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 501, R"([["89","1"]])", "[]"))));
    EXPECT_EQ(r.bids(), "90:1 89:1");
}

// A level that does not read leaves the book unknown: none of the message
// applies and the depth stream is subscribed again for a whole book.
TEST(BingxProto, UnreadableLevelResubscribes) {
    const std::vector<std::string> resub = {R"({"id":"d","reqType":"unsub","dataType":"BTC-USDT@incrDepth"})",
                                            R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})"};
    // Each frame also holds a level that reads well, such as 97 with quantity 4. If levels were
    // applied one by one as they are read, that level would show up in the book and the comparison
    // below would fail. The text "nan" counts as unreadable too, although number parsers commonly
    // accept it.
    const std::string damaged[] = {
        depth("update", 11, R"([["99","x"],["97","4"]])", "[]"),
        depth("update", 11, R"([["97","4"]])", R"([["nan","1"]])"),
        top20(R"([["99.5","1"],["99","abc"]])", "[]"),
    };
    for (const std::string& f : damaged) {
        SCOPED_TRACE(f);
        // A new rig for each frame, because a failed message leaves the protocol waiting for a
        // whole book and would hide what the next frame does.
        Rig r(bxf, "BTC-USDT");
        r.open();
        ASSERT_TRUE(r.frame(gzipOf(wholeBook)));
        const std::string before = r.bids() + "|" + r.asks();
        EXPECT_TRUE(r.frame(gzipOf(f)));
        EXPECT_EQ(r.replies, resub);
        EXPECT_EQ(r.bids() + "|" + r.asks(), before);
        EXPECT_TRUE(r.logged("уровень книги не число"));
        // deltas wait for the new whole book
        EXPECT_TRUE(r.frame(gzipOf(depth("update", 12, R"([["96","1"]])", "[]"))));
        EXPECT_EQ(r.bids() + "|" + r.asks(), before);
    }
}

// Futures ids only have to grow, with gaps allowed: 15 after 10 applies without a new
// subscription, where spot would ask for the book again. An id equal to or below the last applied
// one is dropped silently, so a repeated or late message cannot undo newer levels.
TEST(BingxProto, FuturesDeltasNewerOnly) {
    Rig r(bxf, "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(wholeBook)));
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 15, R"([["97","4"]])", "[]"))));   // 5 above: applies
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3 97:4");
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 15, R"([["96","4"]])", "[]"))));   // equal: ignored
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 12, R"([["95","4"]])", "[]"))));   // older: ignored
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3 97:4");
    EXPECT_TRUE(r.replies.empty());
}

// A picture is the whole truth between its best and its farthest price on each side. It replaces
// what the book holds there, and later depth changes inside that range are skipped. Beyond the
// range the depth stream still rules.
TEST(BingxProto, TwentyLevelsOwnTheirRange) {
    Rig r(bxf, "BTC-USDT");
    r.open();
    // Before the first whole book a picture and a ticker change nothing.
    ASSERT_TRUE(r.frame(gzipOf(top20(R"([["99.7","1"]])", R"([["100.2","1"]])"))));
    ASSERT_TRUE(r.frame(gzipOf(ticker(1, 99.8, 1, 100.1, 1))));
    EXPECT_EQ(r.bids(), "-");
    EXPECT_EQ(r.asks(), "-");

    ASSERT_TRUE(r.frame(gzipOf(depth("all", 10, R"([["99.9","1"],["99.5","2"],["98","3"]])",
                                     R"([["100.1","1"],["100.5","2"],["102","3"]])"))));
    // The bids of the picture reach down to 99, so 99.9 and 99.5 vanish because it does not list
    // them, while 98 lies below and stays. Its asks reach up to 101: 100.1 and 100.5 vanish and
    // 102 stays.
    ASSERT_TRUE(r.frame(gzipOf(top20(R"([["99.8","5"],["99","6"]])", R"([["100.2","5"],["101","6"]])"))));
    EXPECT_EQ(r.bids(), "99.8:5 99:6 98:3");
    EXPECT_EQ(r.asks(), "100.2:5 101:6 102:3");
    // Inside the picture's range a delta is skipped; below it the delta applies.
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 11, R"([["99.5","7"],["99","0"],["98","9"]])",
                                     R"([["100.5","7"],["103","1"]])"))));
    EXPECT_EQ(r.bids(), "99.8:5 99:6 98:9");
    EXPECT_EQ(r.asks(), "100.2:5 101:6 102:3 103:1");
    // A reconnect forgets the edges: the same delta after a new whole book applies.
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(depth("all", 20, R"([["99","1"]])", R"([["101","1"]])"))));
    // With the old bid edge of 99 still in force, 99.5 would be skipped as part of the picture's
    // range.
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 21, R"([["99.5","7"]])", "[]"))));
    EXPECT_EQ(r.bids(), "99.5:7 99:1");
}

// The ticker states the best bid and ask, so any bid above its bid and any ask below its ask is
// stale and goes. Its own quantity is then written at its price.
TEST(BingxProto, TickerSharpensTheTop) {
    Rig r(bxf, "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(depth("all", 10, R"([["102","1"],["101","1"],["100","1"],["99","1"]])",
                                     R"([["103","1"],["104","1"]])"))));
    // Bid 100 removes 102 and 101 and changes the quantity at 100 from 1 to 3. Ask 103.5 removes
    // 103 and enters as a new level ahead of 104.
    ASSERT_TRUE(r.frame(gzipOf(ticker(5, 100, 3, 103.5, 2))));
    EXPECT_EQ(r.bids(), "100:3 99:1");
    EXPECT_EQ(r.asks(), "103.5:2 104:1");
    // Not above the last ticker id: ignored.
    ASSERT_TRUE(r.frame(gzipOf(ticker(5, 98, 1, 103.6, 1))));
    ASSERT_TRUE(r.frame(gzipOf(ticker(4, 98, 1, 103.6, 1))));
    EXPECT_EQ(r.bids(), "100:3 99:1");
    // A zero quantity clears above the price without setting it.
    ASSERT_TRUE(r.frame(gzipOf(ticker(6, 99.5, 0, 104, 0))));
    EXPECT_EQ(r.bids(), "99:1");
    EXPECT_EQ(r.asks(), "104:1");
}

// The ticker and the picture run ahead of the depth stream: a cross costs the
// depth stream its crossed levels, even when the last trade was a sell.
TEST(BingxProto, CrossedDepthLevelsGiveWayToTheFasterTop) {
    Rig r(bxf, "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(depth("all", 10, R"([["100","1"],["99","1"]])", R"([["101","1"],["102","1"]])"))));
    // The third value marks the trade as a sell. It is on the tape so that the results below are
    // shown not to depend on the side of the last trade.
    r.m().addTrades({{100, 1, false, 1, 0}});
    ASSERT_TRUE(r.frame(gzipOf(ticker(5, 100.8, 2, 101, 1))));
    // Ask 100.5 lies below the ticker's bid of 100.8. The depth level is the one dropped; the bid
    // survives and the asks still start at 101.
    ASSERT_TRUE(r.frame(gzipOf(depth("update", 11, "[]", R"([["100.5","3"]])"))));
    EXPECT_EQ(r.bids(), "100.8:2 100:1 99:1");
    EXPECT_EQ(r.asks(), "101:1 102:1");
    // The picture's best bid of 101.5 passes ask 101, which goes, while 102 stays. Bid 100.8 lies
    // below the picture's lowest bid of 100.9 and is therefore kept.
    ASSERT_TRUE(r.frame(gzipOf(top20(R"([["101.5","4"],["100.9","1"]])", "[]"))));
    EXPECT_EQ(r.bids(), "101.5:4 100.9:1 100.8:2 100:1 99:1");
    EXPECT_EQ(r.asks(), "102:1");
}

// The flag "m" has opposite meanings on the two markets: true is a sell on futures and a buy on
// spot. Sharing one reading between them would turn every trade of one market round.
TEST(BingxProto, TradesTakerSideByMarket) {
    struct Case {
        int market;
        const char* m;
        bool buy;
    };
    // The flag text goes into the JSON unquoted, so a case also chooses its type: a boolean, the
    // number 1 or the text "1". All of these must read as a flag.
    const Case cases[] = {{bxf, "true", false}, {bxf, "false", true}, {bxs, "true", true},
                          {bxs, "false", false}, {bxs, "\"1\"", true}, {bxf, "1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.market) + " m=" + c.m);
        Rig r(c.market, "BTC-USDT");
        // No connection is opened and no whole book is sent first: trades reach the tape without
        // waiting for the book.
        ASSERT_TRUE(r.frame(gzipOf(std::string(R"({"code":0,"dataType":"BTC-USDT@trade","data":{"e":"trade","E":1700000000001,"s":"BTC-USDT","t":"1","p":"100.5","q":"0.25","T":1700000000001,"m":)") +
                                   c.m + "}}")));
        ASSERT_EQ(r.tapeSize(), 1u);
        const Trade t = r.lastTrade();
        EXPECT_EQ(t.buy, c.buy);
        EXPECT_DOUBLE_EQ(t.price, 100.5);
        EXPECT_DOUBLE_EQ(t.qty, 0.25);
        EXPECT_EQ(t.timeMs, 1700000000001);
    }
    // A list of trades goes to the tape in one call, by trade time.
    Rig r(bxf, "BTC-USDT");
    ASSERT_TRUE(r.frame(gzipOf(
        R"({"dataType":"BTC-USDT@trade","data":[{"p":"101","q":"1","T":1700000000005,"m":false},{"p":"100","q":"2","T":1700000000003,"m":true}]})")));
    ASSERT_EQ(r.tapeSize(), 2u);
    // The list holds the newer trade first, so finding it last on the tape shows that the batch
    // was put in time order.
    EXPECT_EQ(r.lastTrade().timeMs, 1700000000005);
}

TEST(BingxLevels, ThreeShapes) {
    struct Case {
        const char* name;
        std::string side;
        bool book;
        std::vector<std::pair<double, double>> want;
    };
    // A third element such as 7 is ignored. A missing quantity, as in ["99"], still yields the
    // level, with NaN, so that the caller can see the damage instead of losing the level
    // unnoticed.
    const Case cases[] = {
        {"raw arrays", R"([["100","1",7],["99","2"]])", true, {{100, 1}, {99, 2}}},
        {"object of price texts", R"({"100.5":"3"})", false, {{100.5, 3}}},
        {"object with a boolean", R"({"100":true,"99":false})", false, {{100, 1}, {99, 0}}},
        {"parsed arrays", R"([[100,"1"],["99"]])", false, {{100, 1}, {99, NAN}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = "{\"bids\":" + c.side + "}";
        // Book mode leaves a side as raw level text, while the plain parser builds arrays or
        // objects; bingxLevels must give the same pairs either way.
        const J root = c.book ? J::parseBook(frame) : J::parse(frame);
        std::vector<std::pair<double, double>> got;
        bingxLevels(root.get("bids"), [&](double p, double q) { got.emplace_back(p, q); });
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.want[i].first);
            // NaN is not equal even to itself, so an expected NaN needs its own check.
            if (std::isnan(c.want[i].second)) {
                EXPECT_TRUE(std::isnan(got[i].second));
            } else {
                EXPECT_EQ(got[i].second, c.want[i].second);
            }
        }
    }
}

TEST(BingxProto, ObjectSideInADelta) {
    Rig r(bxs, "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(wholeBook)));
    // Here the keys are the prices. 99 with "0" is a removal just as in the array form, and an
    // empty object leaves its side as it was.
    ASSERT_TRUE(r.frame(gzipOf(
        R"({"dataType":"BTC-USDT@incrDepth","data":{"action":"update","lastUpdateId":11,"bids":{"97.5":"4","99":"0"},"asks":{}}})")));
    EXPECT_EQ(r.bids(), "100:1 98:3 97.5:4");
}

// No bad frame may change the book or the tape, and each one still returns true. One rig takes all
// the cases in turn, so they also show that a bad frame does not spoil the handling of the next.
TEST(BingxProto, BadFrames) {
    Rig r(bxf, "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(gzipOf(depth("all", 10, R"([["100","1"]])", R"([["101","1"]])"))));
    std::string broken = gzipOf(depth("all", 11, "[]", "[]"));
    // Flipping bits with a nonzero mask is certain to change the byte. The packed message has
    // empty sides, so it is the log line, not the book, that shows it was refused.
    broken[broken.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string frame;
        const char* log;
    };
    // "1e999" is written as a number but is too large for a double, so it counts as unreadable
    // just like "x". A case with an empty log text has only its book checked.
    const Case cases[] = {
        {"gzip that does not inflate", broken, "gzip не распакован"},
        {"subscription answer", gzipOf(R"({"id":"d","code":0,"msg":"","dataType":"","data":null})"), ""},
        {"not JSON", "\x01\x02garbage", "не разобран"},
        {"depth data not an object", gzipOf(R"({"dataType":"BTC-USDT@incrDepth","data":[1,2]})"), "не того вида"},
        {"trade data a number", gzipOf(R"({"dataType":"BTC-USDT@trade","data":5})"), "не того вида"},
        {"trade without a price", gzipOf(R"({"dataType":"BTC-USDT@trade","data":{"q":"1","m":true}})"), "без цены"},
        {"levels that are not numbers",
         gzipOf(R"({"dataType":"BTC-USDT@incrDepth","data":{"action":"update","lastUpdateId":12,"bids":[["x","1"]],"asks":[["1e999","1"]]}})"),
         "не число"},
        {"cut level list", gzipOf(R"({"dataType":"BTC-USDT@depth20@100ms","data":{"bids":[["99",)"), "не разобран"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(r.frame(c.frame));
        EXPECT_EQ(r.bids(), "100:1");
        EXPECT_EQ(r.asks(), "101:1");
        if (*c.log) {
            EXPECT_TRUE(r.logged(c.log));
        }
    }
    EXPECT_EQ(r.tapeSize(), 0u);
}

}  // namespace
