/*
 * Backs click handlers and texts of the panel windows. The handlers and the caret code work on
 * shared view objects (dealsView, themesCard, finView, editState), while the label, number and
 * text functions compute from their arguments or a looked-up template. Layout trees are owned
 * through raw pointers: the tree on screen sits in shown, and the others wait in their tab slots.
 */
#include "core/panel_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>

#include "app/win.h"
#include "core/step_timer.h"
#include "core/win_utils.h"
#include "features/deals/deals_view.h"
#include "features/fin/fin_view.h"
#include "features/screener/scr_template.h"
#include "settings/themes_card.h"
#include "ui/edit_state.h"

void freeLayout(LayoutNode* node) {
    if (!node) return;
    freeLayout(node->a);
    freeLayout(node->b);
    delete node;
}

// The active tab's tree is parked in its slot and the new one taken out, so a tree has one owner
// at a time. A bad index or the current tab changes nothing, dealTabs included.
void Win::switchTab(int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= tabs.size() || n == activeTab) return;
    if (activeTab >= 0 && static_cast<std::size_t>(activeTab) < tabs.size()) {
        freeLayout(tabs[activeTab]);   // a tree left in the slot would leak
        tabs[activeTab] = shown;
    } else {
        // With no valid active tab there is no slot to park the shown tree in, so it is freed.
        freeLayout(shown);
    }
    shown = tabs[n];
    tabs[n] = nullptr;
    activeTab = n;
    dealTabs.erase(n);
}

// Written out by hand, so a field added to PanelInput must be added here too or a move drops it.
PanelInput& PanelInput::operator=(PanelInput&& o) noexcept {
    kind = o.kind;
    win = o.win;
    panel = o.panel;
    side = o.side;
    price = o.price;
    typed = std::move(o.typed);
    hint = std::move(o.hint);
    title = std::move(o.title);
    unit = std::move(o.unit);
    extra = std::move(o.extra);
    // A moved-from std::wstring is only "valid but unspecified": make it empty.
    o.typed.clear();
    o.hint.clear();
    o.title.clear();
    o.unit.clear();
    o.extra.clear();
    return *this;
}

// Either decimal mark works: "1,5" gives 1.5, and "1,000" gives 1, not a thousand. Empty input
// gives NaN, but text with no leading number gives 0.
double panelInputNumber(const std::wstring& typed) {
    if (typed.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::wstring t = typed;
    for (auto& c : t)
        if (c == L',') c = L'.';
    return std::wcstod(t.c_str(), nullptr);
}

bool fieldCaretAt(const void* owner, float x) {
    EditState& e = editState;
    if (!e.focused || !e.text) return false;
    if (diagTickMs() - e.drawnMs >= 1500) return false;
    if (owner && owner != e.owner) return false;
    // Mouse x becomes a distance from the start of the text: left 100, scroll 20 and x 114 give
    // 34.
    const float inText = e.scroll + (x - e.left);
    // One bullet per character, so a caret index in the masked text is also valid in the real one.
    const std::wstring measured = e.password ? std::wstring(e.text->size(), wchar_t(0x2022)) : *e.text;
    e.caret = caretAtX(e.format, measured, inText);
    return true;
}

float fontWidthFactor(const std::wstring& face) {
    if (face == L"Verdana") return 0.64f;
    if (face == L"Consolas") return 0.55f;
    return 0.56f;
}

float fontWidthFactor() {
    extern std::wstring uiFontFace;
    return fontWidthFactor(uiFontFace);
}

std::wstring scrTemplateLabel(const Panel& panel, bool compact) {
    const ScrTemplate* t = scrTemplate(panel.scrTemplate);
    if (!t) return L"шаблон не найден";
    const wchar_t* mark = t->direction == 1 ? L"↑" : t->direction == 2 ? L"↓" : L"↑↓";
    const wchar_t* suffix = panel.scrRunning ? L"" : compact ? L" ·стоп" : L"  (остановлен)";
    // Numbers through the narrow printf: "C"-locale texts in both builds.
    char pct[48], mins[16];
    // The short form drops trailing zeros (3 gives "3"), the long one keeps one decimal ("3.0").
    std::snprintf(pct, sizeof pct, compact ? "%g" : "%.1f", t->thresholdPct);
    std::snprintf(mins, sizeof mins, "%d", t->windowMin);
    const std::wstring p(pct, pct + std::strlen(pct)), m(mins, mins + std::strlen(mins));
    std::wstring s = std::wstring(mark) + L" " + p + (compact ? L"%/" + m + L"м" : L"% за " + m + L" мин");
    return s + suffix;
}

void dealsFilterClear() {
    dealsView.filter.clear();
    dealsView.scroll = 0;
}

void themeNameCancel() {
    themesCard.newName.clear();
    themesCard.naming = false;
}

// A half-typed edit is dropped with the tab change; -1 means no field is being edited.
void finTabSelect(int tab) {
    finView.tab = tab;
    finView.scroll = 0;
    finView.editField = -1;
    finView.editText.clear();
}

void finDayClose() {
    finView.dayKey.clear();
    finView.editField = -1;
    finView.editText.clear();
}

void finDaySelect(const std::string& dayKey) {
    finView.dayKey = dayKey;
    finView.editField = -1;
    finView.editText.clear();
}

// Replaces one for one, so the length stays and "\r\n" becomes two blanks. UTF-8 letters are
// untouched, as their bytes never equal these controls.
std::string flatLine(std::string text) {
    for (auto& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// Returns 0 when no newer version is on offer, else at least 1.
int updateLead() {
    const UpdateOffer o = updateOffer();
    if (o.state < 3 || o.state > 5) return 0;
    int code = o.code;
    // 102 becomes 10200, comparable with versionCode.
    if (code < 1000) code = (code / 100) * 10000 + (code % 100) * 100;  // short form M.mm
    if (code < versionCode + 1) return 0;
    // Counts whole hundreds: 10301 - 9901 = 400 gives 4. A lead under 100, such as 9902, still
    // reports 1.
    return std::max(1, (code - versionCode) / 100);
}
