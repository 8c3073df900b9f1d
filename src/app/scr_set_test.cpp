/*
 * Drives the settings form as a user would: paints it into a recording canvas, looks up a drawn
 * text and presses its centre through scrSetClick. The fixture starts each test with one template,
 * one screener panel showing it and no connections, and the checks read the templates, the panel,
 * the save counter and the form's globals. Both the recorded texts and the click regions come from
 * the last paint, so a test paints again before pressing something the previous press brought up.
 * Field rules are also tested directly, by setting the edit globals and committing.
 */
#include "app/scr_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "accounts/conns.h"
#include "app/layout_file.h"
#include "app/win_os_fake.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "settings/settings_hooks.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"
#include "forwarding_gfx.h"

namespace {

struct ScrSet : ::testing::Test {
    ShellState shell;
    RecordingCanvas rec;
    Win win;
    Panel* panel = nullptr;
    // Counts calls of the save hook, so a test can tell that a commit saved even when it changed
    // nothing.
    int saves = 0;
    void SetUp() override {
        // The text formats are globals that outlive a test, so they are made only when still
        // absent.
        if (!uiText) {
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
        win.cv = &rec;
        win.kind = 4;
        win.clientRect = {0, 0, 900, 700};
        ScrTemplate t;
        t.name = "Шаблон 1";
        t.thresholdPct = 2;
        t.windowMin = 15;
        t.lifetimeSec = 60;
        scrTemplates = {t};
        panel = panelCreate("");
        panel->kind = screenerPanel;
        panel->scrName = "Шаблон 1";
        scrSetPanel = panel->id;
        screenersSaveHook = [this] { ++saves; };
        // The market chips go through the settings layer's toggle, as start-up wires it.
        settingsHooks.screenerMarkets = []() -> std::set<std::int32_t>* {
            ScrTemplate* t = scrSetTarget();
            return t ? &t->markets : nullptr;
        };
        settingsHooks.screenersSave = screenersSave;
        conns.clear();
    }
    // The form's state and the hooks are globals. The save hook captures this fixture, so it must
    // not stay installed after the test.
    void TearDown() override {
        win.cv = nullptr;
        scrTemplates.clear();
        screenersSaveHook = nullptr;
        scrSignalsClear = nullptr;
        settingsHooks.screenerMarkets = nullptr;
        settingsHooks.screenersSave = nullptr;
        conns.clear();
        scrSetPanel = 0;
        scrSetDropdown = 0;
        scrSetField = -1;
        scrSetEditText.clear();
        scrSetClicks.clear();
    }
    // Drops the earlier calls first, so textCall finds only what the latest paint drew.
    std::vector<std::wstring> draw() {
        rec.calls.clear();
        drawScrSet(win);
        return rec.texts();
    }
    // Matches the whole text and returns the first hit in drawing order. The pointer leads into
    // rec.calls and is good until the next draw().
    const DrawCall* textCall(const std::wstring& s) const {
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::Text && c.text == s) return &c;
        return nullptr;
    }
    // Presses the centre of the drawn text's rectangle.
    bool press(const std::wstring& s) {
        const DrawCall* c = textCall(s);
        if (!c) return false;
        scrSetClick((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
        return true;
    }
    void connect(Exch m) { conns.push_back({m, L"c", true}); }
    ScrTemplate& tpl() { return scrTemplates.front(); }
    // Sets the edit state directly and so bypasses the character filter of the field, which lets
    // texts such as "абв" and "-3" reach the parser.
    void commit(int field, const std::wstring& text) {
        scrSetField = field;
        scrSetEditText = text;
        scrFieldCommit();
    }
};

TEST_F(ScrSet, ButtonWidthCountsUtf8BytesAndWindowLabels) {
    // 2 bytes: 7.5 * 2 + 24 = 39. The three Cyrillic letters below are 6 bytes and give 69.
    EXPECT_EQ(scrTemplateButtonWidth("Ab"), 39);
    EXPECT_EQ(scrTemplateButtonWidth("Шаб"), 7.5f * 6 + 24);
    const std::pair<int, const wchar_t*> labels[] = {{1, L"1 мин"},   {5, L"5 мин"},    {15, L"15 мин"},
                                                     {30, L"30 мин"}, {60, L"1 час"},   {240, L"4 часа"},
                                                     {1440, L"1 день"}, {7, L"1 день"}, {0, L"1 день"}};
    for (const auto& [m, text] : labels) EXPECT_EQ(scrWindowLabel(m), text) << m;
}

TEST_F(ScrSet, ConnectionsRowOffersOnlyConnectedSides) {
    auto texts = draw();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::wstring& s) { return s == L"☐F" || s == L"☐S"; }),
              0);
    // Market 2 is the futures side of the pair {2, 3}; 22 and 25 stand in pairs whose futures side
    // is -1. Market 23 is in no pair and market 0 is added disabled, which leaves one F chip and
    // two S chips.
    connect(2);    // futures of one exchange only
    connect(22);   // a spot-only exchange
    connect(25);
    connect(23);   // not offered
    conns.push_back({0, L"off", false});
    texts = draw();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"☐F"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"☐S"), 2);
    ASSERT_TRUE(press(L"☐F"));
    EXPECT_EQ(tpl().markets, (std::set<std::int32_t>{2}));
    draw();
    ASSERT_TRUE(press(L"☑F"));
    EXPECT_TRUE(tpl().markets.empty());
    // One save for switching the market on and one for switching it off.
    EXPECT_EQ(saves, 2);
}

TEST_F(ScrSet, OpenListTakesTheClickOverTheFieldBeneath) {
    draw();
    ASSERT_TRUE(press(L"Все  ▾"));
    EXPECT_EQ(scrSetDropdown, 2);
    // The list's items get their click regions only when it is painted open, so this paint has to
    // come before the press.
    draw();
    ASSERT_TRUE(press(L"☐  USDT"));
    EXPECT_EQ(tpl().quotes, (std::set<std::string>{"USDT"}));
    EXPECT_EQ(scrSetDropdown, 2);   // the quote list stays open
    draw();
    EXPECT_NE(textCall(L"USDT  ▾"), nullptr);
    // The list reaches down over the minimum volume field: its first item
    // ("Все") lies over the field's middle and takes the press.
    const DrawCall* hint = textCall(L"за окно (по росту объёма 24 ч)");
    ASSERT_NE(hint, nullptr);
    // With the quotes row at y, its button ends at y + 28 and the first item covers y + 28 to y +
    // 54. The volume field starts at y + 38, so its middle is y + 52, inside that item; x = 200
    // lies in both, as both start at 176.
    scrSetClick(200, (hint->rect.top + hint->rect.bottom) / 2);
    EXPECT_EQ(scrSetField, -1);
    EXPECT_TRUE(tpl().quotes.empty());
    EXPECT_EQ(scrSetDropdown, 2);
    // A press on nothing closes it.
    scrSetClick(890, 690);
    EXPECT_EQ(scrSetDropdown, 0);
}

TEST_F(ScrSet, PeriodListSetsTheWindowAndCloses) {
    draw();
    ASSERT_TRUE(press(L"15 мин  ▾"));
    EXPECT_EQ(scrSetDropdown, 1);
    draw();
    ASSERT_TRUE(press(L"4 часа"));
    EXPECT_EQ(tpl().windowMin, 240);
    EXPECT_EQ(scrSetDropdown, 0);
    // Open, then a press on another widget closes the list too.
    draw();
    press(L"4 часа  ▾");
    draw();
    // This arrow runs from 338 to 386, clear of the open list, which ends at 296. Its handler
    // doesn't touch the list; scrSetClick closes it.
    ASSERT_TRUE(press(L"↑"));
    EXPECT_EQ(tpl().direction, 1);
    EXPECT_EQ(scrSetDropdown, 0);
}

TEST_F(ScrSet, FieldCommitsFollowTheirRules) {
    struct Case {
        int field;
        const wchar_t* text;
        double threshold, minVolumeUsd, soundFromPct;
        int lifetime;
    };
    // Each row gives the field, the text and the values expected afterwards, of which only the
    // edited field's is compared. The fields differ on bad input: the threshold and the lifetime
    // keep their old value, the volume and the sound threshold fall to 0.
    const Case cases[] = {
        {1, L"1,5", 1.5, 0, 0, 60},  {1, L"0", 2, 0, 0, 60},     {1, L"абв", 2, 0, 0, 60},
        {2, L"25000", 2, 25000, 0, 60}, {2, L"-3", 2, 0, 0, 60}, {3, L"0.5", 2, 0, 0.5, 60},
        {3, L"", 2, 0, 0, 60},       {4, L"5000", 2, 0, 0, 3600}, {4, L"0", 2, 0, 0, 60},
        {4, L"0,4", 2, 0, 0, 60},    {4, L"90,9", 2, 0, 0, 90},  {1, L"2,5", 2.5, 0, 0, 60},
    };
    for (const Case& c : cases) {
        tpl().thresholdPct = 2;
        // Starts above 0, as does the sound threshold, so that "-3" and the empty text visibly
        // reset the value and do not merely leave it.
        tpl().minVolumeUsd = 100;
        tpl().soundFromPct = 1;
        tpl().lifetimeSec = 60;
        const int before = saves;
        commit(c.field, c.text);
        if (c.field == 1) { EXPECT_EQ(tpl().thresholdPct, c.threshold) << c.text; }
        if (c.field == 2) { EXPECT_EQ(tpl().minVolumeUsd, c.minVolumeUsd) << c.text; }
        if (c.field == 3) { EXPECT_EQ(tpl().soundFromPct, c.soundFromPct) << c.text; }
        if (c.field == 4) { EXPECT_EQ(tpl().lifetimeSec, c.lifetime) << c.text; }
        EXPECT_EQ(scrSetField, -1);
        EXPECT_TRUE(scrSetEditText.empty());
        // Refused values save as well.
        EXPECT_EQ(saves, before + 1);
    }
}

TEST_F(ScrSet, RenameKeepsNamesUniqueAndFollowsThePanels) {
    ScrTemplate other;
    other.name = "Другой";
    scrTemplates.push_back(other);
    layoutDirty = false;
    // An empty name is refused, then one held by another template. Neither touches a panel, so the
    // layout stays clean until the real rename.
    commit(0, L"");
    EXPECT_EQ(tpl().name, "Шаблон 1");
    commit(0, L"Другой");
    EXPECT_EQ(tpl().name, "Шаблон 1");
    EXPECT_FALSE(layoutDirty);
    commit(0, L"Рост");
    EXPECT_EQ(tpl().name, "Рост");
    EXPECT_EQ(panel->scrName, "Рост");
    EXPECT_TRUE(layoutDirty);
}

TEST_F(ScrSet, DeleteNeedsAnotherTemplateAndMovesThePanels) {
    int cleared = 0;
    scrSignalsClear = [&](Panel&) { ++cleared; };
    draw();
    ASSERT_TRUE(press(L"Удалить"));
    // The only template can't be deleted.
    EXPECT_EQ(scrTemplates.size(), 1u);
    // Two templates of one name and nothing else: deleting would leave none.
    scrTemplates.push_back(tpl());
    draw();
    ASSERT_TRUE(press(L"Удалить"));
    EXPECT_EQ(scrTemplates.size(), 2u);
    ScrTemplate second;
    second.name = "Второй";
    scrTemplates.push_back(second);
    draw();
    ASSERT_TRUE(press(L"Удалить"));
    // Both templates named "Шаблон 1" went with one press, as deletion works by name. The single
    // panel moved once, hence one clearing.
    ASSERT_EQ(scrTemplates.size(), 1u);
    EXPECT_EQ(tpl().name, "Второй");
    EXPECT_EQ(panel->scrName, "Второй");
    EXPECT_EQ(cleared, 1);
    // The window now shows the first remaining template.
    const auto texts = draw();
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"Второй"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), L"Шаблон не выбран"), texts.end());
}

TEST_F(ScrSet, WithoutTemplateOnlyTheTemplateRowShows) {
    // A name no template has, so scrSetTarget() is null and painting stops after the template row
    // and the notice.
    panel->scrName = "нет такого";
    const auto texts = draw();
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"Шаблон не выбран"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), L"Имя шаблона"), texts.end());
    ASSERT_TRUE(press(L"+ Новый"));
    EXPECT_EQ(scrTemplates.back().name, "Шаблон 2");
    EXPECT_EQ(scrTemplates.back().windowMin, 1);   // no template to copy: the defaults
    EXPECT_EQ(panel->scrName, "Шаблон 2");
    draw();
    // The panel shows "Шаблон 2" by now, so this text is found on the other template's button.
    ASSERT_TRUE(press(L"Шаблон 1"));
    EXPECT_EQ(panel->scrName, "Шаблон 1");
    EXPECT_NE(scrSetTarget(), nullptr);
}

// "+ Новый" copies the window's template, commits the field being edited
// into the old one first, and moves the window's panel to the copy with its
// signals emptied.
TEST_F(ScrSet, NewCopiesTheEditedTemplateAndTakesThePanel) {
    int cleared = 0;
    scrSignalsClear = [&](Panel&) { ++cleared; };
    tpl().markets = {0, 12};
    layoutDirty = false;
    draw();
    // The thickness row draws a "2" as well, but further down, and textCall returns the first
    // match.
    ASSERT_TRUE(press(L"2"));   // the threshold field
    scrSetEditText = L"4";
    draw();
    ASSERT_TRUE(press(L"+ Новый"));
    ASSERT_EQ(scrTemplates.size(), 2u);
    // Both templates hold 4: the typed text was committed to the old one before it was copied.
    EXPECT_EQ(scrTemplates[0].thresholdPct, 4);
    EXPECT_EQ(scrTemplates[1].name, "Шаблон 2");
    EXPECT_EQ(scrTemplates[1].thresholdPct, 4);
    EXPECT_EQ(scrTemplates[1].markets, (std::set<std::int32_t>{0, 12}));
    EXPECT_EQ(scrTemplates[1].windowMin, 15);
    EXPECT_EQ(panel->scrName, "Шаблон 2");
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(scrSetField, -1);
}

// Deleting the template of three panels moves all three to the first
// remaining template and empties their signals.
TEST_F(ScrSet, DeleteMovesEveryPanelOfTheTemplate) {
    int cleared = 0;
    scrSignalsClear = [&](Panel&) { ++cleared; };
    ScrTemplate keep;
    keep.name = "Остаётся";
    // Placed in front of "Шаблон 1", so it is the first remaining template after the deletion.
    scrTemplates.insert(scrTemplates.begin(), keep);
    std::vector<Panel*> more;
    for (int i = 0; i < 2; ++i) {
        Panel* p = panelCreate("");
        p->kind = screenerPanel;
        p->scrName = "Шаблон 1";
        more.push_back(p);
    }
    draw();
    ASSERT_TRUE(press(L"Удалить"));
    ASSERT_EQ(scrTemplates.size(), 1u);
    EXPECT_EQ(panel->scrName, "Остаётся");
    for (Panel* p : more) EXPECT_EQ(p->scrName, "Остаётся");
    // The fixture's panel and the two added here, one clearing each.
    EXPECT_EQ(cleared, 3);
    // The registry is global, so the added panels are taken out before the next test.
    for (Panel* p : more) panelRegistry.erase(p->id);
}

TEST_F(ScrSet, TargetIsTheTemplateOfTheWindowsPanelWhileThatPanelLives) {
    ScrTemplate second;
    second.name = "Второй";
    scrTemplates.push_back(second);
    ASSERT_NE(scrSetTarget(), nullptr);
    EXPECT_EQ(scrSetTarget()->name, "Шаблон 1");
    panel->scrName = "Второй";
    ASSERT_NE(scrSetTarget(), nullptr);
    EXPECT_EQ(scrSetTarget()->name, "Второй");
    panel->scrName = "нет такого";
    EXPECT_EQ(scrSetTarget(), nullptr);
    panel->scrName = "Второй";
    // The panel's name is valid again here, so only the missing panel id makes the target null.
    scrSetPanel = 0;
    EXPECT_EQ(scrSetTarget(), nullptr);
    // The window outliving its panel edits nothing.
    scrSetPanel = panel->id;
    panelRegistry.erase(panel->id);
    // The fixture's pointer must not be used once its panel has left the registry.
    panel = nullptr;
    EXPECT_EQ(scrSetTarget(), nullptr);
}

TEST_F(ScrSet, FieldPressCommitsTheEditedOneFirst) {
    draw();
    ASSERT_TRUE(press(L"2"));   // the threshold field
    EXPECT_EQ(scrSetField, 1);
    EXPECT_EQ(scrSetEditText, L"2");
    scrSetEditText = L"3,25";
    // Paints with the threshold still being edited, then the press on another field has to commit
    // it before taking over.
    draw();
    ASSERT_TRUE(press(L"60"));   // the lifetime field
    EXPECT_EQ(tpl().thresholdPct, 3.25);
    EXPECT_EQ(scrSetField, 4);
}

// The platform's calls, except that bitmaps are counted stand-ins of the
// market logo they were made from.
class LogoGfx : public ForwardingGfx {
public:
    std::set<void*> live;
    // A heap int stands for the bitmap, so each logo made has its own address to compare. Without
    // a target nothing is made.
    ID2D1Bitmap* createBitmap(ID2D1RenderTarget* t, const std::uint8_t*, int side) override {
        if (!t) return nullptr;
        void* b = new int(side);
        live.insert(b);
        return static_cast<ID2D1Bitmap*>(b);
    }
    void release(void* p) override {
        // Deletes only pointers made above and still live; others are ignored.
        if (live.erase(p)) delete static_cast<int*>(p);
    }
};

TEST_F(ScrSet, ExchangeChipsCarryTheLogoOfTheOfferedSide) {
    LogoGfx g;
    setGfx(&g);
    int target = 0;
    // Only a non-null address is needed here, since createBitmap above tests the target and
    // doesn't use it.
    win.target = reinterpret_cast<ID2D1RenderTarget*>(&target);
    // The futures side, market 2, stays unconnected, so the logo is asked for through market 3.
    connect(3);    // spot of an exchange: its logo
    connect(22);
    draw();
    std::vector<DrawCall> logos;
    for (const DrawCall& c : rec.calls)
        if (c.kind == DrawCall::Bitmap) logos.push_back(c);
    ASSERT_EQ(logos.size(), 2u);
    // Both chips in the connections row, each logo in its chip's left square.
    const DrawCall* chip = textCall(L"☐S");
    ASSERT_NE(chip, nullptr);
    // A chip's rectangle starts 3 below the top of its row, so this is the row's top.
    const float y = chip->rect.top - 3;
    // The first exchange starts at 176, so its logo spans 180 to 198; the second lies 100 further
    // right, at 280 to 298.
    EXPECT_EQ(logos[0].rect, (RectF{16 + 160 + 4, y + 5, 16 + 160 + 22, y + 23}));
    EXPECT_EQ(logos[1].rect, (RectF{16 + 160 + 100 + 4, y + 5, 16 + 160 + 100 + 22, y + 23}));
    EXPECT_EQ(logos[0].bitmap, exchLogo(win, 2, Grey::No));   // futures and spot share one logo
    EXPECT_NE(logos[1].bitmap, logos[0].bitmap);
    // Without a surface no logo is made; the chips still draw.
    win.target = nullptr;
    draw();
    EXPECT_TRUE(std::none_of(rec.calls.begin(), rec.calls.end(), [](const DrawCall& c) { return c.kind == DrawCall::Bitmap; }));
    EXPECT_NE(textCall(L"☐S"), nullptr);
    validateLogoCache(win);
    setGfx(nullptr);
}

}  // namespace
