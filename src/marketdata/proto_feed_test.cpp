#include "marketdata/proto_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/market.h"
#include "feed_fakes.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/diff_proto.h"
#include "net/http.h"

namespace {

// Levels "b<price>=<qty>" and "a<price>=<qty>" after a leading id or two.
bool readLevels(std::istringstream& in, DepthUpd& u) {
    std::string tok;
    while (in >> tok) {
        const std::size_t eq = tok.find('=');
        if (tok.size() < 4 || (tok[0] != 'b' && tok[0] != 'a') || eq == std::string::npos) return false;
        const BookLevel lv{std::stod(tok.substr(1, eq - 1)), std::stod(tok.substr(eq + 1))};
        (tok[0] == 'b' ? u.bids : u.asks).push_back(lv);
    }
    return true;
}

// An incremental book in a small text form: frames "d <first> <last> levels",
// snapshots "<id> levels"; "echo <text>" asks for a reply, anything else is
// taken and ignored. Fields without a note are read and written under the
// feed mutex.
struct LineProto final : DiffProto {
    std::vector<SockSpec> sockList;          // set before the feed starts
    std::string snapHost;                 // set before the feed starts
    bool ownResubscribe = false;          // set before the feed starts
    std::vector<std::string> resubTexts = {"resub"};   // what an own resubscription gives
    bool streamBook = false;              // set before the feed starts: no snapshots, "full <levels>" frames
    std::string pingOverride;             // set before the feed starts
    std::function<bool(int, SockSpec&)> onPrepare;   // set before the feed starts
    std::atomic<int> refreshPeriod{0};    // what refreshMs says; any thread
    // Outlives the proto, so that a test can count after the feed is gone.
    std::shared_ptr<std::atomic<int>> zeroRefreshAnswers = std::make_shared<std::atomic<int>>(0);

    int messages[2] = {};
    std::vector<int> opened;              // socket numbers, in order
    int applied = 0;                      // snapshots taken
    int refused = 0;
    int appliedRefreshing = 0;            // of them with the refreshing flag up
    int ends = 0;
    std::vector<std::string> preparedHosts;

    LineProto() { mode = 2; }
    std::vector<SockSpec> sockSpecs(Market&) override { return sockList; }
    bool prepare(int sock, SockSpec& s, const ProtoGet&, const ProtoPost&) override {
        preparedHosts.push_back(s.host);
        return onPrepare ? onPrepare(sock, s) : true;
    }
    void onOpen(int sock, Market& m) override {
        opened.push_back(sock);
        DiffProto::onOpen(sock, m);
    }
    std::string pingText(int) override { return pingOverride; }
    bool wantsSnapshot() override { return !streamBook; }
    SnapReq snapshotUrl(Market&) override { return {snapHost, "/depth?limit=50"}; }
    int32_t refreshMs() override {
        const int v = refreshPeriod.load();
        if (v <= 0) ++*zeroRefreshAnswers;
        return v;
    }
    void snapshotEnd() override {
        ++ends;
        DiffProto::snapshotEnd();
    }
    bool applySnapshot(const std::string& body, Market& m) override {
        const bool flag = refreshing;
        std::istringstream in(body);
        int64_t id = -1;
        DepthUpd u;
        if (!(in >> id) || !readLevels(in, u)) {
            ++refused;
            return false;
        }
        if (!takeSnapshot(id, u.bids, u.asks, m)) return false;
        ++applied;
        if (flag) ++appliedRefreshing;
        return true;
    }
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override {
        ++messages[sock];
        const std::string text(data, len);
        if (text.rfind("echo ", 0) == 0) {
            replies.push_back(text.substr(5));
            return true;
        }
        if (text.rfind("full ", 0) == 0) {
            std::istringstream in(text.substr(5));
            DepthUpd u;
            if (!readLevels(in, u)) return true;
            std::lock_guard lock(m.mu);
            m.bids.clear();
            m.asks.clear();
            for (const auto& [p, q] : u.bids) m.bids[p] = q;
            for (const auto& [p, q] : u.asks) m.asks[p] = q;
            return true;
        }
        if (text.rfind("d ", 0) != 0) return true;
        std::istringstream in(text.substr(2));
        DepthUpd u;
        if (!(in >> u.firstId >> u.lastId) || !readLevels(in, u)) return true;
        return apply(std::move(u), m);
    }
    bool resubscribe(Market& m, std::vector<std::string>& out) override {
        if (!ownResubscribe) return Proto::resubscribe(m, out);
        out = resubTexts;
        return true;
    }
};

// The REST side of the snapshots: answers by fetch number (1-based); held
// numbers wait until released.
struct SnapServer {
    struct Fetch {
        std::string host;
        bool refresh = false;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Fetch> fetches;
    std::set<int> held;
    std::function<std::string(int no)> answer = [](int) { return std::string(); };

    std::string fetch(const std::string& host, bool refresh) {
        std::unique_lock lock(mu);
        fetches.push_back({host, refresh});
        const int no = static_cast<int>(fetches.size());
        cv.notify_all();
        cv.wait(lock, [&] { return !held.count(no); });
        std::string body = answer(no);
        if (body.empty()) lastNetError.set("нет ответа");
        return body;
    }
    void release(int no) {
        std::lock_guard lock(mu);
        held.erase(no);
        cv.notify_all();
    }
    int count() {
        std::lock_guard lock(mu);
        return static_cast<int>(fetches.size());
    }
    int refreshes() {
        std::lock_guard lock(mu);
        return static_cast<int>(std::count_if(fetches.begin(), fetches.end(), [](const Fetch& f) { return f.refresh; }));
    }
};

using Book = std::pair<std::map<double, double, std::greater<double>>, std::map<double, double>>;

struct ProtoFeedRun : ::testing::Test {
    NetLines quiet;
    HostScripts peers;
    FakeFeedClock clock;
    SnapServer snaps;
    std::atomic<int64_t> snapNow{0};
    std::shared_ptr<Market> market = std::make_shared<Market>();
    LineProto* proto = nullptr;   // owned by feed
    std::unique_ptr<ProtoFeed> feed;

    void SetUp() override {
        // The snapshot tables live for the run. Every host here is a test's
        // own, and the time stays below what the loader's own tests use, so
        // that their statistics period is never left in the future.
        snapNow = 1'000'000;
        setSnapClock({[this] { return snapNow.load(); }, [this](int64_t ms) {
                          snapNow += ms;
                          std::this_thread::yield();
                      }});
        setSnapFetch([this](const std::string& host, const std::string&, bool refresh) {
            return snaps.fetch(host, refresh);
        });
        clock.watch = market;
    }
    void TearDown() override {
        feed.reset();   // before the clocks and peers go
        setSnapClock({});
        setSnapFetch({});
    }

    // A proto with one socket per host, subscribing "sub" + its number.
    std::unique_ptr<LineProto> makeProto(const std::vector<std::string>& hosts) {
        auto p = std::make_unique<LineProto>();
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            SockSpec s;
            s.host = hosts[i];
            s.path = "/ws";
            s.subscribe = {"sub" + std::to_string(i)};
            p->sockList.push_back(s);
        }
        p->snapHost = "rest." + hosts[0];
        return p;
    }
    void start(std::unique_ptr<LineProto> p) {
        proto = p.get();
        feed = std::make_unique<ProtoFeed>(market, std::move(p));
    }
    template <class F>
    auto underFeed(F f) {
        std::lock_guard lock(feed->feedMutex);
        return f(*proto);
    }
    bool shows(int state, const std::wstring& text) {
        std::lock_guard lock(market->mu);
        return market->state.load() == state && market->status == text;
    }
    Book book() {
        std::lock_guard lock(market->mu);
        return {market->bids, market->asks};
    }
    std::vector<std::string> sentOn(Script& s) {
        std::lock_guard lock(s.mu);
        return s.sent;
    }
    bool noRetryText() {
        for (const auto& n : clock.naps())
            if (n.state == -1) return false;
        return true;
    }
};

int opensOf(Script& s) {
    std::lock_guard lock(s.mu);
    return s.opens;
}

bool receiving(Script& s, int opens) {
    return s.waitFor([opens](Script& x) { return x.opens == opens && x.inReceive; }, 20000);
}

TEST_F(ProtoFeedRun, SnapshotSeedsTheBookAndAGapLoadsANewOne) {
    auto s = peers.of(L"a.pf-seed.example");
    snaps.held = {1};
    snaps.answer = [](int no) { return std::string(no == 1 ? "10 b100=1 a101=1" : "20 b98=1 a102=1"); };
    start(makeProto({"a.pf-seed.example"}));
    EXPECT_EQ(feed->threads.size(), 2u);   // the day-open thread and one socket: no refresh thread at a refresh period of 0

    ASSERT_TRUE(waitUntil([&] { return snaps.count() == 1; }));
    EXPECT_TRUE(shows(0, L"загрузка стакана…"));
    snaps.release(1);
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн") && underFeed([](LineProto& p) { return p.applied; }) == 1; }));
    ASSERT_TRUE(receiving(*s, 1));
    EXPECT_EQ(book(), Book({{100, 1}}, {{101, 1}}));

    s->push(WsRead::Message, "d 11 11 b100=2");
    s->push(WsRead::Message, "d 12 12 a101=0 a102=3");
    ASSERT_TRUE(waitUntil([&] { return underFeed([](LineProto& p) { return p.messages[0]; }) == 2; }));
    EXPECT_EQ(book(), Book({{100, 2}}, {{102, 3}}));

    s->push(WsRead::Message, "d 14 14 b99=1");   // 13 is missing
    ASSERT_TRUE(receiving(*s, 2));
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн") && underFeed([](LineProto& p) { return p.applied; }) == 2; }));
    EXPECT_EQ(book(), Book({{98, 1}}, {{102, 1}}));
    EXPECT_EQ(sentOn(*s), (std::vector<std::string>{"sub0", "sub0"}));
    EXPECT_EQ(underFeed([](LineProto& p) { return p.opened; }), (std::vector<int>{0, 0}));
    EXPECT_TRUE(noRetryText());
    for (const auto& n : clock.naps()) EXPECT_EQ(n.ms, 100);   // the quick reconnect's two steps
}

// The stages of the market's first book on the feed clock, each stamped
// once: a later connection's subscription, snapshot and frames leave them.
TEST_F(ProtoFeedRun, TheFirstBookStampsItsStagesOnce) {
    auto s = peers.of(L"a.pf-stages.example");
    snaps.held = {1};
    snaps.answer = [](int no) { return std::string(no == 1 ? "10 b100=1 a101=1" : "20 b98=1 a102=1"); };
    const BookStages& st = market->stages;
    start(makeProto({"a.pf-stages.example"}));
    ASSERT_TRUE(waitUntil([&] { return snaps.count() == 1; }));
    EXPECT_NE(st.subscribed.load(), 0);
    EXPECT_LE(st.subscribed.load(), st.snapAsked.load());
    EXPECT_EQ(st.snapAnswered.load(), 0);
    EXPECT_EQ(st.seeded.load(), 0);
    clock.now += 100000;
    const int64_t answeredFrom = clock.now.load();
    snaps.release(1);
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));
    EXPECT_GE(st.snapAnswered.load(), answeredFrom);
    EXPECT_LE(st.snapAnswered.load(), st.seeded.load());
    ASSERT_TRUE(receiving(*s, 1));
    EXPECT_EQ(st.firstFrame.load(), 0);
    clock.now += 100000;
    const int64_t frameFrom = clock.now.load();
    s->push(WsRead::Message, "d 11 11 b100=2");
    ASSERT_TRUE(waitUntil([&] { return underFeed([](LineProto& p) { return p.messages[0]; }) == 1; }));
    EXPECT_GE(st.firstFrame.load(), frameFrom);

    const int64_t stamped[] = {st.snapAsked, st.snapAnswered, st.subscribed, st.firstFrame, st.seeded};
    s->push(WsRead::Message, "d 14 14 b99=1");   // a gap: a new connection and snapshot
    ASSERT_TRUE(receiving(*s, 2));
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн") && underFeed([](LineProto& p) { return p.applied; }) == 2; }));
    const int64_t after[] = {st.snapAsked, st.snapAnswered, st.subscribed, st.firstFrame, st.seeded};
    EXPECT_TRUE(std::equal(std::begin(stamped), std::end(stamped), std::begin(after)));
}

TEST_F(ProtoFeedRun, SnapshotThatNeverLoadsMakesTheNextFrameReconnect) {
    struct Case {
        const char* name;
        const char* host;
        const char* bad;
    };
    const Case cases[] = {
        {"every fetch fails", "a.pf-nofetch.example", ""},
        {"every body is refused", "a.pf-refused.example", "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market = std::make_shared<Market>();
        clock.watch = market;
        {
            std::lock_guard lock(snaps.mu);
            snaps.fetches.clear();
            const std::string bad = c.bad;
            snaps.answer = [bad](int no) { return no <= snapAttemptsMax ? bad : std::string("30 b100=1 a101=1"); };
        }
        const std::wstring host(c.host, c.host + std::strlen(c.host));
        auto s = peers.of(host);
        start(makeProto({c.host}));
        ASSERT_TRUE(waitUntil([&] { return feed->resyncWanted.load(); }));
        EXPECT_EQ(snaps.count(), snapAttemptsMax);
        EXPECT_TRUE(shows(0, L"загрузка стакана…"));
        EXPECT_EQ(underFeed([](LineProto& p) { return p.ends; }), 1);
        EXPECT_EQ(underFeed([](LineProto& p) { return p.refused; }), *c.bad ? snapAttemptsMax : 0);

        ASSERT_TRUE(receiving(*s, 1));
        s->push(WsRead::Message, "d 1 1 b1=1");
        ASSERT_TRUE(receiving(*s, 2));
        ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));
        EXPECT_FALSE(feed->resyncWanted.load());
        EXPECT_EQ(underFeed([](LineProto& p) { return p.messages[0]; }), 0);   // the frame went nowhere
        EXPECT_EQ(book(), Book({{100, 1}}, {{101, 1}}));
        EXPECT_TRUE(noRetryText());
        feed.reset();
    }
}

TEST_F(ProtoFeedRun, OnlySocketZeroLeadsStatusSnapshotsAndResubscribe) {
    auto s0 = peers.of(L"a.pf-two0.example");
    auto s1 = peers.of(L"a.pf-two1.example");
    snaps.answer = [](int) { return std::string("10 b100=1 a101=1"); };
    auto p = makeProto({"a.pf-two0.example", "a.pf-two1.example"});
    p->ownResubscribe = true;
    start(std::move(p));
    EXPECT_EQ(feed->threads.size(), 3u);   // with the day-open thread
    ASSERT_TRUE(receiving(*s0, 1));
    ASSERT_TRUE(receiving(*s1, 1));
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн") && underFeed([](LineProto& q) { return q.applied; }) == 1; }));
    auto opened = underFeed([](LineProto& q) { return q.opened; });
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<int>{0, 1}));
    EXPECT_EQ(sentOn(*s0), std::vector<std::string>{"sub0"});
    EXPECT_EQ(sentOn(*s1), std::vector<std::string>{"sub1"});

    market->resubscribe = true;
    s1->push(WsRead::Message, "echo pong1");
    // The count goes up before the answer is sent: wait for both.
    ASSERT_TRUE(waitUntil([&] {
        return underFeed([](LineProto& q) { return q.messages[1]; }) == 1 && sentOn(*s1).size() == 2;
    }));
    EXPECT_TRUE(market->resubscribe.load());
    EXPECT_EQ(sentOn(*s1), (std::vector<std::string>{"sub1", "pong1"}));
    s0->push(WsRead::Message, "echo pong0");
    ASSERT_TRUE(waitUntil([&] {
        return underFeed([](LineProto& q) { return q.messages[0]; }) == 1 && sentOn(*s0).size() == 3;
    }));
    EXPECT_FALSE(market->resubscribe.load());
    EXPECT_EQ(sentOn(*s0), (std::vector<std::string>{"sub0", "resub", "pong0"}));

    // Socket 1 drops and backs off: the market stays online, no new snapshot.
    s1->push(WsRead::Close, "");
    ASSERT_TRUE(receiving(*s1, 2));
    ASSERT_TRUE(waitUntil([&] { return sentOn(*s1).size() == 3; }));
    const auto naps = clock.naps();
    ASSERT_FALSE(naps.empty());
    for (const auto& n : naps) {
        EXPECT_EQ(n.state, 1);
        EXPECT_EQ(n.status, L"онлайн");
    }
    EXPECT_TRUE(shows(1, L"онлайн"));
    EXPECT_EQ(snaps.count(), 1);
    EXPECT_EQ(sentOn(*s1), (std::vector<std::string>{"sub1", "pong1", "sub1"}));
}

// Without snapshots the book comes whole on the stream: from a (re)connect or
// a resubscription until it is in, the market shows it loads, and the book of
// the previous subscription is gone (nobody keeps it).
TEST_F(ProtoFeedRun, StreamBookShowsLoadingUntilTheWholeBookCame) {
    auto s = peers.of(L"a.pf-stream.example");
    auto p = makeProto({"a.pf-stream.example"});
    p->streamBook = true;
    p->ownResubscribe = true;
    start(std::move(p));
    EXPECT_EQ(feed->threads.size(), 2u);
    ASSERT_TRUE(receiving(*s, 1));
    EXPECT_TRUE(shows(0, L"загрузка стакана…"));
    s->push(WsRead::Message, "echo hello");   // not a book
    ASSERT_TRUE(waitUntil([&] { return sentOn(*s).size() == 2; }));
    EXPECT_TRUE(shows(0, L"загрузка стакана…"));
    s->push(WsRead::Message, "full b100=1 a101=1");
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));
    EXPECT_EQ(book(), Book({{100, 1}}, {{101, 1}}));

    // A resubscription whose answer never comes keeps no old book online.
    market->resubscribe = true;
    s->push(WsRead::Message, "x");
    ASSERT_TRUE(waitUntil([&] { return sentOn(*s).size() == 3; }));
    EXPECT_TRUE(shows(0, L"загрузка стакана…"));
    EXPECT_EQ(book(), Book());
    s->push(WsRead::Message, "full b99=1 a102=1");
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));

    // A reconnect: loading again until this connection's book.
    s->push(WsRead::Close, "");
    ASSERT_TRUE(receiving(*s, 2));
    ASSERT_TRUE(waitUntil([&] { return shows(0, L"загрузка стакана…"); }));
    EXPECT_EQ(book(), Book());
    s->push(WsRead::Message, "full b98=1 a103=1");
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));
    EXPECT_EQ(book(), Book({{98, 1}}, {{103, 1}}));
}

// A protocol that cannot resubscribe, and one whose resubscription gives no
// texts: the frame is dropped, the socket reconnects, the flag stays cleared.
TEST_F(ProtoFeedRun, ProtocolWithoutResubscribeReconnects) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "resubscription without texts" : "no resubscription");
        market = std::make_shared<Market>();
        clock.watch = market;
        const std::string host = own ? "a.pf-resub-empty.example" : "a.pf-resub.example";
        auto s = peers.of(std::wstring(host.begin(), host.end()));
        snaps.answer = [](int) { return std::string("10 b100=1 a101=1"); };
        auto p = makeProto({host});
        p->ownResubscribe = own;
        p->resubTexts.clear();
        start(std::move(p));
        ASSERT_TRUE(receiving(*s, 1));
        ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));
        market->resubscribe = true;
        s->push(WsRead::Message, "x");
        ASSERT_TRUE(receiving(*s, 2));
        EXPECT_FALSE(market->resubscribe.load());
        EXPECT_EQ(underFeed([](LineProto& p) { return p.messages[0]; }), 0);
        EXPECT_EQ(sentOn(*s), (std::vector<std::string>{"sub0", "sub0"}));
        EXPECT_TRUE(noRetryText());
        feed.reset();
    }
}

TEST_F(ProtoFeedRun, OlderSnapshotLoaderEndsWithoutTouchingStatus) {
    auto s = peers.of(L"a.pf-older.example");
    snaps.held = {1};
    snaps.answer = [](int no) { return std::string(no == 1 ? "10 b100=1 a101=1" : "20 b98=1 a102=1"); };
    start(makeProto({"a.pf-older.example"}));
    ASSERT_TRUE(waitUntil([&] { return snaps.count() == 1; }));
    ASSERT_TRUE(receiving(*s, 1));
    s->push(WsRead::Close, "");
    ASSERT_TRUE(receiving(*s, 2));
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн") && underFeed([](LineProto& p) { return p.applied; }) == 1; }));
    EXPECT_EQ(snaps.count(), 2);

    snaps.release(1);   // the first loader gets a usable body, too late
    ASSERT_TRUE(waitUntil([&] { return underFeed([](LineProto& p) { return p.ends; }) == 1; }));
    EXPECT_EQ(underFeed([](LineProto& p) { return p.applied; }), 1);
    EXPECT_FALSE(feed->resyncWanted.load());
    EXPECT_TRUE(shows(1, L"онлайн"));
    EXPECT_EQ(book(), Book({{98, 1}}, {{102, 1}}));
}

TEST_F(ProtoFeedRun, AtMostThreeOlderLoadersWaitToBeJoined) {
    auto s = peers.of(L"a.pf-four.example");
    snaps.held = {1, 2, 3, 4};
    snaps.answer = [](int) { return std::string("10 b100=1 a101=1"); };
    start(makeProto({"a.pf-four.example"}));
    for (int k = 1; k <= 4; ++k) {
        ASSERT_TRUE(waitUntil([&] { return snaps.count() == k; })) << k;
        ASSERT_TRUE(receiving(*s, k));
        s->push(WsRead::Close, "");
    }
    // The fifth connect has sent its subscription and now waits for the
    // oldest loader before it starts its own.
    ASSERT_TRUE(s->waitFor([](Script& x) { return x.opens == 5 && x.sent.size() == 5; }, 20000));
    EXPECT_EQ(snaps.count(), 4);
    snaps.release(1);
    ASSERT_TRUE(waitUntil([&] { return snaps.count() == 5; }));
    for (int k = 2; k <= 4; ++k) snaps.release(k);
    ASSERT_TRUE(waitUntil([&] { return shows(1, L"онлайн"); }));
    ASSERT_TRUE(receiving(*s, 5));
    EXPECT_EQ(underFeed([](LineProto& p) { return p.applied; }), 1);
}

TEST_F(ProtoFeedRun, RefreshWaitsForOnlineAndEndsWhenThePeriodTurnsZero) {
    peers.of(L"a.pf-refresh.example");
    clock.pauseUs = 1000;
    snaps.held = {1};
    snaps.answer = [](int) { return std::string("10 b100=1 a101=1"); };
    auto p = makeProto({"a.pf-refresh.example"});
    // Far off until the book is loading: right after a connect the market
    // shows online for a moment, before the snapshot step.
    p->refreshPeriod = 1'000'000'000;
    auto zeros = p->zeroRefreshAnswers;
    start(std::move(p));
    EXPECT_EQ(feed->threads.size(), 3u);   // with the day-open thread
    ASSERT_TRUE(waitUntil([&] { return snaps.count() == 1; }));
    proto->refreshPeriod = 1000;
    const int64_t t = clock.now.load();
    ASSERT_TRUE(waitUntil([&] { return clock.now.load() > t + 5000; }));
    EXPECT_EQ(snaps.refreshes(), 0);   // the book is loading: state 0

    snaps.release(1);
    ASSERT_TRUE(waitUntil([&] { return underFeed([](LineProto& q) { return q.appliedRefreshing; }) >= 1; }));
    EXPECT_GE(snaps.refreshes(), 1);
    EXPECT_FALSE(underFeed([](LineProto& q) { return q.refreshing; }));

    // A thread that went on would spin without pauses and ask again at once.
    clock.pauseUs = 0;
    proto->refreshPeriod = 0;
    ASSERT_TRUE(waitUntil([&] { return zeros->load() >= 1; }));
    feed.reset();
    EXPECT_EQ(zeros->load(), 1);
}

TEST_F(ProtoFeedRun, PingTextComesFromTheProtocolFirst) {
    struct Case {
        const char* host;
        const char* specPing;
        const char* override;
        const char* want;
    };
    const Case cases[] = {
        {"a.pf-ping-override.example", "", "hb", "hb"},
        {"a.pf-ping-sockSpec.example", "ping", "", "ping"},
    };
    clock.pauseUs = 1000;
    snaps.answer = [](int) { return std::string("10 b100=1 a101=1"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto s = peers.of(std::wstring(c.host, c.host + std::strlen(c.host)));
        auto p = makeProto({c.host});
        p->sockList[0].pingText = c.specPing;
        p->sockList[0].pingMs = 300;
        p->pingOverride = c.override;
        start(std::move(p));
        const std::string want = c.want;
        ASSERT_TRUE(s->waitFor([&](Script& x) { return x.sent.size() >= 3; }, 20000));
        feed.reset();
        const auto sent = sentOn(*s);
        EXPECT_EQ(sent[0], "sub0");
        for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], want);
    }
}

TEST_F(ProtoFeedRun, PrepareRefusesThenMovesTheEndpointForGood) {
    auto a = peers.of(L"a.pf-prepare.example");
    auto b = peers.of(L"b.pf-moved.example");
    snaps.answer = [](int) { return std::string("10 b100=1 a101=1"); };
    auto p = makeProto({"a.pf-prepare.example"});
    auto calls = std::make_shared<int>(0);   // under the feed mutex
    p->onPrepare = [calls](int, SockSpec& s) {
        ++*calls;
        if (*calls == 1) return false;
        if (*calls == 2) s.host = "b.pf-moved.example";
        return true;
    };
    start(std::move(p));
    ASSERT_TRUE(receiving(*b, 1));
    b->push(WsRead::Close, "");
    ASSERT_TRUE(receiving(*b, 2));
    EXPECT_EQ(opensOf(*a), 0);
    EXPECT_EQ(underFeed([](LineProto& q) { return q.preparedHosts; }),
              (std::vector<std::string>{"a.pf-prepare.example", "a.pf-prepare.example", "b.pf-moved.example"}));
    bool refusedText = false;
    for (const auto& n : clock.naps())
        if (n.status == L"нет связи, повтор через 1 с" && n.state == -1) refusedText = true;
    EXPECT_TRUE(refusedText);
}

}  // namespace
