#include "marketdata/poloniex_proto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "net/hosts.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

constexpr int pls = 25;

// One element of a "book_lv2" message; `lastId` < -1 leaves the key out.
std::string elem(int64_t lastId, int64_t id, const std::string& bids, const std::string& asks) {
    std::string e = R"({"symbol":"BTC_USDT","createTime":1694469187686,"asks":)" + asks + R"(,"bids":)" + bids;
    if (lastId >= -1) e += R"(,"lastId":)" + std::to_string(lastId);
    return e + R"(,"id":)" + std::to_string(id) + R"(,"ts":1694469187733})";
}

std::string book(const char* action, const std::vector<std::string>& elems) {
    std::string d;
    for (const auto& e : elems) d += (d.empty() ? "" : ",") + e;
    return std::string(R"({"channel":"book_lv2","data":[)") + d + R"(],"action":")" + action + R"("})";
}

std::string snap(int64_t id, const std::string& bids, const std::string& asks) {
    return book("snapshot", {elem(-1, id, bids, asks)});
}

std::string upd(int64_t lastId, int64_t id, const std::string& bids, const std::string& asks) {
    return book("update", {elem(lastId, id, bids, asks)});
}

// A market whose stream snapshot (id 7) holds bids 100 x 1, 99 x 2 and asks
// 101 x 1, 102 x 2: the stream owns bids from 99 up and asks up to 102.
struct Seeded {
    Rig r{pls, "BTC_USDT"};
    Seeded() {
        r.open();
        EXPECT_TRUE(r.frame(snap(7, R"([["100","1"],["99","2"]])", R"([["101","1"],["102","2"]])")));
    }
    PoloniexProto& p() { return static_cast<PoloniexProto&>(*r.proto); }
};

TEST(PoloniexProto, SocketAndRestRequest) {
    Rig r(pls, "BTC_USDT");
    ASSERT_NE(dynamic_cast<PoloniexProto*>(r.proto.get()), nullptr);
    const auto s = r.proto->sockSpecs(r.m());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].host, exchangeHost(pls, HostRole::PublicStream));
    EXPECT_EQ(s[0].port, 443);
    EXPECT_EQ(s[0].path, "/ws/public");
    EXPECT_EQ(s[0].subscribe, std::vector<std::string>{
                                  R"({"event":"subscribe","channel":["book_lv2","trades"],"symbols":["BTC_USDT"]})"});
    EXPECT_EQ(s[0].pingText, R"({"event":"ping"})");
    EXPECT_EQ(s[0].pingMs, 20000);
    EXPECT_FALSE(r.proto->wantsSnapshot());
    EXPECT_TRUE(r.proto->snapshotUrl(r.m()).none());
    EXPECT_TRUE(r.proto->quickUrl(r.m()).none());
    EXPECT_EQ(r.proto->refreshMs(), 3000);
    const SnapReq q = r.proto->refreshUrl(r.m());
    EXPECT_EQ(q.host, exchangeHost(pls, HostRole::PublicRest));
    EXPECT_FALSE(q.host.empty());
    EXPECT_EQ(q.path, "/markets/BTC_USDT/orderBook?limit=150");
}

TEST(PoloniexProto, SnapshotSetsTheEdges) {
    Seeded s;
    EXPECT_EQ(s.r.bids(), "100:1 99:2");
    EXPECT_EQ(s.r.asks(), "101:1 102:2");
    EXPECT_EQ(s.p().lastId, 7);
    EXPECT_EQ(s.p().bidEdge, 99);
    EXPECT_EQ(s.p().askEdge, 102);
    // A new snapshot starts again from an empty book; zero levels are not added.
    EXPECT_TRUE(s.r.frame(snap(20, R"([["90","1"],["89","0"]])", "[]")));
    EXPECT_EQ(s.r.bids(), "90:1");
    EXPECT_EQ(s.r.asks(), "-");
    EXPECT_EQ(s.p().bidEdge, 90);
    EXPECT_TRUE(std::isnan(s.p().askEdge));
}

// Id chains: each update names the id of the message it follows.
TEST(PoloniexProto, IdChain) {
    Seeded s;
    // Two elements of one frame chain to each other.
    EXPECT_TRUE(s.r.frame(book("update", {elem(7, 8, R"([["100","3"],["98.5","0"]])", "[]"),
                                           elem(8, 9, "[]", R"([["101","0"],["103","4"]])")})));
    EXPECT_EQ(s.p().lastId, 9);
    EXPECT_EQ(s.r.bids(), "100:3 99:2");
    EXPECT_EQ(s.r.asks(), "102:2 103:4");
    // The removed bid at 98.5 still widens the stream's range; so does the new ask.
    EXPECT_EQ(s.p().bidEdge, 98.5);
    EXPECT_EQ(s.p().askEdge, 103);
    // A level inside the range leaves the edges.
    EXPECT_TRUE(s.r.frame(upd(9, 10, R"([["99.5","1"]])", R"([["102.5","1"]])")));
    EXPECT_EQ(s.p().bidEdge, 98.5);
    EXPECT_EQ(s.p().askEdge, 103);
}

TEST(PoloniexProto, ABreakFailsTheFrameAndStopsAtTheBreak) {
    Seeded s;
    const uint32_t v = s.r.version();
    // The first element applies, the second does not follow it, the third is never read.
    EXPECT_FALSE(s.r.frame(book("update", {elem(7, 8, R"([["98","1"]])", "[]"), elem(9, 10, R"([["97","1"]])", "[]"),
                                           elem(10, 11, R"([["96","1"]])", "[]")})));
    EXPECT_EQ(s.r.bids(), "100:1 99:2 98:1");
    EXPECT_EQ(s.r.version(), v + 1);
    EXPECT_TRUE(s.r.lines.empty());
    // A stale update and one without "lastId" break the chain as well.
    for (const std::string& f : {upd(6, 7, "[]", "[]"), upd(-5, 9, "[]", "[]")}) {
        Seeded t;
        EXPECT_FALSE(t.r.frame(f));
    }
    // The resync: a new subscription runs onOpen, then a snapshot starts the chain again.
    s.r.open();
    EXPECT_EQ(s.p().lastId, -1);
    EXPECT_TRUE(std::isnan(s.p().bidEdge));
    EXPECT_TRUE(s.r.frame(upd(8, 9, R"([["50","1"]])", "[]")));   // skipped: no snapshot yet
    EXPECT_EQ(s.r.bids(), "100:1 99:2 98:1");
    EXPECT_TRUE(s.r.frame(snap(30, R"([["100","1"]])", R"([["101","1"]])")));
    EXPECT_TRUE(s.r.frame(upd(30, 31, R"([["99","1"]])", "[]")));
    EXPECT_EQ(s.r.bids(), "100:1 99:1");
}

TEST(PoloniexProto, IdAsNumericText) {
    Seeded s;
    EXPECT_TRUE(s.r.frame(
        R"({"channel":"book_lv2","data":[{"symbol":"BTC_USDT","asks":[],"bids":[["98","1"]],"lastId":"7","id":"8"}],"action":"update"})"));
    EXPECT_EQ(s.p().lastId, 8);
    EXPECT_EQ(s.r.bids(), "100:1 99:2 98:1");
}

// Without an id nothing can follow the message: skipping every later update
// would freeze the book, so the frame asks for a resync.
TEST(PoloniexProto, BookMessageWithoutIdResyncs) {
    const std::string frames[] = {
        R"({"channel":"book_lv2","data":[{"symbol":"BTC_USDT","asks":[],"bids":[["98","1"]],"lastId":7}],"action":"update"})",
        R"({"channel":"book_lv2","data":[{"symbol":"BTC_USDT","asks":[["110","1"]],"bids":[["98","1"]]}],"action":"snapshot"})",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        Seeded s;
        EXPECT_FALSE(s.r.frame(f));
        EXPECT_EQ(s.p().lastId, -1);
        EXPECT_TRUE(s.r.logged("без номера id"));
    }
}

// REST levels fill the book beyond the range the stream touched.
TEST(PoloniexProto, RestBookBeyondTheStreamEdges) {
    Seeded s;
    s.r.m().bids[97] = 5;   // left by an older REST book
    s.r.m().asks[104] = 5;
    const uint32_t v = s.r.version();
    EXPECT_TRUE(s.r.snapshot(
        R"({"time":1694469187733,"scale":"0.01","asks":["101.5","9","102","9","102.5","3",103,4],"bids":["99.5","9","99","9","98","3","96","0","95","1"],"ts":1694469187733})",
        true));
    EXPECT_EQ(s.r.bids(), "100:1 99:2 98:3 95:1");
    EXPECT_EQ(s.r.asks(), "101:1 102:2 102.5:3 103:4");
    EXPECT_EQ(s.r.version(), v + 1);
    EXPECT_TRUE(s.r.lines.empty());

    // Once an update touched 98.5, REST may no longer set 98 ... 98.5 is the edge.
    EXPECT_TRUE(s.r.frame(upd(7, 8, R"([["98.5","0"]])", "[]")));
    EXPECT_TRUE(s.r.snapshot(R"({"asks":[],"bids":["98.5","7","98","7","97","7"]})", true));
    EXPECT_EQ(s.r.bids(), "100:1 99:2 98:7 97:7");
    EXPECT_EQ(s.r.asks(), "101:1 102:2");
}

TEST(PoloniexProto, RestBookChangesNothingWithoutBothEdges) {
    const char* body = R"({"asks":["200","1"],"bids":["50","1"]})";
    {
        Rig r(pls, "BTC_USDT");
        r.open();
        EXPECT_TRUE(r.snapshot(body, true));   // no snapshot yet
        EXPECT_EQ(r.bids(), "-");
    }
    Rig r(pls, "BTC_USDT");
    r.open();
    EXPECT_TRUE(r.frame(snap(1, "[]", R"([["101","1"]])")));
    auto& p = static_cast<PoloniexProto&>(*r.proto);
    EXPECT_TRUE(std::isnan(p.bidEdge));
    EXPECT_TRUE(r.snapshot(body, true));
    EXPECT_EQ(r.bids(), "-");
    EXPECT_EQ(r.asks(), "101:1");
    // An update that sets a bid gives the bid side its edge; REST then fills both.
    EXPECT_TRUE(r.frame(upd(1, 2, R"([["100","1"]])", "[]")));
    EXPECT_TRUE(r.snapshot(body, true));
    EXPECT_EQ(r.bids(), "100:1 50:1");
    EXPECT_EQ(r.asks(), "101:1 200:1");
}

// A reply that does not read used to strip the book to the stream's range
// until the next refresh; now the deeper levels stay as they were.
TEST(PoloniexProto, UnreadableRestBookKeepsTheDeepLevels) {
    const char* bodies[] = {"<html>busy</html>", R"({"asks":["103","1"]})", R"({"bids":"x","asks":[]})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        Seeded s;
        EXPECT_TRUE(s.r.snapshot(R"({"asks":["103","1"],"bids":["98","3"]})", true));
        const uint32_t v = s.r.version();
        EXPECT_TRUE(s.r.snapshot(body, true));
        EXPECT_EQ(s.r.bids(), "100:1 99:2 98:3");
        EXPECT_EQ(s.r.asks(), "101:1 102:2 103:1");
        EXPECT_EQ(s.r.version(), v);
        EXPECT_TRUE(s.r.logged("PLS:BTC_USDT: стакан REST не разобран"));
    }
}

TEST(PoloniexProto, RestLevelsThatDoNotReadOrWouldCross) {
    Seeded s;
    // The stream removed the bids 100 and 99 while the asks fell to 98: the
    // REST bid at 98.5 lies below the bid edge but is older than that ask.
    EXPECT_TRUE(s.r.frame(upd(7, 8, R"([["100","0"],["99","0"]])", R"([["98","1"]])")));
    EXPECT_EQ(s.p().bidEdge, 99);
    EXPECT_TRUE(s.r.snapshot(R"({"asks":["110","1"],"bids":["98.5","2","97","1"]})", true));
    EXPECT_EQ(s.r.bids(), "97:1");
    EXPECT_EQ(s.r.asks(), "98:1 101:1 102:2 110:1");
    // A reply with a level that does not read is not used at all.
    for (const char* body : {R"({"asks":["x","1","112","1"],"bids":[]})", R"({"asks":["112","1","113"],"bids":[]})",
                             R"({"asks":[],"bids":["93","inf","92","1"]})"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(s.r.snapshot(body, true));
        EXPECT_EQ(s.r.bids(), "97:1");
        EXPECT_EQ(s.r.asks(), "98:1 101:1 102:2 110:1");
    }
    EXPECT_TRUE(s.r.logged("уровень книги не число"));
    EXPECT_TRUE(s.r.snapshot(R"({"asks":[],"bids":["94.5","1"]})", true));
    EXPECT_EQ(s.r.bids(), "94.5:1");
    EXPECT_EQ(s.r.asks(), "98:1 101:1 102:2");
}

TEST(PoloniexProto, Trades) {
    Rig r(pls, "BTC_USDT");
    ASSERT_TRUE(r.frame(
        R"({"channel":"trades","data":[{"symbol":"BTC_USDT","amount":"70","takerSide":"buy","quantity":"4","createTime":1648885001000,"price":"25.5","id":"1648885001000","ts":1648885001003},)"
        R"({"symbol":"BTC_USDT","amount":"1","takerSide":"sell","quantity":"0.04","createTime":1648885001001,"price":"25.4","id":"1648885001001","ts":1648885001004}]})"));
    ASSERT_EQ(r.tapeSize(), 2u);
    std::lock_guard lk(r.m().mu);
    EXPECT_TRUE(r.m().tape[0].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[0].price, 25.5);
    EXPECT_DOUBLE_EQ(r.m().tape[0].qty, 4);
    EXPECT_EQ(r.m().tape[0].timeMs, 1648885001000);
    EXPECT_FALSE(r.m().tape[1].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[1].qty, 0.04);
}

TEST(PoloniexProto, OtherAndBadFrames) {
    struct Case {
        const char* name;
        std::string frame;
        const char* log;
    };
    const Case cases[] = {
        {"subscription answer", R"({"event":"subscribe","channel":"book_lv2","symbols":["BTC_USDT"]})", ""},
        {"pong", R"({"event":"pong"})", ""},
        {"empty trade list", R"({"channel":"trades","data":[]})", ""},
        {"not JSON", "[1,", "не разобран"},
        {"book data not a list", R"({"channel":"book_lv2","action":"update","data":{"id":8}})", "не того вида"},
        {"trade without quantity", R"({"channel":"trades","data":[{"price":"25","takerSide":"buy"}]})", "сделка без цены"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seeded s;
        const uint32_t v = s.r.version();
        EXPECT_TRUE(s.r.frame(c.frame));
        EXPECT_EQ(s.r.bids(), "100:1 99:2");
        EXPECT_EQ(s.r.version(), v);
        EXPECT_EQ(s.r.tapeSize(), 0u);
        EXPECT_TRUE(s.r.replies.empty());
        if (*c.log) {
            EXPECT_TRUE(s.r.logged(c.log));
        } else {
            EXPECT_TRUE(s.r.lines.empty());
        }
    }
}

// A level that does not read fails the frame (the feed resyncs): none of the
// update applies.
TEST(PoloniexProto, StreamLevelThatDoesNotReadFailsTheFrame) {
    for (const auto& [bids, asks] : std::vector<std::pair<const char*, const char*>>{
             {R"([["abc","1"],["98","1"]])", "[]"}, {R"([["98","1"]])", R"([["103","x"]])"}}) {
        SCOPED_TRACE(bids);
        Seeded s;
        EXPECT_FALSE(s.r.frame(upd(7, 8, bids, asks)));
        EXPECT_EQ(s.r.bids(), "100:1 99:2");
        EXPECT_EQ(s.r.asks(), "101:1 102:2");
        EXPECT_TRUE(s.r.logged("уровень книги не число"));
    }
}

}  // namespace
