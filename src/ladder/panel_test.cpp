#include "ladder/panel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PanelInputMove, MovesTextsAndLeavesSourceEmpty) {
    PanelInput a;
    a.kind = 3;
    a.panel = 12;
    a.price = 1.5;
    a.typed = L"0,5";
    a.title = L"Объём";
    PanelInput b;
    b = std::move(a);
    EXPECT_EQ(b.kind, 3);
    EXPECT_EQ(b.panel, 12);
    EXPECT_EQ(b.typed, L"0,5");
    EXPECT_EQ(b.title, L"Объём");
    EXPECT_TRUE(a.typed.empty());
    EXPECT_TRUE(a.title.empty());
    EXPECT_EQ(a.kind, 3);   // plain values are copied
}

TEST(PanelInputNumber, Cases) {
    struct Case {
        const wchar_t* text;
        double want;
    } cases[] = {{L"1,5", 1.5}, {L"2.25", 2.25}, {L"abc", 0}, {L"-3", -3}, {L"7x", 7}, {L"1,000", 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(panelInputNumber(c.text), c.want);
    EXPECT_TRUE(std::isnan(panelInputNumber(L"")));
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
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, 500.0 - 0.5 * 5), 100 + 5 * 20 + 10);
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, 1e9), 100 + margin);
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, -1e9), 500 - margin);
    EXPECT_FLOAT_EQ(ladderPriceY(p, r, v, std::nan("")), 100 + margin);
}

TEST(PriceGeometry, ChartPriceAt) {
    PanelView v{103, 10, 5000, 25};
    EXPECT_DOUBLE_EQ(v.priceAt(95), 5000);        // top - 3 - half a row
    EXPECT_DOUBLE_EQ(v.priceAt(115), 5000 + 2 * 25);
    EXPECT_DOUBLE_EQ(v.priceAt(90), 5000 - 0.5 * 25);
}

TEST(Labels, OrderKinds) {
    struct Case {
        int kind;
        const wchar_t* name;
    } kinds[] = {{30, L"Отложенная заявка"}, {31, L"Заявка на закрытие 1"}, {32, L"Заявка на закрытие 2"},
                 {33, L""}, {34, L"Стоп  —  SL / тейк"}, {38, L"Сигнальный уровень"}, {0, L""}, {-1, L""}};
    for (const auto& c : kinds) EXPECT_EQ(orderKindName(c.kind), c.name) << c.kind;
}

}  // namespace
