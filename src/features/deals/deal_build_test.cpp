/*
 * Checks how journal fills turn into deals, using small hand-made journals. The main test is a
 * table: load turns a case's short fill rows into journal fills, dealsBuild makes the deals, and a
 * loop compares them field by field, newest opening first. The other tests look at how a reversing
 * fill is split, the percentage a Deal reports, the cached list behind dealsFor and the open
 * position summed by the journal. rig installs the callbacks that decide spot, coin and dust, so
 * it runs before any deals are built.
 */
#include "features/deals/deal_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A journal whose "S" markets are spot, the coin being the market and the
// key's first three letters ("BNS:BTCUSDT" and "BNS:BTCEUR" are one coin),
// and a remainder below 0.001 is dust.
DealsJournal& rig(DealsJournal& j) {
    // The third letter decides: BNS:BTCUSDT is spot, BNF:BTCUSDT is futures. The length test comes
    // first so that k[2] is not read from a shorter key.
    j.isSpotKey = [](const std::string& k) { return k.size() > 3 && k[2] == 'S'; };
    // The market prefix is part of the result: BNS:BTCUSDT gives BNS:BTC but OKS:BTCUSDT gives
    // OKS:BTC, which is what keeps one coin on two markets apart.
    j.coinOf = [](const std::string& k) { return k.substr(0, 7); };
    // Key and price are ignored, so one limit holds for all coins: a rest of 0.0005 is dust, a
    // rest of exactly 0.001 is not.
    j.isDust = [](const std::string&, double qty, double) { return qty < 0.001; };
    return j;
}

// One fill in table form; rate is the dollars per unit of the quote currency. Rows are filled by
// position, so one that sets id has to spell out the rate before it, even when it is 1.
struct F {
    const char* key;
    std::int64_t time;
    bool buy;
    double price, qty;
    double rate = 1;
    const char* id = "";
    bool demo = false;
    double fee = 0;
};

// One expected deal: key, side, open and close times, entry and exit
// quantities, pnl, the open quantity, the cross key, the number of legs.
struct D {
    // A closeTime of 0 stands for a deal still open, with openQty above 0. pnl is in dollars
    // before fees, and crossKey stays empty unless a sell on another quote took part.
    const char* key;
    bool isLong;
    std::int64_t openTime, closeTime;
    double entryQty, exitQty, pnl, openQty;
    const char* crossKey = "";
    std::size_t legs = 0;
    bool reconciled = false;
    bool demo = false;
};

// resetTime matters when all is false. An anchor pairs a key with the time before which its live
// fills are left out.
struct Case {
    const char* name;
    std::vector<F> fills;
    std::vector<D> deals;          // newest opening first
    bool all = true;
    std::int64_t resetTime = 0;
    std::vector<std::pair<const char*, std::int64_t>> anchors = {};
};

// Adds the fills in row order, which need not be time order: the cross sell case lists a fill of
// time 2 ahead of one of time 1.
void load(DealsJournal& j, const Case& c) {
    for (const F& f : c.fills) {
        DealFill d;
        d.time = f.time;
        d.buy = f.buy;
        d.price = f.price;
        d.qty = f.qty;
        d.rate = f.rate;
        d.id = f.id;
        d.demo = f.demo;
        d.fee = f.fee;
        j.add(f.key, d);
    }
    j.resetTime = c.resetTime;
    for (const auto& [k, t] : c.anchors) j.anchors[k] = t;
    // resetTime and anchors are written straight into the journal, so the counter is raised by
    // hand to mark the change.
    ++j.changes;
}

}  // namespace

TEST(DealBuild, DealTables) {
    // NaN compares false with any number, so a plain test for qty <= 0 would let it through;
    // infinity passes such a test too.
    const double nan = std::nan("");
    const double inf = INFINITY;
    // Reversing sell: the entries average 105, so 2 sold at 120 with rate 2 give 15 x 2 x 2 = 60,
    // and the third unit opens a short. Other quote: 2 x 100 x 1.1 - 2 x 100 = 20 dollars. Dust:
    // the rest of 0.0005 closes the spot deal, while the futures deal keeps it open. Earliest
    // long: of 1.5 sold at 110, 1 closes the BTCUSDT deal bought at 100 for 10, and 0.5 goes to
    // the BTCEUR deal bought at 90 for another 10.
    const Case cases[] = {
        {"futures: two buys and a reversing sell",
         {{"BNF:X", 1, true, 100, 1, 2}, {"BNF:X", 2, true, 110, 1, 2}, {"BNF:X", 3, false, 120, 3, 2}},
         {{"BNF:X", false, 3, 0, 1, 0, 0, 1, "", 1}, {"BNF:X", true, 1, 3, 2, 2, 60, 0, "", 3}}},
        {"spot: a sell with nothing open is in no deal",
         {{"BNS:BTCUSDT", 1, false, 100, 1}, {"BNS:BTCUSDT", 2, true, 100, 1}},
         {{"BNS:BTCUSDT", true, 2, 0, 1, 0, 0, 1, "", 1}}},
        {"spot: a sell on the coin's other quote closes the deal from dollar prices",
         {{"BNS:BTCUSDT", 1, true, 100, 2}, {"BNS:BTCEUR", 2, false, 100, 2, 1.1}},
         {{"BNS:BTCUSDT", true, 1, 2, 2, 2, 20, 0, "BNS:BTCEUR", 2}}},
        {"spot: a dust remainder closes the deal",
         {{"BNS:ETHUSDT", 1, true, 10, 1}, {"BNS:ETHUSDT", 2, false, 12, 0.9995}},
         {{"BNS:ETHUSDT", true, 1, 2, 1, 0.9995, 1.999, 0, "", 2}}},
        {"futures: no dust test",
         {{"BNF:ETH", 1, true, 10, 1}, {"BNF:ETH", 2, false, 12, 0.9995}},
         {{"BNF:ETH", true, 1, 0, 1, 0.9995, 1.999, 0.0005, "", 2}}},
        {"a reconciliation fill with nothing open is dropped",
         {{"BNF:X", 1, false, 100, 1, 1, "sync:1"}},
         {}},
        {"a reconciliation fill larger than the position closes it, the rest is dropped",
         {{"BNF:X", 1, true, 100, 1}, {"BNF:X", 2, false, 90, 3, 1, "sync:2"}},
         {{"BNF:X", true, 1, 2, 1, 1, -10, 0, "", 2, true}}},
        {"fills of quantity 0, NaN or infinite join no deal",
         {{"BNF:X", 1, true, 100, 0}, {"BNF:X", 2, true, 100, nan}, {"BNF:X", 3, true, 100, inf}},
         {}},
        {"since the reset: a sell whose buy came before opens a short",
         {{"BNF:X", 1, true, 100, 1}, {"BNF:X", 5, false, 110, 1}},
         {{"BNF:X", false, 5, 0, 1, 0, 0, 1, "", 1}},
         false,
         3},
        {"the whole history ignores the reset",
         {{"BNF:X", 1, true, 100, 1}, {"BNF:X", 5, false, 110, 1}},
         {{"BNF:X", true, 1, 5, 1, 1, 10, 0, "", 2}},
         true,
         3},
        {"live fills before the anchor never count, demo fills ignore it",
         {{"BNF:X", 1, true, 100, 1}, {"BNF:X", 2, true, 100, 1, 1, "", true}, {"BNF:X", 6, false, 110, 1}},
         {{"BNF:X", false, 6, 0, 1, 0, 0, 1, "", 1}, {"BNF:X", true, 2, 0, 1, 0, 0, 1, "", 1, false, true}},
         true,
         0,
         {{"BNF:X", 5}}},
        {"one coin on two markets never mixes",
         {{"BNS:BTCUSDT", 1, true, 100, 1}, {"OKS:BTCUSDT", 2, false, 110, 1}},
         {{"BNS:BTCUSDT", true, 1, 0, 1, 0, 0, 1, "", 1}}},
        {"two futures keys of one coin never mix",
         {{"BNF:BTCUSDT", 1, true, 100, 1}, {"BNF:BTCUSDC", 2, false, 110, 1}},
         {{"BNF:BTCUSDC", false, 2, 0, 1, 0, 0, 1, "", 1}, {"BNF:BTCUSDT", true, 1, 0, 1, 0, 0, 1, "", 1}}},
        {"a cross sell goes to the earliest open long of the coin",
         {{"BNS:BTCEUR", 2, true, 90, 1}, {"BNS:BTCUSDT", 1, true, 100, 1}, {"BNS:BTCUSDC", 3, false, 110, 1.5}},
         {{"BNS:BTCEUR", true, 2, 0, 1, 0.5, 10, 0.5, "BNS:BTCUSDC", 2},
          {"BNS:BTCUSDT", true, 1, 3, 1, 1, 10, 0, "BNS:BTCUSDC", 2}}},
    };
    for (const Case& c : cases) {
        DealsJournal j;
        rig(j);
        load(j, c);
        const std::vector<Deal> got = dealsBuild(j, c.all);
        // A wrong count ends the whole test, later cases included, because the loop below uses one
        // index for both lists.
        ASSERT_EQ(got.size(), c.deals.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Deal& g = got[i];
            const D& e = c.deals[i];
            SCOPED_TRACE(std::string(c.name) + ", deal " + std::to_string(i));
            EXPECT_EQ(g.key, e.key);
            EXPECT_EQ(g.isLong, e.isLong);
            EXPECT_EQ(g.demo, e.demo);
            EXPECT_EQ(g.openTime, e.openTime);
            EXPECT_EQ(g.closeTime, e.closeTime);
            // The amounts come from products such as 100 x 1.1 and 0.9995 x 2, which doubles hold
            // inexactly, hence the tolerance.
            EXPECT_NEAR(g.entryQty, e.entryQty, 1e-9);
            EXPECT_NEAR(g.exitQty, e.exitQty, 1e-9);
            EXPECT_NEAR(g.pnl, e.pnl, 1e-9);
            EXPECT_NEAR(g.openQty, e.openQty, 1e-9);
            EXPECT_EQ(g.crossKey, e.crossKey);
            EXPECT_EQ(g.legs.size(), e.legs);
            EXPECT_EQ(g.reconciled, e.reconciled);
        }
    }
}

// The first case in full: entry average, legs and fee shares.
TEST(DealBuild, AReversalSplitsTheFillIntoLegs) {
    DealsJournal j;
    rig(j);
    for (const auto& [t, buy, price, qty] : std::vector<std::tuple<int, bool, double, double>>{
             {1, true, 100, 1}, {2, true, 110, 1}, {3, false, 120, 3}}) {
        DealFill f;
        f.time = t;
        f.buy = buy;
        f.price = price;
        f.qty = qty;
        f.rate = 2;
        // The fees are 0.3, 0.3 and 0.9. The last is shared by quantity: 0.6 for the 2 units that
        // close the long, 0.3 for the unit that opens the short.
        f.fee = 0.3 * qty;
        j.add("BNF:X", f);
    }
    const std::vector<Deal> d = dealsBuild(j, true);
    ASSERT_EQ(d.size(), 2u);
    // The short opened at time 3 is the newer one and comes first, so the closed long is second.
    const Deal& closed = d[1];
    // (100 + 110) / 2 = 105 in the quote currency. The Usd fields carry the rate of 2: the entry
    // of 210 becomes 420 and the exit of 2 x 120 = 240 becomes 480.
    EXPECT_DOUBLE_EQ(closed.entryValue / closed.entryQty, 105);
    EXPECT_DOUBLE_EQ(closed.maxQty, 2);
    EXPECT_DOUBLE_EQ(closed.ownExitQty, 2);
    EXPECT_DOUBLE_EQ(closed.exitValue, 240);
    EXPECT_DOUBLE_EQ(closed.entryUsd, 420);
    EXPECT_DOUBLE_EQ(closed.exitUsd, 480);
    ASSERT_EQ(closed.legs.size(), 3u);
    EXPECT_FALSE(closed.legs[2].entry);
    EXPECT_DOUBLE_EQ(closed.legs[2].qty, 2);
    EXPECT_DOUBLE_EQ(closed.legs[2].fee, 0.6);
    EXPECT_DOUBLE_EQ(closed.fees, 0.3 + 0.3 + 0.6);
    // About 14.29 percent: the percentage compares average prices and leaves the fees out.
    EXPECT_NEAR(closed.pnlPct(), (120.0 / 105 - 1) * 100, 1e-9);
    const Deal& open = d[0];
    EXPECT_EQ(open.openTime, 3);
    EXPECT_DOUBLE_EQ(open.openQty, 1);
    EXPECT_DOUBLE_EQ(open.avgEntryUsd, 240);
    EXPECT_DOUBLE_EQ(open.legs[0].fee, 0.3);
    EXPECT_DOUBLE_EQ(open.rate, 2);
}

TEST(DealBuild, PnlPercent) {
    struct P {
        const char* name;
        Deal d;
        double pct;
    };
    auto deal = [](bool isLong, double eq, double ev, double xq, double xv, double ownQ) {
        Deal d;
        d.isLong = isLong;
        d.entryQty = eq;
        d.entryValue = ev;
        d.exitQty = xq;
        d.exitValue = xv;
        d.ownExitQty = ownQ;
        return d;
    };
    // The whole exit happened on another quote, so exitValue is 0 and a percentage taken from it
    // would read -100. The dollar sums give 220 / 200 - 1 = 10 percent instead.
    Deal cross = deal(true, 2, 200, 2, 0, 0);
    cross.crossExitQty = 2;
    cross.entryUsd = 200;
    cross.exitUsd = 220;
    // An entry at 200 / 2 = 100 and an exit at 220 / 2 = 110 give 10, or -10 for a short. The last
    // two rows have a zero quantity to divide by and must give 0, not NaN or infinity.
    const P cases[] = {
        {"long up 10 %", deal(true, 2, 200, 2, 220, 2), 10},
        {"short: the sign turned", deal(false, 2, 200, 2, 220, 2), -10},
        {"cross exit from dollars", cross, 10},
        {"nothing taken off", deal(true, 2, 200, 0, 0, 0), 0},
        {"no entry", deal(true, 0, 0, 2, 220, 2), 0},
    };
    for (const P& p : cases) EXPECT_NEAR(p.d.pnlPct(), p.pct, 1e-9) << p.name;
}

TEST(DealBuild, RequestsWithoutAChangeReturnTheCachedList) {
    DealsJournal j;
    rig(j);
    // Counts the questions to isSpotKey as a sign of a build; a list served from the cache asks
    // none.
    int spotAsks = 0;
    j.isSpotKey = [&spotAsks](const std::string& k) {
        ++spotAsks;
        return k[2] == 'S';
    };
    DealFill f;
    f.time = 1;
    f.buy = true;
    f.price = 10;
    f.qty = 1;
    j.add("BNF:X", f);
    const std::vector<Deal> a = dealsFor(j, false);
    const int built = spotAsks;
    const std::vector<Deal> b = dealsFor(j, false);
    EXPECT_EQ(spotAsks, built);   // no rebuild
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].openTime, b[0].openTime);
    dealsFor(j, true);            // the other list is built on its own
    EXPECT_GT(spotAsks, built);
    f.time = 2;
    f.buy = false;
    // The counter is not raised by hand here: add alone has to make the cached list stale. The
    // sell closes the long of time 1, so there is still one deal.
    j.add("BNF:X", f);
    const std::vector<Deal> c = dealsFor(j, false);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].closeTime, 2);
}

TEST(DealBuild, OpenPositionSumsTheOpenLiveLongsOfTheCoin) {
    DealsJournal j;
    rig(j);
    auto add = [&j](const char* key, std::int64_t t, bool buy, double price, double qty, double rate, bool demo) {
        DealFill f;
        f.time = t;
        f.buy = buy;
        f.price = price;
        f.qty = qty;
        f.rate = rate;
        f.demo = demo;
        j.add(key, f);
    };
    add("BNS:BTCUSDT", 1, true, 100, 1, 1, false);
    add("BNS:BTCEUR", 2, true, 100, 3, 1.1, false);
    add("BNS:BTCUSDC", 3, true, 100, 0.01, 1, false);   // worth 1 dollar
    add("BNS:BTCUSDT", 4, true, 50, 5, 1, true);        // demo
    add("BNS:ETHUSDT", 5, true, 7, 1, 1, false);        // another coin
    double qty = 0, usd = 0;
    // The last argument is a floor in dollars: 5 leaves out the deal worth 1. What remains is 1 +
    // 3 = 4 units at (100 + 3 x 100 x 1.1) / 4 = 107.5 dollars each.
    ASSERT_TRUE(j.openPosition("BNS:BTCUSDT", qty, usd, 5));
    EXPECT_DOUBLE_EQ(qty, 4);
    EXPECT_DOUBLE_EQ(usd, (100 + 330) / 4.0);
    ASSERT_TRUE(j.openPosition("BNS:BTCUSDT", qty, usd, 0));
    EXPECT_DOUBLE_EQ(qty, 4.01);
    // qty still holds 4.01 from the call before, so the next check shows that a coin without a
    // position sets it back to 0.
    EXPECT_FALSE(j.openPosition("BNS:SOLUSDT", qty, usd, 0));
    EXPECT_DOUBLE_EQ(qty, 0);
}
