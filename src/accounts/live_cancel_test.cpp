#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "live_orders_rig.h"
#include "net/clock.h"

namespace live_cancel_tests {

using O = OrdersRig;

bool hasId(const std::vector<UOrder>& list, const std::string& id) {
    for (const UOrder& o : list)
        if (o.id == id) return true;
    return false;
}

TEST(LiveCancel, EmptyListDoesNothingAndAnEmptySelectionOnlyRedraws) {
    O r("BNF");
    r.acc.cancelList(r.sym, {});
    EXPECT_EQ(r.changes, 0);
    r.acc.cancelRange(r.sym, 100, 100, false);   // lo = hi selects nothing
    r.acc.cancelStops(r.sym);
    EXPECT_EQ(r.changes, 2);
    r.acc.cancelLimits(r.sym);
    EXPECT_EQ(r.changes, 2);
    EXPECT_TRUE(r.entries().empty());
    std::lock_guard<std::mutex> lock(r.acc.venueMu);
    EXPECT_TRUE(r.acc.venues.empty());   // nothing asked for the connector
}

TEST(LiveCancel, KeptStopIsForgottenWithoutTheExchange) {
    O r("BNF");
    r.keepStop("local1", false, 95, 1);
    r.acc.cancelList(r.sym, r.listed());
    EXPECT_TRUE(r.listed().empty());
    EXPECT_EQ(r.countText("Отменено заявок: 1"), 1);
    EXPECT_EQ(r.entries().at(0).quiet, 1);
    std::lock_guard<std::mutex> lock(r.acc.venueMu);
    EXPECT_TRUE(r.acc.venues.empty());
}

TEST(LiveCancel, ThreeBybitOrdersGoInParallelAndNotFoundIsSuccess) {
    O r("BYF");
    Gate all;
    std::atomic<int> in{0};
    r.v.onCancel = [&](const SymbolInfo&, const UOrder& o) {
        ++in;
        all.wait();   // opened only once all three are on their way at once
        if (o.id == "b") throw LiveError("Order not found");
    };
    r.seed({O::order("a", true, 99), O::order("b", true, 98), O::order("c", false, 101)}, 0);
    r.keepStop("local1", false, 95, 1);
    r.acc.cancelList(r.sym, r.listed());
    // Off the list at once, before the exchange answered.
    EXPECT_TRUE(r.listed().empty());
    EXPECT_EQ(r.acc.cancelling(r.sym).size(), 3u);
    ASSERT_TRUE(eventually([&] { return in.load() == 3; }));
    all.open();
    ASSERT_TRUE(r.waitFor(r.label() + ": Отменено заявок: 3 — "));
    r.drain();
    const JournalEntry* e = r.find("Отменено заявок: 3 — ");
    EXPECT_EQ(e->error, 0);
    EXPECT_EQ(r.countContaining("Отменено заявок: 1"), 0);   // the kept stop goes unjournalled
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_EQ(r.acc.cancelledIds.size(), 3u);
    EXPECT_TRUE(r.acc.cancellingByKey[r.sym.key()].empty());
}

// A range of ten orders on an exchange that cancels one by one: four
// requests at a time, every order cancelled once.
TEST(LiveCancel, ManyOrdersGoFourAtATime) {
    O r("BNF");
    Gate four;
    std::mutex m;
    int in = 0, most = 0;
    std::vector<std::string> cancelled;
    r.v.onCancel = [&](const SymbolInfo&, const UOrder& o) {
        {
            std::lock_guard<std::mutex> lock(m);
            most = std::max(most, ++in);
        }
        four.wait();   // opened once four are on their way
        std::lock_guard<std::mutex> lock(m);
        --in;
        cancelled.push_back(o.id);
    };
    std::vector<UOrder> list;
    for (int i = 0; i < 10; ++i) list.push_back(O::order(("o" + std::to_string(i)).c_str(), true, 90 + i));
    r.seed(list, 0);
    r.acc.cancelRange(r.sym, 80, 110, false);
    ASSERT_TRUE(four.arrived(4));
    four.open();
    ASSERT_TRUE(r.waitFor(r.label() + ": Отменено заявок: 10 — "));
    r.drain();
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(most, 4);
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, (std::vector<std::string>{"o0", "o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"}));
}

// The ids of cancelled orders no longer pile up for the whole run: once two
// reads of the symbol no longer list the order, its id is forgotten, and its
// going was no fill.
TEST(LiveCancel, CancelledIdIsForgottenAfterTwoReadsWithoutTheOrder) {
    O r("BNF");
    const UOrder a = O::order("a", true, 99), b = O::order("b", true, 98);
    r.v.onCancel = [&r, b](const SymbolInfo&, const UOrder&) { r.setBook({b}); };
    r.seed({a, b}, 0);
    r.acc.cancelList(r.sym, {a});
    r.drain();
    for (int read = 0; read < 2; ++read) ASSERT_TRUE(r.acc.refreshNow(r.sym, true, true));
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_EQ(r.acc.cancelledIds.count("a"), 0u);
    EXPECT_EQ(r.acc.cancelledIds.size(), 0u);
    EXPECT_EQ(r.countContaining("исполнено"), 0);
    EXPECT_TRUE(hasId(r.acc.ordersByKey[r.sym.key()], "b"));
}

TEST(LiveCancel, TwoKrakenCancelsWhileTheQueueIsBusyGoInOneRequest) {
    O r("KRS");
    r.seed({O::order("a", true, 99), O::order("b", true, 98)}, 0);
    Gate busy;
    r.holdMain(busy);
    r.acc.cancelList(r.sym, {O::order("a", true, 99)});
    r.acc.cancelList(r.sym, {O::order("b", true, 98)});
    r.setBook({});
    busy.open();
    ASSERT_TRUE(r.waitFor("KRS BTC/USDT: снято одним запросом: 2"));
    r.drain();
    EXPECT_EQ(r.v.count("cancelList a,b"), 1);
    EXPECT_EQ(r.v.count("cancelList"), 1);
    EXPECT_EQ(r.countContaining("исполнено"), 0);
}

TEST(LiveCancel, InFlightOrderWithoutAnswerIsOnlyFlagged) {
    O r("BNF");
    r.addPend("pending1", true, 99);
    r.acc.cancelList(r.sym, r.listed());
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        ASSERT_EQ(r.acc.pends.size(), 1u);
        EXPECT_TRUE(r.acc.pends[0].cancelWanted);
        EXPECT_EQ(r.acc.cancellingByKey[r.sym.key()].size(), 1u);
    }
    r.drain();
    EXPECT_TRUE(r.v.calls().empty());
    EXPECT_TRUE(r.entries().empty());
}

TEST(LiveCancel, AnsweredInFlightOrderIsCancelledByTheAnswersId) {
    O r("BNF");
    r.addPend("pending1", true, 99, r.now - 10, "77");
    r.acc.cancelList(r.sym, r.listed());
    ASSERT_TRUE(r.waitFor("BNF BTC/USDT: Отменено заявок: 1 (по номеру из ответа) — 0 мс (биржа 0 мс)"));
    r.drain();
    EXPECT_EQ(r.v.count("cancel 77"), 1);
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_TRUE(r.acc.pends.empty());
    EXPECT_TRUE(r.acc.cancelledIds.count("77"));
}

// A refused cancel: the error at once; 3000 ms later the exchange is asked
// again and the order, when still there, cancelled once more.
TEST(LiveCancel, RefusedCancelIsLookedUpAgainAfterThreeSeconds) {
    for (bool still : {true, false}) {
        SCOPED_TRACE(still);
        O r("BNF");
        std::atomic<bool> refuse{true};
        r.v.onCancel = [&](const SymbolInfo&, const UOrder&) {
            if (refuse) throw LiveError("busy");
        };
        const UOrder a = O::order("a", true, 99);
        r.seed({a}, 0);
        r.acc.cancelList(r.sym, {a});
        ASSERT_TRUE(r.waitFor("ОШИБКА BNF BTC/USDT: Отменено заявок: 1 — busy"));
        r.drain();
        EXPECT_EQ(r.find("ОШИБКА BNF BTC/USDT: Отменено заявок: 1 — busy")->error, 1);
        {
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            EXPECT_FALSE(r.acc.cancelledIds.count("a"));
            EXPECT_FALSE(r.acc.cancelSentAt.count("a"));
            EXPECT_TRUE(r.acc.failedCancels[r.sym.key()].count("a"));
        }
        EXPECT_TRUE(hasId(r.listed(), "a"));   // listed again while the exchange shows it
        refuse = false;
        if (!still) r.setBook({});
        r.advance(3000);
        if (still) {
            ASSERT_TRUE(r.waitFor("BNF BTC/USDT: заявка осталась на бирже после неудачного снятия — снята повторно (1)"));
            EXPECT_EQ(r.v.count("cancelList a"), 1);
        } else {
            ASSERT_TRUE(r.waitFor("BNF BTC/USDT: проверка после неудачного снятия — заявки на бирже нет"));
            EXPECT_EQ(r.v.count("cancelList"), 0);
        }
    }
}

// An order whose cancel failed may fill later: it must then read as a fill,
// on every cancel route.
TEST(LiveCancel, OrderWhoseCancelFailedReadsAsAFillWhenItFillsLater) {
    struct Case {
        const char* market;
        bool all;   // cancelAll instead of cancelList
    };
    for (const Case c : {Case{"BNF", false}, Case{"KRS", false}, Case{"BNF", true}}) {
        SCOPED_TRACE(std::string(c.market) + (c.all ? " all" : ""));
        O r(c.market);
        r.v.onCancel = [](const SymbolInfo&, const UOrder&) { throw LiveError("rejected"); };
        r.v.onCancelAll = [](const SymbolInfo&) { throw LiveError("rejected"); };
        const UOrder a = O::order("a", false, 101);
        r.seed({a}, 1);
        if (c.all)
            r.acc.cancelAll(r.sym);
        else
            r.acc.cancelList(r.sym, {a});
        ASSERT_TRUE(r.waitFor("— rejected"));
        r.drain();
        EXPECT_TRUE(hasId(r.listed(), "a"));
        // The sell fills: gone from the book, the long is flat.
        r.setBook({});
        r.setQty(0);
        ASSERT_TRUE(r.acc.refreshNow(r.sym, true, true));
        EXPECT_EQ(r.countText(r.label() + ": исполнено SELL лимит 1 @ 101"), 1) << r.dump();
    }
}

TEST(LiveCancel, OfParallelCancelsOnlyTheRefusedOneIsUnmarked) {
    O r("BNF");
    r.v.onCancel = [](const SymbolInfo&, const UOrder& o) {
        if (o.id == "b") throw LiveError("rejected");
    };
    r.seed({O::order("a", true, 99), O::order("b", true, 98)}, 0);
    r.acc.cancelList(r.sym, r.listed());
    ASSERT_TRUE(r.waitFor("ОШИБКА BNF BTC/USDT: Отменено заявок: 2 — rejected"));
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_TRUE(r.acc.cancelledIds.count("a"));
    EXPECT_FALSE(r.acc.cancelledIds.count("b"));
}

// An in-flight order whose cancel was asked shows up in a read and is
// cancelled from there; when that cancel fails the order rests on, unmarked.
TEST(LiveCancel, OrderFoundByTheReadWhoseCancelFailsIsUnmarked) {
    O r("BNF");
    r.v.onCancel = [](const SymbolInfo&, const UOrder&) { throw LiveError("rejected"); };
    r.seed({}, 0);
    r.addPend("pending1", true, 99, r.now - 10);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.pends[0].cancelWanted = true;
    }
    r.setBook({O::order("n1", true, 99)});
    ASSERT_TRUE(r.acc.refreshNow(r.sym, true, true));
    ASSERT_TRUE(r.waitFor("BNF BTC/USDT: Отменено заявок: 1 (найдены при чтении)"));
    EXPECT_EQ(r.v.count("cancel n1"), 1);
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_FALSE(r.acc.cancelledIds.count("n1"));
    EXPECT_FALSE(r.acc.cancelSentAt.count("n1"));
}

TEST(LiveCancel, SpotStopCancelReleasesTheKeptTakesOnceNoStopIsLeft) {
    struct Case {
        const char* name;
        bool stopLeft;
        bool stopsUnread;   // the read's stop list failed
    };
    const Case cases[] = {
        {"no stop left", false, false},
        {"a stop left", true, false},
        {"the stops unread", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        O r("BNS");
        const UOrder stop = O::order("s1", false, 90, 1, true);
        r.seed({stop}, 1);
        r.keepTake("take1", false, 110, 1);
        r.acc.cancelList(r.sym, {stop});
        r.drain();
        if (c.stopLeft) r.setBook({O::order("s2", false, 89, 1, true)});
        else r.setBook({});
        if (c.stopsUnread) r.v.onStopsMissing = [](const SymbolInfo&) { return std::string("Bybit 10016: busy"); };
        r.advance(400);
        r.settleTimers();
        if (!c.stopLeft && !c.stopsUnread) {
            EXPECT_EQ(r.countText("BNS BTC/USDT: стопа нет — заявка на закрытие @ 110 на биржу"), 1);
            EXPECT_EQ(r.v.count("limit SELL 1 @ 110"), 1);
        } else {
            EXPECT_EQ(r.v.count("limit"), 0);
            std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
            EXPECT_EQ(r.acc.keptTakes.size(), 1u);
        }
    }
}

TEST(LiveCancel, RangeTakesLoAndLeavesHi) {
    O r("BNF");
    r.seed({O::order("lo", true, 100), O::order("mid", true, 101), O::order("hi", true, 102),
            O::order("st", true, 101, 1, true)},
           0);
    Gate hold;
    r.holdMain(hold);
    r.acc.cancelRange(r.sym, 101, 102, true);   // stops only
    std::vector<UOrder> left = r.listed();
    EXPECT_FALSE(hasId(left, "st"));
    EXPECT_TRUE(hasId(left, "mid"));
    r.acc.cancelRange(r.sym, 100, 102, false);
    left = r.listed();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "hi");
    hold.open();
    r.drain();
}

TEST(LiveCancel, CancelStopsWithoutAStopStillForgetsTheStopLoss) {
    O r("BNF");
    r.seed({O::order("a", true, 99)}, 1);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.slPriceByKey[r.sym.key()] = 90;
        r.acc.slWholeByKey[r.sym.key()] = true;
    }
    r.acc.cancelStops(r.sym);
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_FALSE(r.acc.slPriceByKey.count(r.sym.key()));
    EXPECT_FALSE(r.acc.slWholeByKey.count(r.sym.key()));
    EXPECT_EQ(r.acc.ordersByKey[r.sym.key()].size(), 1u);
}

TEST(LiveCancel, CancelAllClearsEverythingAtOnceAndSendsOneRequest) {
    O r("BNF");
    r.v.onCancelAll = [](const SymbolInfo&) {};
    r.seed({O::order("a", true, 99), O::order("b", false, 101)}, 0);
    r.keepStop("local1", false, 95, 1);
    r.keepTake("take2", false, 110, 1);
    r.addPend("pending3", true, 98);
    Gate hold;
    r.acc.auxWorkerFor(r.sym.market)->post([&] { hold.wait(); });
    r.acc.cancelAll(r.sym);
    EXPECT_TRUE(r.listed().empty());
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_TRUE(r.acc.pends.at(0).cancelWanted);
        EXPECT_TRUE(r.acc.cancelledIds.count("a") && r.acc.cancelledIds.count("b"));
    }
    r.setBook({});
    hold.open();
    ASSERT_TRUE(r.waitFor("BNF BTC/USDT: Заявки BNF BTC/USDT сняты — "));
    r.drain();
    EXPECT_EQ(r.v.count("cancelAll"), 1);
    EXPECT_EQ(r.v.count("cancel "), 0);
    EXPECT_EQ(r.countContaining("исполнено"), 0);
}

TEST(LiveCancel, CancelLimitsWithOnlyStopsQueuesNothing) {
    O r("BNF");
    r.seed({O::order("s", false, 90, 1, true)}, 0);
    r.acc.cancelLimits(r.sym);
    r.drain();
    EXPECT_EQ(r.v.count("cancel"), 0);
    EXPECT_EQ(r.listed().size(), 1u);
}

}  // namespace live_cancel_tests
