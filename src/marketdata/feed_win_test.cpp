// Real feeds over the WebSocket client and WinHTTP against the scripted
// exchange of the local test servers: diff streams from ws_role.py ("/exch"),
// book snapshots from rules of https_role.py. The stream and REST hosts of the
// test protocol reach them through the host map; every exchange host goes to
// the local HTTPS server as well, so nothing a feed starts on its own (the
// day-open candles, host warm-ups) leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/diff_proto.h"
#include "marketdata/feed.h"
#include "marketdata/hub_feed.h"
#include "marketdata/proto_feed.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/websocket.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

constexpr const char* streamHost = "stream.vdt-exch.net";
constexpr const char* restHost = "rest.vdt-exch.net";
constexpr const char* logHost = "log.vdt-exchlog.net";   // a domain of its own: no pacing shared with the feeds
constexpr int64_t snapshotId = 99;   // the scripted streams start at update 100
constexpr int waitMs = 40000;

int wsPort() { return testsrv::envPort("VD_WS_PORT"); }

// Polls pred every stepMs, for at most ms of real time.
bool waitUntil(const std::function<bool()>& pred, int ms = waitMs, int stepMs = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

std::string subText(const std::string& market) { return "{\"op\":\"sub\",\"m\":\"" + market + "\"}"; }

// The scripted exchange's own format: {"m":M,"U":first,"u":last,"b":[[p,q]],"a":[[p,q]]},
// snapshots {"id":N,"b":[...],"a":[...]}, refusals {"op":"error",...}.
class ExchProto final : public DiffProto {
public:
    ExchProto(std::string market, std::string query, std::string snapPath, int pingMs)
        : market_(std::move(market)), query_(std::move(query)), snapPath_(std::move(snapPath)), pingMs_(pingMs) {}

    std::vector<SockSpec> sockSpecs(Market&) override {
        SockSpec s;
        s.host = streamHost;
        s.port = 443;
        s.path = "/exch?" + query_;
        s.subscribe = {subText(market_)};
        s.pingText = "ping";
        s.pingMs = pingMs_;
        return {s};
    }
    SnapReq snapshotUrl(Market&) override { return {restHost, snapPath_}; }
    bool applySnapshot(const std::string& body, Market& m) override {
        const J j = J::parse(body);
        long long id = 0;
        if (!j.get("id").readInt64(id).ok) return false;
        return takeSnapshot(id, bookLevels(j.get("b"), 1), bookLevels(j.get("a"), 1), m);
    }
    bool onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) override {
        const std::string_view text(data, len);
        if (text == "pong") return true;
        const J j = J::parse(text);
        if (j.get("op").str() == "error") {
            ++refusals;
            return false;
        }
        DepthUpd u;
        long long first = 0, last = 0;
        if (!j.get("U").readInt64(first).ok || !j.get("u").readInt64(last).ok) return true;  // acknowledgements
        u.firstId = first;
        u.lastId = last;
        u.bids = bookLevels(j.get("b"), 1);
        u.asks = bookLevels(j.get("a"), 1);
        return apply(std::move(u), m);
    }

    int refusals = 0;   // feed mutex

private:
    std::string market_, query_, snapPath_;
    int pingMs_;
};

// A snapshot of ten levels a side, quantity q each, at the prices the stream uses.
std::string snapshotBody(int64_t id, int q) {
    std::string b, a;
    for (int k = 0; k < 10; ++k) {
        b += std::string(k ? "," : "") + "[" + std::to_string(1000 + k) + "," + std::to_string(q) + "]";
        a += std::string(k ? "," : "") + "[\"" + std::to_string(2000 + k) + "\",\"" + std::to_string(q) + "\"]";
    }
    return "{\"id\":" + std::to_string(id) + ",\"b\":[" + b + "],\"a\":[" + a + "]}";
}

testsrv::Rule snapRule(const std::string& path, int64_t id, int q, int times = 0) {
    testsrv::Rule r;
    r.path = path;
    r.body = snapshotBody(id, q);
    r.times = times;
    return r;
}

// The book a snapshot of id 99 (quantity 1) and every update up to `last` make:
// update i sets price 1000 + i % 10 (bid) and 2000 + i % 10 (ask) to i.
void expectContinuousBook(Market& m, int64_t last) {
    std::lock_guard lk(m.mu);
    ASSERT_EQ(m.bids.size(), 10u);
    ASSERT_EQ(m.asks.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        int64_t want = 1;
        for (int64_t i = last; i > snapshotId; --i)
            if (i % 10 == k) {
                want = i;
                break;
            }
        EXPECT_EQ(m.bids[1000.0 + k], static_cast<double>(want)) << "bid level " << k << " at update " << last;
        EXPECT_EQ(m.asks[2000.0 + k], static_cast<double>(want)) << "ask level " << k << " at update " << last;
    }
}

// Texts the scripted exchange received under a tag, "<open>" per connection.
std::vector<std::string> received(const std::string& tag) {
    WebSocket ws;
    if (!ws.connect(toWide(logHost), toWide("/log?tag=" + tag), 443, false)) return {};
    std::vector<std::string> got;
    auto done = std::async(std::launch::async, [&] {
        ws.receive([&](const char* p, std::size_t n) { got.emplace_back(p, n); });
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ws.close();
        done.wait();
    }
    std::vector<std::string> out;
    if (got.empty()) return out;
    const J arr = J::parse(got[0]);
    for (std::size_t i = 0; i < arr.size(); ++i) out.push_back(arr.at(i).str());
    return out;
}

std::size_t countOf(const std::vector<std::string>& texts, const std::string& t) {
    std::size_t n = 0;
    for (const std::string& s : texts) n += s == t;
    return n;
}

// One feed under test with what the checks read of it.
struct Running {
    std::shared_ptr<Market> market;
    ExchProto* proto = nullptr;   // owned by the feed
    std::mutex* feedMu = nullptr; // the feed's lock around every protocol call
    std::unique_ptr<Feed> feed;

    int64_t lastId() {
        std::lock_guard lk(*feedMu);
        return proto->lastId;
    }
    std::pair<int, std::wstring> status() {
        std::lock_guard lk(market->mu);
        return {market->state.load(), market->status};
    }
    bool online() { return status() == std::pair<int, std::wstring>{1, L"онлайн"}; }
    // Waits until the book has moved well past the snapshot on a seeded connection.
    void expectRunningBook(int64_t past = 125) {
        ASSERT_TRUE(waitUntil([&] { return lastId() >= past && online(); })) << "last update " << lastId();
        std::lock_guard lk(*feedMu);   // the feed lock first, then the market's
        expectContinuousBook(*market, proto->lastId);
    }
};

// The markets are PLS markets: their day-open requests go to the local server.
std::shared_ptr<Market> testMarket(const std::string& symbol) {
    SymbolInfo info;
    info.market = 25;
    info.symbol = symbol;
    return std::make_shared<Market>(info);
}

class LiveFeed : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (wsPort() == 0 || testsrv::httpsPort() == 0) return;
        dir = std::make_unique<TempDataDir>();
        const std::string ws = " localhost:" + std::to_string(wsPort()) + "\n";
        const std::string rest = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        std::string text = streamHost + ws + logHost + ws + restHost + rest;
        for (const ExchangeDesc& e : exchangeTable())
            for (const MarketNet* n : {&e.futures, &e.spot})
                for (const Endpoint& h : n->hosts)
                    if (*h.host) text += h.host + rest;
        setHostMapText(text);
    }
    static void TearDownTestSuite() {
        setHostMapText("");
        dir.reset();
    }

protected:
    void SetUp() override {
        if (wsPort() == 0 || testsrv::httpsPort() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
        savedLog = feedLogHook;
        feedLogHook = [this](const std::string& l) {
            std::lock_guard lk(mu);
            logLines.push_back(l);
        };
    }
    void TearDown() override {
        feeds.clear();   // joins every feed thread before the hook goes
        feedLogHook = savedLog;
    }

    Running& startFeed(const std::string& symbol, const std::string& query, const std::string& snapPath,
                       int pingMs = 0) {
        Running r;
        r.market = testMarket(symbol);
        auto p = std::make_unique<ExchProto>(symbol, query, snapPath, pingMs);
        r.proto = p.get();
        auto f = std::make_unique<ProtoFeed>(r.market, std::move(p));
        r.feedMu = &f->feedMutex;
        r.feed = std::move(f);
        feeds.push_back(std::move(r));
        return feeds.back();
    }
    // A market on the shared sockets: the hub subscribes it with the same text.
    Running& startHubFeed(const std::string& symbol, const std::string& query, const std::string& snapPath) {
        Running r;
        r.market = testMarket(symbol);
        auto p = std::make_unique<ExchProto>(symbol, query, snapPath, 0);
        r.proto = p.get();
        ShareSpec share;
        share.shared = true;
        share.host = streamHost;
        share.path = "/exch?" + query;
        share.subscribe = {subText(symbol)};
        share.unsubscribe = {"{\"op\":\"unsub\",\"m\":\"" + symbol + "\"}"};
        share.matchKeys = {"\"m\":\"" + symbol + "\""};
        auto f = std::make_unique<HubFeed>(r.market, std::move(p), share);
        r.feedMu = &f->feedLock;
        r.feed = std::move(f);
        feeds.push_back(std::move(r));
        return feeds.back();
    }
    std::vector<std::string> lines() {
        std::lock_guard lk(mu);
        return logLines;
    }

    static std::unique_ptr<TempDataDir> dir;
    HookSlot<void(const std::string&)> savedLog;
    std::mutex mu;
    std::vector<std::string> logLines;
    std::deque<Running> feeds;   // destroyed in TearDown, before the log hook is restored
};
std::unique_ptr<TempDataDir> LiveFeed::dir;

TEST_F(LiveFeed, BookSeededFromTheSnapshotAndKeptContinuous) {
    ASSERT_TRUE(testsrv::script({snapRule("/snap/cont", snapshotId, 1)}));
    Running& f = startFeed("CONT", "tag=cont", "/snap/cont");
    f.expectRunningBook();
    EXPECT_EQ(testsrv::requests("/snap/cont").size(), 1u);
    const auto got = received("cont");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "<open>");
    EXPECT_EQ(got[1], subText("CONT"));
    EXPECT_EQ(countOf(got, "<open>"), 1u);
}

TEST_F(LiveFeed, GapReconnectsAndLoadsANewSnapshot) {
    ASSERT_TRUE(testsrv::script({snapRule("/snap/gap", snapshotId, 1)}));
    Running& f = startFeed("GAP", "tag=gap&gap=110", "/snap/gap");
    // The first connection stops at 109; only the second one gets past the gap.
    f.expectRunningBook();
    EXPECT_EQ(countOf(received("gap"), "<open>"), 2u);
    EXPECT_EQ(testsrv::requests("/snap/gap").size(), 2u);
}

TEST_F(LiveFeed, StaleSnapshotIsRefusedAndFetchedAgain) {
    // Quantity 7 marks the stale snapshot: none of it may reach the book.
    ASSERT_TRUE(testsrv::script({snapRule("/snap/stale", 50, 7, 1), snapRule("/snap/stale", snapshotId, 1)}));
    Running& f = startFeed("STALE", "tag=stale", "/snap/stale");
    f.expectRunningBook();
    EXPECT_EQ(testsrv::requests("/snap/stale").size(), 2u);
    EXPECT_EQ(countOf(received("stale"), "<open>"), 1u);
    EXPECT_EQ(countOf(lines(), "PLS:STALE: снимок стакана не загружен — снимок старше потока (или не разобран) — повтор"),
              1u);
}

TEST_F(LiveFeed, DroppedSocketShowsTheRetryTextAndReconnects) {
    ASSERT_TRUE(testsrv::script({snapRule("/snap/drop", snapshotId, 1)}));
    Running& f = startFeed("DROP", "tag=drop&drop=5", "/snap/drop");
    // The retry text stands for at least 700 ms of back-off: polling sees it.
    std::wstring retry;
    ASSERT_TRUE(waitUntil([&] {
        auto [state, text] = f.status();
        if (state == -1) retry = text;
        return !retry.empty();
    }));
    const std::wstring head = L"нет связи, повтор через ";
    ASSERT_EQ(retry.substr(0, head.size()), head) << toUtf8(retry);
    const std::wstring secs = retry.substr(head.size());
    EXPECT_TRUE(secs == L"0 с" || secs == L"1 с") << toUtf8(retry);   // 1000 ms x 75..125 %
    f.expectRunningBook();
    EXPECT_EQ(countOf(received("drop"), "<open>"), 2u);
}

TEST_F(LiveFeed, SilentSocketStaysConnectedAndKeepsPinging) {
    ASSERT_TRUE(testsrv::script({snapRule("/snap/silent", snapshotId, 1)}));
    Running& f = startFeed("SILENT", "tag=silent&silent=1", "/snap/silent", 200);
    // No update ever comes: the snapshot alone seeds the book.
    ASSERT_TRUE(waitUntil([&] { return f.lastId() == snapshotId && f.online(); }));
    ASSERT_TRUE(waitUntil([&] { return countOf(received("silent"), "ping") >= 3; }, waitMs, 250));
    const auto got = received("silent");
    EXPECT_EQ(countOf(got, "<open>"), 1u);
    EXPECT_EQ(got[1], subText("SILENT"));
    EXPECT_TRUE(f.online());
    std::lock_guard lk(*f.feedMu);
    expectContinuousBook(*f.market, snapshotId);
}

TEST_F(LiveFeed, SharedSocketCarriesTwoMarketsAndResubscribesARefusedOne) {
    ASSERT_TRUE(testsrv::script({snapRule("/snap/huba", snapshotId, 1), snapRule("/snap/hubb", snapshotId, 1)}));
    // Both markets name the same endpoint: one socket; the exchange refuses HUBB's first subscription.
    const std::string query = "tag=hub&refuse=HUBB";
    Running& a = startHubFeed("HUBA", query, "/snap/huba");
    Running& b = startHubFeed("HUBB", query, "/snap/hubb");
    a.expectRunningBook();
    b.expectRunningBook();
    {
        std::lock_guard lk(*b.feedMu);
        EXPECT_EQ(b.proto->refusals, 1);
    }
    const auto got = received("hub");
    EXPECT_EQ(countOf(got, "<open>"), 1u);
    EXPECT_EQ(countOf(got, subText("HUBA")), 1u);
    EXPECT_EQ(countOf(got, subText("HUBB")), 2u);
    EXPECT_EQ(testsrv::requests("/snap/huba").size(), 1u);
    EXPECT_GE(testsrv::requests("/snap/hubb").size(), 1u);
}


}  // namespace
