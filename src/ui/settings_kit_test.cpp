#include "ui/settings_kit.h"

#include <gtest/gtest.h>

#include "core/file_writer.h"
#include "core/step_timer.h"
#include "settings/set_field.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings_state.h"
#include "ui/edit_state.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

class SettingsKit : public ::testing::Test {
protected:
    SettingsStateGuard state;
    Win win;
    RecordingCanvas canvas;
    void SetUp() override {
        if (!uiText) makeFixedFormats();
        win.cv = &canvas;
        win.kind = 1;
        widgetClicks.clear();
        fieldClicks.clear();
        hover = Hover{};
        diagHooks().tickMs = [] { return std::uint64_t{5000}; };
    }
    void TearDown() override {
        win.cv = nullptr;
        widgetClicks.clear();
        fieldClicks.clear();
        hover = Hover{};
        setField = SetField{};
        editState = EditState{};
        diagHooks() = DiagHooks{};
    }
    // The calls that drew a text.
    std::vector<DrawCall> textCalls() const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text) out.push_back(c);
        return out;
    }
    const DrawCall* textCall(const std::wstring& s) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == s) return &c;
        return nullptr;
    }
    static ColorF rgbOf(ThemeColor c) { return colorF(c.rgb, 1); }
};

bool sameColour(ColorF a, ColorF b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST_F(SettingsKit, TheLaterOfTwoOverlappingWidgetsTakesTheClickAlone) {
    std::vector<int> ran;
    win.checkbox({0, 0, 300, 28}, L"Магнит окон", false, [&] { ran.push_back(1); });
    win.option({100, 4, 200, 24}, L"Сохранить", false, [&] { ran.push_back(2); });
    EXPECT_TRUE(clickWidget(150, 10));
    EXPECT_EQ(ran, (std::vector<int>{2}));
    EXPECT_TRUE(clickWidget(50, 10));   // the label of the row is the row
    EXPECT_EQ(ran, (std::vector<int>{2, 1}));
}

TEST_F(SettingsKit, LeftAndTopEdgesHitRightAndBottomMiss) {
    int runs = 0;
    win.option({10, 20, 110, 50}, L"Да", false, [&] { ++runs; });
    struct Case {
        float x, y;
        bool hit;
    };
    const Case cases[] = {{10, 20, true},  {109.9f, 49.9f, true}, {110, 30, false}, {50, 50, false},
                          {9.9f, 30, false}, {50, 19.9f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const int before = runs;
        EXPECT_EQ(clickWidget(c.x, c.y), c.hit);
        EXPECT_EQ(runs - before, c.hit ? 1 : 0);
    }
}

TEST_F(SettingsKit, CheckboxDrawsItsStateAndRegistersTheWholeRow) {
    win.checkbox({20, 100, 400, 128}, L"Магнит окон", true, [] {});
    ASSERT_EQ(widgetClicks.size(), 1u);
    EXPECT_EQ(widgetClicks[0].rect.left, 20);
    EXPECT_EQ(widgetClicks[0].rect.right, 400);
    const DrawCall& box = canvas.calls.at(0);
    EXPECT_EQ(box.kind, DrawCall::FillRound);
    EXPECT_EQ(box.rect.top, 106);
    EXPECT_EQ(box.rect.right, 36);
    EXPECT_TRUE(sameColour(box.colour, rgbOf(th::accent)));
    ASSERT_NE(textCall(L"✓"), nullptr);
    const DrawCall* label = textCall(L"Магнит окон");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->rect.left, 44);
    canvas.calls.clear();
    win.checkbox({20, 100, 400, 128}, L"Магнит окон", false, [] {});
    EXPECT_EQ(textCall(L"✓"), nullptr);
    EXPECT_TRUE(sameColour(canvas.calls.at(0).colour, rgbOf(th::bg)));
}

TEST_F(SettingsKit, TextFieldShowsPlaceholderValueOrTheBuffer) {
    struct Case {
        std::wstring value;
        bool focused;
        std::wstring buffer;
        std::wstring drawn;    // the one text expected
        ThemeColor ink;
    };
    const Case cases[] = {
        {L"", false, L"", L"Название", th::dim},
        {L"Мой ключ", false, L"", L"Мой ключ", th::text},
        {L"••••", true, L"abcd1", L"•••••", th::text},    // a secret: bullets while typed
        {L"•x", true, L"abcd1", L"abcd1", th::text},      // any other character: in clear
        {L"", true, L"ab", L"ab", th::text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + L"/" + c.buffer);
        canvas.calls.clear();
        widgetClicks.clear();
        fieldClicks.clear();
        setField = c.focused ? SetField{fieldId::apiKey, 0, c.buffer, 0} : SetField{};
        int runs = 0;
        win.button({10, 10, 210, 38}, c.value, c.focused, L"Название", [&] { ++runs; });
        const auto texts = textCalls();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.drawn);
        EXPECT_TRUE(sameColour(texts[0].colour, rgbOf(c.ink)));
        EXPECT_EQ(texts[0].rect.top, 10);
        ASSERT_EQ(fieldClicks.size(), 1u);
        ASSERT_EQ(widgetClicks.size(), 1u);
        EXPECT_TRUE(clickTopmost(fieldClicks, 12, 12));
        EXPECT_TRUE(clickWidget(12, 12));
        EXPECT_EQ(runs, 2);
        bool border = false;
        for (const DrawCall& d : canvas.calls)
            if (d.kind == DrawCall::StrokeRound) border = d.width == (c.focused ? 1.5f : 1.0f);
        EXPECT_TRUE(border);
    }
}

TEST_F(SettingsKit, OptionColourFollowsCustomSelectedAndHover) {
    const ThemeColor own{0x1A73E8, -1};
    struct Case {
        bool selected, hot;
        ThemeColor custom;
        ThemeColor fill;
        std::int32_t ink;
    };
    const Case cases[] = {
        {false, false, {0, -1}, th::btn, th::text.rgb},   {false, true, {0, -1}, th::btn_hot, th::text.rgb},
        {true, true, {0, -1}, th::accent, 0xFFFFFF},       {false, true, own, own, 0xFFFFFF},
        {true, false, own, own, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        canvas.calls.clear();
        hover = c.hot ? Hover{&win, 50, 20} : Hover{};
        win.option({10, 10, 100, 30}, L"Да", c.selected, [] {}, c.custom);
        EXPECT_TRUE(sameColour(canvas.calls.at(0).colour, rgbOf(c.fill)));
        EXPECT_TRUE(sameColour(textCall(L"Да")->colour, colorF(c.ink, 1)));
    }
    // The right edge is outside, so is the hover there.
    canvas.calls.clear();
    hover = Hover{&win, 100, 20};
    win.option({10, 10, 100, 30}, L"Да", false, [] {});
    EXPECT_TRUE(sameColour(canvas.calls.at(0).colour, rgbOf(th::btn)));
}

TEST_F(SettingsKit, StepperRunsItsTwoHandlers) {
    int value = 5;
    win.pxField(0, 500, 40, L"Высота строк стакана", L"5 px", [&] { --value; }, [&] { ++value; });
    ASSERT_EQ(widgetClicks.size(), 2u);
    EXPECT_TRUE(clickWidget(370, 50));     // right - 130 .. right - 104
    EXPECT_TRUE(clickWidget(462, 50));     // right - 38 .. right - 12
    EXPECT_TRUE(clickWidget(462, 50));
    EXPECT_FALSE(clickWidget(420, 50));    // the value is no button
    EXPECT_EQ(value, 6);
    ASSERT_NE(textCall(L"\u2212"), nullptr);
    EXPECT_EQ(textCall(L"5 px")->format, uiBold);
}

TEST_F(SettingsKit, AFoldedCardStaysFoldedAfterARestart) {
    const std::wstring title = L"Стакан и лента";
    // Three cards in a column; the middle one has 100 px of content.
    auto paint = [&](float& secondTop, float& thirdY) {
        widgetClicks.clear();
        canvas.calls.clear();
        SCol col{win, 10, 400, 20};
        float top = -1;
        sCardF(col, 50, L"Первая", top, 8);
        secondTop = -7;
        const bool open = sCardF(col, 100, title, secondTop, 8);
        thirdY = col.y;
        float ignored = 0;
        sCardF(col, 40, L"Третья", ignored, 8);
        return open;
    };
    float contentTop = 0, thirdY = 0;
    ASSERT_TRUE(paint(contentTop, thirdY));
    EXPECT_EQ(contentTop, 108 + 32);
    EXPECT_EQ(thirdY, 108 + 138);
    ASSERT_TRUE(clickWidget(200, 108 + 5));   // the header folds it
    ASSERT_TRUE(flushFileWrites());

    settings::values.sfold.clear();           // the next run reads the file
    settingsLoad();
    EXPECT_EQ(foldedCards().count(title), 1u);
    EXPECT_FALSE(paint(contentTop, thirdY));
    EXPECT_EQ(contentTop, -7);                // left as it was
    EXPECT_EQ(thirdY, 108 + 38);              // the cards below move up by its content
    const DrawCall* header = textCall(title);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(sameColour(header->colour, rgbOf(th::dim)));

    ASSERT_TRUE(clickWidget(200, 108 + 5));   // unfolds
    ASSERT_TRUE(flushFileWrites());
    settings::values.sfold.insert(title);
    settingsLoad();
    EXPECT_EQ(foldedCards().count(title), 0u);
    EXPECT_TRUE(paint(contentTop, thirdY));
    EXPECT_EQ(thirdY, 108 + 138);
}

TEST_F(SettingsKit, CardWithoutFoldRegistersNothing) {
    EXPECT_EQ(sCard(win, 0, 300, 40, 60, L"Карта", Foldable::No), 72);
    EXPECT_TRUE(widgetClicks.empty());
    EXPECT_EQ(canvas.calls.at(0).rect.bottom, 130);
}

TEST_F(SettingsKit, EnglishTranslatesEveryText) {
    settings::values.lang = 1;
    drawText(win, L"Прокси", {0, 0, 100, 20}, th::text, uiText, alignLeading);
    win.label({0, 0, 100, 20}, L"Удалить", th::btn, th::text);
    win.checkbox({0, 30, 300, 58}, L"Темы", false, [] {});
    win.option({0, 60, 100, 80}, L"Сохранить", false, [] {});
    win.pxField(0, 500, 90, L"Стакан", L"Шрифты", [] {}, [] {});
    win.button({0, 130, 200, 158}, L"", false, L"Прокси", [] {});
    float top = 0;
    SCol col{win, 0, 400, 170};
    sCardF(col, 20, L"Темы", top, 8);
    foldedCards().insert(L"Стакан");
    sCardF(col, 20, L"Стакан", top, 8);
    std::vector<std::wstring> drawn;
    for (const DrawCall& c : textCalls()) drawn.push_back(c.text);
    const std::vector<std::wstring> want{L"Proxy", L"Delete", L"Themes", L"Save", L"Ladder", L"\u2212",
                                         L"Fonts", L"+",     L"Proxy",  L"Themes", L"Ladder"};
    EXPECT_EQ(drawn, want);
}

}  // namespace
