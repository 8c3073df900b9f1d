// The live account's job pipeline against in-process scripted connectors:
// queue choice, the timing and slow-answer entries, errors, the connector
// registry with its failures and retirements, and the shared text tests.
// Threads are real; time is the account's injectable clock.
#include "accounts/live_acc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/journal.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/http.h"
#include "scripted_venue.h"
#include "venues/exchange_keys.h"

namespace {

constexpr std::int64_t startMs = 1'700'000'000'000;

Exch mkt(const char* code) {
    Exch e = -1;
    EXPECT_TRUE(parseMarket(code, e)) << code;
    return e;
}

SymbolInfo sym(const char* code, const char* symbol = "BTCUSDT") {
    SymbolInfo s;
    s.market = mkt(code);
    s.symbol = symbol;
    s.base = "BTC";
    s.quote = "USDT";
    return s;
}

// A connector that counts its own destruction.
struct CountedVenue : ScriptedVenue {
    explicit CountedVenue(std::atomic<int>* goneCount) : gone(goneCount) {}
    ~CountedVenue() override { ++*gone; }
    std::atomic<int>* gone;
};

class LiveJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCheckedAt = clockCheckedAt.load();
        // The clock was measured just now: no lookup starts a measurement.
        clockCheckedAt = startMs;
        acc = make();
    }
    void TearDown() override {
        acc.reset();
        clockCheckedAt = savedCheckedAt;
    }

    std::unique_ptr<LiveAcc> make() {
        LiveAcc::Clock c{[this] { return now.load(); }, [this](std::int64_t ms) { now += ms; }};
        auto a = std::make_unique<LiveAcc>(KeyStore{}, c);
        a->journal = &journal;
        a->venueMaker = [this](const KeySpec& row, KeyStore&) -> std::unique_ptr<Venue> {
            ++made;
            if (failing) throw LiveError(row.name + ": нет ключей");
            if (makeNull) return nullptr;
            return std::make_unique<CountedVenue>(&gone);
        };
        return a;
    }

    std::vector<JournalEntry> entries() {
        std::lock_guard<std::mutex> lock(journal.mu);
        return {journal.entries.begin(), journal.entries.end()};
    }
    void clearJournal() {
        std::lock_guard<std::mutex> lock(journal.mu);
        journal.entries.clear();
    }
    std::vector<JournalEntry> startingWith(const std::string& head) {
        std::vector<JournalEntry> out;
        for (JournalEntry& e : entries())
            if (e.text.rfind(head, 0) == 0) out.push_back(e);
        return out;
    }
    // Waits for the first entry that starts with head.
    JournalEntry waitEntry(const std::string& head) {
        EXPECT_TRUE(eventually([&] { return !startingWith(head).empty(); })) << head;
        std::vector<JournalEntry> found = startingWith(head);
        return found.empty() ? JournalEntry{} : found.front();
    }
    std::deque<int> latencies(const SymbolInfo& s) {
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        return acc->latencyLog[s.key()];
    }

    std::atomic<std::int64_t> now{startMs};
    std::atomic<int> made{0};
    std::atomic<int> gone{0};
    std::atomic<bool> failing{false};   // the maker throws "<name>: нет ключей"
    std::atomic<bool> makeNull{false};
    Journal journal;
    std::unique_ptr<LiveAcc> acc;
    std::int64_t savedCheckedAt = 0;
};

TEST_F(LiveJobsTest, QueuesFollowTheKeyRowOfTheMarket) {
    struct Case {
        const char* a;
        bool auxA;
        const char* b;
        bool auxB;
        bool same;
    } cases[] = {
        {"BNF", false, "BNS", false, true},    // one key: one main queue for futures and spot
        {"BNF", true, "BNS", true, true},      // and one second queue
        {"BNF", false, "BNF", true, false},    // the second queue is a queue of its own
        {"BNF", false, "ASF", false, false},   // another exchange
        {"KRS", false, "KRS", true, true},     // single queue exchanges
        {"HLF", false, "HLS", true, true},
        {"LTS", true, "LTF", false, true},
    };
    for (const Case& c : cases) {
        Worker* a = c.auxA ? acc->auxWorkerFor(mkt(c.a)) : acc->workerFor(mkt(c.a));
        Worker* b = c.auxB ? acc->auxWorkerFor(mkt(c.b)) : acc->workerFor(mkt(c.b));
        EXPECT_EQ(a == b, c.same) << c.a << (c.auxA ? " aux" : "") << " / " << c.b << (c.auxB ? " aux" : "");
        EXPECT_EQ(a, c.auxA ? acc->auxWorkerFor(mkt(c.a)) : acc->workerFor(mkt(c.a))) << "made once";
    }
}

TEST_F(LiveJobsTest, HyperliquidLimitsTakeThreeQueuesInTurnAndTheRestTheMainOne) {
    const SymbolInfo hl = sym("HLF", "BTC"), hls = sym("HLS", "@1");
    std::mutex m;
    std::map<std::string, std::thread::id> ran;
    auto record = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(m);
        ran[name] = std::this_thread::get_id();
    };
    auto has = [&](std::initializer_list<const char*> names) {
        std::lock_guard<std::mutex> lock(m);
        for (const char* n : names)
            if (!ran.count(n)) return false;
        return true;
    };
    acc->workerFor(mkt("HLF"))->post([&] { record("main"); });

    Gate hold;
    acc->run(hl, "BUY лимит 1 @ 10", [&](Venue*) { hold.wait(); record("l1"); }, false);
    acc->run(hl, "SELL лимит 1 @ 11", [&](Venue*) { record("l2"); }, false);
    acc->run(hl, "BUY лимит 2 @ 9", [&](Venue*) { record("l3"); }, false);
    acc->run(hl, "SELL лимит 2 @ 12", [&](Venue*) { record("l4"); }, false);   // back to the first
    acc->run(hl, "Отменено заявок: 1", [&](Venue*) { record("cancel"); }, false);
    acc->run(hl, "BUY по рынку 1", [&](Venue*) { record("market"); }, false);
    acc->run(hl, "BUY лимит 3 @ 8", [&](Venue*) { record("auxLimit"); }, true);
    acc->run(hls, "BUY лимит 1 @ 5", [&](Venue*) { record("spot"); }, false);

    // The first limit holds its queue; the others go on meanwhile.
    ASSERT_TRUE(hold.arrived());
    ASSERT_TRUE(eventually([&] { return has({"main", "l2", "l3", "cancel", "market", "auxLimit", "spot"}); }));
    EXPECT_FALSE(has({"l4"})) << "the fourth limit waits behind the first on its queue";
    hold.open();
    ASSERT_TRUE(eventually([&] { return has({"l1", "l4"}); }));

    std::lock_guard<std::mutex> lock(m);
    const std::set<std::thread::id> limits{ran["l1"], ran["l2"], ran["l3"], ran["main"]};
    EXPECT_EQ(limits.size(), 4u) << "three limit queues beside the main one";
    EXPECT_EQ(ran["l4"], ran["l1"]);
    EXPECT_EQ(ran["cancel"], ran["main"]);
    EXPECT_EQ(ran["market"], ran["main"]);
    EXPECT_EQ(ran["auxLimit"], ran["main"]);
    EXPECT_EQ(limits.count(ran["spot"]), 0u) << "the spot market has limit queues of its own";
}

TEST_F(LiveJobsTest, SecondQueueOvertakesElsewhereButNotOnKraken) {
    for (const char* code : {"BNF", "KRS"}) {
        const bool single = std::string(code) == "KRS";
        const SymbolInfo s = sym(code, "XBTUSD");
        std::mutex m;
        std::vector<std::string> order;
        auto push = [&](const char* what) {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(what);
        };
        Gate hold;
        acc->run(s, "BUY лимит 1 @ 10", [&](Venue*) { hold.wait(); push("main"); }, false);
        acc->run(s, "Снять все заявки", [&](Venue*) { push("aux"); }, true);
        ASSERT_TRUE(hold.arrived());
        if (!single) {
            ASSERT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> l(m);
                return !order.empty();
            }));
        }
        hold.open();
        ASSERT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(m); return order.size() == 2; }));
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, (single ? std::vector<std::string>{"main", "aux"} : std::vector<std::string>{"aux", "main"}))
            << code;
    }
}

// Each case: a job held on the queue first (leaving garbage in the thread's
// request statistics and taking waitMs), then the job under test, which sets
// its statistics and takes callMs.
TEST_F(LiveJobsTest, TimingAndSlowAnswerEntries) {
    struct Case {
        std::string label;
        ReqStats st;
        std::int64_t waitMs, callMs;
        std::string timing;   // after "<label>: <label>"
        std::string slow;     // after ": медленный ответ биржи — "; empty: none
    } cases[] = {
        {"BUY лимит 0.5 @ 100", {1, 0, 3, 230, 0, false}, 10, 240,
         " — 250 мс (биржа 240 мс; запросов 1: отправка 3 мс, ответ 230 мс)", ""},
        {"SELL лимит 1 @ 10", {}, 49, 100, " — 149 мс (биржа 100 мс)", ""},
        {"SELL лимит 1 @ 10", {}, 50, 100, " — 150 мс (биржа 100 мс; в очереди 50 мс)", ""},
        {"BUY лимит 2 @ 9", {2, 1, 1, 2, 5, true}, 60, 40,
         " — 100 мс (биржа 40 мс; сокет, запросов 2: отправка 1 мс, ответ 2 мс, новое соединение, подпись 5 мс, "
         "в очереди 60 мс)",
         ""},
        {"BUY лимит 2 @ 9", {0, 0, 0, 0, 4, false}, 0, 10, " — 10 мс (биржа 10 мс)", ""},
        {"BUY лимит 0.5 @ 100", {1, 0, 0, 0, 0, false}, 600, 1200,
         " — 1800 мс (биржа 1200 мс; запросов 1: отправка 0 мс, ответ 0 мс, в очереди 600 мс)",
         "1800 мс: заявка ждала в очереди программы 600 мс (перед ней — другие запросы к этой бирже)"},
        {"BUY по рынку 1", {1, 1, 10, 20, 0, false}, 600, 500,
         " — 1100 мс (биржа 500 мс; запросов 1: отправка 10 мс, ответ 20 мс, новое соединение, в очереди 600 мс)",
         "1100 мс: открывалось новое соединение с биржей"},
        {"BUY лимит 1 @ 10", {0, 0, 0, 0, 300, false}, 100, 1000,
         " — 1100 мс (биржа 1000 мс; подпись 300 мс, в очереди 100 мс)", "1100 мс: долгая подпись заявки (300 мс)"},
        {"BUY лимит 1 @ 10", {1, 0, 5, 1100, 299, false}, 499, 1200,
         " — 1699 мс (биржа 1200 мс; запросов 1: отправка 5 мс, ответ 1100 мс, подпись 299 мс, в очереди 499 мс)",
         "1699 мс: отправлена сразу, ответ биржи шёл 1200 мс — задержка у биржи (на всплесках её движок "
         "тормозит) или на связи до неё (прокси, сеть)"},
        {"BUY лимит 1 @ 10", {0, 0, 0, 0, 0, true}, 0, 1000, " — 1000 мс (биржа 1000 мс; сокет)",
         "1000 мс: отправлена сразу, ответ биржи шёл 1000 мс — задержка у биржи (на всплесках её движок "
         "тормозит) или на связи до неё (прокси, сеть)"},
        {"Отменено заявок: 1", {}, 0, 1000, " — 1000 мс (биржа 1000 мс)", "1000 мс: ответ биржи шёл 1000 мс"},
        {"Отменено заявок: 1", {}, 0, 999, " — 999 мс (биржа 999 мс)", ""},
        {"Плечо 20", {}, 0, 1500, " — 1500 мс (биржа 1500 мс)", ""},
    };
    const SymbolInfo s = sym("BNF");
    const std::string head = symbolLabel(s) + ": ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + c.timing);
        acc = make();
        clearJournal();
        Gate hold;
        acc->run(s, "ожидание", [&](Venue*) {
            hold.wait();
            reqTiming = ReqStats{7, 3, 99, 99, 999, true};
            now += c.waitMs;
        }, false);
        acc->run(s, c.label, [&](Venue* v) {
            ASSERT_NE(v, nullptr);
            if (c.st.requests || c.st.socket || c.st.signMs) reqTiming = c.st;
            now += c.callMs;
        }, false);
        hold.open();
        const JournalEntry e = waitEntry(head + c.label + " — ");
        EXPECT_EQ(e.text, head + c.label + c.timing);
        EXPECT_FALSE(e.error);
        const bool leverage = c.label.rfind("Плечо", 0) == 0;
        EXPECT_EQ(e.quiet, leverage ? 0 : 1) << "only leverage changes count as new";
        EXPECT_EQ(e.key, s.key());
        acc.reset();   // the queues run out: every entry is written

        const std::vector<JournalEntry> slow = startingWith(head + "медленный ответ биржи — ");
        if (c.slow.empty()) {
            EXPECT_TRUE(slow.empty()) << (slow.empty() ? "" : slow[0].text);
        } else {
            ASSERT_EQ(slow.size(), 1u);
            EXPECT_EQ(slow[0].text, head + "медленный ответ биржи — " + c.slow);
            EXPECT_EQ(slow[0].quiet, 1);
            EXPECT_FALSE(slow[0].error);
        }
    }
}

TEST_F(LiveJobsTest, LatencyLogKeepsTheLastThreeAndSkipsLeverage) {
    const SymbolInfo s = sym("BNF");
    for (std::int64_t ms : {10, 20, 30, 40}) acc->addLatency(s, ms);
    EXPECT_EQ(latencies(s), (std::deque<int>{20, 30, 40}));
    acc->addLatency(s, -5);   // a clock set back
    EXPECT_EQ(latencies(s), (std::deque<int>{30, 40, 0}));

    const SymbolInfo t = sym("ASF");
    acc->run(t, "Плечо 20", [&](Venue*) { now += 70; }, false);
    acc->run(t, "BUY лимит 1 @ 10", [&](Venue*) { now += 80; }, false);
    waitEntry(symbolLabel(t) + ": BUY лимит 1 @ 10 — ");
    EXPECT_EQ(latencies(t), (std::deque<int>{80}));
}

TEST_F(LiveJobsTest, BeforeJobSkipsCancelsAndLeverage) {
    std::vector<std::thread::id> calls;
    acc->beforeJob = [&](const SymbolInfo& s) {
        EXPECT_EQ(s.key(), "BNF:BTCUSDT");
        calls.push_back(std::this_thread::get_id());
    };
    struct Case {
        const char* label;
        bool called;
    } cases[] = {
        {"BUY лимит 0.5 @ 100", true},  {"SELL по рынку 1", true},   {"Снять все заявки", true},
        {"Отменено заявок: 3", false},  {"отмена переноса", false},  {"Плечо 20", false},
        {"BUY лимит Плечо", true},      // the prefix only
    };
    const SymbolInfo s = sym("BNF");
    for (const Case& c : cases) {
        const std::size_t before = calls.size();
        acc->run(s, c.label, [](Venue*) {}, false);
        EXPECT_EQ(calls.size() - before, c.called ? 1u : 0u) << c.label;
    }
    for (std::thread::id id : calls) EXPECT_EQ(id, std::this_thread::get_id()) << "on the caller's thread";
    acc.reset();   // nothing queued may call it later
}

TEST_F(LiveJobsTest, FailingJobsWriteTheErrorAndOnlyLimitsKeepIt) {
    struct Case {
        std::string label;
        int kind;   // 0 LiveError, 1 another std exception, 2 not a std exception
        std::string entry;
        bool keeps;
    } cases[] = {
        {"BUY лимит 0.5 @ 100", 0, "ОШИБКА BNF BTC/USDT: BUY лимит 0.5 @ 100 — insufficient balance", true},
        {"SELL лимит 1 @ 10", 1, "ОШИБКА BNF BTC/USDT: SELL лимит 1 @ 10 — insufficient balance", true},
        {"Отменено заявок: 1", 0, "ОШИБКА BNF BTC/USDT: Отменено заявок: 1 — insufficient balance", false},
        {"BUY по рынку 1", 1, "ОШИБКА BNF BTC/USDT: BUY по рынку 1 — insufficient balance", false},
        {"BUY лимит 2 @ 9", 2, "", false},
    };
    const SymbolInfo s = sym("BNF");
    ASSERT_EQ(symbolLabel(s), "BNF BTC/USDT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        acc = make();
        clearJournal();
        std::atomic<int> changes{0};
        acc->changed = [&] { ++changes; };
        now += 1000;
        acc->run(s, c.label, [&](Venue*) {
            if (c.kind == 0) throw LiveError("insufficient balance");
            if (c.kind == 1) throw std::runtime_error("insufficient balance");
            throw 42;
        }, false);
        std::atomic<bool> after{false};
        acc->run(s, "после", [&](Venue*) { after = true; }, false);
        ASSERT_TRUE(eventually([&] { return after.load(); })) << "the queue goes on";
        {
            std::lock_guard<std::recursive_mutex> lock(acc->mu);
            auto it = acc->lastErrorByKey.find(s.key());
            ASSERT_EQ(it != acc->lastErrorByKey.end(), c.keeps);
            if (c.keeps) {
                EXPECT_EQ(it->second.text, "insufficient balance");
                EXPECT_EQ(it->second.ms, now.load());
            }
        }
        acc.reset();
        EXPECT_EQ(changes.load(), 2) << "after the failed job too";
        const std::vector<JournalEntry> errors = startingWith("ОШИБКА ");
        if (c.entry.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].text, c.entry);
            EXPECT_TRUE(errors[0].error);
            EXPECT_FALSE(errors[0].quiet);
            EXPECT_EQ(errors[0].key, s.key());
        }
        EXPECT_TRUE(startingWith(symbolLabel(s) + ": " + c.label + " — ").empty()) << "no timing entry";
    }
}

TEST_F(LiveJobsTest, AConnectorThatFailsIsTriedAgainAfterAMinute) {
    const SymbolInfo bnf = sym("BNF"), bns = sym("BNS");
    const std::string connect = "Подключение Binance: Binance: нет ключей";
    failing = true;
    acc->run(bnf, "BUY лимит 0.5 @ 100", [](Venue*) { ADD_FAILURE() << "ran without a connector"; }, false);
    acc->run(bns, "SELL по рынку 1", [](Venue*) { ADD_FAILURE() << "ran without a connector"; }, false);
    waitEntry("ОШИБКА " + symbolLabel(bns) + ": SELL по рынку 1 — Binance: нет ключей");
    EXPECT_EQ(startingWith("ОШИБКА " + symbolLabel(bnf) + ": BUY лимит 0.5 @ 100 — Binance: нет ключей").size(), 1u);
    std::vector<JournalEntry> c = startingWith("Подключение ");
    ASSERT_EQ(c.size(), 1u) << "one entry per attempt, one attempt per minute";
    EXPECT_EQ(c[0].text, connect);
    EXPECT_TRUE(c[0].error);
    EXPECT_FALSE(c[0].quiet);
    EXPECT_EQ(c[0].key, "");
    EXPECT_EQ(made.load(), 1);

    failing = false;
    now += 59'999;
    EXPECT_THROW(acc->venue(mkt("BNS")), LiveError);
    EXPECT_EQ(made.load(), 1) << "the failure holds for 60 s";
    now += 1;
    Venue* v = acc->venue(mkt("BNS"));
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(acc->venue(mkt("BNF")), v) << "one connector per key row";
    EXPECT_EQ(made.load(), 2);

    // dropVenue forgets a failure: the next lookup builds at once.
    makeNull = true;
    acc->dropVenue(mkt("BNF"));
    try {
        acc->venue(mkt("BNF"));
        ADD_FAILURE() << "a maker that gives nothing is a failure";
    } catch (const LiveError& e) {
        EXPECT_EQ(std::string(e.what()), "Binance: торговля недоступна");
    }
    EXPECT_EQ(startingWith("Подключение ").size(), 2u);
    makeNull = false;
    acc->dropVenue(mkt("BNS"));
    EXPECT_NE(acc->venue(mkt("BNF")), nullptr);
    EXPECT_EQ(made.load(), 4);

    for (Exch bad : {Exch(-1), Exch(marketCount), Exch(1000)}) {
        try {
            acc->venue(bad);
            ADD_FAILURE() << bad;
        } catch (const LiveError& e) {
            EXPECT_EQ(std::string(e.what()), "биржа без боевого режима");
        }
        acc->dropVenue(bad);   // nothing to do
    }
}

TEST_F(LiveJobsTest, DropVenueEmptiesThePictureWhileARunningJobKeepsItsConnector) {
    const SymbolInfo bnf = sym("BNF"), bns = sym("BNS"), asf = sym("ASF");
    {
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        for (const SymbolInfo* s : {&bnf, &bns, &asf}) {
            acc->ordersByKey[s->key()] = {UOrder{"1", true, 100, 1}};
            AccPos p;
            p.qty = 1;
            p.valid = true;
            acc->posByKey[s->key()] = p;
        }
        acc->ordersByKey["BNFX:Y"] = {};   // not of the market, though it starts alike
    }
    Venue* first = acc->venue(mkt("BNF"));
    Gate hold;
    std::atomic<bool> done{false};
    acc->run(bnf, "BUY лимит 1 @ 10", [&](Venue* v) {
        EXPECT_EQ(v, first);
        hold.wait();
        v->openOrders(bnf);   // a freed connector shows here (address sanitizer)
        done = true;
    }, false);
    ASSERT_TRUE(hold.arrived());

    acc->dropVenue(mkt("BNS"));
    {
        std::lock_guard<std::recursive_mutex> lock(acc->mu);
        std::set<std::string> orders, positions;
        for (auto& [k, o] : acc->ordersByKey) orders.insert(k);
        for (auto& [k, p] : acc->posByKey) positions.insert(k);
        EXPECT_EQ(orders, (std::set<std::string>{"ASF:BTCUSDT", "BNFX:Y"}));
        EXPECT_EQ(positions, (std::set<std::string>{"ASF:BTCUSDT"}));
    }
    Venue* second = acc->venue(mkt("BNF"));
    EXPECT_NE(second, first) << "a new connector after the drop";
    EXPECT_EQ(made.load(), 2);

    // Ten minutes on, the next drop lets the first one go, but the job still
    // holds it.
    now += 600'001;
    acc->dropVenue(mkt("BNF"));
    EXPECT_EQ(gone.load(), 0);
    hold.open();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    ASSERT_TRUE(eventually([&] { return gone.load() == 1; })) << "freed when the job let go";
    now += 600'001;
    acc->dropVenue(mkt("BNF"));
    EXPECT_EQ(gone.load(), 2) << "the second retired connector goes at the next drop after ten minutes";
}

TEST_F(LiveJobsTest, OrderGoneAndRateLimitTextsInAnyCase) {
    struct Case {
        const char* text;
        bool notFound, rateLimit;
    } cases[] = {
        {"Unknown Order sent.", true, false},
        {"HTTP 400: ORDER NOT FOUND", true, false},
        {"Order does not exist", true, false},
        {"The order not exist", true, false},
        {"Already Canceled", true, false},
        {"ALREADY CANCELLED", true, false},
        {"{\"code\":\"ORDER_NOT_FOUND\"}", true, false},
        {"Order Not Exists", true, false},
        {"code -2011: Unknown", true, false},
        {"Order Is Not Found", true, false},
        {"Not Found Order", true, false},
        {"Rate Limit exceeded", false, true},
        {"Too Many Requests", false, true},
        {"TOO MANY VISITS", false, true},
        {"HTTP 429: slow down", false, true},
        {"Http 418: banned until 1700000000000", false, true},
        {"Way Too Many requests", false, true},
        {"Too Frequent", false, true},
        {"Frequency Limit hit", false, true},
        {"Request Limit reached", false, true},
        {"", false, false},
        {"insufficient balance", false, false},
        {"order found", false, false},
        {"429", false, false},
        {"limit order rejected", false, false},
        {"ЗАЯВКА order not found — снята", true, false},   // other letters stay as they are
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LiveAcc::isNotFound(c.text), c.notFound) << c.text;
        EXPECT_EQ(LiveAcc::isRateLimit(c.text), c.rateLimit) << c.text;
    }
}

TEST_F(LiveJobsTest, ReadRightsWarningOncePerMarketCutAtACharacter) {
    const std::string longText = "Permission denied: " + [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "я";   // two bytes each: byte 120 is inside a letter
        return s;
    }();
    const std::string cut = "Permission denied: " + longText.substr(19, 100);
    const std::string general = "чтение баланса, заявок и истории сделок";
    const std::string kraken =
        "Query Funds, Query Open Orders & Trades, Query Closed Orders & Trades, Access WebSockets API";
    struct Case {
        const char* code;
        std::string text;
        std::string shown;   // empty: no warning
        std::string rights;
    } cases[] = {
        {"BNF", "insufficient balance", "", ""},   // no rights matter, and no warning used up
        {"BNF", longText, cut, general},
        {"BNF", "HTTP 401: Unauthorized", "", ""},   // once per market
        {"BNS", "HTTP 401: Unauthorized", "HTTP 401: Unauthorized", general},
        {"KRS", "EAPI:Invalid API key", "EAPI:Invalid API key", kraken},
        {"BYF", "retCode 10005: No Permission", "retCode 10005: No Permission", general},
        {"OKF", "API key info invalid", "API key info invalid", general},
        {"LTF", "AUTHENTICATION_FAILED", "AUTHENTICATION_FAILED", general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.text);
        clearJournal();
        const SymbolInfo s = sym(c.code);
        {
            std::lock_guard<std::recursive_mutex> lock(acc->mu);   // as the refresh calls it
            acc->checkReadRights(s, c.text);
        }
        const std::vector<JournalEntry> e = entries();
        if (c.shown.empty()) {
            EXPECT_TRUE(e.empty());
            continue;
        }
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].text, "⚠ " + std::string(c.code) + ": у ключа нет прав на чтение (" + c.shown +
                                 ") — включите в настройках ключа на сайте биржи: " + c.rights +
                                 " (право на вывод не включать). Пока позиция и заявки не видны.");
        EXPECT_TRUE(e[0].error);
        EXPECT_FALSE(e[0].quiet);
        EXPECT_EQ(e[0].key, s.key());
    }
}

TEST_F(LiveJobsTest, PauseUntilAnswersOnlyAPauseStillToCome) {
    const Exch m = mkt("BNF");
    EXPECT_EQ(acc->pauseUntil(m), 0);
    struct Case {
        std::int64_t end;
        std::int64_t shown;
    } cases[] = {{startMs + 12'000, startMs + 12'000}, {startMs + 1, startMs + 1}, {startMs, 0}, {startMs - 5, 0}};
    for (const Case& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> lock(acc->mu);
            acc->pauseByExch[m] = c.end;
        }
        EXPECT_EQ(acc->pauseUntil(m), c.shown) << c.end - startMs;
        EXPECT_EQ(acc->pauseUntil(mkt("BNS")), 0) << "per market";
    }
}

// The lookup starts one measurement of the clock at a time, on a thread of
// its own, once ten minutes have passed since the last one.
TEST_F(LiveJobsTest, ClockCheckStartsFromTheLookupOnceAtATime) {
    const Exch m = mkt("BNF");
    ASSERT_FALSE(serverTimeUrl(m).empty());
    // A measurement another test started ends before the transport is replaced.
    ASSERT_TRUE(eventually([] { return !clockCheckBusy.load(); }));
    const std::int64_t savedOffset = clockOffsetMs.load();
    Gate reply;
    std::mutex mm;
    std::set<std::thread::id> threads;
    int gets = 0;
    restHook = [&](const std::string&, const std::string&, const HttpHeaders&, const std::string&,
                   const std::string&) {
        {
            std::lock_guard<std::mutex> lock(mm);
            threads.insert(std::this_thread::get_id());
            ++gets;
        }
        reply.wait();
        return HttpReply{200, "{\"serverTime\":" + std::to_string(systemNowMs()) + "}"};
    };

    clockCheckedAt = startMs - 599'999;   // not yet
    acc->venue(m);
    EXPECT_FALSE(clockCheckBusy.load());

    clockCheckedAt = startMs - 600'000;
    acc->venue(m);
    EXPECT_TRUE(clockCheckBusy.load());
    ASSERT_TRUE(reply.arrived());
    acc->venue(mkt("BNS"));   // one at a time
    acc->venue(mkt("BYF"));
    reply.open();
    ASSERT_TRUE(eventually([] { return !clockCheckBusy.load(); }));
    restHook = nullptr;
    clockOffsetMs = savedOffset;
    std::lock_guard<std::mutex> lock(mm);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(gets, 3) << "one measurement of three requests";
}

}  // namespace
