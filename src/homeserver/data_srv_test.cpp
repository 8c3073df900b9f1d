// The home-server link over a scripted WebSocket link: the hello, the back-off
// on the injected sleep, refusals, the keep-alive on an injected clock, the
// request ids, calls, subscriptions and their order on the wire, and frames
// that are damaged.
#include "homeserver/data_srv.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/market.h"
#include "homeserver/servers.h"
#include "marketdata/server_feed.h"
#include "temp_data_dir.h"
#include "wait_until.h"
#include "ws_script.h"

namespace {

// Serves both as the pins and as the scripted server's certificate hash, so the pinned connection
// is accepted.
const std::string pin(64, 'd');
// Far above zero, so that with lastPingMs still 0 the first keep-alive pass finds a ping long due.
constexpr int64_t startWall = 1'700'000'000'000;
constexpr char key[] = "BNF:BTCUSDT";
constexpr char helloOk[] = R"({"op":"hello","ok":true})";

// Compared as whole text, so the order of the fields matters and the version has to follow
// appVersion.
std::string helloSent() {
    return R"({"op":"hello","dev":")" + machineId() + R"(","ver":"0.99.1","build":"common"})";
}

// A handler that keeps what it receives. Declared before the link of a test:
// the link's end still tells its handlers.
struct Received {
    // Handlers run on the link's threads while the test reads the list.
    std::mutex mu;
    std::vector<std::string> msgs;
    RelayLink::Handler handler() {
        return [this](const J& m) {
            std::lock_guard lock(mu);
            msgs.push_back(m.dump());
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mu);
        // Returns a copy, so a test can compare it while further messages arrive.
        return msgs;
    }
    size_t count() { return all().size(); }
    bool waitCount(size_t n) {
        return waitUntil([&] { return count() >= n; });
    }
};

// Matches byte for byte what onLost dispatches, as the messages are compared in dumped form.
const std::string offNotice = R"({"op":"_on","book":false,"trades":false})";

// A link of the test's own on a scripted WebSocket and the test's clock: the
// link thread's waits are recorded and each waits until the test frees it,
// the keep-alive thread sleeps until the end (the test runs its passes), a
// call's waits for the hello end once the state is no longer connecting.
struct LinkRig {
    ScriptedLinks links;
    TempDataDir dir;
    std::mutex mu;
    std::condition_variable cv;
    // The length of each back-off sleep in the order the link thread began them; the main evidence
    // of the back-off tests.
    std::vector<int64_t> retries;
    // Permits for back-off sleeps. They may be given in advance: with 6 free, the next six sleeps
    // return at once and the seventh blocks.
    int retriesFree = 0;
    int connectingWaits = 0;
    bool ending = false;
    std::vector<std::string> lines;
    // Moves only when a test writes it, so limits can be checked to the millisecond.
    std::atomic<int64_t> wall{startWall};
    std::shared_ptr<DataSrv> srv;

    explicit LinkRig(std::size_t frameLimit = 0) {
        // Must be set before the link starts, and must equal the scripted certificate for the
        // openings to succeed.
        setHomePinsForTests({pin, pin});
        links.s->upgrade.certSha256 = pin;
        DataSrvDeps d;
        // These callbacks hold the rig itself, which is why the destructor waits for the link's
        // threads to end.
        d.wallMs = [this] { return wall.load(); };
        d.sleepMs = [this](SrvSleep why, int64_t ms) { sleep(why, ms); };
        d.log = [this](const std::string& line) {
            std::lock_guard lock(mu);
            lines.push_back(line);
            cv.notify_all();
        };
        d.frameLimitBytes = frameLimit;
        srv = std::make_shared<DataSrv>(std::move(d));
    }
    ~LinkRig() {
        {
            std::lock_guard lock(mu);
            // Raised before halt, so a thread asleep in the back-off or the keep-alive wakes and
            // can see the halted flag.
            ending = true;
        }
        cv.notify_all();
        srv->halt();
        {
            std::lock_guard lock(links.s->mu);
            // A receive that ignores the close would keep the reader thread running; shutting the
            // script ends it.
            links.s->deafPeer = false;
            links.s->isShut = true;
            links.s->peer = nullptr;
        }
        links.s->cv.notify_all();
        // The threads still use the rig's clock, sleep and log, so its members may go only after
        // the count reaches zero.
        EXPECT_TRUE(waitUntil([&] { return srv->threadsRunning() == 0; })) << "the link's threads did not end";
        // Queued writes have to be finished before the temporary folder they go to is removed.
        flushFileWrites();
        setHomePinsForTests({});
    }

    void sleep(SrvSleep why, int64_t ms) {
        std::unique_lock lock(mu);
        if (why == SrvSleep::KeepAlive) {
            cv.wait(lock, [&] { return ending; });
        } else if (why == SrvSleep::Connecting) {
            ++connectingWaits;
            cv.notify_all();
            // Released because the condition below takes mu through stopping, and because the link
            // thread needs it to log the state change being waited for.
            lock.unlock();
            waitUntil([&] {
                const int32_t s = srv->state();
                return (s != linkConnecting && s != linkNone) || stopping();
            });
        } else {
            retries.push_back(ms);
            cv.notify_all();
            // At the end of a test the sleep returns without using up a permit.
            cv.wait(lock, [&] { return retriesFree > 0 || ending; });
            if (!ending) --retriesFree;
        }
    }
    bool stopping() {
        std::lock_guard lock(mu);
        return ending;
    }
    void free(int n = 1) {
        {
            std::lock_guard lock(mu);
            retriesFree += n;
        }
        cv.notify_all();
    }
    // Doubles as the tests' sync point: the link thread records a sleep only after it has set the
    // state and told the handlers, so both can be checked once this returns.
    bool waitRetries(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(eventWaitMs), [&] { return retries.size() >= n; });
    }
    std::vector<int64_t> retryList() {
        std::lock_guard lock(mu);
        return retries;
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(mu);
        return lines;
    }
    bool waitState(int32_t s) {
        return waitUntil([&] { return srv->state() == s; });
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(links.s->mu);
        return links.s->sent;
    }
    bool waitSent(size_t n) { return links.s->waitFor([n](Script& s) { return s.sent.size() >= n; }); }
    // The peer answers every hello with this text.
    void answerHello(std::string reply) {
        std::lock_guard lock(links.s->mu);
        // Only frames that begin as a hello are answered; calls and subscriptions stay open until
        // the test pushes their reply.
        links.s->peer = [reply](Script& s, const std::string& text) {
            if (text.rfind(R"({"op":"hello")", 0) == 0) s.push(WsRead::Message, reply);
        };
    }
    void push(const std::string& text) { links.s->push(WsRead::Message, text); }
    // Connected, the hello answered as given.
    void connect(const std::string& reply = helloOk) {
        answerHello(reply);
        srv->ensure();
        ASSERT_TRUE(waitState(linkConnected)) << srv->statusText();
    }
    void failOpens() {
        std::lock_guard lock(links.s->mu);
        links.s->upgrade = {false, 0, 12029, L"", WsStage::Connect, ""};
    }
    // The certificate hash is given again because failOpens replaced the whole upgrade result.
    void passOpens() {
        std::lock_guard lock(links.s->mu);
        links.s->upgrade = {true, 101, 0, L"", WsStage::Upgrade, pin};
    }
};

// The key is written into the text, so this fits only requests for BNF:BTCUSDT.
std::string subFrame(int id, bool book, bool trades) {
    return R"({"op":"call","id":)" + std::to_string(id) + R"(,"fn":"sub","a":{"k":"BNF:BTCUSDT","book":)" +
           (book ? "true" : "false") + R"(,"trades":)" + (trades ? "true" : "false") + "}}";
}

}  // namespace

TEST(DataSrvLink, HelloFirstThenTheFirstRequestIsASubWithIdMinusTwo) {
    Received got;
    LinkRig rig;
    rig.answerHello(R"({"op":"hello","ok":true,"addrs":[["data","d2.example:8443"]],"rfrom":1690000000000})");
    // Subscribing starts the link by itself. Whether the handler is added before or after the
    // hello's answer, exactly one "sub" goes out.
    rig.srv->subscribe(key, true, true, got.handler());
    ASSERT_TRUE(rig.waitState(linkConnected));
    ASSERT_TRUE(rig.waitSent(2));
    EXPECT_EQ(rig.sent()[0], helloSent());
    EXPECT_EQ(rig.sent()[1], subFrame(-2, true, true));
    EXPECT_EQ(rig.srv->statusText(), "подключено · " + toUtf8(homeDataDefault()));
    EXPECT_EQ(rig.srv->recFrom.load(), 1690000000000);

    // Grants less than was asked: the notice has to carry the server's answer, not the wish.
    rig.push(R"({"id":-2,"r":{"book":true,"trades":false}})");
    ASSERT_TRUE(got.waitCount(1));
    EXPECT_EQ(got.all()[0], R"({"op":"_on","book":true,"trades":false})");

    // The ping: sent at the first pass of the keep-alive, its reply sets the
    // round trip and reaches no handler.
    rig.srv->keepAliveTick();
    ASSERT_TRUE(rig.waitSent(3));
    EXPECT_EQ(rig.sent()[2], pingFrame);
    // The pass above stored the ping time before returning, so the reply pushed next is measured
    // at exactly 37 ms.
    rig.wall += 37;
    rig.push(R"({"id":-1,"r":1700000000123})");
    // The reader handles frames in order, so once this trade push has arrived the ping's reply has
    // been handled as well.
    rig.push(R"({"op":"t","k":"BNF:BTCUSDT","t":[[1,2,3,1]]})");
    ASSERT_TRUE(got.waitCount(2));
    EXPECT_EQ(rig.srv->pingMs(), 37);
    EXPECT_EQ(got.all(), (std::vector<std::string>{R"({"op":"_on","book":true,"trades":false})",
                                                   R"({"op":"t","k":"BNF:BTCUSDT","t":[[1,2,3,1]]})"}));

    // The address file is written in the background; without the flush the read could come too
    // early.
    flushFileWrites();
    const std::string servers = readFile(dataDir() + L"\\servers.txt");
    EXPECT_EQ(servers, "good data " + toUtf8(homeDataDefault()) + "\ntold data d2.example:8443\n");
}

TEST(DataSrvLink, BackOffDoublesToOneMinuteAndEveryAttemptTellsTheWantedKeys) {
    Received got;
    LinkRig rig;
    rig.failOpens();
    rig.srv->subscribe(key, true, false, got.handler());
    ASSERT_TRUE(rig.waitRetries(1));
    const size_t before = got.count();   // the first attempt may have ended before the handler came
    // Six permits on top of the sleep already begun make seven sleeps in all.
    rig.free(6);
    ASSERT_TRUE(rig.waitRetries(7));
    EXPECT_EQ(rig.retryList(), (std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    // Counted from what came before, since subscribe starts the link first and its first failure
    // may or may not have found the handler.
    ASSERT_TRUE(got.waitCount(before + 6));
    for (const std::string& m : got.all()) EXPECT_EQ(m, offNotice);
    const std::vector<std::string> lines = rig.logLines();
    // Seven attempts with two lines each: connecting at the even places, the failure at the odd
    // ones.
    ASSERT_GE(lines.size(), 14u);
    for (size_t i = 0; i < 14; ++i)
        EXPECT_EQ(lines[i], i % 2 ? "Сервер Вартена: нет связи с сервером Вартена" : "Сервер Вартена: подключение…")
            << i;
    EXPECT_EQ(rig.srv->state(), linkLost);
    // Nothing is sent without an open socket, not even the subscription made during the outage.
    EXPECT_EQ(rig.sent().size(), 0u);
}

TEST(DataSrvLink, EveryAddressButTheLastGetsFiveSeconds) {
    LinkRig rig;
    {
        std::lock_guard lock(serversMutex);
        // Two remembered addresses and the built-in one make a list of three, so there are two
        // that are not the last.
        serversSave({{"told data", "a.example"}, {"good data", "b.example:8443"}});
    }
    rig.failOpens();
    rig.srv->ensure();
    ASSERT_TRUE(rig.waitRetries(1));
    // The link thread is now parked in its back-off sleep; the lock covers the script's record of
    // openings.
    std::lock_guard lock(rig.links.s->mu);
    const auto& asks = rig.links.s->pinned;
    ASSERT_EQ(asks.size(), 3u);
    EXPECT_EQ(asks[0].host, L"a.example");
    // An address without a port means 443; the second one brings its own.
    EXPECT_EQ(asks[0].port, 443);
    EXPECT_EQ(asks[0].options.connectTimeoutMs, 5000);
    EXPECT_EQ(asks[1].host, L"b.example");
    EXPECT_EQ(asks[1].port, 8443);
    EXPECT_EQ(asks[1].options.connectTimeoutMs, 5000);
    EXPECT_EQ(asks[2].host, splitAddress(homeDataDefault(), 443).host);
    EXPECT_EQ(asks[2].options.connectTimeoutMs, 10000);
}

// Two failures (2 s, 4 s), two refusals (5 min each), a failure: 8 s, the
// counter as the failures left it.
TEST(DataSrvLink, ARefusalWaitsFiveMinutesAndLeavesTheBackOffAlone) {
    LinkRig rig;
    rig.failOpens();
    rig.srv->ensure();
    ASSERT_TRUE(rig.waitRetries(1));
    rig.free();
    ASSERT_TRUE(rig.waitRetries(2));
    // The script changes while the link thread is parked in its second sleep, so the third attempt
    // is the first to see it.
    rig.passOpens();
    rig.answerHello(R"({"op":"hello","ok":false,"e":"версия устарела"})");
    rig.free();
    ASSERT_TRUE(rig.waitRetries(3));
    EXPECT_EQ(rig.srv->state(), linkRefused);
    EXPECT_EQ(rig.srv->statusText(), "сервер Вартена не пустил: версия устарела");
    // Returns at once with the refusal's text: a refused state is not waited for, and no frame is
    // sent.
    const RelayLink::CallReply refused = rig.srv->call("rlist", J::object({}), 1000);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "сервер Вартена не пустил: версия устарела");
    rig.free();
    ASSERT_TRUE(rig.waitRetries(4));
    rig.failOpens();
    rig.free();
    ASSERT_TRUE(rig.waitRetries(5));
    // The two failures leave the counter at 2, the refusals do not touch it, and the next failure
    // waits 2000 << 2 = 8000 ms.
    EXPECT_EQ(rig.retryList(), (std::vector<int64_t>{2000, 4000, 300000, 300000, 8000}));
    const std::vector<std::string> lines = rig.logLines();
    // The words repeat because the log line is the common prefix followed by the status text,
    // which names the server too.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Сервер Вартена: сервер Вартена не пустил: версия устарела"),
              lines.end());
    // The failed openings sent nothing, so the only frames are the hellos of the two refused
    // connections.
    EXPECT_EQ(rig.links.s->sentCount(), 2u) << "a refused link sent more than its hellos";
}

TEST(DataSrvLink, ByeIsARefusal) {
    LinkRig rig;
    rig.connect();
    rig.push(R"({"op":"bye","e":"обслуживание"})");
    ASSERT_TRUE(rig.waitRetries(1));
    // The hello had been accepted, which would give a 2 s retry; the "bye" takes precedence and
    // waits five minutes.
    EXPECT_EQ(rig.retryList(), (std::vector<int64_t>{300000}));
    // The refusal survives the end of the connection, because only a connected state is turned
    // into a lost one.
    EXPECT_EQ(rig.srv->state(), linkRefused);
    EXPECT_EQ(rig.srv->statusText(), "сервер Вартена: обслуживание");
}

TEST(DataSrvLink, ALossAfterAnAcceptedHelloIsRetriedAfterTwoSeconds) {
    LinkRig rig;
    rig.failOpens();
    rig.srv->ensure();
    ASSERT_TRUE(rig.waitRetries(1));
    rig.free();
    ASSERT_TRUE(rig.waitRetries(2));
    rig.passOpens();
    rig.answerHello(helloOk);
    rig.free();
    ASSERT_TRUE(rig.waitState(linkConnected));
    rig.links.s->push(WsRead::Error, "", 12030);
    ASSERT_TRUE(rig.waitRetries(3));
    // The counter stood at 2 when the hello was accepted; the reset brings the next wait back to
    // 2000 instead of 8000.
    EXPECT_EQ(rig.retryList(), (std::vector<int64_t>{2000, 4000, 2000}));
    EXPECT_EQ(rig.srv->state(), linkLost);
    EXPECT_EQ(rig.srv->statusText(), "связь прервалась");
    const std::vector<std::string> lines = rig.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Сервер Вартена: подключено · " + toUtf8(homeDataDefault()));
    EXPECT_EQ(lines.back(), "Сервер Вартена: связь прервалась");
}

// Book then trades: "sub" false/true, true/true; removing the book handler
// sends "sub" with book false; the last removal "unsub". Nothing for a wish
// that did not change; a resync sends the wish again.
TEST(DataSrvSubscriptions, TwoHandlersOfOneKey) {
    Received a, b;
    Received c;
    LinkRig rig;
    rig.connect();
    const uint32_t book = rig.srv->subscribe(key, true, false, a.handler());
    const uint32_t trades = rig.srv->subscribe(key, false, true, b.handler());
    // Another book handler leaves the merged wish at true/true, so neither adding nor removing it
    // uses an id: the next request is -4.
    const uint32_t again = rig.srv->subscribe(key, true, false, a.handler());
    rig.srv->unsubscribe(again);
    rig.srv->unsubscribe(book);
    // The wish is still false/true, yet it goes out again as -5.
    rig.srv->resync(key);
    rig.srv->unsubscribe(trades);
    rig.srv->unsubscribe(trades);   // gone already: nothing
    ASSERT_TRUE(rig.waitSent(6));
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{
                              helloSent(), subFrame(-2, true, false), subFrame(-3, true, true),
                              subFrame(-4, false, true), subFrame(-5, false, true),
                              R"({"op":"call","id":-6,"fn":"unsub","a":{"k":"BNF:BTCUSDT"}})"}));
    // An "unsub" answer reaches no one.
    rig.push(R"({"id":-6,"r":{"book":true,"trades":true}})");
    // The key has no handler left by now, so this answer is dispatched to nobody.
    rig.push(R"({"id":-5,"r":{"book":false,"trades":true}})");
    rig.srv->subscribe("BNF:ETHUSDT", false, true, c.handler());
    // The other key's "sub" took id -7. Its notice proves that the two answers before it have been
    // handled, so the zero count below is not just early.
    rig.push(R"({"id":-7,"r":{"book":false,"trades":true}})");
    ASSERT_TRUE(c.waitCount(1));
    EXPECT_EQ(a.count() + b.count(), 0u);
}

// Quick changes of one key go out in the order they were made: the server
// is left relaying what the last change asked for.
TEST(DataSrvSubscriptions, QuickChangesOfOneKeyReachTheServerInOrder) {
    Received got;
    LinkRig rig;
    rig.connect();
    constexpr int rounds = 300;
    // Each round subscribes and at once removes the handler, giving one "sub" and one "unsub";
    // trades alternate between the rounds.
    for (int i = 0; i < rounds; ++i) rig.srv->unsubscribe(rig.srv->subscribe(key, true, i % 2 == 0, got.handler()));
    ASSERT_TRUE(rig.waitSent(1 + 2 * rounds));
    const std::vector<std::string> sent = rig.sent();
    // One hello and 600 requests: none was merged or dropped.
    ASSERT_EQ(sent.size(), 1u + 2 * rounds);
    int64_t last = 0;
    for (size_t i = 1; i < sent.size(); ++i) {
        const J f = J::parse(sent[i]);
        EXPECT_EQ(f.get("fn").str(), i % 2 ? "sub" : "unsub") << i;
        const int64_t id = f.get("id").int64();
        // The first request is -2 and each later one is lower by one, so any swap of two frames
        // shows.
        EXPECT_EQ(id, last - (i == 1 ? 2 : 1)) << "frame " << i << " out of order";
        last = id;
    }
}

TEST(DataSrvSubscriptions, NothingIsSentBeforeTheHelloIsAnswered) {
    Received got;
    LinkRig rig;
    rig.srv->ensure();
    // The hello is out but unanswered, which holds the link in the connecting state for the next
    // steps.
    ASSERT_TRUE(rig.waitSent(1));
    EXPECT_EQ(rig.srv->state(), linkConnecting);
    rig.srv->subscribe(key, true, true, got.handler());
    // The wish made while connecting goes out with the accepted hello, and just once.
    rig.push(helloOk);
    ASSERT_TRUE(rig.waitSent(2));
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{helloSent(), subFrame(-2, true, true)}));
}

TEST(DataSrvSubscriptions, EveryLossTellsEachWantedKeyOnce) {
    Received one, other;
    LinkRig rig;
    rig.connect();
    rig.srv->subscribe(key, true, true, one.handler());
    rig.srv->subscribe("BNS:BTCUSDT", false, true, other.handler());
    ASSERT_TRUE(rig.waitSent(3));
    rig.links.s->push(WsRead::Close, "");
    // The link tells its handlers before it sleeps, so a second notice for this loss would already
    // be in the lists.
    ASSERT_TRUE(rig.waitRetries(1));
    ASSERT_TRUE(one.waitCount(1));
    ASSERT_TRUE(other.waitCount(1));
    EXPECT_EQ(one.all(), std::vector<std::string>{offNotice});
    EXPECT_EQ(other.all(), std::vector<std::string>{offNotice});
    // The next accepted hello asks for both again.
    rig.answerHello(helloOk);
    rig.free();
    // Three frames from the first connection, then a new hello and both subscriptions.
    ASSERT_TRUE(rig.waitSent(6));
    const std::vector<std::string> sent = rig.sent();
    EXPECT_EQ(sent[3], helloSent());
    // Ids go on across connections: -2 and -3 belonged to the lost one. The keys go out in map
    // order, BNF before BNS.
    EXPECT_EQ(sent[4], subFrame(-4, true, true));
    EXPECT_EQ(sent[5], R"({"op":"call","id":-5,"fn":"sub","a":{"k":"BNS:BTCUSDT","book":false,"trades":true}})");
}

// What a call gives for each kind of answer; the peer answers by the
// operation's name.
TEST(DataSrvCalls, Answers) {
    LinkRig rig;
    rig.connect();
    {
        std::lock_guard lock(rig.links.s->mu);
        rig.links.s->peer = [](Script& s, const std::string& text) {
            const J f = J::parse(text);
            const std::string fn = f.get("fn").str();
            const int64_t id = f.get("id").int64();
            const std::string n = std::to_string(id);
            // The id as a binary reply carries it, lowest byte first: call 4 becomes 04 00 00 00.
            const std::string le{char(id & 255), char(id >> 8 & 255), char(id >> 16 & 255), char(id >> 24 & 255)};
            if (fn == "ok") s.push(WsRead::Message, R"({"id":)" + n + R"(,"r":{"x":1}})");
            if (fn == "err") s.push(WsRead::Message, R"({"id":)" + n + R"(,"e":"нет такой записи"})");
            if (fn == "both") s.push(WsRead::Message, R"({"id":)" + n + R"(,"r":1,"e":"плохо"})");
            if (fn == "bin4") s.push(WsRead::Message, le, 0, true);
            if (fn == "bin") {
                // Split after the id and part of the data: the pieces have to be joined before the
                // id is read, giving the payload "abc".
                s.push(WsRead::Fragment, le + "ab", 0, true);
                s.push(WsRead::Message, "c", 0, true);
            }
            // An id sent as a string of digits still finds its call.
            if (fn == "strid") s.push(WsRead::Message, R"({"id":")" + n + R"(","r":2})");
            if (fn == "later") {
                // A reply to an id nobody waits for and a push without a handler come first;
                // neither may end the call or disturb its own reply.
                s.push(WsRead::Message, R"({"id":)" + std::to_string(id + 1000) + R"(,"r":0})");
                s.push(WsRead::Message, R"({"op":"t","k":"x","t":[]})");
                s.push(WsRead::Message, R"({"id":)" + n + R"(,"r":3})");
            }
        };
    }
    struct Case {
        const char* fn;
        bool ok;
        const char* result;
        const char* payload;
        const char* error;
        int64_t timeoutMs;
    };
    // A binary reply leaves the result null and fills only the payload. The unanswered case gets
    // 50 ms so that the test does not wait long.
    const Case cases[] = {
        {"ok", true, R"({"x":1})", "", "", 20000},
        {"err", false, "null", "", "нет такой записи", 20000},
        {"both", false, "null", "", "плохо", 20000},
        {"bin4", true, "null", "", "", 20000},
        {"bin", true, "null", "abc", "", 20000},
        {"strid", true, "2", "", "", 20000},
        {"later", true, "3", "", "", 20000},
        {"mute", false, "null", "", "сервер не ответил", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        const RelayLink::CallReply r = rig.srv->call(c.fn, J::object({{"k", key}}), c.timeoutMs);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.result.dump(), c.result);
        EXPECT_EQ(r.payload, c.payload);
        EXPECT_EQ(r.error, c.error);
    }
    const std::vector<std::string> sent = rig.sent();
    // Nothing else has drawn from the counter yet, so the first call has id 1.
    EXPECT_EQ(sent[1], R"({"op":"call","id":1,"fn":"ok","a":{"k":"BNF:BTCUSDT"}})");

    // A frame that cannot be sent, and a connection lost while waiting.
    {
        std::lock_guard lock(rig.links.s->mu);
        // The failed send ends the call at once; the 20 s timeout is not used up.
        rig.links.s->failSends = true;
    }
    EXPECT_EQ(rig.srv->call("ok", J::object({}), 20000).error, "связь с сервером прервалась");
    {
        std::lock_guard lock(rig.links.s->mu);
        rig.links.s->failSends = false;
        // The connection breaks after the frame has gone out, so this time the link thread's loss
        // handling wakes the waiting call.
        rig.links.s->peer = [](Script& s, const std::string&) { s.push(WsRead::Error, "", 12030); };
    }
    EXPECT_EQ(rig.srv->call("drop", J::object({}), 20000).error, "связь с сервером прервалась");
    // From here the state is lost, not connecting, so the next call fails at once instead of
    // waiting for a reconnect.
    ASSERT_TRUE(rig.waitRetries(1));
    EXPECT_EQ(rig.srv->call("ok", J::object({}), 20000).error, "сервер Вартена недоступен");
}

TEST(DataSrvCalls, ACallWhileConnectingWaitsForTheHello) {
    LinkRig rig;
    {
        std::lock_guard lock(rig.links.s->mu);
        rig.links.s->peer = [](Script& s, const std::string& text) {
            if (text.find(R"("fn":"ok")") != std::string::npos) {
                const int64_t id = J::parse(text).get("id").int64();
                s.push(WsRead::Message, R"({"id":)" + std::to_string(id) + R"(,"r":"да"})");
            }
        };
    }
    rig.srv->ensure();
    ASSERT_TRUE(rig.waitSent(1));
    RelayLink::CallReply r;
    std::thread caller([&] { r = rig.srv->call("ok", J::object({}), 20000); });
    // The hello is answered only after the call has begun to wait; otherwise it could find the
    // link connected and skip the path under test.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(rig.mu);
        return rig.connectingWaits > 0;
    }));
    rig.push(helloOk);
    // The join must come before r is read, as the other thread writes it.
    caller.join();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result.str(), "да");
}

// The first call of the process starts the link: it waits for the hello's
// answer rather than find the link not yet connecting.
TEST(DataSrvCalls, TheFirstCallStartsTheLinkAndWaitsForIt) {
    LinkRig rig;
    {
        std::lock_guard lock(rig.links.s->mu);
        rig.links.s->peer = [](Script& s, const std::string& text) {
            if (text.rfind(R"({"op":"hello")", 0) == 0) s.push(WsRead::Message, helloOk);
            // The reply can name id 1 outright because this is the first request of a new link.
            if (text.find(R"("fn":"rlist")") != std::string::npos) s.push(WsRead::Message, R"({"id":1,"r":[]})");
        };
    }
    EXPECT_EQ(rig.srv->state(), linkNone);
    const RelayLink::CallReply r = rig.srv->call("rlist", J::object({}), 20000);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result.dump(), "[]");
}

TEST(DataSrvKeepAlive, PingsAtOnceThenEveryThirtySecondsAndReconnectsAfterNinetyQuiet) {
    LinkRig rig;
    rig.connect();
    const int64_t connectedAt = rig.wall.load();
    rig.srv->keepAliveTick();
    ASSERT_TRUE(rig.waitSent(2));
    EXPECT_EQ(rig.sent()[1], pingFrame);
    // One millisecond short of the ping interval: this pass sends nothing, the one at 30000 does.
    rig.wall = connectedAt + 29999;
    rig.srv->keepAliveTick();
    rig.wall = connectedAt + 30000;
    rig.srv->keepAliveTick();
    ASSERT_TRUE(rig.waitSent(3));
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{helloSent(), pingFrame, pingFrame}));

    // Exactly 90000 ms is not yet silence. The pass sends a ping instead, the last one being 60000
    // ms old.
    rig.wall = connectedAt + 90000;
    rig.srv->keepAliveTick();
    EXPECT_EQ(rig.srv->state(), linkConnected);
    // That ping got no answer and did not move the time of the last frame, so one more millisecond
    // ends the connection.
    rig.wall = connectedAt + 90001;
    rig.srv->keepAliveTick();
    ASSERT_TRUE(rig.waitRetries(1));
    EXPECT_EQ(rig.retryList(), std::vector<int64_t>{2000});
    EXPECT_EQ(rig.srv->state(), linkLost);
    const std::vector<std::string> lines = rig.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Сервер Вартена: 90 с без ответа — переподключение");
    EXPECT_EQ(lines.back(), "Сервер Вартена: связь прервалась");
    // lastPingMs is not reset by the reconnect: the next hello's first pass
    // pings only when 30 s have passed since the last ping.
    EXPECT_EQ(rig.srv->lastPingMs.load(), connectedAt + 90000);
}

// A server that upgrades and never answers the hello, whose receive the
// platform never ends: the keep-alive gives the connection up after 120 s
// and the link tries again after its back-off.
TEST(DataSrvKeepAlive, ASilentServerIsGivenUpWhileConnecting) {
    LinkRig rig;
    // The first connection's peer is deaf (its receive never ends), the
    // second one answers: two scripts, one per socket.
    auto deaf = std::make_shared<Script>();
    auto next = std::make_shared<Script>();
    deaf->upgrade = next->upgrade = {true, 101, 0, L"", WsStage::Upgrade, pin};
    // This peer's receive does not end with the close, so the connection can end only by the
    // keep-alive's decision.
    deaf->deafPeer = true;
    next->peer = [](Script& s, const std::string& text) {
        if (text.rfind(R"({"op":"hello")", 0) == 0) s.push(WsRead::Message, helloOk);
    };
    auto made = std::make_shared<std::atomic<int>>(0);
    // The first link made gets the deaf script, each later one the answering script.
    wsLinkFactory = [deaf, next, made] { return std::make_unique<ScriptLink>(made->fetch_add(1) == 0 ? deaf : next); };
    // Declared after the rig and so destroyed before it: the rig's destructor waits for the deaf
    // reader, which only this can release, as the rig shuts a different script.
    struct Hear {
        std::shared_ptr<Script> s;
        ~Hear() {
            {
                std::lock_guard lock(s->mu);
                s->deafPeer = false;
                s->isShut = true;
            }
            s->cv.notify_all();
        }
    } hear{deaf};

    rig.srv->ensure();
    // Once the reader is in its receive, the link thread has stored the time after the hello, so
    // the limit can be counted from the clock read next.
    ASSERT_TRUE(deaf->waitFor([](Script& s) { return s.sent.size() == 1 && s.inReceive; }));
    const int64_t sentAt = rig.wall.load();
    rig.wall = sentAt + 120000;
    // Exactly 120000 ms is still within the limit, so there is no retry yet.
    rig.srv->keepAliveTick();
    EXPECT_EQ(rig.retryList().size(), 0u);
    rig.wall = sentAt + 120001;
    rig.srv->keepAliveTick();
    ASSERT_TRUE(rig.waitRetries(1));
    EXPECT_EQ(rig.retryList(), std::vector<int64_t>{2000});
    // No "connection dropped" line follows, because the link had not reached the connected state.
    EXPECT_EQ(rig.logLines().back(), "Сервер Вартена: 120 с без ответа на приветствие — переподключение");
    EXPECT_EQ(deaf->sentCount(), 1u) << "a ping while connecting";
    {
        std::lock_guard lock(deaf->mu);
        // The old reader is still stuck in its receive while the link thread has already gone on
        // to its back-off.
        EXPECT_TRUE(deaf->inReceive) << "the deaf peer's receive ended after all";
    }
    rig.free();
    ASSERT_TRUE(rig.waitState(linkConnected));
    // The second connection got its hello alone: nothing was subscribed, and no keep-alive pass
    // ran after it.
    EXPECT_EQ(next->sentCount(), 1u);
}

TEST(DataSrvFrames, DamagedFramesAreDroppedAndTheLinkStays) {
    Received got;
    LinkRig rig;
    rig.connect();
    rig.srv->subscribe(key, false, true, got.handler());
    for (const char* text : {"not json", R"({"id":[1],"r":1})", R"({"id":{},"e":"x"})", R"({"op":"b","k":["x"]})",
                             R"({"op":5})", R"({"id":-99,"r":{"book":true}})", "", R"({"op":"b","k":"BNF:BTCUSDT")"})
        rig.push(text);
    // Three bytes are too few to hold an id.
    rig.links.s->push(WsRead::Message, std::string("\x01\x00\x00", 3), 0, true);
    // Well formed, but no call with id 7 is waiting.
    rig.links.s->push(WsRead::Message, std::string("\x07\x00\x00\x00", 4), 0, true);
    // One reader handles the frames in order, so the arrival of this valid push shows that each
    // damaged one was read and passed over.
    rig.push(R"({"op":"t","k":"BNF:BTCUSDT","t":[]})");
    ASSERT_TRUE(got.waitCount(1));
    // Exactly this one message: nothing from the damaged frames reached the handler, though one of
    // them named its key.
    EXPECT_EQ(got.all(), std::vector<std::string>{R"({"op":"t","k":"BNF:BTCUSDT","t":[]})"});
    EXPECT_EQ(rig.srv->state(), linkConnected);
}

TEST(DataSrvFrames, HelloRepliesOfOtherKinds) {
    struct Case {
        const char* reply;
        int32_t state;
        const char* status;
        int64_t recFrom;
    };
    // Loosely typed replies: 1 and "true" accept while "yes" refuses, digits in a string give the
    // recording time and other text gives 0. An error that is a list reads as empty text, a number
    // as its digits.
    const Case cases[] = {
        {R"({"op":"hello","ok":1,"addrs":"d.example","rfrom":"abc"})", linkConnected, "", 0},
        {R"({"op":"hello","ok":"true","rfrom":"1690000000001"})", linkConnected, "", 1690000000001},
        {R"({"op":"hello","ok":"yes","e":["x"]})", linkRefused, "сервер Вартена не пустил: ", 0},
        {R"({"op":"hello","e":5})", linkRefused, "сервер Вартена не пустил: 5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        LinkRig rig;
        rig.answerHello(c.reply);
        rig.srv->ensure();
        ASSERT_TRUE(rig.waitState(c.state));
        if (c.state == linkRefused) EXPECT_EQ(rig.srv->statusText(), c.status);
        // Stored before the state becomes connected, so it can be read as soon as waitState
        // returns.
        EXPECT_EQ(rig.srv->recFrom.load(), c.recFrom);
        flushFileWrites();
        // None of these replies has a usable address list, so no "told" entry may be written.
        EXPECT_EQ(readFile(dataDir() + L"\\servers.txt").find("told"), std::string::npos);
    }
}

TEST(DataSrvFrames, AFrameOverTheLimitEndsTheConnection) {
    // A limit of 100 bytes still lets the 24-byte hello answer through.
    LinkRig rig(100);
    rig.connect();
    rig.links.s->push(WsRead::Fragment, std::string(60, 'a'));
    // 60 bytes are within the limit, and 41 more make 101. The sum counts, not the size of either
    // piece.
    rig.links.s->push(WsRead::Message, std::string(41, 'a'));
    ASSERT_TRUE(rig.waitRetries(1));
    EXPECT_EQ(rig.srv->state(), linkLost);
}

// The relayed feed over the link: the server's answer switches the relay on,
// a full book and trades reach the market, the feed's end unsubscribes.
TEST(DataSrvFeed, ServerFeedTakesTheRelayedBook) {
    LinkRig rig;
    // No direct feed is made, so whatever reaches the market came over the relay.
    setDirectFeedMaker([](std::shared_ptr<Market>) { return std::unique_ptr<Feed>(); });
    rig.connect();
    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTCUSDT";
    auto m = std::make_shared<Market>(s);
    {
        // The feed lives only in this block; its end is what sends the "unsub" checked below.
        auto feed = std::make_unique<ServerFeed>(m, true, true, rig.srv);
        ASSERT_TRUE(rig.waitSent(2));
        EXPECT_EQ(rig.sent()[1], subFrame(-2, true, true));
        rig.push(R"({"id":-2,"r":{"book":true,"trades":true}})");
        rig.push(R"({"op":"b","k":"BNF:BTCUSDT","f":1,"b":[["100.5","2"],["100","1"]],"a":[["101","3"]]})");
        rig.push(R"({"op":"t","k":"BNF:BTCUSDT","t":[[1700000000000,100.7,0.5,1]]})");
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(m->mu);
            return m->bids.size() == 2 && m->tape.size() == 1;
        }));
        // Declared after the feed, so the lock is released before the feed is destroyed.
        std::lock_guard lock(m->mu);
        // Bids are ordered from the highest price down, so the first is 100.5 and not 100.
        EXPECT_EQ(m->bids.begin()->first, 100.5);
        EXPECT_EQ(m->asks.begin()->second, 3);
        EXPECT_TRUE(m->tape[0].buy);
        EXPECT_EQ(m->status, relayOnline);
    }
    ASSERT_TRUE(rig.waitSent(3));
    EXPECT_EQ(rig.sent()[2], R"({"op":"call","id":-3,"fn":"unsub","a":{"k":"BNF:BTCUSDT"}})");
    // The maker is global; cleared so that later tests do not get the empty one.
    setDirectFeedMaker(nullptr);
}
