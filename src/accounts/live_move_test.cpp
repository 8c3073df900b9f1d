#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "accounts/live_acc.h"
#include "live_orders_rig.h"
#include "net/clock.h"

namespace live_move_tests {

using O = OrdersRig;
using Req = Acc::Req;

std::vector<LiveAcc::Pend> pendsOf(O& r) {
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    return r.acc.pends;
}

// Answers a batch with ids "n1", "n2", ... and the given errors.
auto batchAnswer(std::vector<std::string> errs) {
    return [errs](const SymbolInfo&, const std::vector<BatchOrder>& items, std::vector<std::string>& ids,
                  std::vector<std::string>& errors) {
        ids.clear();
        errors.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            ids.push_back("n" + std::to_string(i + 1));
            errors.push_back(i < errs.size() ? errs[i] : "");
        }
    };
}

TEST(LiveLadder, OneItemOnHyperliquidIsALimitAndTwoAreOneBatch) {
    O r("HLF");
    r.v.onPlaceBatch = batchAnswer({});
    int sends = 0;
    r.acc.onSend = [&](const SymbolInfo&, bool, double, int) { ++sends; };
    r.acc.limitMany(r.sym, {Req{true, 99, 1}});
    r.drain();
    EXPECT_EQ(r.v.count("limit BUY 1 @ 99"), 1);
    EXPECT_EQ(sends, 2);   // the ladder's call and the limit's own
    r.acc.limitMany(r.sym, {Req{true, 98, 1}, Req{true, 97, 2}});
    EXPECT_EQ(pendsOf(r).size(), 3u);   // shown at once, in flight
    ASSERT_TRUE(r.waitFor("HLF BTC/USDT: Лесенка 2 заявок одним запросом — "));
    r.drain();
    EXPECT_EQ(r.v.count("placeBatch 1@98,2@97"), 1);
    EXPECT_EQ(r.v.count("limit"), 1);
    EXPECT_EQ(sends, 4);
}

TEST(LiveLadder, FiveItemsElsewhereGoAsFiveLimits) {
    O r("BNF");
    int sends = 0;
    r.acc.onSend = [&](const SymbolInfo&, bool, double, int) { ++sends; };
    std::vector<Req> five;
    for (int i = 0; i < 5; ++i) five.push_back(Req{false, 101.0 + i, 1});
    r.acc.limitMany(r.sym, five);
    r.drain();
    EXPECT_EQ(r.v.count("limit SELL"), 5);
    EXPECT_EQ(r.v.count("placeBatch"), 0);
    EXPECT_EQ(sends, 10);
}

TEST(LiveLadder, RefusedSecondOfThreeIsOneEntryNamingItsPrice) {
    O r("LTF");
    r.v.onPlaceBatch = batchAnswer({"", "price too far", ""});
    r.acc.limitMany(r.sym, {Req{true, 99, 1}, Req{true, 98, 1}, Req{true, 97, 1}});
    ASSERT_TRUE(r.waitFor("ОШИБКА LTF BTC/USDT: BUY лимит 1 @ 98 — price too far"));
    r.drain();
    EXPECT_EQ(r.countContaining("ОШИБКА"), 1);
    EXPECT_EQ(r.acc.lastError(r.sym).text, "price too far");
    const std::vector<LiveAcc::Pend> p = pendsOf(r);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].exchId, "n1");
    EXPECT_EQ(p[1].exchId, "n3");
    EXPECT_EQ(p[1].order.price, 97);
}

// The batch path checks each item as a single limit order does: a price or
// quantity that is not a number above 0, or below the exchange's minimum,
// never reaches the exchange's transaction builder.
TEST(LiveLadder, BadItemsAreRefusedOnTheCallersThreadAndTheRestGoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    O r("HLF");
    r.sym.minQty = 0.5;
    r.v.onPlaceBatch = batchAnswer({});
    r.acc.limitMany(r.sym, {Req{true, 99, 1}, Req{true, nan, 1}, Req{false, 101, 0}, Req{true, 97, -1},
                            Req{true, 96, 0.1}, Req{true, 95, 2}});
    // Refused before anything is queued.
    EXPECT_EQ(r.countText("ОШИБКА HLF BTC/USDT: BUY — нет цены или объёма (цена nan, объём 1); заявка не отправлена"),
              1)
        << r.dump();
    EXPECT_EQ(r.countText("ОШИБКА HLF BTC/USDT: SELL — нет цены или объёма (цена 101, объём 0); заявка не отправлена"),
              1);
    EXPECT_EQ(r.countText("ОШИБКА HLF BTC/USDT: BUY — нет цены или объёма (цена 97, объём -1); заявка не отправлена"),
              1);
    EXPECT_EQ(r.countText("ОШИБКА HLF BTC/USDT: BUY 0.1 — меньше минимума биржи: 0.5 монет"), 1);
    EXPECT_EQ(pendsOf(r).size(), 2u);
    r.drain();
    EXPECT_EQ(r.v.count("placeBatch 1@99,2@95"), 1);
    EXPECT_EQ(r.countContaining("Лесенка 2 заявок одним запросом"), 1);
    // Nothing good left: nothing queued.
    r.acc.limitMany(r.sym, {Req{true, nan, 1}, Req{true, 0, 1}});
    r.drain();
    EXPECT_EQ(r.v.count("placeBatch"), 1);
}

TEST(LiveLadder, ShortOrFailedBatchAnswersLeaveAConsistentAccount) {
    O r("HLF");
    r.v.onPlaceBatch = [](const SymbolInfo&, const std::vector<BatchOrder>&, std::vector<std::string>& ids,
                          std::vector<std::string>& errors) {
        ids = {"n1"};
        errors = {""};
    };
    r.acc.limitMany(r.sym, {Req{true, 99, 1}, Req{true, 98, 1}});
    ASSERT_TRUE(r.waitFor("ОШИБКА HLF BTC/USDT: BUY лимит 1 @ 98 — биржа не ответила по этой заявке"));
    r.drain();
    ASSERT_EQ(pendsOf(r).size(), 1u);
    EXPECT_EQ(pendsOf(r)[0].exchId, "n1");

    r.v.onPlaceBatch = [](const SymbolInfo&, const std::vector<BatchOrder>&, std::vector<std::string>&,
                          std::vector<std::string>&) { throw LiveError("signer gone"); };
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.pends.clear();
    }
    r.acc.limitMany(r.sym, {Req{true, 99, 1}, Req{true, 98, 1}});
    ASSERT_TRUE(r.waitFor("ОШИБКА HLF BTC/USDT: Лесенка 2 заявок одним запросом — signer gone"));
    r.drain();
    EXPECT_TRUE(pendsOf(r).empty());
}

TEST(LiveLadder, LadderCancelledBeforeItsJobSendsNothing) {
    O r("HLF");
    Gate busy;
    r.holdMain(busy);
    r.acc.limitMany(r.sym, {Req{true, 99, 1}, Req{true, 98, 1}});
    r.acc.cancelList(r.sym, r.listed());
    busy.open();
    r.drain();
    EXPECT_EQ(r.v.count("placeBatch"), 0);
    EXPECT_TRUE(pendsOf(r).empty());
    // Only the pipeline's quiet timing line of the job.
    for (const JournalEntry& e : r.entries()) {
        EXPECT_EQ(e.quiet, 1) << e.text;
        EXPECT_NE(e.text.find(" мс (биржа "), std::string::npos) << e.text;
    }
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_TRUE(r.acc.cancellingByKey[r.sym.key()].empty());
}

TEST(LiveMove, OnBinanceAMoveIsACancelAndANewLimit) {
    O r("BNF");
    r.seed({O::order("5", true, 100)}, 0);
    r.acc.move(r.sym, true, 100, 101, 1, Reduce::No);
    r.drain();
    EXPECT_EQ(r.v.count("cancel 5"), 1);
    EXPECT_EQ(r.v.count("limit BUY 1 @ 101"), 1);
    EXPECT_EQ(r.v.count("amend"), 0);
}

// A market without amends moves by cancel and new order: the new order goes
// only once the exchange confirmed the cancel (it answers 30 ms later), and
// an order it no longer knows may have filled: then nothing goes.
TEST(LiveMove, WithoutAmendsTheNewOrderFollowsOnlyAConfirmedCancel) {
    enum Answer { Cancelled, NotFound, Refused };
    struct Case {
        const char* name;
        Answer answer;
        double posAfter;
        bool fillListed;
        const char* text;   // null: the new order is placed
        bool error;
    };
    const char* filled = "BNF BTC/USDT: перенос — заявка @ 100 исполнилась до снятия, новая не ставится";
    const Case cases[] = {
        {"cancelled", Cancelled, 0, false, nullptr, false},
        {"filled", NotFound, 1, false, filled, false},
        {"filled, the position not yet moved", NotFound, 0, true, filled, false},
        {"cancelled elsewhere", NotFound, 0, false, nullptr, false},
        {"refused", Refused, 0, false,
         "ОШИБКА BNF BTC/USDT: Перенос BUY 1 100 → 101 — снятие не прошло (rejected) — новая заявка не ставилась", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        O r("BNF");
        std::atomic<bool> cancelDone{false}, sentEarly{false};
        r.v.onCancel = [&](const SymbolInfo&, const UOrder&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (c.answer == Refused) throw LiveError("rejected");
            r.setBook({});
            r.setQty(c.posAfter);
            cancelDone = true;
            if (c.answer == NotFound) throw LiveError("Unknown order sent.");
        };
        r.v.onLimit = [&](const SymbolInfo&, bool, double, double, bool) {
            if (!cancelDone) sentEarly = true;
            return std::string("6");
        };
        r.v.onFills = [&](const SymbolInfo&, std::int64_t) -> std::vector<OwnFill> {
            if (!c.fillListed) return {};
            OwnFill f;
            f.timeMs = r.now;
            f.buy = true;
            f.price = 100;
            f.qty = 1;
            return {f};
        };
        r.seed({O::order("5", true, 100)}, 0);
        r.acc.move(r.sym, true, 100, 101, 1, Reduce::No);
        // At once: the order shows at its new price, in flight.
        const std::vector<UOrder> shown = r.listed();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].pending);
        EXPECT_EQ(shown[0].price, 101);
        r.drain();
        EXPECT_EQ(r.v.count("cancel 5"), 1);
        EXPECT_FALSE(sentEarly.load());
        EXPECT_EQ(r.v.count("limit"), c.text ? 0 : 1) << r.dump();
        if (c.text) {
            ASSERT_EQ(r.countText(c.text), 1) << r.dump();
            EXPECT_EQ(r.find(c.text)->error, c.error ? 1 : 0);
            EXPECT_TRUE(pendsOf(r).empty());
        }
        EXPECT_FALSE(r.acc.busy(r.sym));
        if (c.answer == Refused) {
            ASSERT_TRUE(r.acc.refreshNow(r.sym, true, true));
            EXPECT_EQ(r.listed().size(), 1u);   // still resting: shown again at its price
            EXPECT_EQ(r.listed().at(0).id, "5");
        }
    }
}

TEST(LiveMove, SecondMoveDuringAnAmendIsAmendedByTheSameJob) {
    O r("HLF");
    r.v.amends = true;
    Gate first;
    std::atomic<int> amends{0};
    r.v.onAmend = [&](const SymbolInfo&, const std::string&, bool, double, double) {
        if (++amends == 1) first.wait();
    };
    r.seed({O::order("o1", true, 100)}, 0);
    r.acc.move(r.sym, true, 100, 101, 1, Reduce::No);
    ASSERT_TRUE(first.arrived());
    EXPECT_TRUE(r.acc.busy(r.sym));
    EXPECT_EQ(r.listed().at(0).price, 101);   // shown at its new place at once
    r.acc.move(r.sym, true, 101, 102, 1, Reduce::No);
    r.acc.move(r.sym, true, 102, 103, 2, Reduce::No);
    first.open();
    ASSERT_TRUE(r.waitFor("HLF BTC/USDT: изменено → 103 · 2 — 0 мс (биржа)"));
    r.drain();
    EXPECT_EQ(r.v.calls().size() - r.v.count("openOrders") - r.v.count("position"), 2u);
    EXPECT_EQ(r.v.count("amend o1 → 101 · 1"), 1);
    EXPECT_EQ(r.v.count("amend o1 → 103 · 2"), 1);
    EXPECT_EQ(r.countContaining("изменено →"), 2);
    EXPECT_EQ(r.countContaining("Изменить заявку — "), 1);   // one job
    EXPECT_FALSE(r.acc.busy(r.sym));
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_TRUE(r.acc.cancelledIds.count("o1"));   // an amend may give a new id there
}

TEST(LiveMove, ADragThroughManyPricesIsAtMostTwentyAmendsEachToTheLatest) {
    O r("HLF");
    r.v.amends = true;
    std::atomic<int> dragged{0};
    std::vector<double> amendedTo;
    r.v.onAmend = [&](const SymbolInfo&, const std::string&, bool, double price, double) {
        amendedTo.push_back(price);
        // The mouse moves on twice while each amend is on its way.
        for (int k = 0; k < 2 && dragged < 60; ++k) {
            const double from = 101 + dragged;
            ++dragged;
            r.acc.move(r.sym, true, from, from + 1, 1, Reduce::No);
        }
    };
    r.seed({O::order("o1", true, 100)}, 0);
    r.acc.move(r.sym, true, 100, 101, 1, Reduce::No);
    ASSERT_TRUE(eventually([&] { return !r.acc.busy(r.sym); }));
    r.drain();
    ASSERT_EQ(amendedTo.size(), 20u);
    EXPECT_EQ(amendedTo[0], 101);
    for (std::size_t i = 1; i < amendedTo.size(); ++i) EXPECT_EQ(amendedTo[i], 101 + 2 * i) << i;   // the latest
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_TRUE(r.acc.movesInFlight.empty());
    EXPECT_TRUE(r.acc.moveWanted.empty());
}

TEST(LiveMove, MoveBeforeThePlaceAnswerIsOneAmendAfterIt) {
    O r("HLF");
    r.v.amends = true;
    r.v.onAmend = [](const SymbolInfo&, const std::string&, bool, double, double) {};
    Gate answer;
    r.v.onLimit = [&](const SymbolInfo&, bool, double, double, bool) {
        answer.wait();
        return std::string("77");
    };
    r.acc.limit(r.sym, true, 100, 1, Reduce::No);
    ASSERT_TRUE(answer.arrived());
    r.acc.move(r.sym, true, 100, 101, 1, Reduce::No);
    r.acc.move(r.sym, true, 101, 102, 1, Reduce::No);
    EXPECT_EQ(r.v.count("amend"), 0);
    answer.open();
    ASSERT_TRUE(r.waitFor("HLF BTC/USDT: изменено → 102 · 1"));
    r.drain();
    EXPECT_EQ(r.v.count("amend"), 1);
    EXPECT_EQ(r.v.count("amend 77 → 102 · 1"), 1);
}

TEST(LiveMove, FailedAmendSaysSoAndIsNotRetried) {
    O r("KRS");
    r.v.amends = true;
    r.v.onAmend = [](const SymbolInfo&, const std::string&, bool, double, double) {
        throw LiveError("Unknown order");
    };
    r.seed({O::order("k1", false, 100)}, 0);
    r.acc.move(r.sym, false, 100, 99, 1, Reduce::No);
    ASSERT_TRUE(r.waitFor("KRS BTC/USDT: изменить не вышло (Unknown order) — заявки на старой цене нет"));
    r.drain();
    EXPECT_EQ(r.find("изменить не вышло")->error, 0);
    EXPECT_EQ(r.v.count("amend"), 1);
    EXPECT_FALSE(r.acc.busy(r.sym));
}

TEST(LiveMove, ManyOnHyperliquidIsOneBatchAndAMoveOfNoOrderSendsNothing) {
    O r("HLF");
    r.v.amends = true;
    r.v.onAmendBatch = [](const SymbolInfo&, const std::vector<BatchAmend>& items, std::vector<std::string>& ids,
                          std::vector<std::string>& errors) {
        ids.assign(items.size(), "");
        errors.assign(items.size(), "");
        ids[0] = "a2";   // the first order got a new id
    };
    r.seed({O::order("a", true, 100), O::order("b", true, 99)}, 0);
    r.addPend("pending9", true, 100, r.now - 1, "p");
    Gate reads;   // the marks are looked at before reads that no longer list the ids forget them
    r.acc.reader.post([&] { reads.wait(); });
    r.acc.moveMany(r.sym, {Acc::Move{true, 100, 101, 1}, Acc::Move{true, 99, 98, 1}, Acc::Move{true, 90, 91, 1}});
    ASSERT_TRUE(r.waitFor("HLF BTC/USDT: лесенка изменена одним запросом — 2 из 2, 0 мс (биржа)"));
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_TRUE(r.acc.cancelledIds.count("p"));
        EXPECT_TRUE(r.acc.cancelledIds.count("b"));
    }
    reads.open();
    r.drain();
    // The in-flight record matched first (it is looked up before the cache).
    EXPECT_EQ(r.v.count("amendBatch p→101,b→98"), 1);
    // Found nowhere: it filled or went, and a new order would double it.
    EXPECT_EQ(r.v.count("limit"), 0);
    EXPECT_EQ(r.countText("HLF BTC/USDT: перенос — на 90 заявки уже нет (исполнилась или снята), новая не ставится"), 1);
    EXPECT_EQ(r.countContaining("Лесенка: 2 изменений одним запросом — "), 1);
    std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
    EXPECT_EQ(r.acc.pends.at(0).exchId, "a2");
    EXPECT_TRUE(r.acc.movesInFlight.empty());
}

TEST(LiveMove, NewIdsOfABatchAmendReachTheCache) {
    O r("HLS");
    r.v.amends = true;
    r.v.onAmendBatch = [](const SymbolInfo&, const std::vector<BatchAmend>& items, std::vector<std::string>& ids,
                          std::vector<std::string>& errors) {
        ids.clear();
        errors.clear();
        for (const BatchAmend& a : items) {
            ids.push_back(a.orderId + "x");
            errors.push_back("");
        }
    };
    r.seed({O::order("a", false, 100), O::order("b", false, 101)}, 0);
    r.setBook({O::order("ax", false, 102), O::order("bx", false, 103)});
    Gate reads;   // no refresh replaces the cache before the test looked
    r.acc.reader.post([&] { reads.wait(); });
    r.acc.moveMany(r.sym, {Acc::Move{false, 100, 102, 1}, Acc::Move{false, 101, 103, 1}});
    ASSERT_TRUE(r.waitFor("HLS BTC/USDT: лесенка изменена одним запросом — 2 из 2"));
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        const std::vector<UOrder>& cached = r.acc.ordersByKey[r.sym.key()];
        ASSERT_EQ(cached.size(), 2u);
        EXPECT_EQ(cached[0].id, "ax");
        EXPECT_EQ(cached[1].id, "bx");
        EXPECT_EQ(cached[1].price, 103);
        EXPECT_TRUE(r.acc.cancelledIds.count("a") && r.acc.cancelledIds.count("b"));
    }
    reads.open();
    r.drain();
    EXPECT_EQ(r.countContaining("исполнено"), 0);   // the old ids' disappearance is no fill
}

TEST(LiveMove, ManyOnLighterAreSingleMoves) {
    O r("LTF");
    r.v.amends = true;
    r.v.onAmend = [](const SymbolInfo&, const std::string&, bool, double, double) {};
    r.seed({O::order("a", true, 100), O::order("b", true, 99), O::order("c", true, 98)}, 0);
    r.acc.moveMany(r.sym, {Acc::Move{true, 100, 97, 1}, Acc::Move{true, 99, 96, 1}, Acc::Move{true, 98, 95, 1}});
    r.drain();
    EXPECT_EQ(r.v.count("amend "), 3);
    EXPECT_EQ(r.v.count("amendBatch"), 0);
    EXPECT_EQ(r.countContaining("Изменить заявку — "), 3);
}

}  // namespace live_move_tests
