#include "ui/widgets.h"

#include <gtest/gtest.h>

#include "core/step_timer.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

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

}  // namespace
