#include "settings/theme_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/data_folder.h"
#include "settings/settings_file.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings/themes_card.h"
#include "settings_state.h"

namespace {

// A colour registry of four rows: bg, grid, tape_grid (linked to grid), text.
class FakeHost final : public ThemeHost {
public:
    std::vector<ThemeRow> rows{{"bg", 0x202124}, {"grid", 0xB4B4B4}, {"tape_grid", 0xB4B4B4, true}, {"text", 0xE8EAED}};
    int applied = 0, redraws = 0;
    std::size_t rowCount() const override { return rows.size(); }
    ThemeRow row(std::size_t i) const override { return rows[i]; }
    void setOwn(std::size_t i, bool own, int32_t rgb) override {
        rows[i].hasOwn = own;
        rows[i].ownRgb = rgb;
        if (own) rows[i].rgb = rgb;
    }
    void applyTheme() override { ++applied; }
    void invalidateAll() override { ++redraws; }
};

class FakeShell final : public SettingsShell {
public:
    std::wstring openPath;
    bool yes = true;
    int asked = 0;
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return openPath; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&,
                              const std::wstring&) override {
        return {};
    }
    bool askYesNo(void*, const std::wstring&) override {
        ++asked;
        return yes;
    }
    void restartProgram() override {}
};

struct ThemeFilesTest : ::testing::Test {
    SettingsStateGuard state;
    FakeHost host;
    FakeShell shell;
    void SetUp() override {
        settings::values = {};
        setThemeHost(&host);
        setSettingsShell(&shell);
    }
};

TEST_F(ThemeFilesTest, SaveAsWritesThePaletteAndReloads) {
    themesCard.naming = true;
    themesCard.newName = L"Ночь: 1/2";
    themeSaveAs();
    EXPECT_EQ(settings::values.themename, "Ночь_ 1_2");
    EXPECT_FALSE(themesCard.naming);
    // The linked row without its own value is left out.
    EXPECT_EQ(state.file("themes\\Ночь_ 1_2.theme"),
              "# Vantrel Dovarin theme\r\nname=Ночь_ 1_2\r\nbg=202124\r\ngrid=B4B4B4\r\ntext=E8EAED\r\n");
    EXPECT_EQ(state.journalTexts().back(), "Тема «Ночь_ 1_2» сохранена: файл в папке тем");
    EXPECT_NE(state.file("settings.txt").find("\r\nthemename Ночь_ 1_2\r\n"), std::string::npos);
}

TEST_F(ThemeFilesTest, ReadingTakesExactKeysAndLenientValues) {
    state.put("themes\\t.theme",
              "# Vantrel Dovarin theme\nname=t\nbg =111111\ngrid=#a0b0c0 \r\ntext=zz\ntape_grid=0x123\n"
              "nokey=FFFFFF\n");
    settings::values.themename = "t";
    themeLoad();
    EXPECT_EQ(settings::values.themename, "t");
    EXPECT_FALSE(host.rows[0].hasOwn);   // a blank before "=" matches no key
    EXPECT_EQ(host.rows[1].ownRgb, 0xA0B0C0);
    EXPECT_EQ(host.rows[2].ownRgb, 0x123);
    EXPECT_TRUE(host.rows[3].hasOwn);
    EXPECT_EQ(host.rows[3].ownRgb, 0);   // not hexadecimal: black

    state.put("themes\\empty.theme", "# Vantrel Dovarin theme\r\nname=empty\r\n");
    settings::values.themename = "empty";
    themeLoad();
    EXPECT_TRUE(settings::values.themename.empty());
    EXPECT_FALSE(host.rows[1].hasOwn);
}

TEST_F(ThemeFilesTest, AFailedWriteIsReportedAndKeepsTheOldName) {
    settings::values.themename = "old";
    // A folder with a file in it where the file should go: the write cannot succeed.
    state.put("themes\\new.theme\\in the way", "x");
    themesCard.naming = true;
    themesCard.newName = L"new";
    themeSaveAs();
    EXPECT_EQ(settings::values.themename, "old");
    EXPECT_TRUE(themesCard.naming);
    ASSERT_FALSE(state.journalTexts().empty());
    EXPECT_EQ(state.journalTexts().back(), "Тема «new» не сохранена: файл не записан");
}

TEST_F(ThemeFilesTest, ColourPicksAndResetsRewriteTheCurrentTheme) {
    settings::values.themename = "cur";
    themeSlotPick({0, false, 0, 0x202124}, 0x010203);
    EXPECT_EQ(host.rows[0].ownRgb, 0x010203);
    EXPECT_NE(state.file("themes\\cur.theme").find("\r\nbg=010203\r\n"), std::string::npos);
    EXPECT_EQ(host.redraws, 1);
    // The colour shown when the editor opened: the slot goes back to no own value.
    themeSlotPick({0, false, 0, 0x010203}, 0x010203);
    EXPECT_FALSE(host.rows[0].hasOwn);
    gridColourPick(0x00FF00);
    EXPECT_EQ(settings::values.grid, 0x00FF00);
    EXPECT_FALSE(host.rows[1].hasOwn);
    EXPECT_EQ(host.redraws, 3);   // the ladders' grid is drawn anew too
    EXPECT_NE(state.file("settings.txt").find("\r\ngrid 65280 0\r\n"), std::string::npos);
}

TEST_F(ThemeFilesTest, ImportCopiesLoadsOrReports) {
    state.put("Ext.theme", "name=x\r\nbg=0a0b0c\r\n");
    shell.openPath = state.dir.path() + L"\\Ext.theme";
    themeImport(nullptr);
    EXPECT_EQ(settings::values.themename, "Ext");
    EXPECT_EQ(host.rows[0].ownRgb, 0x0A0B0C);
    EXPECT_EQ(state.journalTexts().back(), "Тема «Ext» установлена");

    state.put("Bare.theme", "# Vantrel Dovarin theme\r\nname=Bare\r\n");
    shell.openPath = state.dir.path() + L"\\Bare.theme";
    themeImport(nullptr);
    EXPECT_EQ(settings::values.themename, "Ext");   // the theme in use stays
    EXPECT_FALSE(std::filesystem::exists(state.dir.fs() / "themes" / "Bare.theme"));
    EXPECT_EQ(state.journalTexts().back(), "В файле нет цветов темы");

    shell.openPath = state.dir.path() + L"\\missing.theme";
    themeImport(nullptr);
    EXPECT_EQ(state.journalTexts().back(), "Тема не импортирована: файл не скопирован");
}

// Import used to copy over themes\<name>.theme before it found that the file
// held no colours, losing the theme of that name and the theme in use.
TEST_F(ThemeFilesTest, ImportChecksFirstAndAsksBeforeReplacing) {
    const std::string mine = "name=Night\r\nbg=111111\r\n";
    state.put("themes\\Night.theme", mine);
    settings::values.themename = "Night";
    state.put("in\\Night.theme", "# Vantrel Dovarin theme\r\nname=Night\r\nnokey=FFFFFF\r\n");
    shell.openPath = state.dir.path() + L"\\in\\Night.theme";
    themeImport(nullptr);
    EXPECT_EQ(state.journalTexts().back(), "В файле нет цветов темы");
    EXPECT_EQ(state.file("themes\\Night.theme"), mine);
    EXPECT_EQ(settings::values.themename, "Night");
    EXPECT_EQ(shell.asked, 0);

    // A different file of that name: asked first; No changes nothing.
    state.put("in\\Night.theme", "\xEF\xBB\xBFname=Night\r\nbg=222222\r\n");
    shell.yes = false;
    const std::size_t entries = state.journalTexts().size();
    themeImport(nullptr);
    EXPECT_EQ(shell.asked, 1);
    EXPECT_EQ(state.file("themes\\Night.theme"), mine);
    EXPECT_EQ(state.journalTexts().size(), entries);
    shell.yes = true;
    themeImport(nullptr);
    EXPECT_EQ(shell.asked, 2);
    EXPECT_EQ(state.file("themes\\Night.theme"), "name=Night\r\nbg=222222\r\n");   // the mark dropped
    EXPECT_EQ(host.rows[0].ownRgb, 0x222222);
    // The same bytes again: nothing to ask.
    themeImport(nullptr);
    EXPECT_EQ(shell.asked, 2);
    EXPECT_EQ(state.journalTexts().back(), "Тема «Night» установлена");
}

// A hand-edited themename of settings.txt led out of the themes folder.
TEST_F(ThemeFilesTest, ThemeNameOfSettingsStaysInTheThemesFolder) {
    state.put("evil.theme", "name=evil\r\nbg=010101\r\n");
    state.put("settings.txt", "themename ..\\evil\r\n");
    settingsLoad();
    EXPECT_EQ(settings::values.themename.find('\\'), std::string::npos);
    EXPECT_FALSE(host.rows[0].hasOwn);
}

TEST_F(ThemeFilesTest, SaveAsKeys) {
    EXPECT_FALSE(themeSaveAsKey(8));
    themesCard.naming = true;
    themesCard.newName = L"ab";
    EXPECT_TRUE(themeSaveAsKey(8));
    EXPECT_EQ(themesCard.newName, L"a");
    EXPECT_TRUE(themeSaveAsKey(13));
    EXPECT_EQ(settings::values.themename, "a");
    EXPECT_TRUE(state.journalTexts().empty());   // Enter saves without the journal entry
}

}  // namespace
