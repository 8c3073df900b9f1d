#include "ui/widgets.h"

#include <gtest/gtest.h>

#include "core/step_timer.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "forwarding_gfx.h"

namespace {

class Widgets : public ::testing::Test {
protected:
    Win win;
    RecordingCanvas canvas;
    void SetUp() override {
        if (!uiText) makeFixedFormats();
        win.cv = &canvas;
        widgetClicks.clear();
        tabClicks.clear();
        hover = Hover{};
        diagHooks().tickMs = [] { return std::uint64_t{5000}; };
    }
    void TearDown() override {
        win.cv = nullptr;
        widgetClicks.clear();
        tabClicks.clear();
        hover = Hover{};
        noticeText.clear();
        noticeUntil = 0;
        diagHooks() = DiagHooks{};
    }
};

TEST_F(Widgets, WidgetsTopmostFirstTabsFirstRegistered) {
    std::vector<int> ran;
    widgetClicks.push_back({{0, 0, 100, 100}, [&] { ran.push_back(1); }});
    widgetClicks.push_back({{50, 50, 150, 150}, [&] { ran.push_back(2); }});
    EXPECT_TRUE(clickWidget(60, 60));
    EXPECT_TRUE(clickWidget(10, 10));
    EXPECT_FALSE(clickWidget(150, 60));   // the right edge is outside
    EXPECT_FALSE(clickWidget(10, 100));   // so is the bottom
    tabClicks.push_back({{0, 0, 100, 100}, [&] { ran.push_back(3); }});
    tabClicks.push_back({{50, 50, 150, 150}, [&] { ran.push_back(4); }});
    clickTab(60, 60);
    clickTab(120, 120);
    EXPECT_EQ(ran, (std::vector<int>{2, 1, 3, 4}));
}

TEST_F(Widgets, AHandlerMayEmptyTheList) {
    int runs = 0;
    widgetClicks.push_back({{0, 0, 10, 10}, [&] {
                                ++runs;
                                widgetClicks.clear();
                            }});
    EXPECT_TRUE(clickWidget(5, 5));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(clickWidget(5, 5));
}

TEST_F(Widgets, ScopeSwapsTheListOfSettingsAndReplayWindowsOnly) {
    std::vector<ClickRegion> own;
    own.push_back({{0, 0, 1, 1}, [] {}});
    widgetClicks.push_back({{5, 5, 6, 6}, [] {}});
    widgetClicks.push_back({{5, 5, 6, 6}, [] {}});
    {
        WidgetScope scope(1, own);
        EXPECT_EQ(widgetClicks.size(), 1u);
        widgetClicks.push_back({{0, 0, 2, 2}, [] {}});
    }
    EXPECT_EQ(widgetClicks.size(), 2u);
    EXPECT_EQ(own.size(), 2u);
    {
        WidgetScope scope(0, own);
        EXPECT_EQ(widgetClicks.size(), 2u);
    }
    {
        WidgetScope scope(9, own);
        EXPECT_EQ(widgetClicks.size(), 2u);
        EXPECT_EQ(widgetClicks[0].rect.right, 1);
    }
}

TEST_F(Widgets, TabButtonColours) {
    struct Case {
        Selected selected;
        bool hot;
        ThemeColor want;
    };
    const Case cases[] = {{Selected::Yes, true, th::accent}, {Selected::No, true, th::btn_hot},
                          {Selected::No, false, th::btn}, {Selected::Yes, false, th::accent}};
    for (const Case& c : cases) {
        canvas.calls.clear();
        hover = c.hot ? Hover{&win, 20, 10} : Hover{};
        tabButton(win, {10, 0, 60, 20}, L"Все", c.selected, [] {});
        ASSERT_FALSE(canvas.calls.empty());
        EXPECT_EQ(canvas.calls[0].colour, colorF(c.want.rgb, 1));
        EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{L"Все"});
    }
    EXPECT_EQ(tabClicks.size(), 4u);
}

TEST_F(Widgets, NewWindowButtonShowsTwoSquares) {
    newWinButton(win, {0, 0, 20, 20});
    ASSERT_EQ(canvas.calls.size(), 3u);
    EXPECT_EQ(canvas.calls[1].kind, DrawCall::StrokeRound);
    EXPECT_EQ(canvas.calls[1].rect, (RectF{10 - 5.2f - 1.5f, 10 - 5.2f + 1.5f, 10 + 5.2f - 1.5f, 10 + 5.2f + 1.5f}));
    EXPECT_EQ(canvas.calls[2].kind, DrawCall::Fill);
}

TEST_F(Widgets, TooltipStaysInsideTheWindow) {
    const RectF r = tooltipRect(4, 300, 200, 290, 50);
    EXPECT_FLOAT_EQ(r.right - r.left, 44.8f);
    EXPECT_FLOAT_EQ(r.left, 251.2f);
    EXPECT_FLOAT_EQ(r.top, 68);
    EXPECT_FLOAT_EQ(tooltipRect(4, 300, 200, 10, 190).top, 172);
    noticeText = L"Скопировано: BTC";
    noticeUntil = 5001;
    drawTooltip(win, 300, 200);
    EXPECT_TRUE(canvas.calls.empty());   // not the window under the mouse
    hover = {&win, 290, 50};
    drawTooltip(win, 300, 200);
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{L"Скопировано: BTC"});
    canvas.calls.clear();
    noticeUntil = 5000;
    drawTooltip(win, 300, 200);
    EXPECT_TRUE(canvas.calls.empty());
}

TEST(Logos, IndexPerMarket) {
    EXPECT_EQ(logoIndex(0), 0);
    EXPECT_EQ(logoIndex(1), 0);
    EXPECT_EQ(logoIndex(21), 10);
    EXPECT_EQ(logoIndex(22), 11);
    EXPECT_EQ(logoIndex(23), 12);
    EXPECT_EQ(logoIndex(24), 12);
    EXPECT_EQ(logoIndex(25), 13);
    EXPECT_EQ(logoIndex(26), -1);
    EXPECT_EQ(logoIndex(-1), -1);
}

struct Px {
    int b, g, r, a;
};
Px at(const LogoPixels& p, int i, int j) {
    const std::size_t k = (static_cast<std::size_t>(i) * logoSide + static_cast<std::size_t>(j)) * 4;
    return {p[k], p[k + 1], p[k + 2], p[k + 3]};
}

TEST(Logos, DrawnDiscsOfHtxAndPoloniex) {
    struct Case {
        int logo, i, j;
        Px want;
    };
    // Row 1, column 15: t = 15.5 - sqrt(210.5), coverage 0.991, alpha 252.
    const Case cases[] = {
        {12, 15, 15, {255, 255, 255, 255}},   // the cross bar of the H
        {12, 10, 10, {255, 255, 255, 255}},   // its left stem
        {12, 10, 15, {242, 123, 31, 255}},    // between the stems
        {12, 1, 15, {239, 121, 30, 252}},     // the antialiased edge
        {12, 0, 15, {0, 0, 0, 0}},            // outside the disc
        {12, 0, 0, {0, 0, 0, 0}},
        {13, 20, 11, {255, 255, 255, 255}},   // the stem of the P
        {13, 8, 20, {255, 255, 255, 255}},    // its bowl
        {13, 12, 16, {126, 168, 0, 255}},     // the bowl's hole
        {13, 12, 20, {255, 255, 255, 255}},
        {13, 20, 20, {126, 168, 0, 255}},
        {13, 1, 15, {124, 166, 0, 252}},
    };
    for (const Case& c : cases) {
        const Px p = at(logoPixels(c.logo, Grey::No), c.i, c.j);
        EXPECT_EQ(p.b, c.want.b) << c.logo << " " << c.i << "," << c.j;
        EXPECT_EQ(p.g, c.want.g) << c.logo << " " << c.i << "," << c.j;
        EXPECT_EQ(p.r, c.want.r) << c.logo << " " << c.i << "," << c.j;
        EXPECT_EQ(p.a, c.want.a) << c.logo << " " << c.i << "," << c.j;
    }
}

TEST(Logos, PremultipliedAndGreyedByLuminance) {
    for (int logo = 0; logo < logoCount; ++logo)
        for (Grey grey : {Grey::No, Grey::Yes}) {
            const LogoPixels p = logoPixels(logo, grey);
            for (std::size_t k = 0; k < p.size(); k += 4)
                ASSERT_TRUE(p[k] <= p[k + 3] && p[k + 1] <= p[k + 3] && p[k + 2] <= p[k + 3]) << logo;
        }
    // HTX's base colour: lum = (30*31 + 59*123 + 11*242) / 100 = 108; min(255, 0.6*108 + 51) = 115.
    const Px g = at(logoPixels(12, Grey::Yes), 10, 15);
    EXPECT_EQ(g.r, 115);
    EXPECT_EQ(g.g, 115);
    EXPECT_EQ(g.b, 115);
    EXPECT_EQ(g.a, 255);
    // White: lum 255, 0.6*255 + 51 = 204.
    EXPECT_EQ(at(logoPixels(12, Grey::Yes), 15, 15).r, 204);
    EXPECT_EQ(at(logoPixels(99, Grey::No), 15, 15).a, 0);
}

// The platform's calls, except that bitmaps are counted stand-ins and the
// icon is a scripted one.
class BitmapGfx : public ForwardingGfx {
public:
    std::map<void*, int> live;   // bitmap -> side
    int made = 0;
    std::vector<std::uint8_t> lastPixels;
    bool iconThere = true;
    std::vector<std::uint8_t> icon;   // 4 x n x n bytes
    int iconAsks = 0;

    ID2D1Bitmap* createBitmap(ID2D1RenderTarget* t, const std::uint8_t* bgra, int side) override {
        if (!t) return nullptr;
        ++made;
        lastPixels.assign(bgra, bgra + 4 * side * side);
        auto* b = reinterpret_cast<ID2D1Bitmap*>(new int(side));
        live[b] = side;
        return b;
    }
    bool appIconPixels(int n, std::vector<std::uint8_t>& out) override {
        ++iconAsks;
        if (!iconThere) return false;
        out = icon;
        out.resize(static_cast<std::size_t>(4 * n * n));
        return true;
    }
    void release(void* p) override {
        ASSERT_EQ(live.erase(p), 1u) << "released twice or never made";
        delete static_cast<int*>(p);
    }
};

// Two render targets the cache only compares.
int targetA = 0, targetB = 0;
ID2D1RenderTarget* asTarget(int& t) { return reinterpret_cast<ID2D1RenderTarget*>(&t); }

class LogoCache : public Widgets {
protected:
    BitmapGfx g;
    void SetUp() override {
        Widgets::SetUp();
        setGfx(&g);
        win.target = asTarget(targetA);
        liveMarketHook = nullptr;
    }
    void TearDown() override {
        win.target = win.target == asTarget(targetB) ? asTarget(targetA) : asTarget(targetB);
        validateLogoCache(win);   // another target: every bitmap is released
        win.target = nullptr;
        validateLogoCache(win);
        EXPECT_TRUE(g.live.empty()) << g.live.size() << " bitmaps not released";
        EXPECT_TRUE(win.logoCache.empty());
        setGfx(nullptr);
        liveMarketHook = nullptr;
        histTable = HistTable{};
        dealsTable = DealsTable{};
        Widgets::TearDown();
    }
};

TEST_F(LogoCache, OneBitmapPerLogoAndGreyStateUntilTheTargetChanges) {
    ID2D1Bitmap* htxFut = exchLogo(win, 23, Grey::No);
    ASSERT_NE(htxFut, nullptr);
    EXPECT_EQ(exchLogo(win, 24, Grey::No), htxFut);   // HTX spot shares the logo
    ID2D1Bitmap* htxGrey = exchLogo(win, 23, Grey::Yes);
    EXPECT_NE(htxGrey, htxFut);
    ID2D1Bitmap* polo = exchLogo(win, 25, Grey::No);
    EXPECT_NE(polo, htxFut);
    EXPECT_EQ(g.made, 3);
    const LogoPixels polo13 = logoPixels(13, Grey::No);
    EXPECT_EQ(g.lastPixels, std::vector<std::uint8_t>(polo13.begin(), polo13.end()));
    EXPECT_EQ(win.logoCache.count(logoKey(12, Grey::Yes)), 1u);
    EXPECT_EQ(exchLogo(win, 26, Grey::No), nullptr);   // no such market
    // A recreated target draws every logo again from scratch.
    win.target = asTarget(targetB);
    ID2D1Bitmap* again = exchLogo(win, 23, Grey::No);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(g.made, 4);
    EXPECT_EQ(g.live.size(), 1u);
    EXPECT_EQ(win.logoCacheTarget, asTarget(targetB));
}

TEST_F(LogoCache, AFailedBitmapIsCachedAsNull) {
    win.target = nullptr;   // no surface: nothing can be made
    EXPECT_EQ(exchLogo(win, 0, Grey::No), nullptr);
    EXPECT_EQ(win.logoCache.size(), 1u);
    g.iconThere = false;
    win.target = asTarget(targetA);
    EXPECT_EQ(appIcon(win, 32), nullptr);
    EXPECT_EQ(appIcon(win, 32), nullptr);
    EXPECT_EQ(g.iconAsks, 1);   // not tried again until the cache is dropped
    // Without the icon the title shows the letter on the logo colour.
    drawLogo(win);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].rect, (RectF{8, 6, 26, 24}));
    EXPECT_EQ(canvas.calls[0].colour, colorF(th::title_logo.rgb, 1));
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{L"V"});
}

TEST_F(LogoCache, IconPixelsPremultipliedOrKeyedOnBlack) {
    // With an alpha channel: premultiplied, truncated.
    std::vector<std::uint8_t> px = {200, 100, 51, 128, 255, 255, 255, 0};
    iconAlpha(px);
    EXPECT_EQ(px, (std::vector<std::uint8_t>{100, 50, 25, 128, 0, 0, 0, 0}));
    // Without one: black is transparent, everything else opaque.
    px = {0, 0, 0, 0, 0, 1, 0, 0, 9, 9, 9, 0};
    iconAlpha(px);
    EXPECT_EQ(px, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 255, 9, 9, 9, 255}));
    // The icon is cached under its own key and drawn into the title's corner.
    g.icon.assign(4 * 32 * 32, 0x40);
    ID2D1Bitmap* icon = appIcon(win, 32);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(win.logoCache.count(appIconKey(32)), 1u);
    EXPECT_EQ(appIconKey(32), -1032);
    drawLogo(win);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].kind, DrawCall::Bitmap);
    EXPECT_EQ(canvas.calls[0].bitmap, icon);
    EXPECT_EQ(canvas.calls[0].rect, (RectF{7, 5, 27, 25}));
}

TEST_F(LogoCache, BadgeByLiveAndSpot) {
    struct Case {
        Exch market;
        bool live;
        ThemeColor box;
        const wchar_t* letter;
    };
    const Case cases[] = {
        {1, false, th::badge_grey, L"S"}, {0, false, th::badge_grey, L"F"},
        {1, true, th::badge_spot, L"S"},  {0, true, th::badge_fut, L"F"},
    };
    for (const Case& c : cases) {
        canvas.calls.clear();
        liveMarketHook = [&c](Exch) { return c.live; };
        exchBadge(win, c.market, 100, 10, 40);
        ASSERT_EQ(canvas.calls.size(), 3u);
        EXPECT_EQ(canvas.calls[0].kind, DrawCall::Bitmap);
        // s = min(30 - 2, 18) = 18, y = (50 - 18) / 2 = 16.
        EXPECT_EQ(canvas.calls[0].rect, (RectF{101, 16, 119, 34}));
        EXPECT_EQ(canvas.calls[0].bitmap, exchLogo(win, c.market, c.live ? Grey::No : Grey::Yes));
        EXPECT_EQ(canvas.calls[1].rect, (RectF{123, 13, 139, 37}));
        EXPECT_EQ(canvas.calls[1].colour, colorF(c.box.rgb, 1));
        EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{c.letter});
    }
    // Without a logo bitmap only the badge is drawn.
    win.target = nullptr;
    canvas.calls.clear();
    exchBadge(win, 3, 0, 0, 20);
    EXPECT_EQ(canvas.calls.size(), 2u);
}

TEST_F(LogoCache, HeaderSortsAndDealsCellsSitInTheirColumns) {
    histTable = HistTable{40, 2, true, 17};
    histHeader(win, 0, 80, L"Время", 1);
    histHeader(win, 80, 160, L"Монета", 2);
    histHeader(win, 160, 240, L"Текст", -1);
    EXPECT_EQ(canvas.texts(), (std::vector<std::wstring>{L"Время", L"Монета ▼", L"Текст"}));
    EXPECT_EQ(canvas.calls[0].colour, colorF(th::dim.rgb, 1));
    EXPECT_EQ(canvas.calls[1].colour, colorF(th::text.rgb, 1));
    EXPECT_EQ(canvas.calls[1].rect, (RectF{84, 40, 160, 62}));
    EXPECT_EQ(tabClicks.size(), 2u);   // the unsortable column takes no click
    clickTab(100, 50);                 // the sort column again: the other way
    EXPECT_FALSE(histTable.descending);
    EXPECT_EQ(histTable.scroll, 0);
    canvas.calls.clear();
    histHeader(win, 80, 160, L"Монета", 2);
    EXPECT_EQ(canvas.texts().back(), L"Монета ▲");
    histTable.scroll = 5;
    clickTab(10, 50);                  // another column: sorted by it, downwards
    EXPECT_EQ(histTable.sortColumn, 1);
    EXPECT_TRUE(histTable.descending);
    EXPECT_EQ(histTable.scroll, 0);
    clickTab(10, 62);                  // the header's bottom edge is outside it
    EXPECT_TRUE(histTable.descending);

    canvas.calls.clear();
    dealsTable = DealsTable{10, 100, 30, 20, dealsHeaderRow, uiBold, smallText};
    dealsCell(win, 2, L"Цена", th::dim);
    dealsTable.rowKind = 0;
    dealsCell(win, 6, L"12", th::text);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].rect, (RectF{222, 30, 306, 50}));
    EXPECT_EQ(canvas.calls[0].format, uiBold);
    EXPECT_EQ(canvas.calls[1].rect, (RectF{622, 30, 706, 50}));
    EXPECT_EQ(canvas.calls[1].format, smallText);
}

}  // namespace
