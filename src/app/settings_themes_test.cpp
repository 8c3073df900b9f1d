#include "app/settings_themes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/installed_hooks_rig.h"
#include "app/paint.h"
#include "app/settings_page_rig.h"
#include "app/shell_hooks.h"
#include "app/startup_hooks.h"
#include "app/tool_input.h"
#include "app/tool_input_parts.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "settings/setting_actions.h"
#include "settings/settings_hooks.h"
#include "settings/settings_pages.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings/theme_files.h"
#include "settings/themes_card.h"
#include "settings_state.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"

namespace {

// Answers the import's open box with a path and records its owner.
class PickingShell final : public SettingsShell {
public:
    std::wstring path;
    std::vector<void*> owners;
    std::wstring pickOpenPath(void* owner, const std::vector<FileFilter>&) override {
        owners.push_back(owner);
        return path;
    }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&, const std::wstring&) override {
        return {};
    }
    bool askYesNo(void*, const std::wstring&) override { return true; }
    void restartProgram() override {}
};

// The main settings window on "Внешний вид" › "Темы" with the palette as the
// theme files' host and the colour list's press route installed.
class ThemesPage : public ::testing::Test, protected SettingsPageRig {
protected:
    SettingsStateGuard state;
    InterfaceHooksGuard hooks;
    PickingShell shell;
    SettingsPages savedPages = settingsPages;
    ToolHooks savedTools = toolHooks;

    void SetUp() override {
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        setSettingsShell(&shell);
        themeListClick = themeListPress;
        toolHooks.themeSlotCount = themeListScrollMax;
        w.page = -1;
        w.clientRect = {0, 0, 1100, 760};
        settingsPages = SettingsPages{};
        settingsPages.page = 3;
        settingsPages.subPage = 3;
        paint();
    }
    void TearDown() override {
        themeListClick = nullptr;
        themesCard = ThemesCard{};
        pickedSlots.clear();
        colorPickMode = false;
        toolState = ToolState{};
        settingsPages = savedPages;
        toolHooks = savedTools;
    }
    std::string file(const std::string& name) {
        flushFileWrites();
        return state.file(name);
    }
    static ThemeSlot& slotOf(const ThemeColor& c) { return themeSlots()[static_cast<std::size_t>(c.slot)]; }
    static std::wstring rowText(const ThemeColor& c) { return slotOf(c).group + L" · " + slotOf(c).label; }
    // The list's group headers and rows, top to bottom, as drawn.
    std::vector<std::wstring> listed() const {
        std::vector<std::wstring> out;
        bool inList = false;
        for (const DrawCall& c : canvas.calls) {
            if (c.kind == DrawCall::Clip) inList = c.rect.left == 200 && c.rect.right == 1088;
            if (c.kind == DrawCall::Unclip) inList = false;
            if (inList && c.kind == DrawCall::Text && c.rect.left <= 212 && c.text != L"Сбросить") out.push_back(c.text);
        }
        return out;
    }
    ColorEditRects editor() const { return colorEditRects(w.clientRect.right, w.clientRect.bottom); }
    void pressIn(const RectF& r) { pressAt((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
    void typeInto(const std::wstring& s) {
        for (wchar_t c : s) toolin::settingsChar(w, c);
    }
};

TEST_F(ThemesPage, ThemeFilesFollowTheBuiltInOnesSortedByTheirBytes) {
    state.put("themes\\b.theme", "name=b\r\nbg=0B0B0B\r\n");
    state.put("themes\\A.theme", "name=A\r\nbg=0A0A0A\r\n");
    state.put("themes\\Моя.theme", "name=Моя\r\nbg=0C0C0C\r\n");
    state.put("themes\\notes.txt", "bg=FFFFFF\r\n");
    paint();
    const DrawCall* a = drawn(L"A");
    const DrawCall* b = drawn(L"b");
    const DrawCall* mine = drawn(L"Моя");
    ASSERT_TRUE(a && b && mine);
    EXPECT_FALSE(shows(L"notes"));
    EXPECT_FLOAT_EQ(a->rect.left, 200 + 282);
    EXPECT_FLOAT_EQ(a->rect.right - a->rect.left, 7.5f + 24);
    EXPECT_FLOAT_EQ(b->rect.left, a->rect.right + 4);
    EXPECT_FLOAT_EQ(mine->rect.left, b->rect.right + 4);
    EXPECT_FLOAT_EQ(mine->rect.right - mine->rect.left, 7.5f * 6 + 24);   // six bytes of UTF-8
    EXPECT_TRUE(selected(L"Тёмная"));
    press(L"Моя");
    EXPECT_EQ(settings::values.themename, "Моя");
    EXPECT_EQ(th::bg.rgb, 0x0C0C0C);
    EXPECT_TRUE(selected(L"Моя"));
    EXPECT_FALSE(selected(L"Тёмная"));
    EXPECT_NE(file("settings.txt").find("\r\nthemename Моя\r\n"), std::string::npos);
    // A narrow page wraps the files below the built-in ones.
    w.clientRect.right = 520;
    paint();
    EXPECT_FLOAT_EQ(drawn(L"A")->rect.left, 200);
    EXPECT_FLOAT_EQ(drawn(L"A")->rect.top, drawn(L"Тёмная")->rect.top + 32);
    EXPECT_FLOAT_EQ(drawn(L"Сохранить как новую тему")->rect.top, drawn(L"A")->rect.top + 38);
}

// A theme file saved, changed through the list and chosen again holds every
// slot with its own value and gives the same palette back. Saving as a new
// theme used to leave the colours without their own values: the next edit
// fell back to the dark defaults and rewrote the new file with them.
TEST_F(ThemesPage, TheThemeFileRoundTrip) {
    press(L"Светлая");
    press(L"Сохранить как новую тему");
    ASSERT_TRUE(themesCard.naming);
    EXPECT_TRUE(shows(L"имя темы…"));
    press(L"Сохранить");   // an empty name does nothing
    EXPECT_TRUE(themesCard.naming);
    EXPECT_TRUE(themeNames().empty());
    typeInto(L"Моя: 1/2");
    press(L"Сохранить");
    EXPECT_FALSE(themesCard.naming);
    EXPECT_EQ(settings::values.themename, "Моя_ 1_2");
    EXPECT_EQ(state.journalTexts().back(), "Тема «Моя_ 1_2» сохранена: файл в папке тем");
    const std::string text = file("themes\\Моя_ 1_2.theme");
    EXPECT_EQ(text.rfind("# Vantrel Dovarin theme\r\nname=Моя_ 1_2\r\n", 0), 0u);
    std::size_t lines = 0, linkedFree = 0;
    for (const ThemeSlot& s : themeSlots()) linkedFree += s.linked ? 0 : 1;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 2 + linkedFree);   // a linked slot without its own value is left out
    EXPECT_NE(text.find("\r\nbg=F1F3F4\r\n"), std::string::npos);
    EXPECT_TRUE(selected(L"Моя_ 1_2"));
    EXPECT_EQ(th::bg.rgb, 0xF1F3F4);

    // A colour changed through the list rewrites the file at once.
    pickedSlots = {th::bg.slot};
    paint();
    press(rowText(th::bg));
    ASSERT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.host, &w);
    EXPECT_EQ(colorEdit.title, rowText(th::bg));
    colorEditSet(0x010203);
    pressIn(editor().done);
    EXPECT_FALSE(colorEdit.open);
    const std::string edited = file("themes\\Моя_ 1_2.theme");
    EXPECT_NE(edited.find("\r\nbg=010203\r\n"), std::string::npos);
    EXPECT_NE(edited.find("\r\npanel=FFFFFF\r\n"), std::string::npos);   // the light colours stay
    EXPECT_EQ(th::panel.rgb, 0xFFFFFF);
    press(L"Тёмная");
    EXPECT_EQ(th::bg.rgb, 0x202124);
    EXPECT_FALSE(slotOf(th::bg).hasOwn);
    press(L"Моя_ 1_2");
    EXPECT_EQ(th::bg.rgb, 0x010203);
    EXPECT_EQ(th::panel.rgb, 0xFFFFFF);
    EXPECT_TRUE(slotOf(th::bg).hasOwn);
}

TEST_F(ThemesPage, ABuiltInThemeEditedShowsTheWarningUntilItsColourIsBack) {
    const std::wstring warning =
        L"⚠ Это встроенная тема: изменения пропадут после перезапуска — «Сохранить как новую тему».";
    const std::wstring nothing = L"Ничего не изменено — включите «Подбор цвета» и кликните по элементу.";
    EXPECT_FALSE(shows(warning));
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"Изменённые в этой теме", nothing,
                                                   L"› Редкие — то, что трудно поймать кликом (появляется на миг)"}));
    pickedSlots = {th::panel.slot, th::bg.slot};
    paint();
    press(rowText(th::panel));
    colorEditSet(0x445566);
    pressIn(editor().done);
    EXPECT_TRUE(shows(warning));
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"Под мышью (сверху вниз)", rowText(th::panel), rowText(th::bg),
                                                   L"Изменённые в этой теме", rowText(th::panel),
                                                   L"› Редкие — то, что трудно поймать кликом (появляется на миг)"}));
    EXPECT_TRUE(shows(L"#445566"));
    EXPECT_EQ(canvas.textCount(L"Сбросить"), 2);   // the row under the mouse and the changed one
    // Set back to the theme's own colour: off the list, the own value stays.
    press(rowText(th::panel));
    colorEditSet(0x2B2C30);
    pressIn(editor().done);
    EXPECT_TRUE(slotOf(th::panel).hasOwn);
    EXPECT_FALSE(shows(warning));
    EXPECT_TRUE(shows(nothing));
    EXPECT_EQ(canvas.textCount(L"Сбросить"), 1);
    const DrawCall* reset = drawn(L"Сбросить");
    ASSERT_NE(reset, nullptr);
    pressAt(reset->rect.left + 5, reset->rect.top + 5);
    EXPECT_FALSE(slotOf(th::panel).hasOwn);
    EXPECT_FALSE(shows(L"Сбросить"));
    EXPECT_TRUE(settings::values.themename.empty());   // no file was written for a built-in theme
    EXPECT_TRUE(themeNames().empty());
}

TEST_F(ThemesPage, TheEditorsFieldsCancelAndItsPopup) {
    pickedSlots = {th::bg.slot};
    paint();
    press(rowText(th::bg));
    ASSERT_TRUE(colorEdit.open);
    canvas.calls.clear();
    drawColorEditor(w);
    EXPECT_TRUE(shows(L"Цвет: " + rowText(th::bg)));
    for (const wchar_t* t : {L"HEX #", L"202124", L"32", L"33", L"36", L"было", L"стало", L"Отмена", L"Готово"})
        EXPECT_TRUE(shows(t)) << toUtf8(t);
    const ColorEditRects r = editor();
    // "HEX #" takes exactly six digits: "FFF" is dropped.
    pressIn(r.fields[0]);
    EXPECT_EQ(colorEdit.field, 0);
    typeInto(L"FFF");
    EXPECT_TRUE(toolin::settingsKeys(w, vk::enter));
    EXPECT_EQ(colorEdit.field, -1);
    EXPECT_EQ(th::bg.rgb, 0x202124);
    // "R" typed as 300 is 255.
    pressIn(r.fields[1]);
    typeInto(L"300");
    toolin::settingsKeys(w, vk::enter);
    EXPECT_EQ(th::bg.rgb, 0xFF2124);
    canvas.calls.clear();
    drawColorEditor(w);
    EXPECT_TRUE(shows(L"FF2124"));
    EXPECT_TRUE(shows(L"255"));
    // A value typed and then a press elsewhere in the editor applies it first.
    pressIn(r.fields[2]);
    typeInto(L"16");
    pressIn(r.fields[3]);
    EXPECT_EQ(th::bg.rgb, 0xFF1024);
    // Drags over the square and the bar, then "Отмена": exactly as at opening.
    pressAt(r.square.left + 30, r.square.top + 40);
    toolin::settingsMove(w, {r.square.left + 100, r.square.top + 10});
    toolin::settingsMove(w, {r.hueBar.left + 5, r.hueBar.top + 150});
    toolin::settingsRelease(w);
    pressAt(r.hueBar.left + 8, r.hueBar.top + 90);
    toolin::settingsRelease(w);
    EXPECT_NE(th::bg.rgb, 0x202124);
    pressIn(r.cancel);
    EXPECT_FALSE(colorEdit.open);
    EXPECT_FALSE(slotOf(th::bg).hasOwn);
    EXPECT_EQ(th::bg.rgb, 0x202124);
    // A slot with a value of its own gets exactly that value back.
    slotOf(th::head).hasOwn = true;
    slotOf(th::head).ownRgb = 0x0F0E0D;
    applyTheme();
    pickedSlots = {th::head.slot};
    paint();
    press(rowText(th::head));
    pressAt(r.square.left + 200, r.square.top + 200);
    toolin::settingsRelease(w);
    pressAt(5, 5);   // outside the popup: cancelled too
    EXPECT_TRUE(slotOf(th::head).hasOwn);
    EXPECT_EQ(slotOf(th::head).ownRgb, 0x0F0E0D);
    EXPECT_EQ(th::head.rgb, 0x0F0E0D);
}

TEST_F(ThemesPage, ThePickSwitchTheRareGroupAndTheListScroll) {
    press(L"Подбор цвета");
    EXPECT_TRUE(colorPickMode);
    EXPECT_TRUE(selected(L"Подбор цвета: включён"));
    EXPECT_TRUE(shows(L"Клик в окне Вартена — цвет того, что под мышью (не торгует; Esc — выкл.)"));
    pickedSlots = {th::bg.slot};
    press(L"Подбор цвета: включён");
    EXPECT_FALSE(colorPickMode);
    EXPECT_TRUE(pickedSlots.empty());
    EXPECT_TRUE(shows(L"Включите и кликните по элементу в окне Вартена — откроется его цвет."));
    // Closed, the rare group is its header only; open, its colours follow.
    std::vector<std::wstring> rare;
    for (const ThemeSlot& s : themeSlots())
        if (s.hardToClick) rare.push_back(s.group + L" · " + s.label);
    ASSERT_GT(rare.size(), 20u);
    EXPECT_FALSE(shows(rare[0]));
    press(L"› Редкие — то, что трудно поймать кликом (появляется на миг)");
    EXPECT_TRUE(themesCard.rareOpen);
    EXPECT_TRUE(shows(L"▾ Редкие — то, что трудно поймать кликом (появляется на миг)"));
    EXPECT_TRUE(shows(rare[0]));
    EXPECT_FALSE(shows(rare.back()));   // below the window's bottom
    // The wheel scrolls the list by rows, as far as its last row.
    const float firstTop = drawn(rare[0])->rect.top;
    toolin::settingsWheel(w, -1);
    paint();
    EXPECT_EQ(toolState.themeSlotFirst, 3);
    EXPECT_FLOAT_EQ(drawn(rare[1])->rect.top, firstTop + 26 - 3 * 26);
    for (int i = 0; i < 40; ++i) toolin::settingsWheel(w, -1);
    paint();
    EXPECT_EQ(toolState.themeSlotFirst, themeListScrollMax());
    ASSERT_TRUE(shows(rare.back()));
    EXPECT_LE(drawn(rare.back())->rect.bottom, 748);
    // A row scrolled under the list's top edge takes no press there.
    const float listTop = drawn(L"Подбор цвета")->rect.bottom + 10;
    pressAt(300, listTop - 4);
    EXPECT_FALSE(colorEdit.open);
    toolin::settingsWheel(w, 100);
    EXPECT_EQ(toolState.themeSlotFirst, 0);
}

// The settings window is painted in the default palette; the list shows the
// colours of the theme in use, and the editor's popup comes over the page.
TEST_F(ThemesPage, TheListShowsTheActiveThemeThroughTheDefaultPalette) {
    installShellHooks();
    paintHooks.present = [](Win&, std::int32_t, const std::vector<RectI>&, bool) {};
    slotOf(th::bg).hasOwn = true;
    slotOf(th::bg).ownRgb = 0x0A0B0C;
    applyTheme();
    pickedSlots = {th::bg.slot};
    canvas.calls.clear();
    paintWin(w);
    ASSERT_FALSE(canvas.calls.empty());
    const DrawCall& background = canvas.calls[1];   // after the frame's start
    EXPECT_EQ(background.colour, colorF(0x202124, 1));
    EXPECT_EQ(canvas.textCount(L"#0A0B0C"), 2);   // under the mouse and changed
    EXPECT_EQ(th::bg.rgb, 0x0A0B0C);               // put back after the paint
    press(rowText(th::bg));
    canvas.calls.clear();
    paintWin(w);
    const DrawCall* done = drawn(L"Готово");
    const DrawCall* list = drawn(L"Изменённые в этой теме");
    ASSERT_TRUE(done && list);
    EXPECT_GT(done - canvas.calls.data(), list - canvas.calls.data());
    clearInstalledHooks();
}

// A theme file that holds no colour of ours is refused whether it is chosen
// from the list or imported; the theme in use and the themes folder stay.
TEST_F(ThemesPage, HostileThemeFilesAreRefusedAndKeepTheThemeInUse) {
    state.put("themes\\Good.theme", "name=Good\r\nbg=0D0D0D\r\n");
    state.put("themes\\Empty.theme", "# Vantrel Dovarin theme\r\nname=Empty\r\n");
    state.put("themes\\Wide.theme", std::string("\xFF\xFE" "b\0g\0=\0" "0\0" "1\0" "0\0" "1\0" "0\0" "1\0", 20));
    paint();
    press(L"Good");
    for (const char* name : {"Empty", "Wide"}) {
        SCOPED_TRACE(name);
        press(toWide(name));
        EXPECT_EQ(settings::values.themename, "Good");
        EXPECT_EQ(th::bg.rgb, 0x0D0D0D);
        EXPECT_EQ(state.journalTexts().back(), "В файле нет цветов темы");
        EXPECT_TRUE(selected(L"Good"));
    }
    EXPECT_NE(file("settings.txt").find("\r\nthemename Good\r\n"), std::string::npos);
    // A huge file: its head is read (and logged); the file is kept aside
    // before a colour edit rewrites it.
    std::string huge = "name=Huge\r\nbg=0E0E0E\r\n";
    huge.append(std::size_t(3) << 20, 'x');
    state.put("themes\\Huge.theme", huge);
    paint();
    press(L"Huge");
    EXPECT_EQ(th::bg.rgb, 0x0E0E0E);
    themeSlotPick({th::bg.slot, true, 0x0E0E0E, 0x0E0E0E}, 0x111111);
    flushFileWrites();
    EXPECT_FALSE(keptAsideAs(themePath("Huge")).empty());
    press(L"Good");
    // The import: asked over the settings window, checked before anything is copied.
    struct Case {
        const char* file;
        std::string bytes;
        const char* journal;
    };
    const Case cases[] = {
        {"in\\Empty2.theme", "name=Empty2\r\nnokey=FFFFFF\r\n", "В файле нет цветов темы"},
        {"in\\Wide2.theme", std::string("\xFF\xFE" "b\0g\0=\0" "1\0", 10), "В файле нет цветов темы"},
        {"in\\Huge2.theme", "bg=010101\r\n" + std::string(std::size_t(3) << 20, 'x'),
         "Тема не импортирована: файл не скопирован"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        state.put(c.file, c.bytes);
        shell.path = state.dir.path() + L"\\" + toWide(c.file);
        const std::size_t asked = shell.owners.size();
        press(L"Импорт темы…");
        ASSERT_EQ(shell.owners.size(), asked + 1);
        EXPECT_EQ(shell.owners.back(), w.hwnd);
        EXPECT_EQ(state.journalTexts().back(), c.journal);
        EXPECT_EQ(settings::values.themename, "Good");
        EXPECT_EQ(th::bg.rgb, 0x0D0D0D);
    }
    const std::vector<std::string> names = themeNames();
    EXPECT_EQ(names, (std::vector<std::string>{"Empty", "Good", "Huge", "Wide"}));
}

}  // namespace
