// Input of the instruments windows (the main one and the second): the search
// fields, the three lists' scrolls, the list and filter dividers, and a symbol
// dragged out onto a trading window's panel. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/panel_menu.h"
#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "core/globals.h"
#include "ladder/instrument_search.h"
#include "ladder/panel.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "ui/input_box.h"

namespace {

void symbolDragMove(PointL screen) {
    SearchDrag& d = searchState.searchDrag;
    if (!d.moved) {
        if (std::labs(screen.x - d.pressX) <= searchDragSlack && std::labs(screen.y - d.pressY) <= searchDragSlack)
            return;
        d.moved = true;
    }
    d.target = 0;
    PointerOs& os = pointerOs();
    Win* t = winOf(os.rootWindowAt(screen));
    if (!t || t->kind != tradingWin) return;
    const PointL c = os.screenToClient(t->hwnd, screen);
    const float scale = t->dpi > 0 ? 96.0f / t->dpi : 1.0f;
    if (const Panel* p = activePanel(leafAt(t->shownTree(), c.x * scale, c.y * scale))) d.target = p->id;
}

void symbolDragEnd() {
    SearchDrag d = searchState.searchDrag;
    searchState.searchDrag = {};
    if (d.key.empty()) return;
    if (d.moved) {
        Panel* p = panelOf(d.target);
        if (p && (!panelMenuHooks.panelLeaveOk || panelMenuHooks.panelLeaveOk(*p, d.key))) {
            panelSetSymbol(*p, d.key);
            layoutDirty = true;
        }
    } else if (toolHooks.openSymbolFromSearch) {
        toolHooks.openSymbolFromSearch(d.key, false);
    }
}

}  // namespace

namespace toolin {

bool searchKeys(Win& w, int key, bool repeat) {
    if (repeat && key != vk::back && key != vk::del && (key < vk::left || key > vk::down)) return true;
    return toolHooks.searchKeys && toolHooks.searchKeys(w, key, repeat);
}

void searchChar(wchar_t c, std::uint32_t keyData) {
    SearchState& s = searchState;
    std::wstring& text = s.exchFocus ? s.exchText : s.searchText;
    std::size_t& caret = s.exchFocus ? s.exchCaret : s.searchCaret;
    if (!s.exchFocus && c > 127) c = latinKey(c, keyData);
    // Control characters never enter a field, nor anything past its length.
    if (c < 0x20 || c == 0x7F || text.size() >= maxSearchChars) return;
    const std::size_t at = std::min(caret, text.size());
    text.insert(at, 1, c);
    caret = at + 1 >= text.size() ? caretAtEnd : at + 1;
    if (s.exchFocus) s.searchConn = -1;
    s.resultScroll = 0;
    s.resultSel = 0;
}

void searchWheel(Win& w, int n) {
    SearchState& s = searchState;
    const int rows = wheelRows(n);
    if (hover.win == &w && inRect(s.connList, hover.x, hover.y))
        s.connScroll = std::max(s.connScroll - n, 0);
    else if (hover.win == &w && hover.x < s.boxLeft + s.paneShown)
        s.groupScroll = std::max(s.groupScroll + rows, 0);
    else
        s.resultScroll = std::max(s.resultScroll + rows, 0);
}

void searchPress(Win& w, void* hwnd, Point p, bool right, PointL screen) {
    SearchState& s = searchState;
    if (toolHooks.searchClick) toolHooks.searchClick(w, p.x, p.y, right);
    if (!s.searchDrag.key.empty()) {
        // Held so the moves over other windows and the release come here.
        s.searchDrag.pressX = screen.x;
        s.searchDrag.pressY = screen.y;
        pointerOs().captureMouse(hwnd);
    }
}

void searchMove(Win& w, Point p) {
    SearchState& s = searchState;
    if (s.splitDrag == 1) s.paneWidth = s.paneShown = std::max(p.x - s.boxLeft, minListWidth);
    if (s.splitDrag == 2 && s.connSpan > 0)
        s.connFrac = s.connShown = std::clamp((p.y - 3 - s.connTop) / s.connSpan, 0.1f, 0.8f);
    if (!s.searchDrag.key.empty()) symbolDragMove(pointerOs().cursorPos());
    w.invalidate();
}

void searchRelease() {
    SearchState& s = searchState;
    if (s.splitDrag != 0) {
        s.splitDrag = 0;
        settings::values.pkw = {s.paneWidth, s.connFrac};
        settingsSave();
    }
    if (!s.searchDrag.key.empty()) symbolDragEnd();
}

bool symbolDragCursor() {
    const SearchState& s = searchState;
    if (s.searchDrag.key.empty() || !s.searchDrag.moved) return false;
    pointerOs().setCursor(s.searchDrag.target ? CursorShape::Hand : CursorShape::No);
    return true;
}

bool searchCursor(float x, float y) {
    const SearchState& s = searchState;
    PointerOs& os = pointerOs();
    const float divider = s.boxLeft + s.paneShown;
    const float filterEdge = s.connTop + s.connShown * s.connSpan;
    if (s.splitDrag == 1 || std::fabs(x - divider) <= dividerGrab) {
        os.setCursor(CursorShape::SizeWE);
        return true;
    }
    if (s.splitDrag == 2 || (x < divider && std::fabs(y - filterEdge) <= dividerGrab)) {
        os.setCursor(CursorShape::SizeNS);
        return true;
    }
    return false;
}

}  // namespace toolin
