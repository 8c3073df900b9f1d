#include "ladder/pos_guards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording_acc.h"
#include "replay_mark.h"

#include "accounts/retro_acc.h"

#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/ladder_draw.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_view.h"
#include "settings/lad_cfg.h"

namespace {

// A recording account that can hide its position as «Сброс» does on the
// live account.
struct GuardAcc : RecordingAcc {
    bool hidden = false;
    bool read = true;
    bool positionHidden(const SymbolInfo&) override { return hidden; }
    bool ordersRead(const SymbolInfo&) override { return read; }
};

AccPos view(double qty, double entry) {
    AccPos p;
    p.qty = qty;
    p.entry = entry;
    p.valid = true;
    return p;
}

// One ladder of BNF:BTCUSDT (tick 0.01, quantity step 0.001) on a recording
// account, book 99.99 / 100.01.
class Guards : public ::testing::Test {
protected:
    GuardAcc acc;
    std::unique_ptr<Panel> owned = std::make_unique<Panel>();
    Panel* panel = nullptr;
    std::int64_t wallMs = 1'700'000'000'000;
    std::int64_t tickMs = 10'000;
    std::string key;

    void SetUp() override {
        guardsRestart();
        ladApplied.clear();
        ++ladGeneration;
        setAccounts({&acc, &acc, &acc});
        setLiveAccountExists(false);
        guardClocks().wallMs = [this] { return wallMs; };
        guardClocks().tickMs = [this] { return tickMs; };
        posViewClock = [this] { return tickMs; };
        clearJournal();
        owned->id = 41;
        auto m = std::make_shared<Market>();
        m->info.symbol = "BTCUSDT";
        m->info.base = "BTC";
        m->info.quote = "USDT";
        m->info.tick = 0.01;
        m->info.step = 0.001;
        key = m->info.key();
        owned->key = key;
        owned->market = m;
        panel = owned.get();
        panelRegistry[panel->id] = std::move(owned);
        book(99.99, 100.01);
    }
    void TearDown() override {
        panelRegistry.erase(41);
        retroAccEntries.erase(41);
        guardsRestart();
        ladApplied.clear();
        ++ladGeneration;
        setAccounts({});
        guardClocks() = GuardClocks{};
        posViewClock = nullptr;
        clearJournal();
    }
    static void clearJournal() {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        appJournal.entries.clear();
    }
    static std::vector<JournalEntry> journal() {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        return {appJournal.entries.begin(), appJournal.entries.end()};
    }
    void set(const char* name, double v) {
        ladApplied["*"][name] = v;
        ++ladGeneration;
    }
    void book(double bid, double ask) {
        Market& m = *panel->market;
        std::lock_guard<std::mutex> lock(m.mu);
        m.bids.clear();
        m.asks.clear();
        m.bids[bid] = 5;
        m.asks[ask] = 5;
    }
    void trade(double price) {
        Market& m = *panel->market;
        std::lock_guard<std::mutex> lock(m.mu);
        Trade t;
        t.price = price;
        t.qty = 1;
        m.tape.push_back(t);
    }
    void guards(double qty, double entry) { positionGuards(*panel, view(qty, entry)); }
    std::vector<std::string> takeCalls() {
        std::vector<std::string> c;
        c.swap(acc.calls);
        return c;
    }
};

TEST_F(Guards, ANewPositionGetsItsStopLossAwayFromTheEntry) {
    struct Case {
        const char* setting;
        double value;
        double qty;
        const char* stop;
    } cases[] = {
        {"slPct", 2, 1, "positionSl BNF:BTCUSDT 98 100"},
        {"slPct", 2, -1, "positionSl BNF:BTCUSDT 102 100"},
        {"autoSl", 50, 10, "positionSl BNF:BTCUSDT 95 100"},   // 50 $ on 10 coins of a USDT pair
        {"autoSl", 50, -10, "positionSl BNF:BTCUSDT 105 100"},
        {"slPct", 1.234, 1, "positionSl BNF:BTCUSDT 98.76 100"},   // 98.766 rounded down, away from the entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.qty));
        guardsRestart();
        ladApplied.clear();
        set(c.setting, c.value);
        guards(c.qty, 100);
        EXPECT_EQ(takeCalls(), std::vector<std::string>{c.stop});
        guards(c.qty * 2, 100);   // a position that grows gets nothing new
        EXPECT_TRUE(takeCalls().empty());
    }
}

// At every start the guards saw each position as just opened: they replaced
// the trader's tightened stop by one at the default distance and put a second
// take over the trader's own. The first sight now places only what is missing.
TEST_F(Guards, TheFirstSightOfAPositionPlacesOnlyWhatIsMissing) {
    std::vector<int> tones;
    ladderDrawHooks().playTone = [&](int level) { tones.push_back(level); };
    set("slPct", 2);
    set("tpPct", 1.5);
    set("fillSound", 1);
    const UOrder sellStop{"1", false, 99.5, 1, true};
    const UOrder buyStop{"2", true, 99.5, 1, true};
    const UOrder sellLimit{"3", false, 103, 1, false};
    const UOrder smallSell{"4", false, 103, 0.4, false};
    const UOrder buyLimit{"5", true, 95, 3, false};
    struct Case {
        const char* what;
        double qty;
        std::vector<UOrder> resting;
        std::vector<std::string> calls;
    } cases[] = {
        {"nothing rests", 1, {}, {"positionSl BNF:BTCUSDT 98 100", "limit BNF:BTCUSDT sell 101.5 x 1 reduce"}},
        {"the trader's stop", 1, {sellStop}, {"limit BNF:BTCUSDT sell 101.5 x 1 reduce"}},
        {"limits cover the size", 1, {sellLimit, buyLimit}, {"positionSl BNF:BTCUSDT 98 100"}},
        {"both", 1, {sellLimit, sellStop}, {}},
        {"limits cover a part", 1, {smallSell}, {"positionSl BNF:BTCUSDT 98 100", "limit BNF:BTCUSDT sell 101.5 x 0.6 reduce"}},
        {"opening-side orders only", 1, {buyStop, buyLimit},
         {"positionSl BNF:BTCUSDT 98 100", "limit BNF:BTCUSDT sell 101.5 x 1 reduce"}},
        {"a short's stop buys", -1, {buyStop}, {"limit BNF:BTCUSDT buy 98.5 x 1 reduce"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guardsRestart();
        acc.resting = c.resting;
        takeCalls();
        guards(c.qty, 100);
        EXPECT_EQ(takeCalls(), c.calls);
        EXPECT_TRUE(tones.empty());   // nothing filled: no fill tone
    }
    // A position opened after the first sight gets its guards and its tone
    // whatever rests.
    acc.resting = {sellLimit, sellStop};
    guardsRestart();
    guards(0, NAN);
    guards(1, 100);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"positionSl BNF:BTCUSDT 98 100",
                                                     "limit BNF:BTCUSDT sell 101.5 x 1 reduce"}));
    EXPECT_EQ(tones, std::vector<int>{1});
    ladderDrawHooks().playTone = nullptr;
}

// After start-up the position may be known before the coin's orders are read:
// the first sight waits for them instead of taking "nothing read" for
// "nothing rests" and putting a second stop beside the trader's.
TEST_F(Guards, TheFirstSightWaitsForTheCoinsOrdersToBeRead) {
    set("slPct", 2);
    set("tpPct", 1.5);
    acc.resting = {UOrder{"1", false, 99.5, 1, true}};
    acc.read = false;
    takeCalls();
    guards(1, 100);
    guards(1, 100);
    EXPECT_TRUE(takeCalls().empty());
    acc.read = true;
    guards(1, 100);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"limit BNF:BTCUSDT sell 101.5 x 1 reduce"});
}

// The tick guards every key a ladder panel shows, painted or not, once per
// key: a hidden tab gets its stop after a fill.
TEST_F(Guards, TheTickGuardsEveryShownKeyOnce) {
    set("slPct", 2);
    auto second = std::make_unique<Panel>();   // a second ladder of the coin
    second->id = 42;
    second->key = key;
    second->market = panel->market;
    panelRegistry[42] = std::move(second);
    auto chart = std::make_unique<Panel>();   // not a ladder
    chart->id = 43;
    chart->kind = chartPanel;
    chart->key = key;
    chart->market = panel->market;
    panelRegistry[43] = std::move(chart);
    positionGuardsStep();   // flat at the first sight
    EXPECT_TRUE(takeCalls().empty());
    acc.posQty = 1;   // filled while no ladder paints
    acc.posEntry = 100;
    tickMs += 100;   // past the view's cache
    positionGuardsStep();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"positionSl BNF:BTCUSDT 98 100"});
    tickMs += 100;
    positionGuardsStep();
    EXPECT_TRUE(takeCalls().empty());
    panelRegistry.erase(42);
    panelRegistry.erase(43);
}

TEST_F(Guards, ATakeIsPlacedReduceOnlyWithAQuietNote) {
    set("tpPct", 1.5);
    guards(1, 100);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"limit BNF:BTCUSDT sell 101.5 x 1 reduce"});
    auto e = journal();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "Тейк 101.5 — сам, 1.5 %");
    EXPECT_TRUE(e[0].quiet);
    EXPECT_EQ(e[0].key, key);

    // A reversal is a new position: its take lies below the entry.
    guards(-2, 100);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"limit BNF:BTCUSDT buy 98.5 x 2 reduce"});
    // Without an entry price nothing is placed.
    guards(0, NAN);
    guards(1, NAN);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(Guards, ClosingCancelsTheCoinsOrdersOnce) {
    set("cancelOnClose", 1);
    guards(1, 100);
    EXPECT_TRUE(takeCalls().empty());
    guards(0, NAN);
    guards(0, NAN);
    guards(0.0004, NAN);   // below half a quantity step: still flat
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"cancelAll BNF:BTCUSDT"});
    const auto e = journal();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "Позиция закрыта — заявки BNF BTC/USDT сняты");
    EXPECT_TRUE(e[0].quiet);
}

// A view that is not known, or a position hidden until «Синхр.», read flat:
// taken for a close they cancelled every order, stop-loss included, and the
// position seen again was new, with a second stop-loss and take.
TEST_F(Guards, AnUnknownPositionIsNotAClose) {
    set("cancelOnClose", 1);
    set("slPct", 2);
    set("tpPct", 1.5);
    guards(1, 100);
    EXPECT_EQ(takeCalls().size(), 2u);
    AccPos unknown;   // as after the exchange's connector went away
    positionGuards(*panel, unknown);
    positionGuards(*panel, unknown);
    guards(1, 100);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(journal().size(), 1u);   // the take's note only
    guards(0, NAN);   // a real close still counts
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"cancelAll BNF:BTCUSDT"});
}

TEST_F(Guards, APositionHiddenUntilSyncIsNotAClose) {
    set("cancelOnClose", 1);
    set("slPct", 2);
    set("tpPct", 1.5);
    guards(-1, 100);
    EXPECT_EQ(takeCalls().size(), 2u);
    acc.hidden = true;   // «Сброс»: flat and valid
    guards(0, NAN);
    guards(0, NAN);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(lastPos[key].qty, -1);
    acc.hidden = false;   // «Синхр.»: the same position again
    guards(-1, 100);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(journal().size(), 1u);
    ASSERT_EQ(fillMarks[key].size(), 1u);   // still the opening fill only
}

TEST_F(Guards, AReplayShowsItsRecordedFills) {
    panel->retro = replayMark();   // replay number 41, the panel's id
    fillMarks[key] = {{1, 50, 50, true, true}};   // not the replay's
    EXPECT_TRUE(fillHistory(*panel, true).empty());   // no entry of replay 41 yet
    RetroAccEntry& st = retroAccEntries[41];
    st.position.qty = 2;
    st.fills = {{1000, 100, 3, true}, {2000, 110, 1, false}};
    const std::vector<FillMark> marks = fillHistory(*panel, true);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].timeMs, 1000);
    EXPECT_EQ(marks[0].usd, 300);
    EXPECT_TRUE(marks[0].buy && marks[0].adds);
    EXPECT_EQ(marks[1].usd, 110);
    EXPECT_FALSE(marks[1].buy || marks[1].adds);
    // LIFO: the sale takes from the one tranche.
    EXPECT_NEAR(panel->averagedEntry(view(2, 100), 3), 100, 1e-9);
}

TEST_F(Guards, FillMarksFollowTheChangesOfThePosition) {
    guards(1, 100);   // opened: at the entry
    book(109.99, 110.01);
    guards(2, 105);   // added at (2 x 105 - 100) / 1
    guards(1.5, 105);   // reduced at the bid
    const auto& m = fillMarks[key];
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].price, 100);
    EXPECT_EQ(m[0].usd, 100);
    EXPECT_TRUE(m[0].buy && m[0].adds);
    EXPECT_DOUBLE_EQ(m[1].price, 110);
    EXPECT_TRUE(m[1].buy && m[1].adds);
    EXPECT_EQ(m[2].price, 109.99);
    EXPECT_DOUBLE_EQ(m[2].usd, 0.5 * 109.99);
    EXPECT_FALSE(m[2].buy || m[2].adds);
    EXPECT_EQ(posOpenedAt[key], wallMs - 10000);

    guards(-1, 99);   // a reversal starts over
    ASSERT_EQ(fillMarks[key].size(), 1u);
    EXPECT_FALSE(fillMarks[key][0].buy);
    guards(0, NAN);
    EXPECT_TRUE(fillMarks[key].empty());

    // The history holds the newest 200 marks.
    guards(1, 100);
    for (int i = 0; i < 250; ++i) guards(i % 2 ? 1 : 2, 100);
    const auto& many = fillMarks[key];
    ASSERT_EQ(many.size(), fillMarksMax);
    EXPECT_FALSE(many.back().adds);   // the last change reduced
    EXPECT_EQ(fillHistory(*panel, true).size(), fillMarksMax);
    EXPECT_TRUE(fillHistory(*panel, false).empty());
}

TEST_F(Guards, FifoAndLifoKeepTheTranchesLeftOpen) {
    guards(1, 100);
    book(109.99, 110.01);
    guards(2, 105);
    guards(1, 105);   // a sale of 1
    const AccPos pos = view(1, 105);
    struct Case {
        int mode;
        double entry;
    } cases[] = {{2, 110}, {3, 100}, {0, 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        panel->avgMode = c.mode;
        EXPECT_NEAR(panel->shownEntry(pos), c.entry, 1e-9);
    }
    EXPECT_NEAR(panel->averagedEntry(pos, 2), 110, 1e-9);
    EXPECT_NEAR(nextTranchePrice[panel->id], 110, 1e-9);
    EXPECT_NEAR(panel->averagedEntry(pos, 3), 100, 1e-9);
    EXPECT_NEAR(nextTranchePrice[panel->id], 100, 1e-9);
    EXPECT_NEAR(panel->pnlAt(pos, 112, 90), 7, 1e-9);   // against the Fix entry of 105
    // Dyn shows the break-even; without one, the entry.
    panel->avgMode = 1;
    AccPos dyn = pos;
    dyn.breakEven = 104.5;
    EXPECT_EQ(panel->shownEntry(dyn), 104.5);
    EXPECT_EQ(panel->shownEntry(pos), 105);
    // Without a position there is no average.
    EXPECT_TRUE(std::isnan(panel->averagedEntry(view(0, NAN), 2)));
    // Sales beyond the tranches leave none open.
    fillMarks[key].push_back({wallMs, 100, 500, false, false});
    EXPECT_TRUE(std::isnan(panel->averagedEntry(pos, 2)));
    EXPECT_TRUE(std::isnan(nextTranchePrice[panel->id]));
}

TEST_F(Guards, ATrailingStopFollowsTheBestPriceAndNeverGoesBack) {
    set("trailOff", 10);   // ten ticks
    acc.posQty = 1;
    book(100.00, 100.02);
    trade(100.01);
    trailingStop();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"positionSl BNF:BTCUSDT 99.91 100.01"});
    EXPECT_EQ(journal().back().text, "Трейлинг-стоп BTC/USDT: SL → 99.91");

    // New highs: at most one move per 1.5 s, and a run at most every 250 ms.
    book(100.49, 100.51);
    trade(100.50);
    tickMs += 100;
    trailingStop();   // too soon for a run
    EXPECT_EQ(trailStates[key].extreme, 100.01);
    tickMs += 200;
    trailingStop();   // a run, but the stop moved 300 ms ago
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(trailStates[key].extreme, 100.50);
    tickMs += 1200;
    trailingStop();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"positionSl BNF:BTCUSDT 100.4 100.5"});

    // The price falls back: the stop stays.
    book(99.0, 99.02);
    trade(99.01);
    tickMs += 5000;
    trailingStop();
    EXPECT_TRUE(takeCalls().empty());
    // A closing stop resting higher counts as the stop in place.
    book(100.99, 101.01);
    trade(101.00);
    acc.resting = {UOrder{"st", false, 100.95, 1, true}};
    tickMs += 5000;
    trailingStop();
    EXPECT_TRUE(takeCalls().empty());
    acc.resting.clear();

    // Flat: the state goes.
    acc.posQty = 0;
    tickMs += 5000;
    trailingStop();
    EXPECT_EQ(trailStates.count(key), 0u);

    // A short trails above the low.
    acc.posQty = -1;
    book(99.98, 100.00);
    trade(99.99);
    tickMs += 5000;
    trailingStop();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"positionSl BNF:BTCUSDT 100.09 99.99"});
}

TEST_F(Guards, ATrailInPercentRoundsDownToThePriceStep) {
    set("trailOff", 1);
    set("trailUnit", 1);
    acc.posQty = 2;
    book(199.99, 200.01);
    trade(200);
    trailingStop();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"positionSl BNF:BTCUSDT 198 200"});

    // Off: nothing trails and the state goes.
    set("trailOff", 0);
    tickMs += 2000;
    trailingStop();
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_TRUE(trailStates.empty());
}

}  // namespace
