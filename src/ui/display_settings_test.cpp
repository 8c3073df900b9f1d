#include "ui/display_settings.h"

#include <gtest/gtest.h>

#include "core/globals.h"
#include "settings/settings_hooks.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings_state.h"
#include "temp_data_dir.h"
#include "ui/color_edit.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

struct AnswerShell : SettingsShell {
    bool answer = true;
    std::wstring question;
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return {}; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&, const std::wstring&) override {
        return {};
    }
    bool askYesNo(void*, const std::wstring& q) override {
        question = q;
        return answer;
    }
    void restartProgram() override {}
};

struct DisplayTest : ::testing::Test {
    SettingsStateGuard state;
    AnswerShell shell;
    std::vector<float> rowHeights;
    int redraws = 0, layouts = 0, invalidates = 0;
    void SetUp() override {
        registerThemeSlots();
        settings::values = {};
        setSettingsShell(&shell);
        displayHooks.panelsRowHeight = [this](float h) { rowHeights.push_back(h); };
        settingsHooks.fullRedraw = [this] { ++redraws; };
        settingsHooks.layoutChanged = [this] { ++layouts; };
        settingsHooks.invalidateAll = [this] { ++invalidates; };
    }
    void TearDown() override {
        displayHooks = DisplayHooks{};
        settingsHooks = SettingsHooks{};
        pickedSlots.clear();
        colorPickMode = false;
    }
};

TEST_F(DisplayTest, FontSizeStepsSetTheRowHeight) {
    settings::values.font = 17.5f;
    fontSizeStep(true);
    EXPECT_EQ(settings::values.font, 18);
    EXPECT_EQ(settings::values.rowh, 20);
    fontSizeStep(true);
    EXPECT_EQ(settings::values.font, 18);
    settings::values.font = 8.5f;
    fontSizeStep(false);
    fontSizeStep(false);
    EXPECT_EQ(settings::values.font, 8);
    EXPECT_EQ(settings::values.rowh, 10);
    EXPECT_EQ(rowHeights, (std::vector<float>{20, 20, 10, 10}));
    EXPECT_EQ(layouts, 4);
    ASSERT_NE(mainFont, nullptr);
    EXPECT_EQ(mainFont->size, 8);
    EXPECT_EQ(mainFontSmall->size, 6);
    fontBoldSet(true);
    EXPECT_EQ(mainFont->weight, 700);
    fontFaceSet(L"Tahoma");
    EXPECT_EQ(mainFont->family, L"Tahoma");
    fontFaceSet(L"Comic");   // not one of the family buttons
    EXPECT_EQ(uiFontFace, L"Tahoma");
    // Every change that took is drawn in full: four steps, the weight, the face.
    EXPECT_EQ(redraws, 6);
}

TEST_F(DisplayTest, ResetAsksThenPutsTheStandardValuesBack) {
    auto& v = settings::values;
    v.font = 16;
    v.fontBold = true;
    uiFontFace = L"Arial";
    v.dfs = 20;
    v.scrfs = 20;
    v.split = 6;
    v.hl = {false, false, false, false, true, true};
    v.hl2.width0 = 9;
    v.btna = 70;     // not a display setting of the reset
    v.lang = 1;
    settings::tz = 120;
    shell.answer = false;
    displayReset();
    EXPECT_EQ(v.font, 16);
    EXPECT_EQ(state.file("settings.txt"), "");   // nothing written
    EXPECT_EQ(shell.question, L"Вернуть настройки отображения к стандартным? Темы и цвета не меняются.");
    shell.answer = true;
    displayReset();
    EXPECT_EQ(v.font, 11.5f);
    EXPECT_FALSE(v.fontBold);
    EXPECT_EQ(uiFontFace, L"Verdana");
    EXPECT_EQ(v.rowh, 14);
    EXPECT_EQ(v.dfs, 13);
    EXPECT_EQ(v.scrfs, 12);
    EXPECT_EQ(v.split, 2);
    EXPECT_EQ(v.hl, (std::array<bool, 6>{true, true, true, true, false, false}));
    EXPECT_EQ(v.hl2.width0, 4);
    EXPECT_EQ(settings::tz.load(), settings::tzWindows);
    EXPECT_EQ(v.btna, 70);
    EXPECT_EQ(v.lang, 1);
    EXPECT_EQ(rowHeights, (std::vector<float>{14}));
    EXPECT_EQ(redraws, 1);
    ASSERT_NE(mainFont, nullptr);
    EXPECT_EQ(mainFont->size, 11.5f);
    EXPECT_NE(state.file("settings.txt").find("dfs 13"), std::string::npos);
}

TEST_F(DisplayTest, ColourPickFindsTheTopmostSlotOnce) {
    Win w;
    RecordingCanvas rec;
    w.cv = &rec;
    colorPickMode = true;
    const ThemeColor a{0x112233, 3}, b{0x445566, 5};
    w.fill({0, 0, 100, 100}, a, 1);
    w.fill({10, 10, 50, 50}, b, 1);
    w.fill({20, 20, 40, 40}, a, 1);
    w.fill({60, 60, 80, 80}, ThemeColor{0xFFFFFF, -1}, 1);   // no slot, no region
    EXPECT_EQ(hitsAt(w, 30, 30), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(hitsAt(w, 50, 30), (std::vector<int32_t>{3}));   // right edges are outside
    EXPECT_TRUE(hitsAt(w, 100, 5).empty());

    std::vector<std::pair<int32_t, std::wstring>> edits;
    int pages = 0;
    displayHooks.showThemesPage = [&] { ++pages; };
    displayHooks.slotColourEdit = [&](int32_t slot, int32_t, const std::wstring& title) {
        edits.push_back({slot, title});
    };
    pickSlotAt(w, 200, 200);
    EXPECT_EQ(state.journalTexts().back(), "Подбор цвета: здесь нет цвета темы");
    EXPECT_EQ(pages, 0);
    EXPECT_TRUE(pickedSlots.empty());
    pickSlotAt(w, 15, 15);
    EXPECT_EQ(pickedSlots, (std::vector<int32_t>{5, 3}));
    EXPECT_EQ(pages, 1);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, 5);
    const ThemeSlot& s = themeSlots()[5];
    EXPECT_EQ(edits[0].second, s.group + L" · " + s.label);
    EXPECT_EQ(invalidates, 1);
}

}  // namespace

// The two "Свой…" colours: the editor opens on the setting's colour with its
// label, and the colour chosen there becomes the setting.
TEST(DisplaySettings, OwnColourButtonsEditTheirSetting) {
    TempDataDir dir;
    const settings::Values saved = settings::values;
    settings::values.grid = 0x101010;
    settings::values.hl2.fall2 = 0x202020;
    gridColourEdit(nullptr);
    EXPECT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, L"Сетка");
    EXPECT_EQ(colorEdit.initial, 0x101010);
    colorEditSet(0x336699);
    EXPECT_EQ(settings::values.grid, 0x336699);
    EXPECT_EQ(settings::values.hl2.fall2, 0x202020);

    screenerFallColourEdit(nullptr);
    EXPECT_EQ(colorEdit.title, L"Сигнал скринера — падение");
    EXPECT_EQ(colorEdit.initial, 0x202020);
    colorEditSet(0xEA4335);
    EXPECT_EQ(settings::values.hl2.fall2, 0xEA4335);
    EXPECT_EQ(settings::values.grid, 0x336699);
    colorEdit = ColorEdit{};
    settings::values = saved;
}
