#include "accounts/acc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "accounts/demo_acc.h"
#include "accounts/live_acc.h"
#include "accounts/retro_acc.h"
#include "core/journal.h"

namespace {

// Defines only what every kind must, so the base behaviour shows in `calls`.
struct BareAcc : Acc {
    std::vector<std::string> calls;
    std::vector<UOrder> resting;
    AccPos pos;

    bool isLive() const override { return false; }
    std::vector<UOrder> orders(const SymbolInfo&) override { return resting; }
    AccPos position(const SymbolInfo&) override { return pos; }
    void limit(const SymbolInfo&, bool buy, double price, double qty, Reduce r) override {
        calls.push_back(text("limit %s %.10g %.10g%s", buy ? "buy" : "sell", price, qty, r == Reduce::Yes ? " r" : ""));
    }
    void market(const SymbolInfo&, bool, double, double, Reduce) override { calls.push_back("market"); }
    void stop(const SymbolInfo&, bool, double, double, double, Reduce) override { calls.push_back("stop"); }
    void positionSl(const SymbolInfo&, double trigger, double ref) override {
        calls.push_back(text("positionSl %.10g %.10g", trigger, ref, ""));
    }
    void cancelRange(const SymbolInfo&, double lo, double hi, bool stopsOnly) override {
        calls.push_back(text("cancelRange %.10g %.10g%s", lo, hi, stopsOnly ? " stops" : ""));
    }
    void cancelAll(const SymbolInfo&) override { calls.push_back("cancelAll"); }
    void close(const SymbolInfo&, std::function<double(bool)>) override { calls.push_back("close"); }
    void onPrice(const SymbolInfo&, double) override {}
    AccEquity equity(Exch) override { return {}; }
    void setLeverage(const SymbolInfo&, int) override {}
    int leverage(const SymbolInfo&) override { return 0; }

    template <class... A>
    static std::string text(const char* f, A... a) {
        char buf[160];
        std::snprintf(buf, sizeof buf, f, a...);
        return buf;
    }
};

SymbolInfo coin(double tick = 0.1) {
    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = tick;
    s.step = 0.01;
    return s;
}

UOrder order(bool buy, double price, bool stop) {
    UOrder o;
    o.buy = buy;
    o.price = price;
    o.qty = 1;
    o.stop = stop;
    return o;
}

TEST(AccountBase, MoveCancelsHalfAStepAroundTheOldPriceThenPlaces) {
    BareAcc a;
    a.resting = {order(true, 100.04, false)};
    a.move(coin(), true, 100.0, 101.0, 2, Reduce::Yes);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"cancelRange 99.95 100.05", "limit buy 101 2 r"}));
}

// An order no longer at its old price filled or went: a new one would buy twice.
TEST(AccountBase, MoveOfAnOrderThatIsNoLongerThereSendsNothing) {
    Journal j;
    BareAcc a;
    a.journal = &j;
    a.resting = {order(true, 100.05, false)};   // a step away
    a.move(coin(), true, 100.0, 101.0, 2, Reduce::No);
    EXPECT_TRUE(a.calls.empty());
    std::lock_guard<std::mutex> lock(j.mu);
    ASSERT_EQ(j.entries.size(), 1u);
    EXPECT_EQ(j.entries.back().text, "BNF BTC/USDT: перенос — на 100 заявки уже нет (исполнилась или снята), новая не ставится");
}

TEST(AccountBase, CancelStopsTakesOnlyTheStopThroughAStopsOnlyRange) {
    BareAcc a;
    a.resting = {order(true, 100, false), order(true, 100, true)};
    a.cancelStops(coin());
    EXPECT_EQ(a.calls, (std::vector<std::string>{"cancelRange 99.95 100.05 stops"}));
    a.calls.clear();
    a.cancelLimits(coin());
    EXPECT_EQ(a.calls, (std::vector<std::string>{"cancelRange 99.95 100.05"}));
}

TEST(AccountBase, HalfWindowOfAnOrderAtZeroIsHalfAStep) {
    EXPECT_DOUBLE_EQ(orderHalfWindow(coin(), 0), 0.05);
    EXPECT_DOUBLE_EQ(orderHalfWindow(coin(0), 1e6), 1e-3);   // no tick: |p| x 1e-9
    SymbolInfo hl = coin();
    hl.sigDigits = true;
    hl.maxDecimals = 4;
    EXPECT_DOUBLE_EQ(priceStep(hl, 12345.0), 1.0);
    EXPECT_DOUBLE_EQ(priceStep(hl, 0), 1e-4);
}

TEST(AccountBase, CancelListUsesEachOrdersOwnKind) {
    BareAcc a;
    a.cancelList(coin(), {order(false, 50, true), order(true, 49.5, false)});
    EXPECT_EQ(a.calls, (std::vector<std::string>{"cancelRange 49.95 50.05 stops", "cancelRange 49.45 49.55"}));
}

TEST(AccountBase, LaddersAndMovesGoOneByOneInListOrder) {
    BareAcc a;
    a.limitMany(coin(), {});
    EXPECT_TRUE(a.calls.empty());
    a.limitMany(coin(), {{true, 99, 1, Reduce::No}, {false, 101, 2, Reduce::Yes}});
    a.resting = {order(true, 99, false)};
    a.moveMany(coin(), {{true, 99, 98, 1, Reduce::No}});
    EXPECT_EQ(a.calls, (std::vector<std::string>{"limit buy 99 1", "limit sell 101 2 r", "cancelRange 98.95 99.05",
                                                 "limit buy 98 1"}));
}

TEST(AccountBase, ReadOrdersAnswersAtOnceWithTheCountAndTheTime) {
    BareAcc a;
    a.resting = {order(true, 1, false), order(false, 2, false)};
    int count = -1;
    std::int64_t ms = 0;
    a.readOrders(coin(), [&](int c, std::int64_t t) {
        count = c;
        ms = t;
    });
    EXPECT_EQ(count, 2);
    EXPECT_GT(ms, 1600000000000);
    EXPECT_EQ(a.orderCount(coin()), 2);
    EXPECT_FALSE(a.busy(coin()));
    EXPECT_TRUE(a.cancelling(coin()).empty());
    EXPECT_EQ(a.maxLeverage(coin()), 0);
}

TEST(AccountBase, BreakEvenMovesTheWholeStopToTheEntryOrSaysThereIsNoPosition) {
    Journal j;
    BareAcc a;
    a.journal = &j;
    struct Case {
        double qty, entry;
        const char* call;   // null: the note instead
    } cases[] = {{0.004, 100, nullptr}, {-0.5, NAN, nullptr}, {1, 0, nullptr}, {NAN, 100, nullptr},
                 {-INFINITY, 100, nullptr}, {1, INFINITY, nullptr}, {0.005, 100, "positionSl 100 nan"},
                 {-2, 101.5, "positionSl 101.5 nan"}};
    for (const Case& c : cases) {
        a.calls.clear();
        j.entries.clear();
        a.pos.qty = c.qty;
        a.pos.entry = c.entry;
        a.breakEven(coin(), NAN);
        if (c.call) {
            EXPECT_EQ(a.calls, std::vector<std::string>{c.call}) << c.qty;
            EXPECT_TRUE(j.entries.empty());
        } else {
            EXPECT_TRUE(a.calls.empty()) << c.qty;
            ASSERT_EQ(j.entries.size(), 1u);
            EXPECT_EQ(j.entries[0].text, "БУ: нет позиции");
            EXPECT_FALSE(j.entries[0].quiet);
        }
    }
}

TEST(AccountBase, NotesWithoutAJournalAreDropped) {
    BareAcc a;
    a.note(coin(), "x", true);
    a.noteQuiet(coin(), "y", false);
    Journal j;
    a.journal = &j;
    a.noteQuiet(coin(), "done", false);
    a.note(coin(), "refused", true);
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_TRUE(j.entries[0].quiet);
    EXPECT_FALSE(j.entries[1].quiet);
    EXPECT_TRUE(j.entries[1].error);
    EXPECT_EQ(j.entries[1].key, "BNF:BTCUSDT");
}

TEST(Accounts, OnlyTheLiveAccountIsLive) {
    EXPECT_FALSE(static_cast<const Acc&>(demoAcc).isLive());
    EXPECT_FALSE(static_cast<const Acc&>(retroAcc).isLive());
    const LiveAcc live{KeyStore{}};
    EXPECT_TRUE(static_cast<const Acc&>(live).isLive());
}

}  // namespace
