#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "live_orders_rig.h"
#include "net/clock.h"

namespace live_close_tests {

using O = OrdersRig;

std::function<double(bool)> bookAt(double price) {
    return [price](bool) { return price; };
}

TEST(LiveClose, SweepLimitIsPricedInsideTheBandOrFourPercentOut) {
    struct Case {
        double band;   // NaN: the exchange names none
        double qty;
        const char* limit;
    };
    const Case cases[] = {
        {0.02, -1, "limit BUY 1 @ 101.5 reduce"},
        {NAN, -1, "limit BUY 1 @ 104 reduce"},
        {0, -1, "limit BUY 1 @ 104 reduce"},
        {NAN, 1, "limit SELL 1 @ 96 reduce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        O r("BNF", 0.01, 0.1);
        r.v.onPriceLimit = [&c](const SymbolInfo&, bool, double) { return c.band; };
        r.v.onLimit = [&r](const SymbolInfo&, bool, double, double, bool) {
            r.setQty(0);   // the sweep filled
            return std::string("c1");
        };
        r.seed({}, c.qty);
        r.acc.close(r.sym, bookAt(100));
        r.drain();
        EXPECT_EQ(r.v.count(c.limit), 1) << r.dump();
        const JournalEntry* e = r.find("CLOSE BNF BTC/USDT: закрыто (свипов: 1) (0 мс)");
        ASSERT_NE(e, nullptr) << r.dump();
        EXPECT_EQ(e->quiet, 1);
        EXPECT_EQ(e->error, 0);
        EXPECT_EQ(r.v.count("cancel"), 0);   // a filled sweep leaves nothing to cancel
    }
}

// Only a closed position is a quiet confirmation; every result that leaves
// the position open is an error entry.
TEST(LiveClose, ResultsThatLeaveThePositionOpenAreErrors) {
    struct Case {
        const char* code;
        double qty, step;
        bool capped;
        const char* result;
        bool error;
        int orders;   // limit and market orders sent
    };
    const Case cases[] = {
        {"BNF", 0.05, 0.1, false, "позиции уже нет", false, 0},
        {"BNS", 0.03, 0.001, false, "остаток 0.03 меньше минимума биржи — продать нельзя", true, 0},
        {"HLF", 1, 0.1, true, "после 5 свипов остаток 1 — стакан пуст в пределах биржи", true, 5},
        {"BNF", 1, 0.1, false, "после 5 свипов остаток 1 — стакан пуст в пределах биржи", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        O r(c.code, 0.01, c.step);
        r.v.capped = c.capped;
        r.seed({}, c.qty);
        r.acc.close(r.sym, bookAt(100));
        r.drain();
        const std::string text = "CLOSE " + r.label() + ": " + c.result + " (0 мс)";
        const JournalEntry* e = r.find(text);
        ASSERT_NE(e, nullptr) << r.dump();
        EXPECT_EQ(e->error, c.error ? 1 : 0);
        EXPECT_EQ(e->quiet, c.error ? 0 : 1);
        EXPECT_EQ(r.v.count("limit") + r.v.count("market"), c.orders);
        if (c.capped) {
            EXPECT_EQ(r.v.count("market BUY") + r.v.count("market SELL 1 reduce"), 5);
            EXPECT_EQ(r.ex->slept.load(), 5 * 700);
        }
    }
}

TEST(LiveClose, SpotRemainderBelowTheMinimumAfterASweepStaysAsALimit) {
    O r("BNS", 0.01, 0.001);
    r.v.onLimit = [&r](const SymbolInfo&, bool, double, double, bool) {
        r.setQty(0.02);   // worth 2 at the book price: below the minimum of 5
        return std::string("c1");
    };
    r.seed({}, 1);
    r.acc.close(r.sym, bookAt(100));
    r.drain();
    EXPECT_EQ(r.v.count("limit SELL 1 @ 96"), 1);   // spot orders are never reduce-only
    const JournalEntry* e = r.find("CLOSE BNS BTC/USDT: остаток 0.02 меньше минимума биржи — оставлен лимиткой @ 96");
    ASSERT_NE(e, nullptr) << r.dump();
    EXPECT_EQ(e->error, 1);
    EXPECT_EQ(r.v.count("cancel"), 0);
}

TEST(LiveClose, RefusedSweepLimitIsFollowedByAMarketOrder) {
    O r("BNF", 0.01, 0.1);
    r.v.onLimit = [](const SymbolInfo&, bool, double, double, bool) -> std::string {
        throw LiveError("price out of band");
    };
    r.v.onMarket = [&r](const SymbolInfo&, bool, double, bool, double) { r.setQty(0); };
    r.seed({}, 2);
    r.acc.close(r.sym, bookAt(100));
    r.drain();
    const JournalEntry* e = r.find("BNF BTC/USDT: CLOSE свип 1 — лимит @ 96 не принят (price out of band), по рынку");
    ASSERT_NE(e, nullptr) << r.dump();
    EXPECT_EQ(e->error, 1);
    EXPECT_EQ(r.v.count("market SELL 2 reduce"), 1);
    EXPECT_EQ(r.countText("CLOSE BNF BTC/USDT: закрыто (свипов: 1) (0 мс)"), 1);
}

TEST(LiveClose, UnfilledSweepRestIsCancelledBeforeTheNextSweep) {
    O r("BNF", 0.01, 0.1);
    std::atomic<int> sweeps{0};
    r.v.onLimit = [&](const SymbolInfo&, bool, double price, double, bool) {
        const int n = ++sweeps;
        r.setQty(n == 1 ? 0.5 : 0);   // half fills, then the rest
        r.setBook({O::order(("w" + std::to_string(n)).c_str(), false, price, 0.5), O::order("far", false, 90)});
        return std::string("w") + std::to_string(n);
    };
    r.seed({}, 1);
    r.acc.close(r.sym, bookAt(100));
    r.drain();
    EXPECT_EQ(r.v.count("cancel w1"), 1);
    EXPECT_EQ(r.v.count("cancel far"), 0);
    EXPECT_EQ(r.v.count("limit SELL 0.5 @ 96 reduce"), 1);
    EXPECT_EQ(r.countText("CLOSE BNF BTC/USDT: закрыто (свипов: 2) (0 мс)"), 1) << r.dump();
    EXPECT_EQ(r.countContaining("исполнено"), 0);
}

TEST(LiveClose, WithdrawsEverythingOfTheCoinAtOnce) {
    O r("BNF", 0.01, 0.1);
    r.v.onCancelAll = [](const SymbolInfo&) {};
    r.seed({O::order("a", true, 90)}, 1);
    r.keepStop("local1", false, 80, 1, true);
    r.keepTake("take2", false, 120, 1);
    r.addPend("pending3", false, 110);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        r.acc.slPriceByKey[r.sym.key()] = 80;
    }
    Gate hold;
    r.holdMain(hold);
    r.acc.close(r.sym, bookAt(100));
    EXPECT_TRUE(r.listed().empty());
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_TRUE(r.acc.pends.at(0).cancelWanted);
        EXPECT_FALSE(r.acc.slPriceByKey.count(r.sym.key()));
        EXPECT_TRUE(r.acc.cancelledIds.count("a"));
    }
    r.setQty(0);   // closed elsewhere meanwhile
    hold.open();
    r.drain();
    EXPECT_EQ(r.v.count("cancelAll"), 1);
    EXPECT_EQ(r.countText("CLOSE BNF BTC/USDT: позиции уже нет (0 мс)"), 1) << r.dump();
}

TEST(LiveClose, NoPositionOrNoBookPrice) {
    O r("BNF", 0.01, 0.1);
    r.seed({O::order("a", true, 90)}, 0);   // read flat: exactly 0
    r.acc.close(r.sym, bookAt(100));
    EXPECT_EQ(r.countText("Нет позиции"), 1);
    EXPECT_EQ(r.find("Нет позиции")->error, 0);
    r.drain();
    EXPECT_TRUE(r.v.calls().empty());   // nothing asked of the exchange
    EXPECT_EQ(r.listed().size(), 1u);
    r.seed({}, 1);
    r.acc.close(r.sym, bookAt(NAN));
    r.drain();
    EXPECT_EQ(r.countText("ОШИБКА BNF BTC/USDT: CLOSE — нет цены стакана"), 1) << r.dump();
    r.acc.close(r.sym, [](bool) -> double { throw std::runtime_error("book gone"); });
    r.drain();
    EXPECT_EQ(r.countText("ОШИБКА BNF BTC/USDT: CLOSE — book gone"), 1);
    EXPECT_EQ(r.v.count("limit") + r.v.count("market"), 0);
}

TEST(LiveClose, UnreadablePositionAtTheStartUsesTheKnownSize) {
    std::atomic<int> reads{0};   // outlives the account, whose last reads may count
    O r("BNF", 0.01, 0.1);
    r.v.onPosition = [&](const SymbolInfo&) -> VenuePos {
        if (++reads == 1) throw LiveError("timeout");
        VenuePos p;
        p.qty = 0;
        return p;
    };
    r.seed({}, -0.7);
    r.acc.close(r.sym, bookAt(100));
    r.drain();
    EXPECT_EQ(r.countText("BNF BTC/USDT: CLOSE — timeout; беру известную позицию 0.7"), 1) << r.dump();
    EXPECT_EQ(r.v.count("limit BUY 0.7 @ 104 reduce"), 1);
    EXPECT_EQ(r.countText("CLOSE BNF BTC/USDT: закрыто (свипов: 1) (0 мс)"), 1);
}

// A sweep limit whose answer leaves its outcome unknown is read back: a
// closed position or the limit resting on the exchange send nothing more;
// only an open position with no limit of the sweep's own gets the market order.
TEST(LiveClose, UnclearSweepAnswerIsReadBackNeverSentAgainOnAGuess) {
    enum class Effect { Filled, Rests, None };
    struct Case {
        const char* name;
        Effect effect;
        const char* note;
        const char* result;
        int markets;
    };
    const Case cases[] = {
        {"filled", Effect::Filled,
         "BNF BTC/USDT: CLOSE свип 1 — ответ на лимит @ 96 неясен (Bybit 10016: Server error.); позиция закрыта",
         "CLOSE BNF BTC/USDT: закрыто (свипов: 1) (0 мс)", 0},
        {"rests", Effect::Rests,
         "BNF BTC/USDT: CLOSE свип 1 — ответ на лимит @ 96 неясен (Bybit 10016: Server error.); лимит стоит на бирже",
         "CLOSE BNF BTC/USDT: закрыто (свипов: 2) (0 мс)", 0},
        {"not carried out", Effect::None,
         "BNF BTC/USDT: CLOSE свип 1 — ответ на лимит @ 96 неясен (Bybit 10016: Server error.); лимита на бирже "
         "нет, позиция открыта — по рынку",
         "CLOSE BNF BTC/USDT: закрыто (свипов: 1) (0 мс)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        O r("BNF", 0.01, 0.1);
        std::atomic<int> limits{0};
        r.v.onLimit = [&](const SymbolInfo&, bool, double price, double qty, bool) -> std::string {
            if (++limits > 1) {
                r.setQty(0);
                r.setBook({});
                return "w2";
            }
            if (c.effect == Effect::Filled) r.setQty(0);
            if (c.effect == Effect::Rests) r.setBook({O::order("w1", false, price, qty)});
            throw OutcomeUnknown("Bybit 10016: Server error.");
        };
        r.v.onMarket = [&r](const SymbolInfo&, bool, double, bool, double) { r.setQty(0); };
        r.seed({}, 2);
        r.acc.close(r.sym, bookAt(100));
        r.drain();
        const JournalEntry* e = r.find(c.note);
        ASSERT_NE(e, nullptr) << r.dump();
        EXPECT_EQ(e->error, c.effect == Effect::None ? 1 : 0);
        EXPECT_EQ(r.countText(c.result), 1) << r.dump();
        EXPECT_EQ(r.v.count("market"), c.markets);
        EXPECT_EQ(r.v.count("market SELL 2 reduce"), c.markets);
        // A resting limit is the sweep's, as after any answer: its unfilled rest goes, the next sweep follows.
        EXPECT_EQ(r.v.count("limit SELL 2 @ 96 reduce"), c.effect == Effect::Rests ? 2 : 1);
        EXPECT_EQ(r.v.count("cancel w1"), c.effect == Effect::Rests ? 1 : 0);
    }
}

// Before the first read of the symbol (start-up, a dropped connector) the
// account knows no position, but the exchange may hold one: the job reads
// it, takes its side from it, and a flat read answers as the sweep does.
TEST(LiveClose, WithoutACachedPositionTheJobReadsTheExchangesFirst) {
    struct Case {
        double qty;
        const char* order;   // null: none
        const char* result;
    };
    const Case cases[] = {
        {-1, "limit BUY 1 @ 104 reduce", "закрыто (свипов: 1)"},
        {2, "limit SELL 2 @ 96 reduce", "закрыто (свипов: 1)"},
        {0, nullptr, "позиции уже нет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        O r("BNF", 0.01, 0.1);
        r.v.onCancelAll = [](const SymbolInfo&) {};
        r.v.onLimit = [&r](const SymbolInfo&, bool, double, double, bool) {
            r.setQty(0);
            return std::string("c1");
        };
        r.setQty(c.qty);
        r.acc.close(r.sym, bookAt(100));
        r.drain();
        EXPECT_EQ(r.countText("Нет позиции"), 0);
        const JournalEntry* e = r.find(std::string("CLOSE BNF BTC/USDT: ") + c.result + " (0 мс)");
        ASSERT_NE(e, nullptr) << r.dump();
        EXPECT_EQ(e->error, 0);
        EXPECT_EQ(r.v.count("limit") + r.v.count("market"), c.order ? 1 : 0);
        if (c.order) EXPECT_EQ(r.v.count(c.order), 1);
        // The coin's orders are not known: with a position they all go.
        EXPECT_EQ(r.v.count("cancelAll"), c.order ? 1 : 0);
    }
}

// CLOSE took the coin's orders off the list; when its cancel-all fails they
// stand again (a later fill of one reads as a fill), what still rests is
// cancelled once more, and the last line is an error although the position
// closed.
TEST(LiveClose, FailedCancelAllGivesTheOrdersBackAndEndsInAnError) {
    O r("BNF", 0.01, 0.1);
    r.v.onCancelAll = [](const SymbolInfo&) { throw LiveError("timeout"); };
    r.v.onLimit = [&r](const SymbolInfo&, bool, double, double, bool) {
        r.setQty(0);
        return std::string("c1");
    };
    r.seed({O::order("a", true, 90), O::order("b", true, 80)}, 1);
    r.acc.close(r.sym, bookAt(100));
    r.drain();
    EXPECT_EQ(r.countText("BNF BTC/USDT: CLOSE — заявки не сняты: timeout"), 1) << r.dump();
    const JournalEntry* last = r.find("CLOSE BNF BTC/USDT: закрыто (свипов: 1) — на бирже остались заявки: 2 (0 мс)");
    ASSERT_NE(last, nullptr) << r.dump();
    EXPECT_EQ(last->error, 1);
    EXPECT_EQ(last->quiet, 0);
    {
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_FALSE(r.acc.cancelledIds.count("a"));
        EXPECT_FALSE(r.acc.cancelSentAt.count("a"));
        EXPECT_TRUE(r.acc.cancellingByKey[r.sym.key()].empty());
    }
    ASSERT_TRUE(r.acc.refreshNow(r.sym, true, true));
    EXPECT_EQ(r.listed().size(), 2u);   // back on the ladder at once
    // Order a fills: the position opens again, and the user is told.
    r.setBook({O::order("b", true, 80)});
    r.setQty(1);
    ASSERT_TRUE(r.acc.refreshNow(r.sym, true, true));
    EXPECT_EQ(r.countText("BNF BTC/USDT: исполнено BUY лимит 1 @ 90"), 1) << r.dump();
    // The one still resting is cancelled once more 3 s after the failure.
    r.advance(3000);
    r.settleTimers();
    EXPECT_EQ(r.v.count("cancelList b"), 1) << r.dump();
}

}  // namespace live_close_tests
