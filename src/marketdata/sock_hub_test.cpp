// Shared socket groups over scripted peers: the matcher, group choice, frame
// routing with refusals, removal, isolation, reconnects, back-off and pacing.
#include "marketdata/sock_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/mono_clock.h"
#include "marketdata/feed_clock.h"
#include "net/exchanges.h"
#include "ws_script.h"

namespace {

template <class P>
bool eventually(P pred, int ms = eventWaitMs) {
    return waitUntil(pred, ms);
}

// What the members' callbacks and the fake sleeps saw, in order.
struct Events {
    std::mutex mu;
    std::vector<std::string> list;
    void add(std::string e) {
        std::lock_guard lock(mu);
        list.push_back(std::move(e));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return list;
    }
    std::size_t count(const std::string& e) {
        std::lock_guard lock(mu);
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), e));
    }
};

// One script per opened link, in the order the links were made; prepare may
// set up a link's script before it is used (a failing upgrade, say).
struct LinkSet {
    std::mutex mu;
    std::vector<std::shared_ptr<Script>> scripts;
    std::function<void(Script&, std::size_t index)> prepare;

    std::shared_ptr<Script> at(std::size_t i) {
        std::shared_ptr<Script> s;
        eventually([&] {
            std::lock_guard lock(mu);
            if (scripts.size() > i) s = scripts[i];
            return s != nullptr;
        });
        return s;
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return scripts.size();
    }
    // The link on which text was sent.
    std::shared_ptr<Script> sentOn(const std::string& text) {
        std::shared_ptr<Script> found;
        eventually([&] {
            std::lock_guard lock(mu);
            for (const auto& s : scripts) {
                std::lock_guard sl(s->mu);
                if (std::find(s->sent.begin(), s->sent.end(), text) != s->sent.end()) found = s;
            }
            return found != nullptr;
        });
        return found;
    }
};

std::vector<std::string> sentOf(Script& s) {
    std::lock_guard lock(s.mu);
    return s.sent;
}
bool hasSent(const std::vector<std::string>& sent, const std::string& t) {
    return std::find(sent.begin(), sent.end(), t) != sent.end();
}

// Every test uses hosts of its own (the hub and the connect pacing are
// process-wide) and waits for its groups to go before it ends.
struct HubTest : ::testing::Test {
    NetLines netLines;
    std::shared_ptr<LinkSet> links = std::make_shared<LinkSet>();
    std::shared_ptr<Events> ev = std::make_shared<Events>();
    std::shared_ptr<std::atomic<int64_t>> offsetMs = std::make_shared<std::atomic<int64_t>>(0);
    std::shared_ptr<std::mutex> sleptMu = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<int64_t>> slept = std::make_shared<std::vector<int64_t>>();
    SockHub& hub = SockHub::instance();
    std::vector<int> ids;

    void SetUp() override {
        wsLinkFactory = [l = links] {
            auto s = std::make_shared<Script>();
            {
                std::lock_guard lock(l->mu);
                if (l->prepare) l->prepare(*s, l->scripts.size());
                l->scripts.push_back(s);
            }
            return std::make_unique<ScriptLink>(s);
        };
        // Sleeps return at once; the pacing steps (10 ms) go into the event
        // list, the longer ones (back-off) into slept. Jitter factor 1.
        setFeedClock({[o = offsetMs] { return uptimeMs() + o->load(); },
                      [ev = ev, mu = sleptMu, slept = slept](int64_t ms) {
                          if (ms == 10) {
                              ev->add("sleep");
                          } else {
                              std::lock_guard lock(*mu);
                              slept->push_back(ms);
                          }
                          std::this_thread::yield();
                      },
                      [] { return uint32_t{25}; }});
    }
    void TearDown() override {
        for (int id : ids) hub.remove(id);
        EXPECT_TRUE(eventually([&] { return noGroupsOf(ownHost()); }));
        setFeedClock({});
        wsLinkFactory = nullptr;
        sockDrops.clear();
    }

    std::string ownHost() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("ws.") + info->name() + ".hubtest";
    }
    bool noGroupsOf(const std::string& host) {
        for (const auto& [key, n] : hub.groupSizes())
            if (key.rfind(host, 0) == 0) return false;
        return true;
    }
    std::vector<std::size_t> sizesOf(const std::string& host) {
        std::vector<std::size_t> out;
        for (const auto& [key, n] : hub.groupSizes())
            if (key == host + "/ws") out.push_back(n);
        return out;
    }

    SockHub::Sub member(const std::string& name) {
        SockHub::Sub s;
        s.host = ownHost();
        s.path = "/ws";
        s.subscribe = {"sub " + name};
        s.unsubscribe = {"unsub " + name};
        s.matchKeys = {"\"" + name + "\""};
        s.pacingMs = 0;
        s.onMessage = [ev = ev, name](const char* d, std::size_t n, std::vector<std::string>&) {
            ev->add("frame " + name + " " + std::string(d, n));
            return true;
        };
        s.onSubscribed = [ev = ev, name] { ev->add("open " + name); };
        s.onStatus = [ev = ev, name](bool online) { ev->add((online ? "on " : "off ") + name); };
        return s;
    }
    int add(SockHub::Sub s) {
        std::lock_guard lock(hub.lock);
        const int id = hub.addLocked(std::move(s));
        ids.push_back(id);
        return id;
    }
    void remove(int id) {
        hub.remove(id);
        std::erase(ids, id);
    }
    std::vector<int64_t> sleeps() {
        std::lock_guard lock(*sleptMu);
        return *slept;
    }
};

// ---- matcher ----

std::string frameWith(std::size_t len, std::size_t at, const std::string& text) {
    std::string f(len, 'x');
    f.replace(at, text.size(), text);
    return f;
}

HubMatcher::Member memberOf(int id, std::vector<std::string> keys) {
    SockHub::Sub s;
    s.matchKeys = std::move(keys);
    s.splitKeys();
    return {id, s.keyGroups};
}

TEST(HubMatcher, Cases) {
    HubMatcher m;
    m.build({memberOf(1, {"\"BTC\""}),
             memberOf(2, {"\"ETH\""}),
             memberOf(3, {"\"GT_USDT\"||ob.GT_USDT."}),
             memberOf(4, {"\"instType\":\"SPOT\"", "\"instId\":\"SOLUSDT\""}),
             memberOf(5, {"\"DOGE\"", ""}),  // an empty key: never matched
             memberOf(6, {}),                // no keys: never matched
             memberOf(7, {"\"BT\""})});      // a pattern inside another
    struct Case {
        const char* name;
        std::string frame;
        bool quick;
        std::vector<int> ids;
    };
    const std::string doge = "\"DOGE\"";
    const Case cases[] = {
        {"768 bytes searched whole", frameWith(768, 510, "\"BTC\""), true, {1}},
        {"769 bytes: head and tail only", frameWith(769, 510, "\"BTC\""), true, {}},
        {"769 bytes: full pass", frameWith(769, 510, "\"BTC\""), false, {1}},
        {"head", frameWith(1000, 0, "\"BTC\""), true, {1}},
        {"head's last bytes", frameWith(1000, 507, "\"BTC\""), true, {1}},
        {"across the head's end", frameWith(1000, 508, "\"BTC\""), true, {}},
        {"between head and tail", frameWith(1000, 600, "\"BTC\""), true, {}},
        {"across the tail's start", frameWith(1000, 743, "\"BTC\""), true, {}},
        {"tail's first bytes", frameWith(1000, 744, "\"BTC\""), true, {1}},
        {"tail's end", frameWith(1000, 995, "\"BTC\""), true, {1}},
        {"head and tail scanned apart", frameWith(1000, 510, "\"B").replace(744, 3, "TC\""), true, {}},
        {"2000 bytes, middle: quick misses", frameWith(2000, 1000, "\"BTC\""), true, {}},
        {"2000 bytes, middle: full finds", frameWith(2000, 1000, "\"BTC\""), false, {1}},
        {"second alternative", "{\"ch\":\"ob.GT_USDT.50\"}", true, {3}},
        {"first alternative", "{\"s\":\"GT_USDT\"}", true, {3}},
        {"Bitget: type only", "{\"instType\":\"SPOT\",\"instId\":\"ETHUSDT\"}", true, {}},
        {"Bitget: id only", "{\"instType\":\"USDT-FUTURES\",\"instId\":\"SOLUSDT\"}", true, {}},
        {"Bitget: both", "{\"arg\":{\"instType\":\"SPOT\",\"instId\":\"SOLUSDT\"}}", true, {4}},
        {"empty key group", doge + doge, true, {}},
        {"two members ascending, each once", "\"ETH\" \"BTC\" \"ETH\" \"BTC\"", true, {1, 2}},
        {"nested pattern only", "\"BT\"", true, {7}},
        {"nothing", "{\"result\":null,\"id\":1}", true, {}},
        {"empty frame", "", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ids;
        m.match(c.frame.data(), c.frame.size(), c.quick, ids);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(HubMatcher, AnyByteValue) {
    HubMatcher m;
    const std::string key("\xff\x00\x80", 3);
    m.build({memberOf(9, {key})});
    const std::string frame = std::string("\x00\xff\xff", 3) + key + std::string("\x00", 1);
    std::vector<int> ids;
    m.match(frame.data(), frame.size(), false, ids);
    EXPECT_EQ(ids, std::vector<int>{9});
}

// ---- routing, called as the receive loop calls it ----

struct RouteTest : HubTest {
    std::shared_ptr<WebSocket> ws;
    SockHub::Group g;
    std::shared_ptr<Script> peer;

    void SetUp() override {
        HubTest::SetUp();
        ws = std::make_shared<WebSocket>();  // after the scripted links are in place
        ASSERT_TRUE(ws->connect(L"ws.routing.hubtest", L"/ws", 443, false));
        peer = links->at(0);
    }
    void TearDown() override {
        if (ws) ws->close();
        ws.reset();
        HubTest::TearDown();
    }
    void join(int id, SockHub::Sub s) {
        s.splitKeys();
        g.subs.emplace(id, std::move(s));
        g.matcherDirty = true;
    }
    // Routes the frame, then sends what it queued (the group has no pace).
    void route(const std::string& f) {
        SockHub::routeFrame(g, *ws, f.data(), f.size());
        EXPECT_EQ(SockHub::sendDue(g, *ws, 0), -1);
    }
    std::vector<std::string> sentWhen(std::size_t n) {
        EXPECT_TRUE(peer->waitFor([&](Script& s) { return s.sent.size() >= n; }));
        return sentOf(*peer);
    }
};

TEST_F(RouteTest, TwoMembersInIdOrderEachWithEmptyReplies) {
    for (int id : {2, 1}) {
        SockHub::Sub s = member("A");
        const std::string who = std::to_string(id);
        s.onMessage = [ev = ev, who](const char*, std::size_t, std::vector<std::string>& replies) {
            ev->add(who + " got " + std::to_string(replies.size()) + " replies");
            replies.push_back("reply " + who);
            return true;
        };
        join(id, s);
    }
    route("{\"s\":\"A\"}");
    EXPECT_EQ(ev->take(), (std::vector<std::string>{"1 got 0 replies", "2 got 0 replies"}));
    EXPECT_EQ(sentWhen(2), (std::vector<std::string>{"reply 1", "reply 2"}));
}

TEST_F(RouteTest, RefusedFrameRepliesThenUnsubscribesAndQueuesOnce) {
    SockHub::Sub s = member("A");
    s.unsubscribe = {"unsub A 1", "unsub A 2"};
    s.onMessage = [ev = ev](const char*, std::size_t, std::vector<std::string>& replies) {
        ev->add("frame");
        replies.push_back("reply");
        return false;
    };
    join(5, s);
    g.pending = {5};  // queued by the connect already
    route("\"A\" 1");
    EXPECT_TRUE(g.subs.at(5).failed);
    EXPECT_EQ(g.pending, std::vector<int>{5});
    route("\"A\" 2");  // failed: not given the frame
    EXPECT_EQ(ev->count("frame"), 1u);
    EXPECT_EQ(sentWhen(3), (std::vector<std::string>{"reply", "unsub A 1", "unsub A 2"}));

    g.pending.clear();  // the sender took it and subscribed again
    g.subs.at(5).failed = false;
    route("\"A\" 3");
    EXPECT_EQ(ev->count("frame"), 2u);
    EXPECT_EQ(g.pending, std::vector<int>{5});
}

TEST_F(RouteTest, FullPassOnlyWhenQuickPassDeliveredNothing) {
    join(1, member("HEAD"));
    join(2, member("MID"));
    std::string f = frameWith(2000, 0, "\"HEAD\"");
    f.replace(1000, 5, "\"MID\"");
    route(f);  // the head member took it: no second pass
    EXPECT_EQ(ev->take(), std::vector<std::string>{"frame HEAD " + f});

    // Pass 1 finds only a failed member; pass 2 skips it too and reaches MID.
    g.subs.at(1).failed = true;
    route(f);
    const auto got = ev->take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "frame MID " + f);

    // A frame of no member is dropped.
    route("{\"result\":null,\"id\":1}");
    EXPECT_EQ(ev->take().size(), 2u);
}

// ---- groups over scripted peers ----

TEST_F(HubTest, EleventhMemberOpensSecondGroup) {
    for (int i = 0; i < 11; ++i) add(member("m" + std::to_string(i)));
    EXPECT_EQ(sizesOf(ownHost()), (std::vector<std::size_t>{10, 1}));
    auto first = links->sentOn("sub m0");
    auto second = links->sentOn("sub m10");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->waitFor([](Script& s) { return s.sent.size() == 10; }));
}

TEST_F(HubTest, PastMaxSocketsJoinsLeastLoaded) {
    auto narrow = [&](const std::string& name) {
        SockHub::Sub s = member(name);
        s.perSocket = 4;
        s.maxSockets = 15;
        return s;
    };
    for (int i = 0; i < 60; ++i) add(narrow("k" + std::to_string(i)));
    EXPECT_EQ(sizesOf(ownHost()), std::vector<std::size_t>(15, 4));
    add(narrow("k60"));  // all full: the first of the least loaded
    add(narrow("k61"));  // now the second is the least loaded
    std::vector<std::size_t> want(15, 4);
    want[0] = want[1] = 5;
    EXPECT_EQ(sizesOf(ownHost()), want);
}

TEST_F(HubTest, RemoveUnsubscribesOnlyThatMemberAndLastClosesGroup) {
    const int a = add(member("A"));
    const int b = add(member("B"));
    auto s = links->at(0);
    ASSERT_TRUE(s->waitFor([](Script& p) { return hasSent(p.sent, "sub A") && hasSent(p.sent, "sub B"); }));
    remove(a);
    ASSERT_TRUE(s->waitFor([](Script& p) { return hasSent(p.sent, "unsub A"); }));
    EXPECT_FALSE(hasSent(sentOf(*s), "unsub B"));
    EXPECT_EQ(sizesOf(ownHost()), std::vector<std::size_t>{1});

    s->push(WsRead::Message, "\"A\" late");  // A has left: dropped
    s->push(WsRead::Message, "\"B\" 1");
    EXPECT_TRUE(eventually([&] { return ev->count("frame B \"B\" 1") == 1; }));
    EXPECT_EQ(ev->count("frame A \"A\" late"), 0u);

    remove(b);
    EXPECT_TRUE(s->waitFor([](Script& p) { return p.shuts > 0; }));
    EXPECT_TRUE(eventually([&] { return noGroupsOf(ownHost()); }));
    EXPECT_EQ(links->count(), 1u);  // no reconnect after the last member left
}

TEST_F(HubTest, RefusedMemberSubscribedAgainOnSameSocket) {
    add(member("B"));
    SockHub::Sub a = member("A");
    auto refusals = std::make_shared<std::atomic<int>>(1);
    a.onMessage = [ev = ev, refusals](const char* d, std::size_t n, std::vector<std::string>& replies) {
        ev->add("frame A " + std::string(d, n));
        if (refusals->fetch_sub(1) <= 0) return true;
        replies.push_back("pong");
        return false;
    };
    add(a);
    auto s = links->at(0);
    ASSERT_TRUE(s->waitFor([](Script& p) { return hasSent(p.sent, "sub A") && hasSent(p.sent, "sub B"); }));
    s->push(WsRead::Message, "\"A\" bad");
    ASSERT_TRUE(s->waitFor([](Script& p) { return std::count(p.sent.begin(), p.sent.end(), "sub A") == 2; }));
    std::vector<std::string> tail = sentOf(*s);
    tail.erase(tail.begin(), tail.end() - 3);
    EXPECT_EQ(tail, (std::vector<std::string>{"pong", "unsub A", "sub A"}));
    EXPECT_EQ(ev->count("open A"), 2u);
    s->push(WsRead::Message, "\"A\" good");
    EXPECT_TRUE(eventually([&] { return ev->count("frame A \"A\" good") == 1; }));
    EXPECT_EQ(links->count(), 1u);  // the shared socket stayed
    EXPECT_EQ(ev->count("open B"), 1u);
}

// A member whose frames are refused right after every subscription (a peer
// that breaks continuity each time) subscribes again at once only the first
// time; then it backs off as a reconnect does, while the others go on.
TEST_F(HubTest, RefusalsInARowBackOff) {
    SockHub::Sub a = member("A");
    a.onMessage = [](const char*, std::size_t, std::vector<std::string>&) { return false; };
    add(a);
    add(member("B"));
    auto s = links->at(0);
    const auto subsOfA = [&] {
        const auto sent = sentOf(*s);
        return std::count(sent.begin(), sent.end(), "sub A");
    };
    ASSERT_TRUE(s->waitFor([](Script& p) { return hasSent(p.sent, "sub B"); }));
    s->push(WsRead::Message, "\"A\" 1");
    ASSERT_TRUE(eventually([&] { return subsOfA() == 2; }));   // the first refusal: at once
    s->push(WsRead::Message, "\"A\" 2");
    ASSERT_TRUE(s->waitFor([](Script& p) { return std::count(p.sent.begin(), p.sent.end(), "unsub A") == 2; }));
    s->push(WsRead::Message, "\"B\" still served");
    ASSERT_TRUE(eventually([&] { return ev->count("frame B \"B\" still served") == 1; }));
    EXPECT_EQ(subsOfA(), 2);   // the second waits 1 s (jitter factor 1)
    offsetMs->fetch_add(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(subsOfA(), 2);
    offsetMs->fetch_add(2);
    ASSERT_TRUE(eventually([&] { return subsOfA() == 3; }));
    s->push(WsRead::Message, "\"A\" 3");
    ASSERT_TRUE(s->waitFor([](Script& p) { return std::count(p.sent.begin(), p.sent.end(), "unsub A") == 3; }));
    offsetMs->fetch_add(1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(subsOfA(), 3);   // now 2 s
    offsetMs->fetch_add(501);
    ASSERT_TRUE(eventually([&] { return subsOfA() == 4; }));
}

// Answers that name no market (Bybit's subscription answers) go to the
// sender of the oldest unanswered text; a refused member's new text waits its
// turn behind the texts already on the wire, and a reconnect subscribes the
// texts the member asks for now.
TEST_F(HubTest, UnnamedAnswersGoToTheirSendersInWireOrder) {
    auto depthOf = std::make_shared<std::map<std::string, int>>();
    auto mu = std::make_shared<std::mutex>();
    const auto bybitLike = [&](const std::string& name) {
        SockHub::Sub s = member(name);
        s.answerKey = "\"op\":\"subscribe\"";
        {
            std::lock_guard lock(*mu);
            (*depthOf)[name] = 1000;
        }
        s.textsFn = [name, depthOf, mu](std::vector<std::string>& sub, std::vector<std::string>& unsub) {
            std::lock_guard lock(*mu);
            sub = {"{\"op\":\"subscribe\"," + name + std::to_string(depthOf->at(name)) + "}"};
            unsub = {"unsub " + name};
        };
        s.onMessage = [ev = ev, name, depthOf, mu](const char* d, std::size_t n, std::vector<std::string>& replies) {
            const std::string f(d, n);
            ev->add("frame " + name + " " + f);
            std::lock_guard lock(*mu);
            if (f.find("false") != std::string::npos && depthOf->at(name) > 50) {
                (*depthOf)[name] = depthOf->at(name) == 1000 ? 200 : 50;
                replies.push_back("{\"op\":\"subscribe\"," + name + std::to_string(depthOf->at(name)) + "}");
            }
            return true;
        };
        return s;
    };
    add(bybitLike("A"));
    add(bybitLike("B"));
    auto s = links->at(0);
    ASSERT_TRUE(s->waitFor([](Script& p) { return p.sent.size() >= 2; }));
    const std::string refused = R"({"success":false,"op":"subscribe"})";
    const std::string accepted = R"({"success":true,"op":"subscribe"})";
    s->push(WsRead::Message, refused);   // A's first text
    ASSERT_TRUE(s->waitFor([](Script& p) { return p.sent.size() >= 3; }));
    s->push(WsRead::Message, accepted);  // B's text
    s->push(WsRead::Message, refused);   // A's second text
    ASSERT_TRUE(s->waitFor([](Script& p) { return p.sent.size() >= 4; }));
    s->push(WsRead::Message, R"({"op":"pong"})");  // names no one and is no answer
    s->push(WsRead::Message, accepted);            // A's third text
    ASSERT_TRUE(eventually([&] { return ev->count("frame A " + accepted) == 1; }));
    EXPECT_EQ(sentOf(*s), (std::vector<std::string>{R"({"op":"subscribe",A1000})", R"({"op":"subscribe",B1000})",
                                                    R"({"op":"subscribe",A200})", R"({"op":"subscribe",A50})"}));
    EXPECT_EQ(ev->count("frame A " + refused), 2u);
    EXPECT_EQ(ev->count("frame B " + accepted), 1u);
    EXPECT_EQ(ev->count("frame B " + refused), 0u);

    s->push(WsRead::Close, "");
    auto again = links->at(1);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->waitFor([](Script& p) { return p.sent.size() >= 2; }));
    EXPECT_EQ(sentOf(*again), (std::vector<std::string>{R"({"op":"subscribe",A50})", R"({"op":"subscribe",B1000})"}));
}

TEST_F(HubTest, IsolateMovesOnlyFromSharedGroups) {
    const int a = add(member("A"));
    EXPECT_EQ(hub.isolate(a), 0);  // a lone member stays
    const int b = add(member("B"));
    auto first = links->at(0);
    ASSERT_TRUE(first->waitFor([](Script& p) { return hasSent(p.sent, "sub B"); }));

    const int moved = hub.isolate(b);
    ASSERT_GT(moved, b);
    std::erase(ids, b);
    ids.push_back(moved);
    EXPECT_TRUE(first->waitFor([](Script& p) { return hasSent(p.sent, "unsub B"); }));
    auto own = links->at(1);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->waitFor([](Script& p) { return hasSent(p.sent, "sub B"); }));
    EXPECT_EQ(sizesOf(ownHost()), (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(hub.isolate(moved), 0);  // already on a socket of its own
    EXPECT_EQ(hub.isolate(b), 0);      // the old id is gone

    add(member("C"));  // joins the shared group, never the isolated one
    EXPECT_EQ(sizesOf(ownHost()), (std::vector<std::size_t>{2, 1}));
    first->push(WsRead::Message, "\"B\" on the old socket");
    own->push(WsRead::Message, "\"B\" own");
    EXPECT_TRUE(eventually([&] { return ev->count("frame B \"B\" own") == 1; }));
}

TEST_F(HubTest, ReconnectReportsOfflineThenSubscribesEveryMember) {
    add(member("A"));
    add(member("B"));
    auto s = links->at(0);
    ASSERT_TRUE(eventually([&] { return ev->count("on A") == 1 && ev->count("on B") == 1; }));
    s->push(WsRead::Close, "");
    auto again = links->at(1);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->waitFor([](Script& p) { return hasSent(p.sent, "sub A") && hasSent(p.sent, "sub B"); }));
    ASSERT_TRUE(eventually([&] { return ev->count("on A") == 2 && ev->count("on B") == 2; }));
    EXPECT_EQ(ev->take(), (std::vector<std::string>{"open A", "on A", "open B", "on B", "off A", "off B", "open A",
                                                    "on A", "open B", "on B"}));
    EXPECT_EQ(sentOf(*again), (std::vector<std::string>{"sub A", "sub B"}));
    EXPECT_EQ(sleeps(), std::vector<int64_t>{1000});
}

TEST_F(HubTest, BackoffDoublesAndLongConnectionResetsIt) {
    // Links 0, 1, 3 and 4 fail; 2 lives 31 s, then the peer closes; 5 stays.
    links->prepare = [](Script& s, std::size_t i) {
        if (i == 0 || i == 1 || i == 3 || i == 4) s.upgrade = {false, 0, 12029, L""};
    };
    add(member("A"));
    auto lived = links->at(2);
    ASSERT_TRUE(lived);
    ASSERT_TRUE(lived->waitFor([](Script& p) { return hasSent(p.sent, "sub A"); }));
    offsetMs->fetch_add(31000);
    lived->push(WsRead::Close, "");
    auto last = links->at(5);
    ASSERT_TRUE(last);
    ASSERT_TRUE(last->waitFor([](Script& p) { return hasSent(p.sent, "sub A"); }));
    EXPECT_EQ(sleeps(), (std::vector<int64_t>{1000, 2000, 1000, 2000, 4000}));
}

// Real tick of every text the peer got, in order.
struct SendTimes {
    std::mutex mu;
    std::vector<int64_t> at;
    void note() {
        std::lock_guard lock(mu);
        at.push_back(uptimeMs());
    }
    std::vector<int64_t> take() {
        std::lock_guard lock(mu);
        return at;
    }
};

// Most texts in any second (half-open windows from each text on).
std::size_t busiestSecond(const std::vector<int64_t>& at) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        std::size_t n = 0;
        for (std::size_t k = i; k < at.size() && at[k] < at[i] + 1000; ++k) ++n;
        most = std::max(most, n);
    }
    return most;
}

TEST_F(HubTest, SubscriptionsPacedOneAfterAnother) {
    auto times = std::make_shared<SendTimes>();
    links->prepare = [times](Script& s, std::size_t) { s.peer = [times](Script&, const std::string&) { times->note(); }; };
    for (const char* name : {"A", "B"}) {
        SockHub::Sub s = member(name);
        s.subscribe = {std::string("sub ") + name + " 1", std::string("sub ") + name + " 2"};
        s.pacingMs = 50;
        s.onStatus = nullptr;
        add(s);
    }
    auto s = links->at(0);
    ASSERT_TRUE(s->waitFor([](Script& p) { return p.sent.size() == 4; }));
    EXPECT_EQ(sentOf(*s), (std::vector<std::string>{"sub A 1", "sub A 2", "sub B 1", "sub B 2"}));
    ASSERT_TRUE(eventually([&] { return times->take().size() == 4; }));
    const auto at = times->take();
    ASSERT_EQ(at.size(), 4u);
    // 50 ms after each text (a few ms of the socket's own thread aside).
    EXPECT_GE(at[3] - at[0], 3 * 50 - 30);
    EXPECT_EQ(ev->take(), (std::vector<std::string>{"open A", "open B"}));
}

// A window of nine ladders closes: their unsubscriptions leave at the
// exchange's pace (Binance spot allows 5 texts a second per connection and
// drops a socket that sends more), not in one burst.
TEST_F(HubTest, ClosingWindowUnsubscribesAtTheExchangesPace) {
    const std::string host = "data-stream.binance.vision";
    const StreamTextPace pace = streamTextPace(host);
    ASSERT_EQ(pace.perSec, 5);
    auto times = std::make_shared<SendTimes>();
    links->prepare = [times](Script& s, std::size_t) { s.peer = [times](Script&, const std::string&) { times->note(); }; };
    std::vector<int> window;
    for (int i = 0; i < 10; ++i) {
        SockHub::Sub s = member("M" + std::to_string(i));
        s.host = host;
        s.path = "/stream-closing-window";   // a group of this test's own
        window.push_back(add(s));
    }
    auto peer = links->at(0);
    // The peer notes a text right after it took it.
    ASSERT_TRUE(eventually([&] { return times->take().size() == 10; }, 20000));
    const std::size_t subscribed = 10;
    for (int i = 0; i < 9; ++i) remove(window[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(eventually([&] { return times->take().size() == 19; }, 20000));
    const auto all = times->take();
    const std::vector<int64_t> unsubs(all.begin() + static_cast<std::ptrdiff_t>(subscribed), all.end());
    ASSERT_EQ(unsubs.size(), 9u);
    const double perSec = 8 * 1000.0 / static_cast<double>(std::max<int64_t>(unsubs.back() - unsubs.front(), 1));
    std::printf("closing window: 9 unsubscriptions at %.1f texts a second (limit %d), busiest second %zu texts\n",
                perSec, pace.perSec, busiestSecond(all));
    // The queue keeps a tenth under the limit, so that a late wake-up of the
    // socket's post thread cannot bring a sixth text into a second.
    EXPECT_LE(perSec, pace.perSec * 0.95);
    EXPECT_LE(busiestSecond(all), static_cast<std::size_t>(pace.perSec));
    for (int i = 0; i < 9; ++i) std::erase(ids, window[static_cast<std::size_t>(i)]);
    remove(window[9]);
    EXPECT_TRUE(eventually([&] { return noGroupsOf(host); }));
}

// Bitget takes 240 subscriptions an hour on a connection: the 241st waits for
// the oldest to age, while the texts behind it that are none go on.
TEST(SockHubQueue, SubscriptionsPerHourHoldOnlySubscriptions) {
    NetLines quiet;
    auto peer = std::make_shared<Script>();
    wsLinkFactory = [peer] { return std::make_unique<ScriptLink>(peer); };
    {
        WebSocket ws;
        ASSERT_TRUE(ws.connect(L"ws.per-hour.hubtest", L"/ws", 443, false));
        SockHub::Group g;
        const StreamTextPace pace = streamTextPace("ws.bitget.com");
        ASSERT_EQ(pace.perSec, 10);
        ASSERT_EQ(pace.subsPerHour, 240);
        g.outbox.gapMs = 1000 / pace.perSec;
        g.outbox.subsPerHour = pace.subsPerHour;
        for (int i = 0; i < 250; ++i)
            SockHub::postFor(g, i, R"({"op":"subscribe","args":[)" + std::to_string(i) + "]}");
        SockHub::postFor(g, 0, "ping");
        // Memory: a flood of replies on a slow socket stays bounded.
        SockHub::Group flooded;
        for (int i = 0; i < 10000; ++i) SockHub::postFor(flooded, 1, "pong");
        EXPECT_EQ(flooded.outbox.queue.size(), SockHub::outboxMax);
        int64_t now = 1'000'000;
        int64_t waited = 0;
        for (int step = 0; step < 400; ++step) {
            const int64_t wait = SockHub::sendDue(g, ws, now);
            if (wait < 0) break;
            if (wait > 60'000) break;   // the hour's limit holds the rest
            waited += wait;
            now += wait;
        }
        EXPECT_EQ(g.outbox.queue.size(), 10u);   // the subscriptions past 240
        EXPECT_EQ(g.outbox.subsSent.size(), 240u);
        EXPECT_GE(waited, 240 * g.outbox.gapMs);   // never more than 10 a second
        ASSERT_TRUE(peer->waitFor([](Script& p) { return p.sent.size() == 241; }));
        EXPECT_EQ(sentOf(*peer).back(), "ping");
        // An hour after the first, the rest go.
        now = 1'000'000 + SockHub::hourMs + 24'000;
        while (SockHub::sendDue(g, ws, now) >= 0) now += 100;
        EXPECT_TRUE(g.outbox.queue.empty());
        ws.close();
    }
    wsLinkFactory = nullptr;
}

TEST_F(HubTest, PingOfFirstMemberEveryPeriod) {
    SockHub::Sub a = member("A");
    a.pingMs = 20000;
    a.pingText = "ping";
    a.pingTextFn = [] { return std::string(); };  // empty: the ping text
    SockHub::Sub b = member("B");
    b.pingMs = 1000;
    b.pingText = "other ping";
    add(a);
    add(b);
    auto s = links->at(0);
    ASSERT_TRUE(s->waitFor([](Script& p) { return p.sent.size() == 2; }));
    EXPECT_FALSE(hasSent(sentOf(*s), "ping"));  // the start counts as a ping
    offsetMs->fetch_add(20000);
    ASSERT_TRUE(s->waitFor([](Script& p) { return hasSent(p.sent, "ping"); }));
    EXPECT_FALSE(hasSent(sentOf(*s), "other ping"));
}

}  // namespace
