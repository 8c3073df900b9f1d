/*
 * Each test puts a leaf of tabs and some process-wide state in place, draws the leaf into a
 * recording canvas and checks the texts, colours and rectangles that come out; a few call the
 * text, size and hash functions directly. The fixture owns the window, the leaf and a fixed clock,
 * and takes the installed content drawers away for the test's length. Panels and their markets
 * live in registries outside the fixture, so tests use symbols of their own or set the market
 * fields they depend on. Whatever a test changes in the hooks, templates, connections and hover
 * state is put back after it.
 */
#include "app/panel_draw.h"

#include <gtest/gtest.h>

#include <utility>

#include <algorithm>

#include "stored_keys.h"

#include "accounts/conns.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/win_os_fake.h"
#include "app/win_proc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "features/screener/scr_template.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "net/clock.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// Deadlines, signal ages and rebuild stamps are given as offsets from this one instant, so a
// boundary such as 2999 against 3000 ms can be hit exactly.
constexpr std::int64_t wallNow = 1'760'000'000'000;

// Drawing reads many globals, so SetUp and TearDown must stay a pair: a new global that a test
// changes needs its reset in TearDown, or later tests in the same process see it.
struct PanelDraw : ::testing::Test {
    ShellState shell;
    RecordingCanvas rec;
    Win win;
    LayoutNode leaf;
    void SetUp() override {
        // Rendering starts once per process: the first test finds no text factory and makes it
        // with the formats, the later ones reuse both.
        if (!uiText) {
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
        win.cv = &rec;
        // The strip takes the top 22 px, y 30 to 52, and content starts at 52. At 400 px wide, two
        // tabs get 200 px each, which the coordinates in the tests rely on.
        leaf.rect = {0, 30, 400, 300};
        // The tick lambda reads the fixture's tickMs through this, so the clock must be taken out
        // again before the fixture dies; TearDown does that last.
        setShellClock({[this] { return tickMs; }, [] { return wallNow; }});
        // The frame and tabs alone: a drawer another test's installers left
        // in place would paint the content too.
        for (int i = 0; i < 4; ++i) keptDrawers[i] = std::exchange(panelDrawers[i], nullptr);
    }
    void TearDown() override {
        for (int i = 0; i < 4; ++i) panelDrawers[i] = std::move(keptDrawers[i]);
        win.cv = nullptr;
        exportMode = ExportMode{};
        tickerRects.clear();
        scrTemplates.clear();
        panelDrawHooks() = PanelDrawHooks{};
        liveMarketHook = nullptr;
        conns = savedConns;
        setLiveAccountExists(false);
        hoverPanelId = 0;
        hoverWin = nullptr;
        // With the hovered panel and window already cleared, this step drops the candidate
        // remembered between calls. Otherwise the next test could inherit a rest already begun.
        coinHeaderHoverStep(0);
        coinHeaderPanel = 0;
        setShellClock({});
    }
    // Copied while the fixture is constructed, before SetUp or a test body can change the global
    // list.
    std::vector<Conn> savedConns = conns;
    PanelDrawer keptDrawers[4];
    StoredKeys keys;   // a live connection needs the exchange's keys
    // Every market trades live, or none does: an enabled live connection for
    // each, with or without the live account.
    void allLive(bool live) {
        // Clearing first lets a test call this repeatedly without doubling the connections. They
        // stay enabled even for live = false, so then the missing live account alone makes the
        // markets not live.
        conns.clear();
        for (Exch m = 0; m < marketCount; ++m) {
            Conn c;
            c.exch = m;
            c.enabled = true;
            c.name = marketTable[m].name;
            conns.push_back(c);
        }
        setLiveAccountExists(live);
        liveMarketHook = liveMarket;
    }
    // Read anew on each clock call, so a test moves time by assigning it.
    std::uint64_t tickMs = 1000;
    // The first call that drew this text, null when none did.
    const DrawCall* textCall(const std::wstring& s) const {
        // Matches the whole text, not a part of it. The pointer leads into rec.calls and is valid
        // only until the next draw(), which clears that list.
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::Text && c.text == s) return &c;
        return nullptr;
    }
    // The calls of a kind in a colour.
    std::vector<DrawCall> callsIn(DrawCall::Kind kind, ThemeColor colour, float opacity = 1) const {
        // Returns copies, so the result outlives the next draw(). Opacity is part of the match:
        // the same colour at 0.9 is not found when asked for at 1.
        std::vector<DrawCall> out;
        for (const DrawCall& c : rec.calls)
            if (c.kind == kind && c.colour == colorF(colour.rgb, opacity)) out.push_back(c);
        return out;
    }
    // A ladder of a market with a day open and a last trade at these prices.
    Panel* ladderAt(const std::string& key, double open, double last) {
        // The market may be shared with an earlier test, so its tape is emptied under the market's
        // lock before the one trade goes in. An open of 100 and a last of 105 give +5.0%; a last
        // of 0 leaves no trade at all.
        Panel* p = panelCreate(key);
        std::lock_guard<std::mutex> lock(p->market->mu);
        p->market->dayOpen = open;
        p->market->tape.clear();
        if (last > 0) p->market->tape.push_back({last, 1, true, 0, 0});
        return p;
    }
    // Clears the calls of the previous draw first, so checks see a single full drawing of the
    // leaf.
    std::vector<std::wstring> draw() {
        rec.calls.clear();
        drawPanel(win, leaf);
        return rec.texts();
    }
    static bool has(const std::vector<std::wstring>& texts, const std::wstring& s) {
        return std::find(texts.begin(), texts.end(), s) != texts.end();
    }
};

TEST_F(PanelDraw, EmptyLeafDrawsBackgroundStripAndTheEmptyText) {
    const auto texts = draw();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(L"Пусто."), std::wstring::npos);
    // The order counts as well: the background comes first and the strip on top of it, since the
    // reverse would paint the strip over.
    ASSERT_GE(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].rect, leaf.rect);
    EXPECT_EQ(rec.calls[0].colour, colorF(th::leaf_bg.rgb, 1));
    EXPECT_EQ(rec.calls[1].rect, (RectF{0, 30, 400, 52}));
    EXPECT_EQ(rec.calls[1].colour, colorF(th::hdr_bg.rgb, 1));
}

TEST_F(PanelDraw, TabsShowEachPanelKindsLabel) {
    scrTemplates.push_back({"Шаблон 1", 1, 2.5, 15});
    Panel* ladder = panelCreate("BNF:BTCUSDT");
    Panel* none = panelCreate("");
    Panel* watch = panelCreate("");
    watch->kind = watchPanel;
    Panel* scr = panelCreate("");
    scr->kind = screenerPanel;
    scr->scrName = "Шаблон 1";
    scr->scrOn = false;   // a stopped list offers ▶
    leaf.rect = {0, 30, 1200, 300};
    leaf.ids = {ladder->id, none->id, watch->id, scr->id};
    const auto texts = draw();
    // A symbol the catalogue does not know is shown with the defaults.
    const std::wstring name = panelName(*ladder);
    EXPECT_NE(name.find(L"BTC"), std::wstring::npos);
    EXPECT_TRUE(has(texts, L"Ticker"));
    EXPECT_TRUE(has(texts, L"0.0%"));
    EXPECT_TRUE(has(texts, L"Вочлист"));
    EXPECT_TRUE(has(texts, L"Скринер · Шаблон 1"));
    EXPECT_TRUE(has(texts, L"▶"));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"✕"), 4);
    // The active ladder's content: the stand-in frame with its name, and its ticker rectangle.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), name), 2);
    EXPECT_EQ(tickerRects.count(ladder->id), 1u);
    // Ticker rectangles are kept for the active tab alone, here the first, so the second ladder
    // has none for the mouse to hit.
    EXPECT_EQ(tickerRects.count(none->id), 0u);
}

TEST_F(PanelDraw, TickerTooltipShowsAfterTheMouseRestsOnTheTicker) {
    Panel* p = ladderAt("BNF:BTCUSDT", 0, 100);
    leaf.ids = {p->id};
    draw();
    ASSERT_EQ(tickerRects.count(p->id), 1u);
    const RectF ticker = tickerRects[p->id];
    const std::uint64_t before = leafHash(win, leaf);
    hoverWin = &win;
    hoverPanelId = p->id;
    hoverX = ticker.left + 1;
    hoverY = ticker.top + 1;
    // The first step makes the panel the candidate at 5000. At 5499 it has rested 499 ms and
    // nothing shows; at 5500 the full 500 are reached. The result is true on a change only, hence
    // false again at 6000 while the tooltip stays up.
    EXPECT_FALSE(coinHeaderHoverStep(5000));
    EXPECT_FALSE(coinHeaderHoverStep(5499));
    EXPECT_EQ(coinHeaderPanel, 0);
    EXPECT_TRUE(coinHeaderHoverStep(5500));
    EXPECT_EQ(coinHeaderPanel, p->id);
    EXPECT_FALSE(coinHeaderHoverStep(6000));
    EXPECT_NE(leafHash(win, leaf), before);

    const auto texts = draw();
    const std::vector<DrawCall> boxes = callsIn(DrawCall::FillRound, th::tt_bg, 0.97f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rect.left, ticker.left);
    // That is y 54, 2 px below the tab strip.
    EXPECT_EQ(boxes[0].rect.top, leaf.rect.top + 24);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::wstring& t) { return t.starts_with(L"шаг цены"); }));

    // Out of the ticker (its right edge is outside) the tooltip goes at once;
    // back in, it waits the full rest again.
    hoverX = ticker.right;
    EXPECT_TRUE(coinHeaderHoverStep(6100));
    EXPECT_EQ(coinHeaderPanel, 0);
    draw();
    EXPECT_TRUE(callsIn(DrawCall::FillRound, th::tt_bg, 0.97f).empty());
    hoverX = ticker.left;
    // The left edge counts as inside. The rest starts anew at 6200, so 6699 is 499 ms in and 6700
    // completes it; the time rested before leaving is not credited.
    EXPECT_FALSE(coinHeaderHoverStep(6200));
    EXPECT_FALSE(coinHeaderHoverStep(6699));
    EXPECT_TRUE(coinHeaderHoverStep(6700));
    // The window losing the mouse hides it.
    hoverWin = nullptr;
    EXPECT_TRUE(coinHeaderHoverStep(6800));
    EXPECT_EQ(coinHeaderPanel, 0);
}

TEST_F(PanelDraw, ExportModeDropsTheCloseGlyphOfLadderTabsOnly) {
    Panel* ladder = panelCreate("BNF:BTCUSDT");
    Panel* watch = panelCreate("");
    watch->kind = watchPanel;
    leaf.ids = {ladder->id, watch->id};
    exportMode = {true, 4};
    const auto texts = draw();
    // Two tabs, one glyph: the watchlist keeps its own, as export mode takes it from ladder and
    // chart tabs.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"✕"), 1);
}

TEST_F(PanelDraw, MoreTabsThanFitAndMissingPanelsDrawWithoutBreaking) {
    leaf.rect = {0, 30, 60, 80};
    for (int i = 0; i < 50; ++i) leaf.ids.push_back(panelCreate(i % 2 ? "BNF:X" : "")->id);
    leaf.ids.push_back(9999);   // an id the panel registry does not hold
    // The fifty real panels hold indexes 0 to 49, so 50 makes the unknown id the active tab and
    // its content is drawn too, not just its label.
    leaf.active = 50;
    const auto texts = draw();
    EXPECT_NE(panelOf(9999), nullptr);   // made on the spot with the defaults
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"✕"), 51);
}

TEST_F(PanelDraw, TickerFontShrinksToNinePointsAtTheLeast) {
    const std::wstring t = L"BTC/USDT";
    // A measurer with a width of size times perPoint, which makes the fitted size computable by
    // hand without real fonts.
    const auto width = [](float perPoint) { return [perPoint](float size) { return size * perPoint; }; };
    struct Case {
        float room, perPoint, size;
    };
    // An equal width still fits: room 80 leaves 70 and 14 × 5 = 70 stays at 14, while room 79
    // leaves 69 and steps down to 13. Room 59 leaves 49, too little for 10 points at 50, so 9 is
    // taken. Room 0 can fit nothing and still ends at 9.
    const Case cases[] = {
        {200, 5, 14},   // 70 fits in 190
        {80, 5, 14},    // 70 fits in 70
        {79, 5, 13},    // 65 fits in 69
        {60, 5, 10},    // 50 fits in 50
        {59, 5, 9},     // 9 without a test
        {0, 5, 9},
    };
    for (const Case& c : cases) EXPECT_EQ(tickerFontSize(t, c.room, width(c.perPoint)), c.size) << c.room;
}

TEST_F(PanelDraw, DelayNoticeNeedsAFreshLateBook) {
    struct Case {
        std::int32_t book, trades;
        std::int64_t ago;
        const wchar_t* text;
    };
    // A book delay of 499 gives nothing however late the trades are. At 500 the notice appears,
    // and trades are named only from 500 on, so 499 leaves them out. 1260 ms rounds to 1.3 s. A
    // measurement 2999 ms old still counts, one of 3000 does not.
    const Case cases[] = {
        {499, 900, 0, L""},
        {500, 499, 2999, L"стакан опаздывает на 0.5 с"},
        {1260, 500, 10, L"опаздывают: стакан 1.3 с, сделки 0.5 с"},
        {2000, -1, 0, L"стакан опаздывает на 2.0 с"},
        {2000, 0, 3000, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(delayNoticeText(c.book, c.trades, c.ago), c.text) << c.book << " " << c.ago;
}

TEST_F(PanelDraw, LeafKeysOfEmptyLeavesAreNegativeAndOwn) {
    LayoutNode other;
    const std::int32_t a = leafKey(leaf), b = leafKey(other);
    EXPECT_LT(a, 0);
    EXPECT_LT(b, 0);
    EXPECT_NE(a, b);
    // The key is stored in the leaf on first use. It has to stay the same, or a partial repaint
    // could not find the hash entered for this leaf the last time.
    EXPECT_EQ(leafKey(leaf), a);
    Panel* p = panelCreate("");
    leaf.ids = {p->id};
    EXPECT_EQ(leafKey(leaf), p->id);
}

TEST_F(PanelDraw, LeafHashFollowsWhatTheLeafShows) {
    Panel* p = panelCreate("BNF:BTCUSDT");
    leaf.ids = {p->id};
    p->market->state = 0;   // the shared market may come from an earlier test
    const std::uint64_t h = leafHash(win, leaf);
    // An unchanged leaf must hash the same, otherwise a partial repaint would draw it again on
    // each pass.
    EXPECT_EQ(leafHash(win, leaf), h);
    p->market->state = -1;   // the name turns to the offline colour
    EXPECT_NE(leafHash(win, leaf), h);
    // Put back so that the next difference comes from the rectangle alone. Position and size
    // belong to the hash because a moved leaf has to be drawn at its new place.
    p->market->state = 0;
    leaf.rect.right += 1;
    EXPECT_NE(leafHash(win, leaf), h);
}

TEST_F(PanelDraw, ActiveTabShowsBadgeDayChangeAndTicker) {
    Panel* p = ladderAt("BNF:DCUPUSDT", 100, 105);
    Panel* other = ladderAt("BNF:DCDNUSDT", 100, 95);
    leaf.ids = {p->id, other->id};   // two tabs of 200 px
    const auto texts = draw();
    // The badge at the content start: its futures letter in a grey body (no market is live).
    const auto grey = callsIn(DrawCall::FillRound, th::badge_grey);
    ASSERT_EQ(grey.size(), 2u);
    // Content starts 4 px into the tab and the badge body 23 px after that, at 27. The day change
    // follows at 42 px into the content, at 46.
    EXPECT_EQ(grey[0].rect.left, 4 + 23);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"F"), 2);
    // The day change of the active tab only, in a pill right of the badge.
    const DrawCall* pct = textCall(L"+5.0%");
    ASSERT_NE(pct, nullptr);
    EXPECT_EQ(pct->rect.left, 4 + 42);
    EXPECT_EQ(pct->rect.top, 30 + 3);
    EXPECT_EQ(pct->rect.bottom, 52 - 2);
    EXPECT_GE(pct->rect.right - pct->rect.left, 44);
    EXPECT_EQ(pct->colour, colorF(th::hdr_pct_text.rgb, 1));
    ASSERT_EQ(callsIn(DrawCall::FillRound, th::hdr_pct_up).size(), 1u);
    EXPECT_TRUE(callsIn(DrawCall::FillRound, th::hdr_pct_dn).empty());
    // 95 against 100 would be -5.0%, but that tab is inactive and shows its badge without a
    // change.
    EXPECT_EQ(textCall(L"-5.0%"), nullptr);
    // The ticker follows the pill, 4 px after it.
    const DrawCall* ticker = textCall(panelName(*p));   // an unknown symbol: its exchange name
    ASSERT_NE(ticker, nullptr);
    EXPECT_EQ(ticker->rect.left, pct->rect.right + 4);
    // The rectangle kept for the mouse must start where the text was drawn, or the tooltip would
    // answer beside the ticker.
    EXPECT_EQ(tickerRects[p->id].left, ticker->rect.left);
    // The other tab active: its fall in the falling colour.
    leaf.active = 1;
    // From here on pct and ticker must not be read, as this draw clears the calls they point into.
    draw();
    ASSERT_NE(textCall(L"-5.0%"), nullptr);
    EXPECT_EQ(callsIn(DrawCall::FillRound, th::hdr_pct_dn).size(), 1u);
}

TEST_F(PanelDraw, NarrowTabsDropBadgeThenDayChange) {
    struct Case {
        float width;      // of each of two tabs
        bool badge, pct;
    };
    // Content runs from left + 4 to right - 18: the badge needs more than 70
    // px, the change more than 48 px after the badge.
    const Case cases[] = {{92, false, true}, {93, true, false}, {112, true, false}, {113, true, true}};
    // The content is the width less 22. Width 92 leaves 70, not more than 70, so no badge, and the
    // change has all 70. Width 93 leaves 71: the badge fits and takes 42, and the remaining 29 are
    // too few for the change. Width 112 leaves 90 - 42 = 48, still not more than 48; 113 leaves 49
    // and shows both.
    for (const Case& c : cases) {
        Panel* p = ladderAt("BNF:NARROWUSDT", 10, 11);
        Panel* q = panelCreate("");
        leaf.rect = {0, 30, 2 * c.width, 300};
        leaf.ids = {p->id, q->id};
        const auto texts = draw();
        EXPECT_EQ(!callsIn(DrawCall::FillRound, th::badge_grey).empty(), c.badge) << c.width;
        EXPECT_EQ(textCall(L"+10.0%") != nullptr, c.pct) << c.width;
    }
}

TEST_F(PanelDraw, NoDayOpenShowsNoChange) {
    // NaN is a day open not yet known. A change worked out from it would be NaN too, so neither
    // the rising nor the falling pill may appear.
    Panel* p = ladderAt("BNF:NOOPENUSDT", NAN, 5);
    leaf.ids = {p->id};
    draw();
    EXPECT_TRUE(callsIn(DrawCall::FillRound, th::hdr_pct_up).empty());
    EXPECT_TRUE(callsIn(DrawCall::FillRound, th::hdr_pct_dn).empty());
}

TEST_F(PanelDraw, PausePillWorkingOrderDotAndRebuildMark) {
    Panel* p = ladderAt("BNF:PAUSEUSDT", NAN, 0);
    leaf.ids = {p->id};
    leaf.rect = {0, 30, 600, 300};
    const std::int64_t until = wallNow + 90'000;
    // The pause is shown for live markets only, so the live account has to exist before the first
    // draw.
    allLive(true);
    panelDrawHooks().pauseUntil = [until](Exch) { return until; };
    panelDrawHooks().hasWorkingOrders = [](const SymbolInfo& s) { return s.key() == "BNF:PAUSEUSDT"; };
    p->market->watchdogMs = wallNow - 2999;   // rebuilt lately
    draw();
    const DrawCall* ticker = textCall(L"⟳ " + panelName(*p));
    ASSERT_NE(ticker, nullptr);
    EXPECT_EQ(ticker->colour, colorF(th::hdr_rebuild.rgb, 1));
    // The expected time goes through the same formatter, since local time depends on the machine's
    // time zone.
    const DrawCall* pause = textCall(L"пауза до " + hmsText(until, true));
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->colour, colorF(th::hdr_mode_text.rgb, 1));
    EXPECT_EQ(pause->rect.top, 30 + 4);
    EXPECT_GT(pause->rect.left, ticker->rect.left);
    const auto dots = callsIn(DrawCall::FillEllipse, th::hdr_limit_dot);
    ASSERT_EQ(dots.size(), 1u);
    // The dot's centre is 7 px right of the pill and its radius 3.5, so its left edge lies 3.5 px
    // from the pill.
    EXPECT_EQ(dots[0].rect.left, pause->rect.right + 7 - 3.5f);   // 7 px right of the pill
    // A pause that is over, a market not live, no working order, an old rebuild: none of them.
    struct Case {
        std::int64_t until;
        bool live;
    };
    // A pause ending exactly now is already over, and a pause still running is not shown when the
    // market is not live.
    for (const Case& c : {Case{wallNow, true}, Case{until, false}}) {
        allLive(c.live);
        // The hook outlives this loop pass, so it holds its own copy of the case.
        panelDrawHooks().pauseUntil = [c](Exch) { return c.until; };
        draw();
        for (const DrawCall& d : rec.calls) EXPECT_EQ(d.text.find(L"пауза"), std::wstring::npos) << c.until << c.live;
    }
    panelDrawHooks().hasWorkingOrders = nullptr;
    // Exactly 3000 ms is no longer lately. The exact text search below then finds the bare name,
    // without the rebuild mark in front.
    p->market->watchdogMs = wallNow - 3000;
    draw();
    EXPECT_TRUE(callsIn(DrawCall::FillEllipse, th::hdr_limit_dot).empty());
    EXPECT_NE(textCall(panelName(*p)), nullptr);
}

TEST_F(PanelDraw, HoverLineOnTheActiveTabOfThePanelUnderTheMouse) {
    Panel* p = panelCreate("");
    Panel* q = panelCreate("");
    leaf.ids = {p->id, q->id};
    hoverPanelId = p->id;
    const std::uint64_t hovered = leafHash(win, leaf);
    draw();
    const auto lines = callsIn(DrawCall::Fill, th::hdr_hover);
    ASSERT_EQ(lines.size(), 1u);
    // The tab spans 0 to 200; the line keeps 6 px from both sides and is 2 px thick, from y 32 to
    // 34.
    EXPECT_EQ(lines[0].rect, (RectF{6, 32, 200 - 6, 34}));
    hoverPanelId = q->id;   // the inactive tab: no line
    // The hash has to follow the hovered panel, or a partial repaint would leave the old line
    // standing.
    EXPECT_NE(leafHash(win, leaf), hovered);
    draw();
    EXPECT_TRUE(callsIn(DrawCall::Fill, th::hdr_hover).empty());
}

TEST_F(PanelDraw, ServerRouteNoticeAboveTheDelayNotice) {
    Panel* p = ladderAt("BNF:ROUTEUSDT", NAN, 0);
    leaf.ids = {p->id};
    std::int64_t until = wallNow + 1;
    // Captured by reference, so assigning until later changes the answer without installing the
    // hook again. TearDown removes the hook after the local is gone, before another draw can call
    // it.
    panelDrawHooks().serverRouteUntil = [&until](const SymbolInfo&) { return until; };
    draw();
    const DrawCall* route = textCall(L"через сервер: биржа ограничила");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->rect.top, 30 + 25);
    EXPECT_EQ(route->rect.bottom, 30 + 25 + 18);
    EXPECT_EQ(route->rect.right, 400 - 4);
    EXPECT_EQ(route->colour, colorF(0xFFFFFF, 1));
    EXPECT_EQ(callsIn(DrawCall::FillRound, th::accent, 0.9f).size(), 1u);
    // A late book too: its notice moves down by 21.
    p->market->bookDelayMs = 800;
    p->market->tradeDelayMs = 0;
    // Stamped just before the draw so that the measurement is well within the 3000 ms for which a
    // delay is shown.
    p->market->delayAtMs = systemNowMs();
    draw();
    const DrawCall* late = textCall(L"стакан опаздывает на 0.8 с");
    ASSERT_NE(late, nullptr);
    // 21 is the route notice's height of 18 plus a gap of 3.
    EXPECT_EQ(late->rect.top, 30 + 25 + 21);
    // The deadline passed: only the delay notice, at the top.
    until = wallNow;
    draw();
    EXPECT_EQ(textCall(L"через сервер: биржа ограничила"), nullptr);
    ASSERT_NE(textCall(L"стакан опаздывает на 0.8 с"), nullptr);
    EXPECT_EQ(textCall(L"стакан опаздывает на 0.8 с")->rect.top, 30 + 25);
}

// ago is the signal's age in ms at wallNow; a negative one puts its first sight in the future.
ScrSignal signalOf(const std::string& base, const std::string& quote, double pct, std::int64_t ago, int kind = 0) {
    ScrSignal s;
    s.info.market = 0;
    s.info.base = base;
    s.info.quote = quote;
    s.changePct = pct;
    s.volumeUsd = 1500;
    s.firstSeenMs = wallNow - ago;
    s.kind = kind;
    return s;
}

TEST_F(PanelDraw, ScreenerListShowsSignalsNewestFirst) {
    settings::values.scrfs = 12;
    scrTemplates.push_back({"Шаблон 1", 0, 2, 5});
    // The sign is ignored: -4.25 passes the threshold of 3, +1.5 does not.
    scrTemplates[0].soundFromPct = 3;   // changes of 3 % and more are strong
    Panel* scr = panelCreate("");
    scr->kind = screenerPanel;
    scr->scrName = "Шаблон 1";
    scr->scrOn = true;
    leaf.ids = {scr->id};
    std::vector<ScrSignal> signals = {signalOf("OLD", "USDT", 1.5, 9'400), signalOf("NEW", "USD", -4.25, 400),
                                      signalOf("GONE", "USDT", 9, 100)};
    // At 100 ms this is the newest signal and would head the list, so the row positions below also
    // prove that it was left out.
    signals[2].hidden = true;
    panelDrawHooks().scrSignals = [&signals](const Panel&) { return signals; };
    auto texts = draw();
    for (const wchar_t* head : {L"Монета", L"Изм. %", L"Объём $", L"Время"}) EXPECT_TRUE(has(texts, head)) << head;
    EXPECT_FALSE(has(texts, L"GONE/"));
    // The base with its slash and the quote are separate texts. An exact search for USD therefore
    // does not stop at USDT.
    const DrawCall* newer = textCall(L"NEW/");
    const DrawCall* older = textCall(L"OLD/");
    ASSERT_NE(newer, nullptr);
    ASSERT_NE(older, nullptr);
    const float rowH = 1.75f * 12;
    // 42 is the strip's 22 px plus 20 px of column headers, so the first row starts at 72. At font
    // size 12 a row is 21 px high and the second starts at 93.
    EXPECT_EQ(newer->rect.top, 30 + 42);
    EXPECT_EQ(older->rect.top, 30 + 42 + rowH);
    // The quote: "USD" in the text colour, any other in its own.
    EXPECT_EQ(textCall(L"USD")->colour, colorF(th::text.rgb, 1));
    EXPECT_EQ(textCall(L"USDT")->colour, colorF(th::list_nonusd.rgb, 1));
    EXPECT_EQ(textCall(L"-4.25%")->colour, colorF(th::list_dn.rgb, 1));
    EXPECT_EQ(textCall(L"+1.50%")->colour, colorF(th::list_up.rgb, 1));
    // Ages are cut to whole seconds, not rounded: 400 ms is 0 and 9400 ms is 9.
    EXPECT_TRUE(has(texts, L"0 с назад"));
    EXPECT_TRUE(has(texts, L"9 с назад"));
    // Only the 4.25 % row is strong; every other row, from the first, is striped.
    const auto strong = callsIn(DrawCall::Fill, th::scr_strong_dn, 0.38f);
    ASSERT_EQ(strong.size(), 1u);
    EXPECT_EQ(strong[0].rect.top, 30 + 42);
    EXPECT_TRUE(callsIn(DrawCall::Fill, th::scr_strong_up, 0.38f).empty());
    EXPECT_EQ(callsIn(DrawCall::Fill, th::list_row, 0.5f).size(), 1u);
    // No rows: the notice of a running or a stopped screener.
    signals.clear();
    texts = draw();
    EXPECT_TRUE(has(texts, L"Сигналов пока нет"));
    scr->scrOn = false;
    texts = draw();
    EXPECT_TRUE(has(texts, L"Остановлен — ▶ запустить"));
}

TEST_F(PanelDraw, ScreenerRowsBlinkAndStopAtTheBottom) {
    scrTemplates.push_back({"Шаблон 1", 0, 2, 5});
    scrTemplates[0].flicker = true;   // sound threshold 0: every row is strong
    Panel* scr = panelCreate("");
    scr->kind = screenerPanel;
    scr->scrName = "Шаблон 1";
    leaf.ids = {scr->id};
    leaf.rect = {0, 30, 300, 30 + 42 + 50};   // room for two rows of 21.875 px and a part of a third
    settings::values.scrfs = 12.5f;
    std::vector<ScrSignal> signals;
    // Ages rise with i, so C0 is the newest and the list keeps this order.
    for (int i = 0; i < 40; ++i) signals.push_back(signalOf("C" + std::to_string(i), "USDT", 0.1 * i, i * 1000));
    panelDrawHooks().scrSignals = [&signals](const Panel&) { return signals; };
    // The blink changes phase every 400 ms of the tick clock: 4000 / 400 = 10 is even and bright
    // at 0.45, 4400 / 400 = 11 is odd and dim at 0.12.
    tickMs = 400 * 10;
    const std::uint64_t bright = leafHash(win, leaf);
    draw();
    // The list is 50 px high and its rows start at 0, 21.875 and 43.75 px. The fourth would start
    // at 65.625, past the bottom, so three of the forty are drawn and the last is cut by the clip.
    EXPECT_EQ(callsIn(DrawCall::Fill, th::scr_strong_up, 0.45f).size(), 3u);
    tickMs = 400 * 11;
    // The blink phase is part of the hash, as nothing else here would make a partial repaint draw
    // the other phase.
    EXPECT_NE(leafHash(win, leaf), bright);
    draw();
    EXPECT_EQ(callsIn(DrawCall::Fill, th::scr_strong_up, 0.12f).size(), 3u);
    // The rows are clipped to the list below the headers.
    const auto clip = std::find_if(rec.calls.begin(), rec.calls.end(), [](const DrawCall& c) { return c.kind == DrawCall::Clip; });
    ASSERT_NE(clip, rec.calls.end());
    EXPECT_EQ(clip->rect, (RectF{0, 72, 300, 122}));
}

// The kind picks the cell's form: 0 gives the plain volume, 1 the dollar volume with the number of
// buys, 2 the quantity and price of a purchase.
TEST_F(PanelDraw, ScreenerCellTexts) {
    ScrSignal burst = signalOf("A", "USDT", 2, 61'999, 1);
    burst.count = 3;
    ScrSignal bought = signalOf("B", "USDT", 2, 0, 2);
    bought.qty = 1500;
    bought.price = 0.25;
    bought.info.tick = 0.01;
    bought.info.maxDecimals = 2;
    bought.boughtMs = 1000;
    bought.movedMs = 13'500;
    ScrSignal future = signalOf("C", "USDT", 2, -5000);   // a signal stamped ahead of the clock
    EXPECT_EQ(screenerVolumeText(burst), L"$1.5K, 3 пок.");
    EXPECT_EQ(screenerTimeText(burst, wallNow), L"61 с назад");
    EXPECT_EQ(screenerVolumeText(bought), L"1.5K @ 0.25");
    // The time of this kind runs from the purchase to the move, 13500 - 1000 = 12500 ms cut to 12
    // s, whatever the current time is.
    EXPECT_EQ(screenerTimeText(bought, wallNow), L"через 12 с после покупки");
    EXPECT_EQ(screenerVolumeText(future), L"1.5K");
    // The age would be -5 s; it is held at 0.
    EXPECT_EQ(screenerTimeText(future, wallNow), L"0 с назад");
    struct Case {
        double sound, change;
        bool strong;
    };
    // The size of the change is compared, and equality counts: -2 is strong at a threshold of 2,
    // 1.99 is not. A threshold of 0 lets any change through.
    for (const Case& c : {Case{0, 0.01, true}, Case{2, -2, true}, Case{2, 1.99, false}, Case{2, -2.5, true}})
        EXPECT_EQ(screenerStrong(c.sound, c.change), c.strong) << c.sound << " " << c.change;
    // 1.75 × 8 is 14, raised to the least height of 16; 1.75 × 12 is 21 and stands.
    EXPECT_EQ(screenerRowHeight(8), 16);
    EXPECT_EQ(screenerRowHeight(12), 21);
}

TEST_F(PanelDraw, UnknownSymbolsAndTooManyTabsWithMarketsDrawWithDefaults) {
    allLive(true);
    panelDrawHooks().hasWorkingOrders = [](const SymbolInfo&) { return true; };
    panelDrawHooks().pauseUntil = [](Exch) { return wallNow + 1000; };
    leaf.rect = {0, 30, 90, 80};
    // Malformed keys on purpose: an unknown exchange, an empty symbol, a bare separator, an
    // unknown coin and a key with no separator.
    for (const char* key : {"ZZZ:NOPE", "BNF:", ":", "BNF:UNKNOWNCOIN", "XX"}) leaf.ids.push_back(panelCreate(key)->id);
    // With these, 35 tabs share 90 px, under 3 px each and less than the 22 px the margins take,
    // so the room for content turns negative.
    for (int i = 0; i < 30; ++i) leaf.ids.push_back(ladderAt("BNF:MANY" + std::to_string(i), 1, 2)->id);
    // The active tab moves through 0, 7, 14, 21 and 28, so both a malformed symbol and ordinary
    // ones are drawn with badge, pause and dot at this width.
    for (std::size_t a = 0; a < leaf.ids.size(); a += 7) {
        leaf.active = static_cast<std::int32_t>(a);
        const auto texts = draw();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), L"✕"), static_cast<long>(leaf.ids.size()));
        for (const DrawCall& c : rec.calls) {
            if (c.kind != DrawCall::Text || c.rect.top >= 52) continue;   // the tab strip only
            // No strip text may reach past the leaf's right edge into its neighbour.
            EXPECT_LE(c.rect.right, 90.0f) << static_cast<int>(a);
        }
    }
}

TEST_F(PanelDraw, EnglishInterfaceDrawsTheLabelsTranslated) {
    settings::values.lang = 1;
    struct Case {
        const wchar_t* ru;
        const wchar_t* en;
    };
    // Texts reach tr already formatted, so numbers, times and names inside them must come through
    // unchanged around the translated words.
    const Case cases[] = {
        {L"через 12 с после покупки", L"within 12 s after the purchase"},
        {L"9 с назад", L"9 s ago"},
        {L"пауза до 12:00:05", L"pause until 12:00:05"},
        {L"стакан опаздывает на 0.8 с", L"the book is late by 0.8 s"},
        {L"опаздывают: стакан 1.3 с, сделки 0.5 с", L"late: book 1.3 s, trades 0.5 s"},
        {L"$1.5K, 3 пок.", L"$1.5K, 3 buys"},
        {L"через сервер: биржа ограничила", L"via the server: the exchange limited it"},
        {L"⏪ РЕТРО BTC/USDT", L"⏪ REPLAY BTC/USDT"},
        {L"История скринера — Vantrel Dovarin", L"Screener history — Vantrel Dovarin"},
        {L"Сигналов пока нет", L"No signals yet"},
    };
    for (const Case& c : cases) EXPECT_EQ(tr(c.ru), c.en);
    // The list draws its texts through the table.
    Panel* scr = panelCreate("");
    scr->kind = screenerPanel;
    scr->scrOn = true;
    leaf.ids = {scr->id};
    const auto texts = draw();
    // The language is process-wide and TearDown leaves it alone. The checks above are EXPECT,
    // which does not end the test on a failure, so this line is still reached.
    settings::values.lang = 0;
    EXPECT_TRUE(has(texts, L"No signals yet"));
    // Looks for any character of the Cyrillic block, which catches a label drawn without going
    // through the table, whichever it is.
    for (const std::wstring& t : texts)
        for (wchar_t ch : t) EXPECT_FALSE(ch >= 0x0400 && ch <= 0x04FF) << toUtf8(t);
}

TEST_F(PanelDraw, TabTintTakesTheConnectionsColour) {
    // TearDown does not touch the settings, so the test takes a full copy here and writes it back
    // at its end.
    const settings::Values saved = settings::values;
    settings::values.hl[0] = true;
    settings::values.hl2.width0 = 3;
    settings::values.hl2.grad0 = false;
    Panel* p = ladderAt("BNF:TINTUSDT", NAN, 0);
    Panel* q = ladderAt("BYF:TINTUSDT", NAN, 0);
    leaf.ids = {p->id, q->id};
    conns = {{0, L"c", true, 0x123456}};
    draw();
    // callsIn compares the rgb part alone, so the -1 has no effect on the match.
    const auto own = callsIn(DrawCall::Fill, {0x123456, -1}, 0.9f);
    ASSERT_EQ(own.size(), 1u);
    // The active tab spans 0 to 200; the flat bar is inset 1 px at each side and its 3 px, the
    // width set above, lie on the strip's bottom edge.
    EXPECT_EQ(own[0].rect, (RectF{1, 52 - 3, 199, 52}));
    // Without a connection the market table's colour, fainter on the other tab.
    EXPECT_EQ(callsIn(DrawCall::Fill, {static_cast<std::int32_t>(marketTable[2].color), -1}, 0.6f).size(), 1u);

    // The gradient form: clear at the tab's top, the colour at its bottom.
    settings::values.hl2.grad0 = true;
    rec.calls.clear();
    draw();
    std::vector<DrawCall> gradients;
    for (const DrawCall& c : rec.calls)
        if (c.kind == DrawCall::Gradient) gradients.push_back(c);
    // One gradient for each of the two tabs, in tab order.
    ASSERT_EQ(gradients.size(), 2u);
    EXPECT_EQ(gradients[0].rect, (RectF{1, 32, 199, 52}));
    EXPECT_EQ(gradients[0].points[0].y, 32);
    EXPECT_EQ(gradients[0].points[1].y, 52);
    ASSERT_EQ(gradients[0].stops.size(), 2u);
    EXPECT_EQ(gradients[0].stops[0].colour, colorF(0, 0));
    EXPECT_EQ(gradients[0].stops[1].colour, colorF(0x123456, 0.75f));
    // The inactive tab is fainter in this form as well, 0.5 against 0.75, as 0.6 against 0.9 for
    // the flat bar.
    EXPECT_EQ(gradients[1].stops[1].colour, colorF(static_cast<std::int32_t>(marketTable[2].color), 0.5f));
    // The gradient replaces the flat bar; the two are not drawn together.
    EXPECT_TRUE(callsIn(DrawCall::Fill, {0x123456, -1}, 0.9f).empty());
    conns.clear();
    settings::values = saved;
}

}  // namespace
