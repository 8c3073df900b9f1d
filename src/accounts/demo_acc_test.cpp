#include "accounts/demo_acc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/texts.h"

namespace {

struct Fill {
    std::string key;
    bool buy;
    double price, qty, fee;
};

// The demo account is process-wide: each test starts it fresh with its own
// journal and fill recorder, and puts back what it found, whatever the
// assertions do.
class DemoAccTest : public ::testing::Test {
protected:
    void SetUp() override {
        take(saved_, demoAcc);
        DemoAcc fresh;
        take(demoAcc, fresh);
        demoAcc.journal = &journal;
        demoAcc.onFill = [this](const std::string& key, bool buy, double price, double qty, double fee) {
            fills.push_back({key, buy, price, qty, fee});
        };
    }
    void TearDown() override { take(demoAcc, saved_); }
    static void take(DemoAcc& to, DemoAcc& from) {
        std::scoped_lock lock(to.mu, from.mu);
        to.balance = from.balance;
        to.book = from.book;
        to.positions = from.positions;
        to.leverageByKey = from.leverageByKey;
        to.lastPx = from.lastPx;
        to.nextNo = from.nextNo;
        to.onFill = from.onFill;
        to.bookOf = from.bookOf;
        to.journal = from.journal;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> v;
        for (const JournalEntry& e : journal.entries) v.push_back(e.text);
        return v;
    }
    const JournalEntry& last() const { return journal.entries.back(); }
    DemoPos pos(const SymbolInfo& s) { return demoAcc.positions.at(s.key()); }

    Journal journal;
    std::vector<Fill> fills;

private:
    DemoAcc saved_;
};

SymbolInfo futures(const char* base = "BTC") {
    SymbolInfo s;
    s.market = 0;   // BNF
    s.base = base;
    s.quote = "USDT";
    s.symbol = s.base + s.quote;
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

SymbolInfo spot() {
    SymbolInfo s = futures();
    s.market = 1;   // BNS
    return s;
}

std::string px(const SymbolInfo& s, double p) { return priceText(s.tick, s.sigDigits, s.maxDecimals, p); }

TEST_F(DemoAccTest, MarketFlipRealisesTheClosedPartAndOpensTheRestAtTheFlipPrice) {
    const SymbolInfo s = futures();
    demoAcc.market(s, true, 1, 100, Reduce::No);
    demoAcc.market(s, false, 2, 110, Reduce::No);
    const double fees = 0.05 + 0.11;
    EXPECT_NEAR(demoAcc.balance, 10000 + 10 - fees, 1e-9);
    const DemoPos p = pos(s);
    EXPECT_DOUBLE_EQ(p.qty, -1);
    EXPECT_DOUBLE_EQ(p.entry, 110);
    EXPECT_NEAR(p.realised, 10 - fees, 1e-9);
    EXPECT_EQ(p.openRealised, 0);   // reset at the flip
    const AccPos a = demoAcc.position(s);
    EXPECT_DOUBLE_EQ(a.breakEven, 110);
    EXPECT_NEAR(a.realised, 10 - fees, 1e-9);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].key, "BNF:BTCUSDT");
    EXPECT_FALSE(fills[1].buy);
    EXPECT_NEAR(fills[1].fee, 0.11, 1e-12);
    const std::string label = symbolLabel(s);
    EXPECT_EQ(texts(), (std::vector<std::string>{"BUY рынок " + label + " 1 @ " + px(s, 100),
                                                 "SELL рынок " + label + " 2 @ " + px(s, 110)}));
    EXPECT_TRUE(last().quiet);
    EXPECT_EQ(last().key, "BNF:BTCUSDT");

    // Adding averages the entry; a reduction keeps it and the deal's fees
    // move the break-even.
    const SymbolInfo e = futures("ETH");
    demoAcc.market(e, true, 1, 100, Reduce::No);
    demoAcc.market(e, true, 3, 200, Reduce::No);
    EXPECT_DOUBLE_EQ(pos(e).entry, 175);
    demoAcc.market(e, false, 2, 180, Reduce::No);
    EXPECT_DOUBLE_EQ(pos(e).qty, 2);
    EXPECT_DOUBLE_EQ(pos(e).entry, 175);
    const double open = 10 - (0.05 + 0.3 + 0.18);
    EXPECT_NEAR(pos(e).openRealised, open, 1e-9);
    EXPECT_NEAR(demoAcc.position(e).breakEven, 175 - open / 2, 1e-9);
}

TEST_F(DemoAccTest, OrdersTriggerOnTheirSideOfTheTradeEqualityIncluded) {
    struct Case {
        bool buy, stop;
        double price, trade;
        bool fires;
    } cases[] = {
        {true, false, 100, 100.0, true},  {true, false, 100, 100.1, false}, {true, false, 100, 99, true},
        {false, false, 100, 100.0, true}, {false, false, 100, 99.9, false}, {false, false, 100, 101, true},
        {true, true, 100, 100.0, true},   {true, true, 100, 99.9, false},   {true, true, 100, 101, true},
        {false, true, 100, 100.0, true},  {false, true, 100, 100.1, false}, {false, true, 100, 99, true},
    };
    const SymbolInfo s = futures();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.buy ? "buy " : "sell ") << (c.stop ? "stop " : "limit ") << c.price
                                        << " at trade " << c.trade);
        demoAcc.reset();
        fills.clear();
        if (c.stop) demoAcc.stop(s, c.buy, c.price, 1, NAN, Reduce::No);
        else demoAcc.limit(s, c.buy, c.price, 1, Reduce::No);
        demoAcc.onTrade(s, c.trade, 1);
        EXPECT_EQ(demoAcc.orders(s).empty(), c.fires);
        ASSERT_EQ(fills.size(), c.fires ? 1u : 0u);
        if (!c.fires) continue;
        // A limit fills at its own price as a maker, a stop at the trade as a taker.
        EXPECT_EQ(fills[0].price, c.stop ? c.trade : c.price);
        EXPECT_NEAR(fills[0].fee, fills[0].price * (c.stop ? 0.0005 : 0.0002), 1e-12);
    }
}

// A resting limit filled whole on any print at its price, whatever the
// print's size. Now a print fills the limits it touches at their own price,
// no more than its size in all, in placement order; the rest rests.
TEST_F(DemoAccTest, APrintFillsRestingLimitsNoMoreThanItsSize) {
    struct Print {
        double price, qty;
    };
    struct Case {
        const char* what;
        std::vector<Print> prints;
        std::vector<Print> fills;   // price, quantity
        double resting;             // what rests of the two limits
    } cases[] = {
        {"a small print", {{100, 0.3}}, {{100, 0.3}}, 1.2},
        {"prints that add up", {{100, 0.3}, {99, 0.6}, {100, 0.6}}, {{100, 0.3}, {100, 0.6}, {100, 0.1}, {100.5, 0.5}}, 0},
        {"a print shared in placement order", {{100, 1.2}}, {{100, 1}, {100.5, 0.2}}, 0.3},
        {"a print above both", {{100.6, 5}}, {}, 1.5},
        {"a print touching the higher one only", {{100.5, 0.7}}, {{100.5, 0.5}}, 1},
        {"a print without a size", {{99, 0}, {99, NAN}}, {}, 1.5},
        {"a price without a size (onPrice)", {{99, INFINITY}}, {{100, 1}, {100.5, 0.5}}, 0},
    };
    const SymbolInfo s = futures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        demoAcc.reset();
        fills.clear();
        demoAcc.limit(s, true, 100, 1, Reduce::No);     // placed first
        demoAcc.limit(s, true, 100.5, 0.5, Reduce::No);
        for (const Print& p : c.prints) {
            if (std::isinf(p.qty)) demoAcc.onPrice(s, p.price);
            else demoAcc.onTrade(s, p.price, p.qty);
        }
        ASSERT_EQ(fills.size(), c.fills.size());
        double held = 0;
        for (std::size_t i = 0; i < fills.size(); ++i) {
            EXPECT_TRUE(fills[i].buy);
            EXPECT_EQ(fills[i].price, c.fills[i].price) << i;
            EXPECT_NEAR(fills[i].qty, c.fills[i].qty, 1e-12) << i;
            held += c.fills[i].qty;
        }
        double rest = 0;
        for (const UOrder& o : demoAcc.orders(s)) rest += o.qty;
        EXPECT_NEAR(rest, c.resting, 1e-12);
        EXPECT_NEAR(demoAcc.position(s).qty, held, 1e-12);
    }
    // The part filled says what rests.
    demoAcc.reset();
    demoAcc.limit(s, false, 101, 0.5, Reduce::No);
    journal.entries.clear();
    demoAcc.onTrade(s, 101.2, 0.2);
    EXPECT_EQ(texts(), std::vector<std::string>{"Исполнено SELL " + symbolLabel(s) + " 0.2 @ " + px(s, 101) +
                                                ", осталось 0.3"});
}

// A market order filled whole at its reference price, CLOSE at the best
// price and a fired stop at the trade, however thin the book. Now they take
// the shown levels, best first, the rest at the deepest level.
TEST_F(DemoAccTest, MarketOrdersCloseAndFiredStopsTakeTheShownBook) {
    const SymbolInfo s = futures();
    int reads = 0;
    demoAcc.bookOf = [&reads](const SymbolInfo& sym, bool buy) {
        EXPECT_EQ(sym.key(), "BNF:BTCUSDT");
        ++reads;
        return buy ? std::vector<DemoLevel>{{100.1, 0.5}, {100.2, 1}} : std::vector<DemoLevel>{{99.9, 0.4}, {99.8, 0.4}};
    };
    struct Part {
        bool buy;
        double price, qty;
    };
    const auto parts = [this] {
        std::vector<Part> v;
        for (const Fill& f : fills) v.push_back({f.buy, f.price, f.qty});
        fills.clear();
        return v;
    };
    const auto same = [](const std::vector<Part>& got, const std::vector<Part>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].buy, want[i].buy) << i;
            EXPECT_EQ(got[i].price, want[i].price) << i;
            EXPECT_NEAR(got[i].qty, want[i].qty, 1e-12) << i;
        }
    };
    const std::string label = symbolLabel(s);
    demoAcc.market(s, true, 1.2, 100, Reduce::No);
    same(parts(), {{true, 100.1, 0.5}, {true, 100.2, 0.7}});
    EXPECT_EQ(last().text, "BUY рынок " + label + " 1.2 @ " + px(s, (0.5 * 100.1 + 0.7 * 100.2) / 1.2));
    demoAcc.market(s, true, 2, 100, Reduce::No);   // beyond the shown levels: the rest at the deepest
    same(parts(), {{true, 100.1, 0.5}, {true, 100.2, 1.5}});
    EXPECT_NEAR(pos(s).qty, 3.2, 1e-12);

    // Two stops fired by one trade take the book one after the other.
    demoAcc.stop(s, false, 99.95, 0.3, 100, Reduce::No);
    demoAcc.stop(s, false, 99.9, 0.3, 100, Reduce::No);
    reads = 0;
    demoAcc.onTrade(s, 102, 1);   // crosses no stop: the book is not read
    EXPECT_EQ(reads, 0);
    demoAcc.onTrade(s, 99.9, 0.01);
    same(parts(), {{false, 99.9, 0.3}, {false, 99.9, 0.1}, {false, 99.8, 0.2}});
    EXPECT_EQ(last().text, "Стоп сработал SELL " + label + " 0.3 @ " + px(s, (0.1 * 99.9 + 0.2 * 99.8) / 0.3));

    // CLOSE sells the rest of the long into the bids.
    demoAcc.close(s, [](bool) { return 50.0; });
    same(parts(), {{false, 99.9, 0.4}, {false, 99.8, 2.2}});
    EXPECT_EQ(pos(s).qty, 0);

    // Without levels: the reference price, the trade and the given book price.
    demoAcc.bookOf = [](const SymbolInfo&, bool) { return std::vector<DemoLevel>{}; };
    demoAcc.market(s, false, 1, 98, Reduce::No);
    demoAcc.close(s, [](bool) { return 97.0; });
    same(parts(), {{false, 98, 1}, {true, 97, 1}});
}

TEST(DemoWalk, TakesTheLevelsBestFirstAndTheRestAtTheDeepest) {
    struct Case {
        std::vector<DemoLevel> levels;
        double qty;
        std::vector<DemoLevel> parts, left;
    } cases[] = {
        {{{10, 1}, {11, 2}}, 0.5, {{10, 0.5}}, {{10, 0.5}, {11, 2}}},
        {{{10, 1}, {11, 2}}, 1, {{10, 1}}, {{11, 2}}},
        {{{10, 1}, {11, 2}}, 2, {{10, 1}, {11, 1}}, {{11, 1}}},
        {{{10, 1}, {11, 2}}, 5, {{10, 1}, {11, 4}}, {}},
        {{{10, NAN}, {-1, 1}, {12, 1}}, 2, {{12, 2}}, {}},   // unusable levels are passed over
        {{}, 1, {}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.qty);
        const std::vector<DemoLevel> parts = demoWalk(c.levels, c.qty);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].price, c.parts[i].price);
            EXPECT_NEAR(parts[i].qty, c.parts[i].qty, 1e-12);
        }
        ASSERT_EQ(c.levels.size(), c.left.size());
        for (std::size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_EQ(c.levels[i].price, c.left[i].price);
            EXPECT_NEAR(c.levels[i].qty, c.left[i].qty, 1e-12);
        }
    }
}

TEST_F(DemoAccTest, FillsNoteTheirKindSideAndPriceAndCountForTheDealNotice) {
    const SymbolInfo s = futures();
    const std::string label = symbolLabel(s);
    demoAcc.limit(s, true, 100, 0.5, Reduce::No);
    demoAcc.stop(s, false, 95, 0.25, 101, Reduce::No);
    EXPECT_EQ(texts(), (std::vector<std::string>{"BUY лимит " + label + " 0.5 @ " + px(s, 100),
                                                 "Стоп SELL " + label + " 0.25 @ " + px(s, 95)}));
    const std::vector<UOrder> o = demoAcc.orders(s);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].id, "1");
    EXPECT_EQ(o[1].id, "2");
    EXPECT_TRUE(o[1].stop);
    EXPECT_FALSE(o[1].local || o[1].pending || o[1].whole);

    journal.entries.clear();
    demoAcc.onPrice(s, 99.5);   // the limit fills at 100, not at the trade
    demoAcc.onPrice(s, 94.5);   // the stop fills at the trade that crossed it
    EXPECT_EQ(texts(), (std::vector<std::string>{"Исполнено BUY " + label + " 0.5 @ " + px(s, 100),
                                                 "Стоп сработал SELL " + label + " 0.25 @ " + px(s, 94.5)}));
    EXPECT_EQ(px(s, 94.5), "94.5");
    EXPECT_TRUE(last().quiet);
    EXPECT_EQ(journal.fills.load(), 2u);
    EXPECT_EQ(journal.takeTabFills(), (std::vector<std::string>{"BNF:BTCUSDT", "BNF:BTCUSDT"}));
    EXPECT_NEAR(demoAcc.balance, 10000 - 0.01 - 94.5 * 0.25 * 0.0005 + (94.5 - 100) * 0.25, 1e-9);
    EXPECT_EQ(demoAcc.lastPx.at("BNF:BTCUSDT"), 94.5);

    // Another symbol's trade leaves this symbol's orders alone.
    demoAcc.limit(s, true, 90, 1, Reduce::No);
    demoAcc.onPrice(futures("ETH"), 80);
    EXPECT_EQ(demoAcc.orders(s).size(), 1u);
}

TEST_F(DemoAccTest, WholePositionStopClosesAllAndTakesTheSymbolsOtherOrders) {
    const SymbolInfo s = futures(), e = futures("ETH");
    const std::string label = symbolLabel(s);
    demoAcc.market(s, true, 2, 100, Reduce::No);
    demoAcc.positionSl(s, 95, 100);
    EXPECT_EQ(last().text, "SL @ " + px(s, 95) + " — на всю позицию " + label);
    demoAcc.limit(s, false, 120, 1, Reduce::No);
    demoAcc.limit(s, true, 90, 1, Reduce::No);
    demoAcc.limit(e, true, 90, 1, Reduce::No);
    journal.entries.clear();
    demoAcc.onPrice(s, 94);
    EXPECT_EQ(texts(), (std::vector<std::string>{"SL сработал SELL " + label + " 2 @ " + px(s, 94),
                                                 "Заявки " + label + " сняты"}));
    EXPECT_EQ(pos(s).qty, 0);
    EXPECT_TRUE(demoAcc.orders(s).empty());
    EXPECT_EQ(demoAcc.orders(e).size(), 1u);
    EXPECT_NEAR(demoAcc.balance, 10000 - 0.1 - 94 * 2 * 0.0005 - 12, 1e-9);
}

TEST_F(DemoAccTest, WholePositionStopFollowsThePositionOnTheSameTrade) {
    const SymbolInfo s = futures();
    demoAcc.market(s, true, 2, 100, Reduce::No);
    demoAcc.positionSl(s, 95, 100);
    demoAcc.limit(s, false, 105, 0.5, Reduce::No);
    demoAcc.onPrice(s, 105);
    std::vector<UOrder> o = demoAcc.orders(s);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_TRUE(o[0].whole && o[0].stop && o[0].reduce);
    EXPECT_DOUBLE_EQ(o[0].qty, 1.5);

    // A market order moves the position between trades: the next trade that
    // fills nothing still brings the stop to it.
    demoAcc.market(s, true, 1, 104, Reduce::No);
    demoAcc.onPrice(s, 104);
    EXPECT_DOUBLE_EQ(demoAcc.orders(s).at(0).qty, 2.5);

    // Flat through another order: the whole-position stop goes with it.
    demoAcc.limit(s, false, 106, 2.5, Reduce::No);
    demoAcc.onPrice(s, 106);
    EXPECT_EQ(pos(s).qty, 0);
    EXPECT_TRUE(demoAcc.orders(s).empty());
}

TEST_F(DemoAccTest, PositionStopReplacesTheLastAndTheSameSidesStopsOnly) {
    const SymbolInfo s = futures();
    demoAcc.positionSl(s, 95, 100);
    EXPECT_EQ(last().text, "SL: нет позиции");
    EXPECT_FALSE(last().quiet);
    EXPECT_TRUE(demoAcc.orders(s).empty());

    demoAcc.market(s, true, 1, 100, Reduce::No);
    demoAcc.stop(s, true, 120, 1, 100, Reduce::No);    // the other side: stays
    demoAcc.stop(s, false, 90, 1, 100, Reduce::No);    // the same side: replaced
    demoAcc.limit(s, false, 110, 1, Reduce::No);       // not a stop: stays
    demoAcc.positionSl(s, 95, 100);
    demoAcc.positionSl(s, 96, 100);
    const std::vector<UOrder> o = demoAcc.orders(s);
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].price, 120);
    EXPECT_EQ(o[1].price, 110);
    EXPECT_TRUE(o[2].whole);
    EXPECT_FALSE(o[2].buy);
    EXPECT_EQ(o[2].price, 96);
    EXPECT_EQ(o[2].qty, 1);
}

TEST_F(DemoAccTest, CancelsTakeTheirWindowAndNoteOnlyWhatWent) {
    const SymbolInfo s = futures();
    const std::string label = symbolLabel(s);
    demoAcc.limit(s, true, 100, 1, Reduce::No);
    demoAcc.stop(s, false, 100.04, 1, 101, Reduce::No);   // within half a step of the limit
    demoAcc.stop(s, false, 100.2, 1, 101, Reduce::No);
    demoAcc.limit(s, false, 101, 1, Reduce::No);
    journal.entries.clear();
    // The base cancelLimits asks a window around each limit, and the demo's
    // range takes every order in it, the stop too.
    demoAcc.cancelLimits(s);
    ASSERT_EQ(demoAcc.orders(s).size(), 1u);
    EXPECT_EQ(demoAcc.orders(s)[0].price, 100.2);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Снято заявок: 2", "Снято заявок: 1"}));

    journal.entries.clear();
    demoAcc.cancelRange(s, 100.1, 100.2, false);   // hi is exclusive
    demoAcc.cancelRange(s, 100.2, 100.3, false);
    demoAcc.cancelStops(s);
    demoAcc.cancelAll(s);
    EXPECT_EQ(texts(), std::vector<std::string>{"Снято заявок: 1"});

    demoAcc.limit(s, true, 99, 1, Reduce::No);
    demoAcc.stop(s, true, 105, 1, 101, Reduce::No);
    journal.entries.clear();
    demoAcc.cancelRange(s, 0, 1000, true);
    demoAcc.cancelStops(s);
    demoAcc.cancelAll(s);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Снято заявок: 1", "Заявки " + label + " сняты"}));
    demoAcc.stop(s, true, 105, 1, 101, Reduce::No);
    demoAcc.cancelStops(s);
    EXPECT_EQ(last().text, "Стопы " + label + " сняты");
}

// A cancel of listed orders takes them by number: a stop resting at the
// price of a listed limit stays, and so does an order of another symbol.
TEST_F(DemoAccTest, CancelListTakesOnlyTheListedOrders) {
    const SymbolInfo s = futures();
    demoAcc.limit(s, true, 100, 1, Reduce::No);
    demoAcc.stop(s, false, 100, 1, 101, Reduce::No);   // the same price
    demoAcc.limit(s, true, 99, 1, Reduce::No);
    std::vector<UOrder> all = demoAcc.orders(s);
    ASSERT_EQ(all.size(), 3u);
    journal.entries.clear();
    demoAcc.cancelList(s, {all[0], all[2]});
    const std::vector<UOrder> left = demoAcc.orders(s);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].stop);
    EXPECT_EQ(left[0].price, 100);
    EXPECT_EQ(texts(), std::vector<std::string>{"Снято заявок: 2"});
    journal.entries.clear();
    demoAcc.cancelList(s, {all[0]});   // gone already: nothing to say
    EXPECT_TRUE(texts().empty());
}

// A move takes one limit order of its side at the old price and gives it the
// new price, keeping its number: the other orders there, stops included,
// stay; with no such order nothing is placed.
TEST_F(DemoAccTest, MoveShiftsOneLimitOrderAndLeavesTheOthersAtItsPrice) {
    const SymbolInfo s = futures();
    const std::string label = symbolLabel(s);
    demoAcc.limit(s, true, 100, 1, Reduce::No);
    demoAcc.limit(s, true, 100, 2, Reduce::No);
    demoAcc.stop(s, false, 100, 1, 101, Reduce::No);
    journal.entries.clear();
    demoAcc.move(s, true, 100.02, 99.7, 1, Reduce::Yes);
    const auto prices = [&] {
        std::vector<std::string> v;
        for (const UOrder& o : demoAcc.orders(s))
            v.push_back(o.id + " " + px(s, o.price) + " " + numStr(o.qty) + (o.stop ? " stop" : "") +
                        (o.reduce ? " reduce" : ""));
        return v;
    };
    EXPECT_EQ(prices(), (std::vector<std::string>{"1 " + px(s, 99.7) + " 1 reduce", "2 " + px(s, 100) + " 2",
                                                  "3 " + px(s, 100) + " 1 stop"}));
    EXPECT_EQ(texts(), std::vector<std::string>{"BUY лимит " + label + " 1: " + px(s, 100) + " → " + px(s, 99.7)});
    EXPECT_TRUE(journal.entries.back().quiet);

    // A label of two orders: both go, each once.
    demoAcc.move(s, true, 99.7, 100, 1, Reduce::No);
    demoAcc.moveMany(s, {{true, 100, 99.5, 1, Reduce::No}, {true, 100, 99.5, 2, Reduce::No}});
    EXPECT_EQ(prices(), (std::vector<std::string>{"1 " + px(s, 99.5) + " 1", "2 " + px(s, 99.5) + " 2",
                                                  "3 " + px(s, 100) + " 1 stop"}));

    // No limit of that side there (the stop is not one): nothing placed.
    journal.entries.clear();
    demoAcc.move(s, false, 100, 100.5, 1, Reduce::No);
    demoAcc.move(s, true, 98, 97, 1, Reduce::No);
    EXPECT_EQ(prices().size(), 3u);
    EXPECT_EQ(texts(), (std::vector<std::string>{noOrderToMove(s, 100), noOrderToMove(s, 98)}));
    EXPECT_FALSE(journal.entries.back().quiet);
    EXPECT_TRUE(fills.empty());
}

TEST_F(DemoAccTest, EquityLeverageAndLiquidation) {
    const SymbolInfo s = futures(), sp = spot();
    demoAcc.market(s, true, 2, 100, Reduce::No);
    EXPECT_NEAR(demoAcc.equity(0).equity, demoAcc.balance, 1e-9);   // no trade seen yet
    demoAcc.onPrice(s, 105);
    const AccEquity eq = demoAcc.equity(5);   // one account on every market
    EXPECT_NEAR(eq.equity, demoAcc.balance + 10, 1e-9);
    EXPECT_EQ(eq.available, demoAcc.balance);

    EXPECT_EQ(demoAcc.leverage(s), 10);
    EXPECT_EQ(demoAcc.leverage(sp), 1);
    EXPECT_NEAR(demoAcc.position(s).liq, 90.5, 1e-9);
    demoAcc.market(futures("ETH"), false, 1, 100, Reduce::No);
    EXPECT_NEAR(demoAcc.position(futures("ETH")).liq, 109.5, 1e-9);
    demoAcc.market(sp, true, 1, 100, Reduce::No);
    EXPECT_TRUE(std::isnan(demoAcc.position(sp).liq));
    demoAcc.setLeverage(s, 20);
    EXPECT_EQ(last().text, "Плечо " + symbolLabel(s) + ": 20x");
    EXPECT_FALSE(last().quiet);
    EXPECT_NEAR(demoAcc.position(s).liq, 100 * (1 - 0.95 / 20), 1e-9);

    // A symbol never traded is known and flat; the lookup creates nothing.
    const AccPos none = demoAcc.position(futures("XRP"));
    EXPECT_TRUE(none.valid);
    EXPECT_EQ(none.qty, 0);
    EXPECT_TRUE(std::isnan(none.entry) && std::isnan(none.breakEven) && std::isnan(none.mark));
    EXPECT_EQ(demoAcc.positions.count("BNF:XRPUSDT"), 0u);
}

TEST_F(DemoAccTest, HidePositionDropsOnlyThePositionAndItsWholeStop) {
    const SymbolInfo s = futures();
    demoAcc.market(s, true, 1, 100, Reduce::No);
    demoAcc.market(s, false, 0.5, 110, Reduce::No);
    demoAcc.positionSl(s, 95, 100);
    demoAcc.limit(s, true, 90, 1, Reduce::No);
    const double balance = demoAcc.balance, realised = pos(s).realised;
    demoAcc.hidePosition(s);
    EXPECT_EQ(last().text, "Позиция " + symbolLabel(s) + " сброшена без сделки");
    EXPECT_EQ(pos(s).qty, 0);
    EXPECT_EQ(pos(s).realised, realised);
    EXPECT_EQ(demoAcc.balance, balance);
    ASSERT_EQ(demoAcc.orders(s).size(), 1u);
    EXPECT_FALSE(demoAcc.orders(s)[0].whole);

    demoAcc.hidePosition(s);
    EXPECT_EQ(last().text, "Нет позиции");
    EXPECT_FALSE(last().quiet || last().error);
    EXPECT_EQ(last().key, "");
}

TEST_F(DemoAccTest, ReduceOnlyNeverOpensOrGrows) {
    const SymbolInfo s = futures();
    const std::string label = symbolLabel(s);
    demoAcc.market(s, false, 1, 100, Reduce::Yes);   // flat: dropped, no note
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_TRUE(fills.empty());
    demoAcc.market(s, true, 1, 100, Reduce::No);
    demoAcc.market(s, false, 3, 101, Reduce::Yes);   // capped at the position
    EXPECT_EQ(fills.back().qty, 1);
    EXPECT_EQ(pos(s).qty, 0);

    // A triggered order that cannot reduce goes with a note of quantity 0.
    demoAcc.limit(s, false, 100, 1, Reduce::Yes);
    journal.entries.clear();
    fills.clear();
    demoAcc.onPrice(s, 100);
    EXPECT_TRUE(fills.empty());
    EXPECT_TRUE(demoAcc.orders(s).empty());
    EXPECT_EQ(texts(), std::vector<std::string>{"Исполнено SELL " + label + " 0 @ " + px(s, 100)});
    EXPECT_EQ(journal.fills.load(), 0u);
    // One that can reduce fills no more than the position.
    demoAcc.market(s, true, 0.5, 100, Reduce::No);
    demoAcc.stop(s, false, 99, 2, 100, Reduce::Yes);
    demoAcc.onPrice(s, 98);
    EXPECT_EQ(fills.back().qty, 0.5);
    EXPECT_EQ(pos(s).qty, 0);
}

TEST_F(DemoAccTest, CloseCancelsFirstAndNeedsABookPrice) {
    const SymbolInfo s = futures();
    const std::string label = symbolLabel(s);
    demoAcc.close(s, [](bool) { return 100.0; });
    EXPECT_EQ(last().text, "Нет позиции");
    EXPECT_EQ(last().key, "BNF:BTCUSDT");

    demoAcc.market(s, false, 2, 100, Reduce::No);
    demoAcc.limit(s, true, 90, 1, Reduce::No);
    journal.entries.clear();
    demoAcc.close(s, [](bool) { return NAN; });
    EXPECT_EQ(texts(), (std::vector<std::string>{"Заявки " + label + " сняты", "CLOSE: нет цены стакана"}));
    EXPECT_TRUE(last().error);
    EXPECT_EQ(last().key, "");
    EXPECT_EQ(pos(s).qty, -2);

    bool askedBuy = false;
    demoAcc.close(s, [&](bool buy) {
        askedBuy = buy;
        return 99.0;
    });
    EXPECT_TRUE(askedBuy);   // a short closes with a buy
    EXPECT_EQ(last().text, "CLOSE " + label + " @ " + px(s, 99));
    EXPECT_EQ(pos(s).qty, 0);
    EXPECT_NEAR(fills.back().fee, 99 * 2 * 0.0005, 1e-12);

    demoAcc.sync(s);
    EXPECT_EQ(last().text, "Демо: позиция и так своя — «Синхр.» нужна в боевом режиме");
}

// An order without a usable price or quantity never reaches the book: the
// ladder may hand over a price from an empty book (NaN) or a size of 0.
TEST_F(DemoAccTest, OrdersWithoutAPriceOrQuantityAreRefused) {
    const double nan = NAN, inf = std::numeric_limits<double>::infinity();
    enum Op { Limit, Stop, WholeStop, Market };
    struct Case {
        Op op;
        double price, qty;
        bool refused;   // false: the market order's own silence (price or quantity not above 0)
    } cases[] = {
        {Limit, nan, 1, true},     {Limit, inf, 1, true},      {Limit, 0, 1, true},      {Limit, -5, 1, true},
        {Limit, 100, nan, true},   {Limit, 100, inf, true},    {Limit, 100, 0, true},    {Limit, 100, -1, true},
        {Stop, nan, 1, true},      {Stop, -inf, 1, true},      {Stop, 0, 1, true},       {Stop, 100, 0, true},
        {Stop, 100, nan, true},    {Stop, 100, -inf, true},    {WholeStop, nan, 1, true}, {WholeStop, inf, 1, true},
        {WholeStop, 0, 1, true},   {WholeStop, -1, 1, true},   {Market, nan, 1, true},   {Market, inf, 1, true},
        {Market, -inf, 1, true},   {Market, 100, nan, true},   {Market, 100, inf, true}, {Market, 0, 1, false},
        {Market, -5, 1, false},    {Market, 100, 0, false},    {Market, 100, -1, false},
    };
    const SymbolInfo s = futures();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " price " << c.price << " qty " << c.qty);
        demoAcc.reset();
        fills.clear();
        bool buy = true;
        double qty = c.qty;
        if (c.op == WholeStop) {
            demoAcc.market(s, false, 1, 100, Reduce::No);   // a short: its stop buys
            qty = 1;
        }
        journal.entries.clear();
        fills.clear();
        if (c.op == Limit) demoAcc.limit(s, buy, c.price, c.qty, Reduce::No);
        if (c.op == Stop) demoAcc.stop(s, buy, c.price, c.qty, 100, Reduce::No);
        if (c.op == WholeStop) demoAcc.positionSl(s, c.price, 100);
        if (c.op == Market) demoAcc.market(s, buy, c.qty, c.price, Reduce::No);
        EXPECT_TRUE(demoAcc.book.empty());
        EXPECT_TRUE(fills.empty());
        if (!c.refused) {
            EXPECT_TRUE(journal.entries.empty());
            continue;
        }
        ASSERT_EQ(journal.entries.size(), 1u);
        EXPECT_EQ(last().text, "ОШИБКА " + symbolLabel(s) + ": BUY — нет цены или объёма (цена " + px(s, c.price) +
                                   ", объём " + numStr(qty) + "); заявка не отправлена");
        EXPECT_TRUE(last().error);
        EXPECT_FALSE(last().quiet);
        EXPECT_EQ(last().key, "BNF:BTCUSDT");
    }
}

TEST_F(DemoAccTest, ResetAnswerNoKeepsEverythingYesStartsAgainQuietly) {
    const SymbolInfo s = futures();
    demoAcc.market(s, true, 1, 100, Reduce::No);
    demoAcc.limit(s, true, 90, 1, Reduce::No);
    demoAcc.setLeverage(s, 5);
    const double balance = demoAcc.balance;
    journal.entries.clear();
    demoResetAnswered(Answer::No);
    EXPECT_EQ(demoAcc.balance, balance);
    EXPECT_EQ(demoAcc.book.size(), 1u);
    EXPECT_TRUE(journal.entries.empty());

    demoResetAnswered(Answer::Yes);
    EXPECT_EQ(demoAcc.balance, 10000.0);
    EXPECT_TRUE(demoAcc.book.empty());
    EXPECT_TRUE(demoAcc.positions.empty());
    EXPECT_EQ(demoAcc.leverage(s), 5);   // leverage, last prices and numbers stay
    ASSERT_EQ(journal.entries.size(), 1u);
    EXPECT_EQ(last().text, "Демо-счёт сброшен");
    EXPECT_TRUE(last().quiet);
    EXPECT_FALSE(last().error);
    EXPECT_EQ(last().key, "");
    demoAcc.limit(s, true, 90, 1, Reduce::No);
    EXPECT_EQ(demoAcc.orders(s)[0].id, "2");

    demoAcc.journal = nullptr;
    demoResetAnswered(Answer::Yes);   // no journal: nothing to write, no crash
    EXPECT_TRUE(demoAcc.book.empty());
}

// The two order predicates: a range takes its lower bound and not its upper
// one; a new whole-position stop replaces the old one and same-side stops.
TEST(DemoMatch, RangeBoundsAndStopReplacement) {
    const DemoOrder limit{1, "BNF:X", true, 100, 1, false, false, false};
    const DemoOrder stopBuy{2, "BNF:X", true, 100, 1, true, false, false};
    const DemoOrder whole{3, "BNF:X", false, 90, 1, true, true, true};
    struct Case {
        const DemoOrder* o;
        const char* key;
        double lo, hi;
        bool stopsOnly, match;
    } ranges[] = {
        {&limit, "BNF:X", 100, 101, false, true},  {&limit, "BNF:X", 99, 100, false, false},
        {&limit, "BNF:Y", 100, 101, false, false}, {&limit, "BNF:X", 100, 101, true, false},
        {&stopBuy, "BNF:X", 100, 101, true, true},
    };
    for (const Case& c : ranges)
        EXPECT_EQ(demoRangeMatch(*c.o, c.key, c.lo, c.hi, c.stopsOnly), c.match) << c.o->no << " " << c.lo;
    EXPECT_TRUE(demoSlMatch(whole, "BNF:X", true));
    EXPECT_TRUE(demoSlMatch(stopBuy, "BNF:X", true));
    EXPECT_FALSE(demoSlMatch(stopBuy, "BNF:X", false));
    EXPECT_FALSE(demoSlMatch(limit, "BNF:X", true));
    EXPECT_FALSE(demoSlMatch(whole, "BNF:Y", true));
}

}  // namespace
