/*
 * Checks the deals window from the outside: paints it on a recording canvas and compares the
 * texts, positions and colours drawn. A test feeds fills into its journal, paints, and reads the
 * recorded calls; a paint also registers the click regions, so a simulated click lands on what the
 * last paint drew. The effect of a click on the drawing is therefore visible only after another
 * paint. The window reads process-wide state (view, sort, header gesture, scroll, settings,
 * journal, hooks), which the fixture resets before a test. The statistics tests skip the journal
 * and hand finished deals straight to the statistics painter.
 */
#include "features/deals/deals_window.h"
#include "features/deals/deal_stats.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "features/deals/deals_journal.h"
#include "settings/deals_head.h"
#include "settings/settings_values.h"
#include "listed_market.h"
#include "settings_state.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// Milliseconds in a day. The clock and the deal times below are built from it, so day borders fall
// at exact multiples of it in UTC.
constexpr std::int64_t dayMs = 86400000;
constexpr std::int64_t nowAt = 20000 * dayMs + 12 * 3600000LL;   // noon UTC
constexpr std::int64_t today = 20000 * dayMs;

// A deals window of 1046 x 800 (a table 1000 px wide) on a recording
// canvas, a journal of its own and a fixed clock; the process-wide view,
// sort, header gesture and journal as they were afterwards.
std::vector<SymbolInfo> coins() {
    std::vector<SymbolInfo> out;
    for (const char* b : {"AAA", "BBB", "CCC", "DDD", "BTC", "ETH"}) {
        out.push_back(listedCoin(b, "USDT"));
        // A tick of 0.1 gives prices one decimal; the exit texts expected below, such as "120.0",
        // depend on it.
        out.back().tick = 0.1;
    }
    return out;
}

class DealsWindowTest : public ::testing::Test {
protected:
    SettingsStateGuard state;
    ListedMarket market{"BNF", coins()};
    RecordingCanvas canvas;
    Win win;
    std::unique_ptr<DealsJournal> journal = std::make_unique<DealsJournal>();

    void SetUp() override {
        // The globals are saved before anything is reset. View, hooks and journal are put back in
        // TearDown, while sort, header gesture and scroll go back to their defaults instead.
        savedView_ = dealsView;
        savedHooks_ = dealsHooks;
        savedJournal_ = dealsJournal;
        dealsView = DealsView{};
        dealsSort = DealsSort{};
        dealsHead = DealsHead{};
        dealsScroll = 0;
        settings::values.dfs = 15;
        // With this order a column's id equals its position. The tests address columns by id: 1 is
        // the coin, 5 the exit price, 7 the PnL.
        settings::values.dcolsOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        settings::values.dcolsWidth = {};
        dealsHooks = DealsHooks{};
        // Without a fixed clock, "today", the periods and the time of a day reset would depend on
        // when the test runs.
        dealsHooks.nowMs = [] { return nowAt; };
        journal->isSpotKey = [](const std::string&) { return false; };
        journal->coinOf = [](const std::string& k) { return k; };
        journal->isDust = [](const std::string&, double, double) { return false; };
        // The global only borrows the journal; the fixture owns it. TearDown restores the old
        // pointer before the member is destroyed.
        dealsJournal = journal.get();
        win.cv = &canvas;
        win.clientRect = {0, 0, 1046, 800};
        hover = Hover{};
        if (!uiText) {   // once per process: they live to the end
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
    }
    void TearDown() override {
        win.cv = nullptr;
        // The regions registered by the last paint belong to this test's window, which is
        // destroyed with the fixture, so they must not stay for the next test.
        tabClicks.clear();
        dealsView = savedView_;
        dealsHooks = savedHooks_;
        dealsJournal = savedJournal_;
        dealsSort = DealsSort{};
        dealsHead = DealsHead{};
        dealsScroll = 0;
    }

    // A round trip on key: bought at `in` and sold at `out` (no exit: open).
    void trip(const std::string& key, std::int64_t open, double in, double out, std::int64_t close, bool demo = false,
              bool isLong = true) {
        // The same fill object serves both legs: time, side and price are changed for the exit,
        // quantity 1 and the demo flag stay. With quantity 1 and no fee set, the net result is the
        // price difference, so 100 to 110 shows as +10.00. A close of 0 adds no exit and leaves
        // the deal open, whatever `out` holds.
        DealFill f;
        f.time = open;
        f.demo = demo;
        f.buy = isLong;
        f.price = in;
        f.qty = 1;
        journal->add(key, f);
        if (close > 0) {
            f.time = close;
            f.buy = !isLong;
            f.price = out;
            journal->add(key, f);
        }
        std::lock_guard<std::mutex> lock(journal->mu);
        ++journal->changes;
    }

    std::vector<std::wstring> paint() {
        // Dropping the earlier calls keeps texts of the previous paint from satisfying a check on
        // this one. It also invalidates every pointer that text() returned before.
        canvas.calls.clear();
        drawDeals(win);
        return canvas.texts();
    }
    // Finds the first call whose text matches in full, not in part. The pointer goes into
    // canvas.calls and holds until the next paint.
    const DrawCall* text(const std::wstring& t) const {
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == t) return &c;
        return nullptr;
    }
    bool has(const std::wstring& t) const { return text(t) != nullptr; }
    void clickText(const std::wstring& t) {
        const DrawCall* c = text(t);
        ASSERT_NE(c, nullptr) << "no text drawn";
        // The click goes to the middle of the drawn text, through the regions of the last paint. A
        // failed assertion above leaves just this helper; the calling test goes on.
        clickTab((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
    }
    // The texts of the PnL cells, top to bottom.
    std::vector<std::wstring> pnlCells() const {
        std::vector<std::wstring> out;
        // The cells are recognised by text colour and by a left edge between 700 and 820, which
        // fits the default column order and widths in a window 1046 wide. A test that moves or
        // resizes columns can't use this helper.
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.colour == colorF(th::deal_pnl_text.rgb, 1) && c.rect.left > 700 &&
                c.rect.left < 820)
                out.push_back(c.text);
        return out;
    }

private:
    DealsView savedView_;
    DealsHooks savedHooks_;
    DealsJournal* savedJournal_ = nullptr;
};

TEST_F(DealsWindowTest, FontButtonGoesUpToTwentyThenBackToTwelve) {
    paint();
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i) {
        // The label is built from the current size because the button shows it; a fixed label
        // would be found for one click only.
        const std::wstring label = L"Шрифт: " + std::to_wstring(static_cast<int>(settings::values.dfs));
        clickText(label);
        seen.push_back(static_cast<int>(settings::values.dfs));
        paint();
        EXPECT_TRUE(has(L"Шрифт: " + std::to_wstring(seen.back())));
    }
    // SetUp starts at 15: five clicks reach 20, the sixth wraps to 12, and the last two give 13
    // and 14. The settings file must hold the last of these.
    EXPECT_EQ(seen, (std::vector<int>{16, 17, 18, 19, 20, 12, 13, 14}));
    EXPECT_NE(state.file("settings.txt").find("dfs 14"), std::string::npos);
}

TEST_F(DealsWindowTest, HeaderClicksCycleTheSort) {
    // Net results +10, -5, +2 on three coins opened one after another.
    trip("BNF:AAAUSDT", nowAt - 9000, 100, 110, nowAt - 8000);
    trip("BNF:CCCUSDT", nowAt - 7000, 100, 95, nowAt - 6000);
    trip("BNF:BBBUSDT", nowAt - 5000, 100, 102, nowAt - 4000);
    struct Case {
        int column;
        std::wstring header;
        std::vector<std::vector<std::wstring>> orders;   // after clicks 1, 2, 3
        std::vector<std::wstring> marks;
    };
    // The PnL column sorts descending on the first click, the coin column ascending: AAA, BBB, CCC
    // gives +10, +2, -5. The second click reverses the order. The third removes sort and mark, and
    // the rows return to latest first: BBB, CCC, AAA, that is +2, -5, +10. So the second case
    // starts unsorted again.
    const Case cases[] = {
        {7,
         L"PnL $",
         {{L"+10.00", L"+2.00", L"-5.00"}, {L"-5.00", L"+2.00", L"+10.00"}, {L"+2.00", L"-5.00", L"+10.00"}},
         {L" ▼", L" ▲", L""}},
        {1,
         L"Монета",
         {{L"+10.00", L"+2.00", L"-5.00"}, {L"-5.00", L"+2.00", L"+10.00"}, {L"+2.00", L"-5.00", L"+10.00"}},
         {L" ▲", L" ▼", L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        paint();
        for (std::size_t k = 0; k < 3; ++k) {
            // The gesture state is filled in by hand in place of a mouse press on the header.
            // Released at 303 after a press at 300, it has moved 3 px, which still counts as a
            // click and not as a column move.
            dealsHead.mode = 2;
            dealsHead.column = c.column;
            dealsHead.pressX = 300;
            dealsScroll = 3;
            ASSERT_TRUE(dealsHeadDrop(303));
            paint();
            EXPECT_TRUE(has(c.header + c.marks[k])) << k;
            EXPECT_EQ(pnlCells(), c.orders[k]) << k;
            EXPECT_EQ(dealsView.scroll, 0);
        }
    }
}

TEST_F(DealsWindowTest, OpenDealsComeLastUnderExitDescendingAndFirstAscending) {
    trip("BNF:AAAUSDT", nowAt - 9000, 100, 0, 0);
    trip("BNF:BBBUSDT", nowAt - 7000, 100, 120, nowAt - 6000);
    trip("BNF:CCCUSDT", nowAt - 5000, 100, 0, 0);
    trip("BNF:DDDUSDT", nowAt - 3000, 100, 90, nowAt - 2000);
    auto exits = [&] {
        std::vector<std::wstring> out;
        // Exit cells are picked by their left edge, between 590 and 600; the limit on the top
        // keeps the column header out.
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.rect.left > 590 && c.rect.left < 600 && c.rect.top > 100)
                out.push_back(c.text);
        return out;
    };
    // Sorts by column 5, the exit price; true means descending. An open deal has no exit and ranks
    // below every price, so its dash comes after 90.0 here and before it in ascending order.
    dealsSort = {5, true};
    paint();
    EXPECT_EQ(exits(), (std::vector<std::wstring>{L"120.0", L"90.0", L"—", L"—"}));
    dealsSort = {5, false};
    paint();
    // Equal keys: the later opening first, in both directions.
    EXPECT_EQ(exits(), (std::vector<std::wstring>{L"—", L"—", L"90.0", L"120.0"}));
}

TEST_F(DealsWindowTest, NextDayArrowDoesNothingOnToday) {
    dealsView.history = true;
    paint();
    // The test sets no day, so it is the paint that puts the start of today into the view.
    EXPECT_EQ(dealsView.day, today);
    // The arrow is drawn on today as well, so the click finds its text, but the day must not move
    // into the future.
    clickText(L"›");
    EXPECT_EQ(dealsView.day, today);
    clickText(L"‹");
    EXPECT_EQ(dealsView.day, today - dayMs);
    paint();
    // One day back, the button that leads to today appears; the plain arrow then steps forward by
    // one day.
    EXPECT_TRUE(has(L"Сегодня ›|"));
    clickText(L"›");
    EXPECT_EQ(dealsView.day, today);
}

TEST_F(DealsWindowTest, EmptyListTexts) {
    struct Case {
        bool history;
        std::wstring search;
        bool journal;
        std::wstring text;
        int mode = 2;   // the deal below is live
    };
    // In the first three cases mode 2 shows demo deals, which hides the live one. A null journal
    // must read like an empty one. In the last case both the period and the search exclude the
    // deal: the search text wins, and it quotes the input as typed, trailing blank included.
    const Case cases[] = {
        {false, L"", true,
         L"Сегодня сделок нет. Прошлые — в «Истории». Боевые появляются по рынкам, где вы торговали из программы."},
        {false, L"", false,
         L"Сегодня сделок нет. Прошлые — в «Истории». Боевые появляются по рынкам, где вы торговали из программы."},
        {true, L"", true, L"За этот период сделок нет."},
        {true, L"eth ", true, L"По «eth » сделок нет.", 1},
    };
    trip("BNF:BTCUSDT", nowAt - 9000, 100, 110, nowAt - 8000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dealsView.history = c.history;
        dealsView.mode = c.mode;
        dealsView.period = 0;
        dealsView.day = c.history ? today - 3 * dayMs : 0;
        dealsView.search = c.search;
        dealsJournal = c.journal ? journal.get() : nullptr;
        paint();
        EXPECT_TRUE(has(c.text));
    }
    // The search ignores case and trailing blanks, not leading ones.
    dealsView.history = false;
    dealsView.mode = 1;
    dealsJournal = journal.get();
    // The search covers more than the coin: "bnf:btc" matches the key, "btc/usdt" the pair as
    // displayed, and "binance" matches although it occurs in neither.
    for (const wchar_t* s : {L"btc", L"usdt  ", L"bnf:btc", L"btc/usdt", L"binance"}) {
        dealsView.search = s;
        paint();
        EXPECT_EQ(pnlCells(), std::vector<std::wstring>{L"+10.00"}) << std::wstring(s).size();
    }
    dealsView.search = L" bnf";
    paint();
    EXPECT_TRUE(has(L"По « bnf» сделок нет."));
}

TEST_F(DealsWindowTest, ReplayButtonOnlyOnClosedLiveDealsInAWideColumn) {
    struct Case {
        const char* name;
        bool demo, open, hook;
        float closeWidth;
        bool button;
    };
    const Case cases[] = {
        {"closed live", false, false, true, 91, true},  {"demo", true, false, true, 91, false},
        {"open", false, true, true, 91, false},         {"90 px column", false, false, true, 90, false},
        {"no replay yet", false, false, false, 91, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a journal with just its own deal. The assignment destroys the previous
        // journal while the global still points to it, so the global must be set again before the
        // next paint, and the callbacks must be installed anew.
        journal = std::make_unique<DealsJournal>();
        journal->isSpotKey = [](const std::string&) { return false; };
        journal->coinOf = [](const std::string& k) { return k; };
        journal->isDust = [](const std::string&, double, double) { return false; };
        dealsJournal = journal.get();
        trip("BNF:BTCUSDT", nowAt - 9000, 100, 110, c.open ? 0 : nowAt - 8000, c.demo);
        // Mode 2 shows demo deals and mode 1 live ones, so the row is visible in each case and a
        // missing button isn't caused by a missing row.
        dealsView.mode = c.demo ? 2 : 1;
        // The first column takes up the difference so that the ten widths add up to the 1000 px of
        // the table. For 91 it is 1000 - 909 - 91 + 101 = 101, and 101 + 8 * 101 + 91 = 1000; for
        // 90 it is 102. The last column is the one that carries the button.
        settings::values.dcolsWidth = {1000 - 9 * 101 - c.closeWidth + 101, 101, 101, 101, 101, 101, 101, 101, 101,
                                       c.closeWidth};
        std::vector<std::string> opened;
        dealsHooks.retroOpenDeal = nullptr;
        if (c.hook) dealsHooks.retroOpenDeal = [&](const Deal& d) { opened.push_back(d.key); };
        paint();
        EXPECT_EQ(has(L"▶"), c.button);
        if (c.button) {
            clickText(L"▶");   // wins over the row under it
            EXPECT_EQ(opened, std::vector<std::string>{"BNF:BTCUSDT"});
            EXPECT_TRUE(dealsView.expanded.empty());
        }
    }
}

TEST_F(DealsWindowTest, RowClickUnfoldsTheLegs) {
    trip("BNF:BTCUSDT", nowAt - 9000, 100, 110, nowAt - 8000);
    paint();
    EXPECT_TRUE(has(L"⌄"));
    // The side cell serves as a spot inside the row that has no button of its own; a click there
    // toggles the legs.
    clickText(L"Лонг");
    paint();
    EXPECT_TRUE(has(L"⌃"));
    // A long with one buy and one sell unfolds into an opening leg, Open and Buy, and a closing
    // leg, Close and Sell, under a small header.
    for (const wchar_t* t : {L"Тип", L"Время", L"Open", L"Close", L"Buy", L"Sell"}) EXPECT_TRUE(has(t)) << t;
    EXPECT_EQ(dealsRowKeyAt(300, text(L"Лонг")->rect.top + 5), "BNF:BTCUSDT");
    clickText(L"Лонг");
    paint();
    EXPECT_FALSE(has(L"Open"));
}

TEST_F(DealsWindowTest, HeaderDragMovesTheColumnAndSavesTheLayout) {
    trip("BNF:BTCUSDT", nowAt - 9000, 100, 110, nowAt - 8000);
    paint();
    const DrawCall* head = text(L"PnL $");
    ASSERT_NE(head, nullptr);
    dealsHead.mode = 2;
    dealsHead.column = 7;
    // The press near the right edge and the drop near the left edge of the table are far apart, so
    // this is a move. tableLeft was filled in by the paint above. Column 7 goes to the front and
    // columns 0 to 6 shift right by one; 8 and 9 keep their places.
    dealsHead.pressX = head->rect.right - 5;
    ASSERT_TRUE(dealsHeadDrop(dealsView.tableLeft + 5));   // before the middle of the first column
    EXPECT_EQ(settings::values.dcolsOrder, (std::array<std::int32_t, 10>{7, 0, 1, 2, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(dealsSort.column, -1);   // a move is no click
    paint();
    // The view takes the new order from the settings on the paint, so it is checked after it.
    EXPECT_EQ(dealsView.colOrder[0], 7);
    EXPECT_LT(text(L"PnL $")->rect.left, text(L"Открыта")->rect.left);
    EXPECT_NE(state.file("settings.txt").find("dcols 7 0 1 2 3 4 5 6 8 9 "), std::string::npos);
}

TEST_F(DealsWindowTest, UnfoldedLegsCountTowardsTheScrollLimit) {
    trip("BNF:AAAUSDT", nowAt - 9000, 100, 110, nowAt - 8000);
    trip("BNF:BBBUSDT", nowAt - 7000, 100, 110, nowAt - 6000);
    win.clientRect.bottom = 170;   // two visible rows
    struct Case {
        int unfolded;
        int scroll;
    };
    // An unfolded deal adds three rows. With two visible rows the limit is 2 - 2 = 0, then 2 + 3 -
    // 2 = 3, then 2 + 6 - 2 = 6.
    for (const Case c : {Case{0, 0}, Case{1, 3}, Case{2, 6}}) {
        SCOPED_TRACE(c.unfolded);
        dealsView.expanded.clear();
        // Written in the form of dealExpandKey(): key, opening time and l for a long. A key in
        // another form would leave the deal folded.
        if (c.unfolded >= 1) dealsView.expanded.insert("BNF:AAAUSDT|" + std::to_string(nowAt - 9000) + "|l");
        if (c.unfolded >= 2) dealsView.expanded.insert("BNF:BBBUSDT|" + std::to_string(nowAt - 7000) + "|l");
        // Far beyond any limit here, so the paint has to cut it down to the last allowed position.
        dealsScroll = 100;
        paint();
        EXPECT_EQ(dealsView.scroll, c.scroll);   // rows: two deals, a legs header and two legs each unfolded
    }
}

TEST_F(DealsWindowTest, TodayAndHistoryPeriodsChooseByClosingTime) {
    trip("BNF:AAAUSDT", nowAt - 3 * dayMs, 100, 0, 0);                       // open since three days
    trip("BNF:BBBUSDT", nowAt - 2 * dayMs, 100, 110, today - 3600000);        // closed yesterday
    trip("BNF:CCCUSDT", today - 3600000, 100, 95, today + 60000);             // closed today
    struct Case {
        const char* name;
        bool history;
        std::int64_t day;
        int period;
        std::vector<std::wstring> coins;
    };
    // Period 0 is the chosen day, 1 the week ending on it, 3 everything up to it. A closed deal
    // belongs to the day of its exit: CCC, opened yesterday and closed today, counts as today's.
    // The open AAA is listed when the range reaches today, not when it ends earlier.
    const Case cases[] = {
        {"today", false, 0, 0, {L"CCC/USDT", L"AAA/USDT"}},
        {"history, today", true, today, 0, {L"CCC/USDT", L"AAA/USDT"}},
        {"history, yesterday", true, today - dayMs, 0, {L"BBB/USDT"}},
        {"history, week to yesterday", true, today - dayMs, 1, {L"BBB/USDT"}},
        {"history, everything", true, today, 3, {L"CCC/USDT", L"BBB/USDT", L"AAA/USDT"}},
        {"history, everything up to five days ago", true, today - 5 * dayMs, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dealsView.history = c.history;
        dealsView.day = c.day;
        dealsView.period = c.period;
        paint();
        std::vector<std::wstring> coins;
        // A pair such as "CCC/USDT" has eight characters. The length is tested first because
        // substr(3) throws on a text shorter than three.
        for (const auto& d : canvas.calls)
            if (d.kind == DrawCall::Text && d.text.size() == 8 && d.text.substr(3) == L"/USDT") coins.push_back(d.text);
        EXPECT_EQ(coins, c.coins);
    }
}

TEST_F(DealsWindowTest, DayResetOnlyOnOk) {
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        std::wstring asked;
        // The hook refers to this round's locals, so each round installs its own before clicking.
        dealsHooks.confirmReset = [&](Win&, const std::wstring& q) {
            asked = q;
            return ok;
        };
        // 5 is a value that can't be mistaken for the clock. After a refusal, time, change counter
        // and dirty flag must all be as before; after OK the time is nowAt, the counter is one
        // higher and the journal is marked dirty.
        journal->resetTime = 5;
        journal->dirty = false;
        const std::int64_t changes = journal->changes;
        paint();
        clickText(L"Сброс");
        EXPECT_EQ(asked, L"Начать счёт дня заново? Сделки до этого момента уйдут из «Сегодня», в «Истории» они "
                         L"останутся.");
        EXPECT_EQ(journal->resetTime, ok ? nowAt : 5);
        EXPECT_EQ(journal->changes, ok ? changes + 1 : changes);
        EXPECT_EQ(journal->dirty, ok);
    }
    dealsView.history = true;
    paint();
    EXPECT_FALSE(has(L"Сброс"));   // today's view only
}

// Closed deals with the given net results, one minute apart.
std::vector<Deal> closedDeals(const std::vector<double>& nets, bool withOpen = false) {
    std::vector<Deal> out;
    std::int64_t t = nowAt;
    for (double n : nets) {
        Deal d;
        d.key = "BNF:BTCUSDT";
        d.openTime = t;
        d.closeTime = t + 1000;
        d.pnl = n;
        d.exitQty = 1;
        t += 60000;
        out.push_back(d);
    }
    // The open deal comes last and has no closing time; the statistics must leave it out of their
    // counts.
    if (withOpen) {
        Deal d;
        d.key = "BNF:ETHUSDT";
        d.openTime = t;
        out.push_back(d);
    }
    return out;
}

// Passes hand-made deals directly to drawDealStats(), so the results can be chosen freely without
// fills, view or period.
struct StatsTest : DealsWindowTest {
    void stats(const std::vector<Deal>& deals) {
        canvas.calls.clear();
        drawDealStats(win, deals, 14, 1032, 100, 800, 15);
    }
    // The value drawn right below a card's label.
    const DrawCall* card(const std::wstring& label) const {
        const DrawCall* l = text(label);
        if (!l) return nullptr;
        // A value belongs to a label if it has the same left edge and starts less than 40 px below
        // it. Changing the spacing of the cards means changing this limit.
        for (const auto& c : canvas.calls)
            if (c.kind == DrawCall::Text && &c != l && c.rect.left == l->rect.left && c.rect.top > l->rect.top &&
                c.rect.top < l->rect.top + 40)
                return &c;
        return nullptr;
    }
};

TEST_F(StatsTest, OnlyOpenDealsGiveTheNoClosedDealsText) {
    Deal open;
    open.key = "BNF:BTCUSDT";
    open.openTime = nowAt;
    stats({open});
    // The whole list of texts is compared, so no card or heading may be drawn beside the message.
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{L"Нет закрытых сделок в выбранном периоде"});
}

TEST_F(StatsTest, CardsCountANetResultOfZeroAsALoss) {
    struct Case {
        std::vector<double> nets;
        std::vector<std::tuple<std::wstring, std::wstring, ThemeColor>> cards;
    };
    // For {5, 0} the zero is a loss: 1 of 2 won gives 50 %, the average loss is 0, and the profit
    // factor is a dash because the losses sum to 0. The third case gives 2 / 6 = 0.33 and 1 of 7
    // won, 14 %. In the fourth the zero extends the losing streak to 5, which turns red while 4
    // stays plain; 12 / 5 = 2.40 and 12 - 5 = 7.
    const Case cases[] = {
        {{5, 0},
         {{L"Закрыто сделок", L"2", th::text},
          {L"В плюс", L"50 %", th::deal_green},
          {L"Средняя прибыль", L"+5.00 $", th::deal_green},
          {L"Средний убыток", L"+0.00 $", th::deal_red},
          {L"Профит-фактор", L"—", th::deal_red},
          {L"Итог", L"+5.00 $", th::deal_green},
          {L"Серия убытков подряд", L"1", th::text}}},
        {{0},
         {{L"В плюс", L"0 %", th::deal_red}, {L"Средняя прибыль", L"—", th::deal_green},
          {L"Итог", L"+0.00 $", th::deal_green}}},
        {{-1, -1, 2, -1, -1, -1, -1},
         {{L"Серия убытков подряд", L"4", th::text}, {L"Профит-фактор", L"0.33", th::deal_red},
          {L"В плюс", L"14 %", th::deal_red}}},
        {{-1, 3, -1, -1, -1, 0, -1, 9},
         {{L"Серия убытков подряд", L"5", th::deal_red}, {L"Профит-фактор", L"2.40", th::deal_green},
          {L"Итог", L"+7.00 $", th::deal_green}, {L"В плюс", L"25 %", th::deal_red}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nets.size());
        // An open deal is added to each case, and the expected values ignore it: two results still
        // give "2" closed deals.
        stats(closedDeals(c.nets, true));
        for (const auto& [label, value, colour] : c.cards) {
            const DrawCall* v = card(label);
            ASSERT_NE(v, nullptr) << std::string(label.begin(), label.end()).size();
            EXPECT_EQ(v->text, value);
            EXPECT_EQ(v->colour, colorF(colour.rgb, 1));
        }
        EXPECT_TRUE(has(L"Итог по часам закрытия"));
        EXPECT_TRUE(has(L"По монетам"));
        EXPECT_TRUE(has(L"По биржам"));
    }
}

TEST_F(DealsWindowTest, StatisticsButtonReplacesTheTable) {
    trip("BNF:BTCUSDT", nowAt - 9000, 100, 110, nowAt - 8000);
    trip("BNF:ETHUSDT", nowAt - 7000, 100, 95, nowAt - 6000);
    paint();
    // +10 and -5 make +5.00, and one winner of two closed deals makes 50%.
    EXPECT_TRUE(has(L"Сегодня: +5.00 $"));
    EXPECT_TRUE(has(L"Сделок 2 · закрыто 2 · в плюс 1 (50%)"));
    clickText(L"Статистика");
    paint();
    // headTop is -1 when the paint drew no table header; the missing "Открыта" heading confirms
    // it.
    EXPECT_EQ(dealsView.headTop, -1);
    EXPECT_FALSE(has(L"Открыта"));
    EXPECT_TRUE(has(L"Закрыто сделок"));
}

}  // namespace
