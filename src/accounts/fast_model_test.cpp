/*
 * Drives the shared fast model as the private streams and the live account would, and compares
 * what the readers return with what the writers put in. The fixture resets every market, pins the
 * clock and collects log lines, so a test moves time by adding to `now` and can count exact
 * milliseconds. In most tests `list` first makes a symbol's order list complete through
 * `reconcile`, because order reports are kept only for a listed symbol. State without a reader is
 * checked in the slots under `mu`. The last test runs writers, a reader and the change hook
 * together.
 */
#include "accounts/fast_model.h"

#include <gtest/gtest.h>

#include "order_rows.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// The result indexes the model's per-market arrays, so the code must be one that parseMarket
// knows; a refusal is not checked here.
Exch exch(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}


// The model is one object for the test program: each test starts its market
// clean, usable, on a pinned clock, and leaves it clean.
class FastModelTest : public ::testing::Test {
protected:
    FastModel& f = fastModel();
    Exch m = exch("BNF");
    // Atomic because the model's clock reads it from the writer and reader threads of the last
    // test.
    std::atomic<std::int64_t> now{1'700'000'000'000};
    std::vector<std::string> logged;

    void SetUp() override {
        clean();
        f.clock = [this] { return now.load(); };
        f.onLog = [this](const std::string& t) { logged.push_back(t); };
        // Must follow clean(), which turns every flag off. Markets not named here stay unusable
        // for the whole test.
        for (Exch e : {m, exch("BNS"), exch("HLF"), exch("BXS")}) f.streamUp[e] = f.ordersOk[e] = f.positionsOk[e] = true;
    }
    // The hooks hold `this` and the model outlives the fixture, so they have to be taken out here.
    // The change listener is not: a test that sets one clears it itself.
    void TearDown() override {
        clean();
        f.clock = nullptr;
        f.onLog = nullptr;
        f.onDeal = nullptr;
    }
    void clean() {
        for (Exch e = 0; e < marketCount; ++e) {
            {
                // Slots and mismatch counts belong to `mu`; the flags below are atomic and are
                // written after it is released.
                std::lock_guard<std::mutex> lock(f.mu);
                f.slots[e] = FastSlot{};
                f.mismatches[e] = 0;
            }
            for (FastFlags* x : {&f.disabled, &f.streamUp, &f.ordersOk, &f.positionsOk, &f.silent, &f.silentNotice})
                (*x)[e] = false;
        }
    }
    // The symbol's list made complete by a REST read (the socket held nothing).
    void list(const std::string& symbol, const std::vector<UOrder>& rest = {}) { f.reconcile(m, symbol, rest, now); }
    std::vector<UOrder> recent(const std::string& symbol, bool* ok = nullptr) {
        std::vector<UOrder> out;
        const bool r = f.hasRecent(m, symbol, out);
        if (ok) *ok = r;
        return out;
    }
};

// An acknowledged order the socket has not shown makes hasRecent refuse the list from 1500 ms
// until 30000 ms after the send. A report of that id ends the doubt early.
TEST_F(FastModelTest, OwnSendHoldsTheListBackUntilTheSocketReportsIt) {
    list("BTCUSDT");
    f.expectOrder(m, "BTCUSDT", "7");
    bool ok = false;
    recent("BTCUSDT", &ok);
    EXPECT_TRUE(ok);   // younger than 1500 ms
    now += 1500;
    recent("BTCUSDT", &ok);
    EXPECT_FALSE(ok);
    f.setOrder(m, "BTCUSDT", "7", true, 100, 1);
    EXPECT_EQ(idsOf(recent("BTCUSDT", &ok)), std::vector<std::string>{"7"});
    EXPECT_TRUE(ok);

    // Never reported: the list is trusted again once the send is 30 s old.
    f.expectOrder(m, "BTCUSDT", "8");
    now += 29999;
    recent("BTCUSDT", &ok);
    EXPECT_FALSE(ok);
    // 29999 + 1 reaches fastSentGiveUpMs exactly, so the limit itself already counts as given up.
    now += 1;
    recent("BTCUSDT", &ok);
    EXPECT_TRUE(ok);
}

// Three sends that must leave nothing in `sent`: a symbol without a complete list, an id the list
// already holds, and an empty id. A kept entry would put the list in doubt for no reason.
TEST_F(FastModelTest, ExpectOrderNeedsAListedSymbolAndAnUnknownId) {
    f.expectOrder(m, "BTCUSDT", "1");   // not listed
    list("BTCUSDT", {orderRow("2", true, 100, 1)});
    f.expectOrder(m, "BTCUSDT", "2");   // already held
    f.expectOrder(m, "BTCUSDT", "");
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_TRUE(f.slots[m].sent.empty());
}

TEST_F(FastModelTest, MismatchesAreLoggedAndTwoInARowSilenceTheSocket) {
    list("BTCUSDT");
    f.setOrder(m, "BTCUSDT", "1", true, 100, 1);
    f.setOrder(m, "BTCUSDT", "2", true, 99, 1);
    // Past fastYoungOrderMs; a younger order would be put down to a REST list that had not caught
    // up and would be no mismatch.
    now += 5000;   // no longer young
    f.reconcile(m, "BTCUSDT", {orderRow("1", true, 100, 1)}, now);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "Быстрая модель BNF: расхождение — BTCUSDT: заявок по сокету 2, на бирже 1 (взято с биржи)");
    EXPECT_FALSE(f.silent[m]);
    EXPECT_EQ(idsOf(recent("BTCUSDT")), std::vector<std::string>{"1"});

    // The list adopted above holds only order 1, so this makes 2 against 1 again: the second
    // mismatch in a row. It adds the discrepancy and the silence notice, taking the log from 1
    // line to 3.
    f.setOrder(m, "BTCUSDT", "3", false, 101, 1);
    now += 5000;
    f.reconcile(m, "BTCUSDT", {orderRow("1", true, 100, 1)}, now);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2],
              "Быстрая модель BNF: сокет не сообщает изменения — заявки и позиции берутся запросами к бирже до его "
              "первого сообщения или переподключения");
    EXPECT_TRUE(f.silent[m]);
    EXPECT_FALSE(f.usable(m));

    // A third one logs the discrepancy only; an equal list counts back to 0.
    f.silent[m] = false;
    f.setOrder(m, "BTCUSDT", "4", false, 101, 1);
    now += 5000;
    f.reconcile(m, "BTCUSDT", {orderRow("1", true, 100, 1)}, now);
    EXPECT_EQ(logged.size(), 5u);   // silent again: the notice once more after it was cleared
    f.silent[m] = false;
    // The previous call adopted the REST list, so both sides now hold order 1 alone. Equal counts
    // log nothing and bring the mismatch count back to 0.
    f.reconcile(m, "BTCUSDT", {orderRow("1", true, 100, 1)}, now);
    EXPECT_EQ(logged.size(), 5u);
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_EQ(f.mismatches[m], 0);
}

// An own order that the socket has missed for 1500 ms weighs as two mismatches, so a single
// comparison of 0 against 1 is enough to silence the socket.
TEST_F(FastModelTest, AnOwnOrderMissedBySocketIsNamedOnlyWithACountMismatch) {
    list("BTCUSDT");
    f.expectOrder(m, "BTCUSDT", "9");
    now += 1500;
    f.reconcile(m, "BTCUSDT", {orderRow("9", true, 100, 1)}, now);
    ASSERT_EQ(logged.size(), 2u);   // counted twice: silent at once
    EXPECT_EQ(logged[0], "Быстрая модель BNF: расхождение — BTCUSDT: заявок по сокету 0, на бирже 1 — своя заявка не "
                         "пришла по сокету (взято с биржи)");
    {
        std::lock_guard<std::mutex> lock(f.mu);
        EXPECT_EQ(f.mismatches[m], 2);
    }
    // Counts equal: the missed send is not reported.
    f.expectOrder(m, "BTCUSDT", "10");
    // The socket side now holds 9 and 11, the REST list 9 and 10. The counts are 2 and 2, so
    // neither the differing ids nor the unseen send 10 is logged.
    f.setOrder(m, "BTCUSDT", "11", true, 100, 1);
    now += 5000;
    f.reconcile(m, "BTCUSDT", {orderRow("9", true, 100, 1), orderRow("10", true, 100, 1)}, now);
    EXPECT_EQ(logged.size(), 2u);   // equal counts: nothing logged
}

TEST_F(FastModelTest, YoungSocketOrderSurvivesARestListWithoutIt) {
    list("BTCUSDT", {orderRow("s", false, 120, 1, true)});
    f.setOrder(m, "BTCUSDT", "new", true, 100, 1);
    now += 2999;
    // The order was reported at T, this list's read began at T + 1 and the clock stands at T +
    // 2999. The order is under 3000 ms old, so it is kept and its absence is not logged. 10
    // seconds later the same list removes it.
    f.reconcile(m, "BTCUSDT", {orderRow("s", false, 120, 1, true)}, now - 2999 + 1);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(idsOf(recent("BTCUSDT")), (std::vector<std::string>{"new", "s"}));   // orders, then stops
    now += 10000;
    f.reconcile(m, "BTCUSDT", {orderRow("s", false, 120, 1, true)}, now);
    EXPECT_EQ(idsOf(recent("BTCUSDT")), std::vector<std::string>{"s"});
}

// A report that cannot be stored faithfully takes away the symbol's `listedAt`, which sends
// readers to REST, but leaves the rows held. A stop's end also unlists the symbol, whereas a plain
// order's end is simply applied.
TEST_F(FastModelTest, OrderReportsThatCannotBeKeptUnlistTheSymbol) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::string id;
        double price, qty;
        bool listed;
        std::vector<std::string> ids;
    };
    // Each case starts from plain order "a" at price 100 and stop "s". `ids` is what must remain,
    // plain orders first and then stops, the order in which the check below collects them.
    const Case cases[] = {
        {"new order without price", "n", 0, 1, false, {"a", "s"}},
        {"known order without price keeps its own", "a", 0, 2, true, {"a", "s"}},
        {"infinite price", "n", inf, 1, false, {"a", "s"}},
        {"infinite quantity", "n", 100, inf, false, {"a", "s"}},
        {"no quantity", "a", 100, nan, false, {"a", "s"}},
        {"stop filled", "s", 0, 0, false, {"a"}},
        {"stop report with quantity changes nothing", "s", 130, 1, true, {"a", "s"}},
        {"plain order gone", "a", 0, 0, true, {"s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one model, so each starts over. This also clears the flags set in SetUp,
        // hence the next line.
        clean();
        f.streamUp[m] = f.ordersOk[m] = true;
        list("BTCUSDT", {orderRow("a", true, 100, 1), orderRow("s", false, 120, 1, true)});
        f.setOrder(m, "BTCUSDT", c.id, true, c.price, c.qty);
        std::lock_guard<std::mutex> lock(f.mu);
        const FastSlot& s = f.slots[m];
        EXPECT_EQ(s.listedAt.count("BTCUSDT") > 0, c.listed);
        std::vector<std::string> ids;
        // at() throws when the symbol has no entry, so this also demands that the entry outlives
        // both unlisting and the removal of its last order.
        for (const auto& [id, o] : s.orders.at("BTCUSDT")) ids.push_back(id);
        for (const UOrder& o : s.stops.at("BTCUSDT")) ids.push_back(o.id);
        EXPECT_EQ(ids, c.ids);
        if (c.listed && c.id == "a" && c.qty > 0) EXPECT_EQ(s.orders.at("BTCUSDT").at("a").price, 100);
    }
}

// The symbol has to be listed for expectOrder to take the send, and is dropped only afterwards.
// The report then removes the send but stores no order, since a list with a gap must not start
// filling up again.
TEST_F(FastModelTest, ReportOfAnUnlistedSymbolOnlyConfirmsTheSend) {
    list("BTCUSDT");
    f.expectOrder(m, "BTCUSDT", "5");
    f.dropOrders(m, "BTCUSDT");
    f.setOrder(m, "BTCUSDT", "5", true, 100, 1);
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_TRUE(f.slots[m].sent.empty());
    EXPECT_TRUE(f.slots[m].orders["BTCUSDT"].empty());
}

TEST_F(FastModelTest, PositionsAndBalances) {
    const Exch bns = exch("BNS");
    VenuePos p;
    EXPECT_FALSE(f.position(bns, true, "BTCUSDT", "BTC", p));   // never reported
    f.setBalance(bns, "BTC", 0.5);
    ASSERT_TRUE(f.position(bns, true, "BTCUSDT", "BTC", p));
    EXPECT_EQ(p.qty, 0.5);
    EXPECT_TRUE(std::isnan(p.entry));
    f.setBalance(bns, "BTC", -0.1);
    ASSERT_TRUE(f.position(bns, true, "BTCUSDT", "BTC", p));
    EXPECT_EQ(p.qty, 0);
    // Without a base asset there is no balance to look up, so the caller is sent to REST.
    EXPECT_FALSE(f.position(bns, true, "BTCUSDT", "", p));

    EXPECT_FALSE(f.position(m, false, "BTCUSDT", "BTC", p));
    f.silent[m] = true;
    f.setPosition(m, "BTCUSDT", -2, 101);
    EXPECT_FALSE(f.silent[m]);   // a position write says the socket speaks
    ASSERT_TRUE(f.position(m, false, "BTCUSDT", "BTC", p));
    EXPECT_EQ(p.qty, -2);
    EXPECT_EQ(p.entry, 101);
    // The entry passed with a zero quantity is ignored; a flat position reads back as NaN.
    f.setPosition(m, "BTCUSDT", 0, 101);
    ASSERT_TRUE(f.position(m, false, "BTCUSDT", "BTC", p));
    EXPECT_TRUE(std::isnan(p.entry));
    f.positionsOk[m] = false;
    EXPECT_FALSE(f.position(m, false, "BTCUSDT", "BTC", p));
}

// An exchange's "1e999" reads as infinity: it passes a "not above 0" test
// and must not be stored as a position, balance, fill or trade.
TEST_F(FastModelTest, NonFiniteNumbersAreNotStored) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Exch bns = exch("BNS"), hlf = exch("HLF");
    f.setBalance(bns, "BTC", inf);
    f.setBalance(bns, "ETH", nan);
    f.setPosition(m, "BTCUSDT", inf, 100);
    // A finite quantity does not save the report: with an infinite entry the whole position stays
    // unknown.
    f.setPosition(m, "ETHUSDT", 1, inf);
    f.addFill(m, "BTCUSDT", true, inf, 1, 1, 0);
    f.addFill(m, "BTCUSDT", true, 100, inf, 1, 0);
    StreamDeal d;
    d.price = inf;
    d.qty = 1;
    f.addTrade(m, "BTCUSDT", d);
    d.price = 100;
    d.qty = nan;
    f.addTrade(m, "BTCUSDT", d);
    // One bad argument at a time: price, quantity, then the starting quantity.
    f.hlUpdate(hlf, "BTC", 0, true, inf, 1);
    f.hlUpdate(hlf, "BTC", 0, true, 100, inf);
    f.hlUpdate(hlf, "BTC", inf, true, 100, 1);
    VenuePos p;
    EXPECT_FALSE(f.position(bns, true, "BTCUSDT", "BTC", p));
    EXPECT_FALSE(f.position(bns, true, "ETHUSDT", "ETH", p));
    EXPECT_FALSE(f.position(m, false, "BTCUSDT", "BTC", p));
    EXPECT_FALSE(f.position(m, false, "ETHUSDT", "ETH", p));
    EXPECT_FALSE(f.position(hlf, false, "BTC", "BTC", p));
    EXPECT_TRUE(f.fillsOf(m, "BTCUSDT", 0).empty());
    // Taken only now because position() and fillsOf() lock `mu` themselves, and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_TRUE(f.slots[m].deals["BTCUSDT"].empty());
}

TEST_F(FastModelTest, FillsAreCappedDeduplicatedAndStamped) {
    for (int i = 1; i <= 200; ++i) f.addFill(m, "BTCUSDT", true, 100, 1, i, 0.01);
    f.addFill(m, "BTCUSDT", true, 100, 1, 200, 0.01);   // a duplicate
    EXPECT_EQ(f.fillsOf(m, "BTCUSDT", 0).size(), 200u);
    // The 201st fill passes the cap of 200 and the oldest 100 go: 201 - 100 = 101, starting at
    // time 101. Its negative fee is stored as 0.
    f.addFill(m, "BTCUSDT", false, 100, 1, 0, -1);
    const std::vector<FastFill> all = f.fillsOf(m, "BTCUSDT", 0);
    ASSERT_EQ(all.size(), 101u);
    EXPECT_EQ(all.front().ms, 101);
    EXPECT_EQ(all.back().ms, now.load());   // time 0: now
    EXPECT_EQ(all.back().fee, 0);
    EXPECT_EQ(all.back().receivedMs, now.load());
    // The bound is inclusive: times 150 to 200 make 51, and the fill stamped with the current time
    // makes 52.
    EXPECT_EQ(f.fillsOf(m, "BTCUSDT", 150).size(), 52u);
    f.addFill(m, "BTCUSDT", true, 0, 1, 5, 0);
    EXPECT_EQ(f.fillsOf(m, "BTCUSDT", 0).size(), 101u);
}

// `dealsFrom` promises that no later deal is missing, so a trim may raise it but must not turn 0,
// meaning not complete, into a time.
TEST_F(FastModelTest, DealsTrimKeepsDealsFromHonest) {
    auto deal = [](std::int64_t ms, std::string id = {}) {
        StreamDeal d;
        d.ms = ms;
        d.buy = true;
        d.price = 100;
        d.qty = 1;
        d.id = std::move(id);
        return d;
    };
    std::vector<std::string> journal;
    f.onDeal = [&](Exch, const std::string& s, const StreamDeal& d) { journal.push_back(s + " " + std::to_string(d.ms)); };
    // After a reset the list is not complete: trimming must not declare it so.
    for (int i = 2001; i >= 1; --i) f.addTrade(m, "BTCUSDT", deal(i));
    {
        std::lock_guard<std::mutex> lock(f.mu);
        const std::vector<StreamDeal>& list = f.slots[m].deals["BTCUSDT"];
        ASSERT_EQ(list.size(), 1001u);
        EXPECT_EQ(list.front().ms, 1001);   // sorted, the oldest 1000 gone
        EXPECT_EQ(list.back().ms, 2001);
        EXPECT_EQ(f.slots[m].dealsFrom, 0);
    }
    EXPECT_EQ(journal.size(), 2001u);
    // Complete since 5: the trim raises it to the oldest deal kept.
    {
        std::lock_guard<std::mutex> lock(f.mu);
        f.slots[m].deals.clear();
        f.slots[m].dealsFrom = 5;
    }
    for (int i = 1; i <= 2001; ++i) f.addTrade(m, "ETHUSDT", deal(i, "t" + std::to_string(i)));
    // The time differs from the first t2001, so it is the id that marks the repeat.
    f.addTrade(m, "ETHUSDT", deal(3000, "t2001"));   // same trade id: dropped
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_EQ(f.slots[m].deals["ETHUSDT"].size(), 1001u);
    EXPECT_EQ(f.slots[m].dealsFrom, 1001);
}

TEST_F(FastModelTest, HyperliquidFillsBuildThePosition) {
    const Exch hlf = exch("HLF");
    VenuePos p;
    // The fill starts from 0.3, whose entry price the model never learnt, so no average can be
    // formed. The next fill starts from 0, where its own price is the entry.
    f.hlUpdate(hlf, "BTC", 0.3, true, 100, 0.5);   // position unknown and not flat: unusable
    EXPECT_FALSE(f.position(hlf, false, "BTC", "BTC", p));
    f.hlUpdate(hlf, "BTC", 0, true, 100, 0.5);
    // The entry is weighted by quantity: (0.5 * 100 + 0.5 * 110) / 1.0 = 105.
    f.hlUpdate(hlf, "BTC", 0.5, true, 110, 0.5);
    ASSERT_TRUE(f.position(hlf, false, "BTC", "BTC", p));
    EXPECT_DOUBLE_EQ(p.qty, 1.0);
    EXPECT_DOUBLE_EQ(p.entry, 105);
    f.hlUpdate(hlf, "BTC", 1.0, false, 120, 0.4);   // shrank: the entry stays
    ASSERT_TRUE(f.position(hlf, false, "BTC", "BTC", p));
    EXPECT_DOUBLE_EQ(p.entry, 105);
    // 0.6 - 1.6 = -1.0. The old long is gone entirely, so what remains was opened at this fill's
    // price.
    f.hlUpdate(hlf, "BTC", 0.6, false, 90, 1.6);    // reversed: the fill price
    ASSERT_TRUE(f.position(hlf, false, "BTC", "BTC", p));
    EXPECT_DOUBLE_EQ(p.qty, -1.0);
    EXPECT_DOUBLE_EQ(p.entry, 90);
    f.hlUpdate(hlf, "BTC", -1.0, true, 95, 1.0);     // flat
    ASSERT_TRUE(f.position(hlf, false, "BTC", "BTC", p));
    EXPECT_EQ(p.qty, 0);
    EXPECT_TRUE(std::isnan(p.entry));
}

// A reset makes every reader fall back to REST until new reports come. BingX spot in addition
// starts out silent, so its socket orders stay unusable although SetUp turned its flags on.
TEST_F(FastModelTest, ResetForgetsWhatIsKnownAndSilencesBingxSpot) {
    const Exch bxs = exch("BXS");
    list("BTCUSDT");
    f.setPosition(m, "BTCUSDT", 1, 100);
    f.reset(m);
    f.reset(bxs);
    EXPECT_FALSE(f.silent[m]);
    EXPECT_TRUE(f.silent[bxs]);
    EXPECT_FALSE(f.usable(bxs));
    bool ok = true;
    recent("BTCUSDT", &ok);
    EXPECT_FALSE(ok);
    VenuePos p;
    EXPECT_FALSE(f.position(m, false, "BTCUSDT", "BTC", p));
    // The stream's change starts over only when it is a change.
    EXPECT_FALSE(f.setStreamUp(m, true));
    // Listed again because the reset above emptied `listedAt`; otherwise the last check would pass
    // even if setStreamUp forgot nothing.
    list("BTCUSDT");
    EXPECT_TRUE(f.setStreamUp(m, false));
    EXPECT_FALSE(f.streamUp[m]);
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_TRUE(f.slots[m].listedAt.empty());
}

// Writers on several threads, readers, and a change hook that reads the
// model back (the hooks run after the lock is released).
TEST_F(FastModelTest, WritersReadersAndAHookThatCallsBack) {
    std::atomic<int> hookReads{0};
    int owner = 0;
    // The hook takes `mu` through position(), so the test would hang if a writer called it with
    // the lock held.
    f.setListener(&owner, [&](Exch e, const std::string& s) {
        VenuePos p;
        f.position(e, false, s, "BTC", p);
        ++hookReads;
    });
    list("BTCUSDT");
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Odd i adds an order, even i reports quantity 0 for it. The thread number keeps
                // the ids of the three writers apart.
                f.setOrder(m, "BTCUSDT", std::to_string(t * 1000 + i), true, 100, i % 2);
                f.setPosition(m, "BTCUSDT", i, 100);
                // The + 1 avoids time 0, which would be replaced by the current time; distinct
                // times keep the fills from being dropped as duplicates.
                f.addFill(m, "BTCUSDT", true, 100, 1, t * 1000 + i + 1, 0);
                f.clearSilent(m);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            std::vector<UOrder> out;
            f.hasRecent(m, "BTCUSDT", out);
            // `out` may already be stale, or empty if the list was refused, so comparison and
            // adoption run against a list that the writers keep changing.
            f.reconcile(m, "BTCUSDT", out, now);
            f.fillsOf(m, "BTCUSDT", 0);
        }
    });
    for (std::thread& t : threads) t.join();
    // The hook refers to locals of this test, so it must be gone before they are. The writers are
    // joined first, so the count is final.
    f.clearListener(&owner);
    // Of the calls made here only setPosition and addFill reach the hook: 3 threads * 300 rounds *
    // 2 = 1800.
    EXPECT_EQ(hookReads.load(), 3 * 300 * 2);
}

}  // namespace
