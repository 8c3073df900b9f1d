/*
 * Tests the history window by painting it onto a recording canvas and reading back the texts
 * drawn. Each test fills the global history, marks or journal, calls paint, and clicks by looking
 * up a drawn text and hitting its centre. A click only changes the view state, so another paint is
 * needed before new texts or regions can be checked. The fixture resets that state before each
 * test, because it is global and would carry over from one test to the next.
 */
#include "features/algos/algo_hist_window.h"

#include <algorithm>
#include <ctime>

#include "core/dates.h"
#include "algo_rig.h"
#include "features/deals/algo_marks.h"
#include "features/deals/deals_journal.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

// The window's clock is held here, so entry ages and period bounds are exact.
constexpr std::int64_t nowAt = 1700000000000;
// Holds the phrase by which the closed box recognises a switch-off on exit.
const std::string closing = "Алгоритм: выключен — программа закрывается (включится после запуска)";

class AlgoHistWindow : public AlgoRig {
protected:
    RecordingCanvas canvas;
    Win win;
    SymbolInfo btc = coin("BNF", "BTC"), eth = coin("BNF", "ETH");
    // Copied when the fixture is built and put back in TearDown, since tests clear the global
    // marks and add to them.
    std::map<std::string, std::vector<AlgoMark>> savedMarks = algoMarks;

    // The base class goes first; then each view variable is set, so a test does not depend on what
    // an earlier one clicked.
    void SetUp() override {
        AlgoRig::SetUp();
        ahView = 0;
        ahAlgo = -1;
        ahPeriod = 2;
        ahScroll = 0;
        ahSortCol = 0;
        ahSortDesc = true;
        ahDealSortCol = 0;
        ahDealSortDesc = true;
        algoWinHooks = AlgoWinHooks{};
        algoWinHooks.nowMs = [] { return nowAt; };
        win.cv = &canvas;
        win.clientRect = {0, 0, 1100, 680};
        hover = Hover{};
        // The paint measures button texts, which needs text formats. They are made only if no
        // earlier test has done so, with the renderer started first.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
    }
    void TearDown() override {
        win.cv = nullptr;
        // The regions hold handlers from this test's paints, so they are dropped along with the
        // hooks.
        tabClicks.clear();
        ahCopyList.clear();
        algoWinHooks = AlgoWinHooks{};
        algoMarks = savedMarks;
        ahView = 0;
        AlgoRig::TearDown();
    }
    void entry(std::int64_t t, bool on, const std::string& key, const std::string& reason, int kind = 0) {
        AlgoHistEntry e;
        e.timeMs = t;
        e.on = on;
        e.coinKey = key;
        e.kind = kind;
        e.reason = reason;
        algoHistory.push_back(e);
    }
    // Old calls are cleared first, so later checks see this frame alone.
    std::vector<std::wstring> paint() {
        canvas.calls.clear();
        drawAhist(win);
        return canvas.texts();
    }
    bool drawn(const std::wstring& t) const {
        return std::any_of(canvas.calls.begin(), canvas.calls.end(),
                           [&](const DrawCall& c) { return c.kind == DrawCall::Text && c.text == t; });
    }
    // For texts whose end varies, such as a heading with a time in it.
    bool drawnStarting(const std::wstring& t) const {
        return std::any_of(canvas.calls.begin(), canvas.calls.end(),
                           [&](const DrawCall& c) { return c.kind == DrawCall::Text && c.text.rfind(t, 0) == 0; });
    }
    // Takes the first drawn text that starts with t, so a column is found with or without its sort
    // arrow. It needs a paint beforehand; if nothing matches, the test fails instead of passing by
    // without a click.
    void click(const std::wstring& t) {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.rfind(t, 0) == 0) {
                clickTab((c.rect.left + c.rect.right) / 2, (c.rect.top + c.rect.bottom) / 2);
                return;
            }
        ADD_FAILURE() << "not drawn";
    }
};

// The latest close is at -10 s, so the box reaches back to -25 s. That takes in the BTC entries at
// -20 s and -19 s and the ETH one, and leaves out the one at -60 s.
TEST_F(AlgoHistWindow, TheClosedBoxListsEachCoinOnceAndDropsCoinsOnAgain) {
    entry(nowAt - 100000, true, "BNF:BTCUSDT", "после запуска программы");
    entry(nowAt - 60000, false, "BNF:BTCUSDT", "старое закрытие: программа закрывается");   // too early
    entry(nowAt - 20000, false, "BNF:BTCUSDT", closing);
    entry(nowAt - 19000, false, "BNF:BTCUSDT", closing);
    entry(nowAt - 10000, false, "BNF:ETHUSDT", closing);
    std::vector<const AlgoHistEntry*> box = ahClosedBox(algoHistory);
    ASSERT_EQ(box.size(), 2u);
    // Comparing addresses shows that the earlier of the two BTC entries is kept, and that the box
    // points into the history itself.
    EXPECT_EQ(box[0], &algoHistory[2]);
    EXPECT_EQ(box[1]->coinKey, "BNF:ETHUSDT");
    paint();
    EXPECT_TRUE(drawnStarting(L"Работали до закрытия (2) — "));
    // No panel is open yet, so both coins are listed but neither can be switched on.
    EXPECT_TRUE(drawn(L"Включить все (0)"));
    EXPECT_TRUE(drawn(L"стакан не открыт"));

    // BTC now has a panel with its algorithm on, which takes it out of the box while ETH stays.
    panel(5, &btc);
    algoOnSet = {5};
    box = ahClosedBox(algoHistory);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0]->coinKey, "BNF:ETHUSDT");
    panel(6, &eth);
    algoOnSet = {5, 6};
    EXPECT_TRUE(ahClosedBox(algoHistory).empty());
    paint();
    EXPECT_FALSE(drawnStarting(L"Работали до закрытия"));
}

// The same entry is painted under two periods, and only the form of its time may differ.
TEST_F(AlgoHistWindow, ThirtyDaysShowDatesAndTheHourOnlyTimes) {
    entry(nowAt - 1000, true, "BNF:BTCUSDT", "после запуска программы");
    paint();
    EXPECT_TRUE(drawn(clockText(nowAt - 1000, true)));
    EXPECT_TRUE(drawn(L"вкл."));
    click(L"1 ч");
    EXPECT_EQ(ahPeriod, 0);
    paint();
    EXPECT_TRUE(drawn(clockText(nowAt - 1000, false)));
    EXPECT_FALSE(drawn(clockText(nowAt - 1000, true)));
    EXPECT_TRUE(drawn(L"Включений и выключений: 1 · клик — к стакану, правый — тикер скопирован · клик по заголовку — "
                      L"сортировка"));
}

// AAA appears twice so that the order within one coin is tested too.
TEST_F(AlgoHistWindow, TheCoinColumnSortsDescendingThenAscending) {
    entry(nowAt - 3000, true, "BNF:AAAUSDT", "a1");
    entry(nowAt - 2000, true, "BNF:CCCUSDT", "c");
    entry(nowAt - 1000, true, "BNF:AAAUSDT", "a2");
    entry(nowAt - 500, false, "BNF:BBBUSDT", "b");
    auto order = [] {
        std::vector<std::string> v;
        for (const AlgoHistEntry* e : ahListed(algoHistory, nowAt)) v.push_back(e->reason);
        return v;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a2", "c", "a1"}));
    paint();
    click(L"Монета");
    EXPECT_EQ(ahSortCol, 1);
    EXPECT_TRUE(ahSortDesc);
    // Within AAA the later entry, a2, comes first.
    EXPECT_EQ(order(), (std::vector<std::string>{"c", "b", "a2", "a1"}));
    paint();
    click(L"Монета ▼");
    EXPECT_FALSE(ahSortDesc);
    // The coins are reversed but a2 still precedes a1: the direction does not apply to the
    // tie-break.
    EXPECT_EQ(order(), (std::vector<std::string>{"a2", "a1", "b", "c"}));
    // The entries were made with kind 0, so a filter on kind 1 leaves none.
    ahAlgo = 1;
    EXPECT_TRUE(order().empty());
}

TEST_F(AlgoHistWindow, EmptyTextsAndTheCopyListOfDrawnRowsOnly) {
    paint();
    EXPECT_TRUE(drawn(L"Пока пусто — здесь появится каждое включение и выключение алгоритма."));
    // 5000000000 ms is about 58 days, beyond the 30-day period. The history is no longer empty but
    // the list is, which calls for the other text.
    for (int i = 0; i < 40; ++i) entry(nowAt - 5000000000LL + i, true, "BNF:OLDUSDT", "old");
    paint();
    EXPECT_TRUE(drawn(L"За выбранный период ничего нет."));
    for (int i = 0; i < 40; ++i) entry(nowAt - 40 + i, true, "BNF:BTCUSDT", "r");
    paint();
    EXPECT_GT(ahCopyList.size(), 5u);
    // Forty entries match but fewer fit in a height of 680, so the copy list must be shorter than
    // the list.
    EXPECT_LT(ahCopyList.size(), 40u);
    const AhCopyRow row = ahCopyList.front();
    EXPECT_EQ(ahRowKeyAt((row.rect.left + row.rect.right) / 2, (row.rect.top + row.rect.bottom) / 2), "BNF:BTCUSDT");
    EXPECT_EQ(ahRowKeyAt(-100, -100), "");
    // Far past the end; the paint has to pull it back into range.
    ahScroll = 1000;
    paint();
    EXPECT_LE(ahScroll, 40);
}

TEST_F(AlgoHistWindow, TodayStartsAtLocalMidnight) {
    const std::int64_t start = ahPeriodStart(1, nowAt);
    std::tm t{};
    ASSERT_TRUE(localFields(start / 1000, t));
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 0);
    EXPECT_LE(start, nowAt);
    // The day on which clocks go back lasts 25 hours, so midnight may lie an hour more than a day
    // behind.
    EXPECT_GT(start, nowAt - 86400000 - 3600000);
    EXPECT_EQ(ahPeriodStart(0, nowAt), nowAt - 3600000);
    EXPECT_EQ(ahPeriodStart(2, nowAt), nowAt - 2592000000LL);
}

// A deal of one key: an entry leg and an exit leg; a mark of the kind on the
// legs named.
Deal deal(const std::string& key, std::int64_t close, double pnl, bool entryMarked, bool exitMarked, int kind) {
    // The marks repeat the time, side and price of the legs they belong to. They go into the
    // global algoMarks, so making a deal has an effect beyond the returned value.
    Deal d;
    d.key = key;
    d.openTime = close - 60000;
    d.closeTime = close;
    d.pnl = pnl;
    d.entryQty = d.exitQty = d.ownExitQty = 1;
    d.entryValue = 100;
    d.exitValue = 100 + pnl;
    DealLeg in{d.openTime, true, true, 100, 1};
    DealLeg out{close, false, false, 100 + pnl, 1};
    d.legs = {in, out};
    if (entryMarked) algoMarks[key].push_back({in.time, true, in.price, kind});
    if (exitMarked) algoMarks[key].push_back({out.time, false, out.price, kind});
    return d;
}

// A is marked on both legs, B only on its exit, C not at all. D closed about 46 days ago, outside
// the period, and the last deal has close time 0; neither may appear.
TEST_F(AlgoHistWindow, DealsGroupByWhetherAnAlgorithmEntered) {
    algoMarks.clear();
    std::vector<Deal> deals = {deal("BNF:AUSDT", nowAt - 1000, 5, true, true, 0),
                               deal("BNF:BUSDT", nowAt - 2000, -3, false, true, 2),
                               deal("BNF:CUSDT", nowAt - 3000, 4, false, false, 0),
                               deal("BNF:DUSDT", nowAt - 4000000000LL, 4, true, false, 0)};
    Deal open = deal("BNF:EUSDT", 0, 1, true, true, 0);
    deals.push_back(open);
    AhGroups g = ahDealGroups(deals, ahPeriodStart(2, nowAt));
    ASSERT_EQ(g.entered.size(), 1u);
    EXPECT_EQ(g.entered[0].deal.key, "BNF:AUSDT");
    ASSERT_EQ(g.exited.size(), 1u);
    EXPECT_EQ(g.exited[0].algos, "Выход");
    // Only B carries marks of kind 2, so the entered group empties and the exited one stays.
    ahAlgo = 2;
    g = ahDealGroups(deals, ahPeriodStart(2, nowAt));
    EXPECT_TRUE(g.entered.empty());
    EXPECT_EQ(g.exited.size(), 1u);
}

TEST_F(AlgoHistWindow, StatisticsOfThreeDealsAndOfNone) {
    std::vector<Deal> three = {deal("k", 1, 5, false, false, 0), deal("k", 2, 3, false, false, 0),
                               deal("k", 3, -1, false, false, 0)};
    const AhStats s = ahStats(three);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.winners, 2);
    // Two of three is 66.7 %, rounded to 67.
    EXPECT_EQ(s.winnerShare, 67);
    EXPECT_DOUBLE_EQ(s.sumUsd, 7);
    // With no deals the share and the average must come out as zero, though there is no count to
    // divide by.
    EXPECT_EQ(ahStatsText(ahStats({})), L"сделок 0 · в плюс 0 (0%) · средн. +0.00 % · сумма +0.00 %");
}

TEST_F(AlgoHistWindow, TheDealsViewShowsGroupBAloneUnderAnEmptyGroupA) {
    DealsJournal j;
    j.isSpotKey = [](const std::string&) { return false; };
    j.coinOf = [](const std::string& k) { return k; };
    j.isDust = [](const std::string&, double, double) { return false; };
    DealsJournal* saved = dealsJournal;
    // The global points at a local journal, so it has to be put back before the test returns.
    dealsJournal = &j;
    algoMarks.clear();
    paint();
    click(L"Закрытые сделки");
    EXPECT_EQ(ahView, 1);
    paint();
    EXPECT_TRUE(drawnStarting(L"За выбранный период закрытых сделок с участием алгоритмов нет."));
    DealFill f;
    f.time = nowAt - 120000;
    f.buy = true;
    f.price = 100;
    f.qty = 1;
    j.add("BNF:BTCUSDT", f);
    // The fill is reused for the sale: the quantity stays 1, and buying at 100 and selling at 103
    // gives the +3.00 expected below.
    f.time = nowAt - 60000;
    f.buy = false;
    f.price = 103;
    j.add("BNF:BTCUSDT", f);
    // Only the sale is marked, so the deal counts as entered by hand and closed by an algorithm.
    algoMarks["BNF:BTCUSDT"].push_back({f.time, false, 103, 2});
    {
        // The mark was added past the journal, so its change counter is raised by hand, under its
        // lock, before the repaint.
        std::lock_guard<std::mutex> lock(j.mu);
        ++j.changes;
    }
    paint();
    EXPECT_TRUE(drawn(L"Алгоритмы:"));
    // The empty group still gets its summary line, with a sum of zero.
    EXPECT_TRUE(drawn(L"+0.00 $"));
    EXPECT_TRUE(drawn(L"Нет — все сделки периода открыты вручную."));
    EXPECT_TRUE(drawn(L"Вход вручную, выход алгоритмом:"));
    EXPECT_TRUE(drawn(L"+3.00 $"));
    EXPECT_TRUE(drawn(L"Выход"));
    click(L"Монета");
    EXPECT_EQ(ahDealSortCol, 1);
    EXPECT_FALSE(ahDealSortDesc);   // the coin starts ascending
    paint();
    click(L"PnL $");
    EXPECT_EQ(ahDealSortCol, 2);
    // Moving to another column takes that column's own first direction, not the ascending order
    // the coin had.
    EXPECT_TRUE(ahDealSortDesc);
    dealsJournal = saved;
}

}  // namespace
