#include "accounts/retro_acc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/journal.h"

namespace {

const char* const refusal = "Ретроспектива: только просмотр — заявки не отправляются";

// The refusal stamp is one for the whole run: every test starts its clock far
// beyond the last one, so no stamp of an earlier test reaches it.
std::int64_t clockBase = 1'000'000'000;

struct RetroRig {
    Journal journal;
    std::int64_t ms = 0;
    Journal* oldJournal = retroAcc.journal;
    std::function<std::int64_t()> oldClock = retroClock;
    std::map<int, RetroAccEntry> oldEntries = retroAccEntries;

    RetroRig() {
        clockBase += 1'000'000;
        ms = clockBase;
        retroClock = [this] { return ms; };
        retroAcc.journal = &journal;
        retroAccEntries.clear();
    }
    ~RetroRig() {
        retroAcc.journal = oldJournal;
        retroClock = oldClock;
        retroAccEntries = oldEntries;
    }
    std::vector<JournalEntry> entries() { return {journal.entries.begin(), journal.entries.end()}; }
};

SymbolInfo replayed(const char* symbol, std::int32_t replay) {
    SymbolInfo s;
    s.market = 0;
    s.symbol = symbol;
    s.base = std::string(symbol).substr(0, 3);
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.replay = replay;
    return s;
}

RetroAccEntry recorded() {
    RetroAccEntry st;
    st.position = {-2, 101, 100.5};
    st.orders = {{true, false, 99.5, 1, false}, {true, true, 104, 2, true}};
    return st;
}

TEST(RetroAcc, ClicksWithinTwoSecondsOfARefusalWriteNothing) {
    RetroRig rig;
    const SymbolInfo s = replayed("BTCUSDT", 3);
    const std::int64_t t0 = rig.ms;
    for (std::int64_t at : {0, 500, 1500, 2000, 2100, 4000, 4101}) {
        rig.ms = t0 + at;
        retroAcc.limit(s, true, 100, 1, Reduce::No);
    }
    // 0 writes; 500, 1500 and 2000 (not past 2 s) are silent; 2100 writes and
    // is the new stamp, so 4000 is silent and 4101 writes.
    const std::vector<JournalEntry> e = rig.entries();
    ASSERT_EQ(e.size(), 3u);
    for (const JournalEntry& x : e) {
        EXPECT_EQ(x.text, refusal);
        EXPECT_EQ(x.key, "BNF:BTCUSDT#R3");
        EXPECT_FALSE(x.error);
        EXPECT_FALSE(x.quiet);
    }
}

TEST(RetroAcc, OneStampForEverySymbolAndOperation) {
    RetroRig rig;
    const SymbolInfo a = replayed("BTCUSDT", 1), b = replayed("ETHUSDT", 2);
    retroAcc.close(a, [](bool) { return 100.0; });
    rig.ms += 1000;
    retroAcc.limit(b, false, 100, 1, Reduce::Yes);
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_EQ(rig.entries()[0].key, "BNF:BTCUSDT#R1");

    // Each of the seven refusing operations refuses on its own.
    const std::function<void()> ops[] = {
        [&] { retroAcc.limit(b, true, 100, 1, Reduce::No); },
        [&] { retroAcc.market(b, true, 1, 100, Reduce::No); },
        [&] { retroAcc.stop(b, false, 95, 1, 100, Reduce::Yes); },
        [&] { retroAcc.positionSl(b, 95, 100); },
        [&] { retroAcc.cancelRange(b, 0, 1e9, false); },
        [&] { retroAcc.cancelAll(b); },
        [&] { retroAcc.close(b, nullptr); },
    };
    std::size_t n = 1;
    for (const auto& op : ops) {
        rig.ms += 2001;
        op();
        ASSERT_EQ(rig.entries().size(), ++n);
        EXPECT_EQ(rig.entries().back().key, "BNF:ETHUSDT#R2");
    }
}

TEST(RetroAcc, NoRecordedStateShowsNothingKnown) {
    RetroRig rig;
    retroAccEntries[4] = recorded();   // another replay's
    const SymbolInfo s = replayed("BTCUSDT", 5);
    EXPECT_TRUE(retroAcc.orders(s).empty());
    EXPECT_EQ(retroAcc.orderCount(s), 0);
    const AccPos p = retroAcc.position(s);
    EXPECT_FALSE(p.valid);
    EXPECT_EQ(p.qty, 0);
    EXPECT_TRUE(std::isnan(p.entry));
    EXPECT_TRUE(std::isnan(p.breakEven));
    int count = -1;
    retroAcc.readOrders(s, [&](int c, std::int64_t) { count = c; });
    EXPECT_EQ(count, 0);
}

TEST(RetroAcc, ShowsTheRecordedOrdersAndPosition) {
    RetroRig rig;
    retroAccEntries[3] = recorded();
    const SymbolInfo s = replayed("BTCUSDT", 3);
    const std::vector<UOrder> o = retroAcc.orders(s);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].id, "retro");
    EXPECT_FALSE(o[0].stop);
    EXPECT_FALSE(o[0].pending);
    EXPECT_DOUBLE_EQ(o[0].price, 99.5);
    EXPECT_EQ(o[1].id, "retro");
    EXPECT_TRUE(o[1].buy);
    EXPECT_TRUE(o[1].stop);
    EXPECT_TRUE(o[1].pending);
    EXPECT_DOUBLE_EQ(o[1].price, 104);
    EXPECT_DOUBLE_EQ(o[1].qty, 2);
    EXPECT_FALSE(o[1].whole || o[1].local || o[1].reduce);
    EXPECT_EQ(retroAcc.orderCount(s), 2);

    const AccPos p = retroAcc.position(s);
    EXPECT_TRUE(p.valid);
    EXPECT_DOUBLE_EQ(p.qty, -2);
    EXPECT_DOUBLE_EQ(p.entry, 101);
    EXPECT_DOUBLE_EQ(p.breakEven, 100.5);
    EXPECT_TRUE(std::isnan(p.liq));
    EXPECT_TRUE(std::isnan(p.mark));
    EXPECT_EQ(p.realised, 0);
}

// The composites of the base account end in refused limit or cancelRange
// calls: each writes the refusal (never "БУ: нет позиции" for a recorded
// position) and the recorded orders stay.
TEST(RetroAcc, BaseCompositesEndInRefusalsAndTheOrdersStay) {
    RetroRig rig;
    retroAccEntries[3] = recorded();
    const SymbolInfo s = replayed("BTCUSDT", 3);
    const std::function<void()> ops[] = {
        [&] { retroAcc.cancelStops(s); },
        [&] { retroAcc.cancelLimits(s); },
        [&] { retroAcc.limitMany(s, {{true, 99, 1, Reduce::No}, {false, 102, 1, Reduce::No}}); },
        [&] { retroAcc.move(s, true, 99.5, 99, 1, Reduce::No); },
        [&] { retroAcc.moveMany(s, {{true, 99.5, 99, 1, Reduce::No}}); },
        [&] { retroAcc.cancelList(s, retroAcc.orders(s)); },
        [&] { retroAcc.breakEven(s, 100); },
    };
    std::size_t n = 0;
    for (const auto& op : ops) {
        rig.ms += 2001;
        op();
        const std::vector<JournalEntry> e = rig.entries();
        ASSERT_EQ(e.size(), ++n);
        EXPECT_EQ(e.back().text, refusal);
    }
    EXPECT_EQ(retroAcc.orders(s).size(), 2u);
    EXPECT_TRUE(retroAcc.orders(s)[1].stop);
}

TEST(RetroAcc, PricesLeverageAndMoneyChangeNothing) {
    RetroRig rig;
    const SymbolInfo s = replayed("BTCUSDT", 3);
    retroAcc.onPrice(s, 100);
    retroAcc.setLeverage(s, 20);
    EXPECT_EQ(retroAcc.leverage(s), 0);
    const AccEquity e = retroAcc.equity(0);
    EXPECT_EQ(e.equity, 0);
    EXPECT_EQ(e.available, 0);
    retroAcc.sync(s);
    retroAcc.hidePosition(s);
    EXPECT_TRUE(rig.entries().empty());
    EXPECT_TRUE(retroAccEntries.empty());
}

}  // namespace
