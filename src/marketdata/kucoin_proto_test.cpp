/*
 * Drives the futures and spot protocol through a test rig and checks the return value, the book,
 * the trade tape and the log. Connection tokens come from a scripted POST, and the token cache,
 * which outlives a single test, is emptied around each one. A book test opens the rig, applies a
 * snapshot that sets the starting sequence, then feeds changes numbered from there. The later
 * tests compare frames read straight from text with a second reading: a book built from parsed
 * JSON, or the same frame moved off its usual layout.
 */
#include "marketdata/kucoin_proto.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "core/json.h"
#include "core/market.h"
#include "list_replies.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

// Market numbers handed to Rig and frameEffects: 16 runs the futures side, 17 the spot side.
constexpr int kcf = 16, kcs = 17;

// `ping` is a raw JSON fragment that brings its own leading comma, so passing "" drops the member
// and the reply is still valid JSON. The endpoint is pasted in without escaping.
std::string tokenReply(const char* endpoint, const char* ping = R"(,"pingInterval":18000)") {
    return std::string(R"({"code":"200000","data":{"token":"2neAiuYvAU61ZD","instanceServers":[{"endpoint":")") + endpoint +
           R"(","encrypt":true,"protocol":"websocket")" + ping + R"(,"pingTimeout":10000}]}})";
}

// Token requests go to a script; every test starts with an empty cache.
struct KucoinFixture : ::testing::Test {
    // Requests in call order as host, path, "|" and body; an entry that ends in "|" had an empty
    // body.
    std::vector<std::string> posts;
    // Read when `post` runs, not when the fixture is built, so a test can assign another reply
    // between two prepare() calls.
    std::string reply = tokenReply("wss://ws-api-spot.kucoin.com/");
    ProtoPost post = [this](const std::string& host, const std::string& path, const std::string& body) {
        posts.push_back(host + path + "|" + body);
        return reply;
    };
    // prepare() is given both request functions but must get its token by POST; a GET fails the
    // test at once.
    ProtoGet get = [](const std::string&, const std::string&) -> std::string {
        ADD_FAILURE() << "GET is not used";
        return {};
    };
    // A token left by an earlier test would be served from the cache, and the checks on `posts`
    // would then count too few requests.
    void SetUp() override { kucoinForgetTokens(); }
    // Keeps the scripted token from reaching whatever runs next in the same process.
    void TearDown() override { kucoinForgetTokens(); }
    // Runs prepare() on the first socket spec and returns the spec as prepare() left it. `expect`
    // is the result prepare() should give, so the failure cases can share this helper.
    SockSpec prepared(Rig& r, bool expect = true) {
        SockSpec s = r.proto->sockSpecs(r.m())[0];
        // prepare() has to run under the feed mutex, so the rig's mutex stands in for the feed's
        // own locking.
        std::lock_guard lk(r.feedMu);
        EXPECT_EQ(r.proto->prepare(0, s, get, post), expect);
        return s;
    }
};

// Replaces an all-digit id with "T", because the subscribe ids are not fixed and the rest of the
// text is to be compared exactly.
std::string untimed(const std::string& s) { return std::regex_replace(s, std::regex("\"id\":\"[0-9]+\""), "\"id\":\"T\""); }

TEST_F(KucoinFixture, Texts) {
    Rig spot(kcs, "BTC-USDT");
    const auto s = spot.proto->sockSpecs(spot.m());
    ASSERT_EQ(s.size(), 1u);
    // The host is unknown until a token reply names it, so a spec that has not been through
    // prepare() must not be connected.
    EXPECT_EQ(s[0].host, "");
    EXPECT_EQ(s[0].port, 443);
    EXPECT_EQ(s[0].pingText, R"({"id":"1","type":"ping"})");
    // This is the default from kucoinPingMs; prepare() replaces it when the reply carries
    // pingInterval.
    EXPECT_EQ(s[0].pingMs, 18000);
    ASSERT_EQ(s[0].subscribe.size(), 2u);
    EXPECT_EQ(untimed(s[0].subscribe[0]), R"({"id":"T","type":"subscribe","topic":"/market/level2:BTC-USDT","response":true})");
    EXPECT_EQ(untimed(s[0].subscribe[1]), R"({"id":"T","type":"subscribe","topic":"/market/match:BTC-USDT","response":true})");
    EXPECT_EQ(spot.proto->snapshotUrl(spot.m()).host, "api.kucoin.com");
    EXPECT_EQ(spot.proto->snapshotUrl(spot.m()).path, "/api/v1/market/orderbook/level2_100?symbol=BTC-USDT");
    EXPECT_EQ(spot.proto->refreshMs(), 3000);
    EXPECT_TRUE(spot.proto->streamReady());

    Rig fut(kcf, "XBTUSDTM");
    const auto f = fut.proto->sockSpecs(fut.m());
    EXPECT_EQ(untimed(f[0].subscribe[0]),
              R"({"id":"T","type":"subscribe","topic":"/contractMarket/level2:XBTUSDTM","response":true})");
    EXPECT_EQ(untimed(f[0].subscribe[1]),
              R"({"id":"T","type":"subscribe","topic":"/contractMarket/execution:XBTUSDTM","response":true})");
    EXPECT_EQ(fut.proto->snapshotUrl(fut.m()).host, "api-futures.kucoin.com");
    EXPECT_EQ(fut.proto->snapshotUrl(fut.m()).path, "/api/v1/level2/snapshot?symbol=XBTUSDTM");
    // For futures the periodic refresh asks for the same path as the first snapshot.
    EXPECT_EQ(fut.proto->refreshUrl(fut.m()).path, "/api/v1/level2/snapshot?symbol=XBTUSDTM");
}

TEST_F(KucoinFixture, OneTokenForMarketsOfOneSide) {
    Rig a(kcs, "BTC-USDT"), b(kcs, "ETH-USDT");
    // The second call must be answered from the cache: both markets are spot and share one REST
    // host, hence the single POST checked next.
    const SockSpec sa = prepared(a), sb = prepared(b);
    EXPECT_EQ(posts, (std::vector<std::string>{"api.kucoin.com/api/v1/bullet-public|"}));
    EXPECT_EQ(sa.host, "ws-api-spot.kucoin.com");
    EXPECT_TRUE(std::regex_match(sa.path, std::regex(R"(/\?token=2neAiuYvAU61ZD&connectId=[0-9]+-[0-9]+)"))) << sa.path;
    // The token is the same in both paths, so the difference has to come from connectId, which
    // must not repeat between connections.
    EXPECT_NE(sa.path, sb.path);
    EXPECT_EQ(sa.pingMs, 18000);
    // The futures side has a REST host, and a token, of its own.
    Rig f(kcf, "XBTUSDTM");
    // The cache is kept per REST host, so the spot token fetched above does not serve the futures
    // side and a second POST follows.
    prepared(f);
    EXPECT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts.back(), "api-futures.kucoin.com/api/v1/bullet-public|");
}

TEST_F(KucoinFixture, TokenReplies) {
    struct Case {
        const char* name;
        std::string reply;
        // The result expected from prepare(). When it is false, the host, port, path and ping
        // fields of the case are not compared.
        bool ok;
        const char* host;
        int port;
        const char* pathHead;
        int32_t pingMs;
    };
    const Case cases[] = {
        {"ping of its own", tokenReply("wss://ws-api-spot.kucoin.com/", R"(,"pingInterval":50000)"), true,
         "ws-api-spot.kucoin.com", 443, "/?token=", 50000},
        {"no ping interval", tokenReply("wss://ws-api-spot.kucoin.com/", ""), true, "ws-api-spot.kucoin.com", 443,
         "/?token=", 18000},
        {"nothing after the host", tokenReply("wss://ws-api-spot.kucoin.com"), true, "ws-api-spot.kucoin.com", 443,
         "/?token=", 18000},
        {"a path after the host", tokenReply("wss://push1.kucoin.com/endpoint"), true, "push1.kucoin.com", 443,
         "/endpoint?token=", 18000},
        {"a port after the host", tokenReply("wss://127.0.0.1:9443/ws"), true, "127.0.0.1", 9443, "/ws?token=", 18000},
        {"not wss", tokenReply("https://ws-api-spot.kucoin.com/"), false, "", 443, "", 18000},
        {"no token", R"({"code":"200000","data":{"instanceServers":[{"endpoint":"wss://a.kucoin.com/"}]}})", false, "",
         443, "", 18000},
        {"failed request", "", false, "", 443, "", 18000},
        {"not JSON", "<html>", false, "", 443, "", 18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the token from the first good case would answer the later ones and their
        // replies would never be read.
        kucoinForgetTokens();
        reply = c.reply;
        Rig r(kcs, "BTC-USDT");
        const SockSpec s = prepared(r, c.ok);
        if (c.ok) {
            EXPECT_EQ(s.host, c.host);
            EXPECT_EQ(s.port, c.port);
            // Compares the start of the path only, since the connectId at its end differs from run
            // to run. rfind with position 0 can match nowhere but at the beginning.
            EXPECT_EQ(s.path.rfind(c.pathHead, 0), 0u) << s.path;
            EXPECT_EQ(s.pingMs, c.pingMs);
        } else {
            EXPECT_TRUE(r.logged("KCS: жетон подключения не получен"));
            // Nothing was cached: the next attempt asks again.
            const std::size_t before = posts.size();
            // A failed reply must not occupy the cache for its ten minutes, or a reconnect could
            // not recover; the request count therefore grows by one here.
            prepared(r, false);
            EXPECT_EQ(posts.size(), before + 1);
        }
    }
}

TEST_F(KucoinFixture, SpotBookAndTrades) {
    Rig r(kcs, "BTC-USDT");
    r.open();
    // Control frames carry no book data and return true, even though no snapshot has been applied
    // yet.
    EXPECT_TRUE(r.frame(R"({"id":"hQvf8jkno","type":"welcome"})"));
    EXPECT_TRUE(r.frame(R"({"id":"1545910660739","type":"ack"})"));
    EXPECT_TRUE(r.frame(R"({"id":"1","type":"pong"})"));
    // Refused: there is no sequence to line the numbered changes up with, and both sides are
    // empty.
    EXPECT_FALSE(r.snapshot(R"({"code":"200000","data":{"bids":[],"asks":[]}})"));
    ASSERT_TRUE(r.snapshot(
        R"({"code":"200000","data":{"time":1550653727731,"sequence":"97","bids":[["18891","1"],["18890","2"]],"asks":[["18906","1"],["18907.3","1"]]}})"));
    // Asks are listed from the lowest price up, as price:size pairs. The snapshot's sequence, 97,
    // arrives as text here.
    EXPECT_EQ(r.asks(), "18906:1 18907.3:1");
    // First id 100 with last id 98 applies (mode 0); the change with its own
    // sequence 95 is older than the book and skipped.
    ASSERT_TRUE(r.frame(
        R"({"type":"message","topic":"/market/level2:BTC-USDT","subject":"trade.l2update","data":{"changes":{"asks":[["18906","0.00331","99"],["18907.3","0","95"]],"bids":[["18891.9","0.15688","100"]]},"sequenceEnd":100,"sequenceStart":98,"symbol":"BTC-USDT","time":1663747970273}})"));
    // The ask at 18906 carries sequence 99, above the snapshot's 97, and takes the new size. The
    // removal of 18907.3 carries 95, so that level keeps its size of 1.
    EXPECT_EQ(r.asks(), "18906:0.00331 18907.3:1");
    // Bids are listed from the highest price down, so the new 18891.9 comes first.
    EXPECT_EQ(r.bids(), "18891.9:0.15688 18891:1 18890:2");
    // The book stands at 100 and this frame starts at 103, so 101 and 102 are missing. The result
    // is false because the book can no longer be continued from these changes.
    EXPECT_FALSE(r.frame(
        R"({"type":"message","subject":"trade.l2update","data":{"changes":{"asks":[],"bids":[["18800","1","105"]]},"sequenceEnd":105,"sequenceStart":103}})"));
    EXPECT_TRUE(r.logged("KCS:BTC-USDT: разрыв"));
    // A data member that is text instead of an object is logged and passed over with true; unlike
    // a gap, it does not fail the frame.
    EXPECT_TRUE(r.frame(R"({"type":"message","subject":"trade.l2update","data":"oops"})"));
    EXPECT_TRUE(r.logged("не того вида"));

    // The time is text in nanoseconds: 1663734508658218227 divided by 1000000 gives the
    // 1663734508658 ms checked below. Price and size are text as well.
    ASSERT_TRUE(r.frame(
        R"({"type":"message","topic":"/market/match:BTC-USDT","subject":"trade.l3match","data":{"price":"20124.9","sequence":"11067996711960577","side":"buy","size":"0.0051","symbol":"BTC-USDT","time":"1663734508658218227","type":"match"}})"));
    ASSERT_EQ(r.tapeSize(), 1u);
    const Trade t = r.lastTrade();
    EXPECT_TRUE(t.buy);
    EXPECT_DOUBLE_EQ(t.qty, 0.0051);
    EXPECT_EQ(t.timeMs, 1663734508658);
}

TEST_F(KucoinFixture, FuturesChanges) {
    // The last argument is the number of coins in one contract. Book and trade sizes are
    // multiplied by it: 800 contracts become 0.8.
    Rig r(kcf, "XBTUSDTM", 0.001);
    r.open();
    ASSERT_TRUE(r.snapshot(
        R"({"code":"200000","data":{"symbol":"XBTUSDTM","sequence":98,"asks":[[30001,1000]],"bids":[[30000.5,800],[29999,100]],"ts":1604643655040584408}})"));
    EXPECT_EQ(r.bids(), "30000.5:0.8 29999:0.1");
    struct Case {
        const char* name;
        const char* data;
        bool ok;
        const char* bids;
        const char* asks;
    };
    // The cases share one rig and run in order, so each starts from the book the one before it
    // left. The gap at 100 leaves the book at 98, which is why 99 and then 100 still apply. The
    // three unreadable changes all use 101, and each must return false and leave both sides as
    // they were.
    const Case cases[] = {
        {"sequence 100 after 98 is a gap", R"({"sequence":100,"change":"30002,sell,1"})", false, "30000.5:0.8 29999:0.1",
         "30001:1"},
        {"sell sets an ask", R"({"sequence":99,"change":"30000.7,sell,2"})", true, "30000.5:0.8 29999:0.1",
         "30000.7:0.002 30001:1"},
        {"buy of size 0 removes", R"({"sequence":100,"change":"30000.5,buy,0"})", true, "29999:0.1",
         "30000.7:0.002 30001:1"},
        // a change that does not read fails the frame: the book is unknown
        {"two fields only", R"({"sequence":101,"change":"30000.5,sell"})", false, "29999:0.1",
         "30000.7:0.002 30001:1"},
        {"price not a number", R"({"sequence":101,"change":"abc,buy,5"})", false, "29999:0.1", "30000.7:0.002 30001:1"},
        {"size not a number", R"({"sequence":101,"change":"29999,buy,x"})", false, "29999:0.1", "30000.7:0.002 30001:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.frame(std::string(R"({"type":"message","topic":"/contractMarket/level2:XBTUSDTM","subject":"level2","data":)") +
                          c.data + "}"),
                  c.ok);
        EXPECT_EQ(r.bids(), c.bids);
        EXPECT_EQ(r.asks(), c.asks);
    }
    // Log lines pile up over the whole loop, so these checks after it cover the unreadable cases
    // together.
    EXPECT_TRUE(r.logged("не разобрано"));
    EXPECT_TRUE(r.logged("не число"));
    // 500 contracts at 0.001 coins give a quantity of 0.5. The time in nanoseconds, here a number
    // and not text, is cut to milliseconds.
    ASSERT_TRUE(r.frame(
        R"({"type":"message","topic":"/contractMarket/execution:XBTUSDTM","subject":"match","sn":1697,"data":{"symbol":"XBTUSDTM","sequence":1697,"side":"sell","size":500,"price":57000,"ts":1722434869447000000}})"));
    const Trade t = r.lastTrade();
    EXPECT_FALSE(t.buy);
    EXPECT_DOUBLE_EQ(t.qty, 0.5);
    EXPECT_EQ(t.timeMs, 1722434869447);
}

}  // namespace

namespace {

// One frame per line; blank lines are dropped so that a trailing newline does not become an empty
// frame.
std::vector<std::string> fixtureLines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(testlists::fixtureText(file));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// The size at `price` of the rig's asks; 0 when the price is not in the book.
double askAt(Rig& r, double price) {
    // The map is searched for the exact double. That works because a decimal literal in the test
    // and the same decimal in the frame are expected to give the same value.
    std::lock_guard lk(r.m().mu);
    auto it = r.m().asks.find(price);
    return it == r.m().asks.end() ? 0 : it->second;
}

// A recorded chain read straight from the frame text gives the book the tree
// reader gives: changes older than the book, or than their own frame's
// start, are skipped level by level.
TEST_F(KucoinFixture, RecordedChangesGiveTheTreeReadersBook) {
    const std::string snap = testlists::fixtureText("books/kucoin_spot_book_ankrbtc.json");
    const std::vector<std::string> lines = fixtureLines("books/kucoin_spot_level2_ankrbtc.jsonl");
    // Guards against a short or empty fixture, with which the comparison below would prove little.
    ASSERT_GT(lines.size(), 200u);
    const J root = J::parse(snap);
    const J& data = root.get("data");
    std::map<double, double, std::greater<double>> bids;
    std::map<double, double> asks;
    // The rule for one level: a positive size sets the price, anything else removes it. Removing a
    // price that is not there does nothing.
    const auto put = [](auto& side, double price, double qty) {
        if (qty > 0) {
            side[price] = qty;
        } else {
            side.erase(price);
        }
    };
    for (const J& l : data.get("bids").items) put(bids, l.at(0).num(), l.at(1).num());
    for (const J& l : data.get("asks").items) put(asks, l.at(0).num(), l.at(1).num());
    int64_t lastId = data.get("sequence").int64();
    for (const std::string& l : lines) {
        const J frame = J::parse(l);
        const J& d = frame.get("data");
        // The whole frame is already part of the book, so none of its levels may be applied again.
        if (d.get("sequenceEnd").int64() <= lastId) continue;
        // A row holds price, size and its own sequence. Rows at or below lastId are skipped one by
        // one, since a frame may begin before the snapshot and end after it.
        for (const J& c : d.get("changes").get("bids").items)
            if (c.at(2).int64() > lastId) put(bids, c.at(0).num(), c.at(1).num());
        for (const J& c : d.get("changes").get("asks").items)
            if (c.at(2).int64() > lastId) put(asks, c.at(0).num(), c.at(1).num());
        // Moves only after both sides are done. Advancing earlier would make the asks look older
        // than the book and drop them.
        lastId = d.get("sequenceEnd").int64();
    }

    Rig r(kcs, "ANKR-BTC");
    r.open();
    ASSERT_TRUE(r.snapshot(snap));
    for (const std::string& l : lines) ASSERT_TRUE(r.frame(l)) << l;
    // An empty log shows that the chain ran without a gap or an unreadable frame; equal books
    // alone would not show that.
    EXPECT_TRUE(r.lines.empty());
    auto& p = static_cast<KucoinProto&>(*r.proto);
    EXPECT_EQ(p.lastId, lastId);
    std::lock_guard lk(r.m().mu);
    // The doubles are compared exactly, so both readers must turn each decimal text into the same
    // value, not merely a close one.
    EXPECT_EQ(r.m().bids, bids);
    EXPECT_EQ(r.m().asks, asks);
}

// Frames around a recorded change: broken ones never touch the book and say
// why; odd but readable ones apply as the tree reader applies them.
TEST_F(KucoinFixture, ChangeFramesTheTextReaderHandsOn) {
    const std::vector<std::string> lines = fixtureLines("books/kucoin_spot_level2_ankrbtc.jsonl");
    const std::string good = lines.at(4);   // sequence ...725, after ...723 and ...724
    // Brings a rig to the sequence just before `good`: the snapshot at ...722, then ...723 and
    // ...724. An ASSERT that fails here leaves the lambda only, not the test.
    auto seeded = [&lines](Rig& r) {
        r.open();
        ASSERT_TRUE(r.snapshot(testlists::fixtureText("books/kucoin_spot_book_ankrbtc.json")));   // at ...722
        ASSERT_TRUE(r.frame(lines.at(2)));
        ASSERT_TRUE(r.frame(lines.at(3)));
    };
    // Changes the first match only. If the text is absent the test fails, because the untouched
    // frame would otherwise pass as a different case.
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
        // Kept apart from `ok`, because a frame can return true and still change nothing, as the
        // cut one and the level without a sequence do.
        bool applies;
        const char* log;   // part of the log line, "" for none
    };
    const std::string level = R"(["0.0000026191","191.1759","1612734157725"])";
    // Two kinds of bad input are told apart. A frame that cannot be read as a whole is logged and
    // returns true; a readable change with a bad number returns false. The size 1e400 is
    // well-formed but too large for a double, so it counts as not a number.
    const Case cases[] = {
        {"recorded", good, true, true, ""},
        {"keys in another order, blanks",
         R"( { "type" : "message", "subject" : "trade.l2update", "data" : { "sequenceEnd" : 1612734157725 , "sequenceStart" : 1612734157725,)"
         R"( "changes" : { "bids" : [ ] , "asks" : [ [ "0.0000026191" , "191.1759" , "1612734157725" ] ] } } } )",
         true, true, ""},
        {"escaped subject", with("trade.l2update", "trade.l2\\u0075pdate"), true, true, ""},
        {"sequence as text", with("\"sequenceEnd\":1612734157725", "\"sequenceEnd\":\"1612734157725\""), true, true, ""},
        {"level sequence as a number", with(level, R"(["0.0000026191","191.1759",1612734157725])"), true, true, ""},
        {"level without a sequence is older than the book", with(level, R"(["0.0000026191","191.1759"])"), true, false, ""},
        {"text after the object", good + "x", true, true, ""},
        {"price not a number", with(level, R"(["x","191.1759","1612734157725"])"), false, false, "не число"},
        {"size not a number", with(level, R"(["0.0000026191","1e400","1612734157725"])"), false, false, "не число"},
        {"cut", good.substr(0, good.size() / 2), true, false, "не читается"},
        {"garbage", "\x01\xff{[", true, false, "не читается"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(kcs, "ANKR-BTC");
        seeded(r);
        const std::string before = r.asks();
        const uint32_t version = r.version();
        EXPECT_EQ(r.frame(c.frame), c.ok);
        EXPECT_EQ(askAt(r, 0.0000026191) == 191.1759, c.applies);
        if (c.log[0]) {
            EXPECT_TRUE(r.logged(c.log));
            EXPECT_EQ(r.asks(), before);
            // The version must stand still too, so that a refused frame is not announced as a
            // change of the book.
            EXPECT_EQ(r.version(), version);
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
    }
    // every cut of the frame: nothing applies
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        // A fresh rig for each length, so one cut cannot influence the next. Length 0 is an empty
        // frame, and the longest lacks just the last byte.
        Rig r(kcs, "ANKR-BTC");
        seeded(r);
        const std::string before = r.asks();
        EXPECT_TRUE(r.frame(good.substr(0, cut))) << "cut at " << cut;
        EXPECT_EQ(r.asks(), before) << "cut at " << cut;
    }
}

}  // namespace

namespace {

// A futures change from the documented stream read straight from the frame
// text: broken frames never touch the book and say why; odd but readable ones
// apply as the tree reader applies them, contracts turned into coins.
TEST_F(KucoinFixture, FuturesChangeFramesTheTextReaderHandsOn) {
    // "sn" repeats the number held in "sequence" and comes first, so the replacements below
    // include the key to hit the right one.
    const std::string good =
        R"({"topic":"/contractMarket/level2:MYROUSDTM","type":"message","subject":"level2","sn":1705411242393,)"
        R"("data":{"sequence":1705411242393,"change":"0.20645,buy,1","timestamp":1705708800010}})";
    // Leaves the book at ...392, one before the sequence in `good`.
    auto seeded = [](Rig& r) {
        r.open();
        ASSERT_TRUE(r.snapshot(
            R"({"code":"200000","data":{"symbol":"MYROUSDTM","sequence":1705411242392,"asks":[[0.2166,10]],"bids":[[0.2064,20]]}})"));
    };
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
        bool applies;
        const char* log;   // part of the log line, "" for none
    };
    const Case cases[] = {
        {"documented", good, true, true, ""},
        {"keys in another order, blanks",
         R"( { "data" : { "timestamp" : 1705708800010 , "change" : "0.20645,buy,1" , "sequence" : 1705411242393 } ,)"
         R"( "subject" : "level2" , "type" : "message" } )",
         true, true, ""},
        {"escaped subject", with(R"("level2",)", R"("level\u0032",)"), true, true, ""},
        {"escaped change", with("0.20645,buy,1", "0.20645\\u002cbuy,1"), true, true, ""},
        {"sequence as text", with(R"("sequence":1705411242393)", R"("sequence":"1705411242393")"), true, true, ""},
        {"no time", with(R"(,"timestamp":1705708800010)", ""), true, true, ""},
        {"text after the object", good + " x", true, true, ""},
        {"a gap", with(R"("sequence":1705411242393)", R"("sequence":1705411242395)"), false, false, "разрыв"},
        {"price not a number", with("0.20645,buy,1", "0.20x45,buy,1"), false, false, "не число"},
        {"size not a number", with("0.20645,buy,1", "0.20645,buy,1e400"), false, false, "не число"},
        {"two fields", with("0.20645,buy,1", "0.20645,buy"), false, false, "не разобрано"},
        {"cut", good.substr(0, good.size() - 30), true, false, "не читается"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(kcf, "MYROUSDTM", 10);
        seeded(r);
        const std::string before = r.bids();
        const uint32_t version = r.version();
        EXPECT_EQ(r.frame(c.frame), c.ok);
        // With 10 coins to a contract, the change's 1 contract becomes 10 and the snapshot's 20
        // become 200. The new bid is higher and so stands first.
        EXPECT_EQ(r.bids() == "0.20645:10 0.2064:200", c.applies) << r.bids();
        if (c.log[0]) {
            EXPECT_TRUE(r.logged(c.log));
            EXPECT_EQ(r.bids(), before);
            EXPECT_EQ(r.version(), version);
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
    }
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        Rig r(kcf, "MYROUSDTM", 10);
        seeded(r);
        const std::string before = r.bids();
        EXPECT_TRUE(r.frame(good.substr(0, cut))) << "cut at " << cut;
        EXPECT_EQ(r.bids(), before) << "cut at " << cut;
    }
}

}  // namespace

namespace {

// A frame in the layout the exchange writes is read in one pass; whatever it
// holds, it does what the member-by-member reader does with the same frame
// off that layout: result, book, log and delay alike.
std::string replaced(std::string f, const std::string& from, const std::string& to) {
    // Only the first match is replaced. Where a frame holds the same text twice, `from` has to
    // include enough around it to pick the intended place.
    const auto at = f.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? f : f.replace(at, from.size(), to);
}

TEST_F(KucoinFixture, ChangesInTheStreamsLayoutReadAsOffIt) {
    const std::vector<std::string> lines = fixtureLines("books/kucoin_spot_level2_ankrbtc.jsonl");
    auto seeded = [&lines](Rig& r) {
        r.open();
        ASSERT_TRUE(r.snapshot(testlists::fixtureText("books/kucoin_spot_book_ankrbtc.json")));   // at ...722
        ASSERT_TRUE(r.frame(lines.at(2)));
        ASSERT_TRUE(r.frame(lines.at(3)));
    };
    // Has one ask and one bid, both with the frame's own sequence, so a variant that spoils the
    // ask also shows what becomes of the bid.
    const std::string good =
        R"({"topic":"/market/level2:ANKR-BTC","type":"message","subject":"trade.l2update","data":{"changes":)"
        R"({"asks":[["0.0000026191","191.1759","1612734157725"]],"bids":[["0.0000026033","5","1612734157725"]]},)"
        R"("sequenceEnd":1612734157725,"sequenceStart":1612734157725,"symbol":"ANKR-BTC","time":1612734157726}})";
    const std::string level = R"(["0.0000026191","191.1759","1612734157725"])";
    // No expected outcome is written down for these; the two readings just have to agree. They
    // cover a removal, a stale level, sizes that overflow or are negative, a twenty-digit price, a
    // gap (...729 after ...724), an escape, an empty side and trailing text.
    const std::string frames[] = {
        good,
        replaced(good, level, R"(["0.00000262","0","1612734157725"],["26","1.5","1612734157725"])"),
        replaced(good, level, R"(["0.0000026191","191.1759","1612734157722"])"),   // older than the book
        replaced(good, "191.1759", "1e400"),
        replaced(good, "191.1759", "19x.1759"),
        replaced(good, "191.1759", "-191.1759"),
        replaced(good, "0.0000026191", "12345678901234567890"),
        replaced(good, "\"1612734157725\"]]", "\"1234567890123456789\"]]"),
        replaced(good, "\"sequenceStart\":1612734157725", "\"sequenceStart\":1612734157729"),   // a gap
        replaced(good, "\"time\":1612734157726", "\"time\":0"),
        replaced(good, "ANKR-BTC\",\"time", "ANKR\\u002dBTC\",\"time"),
        replaced(good, "\"bids\":[[\"0.0000026033\",\"5\",\"1612734157725\"]]", "\"bids\":[]"),
        good + "\r\n",
        good + " x",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        EXPECT_EQ(prototest::frameEffects(kcs, "ANKR-BTC", 1, seeded, f),
                  prototest::frameEffects(kcs, "ANKR-BTC", 1, seeded, prototest::offLayout(f)));
    }
    // Two readings that both did nothing would also agree, so this proves that the plain frame
    // does change the book. The long digits are the double nearest to 191.1759.
    EXPECT_NE(prototest::frameEffects(kcs, "ANKR-BTC", 1, seeded, good).find("ask 2.6191e-06:191.17590000000001"), std::string::npos);
    // Samples every seventh length, starting with the empty frame; each step builds and seeds two
    // books.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(prototest::frameEffects(kcs, "ANKR-BTC", 1, seeded, good.substr(0, cut)),
                  prototest::frameEffects(kcs, "ANKR-BTC", 1, seeded, prototest::offLayout(good.substr(0, cut))));
    }
}

TEST_F(KucoinFixture, FuturesChangesInTheStreamsLayoutReadAsOffIt) {
    const std::string good =
        R"({"topic":"/contractMarket/level2:MYROUSDTM","type":"message","subject":"level2","sn":1705411242393,)"
        R"("data":{"sequence":1705411242393,"change":"0.20645,buy,1","timestamp":1705708800010}})";
    auto seeded = [](Rig& r) {
        r.open();
        ASSERT_TRUE(r.snapshot(
            R"({"code":"200000","data":{"symbol":"MYROUSDTM","sequence":1705411242392,"asks":[[0.2166,10]],"bids":[[0.2064,20]]}})"));
    };
    // Among the variants are an unknown side, four fields, an empty price, numbers with very many
    // digits, and a sequence equal to the snapshot's, which is stale. As above, what counts is
    // that both readings end alike.
    const std::string frames[] = {
        good,
        replaced(good, "0.20645,buy,1", "0.2166,sell,0"),
        replaced(good, "0.20645,buy,1", "0.2165,sell,25"),
        replaced(good, "0.20645,buy,1", "0.2165,other,25"),
        replaced(good, "0.20645,buy,1", "0.20645,buy,1,2"),
        replaced(good, "0.20645,buy,1", "0.20645,buy"),
        replaced(good, "0.20645,buy,1", "0.20x45,buy,1"),
        replaced(good, "0.20645,buy,1", "0.20645,buy,1e400"),
        replaced(good, "0.20645,buy,1", ",buy,1"),
        replaced(good, "0.20645,buy,1", "0.2064512345678901,buy,1"),
        replaced(good, "0.20645,buy,1", "20645000000000000000,buy,1"),
        replaced(good, R"("sequence":1705411242393)", R"("sequence":1705411242395)"),   // a gap
        replaced(good, R"("sequence":1705411242393)", R"("sequence":1705411242392)"),   // stale
        replaced(good, R"("sn":1705411242393)", R"("sn":1705411242393000000)"),
        replaced(good, "1705708800010", "0"),
        good + "\n",
        good + " x",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        EXPECT_EQ(prototest::frameEffects(kcf, "MYROUSDTM", 10, seeded, f),
                  prototest::frameEffects(kcf, "MYROUSDTM", 10, seeded, prototest::offLayout(f)));
    }
    // Shows that the change was applied and scaled: 0.20645 printed in full as a double, and 1
    // contract times 10 coins.
    EXPECT_NE(prototest::frameEffects(kcf, "MYROUSDTM", 10, seeded, good).find("bid 0.20644999999999999:10"),
              std::string::npos);
    for (std::size_t cut = 0; cut < good.size(); cut += 5) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(prototest::frameEffects(kcf, "MYROUSDTM", 10, seeded, good.substr(0, cut)),
                  prototest::frameEffects(kcf, "MYROUSDTM", 10, seeded, prototest::offLayout(good.substr(0, cut))));
    }
}

}  // namespace
