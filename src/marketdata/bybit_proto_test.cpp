/*
 * Drives the Bybit protocol with hand-written and recorded frames and checks the book, the tape,
 * the replies and the update number it leaves behind. Book frames depend on what came before: a
 * snapshot opens the book, each delta must carry the next number, and best-price frames count only
 * once a snapshot is in. Many tests therefore begin with a snapshot numbered 10 and go on with
 * delta 11. Frames that must be accepted mostly go through a helper that expects true; failing
 * ones are passed in directly or through the rig.
 */
#include "marketdata/bybit_proto.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "core/market.h"
#include "net/hosts.h"
#include "list_replies.h"
#include "proto_rig.h"

namespace {

std::unique_ptr<Market> btcusdt(bool spot) {
    SymbolInfo s;
    parseMarket(spot ? "BYS" : "BYF", s.market);
    s.symbol = "BTCUSDT";
    return std::make_unique<Market>(s);
}

// Returns the texts the protocol wants sent back. It also expects the frame to be accepted, so a
// frame that should fail cannot go through here.
std::vector<std::string> feed(BybitProto& p, Market& m, const std::string& frame) {
    std::vector<std::string> replies;
    EXPECT_TRUE(p.onMessage(0, frame.data(), frame.size(), m, replies));
    return replies;
}

// Bids and asks are pasted in as raw JSON, which lets a test pass damaged levels. The depth in the
// topic is not compared with the protocol's own: any "orderbook." topic other than "orderbook.1."
// takes the depth path, and "orderbook.1000." does not match the latter because of its dot.
std::string book(const char* type, int64_t u, const char* bids, const char* asks, const char* topic = "orderbook.1000.BTCUSDT") {
    return std::string(R"({"topic":")") + topic + R"(","type":")" + type +
           R"(","ts":1672304484978,"data":{"s":"BTCUSDT","b":)" + bids + R"(,"a":)" + asks +
           R"(,"u":)" + std::to_string(u) + R"(,"seq":7961638724},"cts":1672304484976})";
}

// The number 9 has no effect: the best-price path never reads "u", it only asks whether a snapshot
// has been seen.
std::string best(const char* bids, const char* asks) { return book("snapshot", 9, bids, asks, "orderbook.1.BTCUSDT"); }

const char refused[] = R"({"success":false,"ret_msg":"error:handler not found","conn_id":"c1","req_id":"","op":"subscribe"})";

TEST(BybitProto, Connection) {
    struct Case {
        bool spot;
        const char* path;
        const char* bookSub;
    };
    const Case cases[] = {
        {false, "/v5/public/linear", R"({"op":"subscribe","args":["orderbook.1000.BTCUSDT"]})"},
        {true, "/v5/public/spot", R"({"op":"subscribe","args":["orderbook.200.BTCUSDT"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto m = btcusdt(c.spot);
        std::unique_ptr<Proto> made = makeProto(m->info.market);
        auto* p = dynamic_cast<BybitProto*>(made.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->spot, c.spot);
        const std::vector<SockSpec> sockList = p->sockSpecs(*m);
        ASSERT_EQ(sockList.size(), 1u);
        EXPECT_EQ(sockList[0].host, exchangeHost(m->info.market, HostRole::PublicStream));
        EXPECT_EQ(sockList[0].port, 443);
        EXPECT_EQ(sockList[0].path, c.path);
        // The order counts too: the depth book comes first, and the step-down test reads its text
        // at index 0.
        const std::vector<std::string> subs = {c.bookSub, R"({"op":"subscribe","args":["orderbook.1.BTCUSDT"]})",
                                               R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})"};
        EXPECT_EQ(sockList[0].subscribe, subs);
        EXPECT_EQ(sockList[0].pingText, R"({"op":"ping"})");
        EXPECT_EQ(sockList[0].pingMs, 20000);
        EXPECT_FALSE(p->wantsSnapshot());
    }
}

TEST(BybitProto, RefusedDepthStepsDownToFifty) {
    BybitProto p(false);
    auto m = btcusdt(false);
    // An accepted subscription leaves the depth at 1000, so the refusals below step from 1000 to
    // 200 and then to 50.
    EXPECT_TRUE(feed(p, *m, R"({"success":true,"ret_msg":"","conn_id":"c1","req_id":"","op":"subscribe"})").empty());
    EXPECT_EQ(feed(p, *m, refused), std::vector<std::string>{R"({"op":"subscribe","args":["orderbook.200.BTCUSDT"]})"});
    EXPECT_EQ(feed(p, *m, refused), std::vector<std::string>{R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})"});
    // At 50 there is nothing lower to ask for, so a further refusal sends no reply instead of
    // repeating the request forever.
    EXPECT_TRUE(feed(p, *m, refused).empty());
    EXPECT_EQ(p.depth, 50);
    // The lowered depth is kept for later connects.
    p.onOpen(0, *m);
    EXPECT_EQ(p.sockSpecs(*m)[0].subscribe[0], R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})");

    BybitProto spot(true);
    auto s = btcusdt(true);
    // Spot starts at 200, so a single refusal already brings it to 50.
    EXPECT_EQ(feed(spot, *s, refused), std::vector<std::string>{R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})"});
}

TEST(BybitProto, SnapshotDeltasAndReconnect) {
    BybitProto p(false);
    auto m = btcusdt(false);
    // A delta before any snapshot changes nothing.
    feed(p, *m, book("delta", 5, R"([["100","1"]])", "[]"));
    EXPECT_TRUE(m->bids.empty());

    m->bids[1] = 1;   // left from an earlier connection: a snapshot starts over
    feed(p, *m, book("snapshot", 10, R"([["100.5","1"],["100","2"]])", R"([["101","3"]])"));
    EXPECT_EQ(p.lastUpdateId, 10);
    EXPECT_EQ((std::map<double, double, std::greater<double>>{{100.5, 1}, {100, 2}}), m->bids);
    // 11 follows 10, so the delta applies on top of the snapshot: quantity 0 removes 100.5, 99 is
    // new, and 102 joins 101 on the ask side.
    feed(p, *m, book("delta", 11, R"([["100.5","0"],["99","4"]])", R"([["102","1"]])"));
    EXPECT_EQ(m->bids.count(100.5), 0u);
    EXPECT_EQ(m->bids.at(99), 4);
    EXPECT_EQ(m->asks.size(), 2u);

    // "u" 1 is the exchange starting over: the book is emptied like on a snapshot.
    feed(p, *m, book("delta", 1, R"([["90","1"]])", R"([["91","1"]])"));
    // After 11 only 12 would follow, yet 1 is accepted. One level a side shows that the older
    // levels went.
    EXPECT_EQ(m->bids.size(), 1u);
    EXPECT_EQ(m->asks.size(), 1u);

    p.onOpen(0, *m);
    EXPECT_EQ(p.lastUpdateId, -1);
    // onOpen forgets the update number but leaves the old levels in place. Delta 2 would follow
    // the 1 seen before the reconnect, so only that reset keeps it out; the best-price frame is
    // held back by the same check.
    const uint32_t v = m->version;
    feed(p, *m, book("delta", 2, R"([["80","1"]])", "[]"));
    feed(p, *m, best(R"([["95","1"]])", "[]"));
    EXPECT_EQ(m->version, v);
    EXPECT_EQ(m->bids.count(80), 0u);
}

// One frame per non-empty line, in file order, so an index into the result is also the distance
// from the snapshot's "u".
std::vector<std::string> recordedStream() {
    std::vector<std::string> lines;
    std::istringstream in(testlists::fixtureText("books/bybit_orderbook_500_xrpusdt.jsonl"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

std::unique_ptr<Market> xrpusdt() {
    SymbolInfo s;
    parseMarket("BYF", s.market);
    s.symbol = "XRPUSDT";
    return std::make_unique<Market>(s);
}

// The recorded stream: a snapshot and 49 deltas whose "u" rise one by one.
// A delta lost, repeated or out of order fails the frame (the feed resyncs)
// and the book waits for the next snapshot instead of keeping wrong sizes.
TEST(BybitProto, DeltasMustFollowOneAnother) {
    const std::vector<std::string> stream = recordedStream();
    ASSERT_EQ(stream.size(), 50u);
    {
        BybitProto p(false);
        auto m = xrpusdt();
        std::vector<std::string> replies;
        for (const std::string& f : stream) ASSERT_TRUE(p.onMessage(0, f.data(), f.size(), *m, replies));
        // The snapshot's number plus 49, one for each delta.
        EXPECT_EQ(p.lastUpdateId, 20254918);
        EXPECT_EQ(m->bids.size(), 500u);
        EXPECT_EQ(m->asks.size(), 500u);
        // Bids are sorted from the highest price down and asks from the lowest up, so begin() is
        // the best price on both sides.
        EXPECT_EQ(*m->bids.begin(), (std::pair<const double, double>{1.9537, 10605}));
        EXPECT_EQ(*m->asks.begin(), (std::pair<const double, double>{1.9538, 6702}));
    }
    struct Case {
        const char* name;
        std::vector<std::size_t> order;   // lines fed, the last one fails
    };
    // With the snapshot at number s, "lost" offers s+5 where s+4 is due, "repeated" s+2 where s+3
    // is due, "swapped" s+3 where s+2 is due, and "older" s+1 where s+4 is due.
    const Case cases[] = {
        {"lost", {0, 1, 2, 3, 5}},
        {"repeated", {0, 1, 2, 2}},
        {"swapped: the later one first", {0, 1, 3}},
        {"older", {0, 1, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prototest::Rig r(2, "XRPUSDT");
        for (std::size_t i = 0; i + 1 < c.order.size(); ++i) ASSERT_TRUE(r.frame(stream[c.order[i]]));
        // Taken just before the failing frame: the number is checked before the book is touched,
        // so both sides must read the same afterwards.
        const std::string before = r.bids() + "|" + r.asks();
        EXPECT_FALSE(r.frame(stream[c.order.back()]));
        EXPECT_EQ(r.bids() + "|" + r.asks(), before);
        EXPECT_TRUE(r.logged("разрыв"));
        // until the next snapshot nothing applies; the snapshot starts over
        EXPECT_TRUE(r.frame(stream[c.order.back() + 1]));
        // With the update number back at -1, a delta is accepted but dropped before its levels are
        // read, so one gap does not fail every frame after it.
        EXPECT_EQ(r.bids() + "|" + r.asks(), before);
        EXPECT_TRUE(r.frame(stream[0]));
        EXPECT_TRUE(r.frame(stream[1]));
    }
    // "u" 1 is the exchange's restart snapshot and needs no predecessor
    prototest::Rig r(2, "XRPUSDT");
    ASSERT_TRUE(r.frame(stream[0]));
    EXPECT_TRUE(r.frame(book("delta", 1, R"([["1.9","5"]])", R"([["2","6"]])", "orderbook.500.XRPUSDT")));
    EXPECT_EQ(r.bids(), "1.9:5");
    // Counting goes on from the restart: 2 follows 1, although the first snapshot's number was far
    // higher.
    EXPECT_TRUE(r.frame(book("delta", 2, R"([["1.8","5"]])", "[]", "orderbook.500.XRPUSDT")));
    EXPECT_EQ(r.bids(), "1.9:5 1.8:5");
}

// A level that does not read fails the whole frame: none of its levels
// apply, and the book is loaded again.
TEST(BybitProto, UnreadableLevelFailsTheFrame) {
    // In turn: a quantity that is text beside a good level, a price beyond the range of a double,
    // a level with no quantity beside a good one, and an empty level.
    const char* damaged[] = {
        R"([["100","x"],["99","4"]])",
        R"([["1e999","1"]])",
        R"([["99","4"],["100"]])",
        R"([[]])",
    };
    for (const char* bids : damaged) {
        SCOPED_TRACE(bids);
        prototest::Rig r(2, "BTCUSDT");
        ASSERT_TRUE(r.frame(book("snapshot", 10, R"([["100","1"]])", R"([["101","1"]])")));
        // The asks are sound and the number is the right one, so the bids alone fail the frame.
        // Both sides are read before either is applied, which is why the ask at 101 keeps its size
        // 1 and not 7.
        EXPECT_FALSE(r.frame(book("delta", 11, bids, R"([["101","7"]])")));
        EXPECT_EQ(r.bids(), "100:1");
        EXPECT_EQ(r.asks(), "101:1");
        EXPECT_TRUE(r.logged("уровень книги не число"));
        EXPECT_TRUE(r.frame(best(R"([["100.5","1"]])", "[]")));   // ignored until the next snapshot
        EXPECT_EQ(r.bids(), "100:1");
    }
    prototest::Rig r(2, "BTCUSDT");
    // The snapshot is needed here: while none has been seen, an unreadable best price is passed
    // over with true.
    ASSERT_TRUE(r.frame(book("snapshot", 10, R"([["100","1"]])", R"([["101","1"]])")));
    EXPECT_FALSE(r.frame(best(R"([["nan","1"]])", "[]")));
    EXPECT_EQ(r.bids(), "100:1");
}

TEST(BybitProto, BestBidAndAskCorrectTheBook) {
    BybitProto p(true);
    auto m = btcusdt(true);
    feed(p, *m, book("snapshot", 10, R"([["101","1"],["100.5","1"],["100","2"]])", R"([["102","1"],["103","1"]])",
                     "orderbook.200.BTCUSDT"));
    // The best bid is now 100.5, so the 101 in front of it is erased and 100.5 takes size 7; 100
    // behind it stays.
    feed(p, *m, best(R"([["100.5","7"]])", "[]"));
    EXPECT_EQ((std::map<double, double, std::greater<double>>{{100.5, 7}, {100, 2}}), m->bids);
    EXPECT_EQ(m->asks.size(), 2u);   // an empty side leaves its side alone
    // The same on the ask side, with a price the book did not hold: 102 goes and 102.5 is added
    // ahead of 103.
    feed(p, *m, best("[]", R"([["102.5","2"]])"));
    EXPECT_EQ((std::map<double, double>{{102.5, 2}, {103, 1}}), m->asks);
    // A zero size at the best price leaves no level of size zero behind.
    feed(p, *m, best(R"([["100","0"]])", "[]"));
    // The frame named 100 as best with size 0: 100.5 went for being in front of it, and 100 itself
    // for having no size.
    EXPECT_TRUE(m->bids.empty());
}

// orderbook.1 runs ahead of the depth stream: a cross between them costs the
// depth stream its crossed levels, even when the last trade was a sell.
TEST(BybitProto, CrossedDepthLevelsGiveWayToTheBestBid) {
    BybitProto p(false);
    auto m = btcusdt(false);
    feed(p, *m, book("snapshot", 10, R"([["100","1"],["99","1"]])", R"([["101","1"],["102","1"]])"));
    m->addTrades({{100, 1, false, 1, 0}});
    // Puts 100.8 ahead of the bid at 100 and makes 100.8 and 101 the remembered best prices, which
    // later depth frames are checked against.
    feed(p, *m, best(R"([["100.8","2"]])", R"([["101","1"]])"));
    feed(p, *m, book("delta", 11, "[]", R"([["100.5","3"]])"));   // a depth delta behind the top
    // The ask at 100.5 lies below the remembered bid of 100.8, so it is the one dropped and 101 is
    // still the best ask.
    EXPECT_EQ(m->bids.begin()->first, 100.8);
    EXPECT_EQ(m->asks.begin()->first, 101);
    // A top frame with its bid alone wins over the depth stream's asks as well.
    feed(p, *m, best(R"([["101.5","1"]])", "[]"));
    // This frame gave no ask, so the remembered one was cleared and 101 had nothing to vouch for
    // it. It crosses the bid at 101.5 and goes, leaving 102.
    EXPECT_EQ(m->bids.begin()->first, 101.5);
    EXPECT_EQ(m->asks.begin()->first, 102);
}

TEST(BybitProto, Trades) {
    BybitProto p(false);
    auto m = btcusdt(false);
    // No book snapshot comes first: trades do not wait for one. Prices and sizes arrive as quoted
    // text, and only a side of exactly "Buy" counts as a buy.
    feed(p, *m, R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1672304486868,"data":[)"
                R"({"T":1672304486865,"s":"BTCUSDT","S":"Buy","v":"0.001","p":"16578.50","L":"PlusTick","i":"a","BT":false},)"
                R"({"T":1672304486865,"s":"BTCUSDT","S":"Sell","v":"0.002","p":"16578.00","L":"MinusTick","i":"b","BT":false}]})");
    ASSERT_EQ(m->tape.size(), 2u);
    EXPECT_TRUE(m->tape[0].buy);
    EXPECT_DOUBLE_EQ(m->tape[0].price, 16578.5);
    EXPECT_DOUBLE_EQ(m->tape[0].qty, 0.001);
    EXPECT_EQ(m->tape[0].timeMs, 1672304486865);
    EXPECT_FALSE(m->tape[1].buy);
    EXPECT_DOUBLE_EQ(m->tape[1].price, 16578);
}

TEST(BybitProto, OtherAndBrokenFramesAreIgnored) {
    BybitProto p(false);
    auto m = btcusdt(false);
    const std::string snap = book("snapshot", 10, R"([["100","1"]])", R"([["101","1"]])");
    feed(p, *m, snap);
    const uint32_t v = m->version;
    // None of these reaches the book or the tape: the first has another op and no topic, the
    // second a topic not handled here, the third an object where an array of trades is due, and
    // the last gives neither op nor topic.
    const char* frames[] = {
        R"({"success":true,"ret_msg":"pong","conn_id":"c1","op":"ping"})",
        R"({"topic":"tickers.BTCUSDT","data":{"symbol":"BTCUSDT"}})",
        R"({"topic":"publicTrade.BTCUSDT","data":{"p":"1"}})",
        "garbage",
    };
    for (const char* f : frames) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(feed(p, *m, f).empty());
    }
    const std::string delta = book("delta", 11, R"([["100","5"]])", "[]");
    // Feeds each proper prefix of a delta that would be valid if whole. Had one been applied, the
    // version would have moved or the size at 100 become 5.
    for (std::size_t cut = 0; cut < delta.size(); ++cut) {
        SCOPED_TRACE(delta.substr(0, cut));
        feed(p, *m, delta.substr(0, cut));
    }
    EXPECT_EQ(m->version, v);
    EXPECT_EQ(m->bids.at(100), 1);
    EXPECT_TRUE(m->tape.empty());
    // Levels that do not read fail the frame; none of its levels apply.
    const std::string damaged = book("delta", 11, R"([["x","5"],["99","y"],["98","1"]])", "[]");
    std::vector<std::string> replies;
    // The update number is still 10 after all the cut frames, so this delta is not skipped as one
    // waiting for a snapshot.
    EXPECT_FALSE(p.onMessage(0, damaged.data(), damaged.size(), *m, replies));
    // The level at 98 reads well, yet it must not appear beside the two bad ones.
    EXPECT_EQ(m->bids.size(), 1u);
    EXPECT_EQ(m->bids.at(100), 1);
}

}  // namespace
