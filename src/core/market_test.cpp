/*
 * Checks the market record through its public fields and methods: uncrossing the book, appending
 * trades, and reading best prices from full, thin and empty books. Most tests are tables of cases
 * that write the maps and tape directly, make one call and compare what is left. Locking follows
 * each method's contract: the tests hold `mu` around uncross and bidAsk, but not around addTrades
 * or bestPrice, which take the mutex themselves and would lock it twice.
 */
#include "core/market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Prices only, since marketWith gives every level a quantity of 1. The order they are listed in
// does not matter, because the maps sort them.
struct Book {
    std::vector<double> bids, asks;
};

// Side of the single trade on the tape; None leaves the tape empty, which is a case of its own for
// uncross.
enum class Last { None, Buy, Sell };

// Fills the record without taking `mu`, which is fine while no other thread has the pointer. The
// trade is set by position: price 100, quantity 1, side, trade time 1, receive time 1; its seq
// stays 0.
std::shared_ptr<Market> marketWith(const Book& b, Last last) {
    auto m = std::make_shared<Market>();
    for (double p : b.bids) m->bids[p] = 1;
    for (double p : b.asks) m->asks[p] = 1;
    if (last != Last::None) m->tape.push_back(Trade{100, 1, last == Last::Buy, 1, 1});
    return m;
}

// Two overloads are needed because the comparator is part of the map's type. Both list prices from
// the best outwards, so expected bids are written highest first and expected asks lowest first.
std::vector<double> prices(const std::map<double, double, std::greater<double>>& side) {
    std::vector<double> r;
    for (auto& [p, q] : side) r.push_back(p);
    return r;
}
std::vector<double> prices(const std::map<double, double>& side) {
    std::vector<double> r;
    for (auto& [p, q] : side) r.push_back(p);
    return r;
}

}  // namespace

TEST(MarketRecord, NewMarketStartsConnecting) {
    auto m = std::make_shared<Market>();
    EXPECT_EQ(m->state.load(), 0);
    EXPECT_EQ(m->status, L"подключение…");
    // NaN never compares equal, not even to itself, so these fields need isnan rather than
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(m->markPrice.load()));
    EXPECT_TRUE(std::isnan(m->fundingRate.load()));
    EXPECT_TRUE(std::isnan(m->dayOpen));
    EXPECT_EQ(m->bookDelayMs.load(), -1);
    EXPECT_EQ(m->tradeDelayMs.load(), -1);
    EXPECT_EQ(m->version.load(), 0u);
    EXPECT_FALSE(m->resubscribe.load());
    // The tick is SymbolInfo's own default, as the default constructor passes no instrument in.
    EXPECT_DOUBLE_EQ(m->info.tick, 0.01);
}

// With bids 101, 99 and asks 100, 101, 102, a last buy removes asks 100 and 101, since neither is
// above the best bid, and leaves 102. A last sell removes bid 101 instead and stops at 99, which
// is below the best ask of 100.
TEST(MarketRecord, UncrossDropsTheSideTheLastTradeAte) {
    struct Case { const char* name; Book in; Last last; std::vector<double> bids, asks; };
    const Case cases[] = {
        {"buy eats asks at and below best bid", {{101, 99}, {100, 101, 102}}, Last::Buy, {101, 99}, {102}},
        {"sell eats bids", {{101, 99}, {100, 101, 102}}, Last::Sell, {99}, {100, 101, 102}},
        {"empty tape counts as buy", {{101, 99}, {100, 101, 102}}, Last::None, {101, 99}, {102}},
        {"equal prices are crossed", {{100}, {100, 100.5}}, Last::Buy, {100}, {100.5}},
        {"equal prices, sell", {{100, 99.5}, {100}}, Last::Sell, {99.5}, {100}},
        {"not crossed stays", {{99, 98}, {100, 101}}, Last::Buy, {99, 98}, {100, 101}},
        {"empty bids stop at once", {{}, {100, 101}}, Last::Sell, {}, {100, 101}},
        {"bids emptied by sells stop", {{103, 102}, {100}}, Last::Sell, {}, {100}},
        {"asks emptied by buys", {{105}, {100, 101}}, Last::Buy, {105}, {}},
        {"empty asks", {{105}, {}}, Last::Buy, {105}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = marketWith(c.in, c.last);
        // uncross expects the caller to hold `mu`. The guard is declared after `m`, so it unlocks
        // before the market is destroyed at the end of each pass.
        std::lock_guard lk(m->mu);
        m->uncross();
        EXPECT_EQ(prices(m->bids), c.bids);
        EXPECT_EQ(prices(m->asks), c.asks);
        // The book time starts at 0 and must be stamped in every case, including those where
        // nothing is crossed or a side is empty.
        EXPECT_GT(m->bookMs.load(), 0);
    }
}

// A fast top-of-book stream laid over a slower depth stream: its new level
// stays even when the last trade points at its side.
TEST(MarketRecord, UncrossKeepsTheFreshTopAndDropsTheSlowerCrossedLevels) {
    struct Case { const char* name; Book in; Last last; FreshTop fresh; std::vector<double> bids, asks; };
    // A fresh price wins only while it is the best of its side and the two fresh prices do not
    // cross. Fresh bid 101 removes asks 100 and 100.5 although the last trade was a sell. Fresh
    // bid 99 sits behind bid 101, so the sell rule applies and 101 goes. Fresh 101 against fresh
    // 100 cross each other, so the last buy decides and the ask goes.
    const Case cases[] = {
        {"fresh bid over stale asks, last sell", {{101, 99}, {100, 100.5, 102}}, Last::Sell, {101, NAN}, {101, 99}, {102}},
        {"fresh ask under stale bids, last buy", {{101, 100, 98}, {99.5, 103}}, Last::Buy, {NAN, 99.5}, {98}, {99.5, 103}},
        {"stale ask in front of the fresh one", {{101, 100}, {100, 101.5}}, Last::Sell, {101, 101.5}, {101, 100}, {101.5}},
        {"fresh price no longer best: trade rule", {{101, 99}, {100, 102}}, Last::Sell, {99, NAN}, {99}, {100, 102}},
        {"fresh top crossed in itself: trade rule", {{101}, {100}}, Last::Buy, {101, 100}, {101}, {}},
        {"nothing fresh: trade rule", {{101, 99}, {100, 102}}, Last::Sell, {NAN, NAN}, {99}, {100, 102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = marketWith(c.in, c.last);
        std::lock_guard lk(m->mu);
        m->uncross(c.fresh);
        EXPECT_EQ(prices(m->bids), c.bids);
        EXPECT_EQ(prices(m->asks), c.asks);
        EXPECT_GT(m->bookMs.load(), 0);
    }
}

TEST(MarketRecord, AddTradesSortsByTimeAndStampsOnce) {
    Market m;
    // The fourth value is the trade time, given as 3, 1, 2 so that the batch must be reordered.
    // The fifth is the receive time, left at 0 so that a later non-zero value can only come from
    // addTrades.
    m.addTrades({{1, 1, true, 3, 0}, {2, 1, false, 1, 0}, {3, 1, true, 2, 0}});
    ASSERT_EQ(m.tape.size(), 3u);
    EXPECT_EQ(m.tape[0].timeMs, 1);
    EXPECT_EQ(m.tape[1].timeMs, 2);
    EXPECT_EQ(m.tape[2].timeMs, 3);
    EXPECT_GT(m.tape[0].recvMs, 0);
    // The batch shares one receive time, read once rather than per trade.
    EXPECT_EQ(m.tape[0].recvMs, m.tape[2].recvMs);
    // The version rises by one per call, not per trade: three trades, one step.
    EXPECT_EQ(m.version.load(), 1u);
}

// One sweep prints many trades in the same millisecond; their arrival order
// must survive the sort or uncross() reads the wrong side from the last one.
TEST(MarketRecord, AddTradesKeepsArrivalOrderWithinOneMillisecond) {
    // The price is the arrival index, so within one millisecond prices must rise if order was
    // kept. The batch is long because common std::sort implementations use insertion sort on short
    // ranges, which would hide the loss of a stable sort.
    std::vector<Trade> batch;
    for (int i = 0; i < 500; ++i) {
        // 7919 leaves 2 when divided by 3, so the times run 1000, 1002, 1001 and repeat.
        int64_t t = 1000 + (i * 7919) % 3;   // three interleaved milliseconds
        batch.push_back(Trade{double(i), 1, i % 2 == 0, t, 0});
    }
    Market m;
    m.addTrades(batch);
    ASSERT_EQ(m.tape.size(), 500u);
    for (size_t i = 1; i < m.tape.size(); ++i) {
        const Trade& a = m.tape[i - 1];
        const Trade& b = m.tape[i];
        ASSERT_LE(a.timeMs, b.timeMs) << i;
        if (a.timeMs == b.timeMs) ASSERT_LT(a.price, b.price) << "reordered at " << i;
    }
    // the last trade of the newest millisecond decides the side
    Market sweep;
    std::vector<Trade> one;
    for (int i = 0; i < 40; ++i) one.push_back(Trade{100.0 + i, 1, i < 39, 5, 0});
    // Arrives last but carries the older time 4, so sorting moves it to the front. The tape then
    // ends with the fortieth trade of millisecond 5, the only sell, at price 139.
    one.push_back(Trade{90, 1, true, 4, 0});
    sweep.addTrades(one);
    EXPECT_FALSE(sweep.tape.back().buy);
    EXPECT_DOUBLE_EQ(sweep.tape.back().price, 139);
}

// Readers follow the sequence number: a later frame of the same millisecond,
// or one with an older time, still numbers after everything before it.
TEST(MarketRecord, TradeSequenceNumbersFollowTapeOrderAcrossBatches) {
    Market m, other;
    m.addTrades({{1, 1, true, 5, 0}, {2, 1, true, 4, 0}});
    other.addTrades({{9, 1, true, 9, 0}});
    m.addTrades({{3, 1, false, 5, 0}});
    // Sorting covers one batch only, so this trade goes to the end although its time 3 is older
    // than all before it. The tape ends up with prices 2, 1, 3, 4 and times 4, 5, 5, 3.
    m.addTrades({{4, 1, false, 3, 0}});
    ASSERT_EQ(m.tape.size(), 4u);
    EXPECT_DOUBLE_EQ(m.tape[0].price, 2);   // time 4 sorted before 5 inside its batch
    // Strictly rising numbers even where the times repeat or fall back.
    for (size_t i = 1; i < m.tape.size(); ++i) EXPECT_LT(m.tape[i - 1].seq, m.tape[i].seq) << i;
    EXPECT_GT(m.tape[0].seq, 0);
    EXPECT_EQ(m.tradeSeq, m.tape.back().seq);
    // another market's trades number in between; a new market starts above both
    EXPECT_GT(other.tape[0].seq, m.tape[1].seq);
    EXPECT_LT(other.tape[0].seq, m.tape[2].seq);
    // A new record does not restart the numbering, because the counter belongs to the process and
    // not to the market.
    Market fresh;
    fresh.addTrades({{5, 1, true, 1, 0}});
    EXPECT_GT(fresh.tape[0].seq, m.tradeSeq);
}

TEST(MarketRecord, LongBatchCannotGrowTheTapePastItsMaximum) {
    // The trim goes in steps of tapeTrim, as many as it takes to reach tapeMax.
    struct Case { size_t before, batch, after; };
    // 2999 + 5 = 3004 is over the limit, so one step of 1000 leaves 2004. 2500 + 7777 = 10277
    // needs eight steps and leaves 2277. A total of exactly 3000 is not trimmed, while 3001 drops
    // to 2001.
    const Case cases[] = {
        {2999, 5, 2004}, {2995, 5, 3000}, {0, 1500, 1500}, {2000, 2500, 2500}, {3000, 1, 2001},
        {0, 3001, 2001}, {0, 10000, 3000}, {2500, 7777, 2277}, {3000, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " + " << c.batch);
        Market m;
        m.tape.assign(c.before, Trade{1, 1, true, 0, 0});
        std::vector<Trade> batch;
        // Price 2 tells the batch from the older trades at price 1, and the quantity is the index
        // in the batch. All times are equal, so the last quantity shows that trimming took the
        // oldest end.
        for (size_t i = 0; i < c.batch; ++i) batch.push_back(Trade{2, double(i), false, 1, 0});
        m.addTrades(std::move(batch));
        EXPECT_EQ(m.tape.size(), c.after);
        EXPECT_LE(m.tape.size(), Market::tapeMax);
        EXPECT_DOUBLE_EQ(m.tape.back().price, 2);
        EXPECT_DOUBLE_EQ(m.tape.back().qty, double(c.batch - 1));   // the newest stay
    }
}

TEST(MarketRecord, BestPriceNanForEmptySide) {
    Market m;
    EXPECT_TRUE(std::isnan(bestPrice(m, false)));
    EXPECT_TRUE(std::isnan(bestPrice(m, true)));
    // Written without the lock, which must not be held when bestPrice is called below.
    m.bids[99] = 1;
    m.bids[98] = 2;
    m.asks[101] = 1;
    m.asks[100.5] = 1;
    EXPECT_DOUBLE_EQ(bestPrice(m, false), 99);
    EXPECT_DOUBLE_EQ(bestPrice(m, true), 100.5);
}

TEST(MarketRecord, BidAskFillsAThinBook) {
    const double nan = NAN;
    struct Case {
        const char* name;
        std::vector<double> bids, asks;
        double tradePrice;   // newest trade; NaN: empty tape
        // A last price of 0 stands for none known, and a tick of -1 for no tick.
        double instrumentLast, tick;
        double bid, ask;
    };
    // A missing side takes the last price only if that is at least one tick away from the known
    // side. For ask 101 and tick 0.5 the limit is 100.5: a last of 90 gives bid 90, while 100.75
    // and 105 both give 100.5. Bids are the mirror image: bid 99 gives ask 99.5 unless the last is
    // higher, as with 105.
    const Case cases[] = {
        {"both sides", {99, 98}, {101, 102}, 100, 0, 0.5, 99, 101},
        {"empty book, empty tape, known last", {}, {}, nan, 50, 0.5, 50, 50},
        {"empty book, empty tape, no last", {}, {}, nan, 0, 0.5, nan, nan},
        {"empty book, the tape wins over the instrument", {}, {}, 60, 50, 0.5, 60, 60},
        {"asks only: one tick under the ask", {}, {101}, nan, 0, 0.5, 100.5, 101},
        {"asks only: a lower last trade", {}, {101}, 90, 0, 0.5, 90, 101},
        {"asks only: a last inside the tick stays out", {}, {101}, 100.75, 0, 0.5, 100.5, 101},
        {"asks only: a last above the ask stays out", {}, {101}, 105, 0, 0.5, 100.5, 101},
        {"asks only: instrument last on an empty tape", {}, {101}, nan, 80, 0.5, 80, 101},
        {"asks only: no tick", {}, {101}, nan, 0, -1, 101, 101},
        {"bids only: one tick over the bid", {99}, {}, nan, 0, 0.5, 99, 99.5},
        {"bids only: a higher last trade", {99}, {}, 105, 0, 0.5, 99, 105},
        {"bids only: a lower last trade", {99}, {}, 90, 0, 0.5, 99, 99.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Market m;
        for (double p : c.bids) m.bids[p] = 1;
        for (double p : c.asks) m.asks[p] = 1;
        if (!std::isnan(c.tradePrice)) {
            m.tape.push_back(Trade{3, 1, true, 1, 1});   // older: never the last price
            m.tape.push_back(Trade{c.tradePrice, 1, true, 2, 2});
        }
        m.info.lastPrice = c.instrumentLast;
        m.info.tick = c.tick;
        // No case expects 0, so a side that bidAsk left unwritten would fail.
        double bid = 0, ask = 0;
        std::lock_guard lk(m.mu);
        m.bidAsk(bid, ask);
        // An expected NaN needs its own test because NaN equals nothing. Exact comparison suits
        // the rest, as these halves and quarters have exact binary forms.
        auto same = [](double got, double want) { return std::isnan(want) ? std::isnan(got) : got == want; };
        EXPECT_TRUE(same(bid, c.bid)) << "bid " << bid;
        EXPECT_TRUE(same(ask, c.ask)) << "ask " << ask;
    }
}
