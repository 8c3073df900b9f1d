/*
 * Checks the page from the outside: the tests set stored values, paint, press rows found by their
 * drawn text, then compare the values in memory and the text of the files written. A value put
 * straight into a global needs a paint before the drawn rows show it. The fixture copies the
 * globals it replaces and puts them back after each test, and queued file writes are flushed
 * before a file is read.
 */
#include "app/settings_sounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings_conns.h"
#include "app/settings_frame.h"
#include "app/settings_page_rig.h"
#include "app/windows.h"
#include "core/file_writer.h"
#include "features/screener/scr_template.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/set_field.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "settings_state.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

// The main settings window on "Сигналы и звуки", painted by the frame on the
// recording canvas and pressed through connsClick at what it drew.
class SoundsPage : public ::testing::Test, protected SettingsPageRig {
protected:
    SettingsStateGuard state;
    // These copies are taken while the fixture is constructed, before SetUp replaces the globals.
    SettingsPages savedPages = settingsPages;
    std::vector<ScrTemplate> savedTemplates = scrTemplates;
    std::function<void()> savedSave = screenersSaveHook;
    int screenerSaves = 0;

    void SetUp() override {
        // Skipped when the text formats already exist, as after an earlier test in the same
        // process.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        w.page = -1;
        w.clientRect = {0, 0, 1100, 760};
        settingsPages = SettingsPages{};
        settingsPages.page = 7;
        ladApplied.clear();
        scrTemplates.clear();
        // The hook holds this, so TearDown has to put the saved one back before the fixture is
        // gone.
        screenersSaveHook = [this] { ++screenerSaves; };
        paint();
    }
    void TearDown() override {
        settingsPages = savedPages;
        scrTemplates = savedTemplates;
        screenersSaveHook = savedSave;
    }
    std::string ladcfgFile() {
        // Without the flush the file could still hold the text from before the last press.
        flushFileWrites();
        return state.file("ladcfg.txt");
    }
};

}  // namespace

TEST_F(SoundsPage, LadderSwitchesWriteAllConnectionsOnly) {
    ladApplied["BNF:BTCUSDT"]["lvlSound"] = 0;   // a coin's own value
    paint();
    const std::wstring level = L"Звук сигнального уровня 🔔";
    EXPECT_TRUE(ticked(level));   // no value at "*": the default, on
    EXPECT_FALSE(ticked(L"Звук при исполнении заявки"));
    press(level);
    EXPECT_FALSE(ticked(level));
    // The fallback of -1 is a value no switch stores, so it tells a stored 0 from nothing stored.
    EXPECT_EQ(ladAllValue("lvlSound", -1), 0);
    // The line end is part of the search, so the 0 must be the whole value and not the start of a
    // longer number.
    EXPECT_NE(ladcfgFile().find("* lvlSound 0\r\n"), std::string::npos);
    press(level);
    EXPECT_TRUE(ticked(level));
    EXPECT_EQ(ladAllValue("lvlSound", -1), 1);
    EXPECT_EQ(ladApplied["BNF:BTCUSDT"]["lvlSound"], 0);   // left as it was
    for (const wchar_t* row : {L"Звук при исполнении заявки", L"Уведомлять о крупном объёме",
                               L"Уведомлять о крупном объёме 2"})
        press(row);
    // Each of these three rows is off by default, so a single press stores 1.
    EXPECT_EQ(ladAllValue("fillSound", -1), 1);
    EXPECT_EQ(ladAllValue("notify1", -1), 1);
    EXPECT_EQ(ladAllValue("notify2", -1), 1);
    // The ladder-settings window's working copy follows while it has no edits.
    installLadDlg();
    ladDlg = LadDlgState{};
    ladDlg.level = 2;
    ladDlgBegin();
    // The second press above left the level sound at 1, so this one stores 0 and the copy has to
    // show 0 as well.
    press(level);
    EXPECT_EQ(ladDlgValue("*", "lvlSound", -1), 0);
    // The next press brings the stored value back to 1, while a copy marked as edited must keep
    // its 0; the two now differ, which is what the last check relies on.
    ladDlg.dirty = true;
    press(level);
    EXPECT_EQ(ladDlgValue("*", "lvlSound", -1), 0);
    // The state is global, so the edited mark is cleared for the tests that follow.
    ladDlg = LadDlgState{};
}

TEST_F(SoundsPage, RangeSteppersStayInTheirBoundsAndStillSaveThere) {
    const std::wstring from = L"Крупный объём: от цены, % (от)", to = L"Крупный объём: от цены, % (до)";
    EXPECT_EQ(stepperValue(from), L"0 %");
    EXPECT_EQ(stepperValue(to), L"2 %");
    step(to, true);   // no value at "*": 2.5
    EXPECT_EQ(ladAllValue("rngMax", -1), 2.5);
    struct Case {
        const char* key;
        double start;
        bool plus;
        double result;
    };
    // The results fit a step of 0.5 held within 0 and 50: 0.4 down would be -0.1 and becomes 0,
    // 49.8 up would be 50.3 and becomes 50, and 2 down is a plain 1.5.
    const Case cases[] = {
        {"rngMin", 0.4, false, 0}, {"rngMin", 0, false, 0},    {"rngMin", 49.8, true, 50},
        {"rngMin", 50, true, 50},  {"rngMax", 0.3, false, 0},  {"rngMax", 50, true, 50},
        {"rngMax", 2, false, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.start));
        ladApplied["*"][c.key] = c.start;
        // The file is emptied so that a line found afterwards can come only from this case's step;
        // the start value went straight into the map and saved nothing.
        state.put("ladcfg.txt", "");
        paint();
        // The key is made a string first, because comparing it as a pointer with a literal would
        // compare addresses.
        step(std::string(c.key) == "rngMin" ? from : to, c.plus);
        EXPECT_DOUBLE_EQ(ladAllValue(c.key, -1), c.result);
        // Saved even where the value did not move.
        EXPECT_NE(ladcfgFile().find(std::string("* ") + c.key), std::string::npos);
    }
    // A start above the end is taken and shown as it is.
    ladApplied["*"]["rngMin"] = 5;
    ladApplied["*"]["rngMax"] = 1;
    paint();
    EXPECT_EQ(stepperValue(from), L"5 %");
    EXPECT_EQ(stepperValue(to), L"1 %");
}

TEST_F(SoundsPage, TabAndAlgorithmSwitchesWriteSettings) {
    settings::Values& v = settings::values;
    v.hl[4] = false;
    v.hl[5] = false;
    // Starts on, unlike the two tab flags, so the test covers a press in both directions.
    v.hl2.levelSound = true;
    paint();
    press(L"Звук при сделке в другой вкладке");
    press(L"Уведомление при сделке в другой вкладке");
    press(L"Звук при исполнении уровня («Перекидка», «Прострелы»)");
    EXPECT_TRUE(v.hl[4]);
    EXPECT_TRUE(v.hl[5]);
    EXPECT_FALSE(v.hl2.levelSound);
    EXPECT_TRUE(ticked(L"Звук при сделке в другой вкладке"));
    flushFileWrites();
    const std::string file = state.file("settings.txt");
    // The two pressed flags, 4 and 5, stand last in the line; the four before them are left alone
    // here and are expected at 1.
    EXPECT_NE(file.find("\r\nhl 1 1 1 1 1 1\r\n"), std::string::npos) << file;
    const std::size_t hl2 = file.find("\r\nhl2 ");
    ASSERT_NE(hl2, std::string::npos);
    // The search starts 2 past the match to skip the line end that opens it, and so finds the one
    // closing the line; the two characters before that are the last flag with its space.
    EXPECT_EQ(file.substr(file.find("\r\n", hl2 + 2) - 2, 2), " 0");   // its last flag: the level sound
}

TEST_F(SoundsPage, TemplateSwitchesFlipTheirTemplateAndWriteScreeners) {
    EXPECT_NE(drawn(L"Шаблонов нет (Скринер → ⚙)."), nullptr);
    ScrTemplate a, b;
    a.name = "Рост";
    a.sound = true;
    a.notify = false;
    b.name = "Падение";
    b.sound = false;
    b.notify = true;
    scrTemplates = {a, b};
    paint();
    EXPECT_EQ(drawn(L"Шаблонов нет (Скринер → ⚙)."), nullptr);
    const DrawCall* row = drawn(L"Падение");
    ASSERT_NE(row, nullptr);
    // A template's name ends 220 short of the card's right edge, so adding 220 gives that edge
    // back. The presses at 200 and 110 from it then fall inside the boxes spanning 210 to 130 and
    // 120 to 18.
    const float y = (row->rect.top + row->rect.bottom) / 2, right = row->rect.right + 220;
    connsClick(w, right - 200, y);   // "Звук"
    connsClick(w, right - 110, y);   // "Уведомление"
    EXPECT_TRUE(scrTemplates[1].sound);
    EXPECT_FALSE(scrTemplates[1].notify);
    EXPECT_TRUE(scrTemplates[0].sound);   // the other template is left alone
    EXPECT_EQ(screenerSaves, 2);
    // A template gone since the paint changes nothing.
    scrTemplates.pop_back();
    // Nothing was painted since the list shrank, so the old region still calls the flip with index
    // 1 while one template is left. The save count has to stay at 2.
    connsClick(w, right - 200, y);
    EXPECT_EQ(screenerSaves, 2);
    templateNoticeFlip(-1);
    EXPECT_EQ(screenerSaves, 2);
}

TEST_F(SoundsPage, NarrowPageStacksTheScreenerCardUnderTheOthers) {
    const auto top = [this](const wchar_t* t, int n = 0) { return drawn(t, n)->rect.top; };
    const auto left = [this](const wchar_t* t) { return drawn(t)->rect.left; };
    EXPECT_EQ(top(L"Скринер — по шаблонам"), top(L"Стакан (все монеты без своих значений)"));
    // 200 on the left and 12 on the right are taken by the frame, so the content is 699 wide, one
    // less than two columns need.
    w.clientRect = {0, 0, 200 + 699 + 12, 900};
    paint();
    EXPECT_EQ(left(L"Скринер — по шаблонам"), left(L"Вкладки окон"));
    EXPECT_GT(top(L"Скринер — по шаблонам"), top(L"Алгоритмы", 1));   // the card, not the section
}
