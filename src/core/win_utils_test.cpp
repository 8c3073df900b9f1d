/*
 * Drives the shared helpers through the program's global state: a test fills the globals it needs,
 * calls the helper and compares both the result and what was left behind. Platform calls are
 * replaced by the small functions below, and time stands still under FakeTick, so deadlines can be
 * checked to the millisecond. The globals outlive a test and some of them hold pointers to its
 * local objects. Tests that lend out such pointers must take them back before they end, or a later
 * test would follow a dangling one.
 */
#include "core/win_utils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/win.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/step_timer.h"
#include "features/deals/deals_view.h"
#include "settings/settings_pages.h"
#include "ui/edit_state.h"

namespace {
// Replaces the clock for the life of the object. The hook captures this, so the object must not be
// copied or outlived by a call of tickMs. The destructor resets all of diagHooks, including hooks
// that a test set itself.
struct FakeTick {
    std::uint64_t now = 100000;
    FakeTick() { diagHooks().tickMs = [this] { return now; }; }
    ~FakeTick() { diagHooks() = DiagHooks{}; }
};

std::wstring putText;
// Stores the text after its conversion to wide characters, so that a test can compare what would
// have reached the clipboard.
bool putOk(void*, const std::wstring& t) {
    putText = t;
    return true;
}
// Reports failure and leaves putText alone.
bool putBusy(void*, const std::wstring&) { return false; }
// Keeps the handles in call order, which lets a test check the order as well as the number of
// repaints.
std::vector<void*> repainted;
void recordRepaint(void* h) { repainted.push_back(h); }
}  // namespace

// The notice ends 1500 ms after the copy: 100000 + 1500 = 101500.
TEST(Clipboard, CopiedNoticeAndEveryWindowRepainted) {
    FakeTick t;
    Win a, b;
    // These handles are never used as real windows; they only have to be distinct so that the two
    // repaints can be told apart.
    a.hwnd = reinterpret_cast<void*>(1);
    b.hwnd = reinterpret_cast<void*>(2);
    openWindows = {&a, &b};
    repainted.clear();
    copyToClipboardWith(nullptr, "BNF:BTCUSDT", putOk, recordRepaint);
    EXPECT_EQ(putText, L"BNF:BTCUSDT");
    EXPECT_EQ(clipNotice.text, L"Скопировано: BNF:BTCUSDT");
    EXPECT_EQ(clipNotice.untilMs, 101500u);
    EXPECT_EQ(repainted, (std::vector<void*>{a.hwnd, b.hwnd}));
    // a and b are locals, so the global list must drop their addresses before they go out of
    // scope.
    openWindows.clear();
}

// A failed copy gets the same 1500 ms notice as a good one, with different text, so the user is
// told either way.
TEST(Clipboard, BusyClipboardIsNotReportedAsCopied) {
    FakeTick t;
    Win a;
    openWindows = {&a};
    repainted.clear();
    copyToClipboardWith(nullptr, "ETH", putBusy, recordRepaint);
    EXPECT_EQ(clipNotice.text, L"Не удалось скопировать: буфер обмена занят");
    EXPECT_EQ(clipNotice.untilMs, 101500u);
    EXPECT_EQ(repainted.size(), 1u);  // the failure is drawn as well
    openWindows.clear();
}

// The last key press decides whether the caret moves. At 2000 ms of age it stays at 1, while at
// 1499 ms both caret and anchor go to the end of the new text, 6. The text itself is replaced in
// both cases.
TEST(FieldSetText, CaretFollowsOnlyRecentTyping) {
    FakeTick t;
    std::wstring field = L"12";
    editState = EditState{};
    editState.focused = true;
    editState.text = &field;
    editState.caret = editState.anchor = 1;
    editState.lastKeyMs = t.now - 2000;
    fieldSetText(field, L"12345");
    EXPECT_EQ(field, L"12345");
    EXPECT_EQ(editState.caret, 1);
    editState.lastKeyMs = t.now - 1499;
    fieldSetText(field, L"123456");
    EXPECT_EQ(editState.caret, 6);
    EXPECT_EQ(editState.anchor, 6);
    // The last key is still recent here, so only the mismatch of the field can keep the caret at
    // 0.
    std::wstring other;
    editState.caret = 0;
    fieldSetText(other, L"xyz");  // not the focused field
    EXPECT_EQ(editState.caret, 0);
    editState = EditState{};
}

// An empty name and an index past the end both fall back to a number counted from 1, so index 7 of
// three tabs gives 8.
TEST(Labels, TabCaptionAndOrderKinds) {
    Win w;
    w.tabNames = {L"Главная", L"", L""};
    EXPECT_EQ(tabCaption(w, 0), L"Главная");
    EXPECT_EQ(tabCaption(w, 1), L"Вкладка 2");
    EXPECT_EQ(tabCaption(w, 2), L"Вкладка 3");
    EXPECT_EQ(tabCaption(w, 7), L"Вкладка 8");
    struct Case {
        int kind;
        const wchar_t* name;
    } kinds[] = {{30, L"Отложенная заявка"}, {31, L"Заявка на закрытие 1"}, {32, L"Заявка на закрытие 2"},
                 {33, L""}, {34, L"Стоп  —  SL / тейк"}, {38, L"Сигнальный уровень"}, {0, L""}, {-1, L""}};
    // Kinds without a name, such as 33, 0 and -1, must give empty text.
    for (const auto& c : kinds) EXPECT_EQ(orderKindName(c.kind), c.name) << c.kind;
}

// The signed distance is compared by its size: -12 is taken first, 12 is refused because a tie
// keeps the earlier candidate, and -5 then wins and is stored as 5. The offset dx keeps its sign.
TEST(Magnet, NearestCandidateWinsByAbsoluteDistance) {
    MagnetBest best;
    EXPECT_TRUE(winRectText(best, -12, 3, 4, {10, 20, 300, 400}));
    EXPECT_EQ(best.text, "окно 10,20–300,400");
    EXPECT_FALSE(winRectText(best, 12, 9, 9, {0, 0, 1, 1}));   // not smaller
    EXPECT_TRUE(winRectText(best, -5, -1, 2, {-8, 0, 5, 6}));
    EXPECT_EQ(best.dist, 5);
    EXPECT_EQ(best.dx, -1);
    EXPECT_EQ(best.text, "окно -8,0–5,6");
}

TEST(SettingsPages, PageScrollByPageKey) {
    auto& s = settingsPages;
    s = SettingsPages{};
    // Each slot holds 100 plus its own index, so a result names the slot it came from: page 3 with
    // sub-page 2 gives 118, slot 18. A result of 0 means that no slot was used, as slot 0 would
    // give 100.
    for (int i = 0; i < 24; ++i) s.pageScroll[i] = 100.0f + i;
    struct Case {
        int page, sub;
        float want;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 3, 0}, {3, 0, 103}, {3, 2, 118}, {4, 7, 121}, {4, 2, 111}, {2, 0, 102}};
    for (const auto& c : cases) {
        s.page = c.page;
        s.subPage = c.sub;
        EXPECT_FLOAT_EQ(setPageScroll(), c.want) << c.page << "/" << c.sub;
    }
    s = SettingsPages{};
}

TEST(DealsDropSlot, CountsColumnMiddlesLeftOfX) {
    dealsView = DealsView{};
    dealsView.left = 10;
    for (auto& w : dealsView.widths) w = 20;
    // Slots follow the shown order, so the wide column 3 covers 10 to 70 in slot 0 and the next
    // column covers 70 to 90. An x beyond all the middles gives 10, the slot after the last
    // column.
    dealsView.widths[3] = 60;
    dealsView.order[0] = 3;  // column 3 shown first, 0 in its place
    dealsView.order[3] = 0;
    EXPECT_EQ(dealsDropSlot(39.9f), 0);   // first middle at 40
    EXPECT_EQ(dealsDropSlot(40.5f), 1);
    EXPECT_EQ(dealsDropSlot(80.5f), 2);   // second middle at 70+10
    EXPECT_EQ(dealsDropSlot(1000), 10);
    EXPECT_EQ(dealsDropSlot(-5), 0);
    dealsView = DealsView{};
}

TEST(PriceGeometry, LadderRowsClampedWithMargin) {
    Panel p;
    RectF r{0, 100, 200, 500};
    LadderView v;
    v.top = 100;
    v.topRow = 1000;   // price 1000 * step at the top row
    v.step = 0.5;
    v.rowHeight = 20;
    // margin = max(8, rowFontSize(20)) = max(8, min(18.5, 20 * 11.5 / 11))
    const float margin = 18.5f;
    // Five steps below the top price of 500 is row 5, and the result is the middle of that row:
    // 100 + 100 + 10 = 210.
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, 500.0 - 0.5 * 5), 100 + 5 * 20 + 10);
    // Prices far outside the ladder stop one margin inside its edges, at 118.5 and 481.5, so a
    // label drawn there stays visible.
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, 1e9), 100 + margin);
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, -1e9), 500 - margin);
    // A NaN price must still give a usable coordinate, and it lands at the top limit.
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, std::nan("")), 100 + margin);
}

// The price changes by 25 for every 10 pixels, without snapping to rows: 90 lies half a row before
// the zero point 95 and gives 4987.5.
TEST(PriceGeometry, ChartPriceAt) {
    PanelView v{103, 10, 5000, 25};
    EXPECT_DOUBLE_EQ(v.priceAt(95), 5000);        // top - 3 - half a row
    EXPECT_DOUBLE_EQ(v.priceAt(115), 5000 + 2 * 25);
    EXPECT_DOUBLE_EQ(v.priceAt(90), 5000 - 0.5 * 25);
}

TEST(Accounts, OnlyTheLiveAccountIsLive) {
    EXPECT_FALSE(static_cast<const Acc&>(demoAcc).isLive());
    EXPECT_FALSE(static_cast<const Acc&>(retroAcc).isLive());
    EXPECT_TRUE(static_cast<const Acc&>(liveAcc).isLive());
}

// Any trace of the No answer would show in the first group of checks. Yes sets the balance to
// 10000, empties orders and positions, and adds exactly one quiet journal entry.
TEST(DemoReset, NoChangesNothingYesResetsAndNotesQuietly) {
    Journal j;
    demoAcc.journal = &j;
    demoAcc.balance = 1234;
    demoAcc.orders.push_back({"BNF:BTCUSDT", 1, 2, true});
    demoAcc.positions["BNF:BTCUSDT"] = {3, 4};
    demoResetAnswered(Answer::No);
    EXPECT_EQ(demoAcc.balance, 1234);
    EXPECT_EQ(demoAcc.orders.size(), 1u);
    EXPECT_TRUE(j.entries.empty());
    demoResetAnswered(Answer::Yes);
    EXPECT_EQ(demoAcc.balance, 10000.0);
    EXPECT_TRUE(demoAcc.orders.empty());
    EXPECT_TRUE(demoAcc.positions.empty());
    ASSERT_EQ(j.entries.size(), 1u);
    EXPECT_EQ(j.entries[0].text, "Демо-счёт сброшен");
    EXPECT_EQ(j.entries[0].quiet, 1);
    EXPECT_EQ(j.entries[0].error, 0);
    EXPECT_EQ(j.entries[0].key, "");
    // demoAcc outlives j, so the pointer has to go before the test ends.
    demoAcc.journal = nullptr;
    demoResetAnswered(Answer::Yes);   // no journal: no crash
}

TEST(RetroAccSnap, EntryAndSidePriceFromFills) {
    RetroPlayer p;
    p.replayNo = 7;
    // Two buys of 1 at 100 and 110 cost 210, and 210 / 2 = 105 for both prices.
    p.acct.pos = 2;
    p.acct.fills = {{100, 1, true}, {110, 1, true}};
    retroAccSnap(p);
    EXPECT_DOUBLE_EQ(retroAcc.states[7].entry, 105);
    EXPECT_DOUBLE_EQ(retroAcc.states[7].pos2, 105);

    // Short: sells weighted by quantity; the buy does not count for the side price.
    p.replayNo = 8;
    // Signed cost is -400 - 230 + 180 = -450, divided by the recorded position -3, not by the net
    // of the fills, which is -2. That gives 150, while the sells alone average 630 / 3 = 210.
    p.acct.pos = -3;
    p.acct.fills = {{200, 2, false}, {230, 1, false}, {180, 1, true}};
    retroAccSnap(p);
    EXPECT_DOUBLE_EQ(retroAcc.states[8].entry, (-(400 + 230) + 180) / -3.0);
    EXPECT_DOUBLE_EQ(retroAcc.states[8].pos2, 210);

    // A non-positive result keeps NaN; a given entry is kept as recorded.
    p.replayNo = 9;
    // The single sell gives -100 / 1 = -100, which is not a usable price.
    p.acct.pos = 1;
    p.acct.fills = {{100, 1, false}};
    retroAccSnap(p);
    EXPECT_TRUE(std::isnan(retroAcc.states[9].entry));
    EXPECT_TRUE(std::isnan(retroAcc.states[9].pos2));  // no buys for a long position
    p.acct.entry = 55;
    p.acct.pos2 = 56;
    // The same replayNo is snapped again, so this replaces the earlier state 9.
    retroAccSnap(p);
    EXPECT_EQ(retroAcc.states[9].entry, 55);
    EXPECT_EQ(retroAcc.states[9].pos2, 56);
    retroAcc.states.clear();
}

// The scope lends the window's page state to the global for its lifetime, then stores the changes
// in the window and restores the global.
TEST(SetScopeTest, SwapsOwnPageStateInAndBack) {
    auto& s = settingsPages;
    s = SettingsPages{};
    s.page = 5;
    s.itemsA = {{1}};
    s.scroll = 10;
    Win w;
    w.kind = 9;
    w.ownPage = 2;
    w.itemsA = {{7}, {8}};
    w.scroll = 33;
    // The scope looks for the window in this list when it ends, so w must be registered for the
    // state to be swapped back.
    openWindows = {&w};
    {
        SetScope scope(&w);
        EXPECT_EQ(s.page, 2);
        EXPECT_EQ(s.itemsA.size(), 2u);
        EXPECT_EQ(s.scroll, 33);
        s.scroll = 44;   // the page scrolls while this window draws
    }
    EXPECT_EQ(s.page, 5);
    EXPECT_EQ(s.itemsA.size(), 1u);
    EXPECT_EQ(s.scroll, 10);
    EXPECT_EQ(w.scroll, 44);

    Win plain;
    plain.kind = 0;
    {
        SetScope scope(&plain);   // not a settings window: nothing happens
        EXPECT_EQ(s.scroll, 10);
    }
    // A window closed while its scope was open keeps the global state as it is.
    {
        SetScope scope(&w);
        openWindows.clear();
    }
    // 44 came in from w, and the earlier global value 10 is not restored.
    EXPECT_EQ(s.scroll, 44);
    openWindows.clear();
    s = SettingsPages{};
}

TEST(Protobuf, FirstValueOfAField) {
    // A field number maps to its list of values; field 2 is present but empty and field 4 is
    // absent. Both read as empty text or 0, so pbNum cannot tell a missing value from a real zero.
    sparse::mexcSpot m{{1, {"12.5", "99"}}, {2, {}}, {3, {"abc"}}};
    EXPECT_EQ(pbText(m, 1), "12.5");
    EXPECT_EQ(pbText(m, 2), "");
    EXPECT_EQ(pbText(m, 4), "");
    EXPECT_DOUBLE_EQ(pbNum(m, 1), 12.5);
    EXPECT_DOUBLE_EQ(pbNum(m, 2), 0);
    EXPECT_DOUBLE_EQ(pbNum(m, 3), 0);
}

TEST(StatusTexts, CopiesUnderTheirMutexAndTelegramStartsOff) {
    EXPECT_EQ(tgStatus(), L"выключен");
    setRetroStatus(L"загрузка 5%");
    setTgStatus(L"работает");
    setUpdStatus(L"есть обновление");
    EXPECT_EQ(retroStatus(), L"загрузка 5%");
    EXPECT_EQ(tgStatus(), L"работает");
    EXPECT_EQ(updStatus(), L"есть обновление");
    // The first check expects the start text, so it is put back for a repeated run in the same
    // process.
    setTgStatus(L"выключен");
}

TEST(DealsJournalTest, CoinKeyOnlyForSpotSymbols) {
    DealsJournal d;
    EXPECT_EQ(d.coinKey("BNS:BTCUSDT"), "");
    d.isSpot = [](const std::string& k) { return k.rfind("BNS:", 0) == 0; };
    EXPECT_EQ(d.coinKey("BNS:BTCUSDT"), "");   // no coin function yet
    // This function answers BTC for every symbol, so the last check shows that isSpot is asked as
    // well.
    d.coinOf = [](const std::string&) { return std::string("BTC"); };
    EXPECT_EQ(d.coinKey("BNS:BTCUSDT"), "BTC");
    EXPECT_EQ(d.coinKey("BNF:BTCUSDT"), "");
}

// Holds only while nothing run earlier in the process has left one of these globals changed.
TEST(Globals, StartValues) {
    touchGlobals();
    EXPECT_EQ(uiFontFace, L"Verdana");
    EXPECT_EQ(chartDraw.selected, -1);
    EXPECT_EQ(chartDraw.colour, 0x2962FF);
    EXPECT_EQ(chartDraw.width, 2.0f);
    EXPECT_EQ(scrStoreCfg.windowMin, 15);
    EXPECT_FALSE(scrStoreCfg.marketFilter(23));
    EXPECT_FALSE(scrStoreCfg.marketFilter(24));
    EXPECT_TRUE(scrStoreCfg.marketFilter(25));
    EXPECT_EQ(connSearch.filter, L"All");
    EXPECT_EQ(algoPageKey, "*");
    EXPECT_EQ(algoRunMarker, std::string(1, '\x01'));
    EXPECT_EQ(retroSearchMarker, std::wstring(1, wchar_t(1)));
    EXPECT_EQ(tgState.reportAt, 1260);
    EXPECT_EQ(tgState.hbEvery, 5);
    EXPECT_EQ(tgState.route, -2);
    EXPECT_EQ(editColour, -1);
}
