/*
 * Calls the Bitget protocol directly with JSON frames and inspects its public state, the market's
 * book and tape, and the replies it wants sent. Most tests start from the Spot fixture and feed a
 * snapshot first, since an update applies only on top of one. Where waiting times matter,
 * FeedClockAt replaces the feed clock with a number that the test moves by hand.
 */
#include "marketdata/bitget_proto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "core/market.h"
#include "marketdata/feed_clock.h"
#include "net/hosts.h"

namespace {

std::unique_ptr<Market> market(const char* code, const char* symbol) {
    SymbolInfo s;
    parseMarket(code, s.market);
    s.symbol = symbol;
    return std::make_unique<Market>(s);
}

// The reply list is new for each call, so the result holds what this one frame asked for. Each
// frame is also expected to return true, damaged ones included.
std::vector<std::string> feed(BitgetProto& p, Market& m, const std::string& frame) {
    std::vector<std::string> replies;
    EXPECT_TRUE(p.onMessage(0, frame.data(), frame.size(), m, replies));
    return replies;
}

// An empty `seq` or `pseq` leaves the key out altogether, which is how the tests tell a missing
// number from a wrong one. The instrument is fixed to spot BTCUSDT and so matches the Spot
// fixture.
std::string book(const char* action, std::optional<int64_t> seq, std::optional<int64_t> pseq, const char* bids,
                 const char* asks) {
    std::string d = std::string(R"({"asks":)") + asks + R"(,"bids":)" + bids + R"(,"checksum":0)";
    if (seq) d += R"(,"seq":)" + std::to_string(*seq);
    if (pseq) d += R"(,"pseq":)" + std::to_string(*pseq);
    return std::string(R"({"action":")") + action +
           R"(","arg":{"instType":"SPOT","channel":"books","instId":"BTCUSDT"},"data":[)" + d +
           R"(,"ts":"1695710946294"}],"ts":1695710946294})";
}

// Both texts must come in this order, the unsubscribe first.
const std::vector<std::string> resubscribe = {
    R"({"op":"unsubscribe","args":[{"instType":"SPOT","channel":"books","instId":"BTCUSDT"}]})",
    R"({"op":"subscribe","args":[{"instType":"SPOT","channel":"books","instId":"BTCUSDT"}]})",
};

// The feed clock standing at `now` while it lives.
struct FeedClockAt {
    // The clock keeps a reference to `now`, so the atomic has to be declared before this object
    // and outlive it.
    explicit FeedClockAt(std::atomic<int64_t>& now) { setFeedClock({[&now] { return now.load(); }, {}, {}}); }
    ~FeedClockAt() { setFeedClock({}); }
};

Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

// sockSpecs is called for its side effect of storing the book argument that a new request repeats.
// onOpen is not called, so no snapshot counts as asked for and the first gap asks at once,
// whatever the clock says.
struct Spot {
    BitgetProto p{ex("BGS")};
    std::unique_ptr<Market> m = market("BGS", "BTCUSDT");
    Spot() { p.sockSpecs(*m); }
};

TEST(BitgetProto, InstrumentOfASymbol) {
    struct Case {
        const char* symbol;
        const char* type;
        const char* id;
    };
    const Case cases[] = {
        {"USDT-FUTURES:BTCUSDT", "USDT-FUTURES", "BTCUSDT"},
        {"USDC-FUTURES:ETHPERP", "USDC-FUTURES", "ETHPERP"},
        {"BTCUSDT", "SPOT", "BTCUSDT"},
        {"A:B:C", "A", "B:C"},
    };
    for (const Case& c : cases) {
        const BitgetInst inst = bitgetInst(c.symbol);
        EXPECT_EQ(inst.type, c.type) << c.symbol;
        EXPECT_EQ(inst.id, c.id) << c.symbol;
    }
}

TEST(BitgetProto, Connection) {
    auto m = market("BGF", "USDT-FUTURES:BTCUSDT");
    // Goes through makeProto to show that the market code leads to this class; the cast gives null
    // if another protocol was made.
    std::unique_ptr<Proto> made = makeProto(m->info.market);
    auto* p = dynamic_cast<BitgetProto*>(made.get());
    ASSERT_NE(p, nullptr);
    const std::vector<SockSpec> sockList = p->sockSpecs(*m);
    ASSERT_EQ(sockList.size(), 1u);
    EXPECT_EQ(sockList[0].host, exchangeHost(m->info.market, HostRole::PublicStream));
    EXPECT_EQ(sockList[0].port, 443);
    EXPECT_EQ(sockList[0].path, "/v2/ws/public");
    EXPECT_EQ(sockList[0].subscribe,
              std::vector<std::string>{R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books",)"
                                       R"("instId":"BTCUSDT"},{"instType":"USDT-FUTURES","channel":"trade",)"
                                       R"("instId":"BTCUSDT"}]})"});
    EXPECT_EQ(sockList[0].pingText, "ping");
    EXPECT_EQ(sockList[0].pingMs, 25000);
    EXPECT_EQ(sockList[0].sendPauseMs, 0);
    EXPECT_FALSE(p->wantsSnapshot());
    EXPECT_EQ(p->refreshMs(), 0);
}

TEST(BitgetProto, SnapshotReplacesTheBookAndUpdatesChain) {
    Spot s;
    s.m->bids[5] = 1;   // from before the snapshot
    EXPECT_TRUE(feed(s.p, *s.m, book("snapshot", 123, std::nullopt, R"([["100","1"],["99","2"]])",
                                     R"([["101","1"]])")).empty());
    EXPECT_EQ(s.p.lastSeq, 123);
    EXPECT_EQ(s.m->bids.count(5), 0u);
    EXPECT_EQ(s.m->bids.size(), 2u);
    // Its pseq of 123 equals the snapshot's seq, so it applies: 100 is removed, 98 is added and 99
    // stays. Then 124 becomes the number that the next update must name.
    EXPECT_TRUE(feed(s.p, *s.m, book("update", 124, 123, R"([["100","0"],["98","3"]])", R"([["102","0"]])")).empty());
    EXPECT_EQ(s.p.lastSeq, 124);
    EXPECT_EQ(s.m->bids.count(100), 0u);
    EXPECT_EQ(s.m->bids.at(98), 3);
    EXPECT_EQ(s.m->asks.size(), 1u);   // removing an absent price changes nothing
}

TEST(BitgetProto, GapsAskForTheBookAgain) {
    struct Case {
        const char* name;
        std::optional<int64_t> pseq;
    };
    const Case cases[] = {{"other pseq", 122}, {"no pseq", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int64_t> now{1'000'000};
        FeedClockAt clock(now);
        Spot s;
        feed(s.p, *s.m, book("snapshot", 123, std::nullopt, R"([["100","1"]])", R"([["101","1"]])"));
        const uint32_t v = s.m->version;
        // The update names 122, or nothing, where 123 is held. Its quantity of 5 must not reach
        // the book, and the version stays the same because nothing was applied.
        EXPECT_EQ(feed(s.p, *s.m, book("update", 124, c.pseq, R"([["100","5"]])", "[]")), resubscribe);
        EXPECT_EQ(s.p.lastSeq, -1);
        EXPECT_EQ(s.m->version, v);
        EXPECT_EQ(s.m->bids.at(100), 1);
        // Once per gap: the updates meanwhile wait for its snapshot, and
        // the pair goes again only after 5 s without one.
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(feed(s.p, *s.m, book("update", 125 + i, 124 + i, "[]", "[]")).empty());
        // One millisecond short of the waiting time there is still no request; the next step
        // reaches exactly 5000 ms, and the pair goes out.
        now += BitgetProto::bookAskAgainMs - 1;
        EXPECT_TRUE(feed(s.p, *s.m, book("update", 180, 179, "[]", "[]")).empty());
        now += 1;
        EXPECT_EQ(feed(s.p, *s.m, book("update", 181, 180, "[]", "[]")), resubscribe);
        // The second request restarted the wait, so the following update is quiet again.
        EXPECT_TRUE(feed(s.p, *s.m, book("update", 182, 181, "[]", "[]")).empty());
        EXPECT_TRUE(feed(s.p, *s.m, book("snapshot", 200, std::nullopt, R"([["90","1"]])", "[]")).empty());
        EXPECT_EQ(s.p.lastSeq, 200);
        EXPECT_EQ(s.m->bids.count(100), 0u);
    }
}

// A level that does not read fails the message: none of it applies and the
// book is asked for again, as after a gap.
TEST(BitgetProto, UnreadableLevelAsksForTheBookAgain) {
    // A price that is no number, a level without a quantity, and a price too large for a double.
    // The first two also hold a good level at 99, after and before the bad one, which must not
    // slip into the book.
    for (const char* bids : {R"([["x","1"],["99","2"]])", R"([["99","2"],["98"]])", R"([["1e999","1"]])"}) {
        SCOPED_TRACE(bids);
        Spot s;
        feed(s.p, *s.m, book("snapshot", 123, std::nullopt, R"([["100","1"]])", R"([["101","1"]])"));
        EXPECT_EQ(feed(s.p, *s.m, book("update", 124, 123, bids, "[]")), resubscribe);
        EXPECT_EQ(s.p.lastSeq, -1);
        EXPECT_EQ(s.m->bids.size(), 1u);
        EXPECT_EQ(s.m->bids.at(100), 1);
    }
    Spot s;   // a damaged snapshot holds no book either
    // A snapshot is checked before the old book is cleared, so a damaged one neither empties nor
    // fills it; the book here was empty from the start.
    EXPECT_EQ(feed(s.p, *s.m, book("snapshot", 123, std::nullopt, R"([["100","x"]])", "[]")), resubscribe);
    EXPECT_TRUE(s.m->bids.empty());
}

TEST(BitgetProto, ReconnectAndSnapshotWithoutSeq) {
    std::atomic<int64_t> now{1'000'000};
    // The clock stands still throughout, so no request below can be explained by the waiting time
    // running out.
    FeedClockAt clock(now);
    Spot s;
    // An update while no book is held asks for one.
    EXPECT_EQ(feed(s.p, *s.m, book("update", 5, 4, "[]", "[]")), resubscribe);
    feed(s.p, *s.m, book("snapshot", 10, std::nullopt, "[]", "[]"));
    s.p.onOpen(0, *s.m);
    EXPECT_EQ(s.p.lastSeq, -1);
    // The subscription of the new connection asked already.
    EXPECT_TRUE(feed(s.p, *s.m, book("update", 11, 10, "[]", "[]")).empty());
    feed(s.p, *s.m, book("snapshot", std::nullopt, std::nullopt, R"([["1","1"]])", "[]"));
    EXPECT_EQ(s.p.lastSeq, -1);
    // The pseq of -1 equals the "no book" value of lastSeq, and must not pass as a link in the
    // chain. The request goes out at once because the snapshot just before had ended the wait.
    EXPECT_EQ(feed(s.p, *s.m, book("update", 1, -1, "[]", "[]")), resubscribe);
}

TEST(BitgetProto, TradesOfUpdatesOnly) {
    Spot s;
    const std::string trades =
        R"([{"ts":"1695709835822","price":"26293.4","size":"0.0013","side":"buy","tradeId":"1"},)"
        R"({"ts":"1695709835823","price":"26293.3","size":"0.2","side":"sell","tradeId":"2"}])";
    const std::string arg = R"("arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"})";
    // The trades of the snapshot are the same as those of the update below, so taking both would
    // put each on the tape twice.
    feed(s.p, *s.m, R"({"action":"snapshot",)" + arg + R"(,"data":)" + trades + "}");
    EXPECT_TRUE(s.m->tape.empty());
    feed(s.p, *s.m, R"({"action":"update",)" + arg + R"(,"data":)" + trades + "}");
    // a trade without a price or of size 0 never reaches the tape
    feed(s.p, *s.m, R"({"action":"update",)" + arg +
                        R"(,"data":[{"ts":"1695709835824","size":"1","side":"buy"},{"ts":"1695709835825","price":"1","size":"0","side":"buy"}]})");
    ASSERT_EQ(s.m->tape.size(), 2u);
    EXPECT_TRUE(s.m->tape[0].buy);
    EXPECT_DOUBLE_EQ(s.m->tape[0].price, 26293.4);
    EXPECT_DOUBLE_EQ(s.m->tape[0].qty, 0.0013);
    EXPECT_EQ(s.m->tape[0].timeMs, 1695709835822);
    EXPECT_FALSE(s.m->tape[1].buy);
}

TEST(BitgetProto, FramesWithoutActionAreIgnored) {
    Spot s;
    feed(s.p, *s.m, book("snapshot", 10, std::nullopt, R"([["100","1"]])", "[]"));
    const uint32_t v = s.m->version;
    const std::string frames[] = {
        "pong",
        R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"books","instId":"BTCUSDT"}})",
        R"({"event":"error","code":30001,"msg":"instType:SPOT,channel:books,instId:X doesn't exist"})",
        "not json",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(feed(s.p, *s.m, f).empty());
    }
    // Longer than the keep-alive answer: read as JSON, and it is not.
    EXPECT_TRUE(feed(s.p, *s.m, "pong\n").empty());
    const std::string upd = book("update", 11, 10, R"([["100","9"]])", "[]");
    // Cuts the update at every length from nothing to one byte short. None of the pieces may
    // apply, break the chain or ask for the book; otherwise the version or the held number checked
    // below would differ.
    for (std::size_t cut = 0; cut < upd.size(); ++cut) EXPECT_TRUE(feed(s.p, *s.m, upd.substr(0, cut)).empty());
    EXPECT_EQ(s.m->version, v);
    EXPECT_EQ(s.p.lastSeq, 10);
}

}  // namespace
