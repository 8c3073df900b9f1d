#include "app/panel_draw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/layout_tree.h"
#include "app/win_os_fake.h"
#include "core/market.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

struct PanelDraw : ::testing::Test {
    ShellState shell;
    RecordingCanvas rec;
    Win win;
    LayoutNode leaf;
    void SetUp() override {
        if (!uiText) {
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
        win.cv = &rec;
        leaf.rect = {0, 30, 400, 300};
    }
    void TearDown() override {
        win.cv = nullptr;
        exportMode = ExportMode{};
        tickerRects.clear();
        scrTemplates.clear();
    }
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
    scr->scrTemplate = "Шаблон 1";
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
    EXPECT_EQ(tickerRects.count(none->id), 0u);
}

TEST_F(PanelDraw, ExportModeDropsTheCloseGlyphOfLadderTabsOnly) {
    Panel* ladder = panelCreate("BNF:BTCUSDT");
    Panel* watch = panelCreate("");
    watch->kind = watchPanel;
    leaf.ids = {ladder->id, watch->id};
    exportMode = {true, 4};
    const auto texts = draw();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"✕"), 1);
}

TEST_F(PanelDraw, MoreTabsThanFitAndMissingPanelsDrawWithoutBreaking) {
    leaf.rect = {0, 30, 60, 80};
    for (int i = 0; i < 50; ++i) leaf.ids.push_back(panelCreate(i % 2 ? "BNF:X" : "")->id);
    leaf.ids.push_back(9999);   // an id the panel map does not hold
    leaf.active = 50;
    const auto texts = draw();
    EXPECT_NE(panelOf(9999), nullptr);   // made on the spot with the defaults
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"✕"), 51);
}

TEST_F(PanelDraw, TickerFontShrinksToNinePointsAtTheLeast) {
    const std::wstring t = L"BTC/USDT";
    const auto width = [](float perPoint) { return [perPoint](float size) { return size * perPoint; }; };
    struct Case {
        float room, perPoint, size;
    };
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
    EXPECT_EQ(leafKey(leaf), a);
    Panel* p = panelCreate("");
    leaf.ids = {p->id};
    EXPECT_EQ(leafKey(leaf), p->id);
}

TEST_F(PanelDraw, LeafHashFollowsWhatTheLeafShows) {
    Panel* p = panelCreate("BNF:BTCUSDT");
    leaf.ids = {p->id};
    const std::uint64_t h = leafHash(win, leaf);
    EXPECT_EQ(leafHash(win, leaf), h);
    p->market->state = -1;   // the name turns to the offline colour
    EXPECT_NE(leafHash(win, leaf), h);
    p->market->state = 0;
    leaf.rect.right += 1;
    EXPECT_NE(leafHash(win, leaf), h);
}

}  // namespace
