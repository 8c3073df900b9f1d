/*
 * Drives the appearance page as a user would: it paints the settings window on a recording canvas,
 * finds controls by their captions or by offsets, presses them and checks three results, namely
 * the global settings, the next paint and the saved file. The fixture copies the globals the page
 * works on when it is built, gives each test empty lists in SetUp and puts the copies back in
 * TearDown. A test that changes a global directly has to paint again before it reads the screen,
 * whereas the rig's presses and steps show their result at once.
 */
#include "app/settings_iface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "app/redraw.h"
#include "app/settings_page_rig.h"
#include "app/shell_hooks.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "ladder/panel.h"
#include "settings/set_field.h"
#include "settings/setting_actions.h"
#include "settings/settings_hooks.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings_state.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"

namespace {

// The main settings window on "Внешний вид", painted by the frame on the
// recording canvas and pressed through connsClick at what it drew; the
// interface hooks of start-up installed (the palette as the theme files'
// host, the ladders' row heights, the redraws).
class IfacePage : public ::testing::Test, protected SettingsPageRig {
protected:
    // Gives the tests the directory that the settings files are written to; file and removeFile go
    // through it.
    SettingsStateGuard state;
    InterfaceHooksGuard hooks;
    // These copies are taken as the fixture is constructed, before SetUp clears the originals, so
    // a new global changed by these tests needs a copy here and a line in TearDown.
    SettingsPages savedPages = settingsPages;
    std::vector<Conn> savedConns = conns;
    ComboOptions savedCombo = comboOptions;
    std::vector<std::string> savedPairs = comboPairs;
    std::set<std::string, std::less<>> savedExcluded = comboExcluded;
    // The ids that ladder() has registered, so that TearDown removes those panels and leaves other
    // entries alone.
    std::vector<std::int32_t> panelIds;

    void SetUp() override {
        // The fonts are made once per process: the first test finds uiText null and creates them,
        // later ones reuse them.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        w.page = -1;
        w.clientRect = {0, 0, 1100, 900};   // the longest sub-page without a scroll
        // Reset as a whole first, then the page is chosen; the other way round the reset would
        // undo the choice.
        settingsPages = SettingsPages{};
        settingsPages.page = 3;
        conns.clear();
        comboOptions = ComboOptions{};
        comboPairs.clear();
        comboExcluded.clear();
    }
    void TearDown() override {
        for (std::int32_t id : panelIds) panelRegistry.erase(id);
        // Closes a field that a test left open, so its id and text cannot leak into the next test.
        setField = SetField{};
        settingsPages = savedPages;
        conns = savedConns;
        comboOptions = savedCombo;
        comboPairs = savedPairs;
        comboExcluded = savedExcluded;
    }
    void show(int sub) {
        settingsPages.subPage = sub;
        paint();
    }
    std::string file(const std::string& name) {
        // File writes are queued, so without the flush this could read the content from before the
        // last press.
        flushFileWrites();
        return state.file(name);
    }
    void removeFile(const std::string& name) {
        // A write still in the queue would bring the file back after its removal, hence the flush
        // first. A file that does not exist is not an error for remove.
        flushFileWrites();
        std::filesystem::remove(state.dir.fs() / name);
    }
    // Registers a ladder panel so that actions on every ladder reach it. The registry owns the
    // panel on the heap, so the reference stays good until TearDown erases the id; use a different
    // id for each panel in a test, as reusing one destroys the earlier panel.
    Panel& ladder(std::int32_t id, float rowHeight) {
        auto p = std::make_unique<Panel>();
        p->id = id;
        p->kind = ladderPanel;
        p->rowHeight = rowHeight;
        Panel& out = *p;
        panelRegistry[id] = std::move(p);
        panelIds.push_back(id);
        return out;
    }
};

TEST_F(IfacePage, TimeZoneStepsRunFromUtcMinus12ToUtcPlus14AndBackToWindows) {
    const std::wstring zone = L"Часовой пояс часов стакана";
    // The zone is held in minutes: 840 is 14 hours, the upper end. A step beyond it goes to the
    // special value for the Windows zone, which the file stores as 10000.
    settings::tz = 840;
    show(0);
    EXPECT_EQ(stepperValue(zone), L"UTC+14");
    step(zone, true);
    EXPECT_EQ(settings::tz.load(), settings::tzWindows);
    EXPECT_EQ(stepperValue(zone), L"как в Windows");
    EXPECT_NE(file("settings.txt").find("\r\ntz 10000\r\n"), std::string::npos);
    // From the Windows zone a step starts at the computer's own offset.
    const int32_t local = localOffsetMin();
    step(zone, false);
    // The expected value is computed from this computer's offset, so the test passes in whatever
    // zone it runs.
    EXPECT_EQ(settings::tz.load(), tzStep(settings::tzWindows, false, local));
    settings::tz = -720;
    paint();
    EXPECT_EQ(stepperValue(zone), L"UTC-12");
    // Below -720, twelve hours west, the minus step also arrives at the Windows zone, so the range
    // closes into a ring at both ends.
    step(zone, false);
    EXPECT_EQ(stepperValue(zone), L"как в Windows");
    settings::tz = -720;
    paint();
    step(zone, true);
    // An ordinary step is one hour: -720 goes to -660.
    EXPECT_EQ(stepperValue(zone), L"UTC-11");
}

// Each case puts a value at its limit and steps outwards. The value shown must stay, yet the file
// must be written all the same.
TEST_F(IfacePage, SteppersStopAtTheirBoundsAndStillSave) {
    auto& v = settings::values;
    struct Case {
        int sub;
        const wchar_t* label;
        std::function<void()> set;
        bool plus;
        // The text expected after the step, in the stepper's own format, so this also covers the
        // decimals, the percent sign and the words shown for a height of 0.
        const wchar_t* shown;
        const char* file;
    };
    const Case cases[] = {
        {0, L"Высота строк новых стаканов", [&] { v.rowh = 28; }, true, L"28", "settings.txt"},
        {0, L"Высота строк новых стаканов", [&] { v.rowh = 9; }, false, L"9", "settings.txt"},
        {0, L"Толщина линии, px", [&] { v.markw = 1; }, false, L"1", "settings.txt"},
        {0, L"Непрозрачность линии", [&] { v.markAlpha = 100; }, true, L"100%", "settings.txt"},
        {0, L"Непрозрачность фона", [&] { v.btna = 10; }, false, L"10%", "settings.txt"},
        {1, L"Границы между стаканами, px", [&] { v.split = 8; }, true, L"8", "settings.txt"},
        {1, L"Магнит, притягивать с … точек", [&] { v.magnetpx = 5; }, false, L"5", "settings.txt"},
        {1, L"Максимум стаканов", [] { comboOptions.ladders = 200; }, true, L"200", "combo.txt"},
        {1, L"Высота графиков, %", [] { comboOptions.chartPct = 5; }, false, L"5", "combo.txt"},
        {1, L"Высота окна, px", [] { comboOptions.heightPx = 3000; }, true, L"3000", "combo.txt"},
        {1, L"Высота окна, px", [] { comboOptions.heightPx = 0; }, false, L"½ экрана", "combo.txt"},
        {1, L"Ширина стакана, px", [] { comboOptions.widthPx = 60; }, false, L"60", "combo.txt"},
        {4, L"Размер шрифта", [&] { v.font = 18; }, true, L"18.0", "settings.txt"},
        {4, L"Размер шрифта", [&] { v.font = 8; }, false, L"8.0", "settings.txt"},
        {4, L"Шрифт скринера", [&] { v.scrfs = 24; }, true, L"24.0", "settings.txt"},
        {4, L"Шрифт «Сделок»", [&] { v.dfs = 10; }, false, L"10", "settings.txt"},
        {4, L"Шрифт позиции под стаканом", [&] { v.plqfs[0] = 9; }, false, L"9.0", "settings.txt"},
        {4, L"Шрифт плашек заявок", [&] { v.plqfs[1] = 20; }, true, L"20.0", "settings.txt"},
        {4, L"Шрифт прочих плашек", [&] { v.plqfs[2] = 8; }, false, L"8.0", "settings.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.label) + (c.plus ? " +" : " -"));
        c.set();
        show(c.sub);
        // Removed after the paint and just before the step, so that a file found afterwards can
        // only come from the step.
        removeFile(c.file);
        step(c.label, c.plus);
        EXPECT_EQ(stepperValue(c.label), c.shown);
        EXPECT_FALSE(file(c.file).empty()) << "not saved";
    }
    // The highlight thicknesses: 1 to 12, the tab dots 1 to 6.
    v.hl2.size3 = 6;
    v.hl2.width1 = 12;
    v.hl2.width0 = 1;
    show(2);
    // These steppers have no label of their own, so the row is found by its highlight caption and
    // the buttons by distance. An ASSERT that fails in here leaves the lambda, not the whole test.
    const auto thicknessStep = [&](int row, bool plus) {
        const DrawCall* label = drawn(std::vector<std::wstring>{L"Цвет подключения под шапкой стакана",
                                                                L"Одна монета в двух стаканах — жёлтая рамка",
                                                                L"Сигнал скринера — рамка (рост / падение)",
                                                                L"Точки лимиток и сделок на вкладках окон"}[row]);
        ASSERT_NE(label, nullptr);
        // The caption is drawn 36 px in from the card's edge, after the margin and the tick box.
        const float left = label->rect.left - 36;   // the card's left edge
        // The field ends at left + 600; plus is pressed 25 px before that and minus 117 px before
        // it. The 14 is half the row's height of 28.
        pressAt(plus ? left + 600 - 25 : left + 600 - 117, label->rect.top + 14);
    };
    removeFile("settings.txt");
    // Row 3 at 6 and row 1 at 12 are pushed up and row 0 at 1 is pushed down, so each of the three
    // should stay where it is.
    thicknessStep(3, true);
    thicknessStep(1, true);
    thicknessStep(0, false);
    EXPECT_EQ(v.hl2.size3, 6);
    EXPECT_EQ(v.hl2.width1, 12);
    EXPECT_EQ(v.hl2.width0, 1);
    EXPECT_FALSE(file("settings.txt").empty());
    // A step back inside the range shows that the presses do hit the buttons; otherwise the
    // unchanged values above would prove nothing.
    thicknessStep(3, false);
    EXPECT_EQ(v.hl2.size3, 5);
    EXPECT_TRUE(shows(L"5 px"));
}

TEST_F(IfacePage, FontSizeTwelveGivesEveryLadderRowsOf14) {
    // One ladder starts below 14 and one above it, so the step must set the height outright, not
    // merely raise or lower it.
    Panel& a = ladder(9101, 11);
    Panel& b = ladder(9102, 20);
    show(4);
    EXPECT_EQ(stepperValue(L"Размер шрифта"), L"11.5");
    // The step is half a point, from 11.5 to 12.0, and reaching 12 is what also sets the rows and
    // the stored height for new ladders.
    step(L"Размер шрифта", true);
    EXPECT_EQ(stepperValue(L"Размер шрифта"), L"12.0");
    EXPECT_EQ(a.rowHeight, 14);
    EXPECT_EQ(b.rowHeight, 14);
    EXPECT_EQ(settings::values.rowh, 14);
    const std::string text = file("settings.txt");
    EXPECT_NE(text.find("\r\nrowh 14\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nfont 12 0\r\n"), std::string::npos);
    // The faces are chips; the chosen one is drawn selected and saved.
    EXPECT_TRUE(selected(L"Verdana"));
    press(L"Consolas");
    EXPECT_EQ(uiFontFace, L"Consolas");
    EXPECT_TRUE(selected(L"Consolas"));
    EXPECT_FALSE(selected(L"Verdana"));
    EXPECT_NE(file("settings.txt").find("\r\nface Consolas\r\n"), std::string::npos);
    press(L"Жирный");
    EXPECT_TRUE(settings::values.fontBold);
    EXPECT_TRUE(selected(L"Жирный"));
    // The preview shows the ladder's digits in the ladder font.
    const DrawCall* preview = drawn(L"  64 250.5   1.25K   (2)1270");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->format, mainFont);
    // Put back by hand: the face is a global of its own and not among the copies the fixture
    // keeps.
    uiFontFace = L"Verdana";
}

TEST_F(IfacePage, RowHeightForAllLaddersAndTheGridColour) {
    Panel& a = ladder(9103, 11);
    // Set directly, so the open ladder keeps its 11 until the button is pressed.
    settings::values.rowh = 17;
    show(0);
    press(L"Применить высоту ко всем стаканам");
    EXPECT_EQ(a.rowHeight, 17);
    // A swatch: the setting and the slot follow, the slot's own value goes.
    auto& grid = themeSlots()[static_cast<std::size_t>(th::grid.slot)];
    grid.hasOwn = true;
    grid.ownRgb = 0x111111;
    // Brings the slot's own colour into force, so the test starts from a grid colour that
    // overrides the theme's and can see the swatch clear it.
    applyTheme();
    paint();
    const DrawCall* label = drawn(L"Цвет сетки");
    ASSERT_NE(label, nullptr);
    // Swatches stand 30 px apart and are 24 wide, so 4 * 30 + 12 is the middle of the fifth; 42 is
    // the middle of its height, which runs from 30 to 54 below the label's top.
    pressAt(label->rect.left + 4 * 30 + 12, label->rect.top + 42);   // the fifth swatch
    EXPECT_EQ(settings::values.grid, 0x1A73E8);
    EXPECT_FALSE(grid.hasOwn);
    EXPECT_EQ(th::grid.rgb, 0x1A73E8);
    // The file holds the colour in decimal: 0x1A73E8 is 1733608.
    EXPECT_NE(file("settings.txt").find("\r\ngrid 1733608 0\r\n"), std::string::npos);
    // Counts the rounded frames 2 px wide in the accent colour: the ring must surround the chosen
    // swatch and no other.
    int frames = 0;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::StrokeRound && c.width == 2 && c.colour == colorF(th::accent.rgb, 1)) ++frames;
    EXPECT_EQ(frames, 1);
    press(L"Свой…");
    ASSERT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, L"Сетка");
    EXPECT_EQ(colorEdit.host, &w);
    // The setting follows while the editor is still open, without a confirming step.
    colorEditSet(0x445566);
    EXPECT_EQ(settings::values.grid, 0x445566);
}

TEST_F(IfacePage, ABuiltInThemeDropsTheChosenFile) {
    // The theme file sets its background to a colour of its own, so the test can tell from th::bg
    // whether the file is still in force.
    state.put("themes\\Ночь.theme", "# Vantrel Dovarin theme\r\nname=Ночь\r\nbg=111111\r\n");
    settings::values.themename = "Ночь";
    // The number already names the light theme, so the checks below show that a chosen file hides
    // the selection and that pressing the same built-in theme still has an effect.
    settings::values.theme = 1;
    themeNamed("Ночь");
    EXPECT_EQ(th::bg.rgb, 0x111111);
    show(1);
    for (const wchar_t* t : {L"Тёмная", L"Светлая", L"Синяя"}) EXPECT_FALSE(selected(t)) << toUtf8(t);
    press(L"Светлая");
    EXPECT_TRUE(settings::values.themename.empty());
    EXPECT_EQ(settings::values.theme, 1);
    EXPECT_EQ(th::bg.rgb, 0xF1F3F4);   // the file's own colour went with it
    EXPECT_TRUE(selected(L"Светлая"));
    const std::string text = file("settings.txt");
    EXPECT_NE(text.find("\r\ntheme 1\r\n"), std::string::npos);
    // An empty theme name is written as a dash.
    EXPECT_NE(text.find("\r\nthemename -\r\n"), std::string::npos);
    press(L"English");
    EXPECT_EQ(settings::values.lang, 1);
    EXPECT_NE(file("settings.txt").find("\r\nlang 1\r\n"), std::string::npos);
    // Other tests look for controls by their Russian captions, so the language goes back to 0.
    languageSet(0);
}

TEST_F(IfacePage, MenuColoursAndTheirOwnColour) {
    show(1);
    EXPECT_TRUE(selected(L"Тёмные"));
    press(L"Светлые");
    EXPECT_EQ(settings::values.uimode, 1);
    EXPECT_TRUE(settings::values.uilight);
    EXPECT_TRUE(selected(L"Светлые"));
    // Changed without a new paint: the press must take the colour from the settings at that
    // moment, not the one on the screen.
    settings::values.uicolor = 0x2B3A55;
    press(L"Свой цвет");
    // The mode changes on the press itself, before any colour is picked in the editor.
    EXPECT_EQ(settings::values.uimode, 2);
    EXPECT_FALSE(settings::values.uilight);
    ASSERT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, L"Цвет меню и окон");
    EXPECT_EQ(colorEdit.initial, 0x2B3A55);
    colorEditSet(0x334455);
    EXPECT_EQ(settings::values.uicolor, 0x334455);
    EXPECT_NE(file("settings.txt").find("\r\nuimode 2\r\n"), std::string::npos);
}

TEST_F(IfacePage, PairRowsCommittedEmptyGoAndAnEmptyNewRowAddsNothing) {
    comboPairs = {"BTC = XBT", "ETH"};
    show(1);
    const std::wstring newRow = L"+ новая строка (Enter — сохранить)";
    press(L"BTC = XBT");
    ASSERT_EQ(setField.id, fieldId::comboPair);
    EXPECT_EQ(setField.row, 0);
    EXPECT_EQ(setField.text, L"BTC = XBT");
    // An existing row saved empty is deleted, so one pair is left and the new row moves up from
    // index 2 to index 1.
    setField.text.clear();
    fieldCommit();
    EXPECT_EQ(comboPairs, (std::vector<std::string>{"ETH"}));
    EXPECT_EQ(file("combo_pairs.txt"), "ETH\r\n");
    paint();
    press(newRow);
    ASSERT_EQ(setField.row, 1);
    paint();
    EXPECT_TRUE(shows(newRow));   // the row being edited keeps its hint while empty
    // Text made up of separators and spaces counts as empty and must not add a pair.
    setField.text = L" ,; ";
    fieldCommit();
    EXPECT_EQ(comboPairs.size(), 1u);
    paint();
    press(newRow);
    setField.text = L"SOL ; SOLANA";
    fieldCommit();
    // The pair is kept as typed, with its separator and spaces, and appended after the existing
    // one.
    EXPECT_EQ(comboPairs, (std::vector<std::string>{"ETH", "SOL ; SOLANA"}));
    paint();
    press(L"✕");   // the first row's delete mark
    EXPECT_EQ(comboPairs, (std::vector<std::string>{"SOL ; SOLANA"}));
    EXPECT_EQ(file("combo_pairs.txt"), "SOL ; SOLANA\r\n");
}

TEST_F(IfacePage, ComboCardConnectionsAndExceptions) {
    // Four connections need a second line of chips. Their market numbers differ from their
    // positions, which lets the test see which of the two is stored.
    for (Exch m : {Exch(0), Exch(2), Exch(6), Exch(4)}) {
        Conn c;
        c.exch = m;
        c.name = L"Подключение " + std::to_wstring(m);
        conns.push_back(c);
    }
    comboExcluded = {"BNF:BTCUSDT"};
    comboPairs = {"A", "B"};
    show(1);
    // Pairs, chip rows, the fixed rows, the exceptions and the hints.
    const RectF c = card(L"Комбо-окно");
    // Title 30, two pairs and the new row 90, two lines of chips 60, the fixed 268, one exception
    // 26 with its heading 30, and the last 50: 554 in all.
    EXPECT_FLOAT_EQ(c.bottom - c.top, 30 + 30 * 3 + 30 * 2 + 268 + 26 + 30 + 50);
    EXPECT_TRUE(selected(L"Подключение 2"));
    press(L"Подключение 2");
    // The connection stands at index 1 but its market number is 2, and it is the number that goes
    // into the set.
    EXPECT_EQ(comboOptions.leftOut, (std::set<int32_t>{2}));
    EXPECT_FALSE(selected(L"Подключение 2"));
    EXPECT_FALSE(file("combo.txt").empty());
    press(L"BNF:BTCUSDT");   // the row itself does nothing
    EXPECT_EQ(comboExcluded.size(), 1u);
    // The pairs have the same mark, but the exceptions are drawn above them, so the first one
    // found belongs to the exception.
    press(L"✕");             // its mark gives the coin back to the combo window
    EXPECT_TRUE(comboExcluded.empty());
    flushFileWrites();
    // Removing the last exception still writes the file. Its existence is checked, because reading
    // it back as empty text would not tell an empty file from none.
    EXPECT_TRUE(std::filesystem::exists(state.dir.fs() / "combo_ex.txt"));
    EXPECT_FALSE(shows(L"Исключения (End в комбо; ✕ — вернуть):"));
    step(L"Позиция графиков", false);   // the positions run round
    // One step back from the first position, without charts, wraps to the last.
    EXPECT_EQ(stepperValue(L"Позиция графиков"), L"Графики снизу");
    const std::wstring pinned = L"Открывать закреплённым (поверх всех окон)";
    EXPECT_TRUE(ticked(pinned));
    press(pinned);
    EXPECT_FALSE(comboOptions.pinned);
    EXPECT_FALSE(ticked(pinned));
}

TEST_F(IfacePage, HighlightRowsOpenTheirColoursAndSwitches) {
    show(2);
    const std::wstring one = L"Одна монета в двух стаканах — жёлтая рамка";
    const DrawCall* label = drawn(one);
    ASSERT_NE(label, nullptr);
    const float left = label->rect.left - 36;
    // The swatch runs from 366 to 406 px from the card's edge, so 386 is its middle; the falling
    // colour's swatch, pressed below at 432, runs from 412 to 452.
    pressAt(left + 386, label->rect.top + 14);
    ASSERT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, one);
    EXPECT_EQ(colorEdit.initial, 0xF9AB00);
    colorEditSet(0x123456);
    EXPECT_EQ(settings::values.hl2.rgb1, 0x123456);
    // Closed before the next press, so that the open editor found afterwards is the one for the
    // falling colour.
    colorEditClose();
    const DrawCall* signal = drawn(L"Сигнал скринера — рамка (рост / падение)");
    ASSERT_NE(signal, nullptr);
    pressAt(left + 432, signal->rect.top + 14);
    ASSERT_TRUE(colorEdit.open);
    EXPECT_EQ(colorEdit.title, L"Сигнал скринера — падение");
    colorEditSet(0x654321);
    EXPECT_EQ(settings::values.hl2.fall2, 0x654321);
    colorEditClose();
    // The file stores the falling colour in decimal among other numbers on a line, hence the
    // spaces around it: 0x654321 is 6636321.
    EXPECT_NE(file("settings.txt").find(" 6636321 "), std::string::npos);
    paint();
    EXPECT_TRUE(shows(L"цвет — свой"));
    EXPECT_EQ(canvas.textCount(L"Градиент"), 3);   // not for the tab dots
    press(one);
    EXPECT_FALSE(settings::values.hl[1]);
    EXPECT_FALSE(ticked(one));
    // Three switches share this caption; the press takes the first one drawn, which belongs to row
    // 0.
    press(L"Градиент");   // row 0's
    EXPECT_FALSE(settings::values.hl2.grad0);
}

TEST_F(IfacePage, UnderSevenHundredPixelsTheCardsStack) {
    show(0);
    const RectF rows = card(L"Строки"), grid = card(L"Сетка и цвета строк");
    // Side by side, both columns start at the top of the page, whatever the left one holds.
    EXPECT_FLOAT_EQ(rows.top, grid.top);
    EXPECT_GT(grid.left, rows.right);
    // 638 is below the limit of 700, so the page turns to one column on the next paint.
    w.clientRect.right = 850;   // a page 638 wide
    paint();
    const RectF rows2 = card(L"Строки"), grid2 = card(L"Сетка и цвета строк");
    EXPECT_FLOAT_EQ(rows2.left, grid2.left);
    EXPECT_FLOAT_EQ(rows2.right, grid2.right);
    // The gap after the rows card is 8, the common one; it also separates the former left column
    // from the right one, since the right column starts at the y the left one reached.
    EXPECT_FLOAT_EQ(grid2.top, rows2.bottom + 8);
    // The cards below the grid keep their gaps of 10.
    EXPECT_FLOAT_EQ(card(L"Под мышью").top, grid2.bottom + 10);
    EXPECT_FLOAT_EQ(card(L"Марк-прайс").top, card(L"Под мышью").bottom + 10);
    EXPECT_FLOAT_EQ(card(L"Кнопки стакана").top, card(L"Марк-прайс").bottom + 10);
}

}  // namespace
