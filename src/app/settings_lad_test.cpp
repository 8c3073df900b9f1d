/*
 * Tests the page from the outside: it is painted on a recording canvas, found again by its drawn
 * texts, and pressed at points worked out from their rectangles. Results are read back from the
 * drawing, from the working copy and the applied store, and in places from the saved file and the
 * journal. Much of the state is global, so the fixture resets it before a test and cleans up after
 * it. Values put into ladApplied reach the page only when the dialog is begun again, so tests fill
 * the store first and then call openCoin.
 */
#include "app/settings_lad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "app/settings_conns.h"
#include "app/settings_frame.h"
#include "app/settings_page_rig.h"
#include "app/windows.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/journal.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/set_field.h"
#include "settings/settings_pages.h"
#include "settings/settings_shell.h"
#include "settings_state.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

// Scope keys in the form the saved file uses at the start of its lines; "*" is the scope of all
// connections.
const std::string coin = "BNF:BTCUSDT", conn = "ex:0";

// Stands in for the system dialogs: it records each question with its caption and gives a preset
// answer, which is No unless a test changes it.
class AskingShell : public SettingsShell {
public:
    std::vector<std::wstring> questions, captions;
    bool answer = false;
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return {}; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&, const std::wstring&) override {
        return {};
    }
    // Goes through askYesNoAs, so both kinds of question land in the same lists and their indexes
    // match.
    bool askYesNo(void* owner, const std::wstring& q) override { return askYesNoAs(owner, q, questionCaption); }
    bool askYesNoAs(void*, const std::wstring& q, const std::wstring& caption) override {
        questions.push_back(q);
        captions.push_back(caption);
        return answer;
    }
    void restartProgram() override {}
};

// The ladder-settings window of one coin of BNF, painted by the settings
// frame on the recording canvas and pressed through connsClick at what it
// drew. The window is tall enough for every card to be pressed unscrolled.
class LadSettingsPage : public ::testing::Test, protected SettingsPageRig {
protected:
    SettingsStateGuard state;
    AskingShell shell;
    // Copied when the fixture is constructed, before SetUp overwrites the global, so TearDown can
    // put it back.
    SettingsPages savedPages = settingsPages;

    void SetUp() override {
        // The text formats outlive a single test, so they are made only when none exist yet.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        setSettingsShell(&shell);
        w.page = 6;
        w.clientRect = {0, 0, 844, 1500};
        settingsPages = SettingsPages{};
        settingsPages.page = 6;
        setField = SetField{};
        ladApplied.clear();
        // Has to follow the clearing of ladApplied, from which the dialog takes its working copy.
        openCoin();
    }
    void TearDown() override {
        settingsPages = savedPages;
        // Drops the open field without committing it, so a test that ends while typing leaves
        // nothing for the next one.
        fieldDrop();
        ladDlg = LadDlgState{};
        ladWork.clear();
        ladBaseline.clear();
        // The flags belong to a global model, and a test that turned one on would otherwise change
        // the fast-model card of later tests.
        for (auto& f : fastModel().ordersOk) f = false;
    }
    // Opens the dialog on the coin with nothing edited. A test calls it again after changing
    // ladApplied, to work on a copy that has the new values.
    static void openCoin() {
        ladDlg = LadDlgState{};
        ladDlg.level = 0;
        ladDlg.market = 0;
        ladDlg.coinScope = coin;
        ladDlg.connScope = conn;
        ladDlg.marketName = L"Binance: Futures";
        ladDlg.pairText = L"BTC/USDT";
        ladDlgBegin();
    }
    // A row's label is drawn up to right - 150: the field is 10 px past it,
    // the "↺" 120 px past that.
    const DrawCall* label(const std::wstring& text, int n = 0) const { return drawn(text, n); }
    // Finds the field's text by position: 1 px below the label's top and 18 px past its right end,
    // which is the 10 px to the field and 8 px inside it. This fits number rows only, since a
    // choice row's label ends elsewhere.
    std::wstring fieldText(const std::wstring& row, int n = 0) const {
        const DrawCall* l = label(row, n);
        if (!l) return L"(no row)";
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.rect.top == l->rect.top + 1 && c.rect.left == l->rect.right + 18)
                return c.text;
        return L"(no field)";
    }
    // Compares the whole text, so the longer "↺ как у подключения" of the volumes does not count.
    bool ownMark(const std::wstring& row, int n = 0) const {
        const DrawCall* l = label(row, n);
        if (!l) return false;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == L"↺" && c.rect.top == l->rect.top + 1) return true;
        return false;
    }
    // Recognises the bar by its shape, 4 px wide and from 4 to 24 px below the row's top, so these
    // numbers must follow ladScopeMark.
    bool blueMark(const std::wstring& row, int n = 0) const {
        const DrawCall* l = label(row, n);
        if (!l) return false;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Fill && c.rect.top == l->rect.top + 4 && c.rect.bottom == l->rect.top + 24 &&
                c.rect.right - c.rect.left == 4)
                return true;
        return false;
    }
    // Opens the row's field with a press, replaces its text directly, and commits by pressing an
    // empty spot. A failed ASSERT here leaves only this helper; the test itself goes on.
    void typeInto(const std::wstring& row, const std::wstring& text, int n = 0) {
        const DrawCall* l = label(row, n);
        ASSERT_NE(l, nullptr);
        // The label ends at right - 150, so this is right - 90, inside the field that spans right
        // - 140 to right - 36.
        pressAt(l->rect.right + 60, l->rect.top + 14);
        ASSERT_GE(setField.id, fieldId::ladKey);
        setField.text = text;
        pressAt(w.clientRect.right - 6, 40);   // no control there: the field commits
        ASSERT_EQ(setField.id, 0);
    }
    void pressOwnMark(const std::wstring& row, int n = 0) {
        const DrawCall* l = label(row, n);
        ASSERT_NE(l, nullptr);
        // Gives right - 16, the middle of the "↺" button.
        pressAt(l->rect.right + 150 - 16, l->rect.top + 14);
    }
    // Pending writes are finished first; otherwise the file could still hold its earlier contents.
    std::string ladcfgFile() {
        flushFileWrites();
        return state.file("ladcfg.txt");
    }
    // Asks whether the scope holds the key itself in the working copy; an inherited value does not
    // count.
    static bool has(const std::string& scope, const char* key) { return ladKeySet(scope, key); }
};

}  // namespace

TEST_F(LadSettingsPage, ShownValuesAreOwnOrInheritedAndOwnOnesOfferTheirRemoval) {
    // Manual fill, without which the rows for the big volumes are not drawn.
    ladApplied["*"]["fillMode"] = 2;
    ladApplied["*"]["bigUsd"] = 3000;
    ladApplied[conn]["slPct"] = 2;
    ladApplied[coin]["slPct"] = 2;   // the same as the connection's, yet the coin's own
    openCoin();
    paint();
    EXPECT_TRUE(shows(L"Binance: Futures  ·  BTC/USDT"));
    EXPECT_EQ(fieldText(L"Крупный объём, $"), L"3000 $");        // from all connections
    EXPECT_FALSE(ownMark(L"Крупный объём, $"));
    EXPECT_EQ(fieldText(L"Крупный объём 2, $"), L"2000 $");      // the default
    EXPECT_EQ(fieldText(L"Заброс стопа, %"), L"1.95 %");
    EXPECT_EQ(fieldText(L"Стоп-лосс, % от входа (0 — нет)"), L"2 %");
    EXPECT_TRUE(ownMark(L"Стоп-лосс, % от входа (0 — нет)"));
    EXPECT_FALSE(blueMark(L"Стоп-лосс, % от входа (0 — нет)"));
    EXPECT_FALSE(shows(L"есть не применённые изменения (отмечены синим)"));
    // Coin and connection both hold 2, so the number stays the same after the removal. Only the
    // vanished "↺" and the new blue mark show that the value is now inherited.
    pressOwnMark(L"Стоп-лосс, % от входа (0 — нет)");
    EXPECT_FALSE(has(coin, "slPct"));
    EXPECT_EQ(fieldText(L"Стоп-лосс, % от входа (0 — нет)"), L"2 %");   // now the connection's
    EXPECT_FALSE(ownMark(L"Стоп-лосс, % от входа (0 — нет)"));
    EXPECT_TRUE(blueMark(L"Стоп-лосс, % от входа (0 — нет)"));
    EXPECT_TRUE(shows(L"есть не применённые изменения (отмечены синим)"));
    press(L"Применить");
    // The removal reaches the applied store only with "Применить", and the blue mark goes with it.
    EXPECT_FALSE(ladKeyApplied(coin, "slPct"));
    EXPECT_FALSE(blueMark(L"Стоп-лосс, % от входа (0 — нет)"));
    const auto texts = state.journalTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Настройки стакана применены"), texts.end());
    // A field of a row whose value is the default opens with it.
    const DrawCall* l = label(L"Заброс стопа, %");
    ASSERT_NE(l, nullptr);
    pressAt(l->rect.right + 60, l->rect.top + 14);
    // The field opens with the bare number; the unit belongs to the row's display.
    EXPECT_EQ(setField.text, L"1.95");
}

// Types a series of texts into one row over an inherited 4 and checks what is stored and what is
// shown after each.
TEST_F(LadSettingsPage, TypedNumbers) {
    ladApplied[conn]["slPct"] = 4;
    openCoin();
    paint();
    const std::wstring row = L"Стоп-лосс, % от входа (0 — нет)";
    struct Case {
        const wchar_t* typed;
        bool own;
        double stored;
        const wchar_t* shown;
    };
    // The cases build on one another: the refused "abc" keeps the 7 typed just before it, so their
    // order matters. A decimal comma is accepted, and a negative number is stored as 0.
    const Case cases[] = {
        {L"1,5", true, 1.5, L"1.5 %"},
        {L"-3", true, 0, L"0 %"},
        {L"  ", false, 0, L"4 %"},      // emptied: the connection's again
        {L"7", true, 7, L"7 %"},
        {L"abc", true, 7, L"7 %"},      // refused: the value stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.typed));
        typeInto(row, c.typed);
        EXPECT_EQ(has(coin, "slPct"), c.own);
        // The stored number is compared only where the coin should own one; the fallback -1 would
        // give away a missing key.
        if (c.own) EXPECT_EQ(ladDlgValue(coin, "slPct", -1), c.stored);
        EXPECT_EQ(fieldText(row), c.shown);
    }
    const auto texts = state.journalTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Это не число — оставлено прежнее значение"), texts.end());
    EXPECT_TRUE(ladDlg.dirty);
}

// Edits the same key in two scopes and switches between them, to show that both edits wait side by
// side until applied or cancelled.
TEST_F(LadSettingsPage, ScopesKeepTheirChangesUntilApplyOrCancel) {
    ladApplied["*"]["fillMode"] = 2;
    openCoin();
    paint();
    typeInto(L"Крупный объём, $", L"5000");
    press(L"Все подключения");
    EXPECT_EQ(ladDlg.level, 2);
    EXPECT_TRUE(shows(L"Все подключения"));
    // Values are inherited from wider to narrower scopes only, so the coin's 5000 does not show
    // here and the default does.
    EXPECT_EQ(fieldText(L"Крупный объём, $"), L"1000 $");
    typeInto(L"Крупный объём, $", L"3000");
    EXPECT_FALSE(ownMark(L"Крупный объём, $"));   // no "↺" on all connections
    press(L"Эта монета");
    // The coin's own value wins over the 3000 just typed for all connections.
    EXPECT_EQ(fieldText(L"Крупный объём, $"), L"5000 $");
    EXPECT_TRUE(ownMark(L"Крупный объём, $"));
    const std::string before = ladcfgFile();
    // One press applies the edits of both scopes, though only the coin is in view.
    press(L"Применить");
    const std::string after = ladcfgFile();
    EXPECT_NE(after.find("* bigUsd 3000\r\n"), std::string::npos) << after;
    EXPECT_NE(after.find(coin + " bigUsd 5000\r\n"), std::string::npos) << after;
    EXPECT_FALSE(ladDlg.dirty);
    // "Отмена" drops every unapplied change, of every scope; nothing is written.
    typeInto(L"Крупный объём, $", L"7000");
    press(L"Все подключения");
    typeInto(L"Крупный объём, $", L"8000");
    press(L"Отмена");
    EXPECT_FALSE(ladDlg.dirty);
    // Back to the applied 3000, not to the default 1000: cancelling returns to the last applied
    // state.
    EXPECT_EQ(fieldText(L"Крупный объём, $"), L"3000 $");
    EXPECT_EQ(ladcfgFile(), after);
    (void)before;
}

// Goes through the reset of a coin, first refused and then confirmed, and after that the reset of
// all connections.
TEST_F(LadSettingsPage, ResetAsksUnderItsCaptionAndRemovesOwnValues) {
    ladApplied[coin]["slPct"] = 3;
    ladApplied[coin]["notify1"] = 1;
    ladApplied["*"]["slPct"] = 9;
    openCoin();
    paint();
    press(L"Сбросить");
    ASSERT_EQ(shell.captions.size(), 1u);
    EXPECT_EQ(shell.captions[0], L"Стакан");
    EXPECT_EQ(shell.questions[0], L"Убрать свои значения монеты? Стакан возьмёт значения подключения.");
    EXPECT_TRUE(has(coin, "slPct"));   // No changes nothing
    EXPECT_FALSE(ladDlg.dirty);
    shell.answer = true;
    press(L"Сбросить");
    EXPECT_FALSE(has(coin, "slPct"));
    EXPECT_FALSE(has(coin, "notify1"));
    // With the coin's 3 gone, and nothing set for the connection, the 9 of all connections shows
    // through.
    EXPECT_EQ(fieldText(L"Стоп-лосс, % от входа (0 — нет)"), L"9 %");
    EXPECT_TRUE(ladDlg.dirty);
    // The reset changes the working copy only, like any other edit.
    EXPECT_TRUE(ladKeyApplied(coin, "slPct"));   // until "Применить"
    // All connections: back to the defaults, the shared stop values reset.
    press(L"Все подключения");
    // Set without the page, to give the reset something to undo: they return to 0 and 0.75, while
    // _stopKeep is checked at its default.
    ladDlgSet("*", "_stopPct", 2.5);
    ladDlgSet("*", "_dust", 3);
    press(L"Сбросить");
    EXPECT_EQ(shell.questions.back(), L"Вернуть настройки «Все подключения» к стандартным?");
    EXPECT_FALSE(has("*", "slPct"));
    EXPECT_EQ(ladDlgValue("*", "_stopPct", -1), 0);
    EXPECT_EQ(ladDlgValue("*", "_stopKeep", -1), 0);
    EXPECT_EQ(ladDlgValue("*", "_dust", -1), 0.75);
    // Checked after both resets, so neither the coin's nor the one for all connections takes the
    // volumes away.
    EXPECT_TRUE(has(coin, "_v0"));   // the coins' working volumes stay
}

// Follows the rows that come and go with the fill modes, then the cards that come and go with the
// scope.
TEST_F(LadSettingsPage, FillModeRowsAndCardsByScope) {
    paint();
    // Counts how many of the given rows are drawn, so 0 means none of them and the size of the
    // list means all.
    const auto visible = [this](std::initializer_list<const wchar_t*> rows) {
        int n = 0;
        for (const wchar_t* r : rows) n += shows(r);
        return n;
    };
    EXPECT_EQ(visible({L"Крупных заявок", L"Коэффициент", L"Полная строка, $", L"Крупный объём, $"}), 0);
    press(L"Авто 2");
    EXPECT_EQ(visible({L"Крупных заявок", L"Коэффициент"}), 2);
    EXPECT_EQ(visible({L"Полная строка, $", L"Крупный объём, $", L"Крупный объём 2, $"}), 0);
    press(L"Ручной");   // the first "Ручной": the book's
    EXPECT_EQ(visible({L"Полная строка, $", L"Крупный объём, $", L"Крупный объём 2, $"}), 3);
    EXPECT_EQ(visible({L"Крупных заявок"}), 0);
    EXPECT_FALSE(shows(L"Полный кластер, $"));
    // The index counts equal texts in drawing order from 0; the book card is drawn before the
    // clusters, so theirs is the second.
    press(L"Ручной", 1);   // the clusters'
    EXPECT_TRUE(shows(L"Полный кластер, $"));
    // Cards by scope: volumes for a coin and a connection, the fast model for
    // a connection, the stops on the exchange for all connections.
    EXPECT_TRUE(shows(L"Объёмы"));
    EXPECT_FALSE(shows(L"Быстрая модель"));
    EXPECT_FALSE(shows(L"Торговля"));
    press(L"Подключение: Binance: Futures");
    EXPECT_TRUE(shows(L"Подключение: Binance: Futures"));
    EXPECT_TRUE(shows(L"Быстрая модель"));
    EXPECT_TRUE(shows(L"Нет у этой биржи — заявки и позиция опросом"));
    EXPECT_FALSE(shows(L"Заявки и позиция по сокету биржи"));
    // The flag changes without a press, so the page has to be painted again before the other row
    // can be seen.
    fastModel().ordersOk[0] = true;
    paint();
    EXPECT_TRUE(shows(L"Заявки и позиция по сокету биржи"));
    press(L"Все подключения");
    EXPECT_FALSE(shows(L"Объёмы"));
    EXPECT_TRUE(shows(L"Торговля"));
    EXPECT_TRUE(shows(L"рынком"));
    // 120 steps of 0.1 would come to 12, so ending at exactly 10 proves the upper limit.
    for (int i = 0; i < 120; ++i) connsClick(w, drawn(L"+")->rect.left + 5, drawn(L"+")->rect.top + 5);
    EXPECT_EQ(ladDlgValue("*", "_stopPct", -1), 10);
    paint();
    EXPECT_TRUE(shows(L"10.0 %"));
}

// Checks both sides of the 700 px limit, one pixel apart.
TEST_F(LadSettingsPage, NarrowWindowStacksEveryCard) {
    const auto titleLeft = [this](const wchar_t* title) {
        const DrawCall* c = drawn(title);
        return c ? c->rect.left : -1.0f;
    };
    // The 16 and 12 px are the margins left and right of the page, so the number between them is
    // the page's own width.
    w.clientRect = {0, 0, 16 + 699 + 12, 2400};   // 699 px between the page's edges
    paint();
    EXPECT_EQ(titleLeft(L"Стакан"), titleLeft(L"Стоп и тейк"));
    // In one column the book card follows the last card of the left group, so it must lie below
    // it.
    EXPECT_GT(drawn(L"Стакан")->rect.top, drawn(L"Средняя цена (кнопка внизу стакана)")->rect.top);
    w.clientRect = {0, 0, 16 + 700 + 12, 2400};
    paint();
    EXPECT_GT(titleLeft(L"Стакан"), titleLeft(L"Стоп и тейк"));
}

TEST_F(LadSettingsPage, OpenedWithNoScopeEditsAllConnections) {
    ladApplied["*"]["slPct"] = 1;
    ladDlg = LadDlgState{};   // level 0 without a coin or a connection
    // With the working copy emptied as well, the 1 read below can only have come from the page
    // beginning the dialog by itself.
    ladWork.clear();
    paint();
    EXPECT_EQ(ladDlg.level, 2);
    EXPECT_EQ(ladDlgValue("*", "slPct", -1), 1);   // a fresh working copy
    EXPECT_TRUE(shows(L"Все подключения"));
    // Without a coin there is no scope to return to, so its button must be missing.
    EXPECT_FALSE(shows(L"Эта монета"));
}

// Works on the volume fields, which have no labels to be found by, so their places are calculated
// from the card's title.
TEST_F(LadSettingsPage, WorkingVolumes) {
    paint();
    ASSERT_TRUE(shows(L"авто"));   // the lowest volume is the exchange's minimum
    // Each volume field is a fifth of the card: the second one.
    const DrawCall* title = drawn(L"Объёмы");
    ASSERT_NE(title, nullptr);
    // Gets the card's edges back from the title: it starts 12 px in and ends 30 px before the
    // right edge, and the rows begin 32 px below the card's top.
    const float x = title->rect.left - 12, right = title->rect.right + 30, top = title->rect.top - 4 + 32;
    // The same division as in volumesCard. A card 402 px wide gives (402 - 48) / 5 = 70.8 px for a
    // field.
    const float width = (right - x - 24 - 24) / 5;
    const float second = x + 12 + width + 6 + width / 2;
    pressAt(second, top + 14);
    ASSERT_EQ(setField.id, fieldId::workVol + 1);
    setField.text = L"0";
    pressAt(w.clientRect.right - 6, 40);
    EXPECT_FALSE(ladDlg.dirty);   // 0 changes nothing
    pressAt(second, top + 14);
    setField.text = L"250";
    pressAt(w.clientRect.right - 6, 40);
    EXPECT_EQ(ladDlgValue(coin, "_v1", -1), 250);
    // Typing one volume also turns on ownVols, the key the button for going back depends on.
    EXPECT_EQ(ladDlgValue(coin, "ownVols", -1), 1);
    EXPECT_TRUE(shows(L"↺ как у подключения"));
    press(L"↺ как у подключения");
    EXPECT_FALSE(has(coin, "ownVols"));
    // The two fallbacks differ on purpose: if the key were missing in both scopes, -1 and -2 would
    // still fail the comparison.
    EXPECT_EQ(ladDlgValue(coin, "_v1", -1), ladDlgValue(conn, "_v1", -2));
}

TEST_F(LadSettingsPage, TheWholePageScrollsIntoView) {
    // Too low for all the cards, so the page has to scroll; the content ends 12 px above the
    // window's bottom, at 629.
    w.clientRect = {0, 0, 844, 641};
    paint();
    float lowest = 0;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Text) lowest = std::max(lowest, c.rect.bottom);
    // Every text, the last card's note too, comes within the content's
    // bottom (629) once scrolled to the end.
    EXPECT_GE(settingsPages.scrollMax, lowest - 629);
}

// What a hostile ladcfg.txt can leave in the store: lines it cannot read are
// reported and skipped; huge, negative and fractional values of the choices
// select nothing or their nearest option, and the page still draws.
TEST_F(LadSettingsPage, HostileStoredValuesStillDraw) {
    const std::string text =
        "* fillMode 1e300\r\n"
        "* clMin -7\r\n"
        "* slPct 1e308\r\n"
        "* ruler 1.6\r\n"
        "BNF:BTCUSDT dyn -1e12\r\n"
        "garbage\r\n"
        "* rngMax nan\r\n"
        "* \xFF\xFE 1\r\n";
    const std::vector<std::size_t> bad = ladcfgParse(text, ladApplied);
    // Lines are counted from 1: the word without a value and the NaN are refused. The last line,
    // whose key is not valid text, is still taken as a key with a value.
    EXPECT_EQ(bad, (std::vector<std::size_t>{6, 7}));
    openCoin();
    paint();
    EXPECT_EQ(fieldText(L"Стоп-лосс, % от входа (0 — нет)"), L"1e+308 %");
    // 1e300 is limited to 1000000, which is neither mode 1 nor mode 2, so the book card draws
    // without the extra rows.
    EXPECT_FALSE(shows(L"Крупных заявок"));
    EXPECT_FALSE(shows(L"Полная строка, $"));
    // An option is selected when it is filled in the accent colour.
    const auto selected = [this](const std::wstring& text, int n = 0) {
        const DrawCall* t = drawn(text, n);
        if (!t) return false;
        // Relies on the order of drawing: the call recorded just before an option's text is its
        // background.
        const DrawCall& fill = *(t - 1);
        return fill.kind == DrawCall::FillRound && fill.rect == t->rect && fill.colour == colorF(th::accent.rgb, 1);
    };
    EXPECT_TRUE(selected(L"$"));             // 1.6 rounds to the third ruler
    EXPECT_FALSE(selected(L"% и $"));
    // Both 1e300 and -1e12 end up at the limits of chosen(), far from any option, so neither group
    // has a selection.
    for (const wchar_t* none : {L"Авто 1", L"Авто 2", L"Fix", L"Dyn", L"F", L"L"})
        EXPECT_FALSE(selected(none)) << toUtf8(none);
    // The stored -7 is a whole number but not one of the seven periods.
    for (int m : {1, 5, 15, 30, 60, 240, 1440}) EXPECT_FALSE(selected(periodLabel(m))) << m;
    EXPECT_FALSE(selected(L"Ручной"));
    EXPECT_TRUE(selected(L"Авто"));          // the clusters' fill: no value, the default
}
