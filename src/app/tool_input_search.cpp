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
#include "ladder/panel.h"
#include "settings/settings_file.h"
#include "ui/input_box.h"

namespace {

void symbolDragMove(PointL screen) {
    SymbolDrag& d = toolState.symbolDrag;
    if (!d.started) {
        if (std::labs(screen.x - d.press.x) <= symbolDragSlack && std::labs(screen.y - d.press.y) <= symbolDragSlack)
            return;
        d.started = true;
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
    SymbolDrag d = toolState.symbolDrag;
    toolState.symbolDrag = {};
    if (d.key.empty()) return;
    if (d.started) {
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
    ToolState& s = toolState;
    std::wstring& text = s.activeSearch == 0 ? s.search : s.search2;
    int& caret = s.activeSearch == 0 ? s.caret : s.caret2;
    if (s.activeSearch == 0 && c > 127) c = latinKey(c, keyData);
    const int n = static_cast<int>(text.size());
    const int at = caret < 0 || caret > n ? n : caret;
    text.insert(static_cast<std::size_t>(at), 1, c);
    caret = at + 1 >= static_cast<int>(text.size()) ? -1 : at + 1;
    s.resultScroll = 0;
    s.resultSel = -1;
}

void searchWheel(Win& w, int n) {
    ToolState& s = toolState;
    const int rows = wheelRows(n);
    if (hover.win == &w && inRect(s.filterList, hover.x, hover.y))
        s.filterScroll = std::max(s.filterScroll - n, 0);
    else if (hover.win == &w && hover.x < s.listLeft + s.listWidth)
        s.leftScroll = std::max(s.leftScroll + rows, 0);
    else
        s.resultScroll = std::max(s.resultScroll + rows, 0);
}

void searchPress(Win& w, void* hwnd, Point p, bool right, PointL screen) {
    ToolState& s = toolState;
    if (toolHooks.searchClick) toolHooks.searchClick(w, p.x, p.y, right);
    if (!s.symbolDrag.key.empty()) {
        // Held so the moves over other windows and the release come here.
        s.symbolDrag.press = screen;
        pointerOs().captureMouse(hwnd);
    }
}

void searchMove(Win& w, Point p) {
    ToolState& s = toolState;
    if (s.dividerDrag == 1) s.listWidth = std::max(p.x - s.listLeft, minListWidth);
    if (s.dividerDrag == 2 && s.filterHeight > 0)
        s.filterRatio = std::clamp((p.y - 3 - s.filterTop) / s.filterHeight, 0.1f, 0.8f);
    if (!s.symbolDrag.key.empty()) symbolDragMove(pointerOs().cursorPos());
    w.invalidate();
}

void searchRelease() {
    ToolState& s = toolState;
    if (s.dividerDrag != 0) {
        s.dividerDrag = 0;
        settingsSave();
    }
    if (!s.symbolDrag.key.empty()) symbolDragEnd();
}

bool symbolDragCursor() {
    const ToolState& s = toolState;
    if (s.symbolDrag.key.empty() || !s.symbolDrag.started) return false;
    pointerOs().setCursor(s.symbolDrag.target ? CursorShape::Hand : CursorShape::No);
    return true;
}

bool searchCursor(float x, float y) {
    const ToolState& s = toolState;
    PointerOs& os = pointerOs();
    const float divider = s.listLeft + s.listWidth;
    const float filterEdge = s.filterTop + s.filterRatio * s.filterHeight;
    if (s.dividerDrag == 1 || std::fabs(x - divider) <= dividerGrab) {
        os.setCursor(CursorShape::SizeWE);
        return true;
    }
    if (s.dividerDrag == 2 || (x < divider && std::fabs(y - filterEdge) <= dividerGrab)) {
        os.setCursor(CursorShape::SizeNS);
        return true;
    }
    return false;
}

}  // namespace toolin
