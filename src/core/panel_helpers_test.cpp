/*
 * Checks the panel helpers against real view objects, with a fake tick and a fake text measure
 * where the caret code needs them. Several tests fill program-wide state (editState, scrTemplates,
 * finView, the update offer) and put it back at the end. They use EXPECT rather than ASSERT, so a
 * failed check still reaches that cleanup.
 */
#include "core/panel_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/win.h"
#include "core/step_timer.h"
#include "core/win_utils.h"
#include "features/deals/deals_view.h"
#include "features/fin/fin_view.h"
#include "features/screener/scr_template.h"
#include "settings/themes_card.h"
#include "ui/edit_state.h"

namespace {
// The caller owns the node; it ends in a tab slot or in shown and goes through freeLayout.
LayoutNode* leaf(int id) {
    auto* n = new LayoutNode;
    n->panelIds = {id};
    return n;
}
}  // namespace

TEST(SwitchTab, IgnoresBadOrSameTabAndRoundTrips) {
    Win w;
    LayoutNode* t0 = leaf(0);
    LayoutNode* t1 = leaf(1);
    LayoutNode* t2 = new LayoutNode{{}, leaf(20), leaf(21)};
    w.tabs = {nullptr, t1, t2};
    w.shown = t0;
    w.activeTab = 0;
    w.dealTabs = {1, 2};
    // The current tab, a negative index and the first index past the three slots must all leave
    // the window as it was.
    for (int n : {0, -1, 3}) {
        w.switchTab(n);
        EXPECT_EQ(w.shown, t0) << n;
        EXPECT_EQ(w.activeTab, 0);
    }
    w.switchTab(2);
    EXPECT_EQ(w.shown, t2);
    EXPECT_EQ(w.tabs[0], t0);
    EXPECT_EQ(w.tabs[2], nullptr);
    // Only the mark of the opened tab goes; tab 1 keeps its own.
    EXPECT_EQ(w.dealTabs, (std::set<int>{1}));
    w.switchTab(0);
    EXPECT_EQ(w.shown, t0);
    EXPECT_EQ(w.tabs[2], t2);
    // Slot 0 is the active one and should be null here, so this plants the stray tree that the
    // next switch must free before parking t0.
    EXPECT_EQ(w.activeTab, 0);
    // A tree left in the active slot is freed, not leaked (ASan checks).
    w.tabs[0] = leaf(99);
    w.switchTab(1);
    EXPECT_EQ(w.shown, t1);
    EXPECT_EQ(w.tabs[0], t0);
    // By now t1 is shown and slot 1 is null, so the loop and the next call free each remaining
    // tree once.
    for (auto* t : w.tabs) freeLayout(t);
    freeLayout(w.shown);
    freeLayout(nullptr);
}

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

// "abc" reads as 0 and "7x" as 7, since parsing stops at the first character that does not fit.
TEST(PanelInputNumber, Cases) {
    struct Case {
        const wchar_t* text;
        double want;
    } cases[] = {{L"1,5", 1.5}, {L"2.25", 2.25}, {L"abc", 0}, {L"-3", -3}, {L"7x", 7}, {L"1,000", 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(panelInputNumber(c.text), c.want);
    // NaN equals nothing, itself included, so it can't sit in the table.
    EXPECT_TRUE(std::isnan(panelInputNumber(L"")));
}

namespace {
// Fixed 10 units per character put the caret boundaries at 0, 10, 20 and so on, whatever fonts the
// machine has.
float tenPerChar(const TextFormat*, const std::wstring& s) { return 10.0f * static_cast<float>(s.size()); }
}  // namespace

TEST(FieldCaretAt, PlacesCaretOnlyOnAFreshFocusedField) {
    std::uint64_t now = 50000;
    // The hook holds a reference to the local now, so it must be reset before the test returns.
    diagHooks().tickMs = [&] { return now; };
    textMeasureHook = tenPerChar;
    std::wstring text = L"abcdef";
    int owner = 0, other = 0;
    editState = EditState{};
    EXPECT_FALSE(fieldCaretAt(nullptr, 30));  // nothing focused
    editState.focused = true;
    editState.text = &text;
    editState.owner = &owner;
    editState.left = 100;
    editState.scroll = 20;
    // 1499 ms is the oldest draw still accepted; the check at 1500 below must fail.
    editState.drawnMs = now - 1499;
    EXPECT_TRUE(fieldCaretAt(&owner, 114));   // 20 + 14 = 34 -> boundary 3
    EXPECT_EQ(editState.caret, 3);
    // A foreign owner is refused and the caret stays where the last accepted click put it.
    EXPECT_FALSE(fieldCaretAt(&other, 150));
    EXPECT_EQ(editState.caret, 3);
    // 20 + (200 - 100) = 120 lies beyond the text's width of 60, so the caret stops at 6, after
    // the last character.
    EXPECT_TRUE(fieldCaretAt(nullptr, 200));  // past the end
    EXPECT_EQ(editState.caret, 6);
    editState.drawnMs = now - 1500;
    EXPECT_FALSE(fieldCaretAt(nullptr, 100));
    EXPECT_EQ(editState.caret, 6);
    textMeasureHook = nullptr;
    editState = EditState{};
    diagHooks() = DiagHooks{};
}

// Names match exactly, case included: "verdana" gets the general factor.
TEST(FontWidthFactor, ExactFaceNames) {
    EXPECT_FLOAT_EQ(fontWidthFactor(L"Verdana"), 0.64f);
    EXPECT_FLOAT_EQ(fontWidthFactor(L"Consolas"), 0.55f);
    EXPECT_FLOAT_EQ(fontWidthFactor(L"verdana"), 0.56f);
    EXPECT_FLOAT_EQ(fontWidthFactor(L"Segoe UI"), 0.56f);
    EXPECT_FLOAT_EQ(fontWidthFactor(), 0.64f);  // the interface starts with Verdana
}

// The three templates cover direction 1, direction 2 and the two-way mark for other values. An
// unknown name must give the fallback text instead of a label.
TEST(ScrTemplateLabel, Forms) {
    scrTemplates = {{"rise", 1, 2.5, 15}, {"both", 0, 3, 60}, {"fall", 2, 0.25, 5}};
    Panel p;
    p.scrTemplate = "rise";
    p.scrRunning = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин");
    p.scrRunning = false;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м ·стоп");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин  (остановлен)");
    p.scrTemplate = "both";
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑↓ 3.0% за 60 мин  (остановлен)");
    p.scrTemplate = "fall";
    p.scrRunning = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↓ 0.25%/5м");
    p.scrTemplate = "deleted";
    EXPECT_EQ(scrTemplateLabel(p, true), L"шаблон не найден");
    scrTemplates.clear();
}

// Each field is dirtied before its handler runs, so a handler that skipped one would be caught.
TEST(ClickHandlers, ResetTheirWindowState) {
    dealsView.filter = L"BTC";
    dealsView.scroll = 120;
    dealsFilterClear();
    EXPECT_TRUE(dealsView.filter.empty());
    EXPECT_EQ(dealsView.scroll, 0);

    themesCard.naming = true;
    themesCard.newName = L"Моя";
    themeNameCancel();
    EXPECT_FALSE(themesCard.naming);
    EXPECT_TRUE(themesCard.newName.empty());

    finView.scroll = 50;
    finView.editField = 2;
    finView.editText = L"12";
    finTabSelect(3);
    EXPECT_EQ(finView.tab, 3);
    EXPECT_EQ(finView.scroll, 0);
    EXPECT_EQ(finView.editField, -1);
    EXPECT_TRUE(finView.editText.empty());
    // finTabSelect has just cleared the edit, so it is set again to show that choosing a day
    // clears it too.
    finView.editField = 1;
    finDaySelect("2025-03-07");
    EXPECT_EQ(finView.dayKey, "2025-03-07");
    EXPECT_EQ(finView.editField, -1);
    finView.editText = L"x";
    finDayClose();
    EXPECT_TRUE(finView.dayKey.empty());
    EXPECT_TRUE(finView.editText.empty());
    finView = FinView{};
}

TEST(FlatLine, TabsAndLineBreaksBecomeBlanks) {
    EXPECT_EQ(flatLine("a\tb\r\nc"), "a b  c");
    EXPECT_EQ(flatLine("без изменений"), "без изменений");
}

// States 2 and 6 lie just outside the accepted range. 100 is short for 10000, only 99 ahead, so it
// is raised to 1; 99 becomes 9900, below the current 9901, so it gives 0.
TEST(UpdateLead, Cases) {
    struct Case {
        int state, code, want;
    } cases[] = {{3, 10100, 1}, {4, 10301, 4}, {5, 100, 1}, {3, 9902, 1}, {3, 9901, 0}, {3, 9800, 0},
                 {2, 10301, 0}, {6, 10301, 0}, {3, 102, 2}, {3, 99, 0}};
    for (const auto& c : cases) {
        setUpdateOffer({c.state, c.code});
        EXPECT_EQ(updateLead(), c.want) << c.state << " " << c.code;
    }
    setUpdateOffer({});
}
