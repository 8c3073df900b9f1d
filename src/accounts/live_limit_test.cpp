#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/journal.h"
#include "net/clock.h"
#include "scripted_venue.h"

namespace live_limit_tests {

constexpr std::int64_t startMs = 1'700'000'000'000;

SymbolInfo coin(const char* market, const char* base) {
    SymbolInfo s;
    parseMarket(market, s.market);
    s.base = base;
    s.quote = "USDT";
    s.symbol = s.base + s.quote;
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

UOrder order(const char* id, bool buy, double price, bool stop = false) {
    UOrder o;
    o.id = id;
    o.buy = buy;
    o.price = price;
    o.qty = 1;
    o.stop = stop;
    return o;
}

// One account on a pinned clock whose sleeps return at once, with one
// scripted connector for the Binance row (futures and spot).
class LiveLimit : public ::testing::Test {
protected:
    void SetUp() override {
        journal = std::make_unique<Journal>();
        {
            std::lock_guard<std::mutex> lock(logMu);
            jobLog.clear();
        }
        a = std::make_unique<LiveAcc>(KeyStore{}, LiveAcc::Clock{[n = now] { return n->load(); },
                                                                  [](std::int64_t) {}});
        a->journal = journal.get();
        auto made = std::make_unique<ScriptedVenue>();
        v = made.get();
        a->venueMaker = [made = std::make_shared<std::unique_ptr<ScriptedVenue>>(std::move(made))](
                            const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> { return std::move(*made); };
        auto id = std::make_shared<std::atomic<bool>>(false);
        a->reader.post([this, id] {
            readerThread = std::this_thread::get_id();
            *id = true;
        });
        ASSERT_TRUE(eventually([&] { return id->load(); }));
    }
    void TearDown() override {
        a.reset();
        fastModel().reset(fut.market);
        fastModel().reset(spot.market);
    }

    // From here on the order requests of the jobs are logged apart from the
    // reads that the refresh after each job makes on the reader thread.
    void watch() {
        auto log = [this](std::string line) {
            if (std::this_thread::get_id() == readerThread) return;
            std::lock_guard<std::mutex> lock(logMu);
            jobLog.push_back(std::move(line));
        };
        v->onLimit = [log, f = v->onLimit](const SymbolInfo& s, bool buy, double price, double qty, bool reduce) {
            log(std::string("limit ") + (buy ? "BUY " : "SELL ") + ScriptedVenue::num(qty) + " @ " +
                ScriptedVenue::num(price) + (reduce ? " reduce" : ""));
            return f(s, buy, price, qty, reduce);
        };
        v->onOpenOrders = [log, f = v->onOpenOrders](const SymbolInfo& s) {
            log("openOrders " + s.symbol);
            return f(s);
        };
        v->onCancelList = [log, f = v->onCancel](const SymbolInfo& s, const std::vector<UOrder>& list) {
            std::string ids;
            for (const UOrder& o : list) ids += (ids.empty() ? "" : ",") + o.id;
            log("cancelList " + ids);
            for (const UOrder& o : list) f(s, o);
        };
        v->onCancel = [log, f = v->onCancel](const SymbolInfo& s, const UOrder& o) {
            log("cancel " + o.id);
            f(s, o);
        };
    }
    std::vector<std::string> jobCalls() {
        std::lock_guard<std::mutex> lock(logMu);
        return jobLog;
    }

    // Every job queued so far has run: the queue is first in, first out.
    void drain() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        a->workerFor(fut.market)->post([done] { *done = true; });
        ASSERT_TRUE(eventually([&] { return done->load(); }));
    }
    // Every read queued so far on the reader has run.
    void drainReader() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        a->reader.post([done] { *done = true; });
        ASSERT_TRUE(eventually([&] { return done->load(); }));
    }
    // The account's entries less the pipeline's timing and slow-answer ones.
    std::vector<JournalEntry> entries() {
        std::lock_guard<std::mutex> lock(journal->mu);
        std::vector<JournalEntry> out;
        for (const JournalEntry& e : journal->entries)
            if (e.text.find(" мс (биржа ") == std::string::npos &&
                e.text.find("медленный ответ биржи") == std::string::npos)
                out.push_back(e);
        return out;
    }
    int entriesWith(const std::string& part) {
        int n = 0;
        for (const JournalEntry& e : entries()) n += e.text.find(part) != std::string::npos;
        return n;
    }
    std::vector<LiveAcc::Pend> pends() {
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        return a->pends;
    }
    void wantCancel() {
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        for (LiveAcc::Pend& p : a->pends) p.cancelWanted = true;
    }

    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(startMs);
    std::unique_ptr<Journal> journal;
    std::unique_ptr<LiveAcc> a;
    ScriptedVenue* v = nullptr;
    std::thread::id readerThread;
    std::mutex logMu;
    std::vector<std::string> jobLog;   // logMu
    SymbolInfo fut = coin("BNF", "X");
    SymbolInfo spot = coin("BNS", "X");
};

TEST_F(LiveLimit, NoPriceOrQuantityIsOneErrorAndNothingInFlight) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double price, qty;
    };
    const Case cases[] = {{0, 1}, {-5, 1}, {nan, 1}, {100, nan}, {100, inf}, {100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.price << " x " << c.qty);
        const std::size_t before = entries().size();
        a->limit(fut, true, c.price, c.qty, Reduce::No);
        const std::vector<JournalEntry> after = entries();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().error, 1);
        EXPECT_NE(after.back().text.find("ОШИБКА BNF X/USDT: BUY — нет цены или объёма (цена "), std::string::npos);
        EXPECT_TRUE(pends().empty());
    }
    EXPECT_EQ(entries().front().text,
              "ОШИБКА BNF X/USDT: BUY — нет цены или объёма (цена 0, объём 1); заявка не отправлена");
    drain();
    std::lock_guard<std::mutex> lock(a->venueMu);
    EXPECT_TRUE(a->venues.empty());   // no job ever asked for the connector
}

TEST_F(LiveLimit, MinimumQuantityHasRelativeTolerance) {
    fut.minQty = 1;
    a->limit(fut, false, 100, 0.9999999995, Reduce::No);
    a->limit(fut, false, 100, 0.99, Reduce::No);
    drain();
    EXPECT_EQ(v->count("limit SELL 0.9999999995 @ 100"), 1);
    EXPECT_EQ(v->count("limit"), 1);
    EXPECT_EQ(entriesWith("ОШИБКА BNF X/USDT: SELL 0.99 — меньше минимума биржи: 1 монет"), 1);
}

TEST_F(LiveLimit, StepNoticeOncePerSymbolForTheRun) {
    // The set of warned symbols is the process's: a coin no other test (and
    // no repeat of this one) buys.
    static int repeat = 0;
    const std::string base = "STEP" + std::to_string(++repeat);
    SymbolInfo s = coin("BNS", base.c_str());
    s.step = 1;
    a->limit(s, true, 2, 3, Reduce::No);
    a->limit(s, true, 2, 3, Reduce::No);
    a->limit(coin("BNS", "FINESTEP"), true, 2, 3, Reduce::No);   // step 0.001 x 2: no notice
    drain();
    EXPECT_EQ(entriesWith("монета торгуется шагом"), 1);
    EXPECT_EQ(entriesWith("BNS " + base + "/USDT: монета торгуется шагом 1 (≈ 2 USDT) — если комиссию берут монетой"), 1);
    EXPECT_EQ(v->count("limit BUY 3 @ 2"), 3);   // a notice, not a refusal
}

TEST_F(LiveLimit, SpotCloseUnderSameSideStopIsHeldAsTake) {
    // The exchange holds 5 coins on both markets under a sell stop; the reads
    // after each job find what the cache holds, so they neither settle the
    // record below (the position stays) nor drop the stop from the cache.
    auto book = std::make_shared<std::mutex>();
    auto open = std::make_shared<std::map<std::string, std::vector<UOrder>>>();
    v->onOpenOrders = [book, open](const SymbolInfo& s) {
        std::lock_guard<std::mutex> lock(*book);
        return (*open)[s.key()];
    };
    v->onPosition = [](const SymbolInfo&) {
        VenuePos p;
        p.qty = 5;
        return p;
    };
    auto listed = [&](const SymbolInfo& s, const UOrder& o) {
        {
            std::lock_guard<std::mutex> lock(*book);
            (*open)[s.key()] = {o};
        }
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        a->ordersByKey[s.key()] = {o};
    };
    for (const SymbolInfo& s : {spot, fut}) {
        {
            std::lock_guard<std::recursive_mutex> lock(a->mu);
            a->posByKey[s.key()].qty = 5;
        }
        listed(s, order("st1", false, 80, true));
    }
    // The hook is in place before any thread of the account can call it.
    auto changes = std::make_shared<std::atomic<int>>(0);
    a->changed = [changes] { ++*changes; };
    // The first record of the run is pending1; the take made next is take2.
    a->limit(fut, true, 90, 1, Reduce::No);
    ASSERT_EQ(pends().size(), 1u);
    EXPECT_EQ(pends()[0].order.id, "pending1");
    EXPECT_TRUE(pends()[0].order.pending);
    drain();
    drainReader();   // the read after the job has told its change too
    const int before = changes->load();
    a->limit(spot, false, 110, 5, Reduce::No);
    EXPECT_EQ(changes->load(), before + 1);
    {
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        ASSERT_EQ(a->keptTakes.size(), 1u);
        const KeptOrder& k = a->keptTakes[0];
        EXPECT_EQ(k.key, spot.key());
        EXPECT_EQ(k.order.id, "take2");
        EXPECT_TRUE(k.order.local);
        EXPECT_FALSE(k.order.buy || k.order.stop || k.order.pending);
        EXPECT_EQ(k.order.price, 110);
        EXPECT_EQ(k.order.qty, 5);
    }
    // The program, not some other one, keeps the take.
    EXPECT_EQ(entriesWith("BNS X/USDT: заявка на закрытие @ 110 — у программы (стоп на бирже держит монеты); "
                          "сработает, пока программа открыта"),
              1);
    EXPECT_EQ(pends().size(), 1u);

    // Sent: a futures close under the same stop, a spot buy (adds to the long),
    // a spot close once the stop is on the other side.
    a->limit(fut, false, 110, 5, Reduce::No);
    a->limit(spot, true, 100, 1, Reduce::No);
    listed(spot, order("st2", true, 120, true));
    a->limit(spot, false, 111, 5, Reduce::No);
    drain();
    EXPECT_EQ(v->count("limit"), 4);
    EXPECT_EQ(v->count("limit SELL 5 @ 111"), 1);
    std::lock_guard<std::recursive_mutex> lock(a->mu);
    EXPECT_EQ(a->keptTakes.size(), 1u);
}

TEST_F(LiveLimit, ReduceOnlyIsRememberedOnFuturesOnly) {
    a->limit(fut, false, 100, 1, Reduce::Yes);
    a->limit(fut, true, 90, 2, Reduce::Yes);
    a->limit(fut, true, 91, 2, Reduce::No);
    a->limit(spot, false, 100, 1, Reduce::Yes);
    drain();
    EXPECT_EQ(v->count("limit SELL 1 @ 100 reduce"), 2);
    std::lock_guard<std::recursive_mutex> lock(a->mu);
    ASSERT_EQ(a->reduceSends[fut.key()].size(), 2u);
    EXPECT_FALSE(a->reduceSends[fut.key()][0].buy);
    EXPECT_EQ(a->reduceSends[fut.key()][1].price, 90);
    EXPECT_EQ(a->reduceSends[fut.key()][1].ms, startMs);
    EXPECT_FALSE(a->reduceSends.count(spot.key()));
}

TEST_F(LiveLimit, CancelBeforeTheJobSendsNothing) {
    Gate held;
    a->workerFor(fut.market)->post([&held] { held.wait(); });
    ASSERT_TRUE(held.arrived());
    a->limit(fut, true, 100, 1, Reduce::No);
    {
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        CancelMark m;
        m.order = a->pends.at(0).order;
        a->cancellingByKey[fut.key()].push_back(m);
    }
    wantCancel();
    held.open();
    drain();
    EXPECT_EQ(v->count("limit"), 0);
    EXPECT_TRUE(pends().empty());
    {
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        EXPECT_TRUE(a->cancellingByKey[fut.key()].empty());
    }
    const std::vector<JournalEntry> e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "BNF X/USDT: снята до отправки");
    EXPECT_EQ(e[0].quiet, 1);
}

// A cancel asked while the place request is on the way is carried out when
// the answer comes: by the answer's id, else by finding the new order among
// the exchange's (its side, within 0.6 price steps, an id not known before).
TEST_F(LiveLimit, CancelAskedInFlightIsCarriedOutOnTheAnswer) {
    struct Case {
        const char* name;
        const char* answerId;
        bool cancelByIdFails;
        std::vector<UOrder> open;
        std::vector<std::string> calls;
        std::vector<std::string> quiet;
    };
    // Known before the send (old, sent), 0.7 price steps off (far), the other
    // side, a stop, and the new order 0.5 steps off (n1).
    const std::vector<UOrder> crowd = {order("old", true, 100),  order("far", true, 100.07),
                                       order("sell", false, 100), order("stp", true, 100, true),
                                       order("sent", true, 100),  order("n1", true, 100.05)};
    const Case cases[] = {
        {"by id", "77", false, crowd, {"limit BUY 1 @ 100", "cancel 77"},
         {"BNF X/USDT: снята сразу после постановки (по номеру) — 0 мс"}},
        // The exchange still lists the order known before, and nothing new.
        {"by id fails, nothing new open", "77", true, {order("old", true, 100)},
         {"limit BUY 1 @ 100", "cancel 77", "openOrders XUSDT"},
         {"BNF X/USDT: снятие по номеру не прошло (boom) — ищу в заявках"}},
        {"no id, search", "", false, crowd, {"limit BUY 1 @ 100", "openOrders XUSDT", "cancel n1"},
         {"BNF X/USDT: снята сразу после постановки — 0 мс"}},
        {"by id fails, search", "77", true, crowd,
         {"limit BUY 1 @ 100", "cancel 77", "openOrders XUSDT", "cancel n1"},
         {"BNF X/USDT: снятие по номеру не прошло (boom) — ищу в заявках",
          "BNF X/USDT: снята сразу после постановки — 0 мс"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Gate answer;
        v->onLimit = [&](const SymbolInfo&, bool, double, double, bool) {
            answer.wait();
            return std::string(c.answerId);
        };
        v->onCancel = [&](const SymbolInfo&, const UOrder& o) {
            if (c.cancelByIdFails && o.id == "77") throw LiveError("boom");
        };
        v->onOpenOrders = [&](const SymbolInfo&) { return c.open; };
        {
            // Known before the send: a cached order and an id whose cancel was sent.
            std::lock_guard<std::recursive_mutex> lock(a->mu);
            a->ordersByKey[fut.key()] = {order("old", true, 100)};
            a->cancelSentAt["sent"] = startMs - 1000;
        }
        watch();
        a->limit(fut, true, 100, 1, Reduce::No);
        ASSERT_TRUE(answer.arrived());
        wantCancel();
        answer.open();
        drain();
        drainReader();   // the refresh after the job reads this case's script
        EXPECT_EQ(jobCalls(), c.calls);
        EXPECT_TRUE(pends().empty());
        std::vector<std::string> quiet;
        for (const JournalEntry& e : entries()) {
            EXPECT_EQ(e.quiet, 1) << e.text;
            quiet.push_back(e.text);
        }
        EXPECT_EQ(quiet, c.quiet);
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        // A failed cancel by id is unmarked; one that went through stays marked.
        EXPECT_EQ(a->cancelSentAt.count("77"), std::string(c.answerId) == "77" && !c.cancelByIdFails ? 1u : 0u);
        EXPECT_EQ(a->cancelledIds.count("n1"), c.calls.back() == "cancel n1" ? 1u : 0u);
        EXPECT_EQ(a->cancelSentAt["sent"], startMs - 1000);
    }
}

TEST_F(LiveLimit, MoveAskedBeforeTheAnswerNeedsTheAnswersId) {
    for (const char* id : {"77", ""}) {
        SCOPED_TRACE(id);
        TearDown();
        SetUp();
        Gate answer;
        v->onLimit = [&](const SymbolInfo&, bool, double, double, bool) {
            answer.wait();
            return std::string(id);
        };
        a->limit(fut, true, 100, 1, Reduce::No);
        ASSERT_TRUE(answer.arrived());
        {
            std::lock_guard<std::recursive_mutex> lock(a->mu);
            a->pends.at(0).movePrice = 101;
            a->pends.at(0).moveQty = 2;
        }
        answer.open();
        drain();
        // The move is handed to the amend path only with an id to move by;
        // this connector cannot amend, which the journal says.
        const bool moved = *id != 0;
        EXPECT_EQ(v->count("amend 77 → 101 · 2"), moved ? 1 : 0);
        EXPECT_EQ(entriesWith("BNF X/USDT: изменить не вышло (биржа не меняет заявку) — заявки на старой цене нет"),
                  moved ? 1 : 0);
        EXPECT_EQ(v->count("limit"), 1);
        const std::vector<LiveAcc::Pend> p = pends();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].exchId, id);
        EXPECT_EQ(p[0].ackMs, startMs);
        EXPECT_TRUE(std::isnan(p[0].movePrice));
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        EXPECT_TRUE(a->movesInFlight.empty());
    }
}

// A connector whose orders carry the program's own client ids.
struct ClientIdVenue : ScriptedVenue {
    int made = 0;
    bool hasClientIds() override { return true; }
    std::string newClientId() override { return "c" + std::to_string(++made); }
};

TEST_F(LiveLimit, ClientIdGoesWithItsOwnRequestOnly) {
    auto made = std::make_shared<std::unique_ptr<ClientIdVenue>>(std::make_unique<ClientIdVenue>());
    ClientIdVenue* cv = made->get();
    a->venueMaker = [made](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> { return std::move(*made); };
    std::vector<std::string> seen;   // the worker's only
    cv->onLimit = [&](const SymbolInfo&, bool, double price, double, bool) -> std::string {
        seen.push_back(cv->nextClientId);
        if (price > 100) throw LiveError("price out of band");
        return "5";
    };
    a->limit(fut, true, 100, 1, Reduce::No);
    a->limit(fut, true, 101, 1, Reduce::No);
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(cv->nextClientId.empty());   // cleared after the refusal too
    EXPECT_EQ(cv->lastOrderId, "");          // cleared before each request
    const std::vector<LiveAcc::Pend> p = pends();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].clientId, "c1");
    EXPECT_EQ(p[0].exchId, "5");
}

// Refused for lack of funds: orders cancelled up to 60 s ago may still hold
// the money; they are cancelled and the order goes once more.
TEST_F(LiveLimit, InsufficientFundsRetriesOnceAfterClearingLeftovers) {
    struct Case {
        const char* name;
        const char* refusal;
        std::int64_t sentAgoMs;     // a cancel of "c1" sent then; <0 none
        std::int64_t failedAgoMs;   // a failed cancel of "f1" then; <0 none
        bool secondRefused;
        std::vector<std::string> calls;
        bool resent;
    };
    const std::string place = "limit BUY 1 @ 100";
    const Case cases[] = {
        {"nothing cancelled lately", "insufficient balance", -1, 61000, false, {place}, false},
        {"cancel sent 61 s ago", "insufficient balance", 61000, -1, false, {place}, false},
        {"not about funds", "price out of band", 30000, -1, false, {place}, false},
        {"cancelled 30 s ago still stands", "Insufficient margin", 30000, -1, false,
         {place, "openOrders XUSDT", "cancelList c1", place}, true},
        {"capitals", "INSUFFICIENT FUNDS", -1, 30000, false, {place, "openOrders XUSDT", "cancelList f1", place}, true},
        {"refused again", "insufficient balance", 30000, -1, true,
         {place, "openOrders XUSDT", "cancelList c1", place}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int sends = 0;
        v->onLimit = [&](const SymbolInfo&, bool, double, double, bool) -> std::string {
            if (++sends == 1 || c.secondRefused) throw LiveError(c.refusal);
            return "9";
        };
        v->onOpenOrders = [](const SymbolInfo&) {
            return std::vector<UOrder>{order("c1", false, 120), order("f1", true, 80), order("mine", true, 90)};
        };
        {
            std::lock_guard<std::recursive_mutex> lock(a->mu);
            if (c.sentAgoMs >= 0) a->cancelSentAt["c1"] = startMs - c.sentAgoMs;
            if (c.failedAgoMs >= 0) a->failedCancels[fut.key()]["f1"] = startMs - c.failedAgoMs;
        }
        watch();
        a->limit(fut, true, 100, 1, Reduce::No);
        drain();
        EXPECT_EQ(jobCalls(), c.calls);
        EXPECT_EQ(entriesWith("BNF X/USDT: недостаточно средств — на бирже оставалась снятая заявка (1), снята, "
                              "заявка отправлена снова"),
                  c.resent ? 1 : 0);
        const bool failed = !c.resent || c.secondRefused;
        EXPECT_EQ(entriesWith(std::string("ОШИБКА BNF X/USDT: BUY лимит 1 @ 100 — ") + c.refusal), failed ? 1 : 0);
        EXPECT_EQ(pends().size(), failed ? 0u : 1u);
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        EXPECT_EQ(a->lastErrorByKey[fut.key()].text, failed ? c.refusal : "");
        // Failed cancels older than 60 s are forgotten; one cancelled here is
        // marked as sent instead.
        EXPECT_TRUE(a->failedCancels[fut.key()].empty());
        if (c.failedAgoMs == 30000) {
            EXPECT_EQ(a->cancelSentAt["f1"], startMs);
        }
    }
}

// The answer of a marketable order carried no id: the check finds it among
// the cached orders by side, price and an id unknown before the send.
TEST_F(LiveLimit, MarketableOrderStillRestingIsReported) {
    // What the exchange holds and the cache shows alike (a refresh may copy
    // one into the other meanwhile): the new order shows before the third
    // look; the old one at the same price, known before the send, a sell and a
    // stop match none of the looks.
    struct Book {
        std::mutex m;
        std::vector<UOrder> open = {order("old", true, 100), order("sell", false, 100), order("stp", true, 100, true)};
        std::vector<std::int64_t> sleeps;
    };
    auto book = std::make_shared<Book>();
    LiveAcc* acc = a.get();
    const std::string key = fut.key();
    a->clock.sleep = [book, acc, key](std::int64_t ms) {
        std::lock_guard<std::recursive_mutex> l(acc->mu);
        std::lock_guard<std::mutex> lock(book->m);
        book->sleeps.push_back(ms);
        if (book->sleeps.size() == 3) {
            book->open.push_back(order("n5", true, 100.04));
            acc->ordersByKey[key] = book->open;
        }
    };
    v->onOpenOrders = [book](const SymbolInfo&) {
        std::lock_guard<std::mutex> lock(book->m);
        return book->open;
    };
    {
        std::lock_guard<std::recursive_mutex> lock(a->mu);
        a->ordersByKey[key] = book->open;
    }
    v->onLimit = [](const SymbolInfo&, bool, double, double, bool) { return std::string(); };
    a->nextMarketable = true;
    a->limit(fut, true, 100, 1, Reduce::No);
    EXPECT_FALSE(a->nextMarketable);
    ASSERT_EQ(pends().size(), 1u);
    EXPECT_TRUE(pends()[0].marketable);
    const std::string text = "BNF X/USDT: BUY 1 @ 100 — встала на бирже и не исполнилась (цена ушла) — заявка висит";
    ASSERT_TRUE(eventually([&] { return entriesWith(text) == 1; }));
    std::lock_guard<std::mutex> lock(book->m);
    EXPECT_EQ(book->sleeps, (std::vector<std::int64_t>{1200, 1000, 1000}));   // and no fourth look
}

}  // namespace live_limit_tests
