// The private stream loop against scripted sockets: connect, back-off,
// stop rules, planned reconnects and the message path, with the loop's
// clock and sleeps put in by the test (no real waits of seconds).
#include "accounts/priv_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/markets.h"
#include "net/clock.h"
#include "net/websocket.h"
#include "priv_stream_watch.h"
#include "wait_until.h"
#include "ws_script.h"

namespace {

Exch code(const char* c) {
    Exch m = -1;
    parseMarket(c, m);
    return m;
}

// The scripted sockets, one script per socket made, in order.
struct Sockets {
    std::mutex mu;
    std::vector<std::shared_ptr<Script>> made;
    std::function<bool(std::size_t index)> openOk = [](std::size_t) { return true; };
    Sockets() {
        wsLinkFactory = [this] {
            auto s = std::make_shared<Script>();
            std::lock_guard lock(mu);
            s->upgrade.ok = openOk(made.size());
            if (!s->upgrade.ok) s->upgrade.status = 0;
            made.push_back(s);
            return std::make_unique<ScriptLink>(s);
        };
    }
    ~Sockets() {
        wsLinkFactory = nullptr;
        sockDrops.clear();
    }
    std::shared_ptr<Script> at(std::size_t i) {
        std::lock_guard lock(mu);
        return i < made.size() ? made[i] : nullptr;
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return made.size();
    }
};

// What the loop reached: log lines, journal entries, marks, events.
struct World : Notified {
    std::vector<std::pair<std::string, bool>> log;
    std::vector<std::string> journal;   // "E " / "Q " / "I " + text
    std::vector<std::pair<Exch, bool>> marks;
    int events = 0;
    int specs = 0;
    std::atomic<std::int64_t> now{1000000};
    std::atomic<int64_t> sleeps{0};
    std::atomic<int64_t> shortSleeps{0};   // of 100 ms: back-off steps (these streams have no pings)
    std::function<PrivSpec(int cycle)> plan;
    std::atomic<bool> realSleep{false};

    World() {
        PrivEnv& e = privEnv();
        e.venue = [](Exch) { return std::shared_ptr<Venue>(); };
        e.plan = [this](Venue*, Exch) {
            int n;
            {
                std::lock_guard lock(mu);
                n = specs++;
            }
            cv.notify_all();
            return plan(n);
        };
        e.setStream = [this](Exch m, bool up) { add([&] { marks.push_back({m, up}); }); };
        e.onAccountEvent = [this](Exch) { add([&] { ++events; }); };
        e.journal = [this](const std::string& t, bool error, bool quiet) {
            add([&] { journal.push_back((error ? "E " : quiet ? "Q " : "I ") + t); });
        };
        e.log = [this](const std::string& t, bool important) { add([&] { log.push_back({t, important}); }); };
        e.now = [this] { return now.load(); };
        e.sleep = [this](std::int64_t ms) {
            ++sleeps;
            if (ms == 100) ++shortSleeps;
            if (realSleep) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            else std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
    }
    ~World() { resetPrivEnv(); }
    bool logged(const std::string& text) {
        for (const auto& [l, imp] : log)
            if (l == text) return true;
        return false;
    }
    bool waitLog(const std::string& text, int ms = eventWaitMs) {
        return waitFor([&] { return logged(text); }, ms);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& [l, imp] : log) out.push_back(l);
        return out;
    }
};

PrivSock sock(const std::string& url, PrivSock::Handler h = {}) {
    PrivSock s;
    s.url = url;
    s.handler = std::move(h);
    s.logCount = 100;
    return s;
}

void stopAndWait(const std::shared_ptr<PrivStream>& s) {
    s->halt();
    for (int i = 0; i < 2000 && !s->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(s->ended());
}

TEST(PrivStream, OpensTheStreamsSocketsAndMarksTheMarketUp) {
    Sockets net;
    World w;
    w.plan = [](int) {
        PrivSpec s;
        s.socks = {sock("wss://pa.up.invalid/ws/K"), sock("wss://pa.up.invalid:9443/private/ws/K")};
        return s;
    };
    const Exch bnf = code("BNF");
    auto st = PrivStream::start(bnf);
    ASSERT_TRUE(w.waitLog("BNF: приватный поток открыт (сокетов 2)"));
    EXPECT_EQ(net.count(), 2u);
    {
        std::lock_guard lock(w.mu);
        ASSERT_EQ(w.marks.size(), 1u);
        EXPECT_EQ(w.marks[0], std::make_pair(bnf, true));
    }
    stopAndWait(st);
    std::lock_guard lock(w.mu);
    // The stop marks the market down once; the stopped loop adds no mark of its own.
    ASSERT_EQ(w.marks.size(), 2u);
    EXPECT_EQ(w.marks[1], std::make_pair(bnf, false));
    for (const auto& [l, imp] : w.log) EXPECT_EQ(l.find("прервался"), std::string::npos) << l;
}

TEST(PrivStream, FailedConnectsWaitFiveTenTwentyFortySixtySixty) {
    Sockets net;
    net.openOk = [](std::size_t) { return false; };
    World w;
    w.plan = [](int) {
        PrivSpec s;
        s.socks = {sock("wss://pb.backoff.invalid/x")};
        return s;
    };
    auto st = PrivStream::start(code("BYF"));
    ASSERT_TRUE(w.waitFor([&] { return w.specs >= 7; }, 30000));
    stopAndWait(st);
    std::vector<std::string> want;
    for (int n : {5, 10, 20, 40, 60, 60})
        want.push_back("BYF: приватный поток — сокет не открылся, повтор через " + std::to_string(n) + " с");
    const auto lines = w.lines();
    ASSERT_GE(lines.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), want);
    std::lock_guard lock(w.mu);
    EXPECT_TRUE(w.log[0].second);   // important
    for (const auto& [m, up] : w.marks) EXPECT_FALSE(up);
}

// Two failures (wait 20 next), then a connection living `lived` ms, then failures again:
// the wait after the break shows in the next "повтор" line.
std::string waitAfterLiving(std::int64_t lived, const char* host) {
    Sockets net;
    net.openOk = [](std::size_t i) { return i == 2; };
    World w;
    w.plan = [host](int) {
        PrivSpec s;
        s.socks = {sock(std::string("wss://") + host + "/x")};
        return s;
    };
    auto st = PrivStream::start(code("OKF"));
    EXPECT_TRUE(w.waitLog("OKF: приватный поток открыт (сокетов 1)"));
    w.now += lived;
    net.at(2)->push(WsRead::Close, "");
    EXPECT_TRUE(w.waitFor([&] { return w.specs >= 4 && w.log.size() >= 5; }));
    st->halt();
    while (!st->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto lines = w.lines();
    EXPECT_EQ(lines.at(3), "OKF: приватный поток прервался через " + std::to_string(lived / 1000) +
                               " с — сокет закрылся (причина — строкой выше: биржа закрыла с кодом или обрыв)");
    {
        std::lock_guard lock(w.mu);
        EXPECT_TRUE(w.log.at(3).second);   // important
    }
    return lines.at(4);
}

TEST(PrivStream, AConnectionOfMoreThanThirtySecondsResetsTheWait) {
    EXPECT_EQ(waitAfterLiving(30000, "pc.keep.invalid"), "OKF: приватный поток — сокет не открылся, повтор через 40 с");
    EXPECT_EQ(waitAfterLiving(30001, "pd.reset.invalid"), "OKF: приватный поток — сокет не открылся, повтор через 10 с");
}

TEST(PrivStream, WhenTheSecondSocketFailsTheFirstIsClosedAndTheMarketNeverUp) {
    Sockets net;
    net.openOk = [](std::size_t i) { return i % 2 == 0; };
    World w;
    w.plan = [](int) {
        PrivSpec s;
        s.socks = {sock("wss://pe.two.invalid/a"), sock("wss://pe.two.invalid/b")};
        return s;
    };
    auto st = PrivStream::start(code("BNF"));
    ASSERT_TRUE(w.waitLog("BNF: приватный поток — сокет не открылся, повтор через 5 с"));
    auto first = net.at(0);
    EXPECT_TRUE(first->waitFor([](Script& s) { return s.isShut && !s.inReceive; }));
    stopAndWait(st);
    std::lock_guard lock(w.mu);
    for (const auto& [m, up] : w.marks) EXPECT_FALSE(up);
}

TEST(PrivStream, AStopDuringTheBackOffEndsTheThreadAtOnce) {
    Sockets net;
    net.openOk = [](std::size_t) { return false; };
    World w;
    w.realSleep = true;
    w.plan = [](int) {
        PrivSpec s;
        s.socks = {sock("wss://pf.stop.invalid/x")};
        return s;
    };
    auto st = PrivStream::start(code("GTS"));
    ASSERT_TRUE(w.waitLog("GTS: приватный поток — сокет не открылся, повтор через 5 с"));
    const auto t0 = std::chrono::steady_clock::now();
    st->halt();
    while (!st->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(400));
    EXPECT_EQ(w.specs, 1);
}

TEST(PrivStream, APlannedReconnectStartsAtOnceWithFreshSockets) {
    Sockets net;
    World w;
    w.plan = [](int) {
        PrivSpec s;
        s.socks = {sock("wss://pg.planned.invalid/x")};
        s.reconnectMs = 60000;
        return s;
    };
    auto st = PrivStream::start(code("BGF"));
    ASSERT_TRUE(w.waitLog("BGF: приватный поток открыт (сокетов 1)"));
    w.now += 60001;
    ASSERT_TRUE(w.waitFor([&] { return w.specs >= 2; }));
    ASSERT_TRUE(w.waitFor([&] {
        int n = 0;
        for (const auto& [l, imp] : w.log) n += l == "BGF: приватный поток открыт (сокетов 1)";
        return n >= 2;
    }));
    EXPECT_EQ(w.shortSleeps, 0);   // no back-off wait
    stopAndWait(st);
    std::lock_guard lock(w.mu);
    EXPECT_TRUE(w.logged("BGF: приватный поток — плановое переподключение (новый токен)"));
    for (const auto& [l, imp] : w.log) EXPECT_EQ(l.find("прервался"), std::string::npos) << l;
}

// The keep-alive runs once a period; a failed one is logged and tried again
// after 1, 2 and 5 minutes, then a period later, and a success brings the
// period back. The fake clock moves; each check waits for the loop to have
// polled it.
TEST(PrivStream, AFailedKeepAliveIsLoggedAndTriedAgainAfter1Then2Then5Minutes) {
    Sockets net;
    World w;
    std::atomic<int> calls{0};
    w.plan = [&](int) {
        PrivSpec s;
        s.socks = {sock("wss://ph.keep.invalid/x")};
        s.keepAliveMs = 1800000;
        s.keepAlive = [&] {
            if (++calls <= 4) throw LiveError("HTTP 500: x");
        };
        return s;
    };
    auto st = PrivStream::start(code("ASF"));
    ASSERT_TRUE(w.waitLog("ASF: приватный поток открыт (сокетов 1)"));
    // After the clock moved by `ms`, the loop polls twice more: the second
    // poll began after a check that saw the new time.
    auto polled = [&](std::int64_t ms) {
        w.now += ms;
        const std::int64_t from = w.sleeps.load();
        return waitUntil([&] { return w.sleeps.load() >= from + 2; });
    };
    struct Step {
        std::int64_t early;   // ms after the last call that are not yet enough
        const char* line;     // the log line of the call after one more ms; null: it succeeds
    };
    const Step steps[] = {
        {1800000, "ASF: приватный поток — ключ не продлён (HTTP 500: x), повтор через 1 мин"},
        {60000, "ASF: приватный поток — ключ не продлён (HTTP 500: x), повтор через 2 мин"},
        {120000, "ASF: приватный поток — ключ не продлён (HTTP 500: x), повтор через 5 мин"},
        {300000, "ASF: приватный поток — ключ не продлён (HTTP 500: x), повтор через 30 мин"},
        {1800000, nullptr},
        {1800000, nullptr},
    };
    int n = 0;
    for (const Step& step : steps) {
        ASSERT_TRUE(polled(step.early));
        EXPECT_EQ(calls, n) << "not before its time: step " << n;
        ASSERT_TRUE(polled(1));
        ASSERT_TRUE(waitUntil([&] { return calls.load() == n + 1; })) << "step " << n;
        if (step.line) EXPECT_TRUE(w.waitLog(step.line)) << step.line;
        ++n;
    }
    stopAndWait(st);
    std::lock_guard lock(w.mu);
    int failures = 0;
    for (const auto& [l, important] : w.log)
        if (l.find("ключ не продлён") != std::string::npos) {
            ++failures;
            EXPECT_TRUE(important) << l;
        }
    EXPECT_EQ(failures, 4) << "one line per failure, none for a success";
}

TEST(PrivStream, AStreamWithoutSocketsEndsTheLoopAndNeverMarks) {
    Sockets net;
    World w;
    w.plan = [](int) { return PrivSpec(); };
    const Exch m = code("BNS");
    privStreamsStep({m});
    ASSERT_EQ(privStreams.count(m), 1u);
    auto st = privStreams[m];
    for (int i = 0; i < 2000 && !st->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(st->ended());
    privStreamsStep({m});
    EXPECT_EQ(privStreams.count(m), 1u);   // kept until unwanted
    EXPECT_EQ(w.specs, 1);
    privStreamsStep({});
    EXPECT_TRUE(privStreams.empty());
    std::lock_guard lock(w.mu);
    ASSERT_EQ(w.marks.size(), 1u);
    EXPECT_FALSE(w.marks[0].second);
}

TEST(PrivStream, AStreamStoppedWhileItConnectsNeverMarksItsMarket) {
    Sockets net;
    World w;
    std::mutex gate;
    std::condition_variable gateCv;
    bool open = false;
    w.plan = [](int) {
        PrivSpec s;
        s.socks = {sock("wss://pi.race.invalid/x")};
        return s;
    };
    // The connect holds until the test has stopped the stream.
    net.openOk = [&](std::size_t) {
        std::unique_lock lock(gate);
        gateCv.wait(lock, [&] { return open; });
        return true;
    };
    const Exch m = code("BYS");
    privStreamsStep({m});
    auto old = privStreams[m];
    ASSERT_TRUE(w.waitFor([&] { return w.specs >= 1; }));
    privStreamsStep({});
    {
        std::lock_guard lock(gate);
        open = true;
    }
    gateCv.notify_all();
    for (int i = 0; i < 2000 && !old->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(old->ended());
    std::lock_guard lock(w.mu);
    ASSERT_EQ(w.marks.size(), 1u);   // only the stop's own
    EXPECT_FALSE(w.marks[0].second);
    EXPECT_FALSE(w.logged("BYS: приватный поток открыт (сокетов 1)"));
}

TEST(PrivLogSample, CutsOnACharacterBoundaryAndBlanksLineBreaks) {
    std::string text(599, 'a');
    text += "я";   // bytes 599 and 600
    text += std::string(700 - text.size(), 'b');
    ASSERT_EQ(text.size(), 700u);
    EXPECT_EQ(privLogSample(text), std::string(599, 'a') + "…");
    EXPECT_EQ(privLogSample(std::string(600, 'c')), std::string(600, 'c'));
    EXPECT_EQ(privLogSample(std::string(601, 'c')), std::string(600, 'c') + "…");
    EXPECT_EQ(privLogSample("a\r\nb"), "a  b");
}

// The message path on one scripted socket: returns the stream and the script.
struct OneSocket {
    Sockets net;
    World w;
    std::shared_ptr<PrivStream> st;
    std::vector<std::string> seen;   // texts the handler got (under w.mu)
    explicit OneSocket(PrivSock::Handler h, std::int32_t logCount = 2) {
        w.plan = [h, logCount, this](int) {
            PrivSpec s;
            PrivSock k = sock("wss://pj.msg.invalid/x", [h, this](std::string_view t, const PrivSock::Send& send,
                                                                  std::string& note) {
                w.add([&] { seen.emplace_back(t); });
                return h(t, send, note);
            });
            k.logCount = logCount;
            k.opening = {"login"};
            s.socks = {k};
            return s;
        };
        st = PrivStream::start(code("OKS"));
        w.waitLog("OKS: приватный поток открыт (сокетов 1)");
    }
    ~OneSocket() {
        if (st) stopAndWait(st);
    }
};

TEST(PrivMessage, LogsTheFirstMessagesButNotPingsAndHandsAllToTheHandler) {
    OneSocket one([](std::string_view t, const PrivSock::Send& send, std::string&) {
        if (t == "Ping") send("Pong");
        return 0;
    });
    auto s = one.net.at(0);
    ASSERT_TRUE(s->waitFor([](Script& x) { return !x.sent.empty(); }));
    s->push(WsRead::Message, "Ping");
    s->push(WsRead::Message, "one\nline");
    s->push(WsRead::Message, "Pong");
    s->push(WsRead::Message, "two");
    s->push(WsRead::Message, "three");
    ASSERT_TRUE(one.w.waitFor([&] { return one.seen.size() == 5; }));
    const auto lines = one.w.lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"OKS: приватный поток открыт (сокетов 1)",
                                              "OKS: приватный поток, сообщение 1: one line",
                                              "OKS: приватный поток, сообщение 2: two"}));
    EXPECT_TRUE(s->waitFor([](Script& x) { return x.sent.size() == 2; }));
    EXPECT_EQ(s->sent, (std::vector<std::string>{"login", "Pong"}));
}

TEST(PrivMessage, AccountDataTellsTheAccountAndARefusalClosesTheSocket) {
    OneSocket one([](std::string_view t, const PrivSock::Send&, std::string& note) {
        if (t == "data") return 1;
        if (t == "noted") {
            note = "Gate спот: событие spot.orders";
            return 1;
        }
        if (t == "refuse") {
            note = "OKX: bad login";
            return -1;
        }
        if (t == "throw") throw std::runtime_error("x");
        return 0;
    });
    auto s = one.net.at(0);
    s->push(WsRead::Message, "throw");
    s->push(WsRead::Message, "data");
    s->push(WsRead::Message, "noted");
    ASSERT_TRUE(one.w.waitFor([&] { return one.w.events == 2; }));
    one.w.now += 7000;
    s->push(WsRead::Message, "refuse");
    ASSERT_TRUE(one.w.waitLog("OKS: приватный поток прервался через 7 с — биржа ответила: OKX: bad login"));
    EXPECT_TRUE(s->waitFor([](Script& x) { return x.isShut; }));
    std::lock_guard lock(one.w.mu);
    EXPECT_EQ(one.w.journal,
              (std::vector<std::string>{"Q Gate спот: событие spot.orders", "E OKX: bad login"}));
}

// The exchange refuses at once: its answer is handled while the loop is
// still between the open line and its watch. The end gets its line all the same.
TEST(PrivMessage, ARefusalRightAfterTheOpenLineStillEndsWithItsLine) {
    Sockets net;
    World w;
    // The open line holds the loop until the refusal has reached the journal.
    privEnv().log = [&w](const std::string& t, bool important) {
        w.add([&] { w.log.push_back({t, important}); });
        if (t.find("открыт") != std::string::npos)
            w.waitFor([&] { return !w.journal.empty(); });
    };
    w.plan = [](int n) {
        PrivSpec s;
        if (n == 0)
            s.socks = {sock("wss://pk.quick.invalid/x", [](std::string_view t, const PrivSock::Send&, std::string& note) {
                if (t != "refuse") return 0;
                note = "OKX: bad login";
                return -1;
            })};
        return s;
    };
    auto st = PrivStream::start(code("OKS"));
    ASSERT_TRUE(w.waitLog("OKS: приватный поток открыт (сокетов 1)"));
    net.at(0)->push(WsRead::Message, "refuse");
    EXPECT_TRUE(w.waitLog("OKS: приватный поток прервался через 0 с — биржа ответила: OKX: bad login"));
    stopAndWait(st);
}

// The exchange refuses the login on the first socket while the second still
// connects: the stream was never up, so it has no end line, and the refusal
// is the cycle's error line with the exchange's words (it was lost from the
// day log before).
TEST(PrivMessage, ARefusalBeforeTheStreamIsUpIsTheCyclesErrorLine) {
    Sockets net;
    World w;
    // The second socket's connect waits until the first socket's refusal has
    // reached the journal (under the fake's own lock: made[0] is read directly).
    net.openOk = [&](std::size_t index) {
        if (index == 1) {
            net.made[0]->push(WsRead::Message, "refuse");
            w.waitFor([&] { return !w.journal.empty(); });
        }
        return true;
    };
    auto refusing = [](std::string_view t, const PrivSock::Send&, std::string& note) {
        if (t != "refuse") return 0;
        note = "OKX: bad login";
        return -1;
    };
    w.plan = [&](int n) {
        PrivSpec s;
        if (n == 0) s.socks = {sock("wss://pk.quick.invalid/a", refusing), sock("wss://pk.quick.invalid/b", refusing)};
        return s;
    };
    auto st = PrivStream::start(code("OKS"));
    EXPECT_TRUE(w.waitLog("OKS: приватный поток — биржа ответила: OKX: bad login, повтор через 5 с"));
    stopAndWait(st);
    std::lock_guard lock(w.mu);
    for (const auto& [l, imp] : w.log) {
        EXPECT_EQ(l.find("открыт"), std::string::npos) << l;
        EXPECT_EQ(l.find("прервался"), std::string::npos) << l;
    }
    EXPECT_EQ(w.journal, std::vector<std::string>{"E OKX: bad login"});
}

}  // namespace
