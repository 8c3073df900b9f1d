// The exchange protocols through their real feeds (makeFeed) against replays
// of the local test servers: every exchange host goes to localhost:PORT by the
// host map, the stream hosts to the WebSocket role, whose replay is served on
// the protocol's own request path (a host map rewrites hosts, not paths);
// REST snapshots come from rules of the HTTPS role. One table row per
// exchange drives one test body: subscribe texts, the book after snapshot and
// deltas, the tape, a gap that forces a new subscription and snapshot, and the
// book after a dropped connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/feed.h"
#include "marketdata/feed_starter.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

constexpr int waitMs = 30000;

bool waitUntil(const std::function<bool()>& pred, int ms = waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

using Levels = std::vector<std::pair<double, double>>;

struct Book {
    Levels bids;   // best first
    Levels asks;
};

// One exchange's fixture: frames in the shapes of its host tests and documentation.
struct Case {
    const char* name;
    int market;
    const char* symbol;
    const char* path;                    // the protocol's stream path, without query
    std::vector<std::string> subscribe;  // texts the server must receive first, in order
    const char* subKey;                  // part of each (re)subscription's first text
    const char* snapPath;                // REST snapshot path without query; "" when in-stream
    std::string snap1, snap2;            // snapshot bodies before and after the gap
    std::vector<std::string> round1;     // after the subscription: book deltas and a trade
    Book book1;
    Trade trade;                         // the trade of round 1
    std::string gap;                     // a delta that skips updates; "" when the protocol has no ids
    std::vector<std::string> round2;     // after the new subscription
    Book book2;
    bool sameSocket;                     // the gap resubscribes on the socket (shared hub sockets)
};

std::string stepText(const std::string& frame) { return "{\"text\":" + jsonQuote(frame) + "}"; }

std::string steps(const std::vector<std::string>& frames) {
    std::string out;
    for (const std::string& f : frames) out += "," + stepText(f);
    return out;
}

// conns[0]: subscription, round 1, hold "gap", the gap; then round 2, on the
// same socket or the next one; a hold "drop" and a drop; round 2 once more.
std::string playJson(const Case& c) {
    const std::string await1 = "{\"await\":" + jsonQuote(c.subKey) + "}";
    const std::string await2 = "{\"await\":" + jsonQuote(c.subKey) + ",\"count\":2}";
    std::string first = "[" + await1 + steps(c.round1) + ",{\"hold\":\"gap\"}";
    if (!c.gap.empty()) first += "," + stepText(c.gap);
    std::string again = steps(c.round2) + ",{\"hold\":\"drop\"},{\"drop\":1}";
    std::string conns;
    if (c.sameSocket || c.gap.empty()) {
        conns = first + (c.gap.empty() ? "" : "," + await2) + again + "]";
    } else {
        conns = first + "],[" + await1 + again + "]";
    }
    conns += ",[" + await1 + steps(c.round2) + "]";
    return "{\"tag\":" + jsonQuote(c.name) + ",\"path\":" + jsonQuote(c.path) + ",\"conns\":[" + conns +
           "],\"replies\":{\"ping\":\"pong\",\"{\\\"op\\\":\\\"ping\\\"}\":\"{\\\"op\\\":\\\"pong\\\"}\"}}";
}

bool bookIs(Market& m, const Book& want) {
    std::lock_guard lk(m.mu);
    return Levels(m.bids.begin(), m.bids.end()) == want.bids && Levels(m.asks.begin(), m.asks.end()) == want.asks;
}

std::string bookText(Market& m) {
    std::lock_guard lk(m.mu);
    std::string s = "bids";
    for (auto [p, q] : m.bids) s += " " + std::to_string(p) + "x" + std::to_string(q);
    s += " asks";
    for (auto [p, q] : m.asks) s += " " + std::to_string(p) + "x" + std::to_string(q);
    return s;
}

std::size_t countHaving(const std::vector<std::string>& texts, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& t : texts) n += t.find(part) != std::string::npos;
    return n;
}

testsrv::Rule snapRule(const Case& c, const std::string& body) {
    testsrv::Rule r;
    r.path = c.snapPath;
    r.body = body;
    return r;
}

std::string bnsDepth(int first, int last, const std::string& bids, const std::string& asks) {
    return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000000,"s":"BTCUSDT","U":)" +
           std::to_string(first) + R"(,"u":)" + std::to_string(last) + R"(,"b":)" + bids + R"(,"a":)" + asks + "}}";
}

std::string bysBook(const char* type, int u, const std::string& bids, const std::string& asks) {
    return std::string(R"({"topic":"orderbook.200.BTCUSDT","type":")") + type +
           R"(","ts":1700000000000,"data":{"s":"BTCUSDT","b":)" + bids + R"(,"a":)" + asks + R"(,"u":)" +
           std::to_string(u) + R"(,"seq":1}})";
}

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Case c{};
        c.name = "bns";
        c.market = 1;
        c.symbol = "BTCUSDT";
        c.path = "/stream";
        c.subscribe = {R"({"method":"SUBSCRIBE","params":["btcusdt@depth@100ms","btcusdt@trade"],"id":1})"};
        c.subKey = R"("method":"SUBSCRIBE")";
        c.snapPath = "/api/v3/depth";
        c.snap1 = R"({"lastUpdateId":100,"bids":[["100.0","1"],["99.0","2"]],"asks":[["101.0","1"],["102.0","2"]]})";
        c.snap2 = R"({"lastUpdateId":200,"bids":[["100.0","7"]],"asks":[["101.0","8"]]})";
        c.round1 = {bnsDepth(95, 101, R"([["100.0","3"]])", "[]"),
                    bnsDepth(102, 103, R"([["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])"),
                    R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1700000000001,"s":"BTCUSDT","t":1,"p":"100.5","q":"0.25","T":1700000000001,"m":true}})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.gap = bnsDepth(110, 111, R"([["97.0","9"]])", "[]");
        c.round2 = {bnsDepth(199, 201, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = true;
        out.push_back(c);
    }
    {
        Case c{};
        c.name = "bys";
        c.market = 3;
        c.symbol = "BTCUSDT";
        c.path = "/v5/public/spot";
        c.subscribe = {R"({"op":"subscribe","args":["orderbook.200.BTCUSDT"]})",
                       R"({"op":"subscribe","args":["orderbook.1.BTCUSDT"]})",
                       R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})"};
        c.subKey = "publicTrade.";
        c.snapPath = "";
        c.round1 = {R"({"success":true,"ret_msg":"subscribe","conn_id":"a","op":"subscribe"})",
                    bysBook("snapshot", 1, R"([["100.0","1"],["99.0","2"]])", R"([["101.0","1"],["102.0","2"]])"),
                    bysBook("delta", 2, R"([["100.0","3"],["98.0","4"]])", R"([["101.0","0"],["103.0","5"]])"),
                    R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000000001,"data":[{"T":1700000000001,"s":"BTCUSDT","S":"Sell","v":"0.25","p":"100.5","i":"t1"}]})"};
        c.book1 = {{{100, 3}, {99, 2}, {98, 4}}, {{102, 2}, {103, 5}}};
        c.trade.price = 100.5;
        c.trade.qty = 0.25;
        c.trade.buy = false;
        c.round2 = {bysBook("snapshot", 1, R"([["100.0","7"]])", R"([["101.0","8"]])"),
                    bysBook("delta", 2, R"([["99.5","6"]])", "[]")};
        c.book2 = {{{100, 7}, {99.5, 6}}, {{101, 8}}};
        c.sameSocket = false;
        out.push_back(c);
    }
    return out;
}

class Protocols : public ::testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() {
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0) return;
        dir = std::make_unique<TempDataDir>();
        const std::string ws = " localhost:" + std::to_string(testsrv::envPort("VD_WS_PORT")) + "\n";
        const std::string rest = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        // Stream hosts last: where a host has several roles, its stream wins.
        std::string text, streams;
        for (const ExchangeDesc& e : exchangeTable())
            for (const MarketNet* n : {&e.futures, &e.spot}) {
                for (int r = 0; r < hostRoleCount; ++r) {
                    const Endpoint& h = n->hosts[r];
                    if (!*h.host) continue;
                    if (r == static_cast<int>(HostRole::PublicStream)) {
                        streams += h.host + ws;
                    } else {
                        text += h.host + rest;
                    }
                }
                if (*n->altPublicStream.host) streams += n->altPublicStream.host + ws;
            }
        setHostMapText(text + streams);
    }
    static void TearDownTestSuite() {
        setHostMapText("");
        dir.reset();
    }

protected:
    void SetUp() override {
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
    }

    static std::unique_ptr<TempDataDir> dir;
};
std::unique_ptr<TempDataDir> Protocols::dir;

TEST_P(Protocols, SnapshotDeltasTapeGapAndReconnect) {
    const Case& c = GetParam();
    const bool rest = *c.snapPath != 0;
    ASSERT_TRUE(testsrv::reset());
    if (rest) {
        ASSERT_TRUE(testsrv::script({snapRule(c, c.snap1)}));
    }
    ASSERT_TRUE(testsrv::wsPlay(playJson(c)));

    SymbolInfo info;
    info.market = c.market;
    info.symbol = c.symbol;
    auto market = std::make_shared<Market>(info);
    std::unique_ptr<Feed> feed = makeFeed(market);
    ASSERT_NE(feed, nullptr);

    // Snapshot and deltas.
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book1); })) << bookText(*market);
    {
        const auto got = testsrv::wsLog(c.name);
        ASSERT_GE(got.size(), 1 + c.subscribe.size());
        EXPECT_EQ(got[0], "<open>");
        for (std::size_t i = 0; i < c.subscribe.size(); ++i) EXPECT_EQ(got[1 + i], c.subscribe[i]);
    }
    if (rest) {
        EXPECT_GE(testsrv::requests(c.snapPath).size(), 1u);
    }
    // The tape.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lk(market->mu);
        return !market->tape.empty();
    }));
    {
        std::lock_guard lk(market->mu);
        ASSERT_EQ(market->tape.size(), 1u);
        EXPECT_EQ(market->tape[0].price, c.trade.price);
        EXPECT_EQ(market->tape[0].qty, c.trade.qty);
        EXPECT_EQ(market->tape[0].buy, c.trade.buy);
    }

    // The gap: a new subscription (and snapshot) gives the second book.
    if (rest) {
        ASSERT_TRUE(testsrv::reset());
        ASSERT_TRUE(testsrv::script({snapRule(c, c.snap2)}));
    }
    if (c.gap.empty()) {
        // No update ids to check: the reconnect below stands in for the gap.
        ASSERT_TRUE(testsrv::wsRelease(c.name, "gap"));
    } else {
        ASSERT_TRUE(testsrv::wsRelease(c.name, "gap"));
        EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book2); })) << bookText(*market);
        if (rest) {
            EXPECT_GE(testsrv::requests(c.snapPath).size(), 1u);
        }
        const auto got = testsrv::wsLog(c.name);
        EXPECT_EQ(countHaving(got, c.subKey), 2u);
        EXPECT_EQ(countHaving(got, "<open>"), c.sameSocket ? 1u : 2u);
        if (rest) {
            ASSERT_TRUE(testsrv::reset());
            ASSERT_TRUE(testsrv::script({snapRule(c, c.snap2)}));
        }
    }

    // A dropped connection: a new socket, subscription and book.
    const std::size_t opens = countHaving(testsrv::wsLog(c.name), "<open>");
    ASSERT_TRUE(testsrv::wsRelease(c.name, "drop"));
    EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog(c.name), "<open>") == opens + 1; }));
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book2) && market->state.load() == 1; }))
        << bookText(*market);
    const std::size_t subs = c.gap.empty() ? 2u : 3u;
    EXPECT_TRUE(waitUntil([&] { return countHaving(testsrv::wsLog(c.name), c.subKey) >= subs; }));
    EXPECT_TRUE(waitUntil([&] { return bookIs(*market, c.book2) && market->state.load() == 1; }))
        << bookText(*market);
    if (rest) {
        EXPECT_GE(testsrv::requests(c.snapPath).size(), 1u);
    }
    EXPECT_EQ(countHaving(testsrv::wsLog(c.name), c.subKey), subs);
    feed.reset();
}

INSTANTIATE_TEST_SUITE_P(Exchanges, Protocols, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
