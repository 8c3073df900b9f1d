#include "marketdata/hub_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"
#include "net/clock.h"
#include "feed_fakes.h"
#include "ws_script.h"

namespace {

// A link whose peer script is chosen by the request path at open, so that
// the groups of one market on two paths each get a peer of their own.
class PathLink final : public WsLink {
public:
    explicit PathLink(std::map<std::wstring, std::shared_ptr<Script>> byPath) : byPath_(std::move(byPath)) {}
    void route(const std::wstring& host, bool orders, ProxyPick& r) override {
        ScriptLink(byPath_.begin()->second).route(host, orders, r);
    }
    WsUpgrade open(const std::wstring& host, int port, const std::wstring& path, const ProxyPick& r) override {
        auto it = byPath_.find(path);
        inner_ = std::make_unique<ScriptLink>(it != byPath_.end() ? it->second : byPath_.begin()->second);
        return inner_->open(host, port, path, r);
    }
    WsReadResult receive(char* buf, size_t cap) override {
        return inner_ ? inner_->receive(buf, cap) : WsReadResult{WsRead::Error, 0, 12030u};
    }
    void send(const char* data, size_t len) override {
        if (inner_) inner_->send(data, len);
    }
    void closeStatus(uint16_t& code, std::string& reason) override {
        if (inner_) inner_->closeStatus(code, reason);
    }
    void shut() override {
        if (inner_) inner_->shut();
    }
    void wake() override {
        if (inner_) inner_->wake();
    }

private:
    std::map<std::wstring, std::shared_ptr<Script>> byPath_;
    std::unique_ptr<ScriptLink> inner_;
};

struct PathLinks {
    std::map<std::wstring, std::shared_ptr<Script>> byPath;
    explicit PathLinks(const std::vector<std::wstring>& paths) {
        for (const std::wstring& p : paths) byPath[p] = std::make_shared<Script>();
        wsLinkFactory = [m = byPath] { return std::make_unique<PathLink>(m); };
    }
    ~PathLinks() {
        wsLinkFactory = nullptr;
        sockDrops.clear();
    }
    Script& at(const std::wstring& path) { return *byPath.at(path); }
};

// Records what the feed hands it; seeds from a snapshot when asked to.
struct HubProto : Proto {
    bool snapshots = false;
    int32_t refresh = 0;
    std::mutex mu;
    std::vector<std::pair<int, std::string>> frames;   // stream, frame
    int opens = 0;
    int seeds = 0;
    std::vector<SockSpec> sockSpecs(Market&) override { return {}; }
    bool wantsSnapshot() override { return snapshots; }
    int32_t refreshMs() override { return refresh; }
    SnapReq snapshotUrl(Market& m) override { return {"snap.test", "/depth?symbol=" + m.info.symbol}; }
    bool applySnapshot(const std::string&, Market&) override {
        std::lock_guard lock(mu);
        ++seeds;
        return true;
    }
    void onOpen(int, Market&) override {
        std::lock_guard lock(mu);
        ++opens;
    }
    bool onMessage(int sock, const char* data, std::size_t len, Market& m, std::vector<std::string>&) override {
        {
            std::lock_guard lock(mu);
            frames.emplace_back(sock, std::string(data, len));
        }
        // Every frame stands for a whole book of the stream.
        std::lock_guard lock(m.mu);
        m.bids[100] = 1;
        return true;
    }
    int seedCount() {
        std::lock_guard lock(mu);
        return seeds;
    }
    int openCount() {
        std::lock_guard lock(mu);
        return opens;
    }
    std::vector<std::pair<int, std::string>> got() {
        std::lock_guard lock(mu);
        return frames;
    }
};

template <class P>
bool eventually(P pred) {
    return waitUntil(pred);
}

std::shared_ptr<Market> marketOf(int market, const char* symbol) {
    SymbolInfo info;
    info.market = market;
    info.symbol = symbol;
    return std::make_shared<Market>(info);
}

ShareSpec groupSpec(const std::string& host, const std::string& symbol) {
    ShareSpec s;
    s.shared = true;
    s.host = host;
    s.path = "/ws";
    s.pacingMs = 0;
    s.subscribe = {R"({"op":"subscribe","args":[")" + symbol + R"("]})"};
    s.unsubscribe = {unsubscribeText(s.subscribe[0])};
    s.matchKeys = {R"("s":")" + symbol + "\""};
    return s;
}

std::string frameOf(const std::string& symbol) { return R"({"s":")" + symbol + R"(","b":[]})"; }

bool showing(Market& m, int state, const std::wstring& text) {
    std::lock_guard lock(m.mu);
    return m.state.load() == state && m.status == text;
}

// Without snapshots a market is online once its book came on the stream:
// waits for the subscription (the sentBefore + 1st text on the peer), then
// sends a book frame.
void sendBook(Script& peer, std::size_t sentBefore, Market& m, const std::string& symbol) {
    const std::string sub = R"({"op":"subscribe","args":[")" + symbol + R"("]})";
    ASSERT_TRUE(peer.waitFor(
        [&](Script& s) { return std::count(s.sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), s.sent.end(), sub) > 0; },
        30000));
    ASSERT_TRUE(showing(m, 0, L"загрузка стакана…"));
    peer.push(WsRead::Message, frameOf(symbol));
}

size_t groupsOf(const std::string& host) {
    size_t n = 0;
    for (const auto& [key, size] : SockHub::instance().groupSizes())
        if (key.find(host) != std::string::npos) ++n;
    return n;
}

bool online(Market& m) {
    std::lock_guard lock(m.mu);
    return m.state.load() == 1 && m.status == L"онлайн";
}

// Fake time for the feed threads: every sleep moves the tick and yields for
// a moment in real time. The watchdog's delay samples stay fresh on the wall
// clock however slowly the threads run.
// The feeds of these tests live on the heap: ThreadSanitizer learns that a
// mutex is gone only when its memory is freed (std::mutex has no destroy
// call), and the feeds of consecutive tests at one stack address would read to
// it as one feed whose locks are taken in both orders.
struct HubFeedFixture : ::testing::Test {
    std::atomic<int64_t> now{0};
    std::atomic<int> watchRounds{0};
    std::mutex marketsMu;
    std::vector<std::shared_ptr<Market>> lagging;
    std::mutex linesMu;
    std::vector<std::string> lines;

    void SetUp() override {
        setFeedClock({[this] { return now.load(); },
                      [this](int64_t ms) {
                          if (ms == 1000) {
                              std::lock_guard lock(marketsMu);
                              for (auto& m : lagging) m->delayAtMs = systemNowMs();
                              ++watchRounds;
                          }
                          now += ms;
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      },
                      {}});
        setSnapClock({[this] { return now.load(); }, [this](int64_t ms) { now += ms; }});
        setSnapFetch([](const std::string&, const std::string&, bool) { return std::string("{}"); });
        feedLogHook = [this](const std::string& l) {
            std::lock_guard lock(linesMu);
            lines.push_back(l);
        };
    }
    void TearDown() override {
        feedLogHook = nullptr;
        setSnapFetch({});
        setSnapClock({});
        setFeedClock({});
    }
    void late(const std::shared_ptr<Market>& m) {
        m->bookDelayMs = 1500;
        m->tradeDelayMs = 100;
        m->delayAtMs = systemNowMs();
        std::lock_guard lock(marketsMu);
        lagging.push_back(m);
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(linesMu);
        return lines;
    }
    static std::vector<std::string> sentSince(Script& s, size_t from) {
        std::lock_guard lock(s.mu);
        return std::vector<std::string>(s.sent.begin() + static_cast<std::ptrdiff_t>(from), s.sent.end());
    }
};

TEST_F(HubFeedFixture, ResubscribeRequestRenewsThatMarketOnly) {
    PathLinks links({L"/ws"});
    Script& peer = links.at(L"/ws");
    auto a = marketOf(2, "AAAUSDT");
    auto b = marketOf(2, "BBBUSDT");
    auto pa = std::make_unique<HubProto>();
    auto pb = std::make_unique<HubProto>();
    pa->snapshots = pb->snapshots = true;
    HubProto& protoA = *pa;
    HubProto& protoB = *pb;
    {
        auto fa = std::make_unique<HubFeed>(a, std::move(pa), groupSpec("resub.test", "AAAUSDT"));
        auto fb = std::make_unique<HubFeed>(b, std::move(pb), groupSpec("resub.test", "BBBUSDT"));
        ASSERT_TRUE(eventually([&] { return online(*a) && online(*b); }));
        // Posts go out on the socket's own thread: both texts first.
        ASSERT_TRUE(peer.waitFor([](Script& s) { return s.sent.size() == 2; }, 30000));
        EXPECT_EQ(groupsOf("resub.test"), 1u);
        EXPECT_EQ(protoA.seedCount(), 1);
        EXPECT_EQ(protoB.seedCount(), 1);

        const size_t mark = peer.sentCount();
        a->resubscribe = true;
        peer.push(WsRead::Message, frameOf("AAAUSDT"));
        ASSERT_TRUE(eventually([&] { return protoA.seedCount() == 2 && online(*a); }));
        ASSERT_TRUE(peer.waitFor([&](Script& s) { return s.sent.size() >= mark + 2; }, 30000));
        EXPECT_EQ(sentSince(peer, mark), (std::vector<std::string>{R"({"op":"unsubscribe","args":["AAAUSDT"]})",
                                                                   R"({"op":"subscribe","args":["AAAUSDT"]})"}));
        EXPECT_FALSE(a->resubscribe.load());
        EXPECT_TRUE(protoA.got().empty());   // the refused frame never reached the protocol
        EXPECT_EQ(protoA.openCount(), 2);
        EXPECT_EQ(protoB.openCount(), 1);
        EXPECT_EQ(protoB.seedCount(), 1);

        peer.push(WsRead::Message, frameOf("AAAUSDT"));
        ASSERT_TRUE(eventually([&] { return protoA.got().size() == 1; }));
        EXPECT_EQ(protoA.got()[0], std::make_pair(0, frameOf("AAAUSDT")));
    }
    EXPECT_TRUE(eventually([] { return groupsOf("resub.test") == 0; }));
}

// Between a refused frame and the new subscription nobody keeps the book:
// the market shows it loads, never online. The group's pace (a minute here)
// holds the resubscription back.
TEST_F(HubFeedFixture, RefusedFrameShowsLoadingUntilTheResubscription) {
    PathLinks links({L"/ws"});
    Script& peer = links.at(L"/ws");
    auto a = marketOf(2, "AAAUSDT");
    auto p = std::make_unique<HubProto>();
    p->snapshots = true;
    HubProto& proto = *p;
    ShareSpec share = groupSpec("refused.test", "AAAUSDT");
    share.pacingMs = 60000;
    {
        auto fa = std::make_unique<HubFeed>(a, std::move(p), share);
        ASSERT_TRUE(eventually([&] { return online(*a); }));
        fa->resyncWanted = true;   // as after a snapshot that failed for good
        peer.push(WsRead::Message, frameOf("AAAUSDT"));
        ASSERT_TRUE(eventually([&] { return showing(*a, 0, L"загрузка стакана…"); }));
        EXPECT_EQ(proto.openCount(), 1);   // not subscribed again yet
        EXPECT_EQ(proto.seedCount(), 1);
    }
    EXPECT_TRUE(eventually([] { return groupsOf("refused.test") == 0; }));
}

TEST_F(HubFeedFixture, StatusFollowsTheGroupSocket) {
    PathLinks links({L"/ws"});
    Script& peer = links.at(L"/ws");
    auto a = marketOf(2, "AAAUSDT");
    {
        auto fa = std::make_unique<HubFeed>(a, std::make_unique<HubProto>(), groupSpec("status.test", "AAAUSDT"));
        EXPECT_TRUE(showing(*a, 0, L"подключение…") || showing(*a, 0, L"загрузка стакана…"));
        sendBook(peer, 0, *a, "AAAUSDT");
        ASSERT_TRUE(eventually([&] { return online(*a); }));
        {
            std::lock_guard lock(peer.mu);
            peer.upgrade.ok = false;   // the reconnects fail until the peer is back
        }
        peer.push(WsRead::Close, "");
        ASSERT_TRUE(eventually([&] { return showing(*a, -1, L"нет связи, переподключение…"); }));
        const std::size_t sent = peer.sentCount();
        {
            std::lock_guard lock(peer.mu);
            peer.upgrade.ok = true;
        }
        // The old book is nobody's: loading until the new connection's book.
        sendBook(peer, sent, *a, "AAAUSDT");
        ASSERT_TRUE(eventually([&] { return online(*a); }));
    }
    EXPECT_TRUE(eventually([] { return groupsOf("status.test") == 0; }));
}

TEST_F(HubFeedFixture, LoneMarketIsNeverMoved) {
    PathLinks links({L"/ws"});
    auto a = marketOf(2, "AAAUSDT");
    {
        auto fa = std::make_unique<HubFeed>(a, std::make_unique<HubProto>(), groupSpec("lone.test", "AAAUSDT"));
        sendBook(links.at(L"/ws"), 0, *a, "AAAUSDT");
        ASSERT_TRUE(eventually([&] { return online(*a); }));
        const int start = watchRounds;
        late(a);
        // Two full rounds of ten late seconds.
        ASSERT_TRUE(eventually([&] { return watchRounds >= start + 3 * HubFeed::lagSecondsToIsolate; }));
        EXPECT_EQ(groupsOf("lone.test"), 1u);
        EXPECT_TRUE(logLines().empty());
    }
    EXPECT_TRUE(eventually([] { return groupsOf("lone.test") == 0; }));
}

TEST_F(HubFeedFixture, LateBookOfASharedSocketMovesToASocketOfItsOwn) {
    PathLinks links({L"/ws"});
    auto a = marketOf(2, "AAAUSDT");
    auto b = marketOf(2, "BBBUSDT");
    {
        auto fa = std::make_unique<HubFeed>(a, std::make_unique<HubProto>(), groupSpec("lag.test", "AAAUSDT"));
        auto fb = std::make_unique<HubFeed>(b, std::make_unique<HubProto>(), groupSpec("lag.test", "BBBUSDT"));
        sendBook(links.at(L"/ws"), 0, *a, "AAAUSDT");
        sendBook(links.at(L"/ws"), 0, *b, "BBBUSDT");
        ASSERT_TRUE(eventually([&] { return online(*a) && online(*b); }));
        int firstId = 0;
        {
            std::lock_guard lock(fa->isolationLock);
            firstId = fa->mainId;
        }
        b->bookDelayMs = 1500;   // trades late as well: the exchange is slow, not the socket
        b->tradeDelayMs = 1200;
        late(a);
        ASSERT_TRUE(eventually([&] { return !logLines().empty(); }));
        EXPECT_EQ(logLines(), std::vector<std::string>{"AAAUSDT: стакан опаздывал 1500 мс (сделки 100 мс) — отдельный сокет"});
        EXPECT_EQ(groupsOf("lag.test"), 2u);
        {
            std::lock_guard lock(fa->isolationLock);
            EXPECT_NE(fa->mainId, firstId);
        }
        // Moved once: the watchdog has ended.
        const int rounds = watchRounds;
        ASSERT_TRUE(eventually([&] { return watchRounds >= rounds + 2 * HubFeed::lagSecondsToIsolate; }));
        EXPECT_EQ(logLines().size(), 1u);
        EXPECT_EQ(groupsOf("lag.test"), 2u);
    }
    EXPECT_TRUE(eventually([] { return groupsOf("lag.test") == 0; }));
}

// Wake-ups of an idle shared-socket market's threads, per second of each
// thread's own (fake) time: they wait on the feed's wake, not on short timers
// (a hundred markets polling every 50 and 100 ms made some 3000 a second).
TEST(HubFeedThreads, AnIdleSharedMarketWakesAboutTwiceASecond) {
    PathLinks links({L"/ws"});
    FakeFeedClock clock;
    clock.pauseUs = 1000;
    std::atomic<int64_t> snapNow{0};
    setSnapClock({[&] { return snapNow.load(); }, [&](int64_t ms) { snapNow += ms; }});
    setSnapFetch([](const std::string&, const std::string&, bool) { return std::string("{}"); });
    auto a = marketOf(2, "AAAUSDT");
    auto p = std::make_unique<HubProto>();
    p->snapshots = true;
    p->refresh = 30000;
    std::map<std::thread::id, std::pair<int64_t, int64_t>> byThread;   // naps, ms
    {
        auto f = std::make_unique<HubFeed>(a, std::move(p), groupSpec("wake.test", "AAAUSDT"));
        ASSERT_TRUE(eventually([&] { return online(*a); }));
        const std::size_t from = clock.naps().size();
        const int64_t t = clock.now.load();
        ASSERT_TRUE(eventually([&] { return clock.now.load() > t + 120'000; }));
        const auto naps = clock.naps();
        for (std::size_t i = from; i < naps.size(); ++i) {
            auto& [count, ms] = byThread[naps[i].thread];
            ++count;
            ms += naps[i].ms;
        }
    }
    setSnapFetch({});
    setSnapClock({});
    double perSecond = 0;
    for (const auto& [id, v] : byThread) perSecond += v.second > 0 ? v.first * 1000.0 / static_cast<double>(v.second) : 0;
    std::printf("idle shared market: %.2f wake-ups a second over %zu threads\n", perSecond, byThread.size());
    EXPECT_LE(perSecond, 2.5);
    EXPECT_TRUE(eventually([] { return groupsOf("wake.test") == 0; }));
}

TEST_F(HubFeedFixture, BinanceFuturesBookAndTradesOnTwoSubscriptions) {
    PathLinks links({L"/public/stream", L"/market/stream"});
    auto m = marketOf(0, "BTCUSDT");
    auto p = std::make_unique<HubProto>();
    HubProto& proto = *p;
    ShareSpec share = hubSubMessages(0, *m, proto);
    for (ShareSpec* s : std::vector<ShareSpec*>{&share, &share.extra.at(0)}) s->pacingMs = 0;
    {
        auto f = std::make_unique<HubFeed>(m, std::move(p), share);
        EXPECT_EQ(f->extraIds.size(), 1u);
        Script& book = links.at(L"/public/stream");
        Script& trades = links.at(L"/market/stream");
        ASSERT_TRUE(book.waitFor([](Script& s) { return !s.sent.empty(); }, 30000));
        ASSERT_TRUE(trades.waitFor([](Script& s) { return !s.sent.empty(); }, 30000));
        EXPECT_EQ(groupsOf("fstream.binance.com"), 2u);
        // The book's subscription and its first frame time the first book;
        // the trades' frames do not.
        EXPECT_NE(m->stages.subscribed.load(), 0);
        const std::string depth = R"({"stream":"btcusdt@depth@100ms","data":{}})";
        const std::string trade = R"({"stream":"btcusdt@aggTrade","data":{}})";
        trades.push(WsRead::Message, trade);
        ASSERT_TRUE(eventually([&] { return proto.got().size() == 1; }));
        EXPECT_EQ(m->stages.firstFrame.load(), 0);
        book.push(WsRead::Message, depth);
        ASSERT_TRUE(eventually([&] { return proto.got().size() == 2; }));
        EXPECT_GE(m->stages.firstFrame.load(), m->stages.subscribed.load());
        EXPECT_EQ(proto.got()[0], std::make_pair(1, trade));
        EXPECT_EQ(proto.got()[1], std::make_pair(0, depth));
    }
    EXPECT_TRUE(eventually([] { return groupsOf("fstream.binance.com") == 0; }));
}

}  // namespace
