#include "ui/input_box_draw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/step_timer.h"
#include "ui/recording_canvas.h"
#include "ui/shared_geometry.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"

namespace {

class BoxDraw : public ::testing::Test {
protected:
    Win win;
    RecordingCanvas canvas;
    InputBoxScene scene;
    void SetUp() override {
        if (!uiText) makeFixedFormats();
        win.cv = &canvas;
        editState = EditState{};
        inputBox = InputBox{};
        gridPicker = GridPicker{};
        diagHooks().tickMs = [] { return std::uint64_t{100000}; };
        scene.box = {100, 100, 340, 180};
        scene.winWidth = 300;
        scene.winHeight = 400;
        scene.panelExists = scene.panelHasMarket = true;
    }
    void TearDown() override {
        win.cv = nullptr;
        editState = EditState{};
        inputBox = InputBox{};
        gridPicker = GridPicker{};
        diagHooks() = DiagHooks{};
    }
    void open(int kind, const std::wstring& text = L"", int sub = 0) {
        inputBoxOpen(kind, &win, 1, {}, text, sub);
        canvas.calls.clear();
        drawInputBox(win, scene);
    }
    bool drew(const std::wstring& t) const {
        const auto texts = canvas.texts();
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
    // The fill colour of the rounded rectangle drawn right before the text t.
    ColorF fillUnder(const std::wstring& t) const {
        ColorF last;
        for (const DrawCall& c : canvas.calls) {
            if (c.kind == DrawCall::FillRound) last = c.colour;
            if (c.kind == DrawCall::Text && c.text == t) return last;
        }
        ADD_FAILURE() << "not drawn";
        return {};
    }
    int cells() const {
        int n = 0;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::FillRound && c.radius == 3 && c.rect.right - c.rect.left == 13) ++n;
        return n;
    }
};

TEST_F(BoxDraw, NothingForAClosedBoxOrAnotherWindow) {
    drawInputBox(win, scene);
    EXPECT_TRUE(canvas.calls.empty());
    Win other;
    inputBoxOpen(4, &other, 1, {}, L"", 0);
    drawInputBox(win, scene);
    EXPECT_TRUE(canvas.calls.empty());
}

TEST_F(BoxDraw, EntryPlaceholderOnlyWhileNotTyping) {
    inputBoxOpen(11, &win, 1, {}, L"", 0);
    drawInputBox(win, scene);   // the first drawing focuses the entry
    canvas.calls.clear();
    drawInputBox(win, scene);
    EXPECT_FALSE(drew(L"ДД.ММ ЧЧ:ММ:СС"));
    editState = EditState{};
    open(1);
    EXPECT_TRUE(drew(L"шаг, x"));
    EXPECT_TRUE(drew(L"OK"));
    EXPECT_TRUE(drew(L"x1000"));
}

TEST_F(BoxDraw, LeveragePresetsMarkTheFifthUnlessFifty) {
    open(2);
    for (const wchar_t* t : {L"1x", L"5x", L"10x", L"20x", L"50x"}) EXPECT_EQ(fillUnder(t), colorF(th::btn.rgb, 1));
    scene.leverage[4] = 75;
    open(2);
    EXPECT_EQ(fillUnder(L"75x"), colorF(th::accent.rgb, 1));
}

TEST_F(BoxDraw, AutoMinimumOnlyForTheFifthVolume) {
    for (int sub = 0; sub < 4; ++sub) {
        open(3, L"", sub);
        EXPECT_FALSE(drew(L"Авто — минимум биржи")) << sub;
    }
    open(3, L"", 4);
    EXPECT_EQ(fillUnder(L"Авто — минимум биржи"), colorF(th::accent.rgb, 1));
    scene.panelReplay = true;
    open(3, L"", 4);
    EXPECT_EQ(fillUnder(L"Авто — минимум биржи"), colorF(th::btn.rgb, 1));
}

TEST_F(BoxDraw, SameCoinListMarksThePanelsSymbol) {
    scene.panelKey = "BNF:BTCUSDT";
    scene.coinRows = {{"BYF:BTCUSDT", 2, L"Bybit   BTC/USDT"}, {"BNF:BTCUSDT", 0, L"Binance   BTC/USDT"}};
    int badges = 0;
    scene.exchBadge = [&](Win&, Exch, float, float, float) { ++badges; };
    open(5);
    EXPECT_EQ(fillUnder(L"Bybit   BTC/USDT"), colorF(th::btn.rgb, 1));
    EXPECT_EQ(fillUnder(L"Binance   BTC/USDT"), colorF(th::accent.rgb, 1));
    EXPECT_EQ(badges, 2);
    scene.coinRows.clear();
    open(5);
    EXPECT_TRUE(drew(L"Монеты нет на других подключениях"));
    scene.panelExists = false;
    open(5);
    EXPECT_FALSE(drew(L"Монеты нет на других подключениях"));
}

TEST_F(BoxDraw, GridGrowsTowardsTheMouse) {
    scene.hovered = true;
    scene.hoverX = 108 + 16 * 2 + 1;   // column 2 of a 300 px window
    scene.hoverY = 108 + 1;
    open(6, L"", 1);
    EXPECT_EQ(gridPicker.cols, 6);
    EXPECT_EQ(cells(), 24);
    EXPECT_TRUE(drew(L"1 × 3 стаканов"));
    // A wide window, the mouse on column 5 (the last shown): two more columns.
    scene.winWidth = 2000;
    scene.hoverX = 108 + 16 * 5 + 1;
    canvas.calls.clear();
    drawInputBox(win, scene);
    EXPECT_EQ(gridPicker.cols, 7);
    // Moving on to column 10 grows it to 12.
    for (int c = 6; c <= 10; ++c) {
        scene.hoverX = 108 + 16.0f * static_cast<float>(c) + 1;
        drawInputBox(win, scene);
    }
    EXPECT_EQ(gridPicker.cols, 12);
    scene.hovered = false;
    canvas.calls.clear();
    drawInputBox(win, scene);
    EXPECT_TRUE(drew(L"Новая вкладка: строки × столбцы"));
}

TEST_F(BoxDraw, PeriodMenus) {
    scene.clusterPeriods = {3, 1, 5, 15, 30, 60, 240, 1440};
    scene.clusterPeriod = 3;
    open(9);
    EXPECT_EQ(fillUnder(periodLabel(3)), colorF(th::accent.rgb, 1));
    EXPECT_EQ(fillUnder(periodLabel(5)), colorF(th::btn.rgb, 1));
    scene.chartPeriod = 60;
    scene.volumeProfile = true;
    open(10);
    EXPECT_EQ(fillUnder(L"1 час"), colorF(th::accent.rgb, 1));
    EXPECT_TRUE(drew(L"☐  Сделки на графике"));
    EXPECT_TRUE(drew(L"☑  Профиль объёма"));
}

}  // namespace
