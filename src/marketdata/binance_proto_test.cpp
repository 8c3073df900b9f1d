/*
 * Drives BinanceProto with hand-built stream frames and snapshot bodies, without opening a socket,
 * and checks the Market it fills and the chain state it keeps. A typical case builds a market with
 * btcusdt, sets a book at update id 100 with seed, shapes a frame with depth and passes it through
 * feed. A false result from feed means the chain can no longer be trusted and the book must be
 * seeded again; a true one also covers frames that were skipped or buffered. The last tests
 * compare the proto with a plain reference book built from recorded frames, and check frames of
 * unusual form.
 */
#include "marketdata/binance_proto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "core/dates.h"
#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "net/hosts.h"
#include "list_replies.h"

namespace {

// The result of parseMarket is dropped, so a code it does not know shows up through whatever it
// leaves in e, which starts at -1.
Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

// The symbol is upper case, as the REST queries expected below keep it, while the stream paths
// carry it in lower case.
std::unique_ptr<Market> btcusdt(Exch market) {
    SymbolInfo s;
    s.market = market;
    s.symbol = "BTCUSDT";
    return std::make_unique<Market>(s);
}

// Builds a depth update in the combined-stream envelope, covering ids first to last. The bids and
// asks are pasted in as raw JSON, so a test can also pass levels that do not read.
std::string depth(int64_t first, int64_t last, std::optional<int64_t> prev, const char* bids = "[]",
                  const char* asks = "[]", int64_t eventMs = 1700000000000) {
    std::string f = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":)" + std::to_string(eventMs) +
                    R"(,"s":"BTCUSDT","U":)" + std::to_string(first) + R"(,"u":)" + std::to_string(last);
    // Without a previous id the key is absent altogether, not null, which is how the spot cases
    // below send their updates.
    if (prev) f += R"(,"pu":)" + std::to_string(*prev);
    return f + R"(,"b":)" + bids + R"(,"a":)" + asks + "}}";
}

// Hands one frame to the proto as socket 0 and returns its verdict. It also fails the test if the
// proto wants to send something back, since no frame used here calls for an answer.
bool feed(BinanceProto& p, Market& m, const std::string& frame) {
    std::vector<std::string> replies;
    const bool ok = p.onMessage(0, frame.data(), frame.size(), m, replies);
    EXPECT_TRUE(replies.empty());
    return ok;
}

// A book seeded at lastUpdateId 100: bid 10 x 1, ask 11 x 1.
void seed(BinanceProto& p, Market& m) {
    // A failed ASSERT returns from this helper only, so the calling test would still run on with
    // an unseeded book.
    ASSERT_TRUE(p.applySnapshot(R"({"lastUpdateId":100,"bids":[["10","1"]],"asks":[["11","1"]]})", m));
    // With last id 100 the next update in order starts at 101; the id ranges in the tests are
    // chosen around that.
    ASSERT_EQ(p.lastId, 100);
}

TEST(BinanceProto, ConnectionAndRequestsPerMarket) {
    struct Case {
        const char* code;
        const char* path;
        const char* quick;   // "" for none
        const char* full;
        int32_t mode;
        int32_t refreshMs;
    };
    // Mode 1 rows chain by the previous id "pu" and the mode 0 row by the first id "U", as the
    // chain tests below show. BNS is the one row with a periodic re-seed, and BNF the one without
    // a quick snapshot.
    const Case cases[] = {
        {"BNF", "/stream?streams=btcusdt@depth@100ms/btcusdt@aggTrade", "", "/fapi/v1/depth?symbol=BTCUSDT&limit=1000",
         1, 0},
        {"BNS", "/stream?streams=btcusdt@depth@100ms/btcusdt@trade", "/api/v3/depth?symbol=BTCUSDT&limit=100",
         "/api/v3/depth?symbol=BTCUSDT&limit=1000", 0, 30000},
        {"ASF", "/stream?streams=btcusdt@depth@100ms/btcusdt@aggTrade", "/fapi/v1/depth?symbol=BTCUSDT&limit=100",
         "/fapi/v1/depth?symbol=BTCUSDT&limit=500", 1, 0},
        {"ASS", "/stream?streams=btcusdt@depth@100ms/btcusdt@trade", "/api/v1/depth?symbol=BTCUSDT&limit=100",
         "/api/v1/depth?symbol=BTCUSDT&limit=500", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Exch e = ex(c.code);
        std::unique_ptr<Proto> made = makeProto(e);
        // The cast proves that the factory chose this class and gives access to the members
        // checked below.
        auto* p = dynamic_cast<BinanceProto*>(made.get());
        ASSERT_NE(p, nullptr);
        auto m = btcusdt(e);
        const std::vector<SockSpec> sockList = p->sockSpecs(*m);
        ASSERT_EQ(sockList.size(), 1u);
        EXPECT_EQ(sockList[0].host, exchangeHost(e, HostRole::PublicStream));
        EXPECT_EQ(sockList[0].port, 443);
        EXPECT_EQ(sockList[0].path, c.path);
        // The streams are already named in the path, so there is nothing to subscribe to after the
        // connect.
        EXPECT_TRUE(sockList[0].subscribe.empty());
        EXPECT_EQ(sockList[0].pingMs, 0);
        EXPECT_EQ(p->snapshotUrl(*m).host, exchangeHost(e, HostRole::PublicRest));
        EXPECT_EQ(p->snapshotUrl(*m).path, c.full);
        // The refresh request is the full snapshot, also on the markets whose refresh interval is
        // 0.
        EXPECT_EQ(p->refreshUrl(*m).path, c.full);
        EXPECT_EQ(p->quickUrl(*m).path, c.quick);
        // The expected path is empty exactly when its first character is the terminator, and
        // none() must agree with that.
        EXPECT_EQ(p->quickUrl(*m).none(), *c.quick == 0);
        EXPECT_EQ(p->mode, c.mode);
        EXPECT_EQ(p->refreshMs(), c.refreshMs);
        EXPECT_TRUE(p->wantsSnapshot());
        // Only Binance futures asks for its snapshot before the first update.
        EXPECT_EQ(p->streamReady(), std::string(c.code) == "BNF");
        // No snapshot has been applied, so this update is buffered. That is enough to make the
        // three waiting markets ready to ask for their snapshot.
        EXPECT_TRUE(feed(*p, *m, depth(5, 6, 4)));
        EXPECT_TRUE(p->streamReady());
    }
}

TEST(BinanceProto, SpotBooksComeFromThePublicDataHostAndAsterFuturesFollowsTheProbe) {
    // Puts the shared flag back when the test leaves its scope, also after a failed check, so that
    // later tests do not see the changed value.
    struct Restore {
        bool was = asterAltStream.load();
        ~Restore() { asterAltStream = was; }
    } restore;
    BinanceProto bns(ex("BNS"));
    auto m = btcusdt(ex("BNS"));
    EXPECT_EQ(bns.snapshotUrl(*m).host, "data-api.binance.vision");
    EXPECT_EQ(bns.sockSpecs(*m)[0].host, "data-stream.binance.vision");

    BinanceProto asf(ex("ASF"));
    asterAltStream = false;
    const std::string standard = asf.sockSpecs(*m)[0].host;
    const std::string rest = asf.snapshotUrl(*m).host;
    // The same proto object must give another stream host after the switch, so the flag has to be
    // read at each sockSpecs call and not kept from construction.
    asterAltStream = true;
    EXPECT_NE(asf.sockSpecs(*m)[0].host, standard);
    // The flag moves the stream only; the REST host stays where it was.
    EXPECT_EQ(asf.snapshotUrl(*m).host, rest);
}

TEST(BinanceProto, FuturesChainByPreviousId) {
    BinanceProto p(ex("BNF"));
    auto m = btcusdt(ex("BNF"));
    seed(p, *m);
    // Nothing applied since the seed: an overlapping first update passes with any "pu".
    EXPECT_TRUE(feed(p, *m, depth(95, 110, 90, R"([["10","2"]])")));
    EXPECT_EQ(p.lastId, 110);
    // Quantities in an update replace the old size and are not added to it: 1 becomes 2, not 3.
    EXPECT_EQ(m->bids.at(10), 2);
    EXPECT_TRUE(feed(p, *m, depth(111, 120, 110, R"([["9","5"]])")));
    // From now on "pu" must be the last id, however well "U" fits.
    const uint32_t v = m->version;
    // The first id 121 follows 120 exactly, but the previous id 119 is not 120, so the update is
    // refused. Last id, version and levels must all stay as they were, because a half-applied
    // update would leave a book that matches no id.
    EXPECT_FALSE(feed(p, *m, depth(121, 130, 119, R"([["8","1"]])")));
    EXPECT_EQ(p.lastId, 120);
    EXPECT_EQ(m->version, v);
    EXPECT_EQ(m->bids.count(8), 0u);
}

TEST(BinanceProto, FuturesUpdateWithoutPreviousIdOnlyRightAfterTheSeed) {
    BinanceProto p(ex("ASF"));
    auto m = btcusdt(ex("ASF"));
    seed(p, *m);
    // Right after the seed the id range alone is enough: 101 follows snapshot id 100.
    EXPECT_TRUE(feed(p, *m, depth(101, 105, std::nullopt)));
    // The first id 106 follows 105, yet once an update has been applied, a missing previous id
    // counts as a break in the chain.
    EXPECT_FALSE(feed(p, *m, depth(106, 107, std::nullopt)));
}

TEST(BinanceProto, SpotChainsByFirstId) {
    struct Case {
        const char* name;
        int64_t first, last;
        bool ok;
        int64_t lastAfter;
    };
    // An update passes when its first id is at most the last id plus one. From 100, a start at 102
    // leaves 101 unseen and fails, while 95 to 110 overlaps and applies. One that ends at or
    // before 100 brings nothing new and is skipped without an error.
    const Case cases[] = {
        {"gap of one id", 102, 110, false, 100},
        {"overlap", 95, 110, true, 110},
        {"next id", 101, 101, true, 101},
        {"old update skipped", 90, 100, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BinanceProto p(ex("BNS"));
        auto m = btcusdt(ex("BNS"));
        seed(p, *m);
        // The quantity 0 removes the seeded bid at 10, so whether that bid is still there tells if
        // the update was applied or merely accepted.
        EXPECT_EQ(feed(p, *m, depth(c.first, c.last, std::nullopt, R"([["10","0"]])")), c.ok);
        EXPECT_EQ(p.lastId, c.lastAfter);
        EXPECT_EQ(m->bids.count(10), c.lastAfter > 100 ? 0u : 1u);
    }
}

TEST(BinanceProto, BufferedUpdatesReplayOnTheSnapshotAndReconnectForgets) {
    BinanceProto p(ex("BNS"));
    auto m = btcusdt(ex("BNS"));
    // Without a snapshot there is no last id to compare with, so both updates go to the buffer and
    // the book stays empty.
    EXPECT_TRUE(feed(p, *m, depth(90, 99, std::nullopt, R"([["9","7"]])")));
    EXPECT_TRUE(feed(p, *m, depth(100, 104, std::nullopt, R"([["10","3"]])", R"([["12","4"]])")));
    EXPECT_TRUE(m->bids.empty());
    ASSERT_EQ(p.pending.size(), 2u);
    // Levels as numbers and as quoted decimals both read.
    ASSERT_TRUE(p.applySnapshot(R"({"lastUpdateId":101,"bids":[[10.0,1.0]],"asks":[["11","1"]]})", *m));
    // The snapshot stands at 101. The update ending at 99 is dropped as already contained, and the
    // one covering 100 to 104 spans 101 and is applied, which moves the last id to 104 and the bid
    // at 10 from 1 to 3.
    EXPECT_EQ(p.lastId, 104);
    EXPECT_EQ(m->bids.at(10), 3);
    EXPECT_EQ(m->bids.count(9), 0u);   // its update was older than the snapshot
    EXPECT_EQ(m->asks.at(12), 4);

    // A new connection starts a new chain, so the last id and the buffer both have to go; ids from
    // the old stream prove nothing about the new one.
    p.onOpen(0, *m);
    EXPECT_EQ(p.lastId, -1);
    EXPECT_FALSE(p.streamReady());
    // Measured against 104 this update would be a gap. It is accepted because the proto waits for
    // a snapshot again, and it is the single entry in the buffer.
    EXPECT_TRUE(feed(p, *m, depth(500, 501, std::nullopt)));
    EXPECT_EQ(p.pending.size(), 1u);
}

TEST(BinanceProto, SnapshotsThatCannotBeUsed) {
    const char* bodies[] = {
        R"({"code":-1121,"msg":"Invalid symbol."})",
        "",
        R"({"lastUpdateId":)",
        "<html>502 Bad Gateway</html>",
    };
    // An error object, an empty body, cut JSON and an HTML page must all be refused and leave the
    // last id at -1, so that the proto still counts as unseeded.
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        BinanceProto p(ex("BNF"));
        auto m = btcusdt(ex("BNF"));
        EXPECT_FALSE(p.applySnapshot(body, *m));
        EXPECT_EQ(p.lastId, -1);
    }
    // Older than the buffered stream: refused, the buffer stays for the next try.
    BinanceProto p(ex("BNS"));
    auto m = btcusdt(ex("BNS"));
    EXPECT_TRUE(feed(p, *m, depth(200, 210, std::nullopt)));
    // After id 150 the next update needed starts at 151, but the buffer begins at 200. Ids 151 to
    // 199 could not be recovered, so accepting this snapshot would hide a hole in the book.
    EXPECT_FALSE(p.applySnapshot(R"({"lastUpdateId":150,"bids":[],"asks":[]})", *m));
    EXPECT_EQ(p.pending.size(), 1u);
}

TEST(BinanceProto, Trades) {
    BinanceProto p(ex("BNF"));
    auto m = btcusdt(ex("BNF"));
    EXPECT_TRUE(feed(p, *m,
                     R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":123456789,"s":"BTCUSDT","a":5933014,)"
                     R"("p":"0.001","q":"100","f":100,"l":105,"T":123456785,"m":true}})"));
    // The plain trade event is read on a futures proto too: the event name decides here, not the
    // market.
    EXPECT_TRUE(feed(p, *m,
                     R"({"stream":"btcusdt@trade","data":{"e":"trade","E":123456790,"s":"BTCUSDT","t":12345,)"
                     R"("p":"0.002","q":"5","T":123456786,"m":false}})"));
    // A trade without a price or quantity never reaches the tape.
    EXPECT_TRUE(feed(p, *m, R"({"stream":"btcusdt@trade","data":{"e":"trade","T":123456787}})"));
    // A price of 0 is dropped like a missing one, yet the frame still returns true, since a bad
    // trade says nothing about the book's chain.
    EXPECT_TRUE(feed(p, *m, R"({"stream":"btcusdt@trade","data":{"e":"trade","p":"0","q":"1","T":123456788}})"));
    ASSERT_EQ(m->tape.size(), 2u);
    EXPECT_DOUBLE_EQ(m->tape[0].price, 0.001);
    EXPECT_DOUBLE_EQ(m->tape[0].qty, 100);
    // With "m" true the buyer was the resting side, so the seller took the price and the trade
    // counts as a sell.
    EXPECT_FALSE(m->tape[0].buy);
    // The time is the trade time "T", not the event time "E", which is 4 ms later in this frame.
    EXPECT_EQ(m->tape[0].timeMs, 123456785);
    EXPECT_TRUE(m->tape[1].buy);
    EXPECT_DOUBLE_EQ(m->tape[1].qty, 5);
}

TEST(BinanceProto, FramesThatAreNotEventsAreIgnored) {
    const char* frames[] = {
        R"({"result":null,"id":1})",
        R"({"error":{"code":2,"msg":"Invalid request"},"id":1})",
        R"({"e":"depthUpdate","U":1,"u":2})",   // not in a combined-stream envelope
        R"({"stream":"btcusdt@markPrice","data":{"e":"markPriceUpdate","p":"1"}})",
        R"({"stream":"x","data":[1,2]})",
        "not json",
        "",
    };
    BinanceProto p(ex("BNS"));
    auto m = btcusdt(ex("BNS"));
    // Seeding first gives the version and the chain something to lose, so an ignored frame that
    // touched the book would show.
    seed(p, *m);
    const uint32_t v = m->version;
    for (const char* f : frames) {
        SCOPED_TRACE(f);
        // These frames must return true: a false result would throw away a good book for a
        // subscription answer or an unknown event.
        EXPECT_TRUE(feed(p, *m, f));
    }
    EXPECT_EQ(m->version, v);
    EXPECT_TRUE(m->tape.empty());
}

TEST(BinanceProto, CutFramesChangeNothing) {
    const std::string whole = depth(101, 102, std::nullopt, R"([["10","5"]])", R"([["11","0"]])");
    // Tries each proper prefix, from the empty frame up to one that lacks just the last brace. The
    // proto is made anew for each cut, so one result cannot influence the next.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        BinanceProto p(ex("BNS"));
        auto m = btcusdt(ex("BNS"));
        seed(p, *m);
        // A cut frame is skipped and not reported as a gap. The last id stays at 100, so the next
        // update, starting at 103, would then reveal the loss.
        EXPECT_TRUE(feed(p, *m, whole.substr(0, cut))) << "cut at " << cut;
        EXPECT_EQ(p.lastId, 100) << "cut at " << cut;
        EXPECT_EQ(m->bids.at(10), 1) << "cut at " << cut;
    }
}

// A level that does not read fails the frame: none of it applies (the old
// size would stand, or a price would vanish) and the feed resyncs.
TEST(BinanceProto, UnreadableLevelFailsTheFrameAndCrossedLevelsAreCleared) {
    BinanceProto p(ex("BNS"));
    auto m = btcusdt(ex("BNS"));
    seed(p, *m);
    const auto before = m->bids;
    // The unreadable part is a price, a quantity and a missing quantity in turn. Each list also
    // holds the good level 8 x 2, once ahead of the bad one, so applying levels while reading them
    // would be noticed.
    for (const char* bids : {R"([["x","1"],["8","2"]])", R"([["9","nan"],["8","2"]])", R"([["8","2"],["9"]])"}) {
        SCOPED_TRACE(bids);
        EXPECT_FALSE(feed(p, *m, depth(101, 102, std::nullopt, bids)));
        EXPECT_EQ(m->bids, before);
        EXPECT_EQ(p.lastId, 100);
    }
    // A snapshot follows the same rule: one unreadable bid refuses the whole body, although its
    // first level reads well.
    EXPECT_FALSE(p.applySnapshot(R"({"lastUpdateId":150,"bids":[["10","1"],["x","2"]],"asks":[]})", *m));
    // A bid above the best ask: the book never stays crossed.
    EXPECT_TRUE(feed(p, *m, depth(101, 101, std::nullopt, R"([["12","1"]])")));
    // The new bid at 12 stands above the seeded ask at 11. The incoming price is kept and the ask
    // gives way. The update is in order because the failed frames before it left the last id at
    // 100.
    EXPECT_EQ(m->bids.begin()->first, 12);
    EXPECT_TRUE(m->asks.empty() || m->asks.begin()->first > 12);
}

TEST(BinanceProto, DelaySamplesWhileTheReportListens) {
    struct Sample {
        Exch market;
        int64_t delayMs;
        bool book;
    };
    std::vector<Sample> samples;
    const Exch bnf = ex("BNF");
    streamLagHook = [&](MarketLag& rec, Market&, int64_t delayMs, bool book) {
        // The address of the record shows whether the sample was booked on the right market; -1
        // marks any other.
        samples.push_back({&rec == &marketLag(bnf) ? bnf : -1, delayMs, book});
    };
    // The hook holds a reference to samples. This guard is declared after that vector and so is
    // destroyed before it, which clears the hook while the vector still exists.
    struct Restore {
        ~Restore() { streamLagHook = nullptr; }
    } restore;
    BinanceProto p(bnf);
    auto m = btcusdt(bnf);
    const int64_t eventMs = 1700000000000;
    // The clock is read before and after the two frames. Each delay is the arrival time minus the
    // event time, so it must lie between these readings less eventMs.
    const int64_t before = nowMs();
    // This update is merely buffered, as no snapshot was applied, but its delay is still sampled.
    EXPECT_TRUE(feed(p, *m, depth(1, 2, 0, "[]", "[]", eventMs)));
    EXPECT_TRUE(feed(p, *m, R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000000,"p":"1","q":"1"}})"));
    const int64_t after = nowMs();
    EXPECT_TRUE(feed(p, *m, depth(3, 4, 2, "[]", "[]", 0)));   // no event time: no sample
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].market, bnf);
    EXPECT_TRUE(samples[0].book);
    EXPECT_FALSE(samples[1].book);
    for (const Sample& s : samples) {
        EXPECT_GE(s.delayMs, before - eventMs);
        EXPECT_LE(s.delayMs, after - eventMs);
    }
}

TEST(MakeProto, BuildsOnlyKnownMarkets) {
    // An unknown market number gives null, so a caller has to check the result before using it.
    EXPECT_EQ(makeProto(-1), nullptr);
    EXPECT_EQ(makeProto(26), nullptr);
    for (const char* code : {"BNF", "BNS", "ASF", "ASS", "BYF", "BYS", "OKF", "OKS", "BGF", "BGS"}) {
        EXPECT_NE(makeProto(ex(code)), nullptr) << code;
    }
}

}  // namespace

// Recorded chains read straight from the frame text give the book the tree
// reader gives: every frame applies, level for level.
TEST(BinanceProto, RecordedChainsGiveTheTreeReadersBook) {
    for (const auto& [code, file] : {std::pair{"BNF", "books/binance_fut_depth_sushiusdt.jsonl"},
                                     std::pair{"BNS", "books/binance_spot_depth_nknusdt.jsonl"}}) {
        SCOPED_TRACE(file);
        std::vector<std::string> lines;
        std::istringstream in(testlists::fixtureText(file));
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) lines.push_back(l);
        // Guards against a missing or shortened recording, with which the loops below would pass
        // without testing much.
        ASSERT_GT(lines.size(), 100u);
        // Seeds one id before the recording starts: if the first frame begins at 5001, the empty
        // snapshot stands at 5000 and that frame is the next in order.
        const int64_t seedId = J::parseBook(lines[0]).get("data").get("U").int64(0) - 1;
        // Sorted from the highest price down, like the bids of Market, so the two maps can be
        // compared directly.
        std::map<double, double, std::greater<double>> bids;
        std::map<double, double> asks;
        int64_t lastId = seedId;
        for (const std::string& l : lines) {
            const J frame = J::parseBook(l);
            const J& ev = frame.get("data");
            // The reference book sets or removes levels and does no uncrossing, so the final
            // comparison also shows that the proto dropped no level of its own accord.
            const auto put = [](auto& side, double price, double qty) {
                if (qty > 0) {
                    side[price] = qty;
                } else {
                    side.erase(price);
                }
            };
            ASSERT_TRUE(eachLevel(ev.get("b"), 1, [&](double p, double q) { put(bids, p, q); }).ok);
            ASSERT_TRUE(eachLevel(ev.get("a"), 1, [&](double p, double q) { put(asks, p, q); }).ok);
            lastId = ev.get("u").int64(0);
        }
        BinanceProto p(ex(code));
        auto m = btcusdt(ex(code));
        ASSERT_TRUE(p.applySnapshot(R"({"lastUpdateId":)" + std::to_string(seedId) + R"(,"bids":[],"asks":[]})", *m));
        for (const std::string& l : lines) ASSERT_TRUE(feed(p, *m, l)) << l;
        EXPECT_EQ(p.lastId, lastId);
        EXPECT_EQ(m->bids, bids);
        EXPECT_EQ(m->asks, asks);
    }
}

// Frames the text reader does not take whole go to the tree reader, which
// answers as before: odd but readable frames still apply, broken ones never.
TEST(BinanceProto, OddFramesReadAsTheTreeReadsThem) {
    struct Case {
        const char* frame;
        bool applies;
    };
    const Case cases[] = {
        {R"( {"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":[]}} )", true},
        {R"({"data":{"a":[],"b":[["9","2"]],"u":102,"U":101,"e":"depthUpdate"},"stream":"x"})", true},
        {R"({"stream":"x","data":{"e":"depthUpdate","U":101,"u":102,"b":[["9","2"]],"a":[]}})", true},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":1.01e2,"u":102,"b":[["9","2"]],"a":[]}})", true},
        {R"({"stream":"x","data":{"e":"depth\u0055pdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":[]}})", true},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":null}})", true},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":[]}}x)", true},   // the tree reads the object, not what follows
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":[]},})", false},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]]],"a":[]}})", false},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":[],}})", false},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":nope,"U":101,"u":102,"b":[["9","2"]],"a":[]}})", false},
        {R"({"stream":"x","data":{"e":"depthUpdate","E":1,"U":101,"u":102,"b":[["9","2"]],"a":[]}}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        BinanceProto p(ex("BNS"));
        auto m = btcusdt(ex("BNS"));
        seed(p, *m);
        // Broken JSON is skipped with a true result, unlike an unreadable level in a frame that
        // parses, which fails it.
        EXPECT_TRUE(feed(p, *m, c.frame));
        EXPECT_EQ(p.lastId, c.applies ? 102 : 100);
        EXPECT_EQ(m->bids.count(9), c.applies ? 1u : 0u);
    }
}
