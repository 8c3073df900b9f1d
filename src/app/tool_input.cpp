#include "app/tool_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/settings_scope.h"
#include "app/tool_input_parts.h"
#include "app/windows.h"
#include "core/chords.h"
#include "ladder/instrument_search.h"
#include "settings/deals_head.h"
#include "settings/set_field.h"
#include "ui/color_edit.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/widgets.h"

ToolState toolState;
ToolHooks toolHooks;
std::vector<RecordRow> recordRows;

namespace toolin {

void repaintAll() {
    for (Win* w : winList) w->invalidate();
}

bool numberChar(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L',' || c == L'.'; }

bool ctrlHeld() { return fieldSystem.keyHeld && fieldSystem.keyHeld(vk::control); }

int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace toolin

using namespace toolin;

namespace {

// Client pixels of a mouse message's lParam (signed words) in DIPs.
Point dipsOf(const Win& w, std::intptr_t lp) {
    const auto x = static_cast<std::int16_t>(lp & 0xFFFF), y = static_cast<std::int16_t>((lp >> 16) & 0xFFFF);
    const float scale = w.dpi > 0 ? 96.0f / w.dpi : 1.0f;
    return {x * scale, y * scale};
}

// Common rules of the keys of every tool window, in order.
void commonKeys(Win& w, void* hwnd, int key, std::uint32_t keyData) {
    if (toolHooks.captureKey && toolHooks.captureKey(key, keyData)) return;
    if (setField.id != 0) {
        if (ctrlHeld() && key == vkV) {
            fieldPaste(setField.text, setFieldRule(), hwnd);
        } else if (key == vk::enter) {
            fieldCommit();
        } else if (key == vk::escape) {
            // The stored value was never touched: closing the field shows it again.
            if (setField.id == fieldId::navSearch) settingsSearch.clear();
            fieldDrop();
        } else if (key == vk::back) {
            editBackspace(setField.text);
        }
        return;
    }
    if (key == vk::escape) {
        if (toolHooks.closeExchangesList && toolHooks.closeExchangesList()) return;
        if (!settingsSearch.empty()) {
            settingsSearch.clear();
            return;
        }
        pointerOs().postClose(hwnd);
        return;
    }
    if (key == vkF1 && (keyChord(static_cast<unsigned>(key), keyData) & ~chordKeyMask) == 0) pointerOs().postClose(hwnd);
}

// The settings field's text outlives the field: once the field closed
// (committed, dropped, another one opened by a click) its editing ends too.
void forgetClosedField() {
    if (setField.id == 0) fieldClose(setField.text);
}

// Keys of one kind; true when the kind took the key (the common rules are skipped).
bool kindKeys(Win& w, void* hwnd, int key, std::uint32_t keyData, bool repeat) {
    switch (w.kind) {
        case searchWin:
        case 3: return searchKeys(w, key, repeat);
        case screenerSetWin: return screenerKeys(hwnd, key);
        case finWin: return finKeys(hwnd, key);
        case dealsWin: return dealsKeys(key);
        case replayWin: return replayKeys(hwnd, key);
        case settingsWin: return settingsKeys(w, key);
        default: return false;
    }
}

void typeChar(Win& w, wchar_t c, std::uint32_t keyData) {
    switch (w.kind) {
        case settingsWin: settingsChar(w, c); return;
        case searchWin:
        case 3: searchChar(c, keyData); return;
        case screenerSetWin: screenerChar(c); return;
        case finWin: finChar(c); return;
        case dealsWin: dealsChar(c); return;
        case replayWin: replayChar(c); return;
        default:
            if (setField.id != 0 && editRoom(setField.text, static_cast<int>(maxFieldChars))) editChar(setField.text, c);
            return;
    }
}

void wheel(Win& w, int n) {
    switch (w.kind) {
        case settingsWin: settingsWheel(w, n); break;
        case finWin: finWheel(n); break;
        case dealsWin: dealsWheel(n); break;
        case noticesWin:
        case screenerHistWin:
        case limitsWin:
        case algoHistWin:
        case newsWin: listWheel(w, n); break;
        case replayWin: replayWheel(w, n); break;
        case searchWin:
        case 3: searchWheel(w, n); break;
        default: break;
    }
}

void press(Win& w, void* hwnd, Point p, bool right, PointL screen) {
    switch (w.kind) {
        case settingsWin: settingsPress(w, p, right); break;
        case screenerSetWin: screenerPress(p); break;
        case dealsWin: dealsPress(hwnd, p, right); break;
        case finWin: finPress(p, right); break;
        case screenerHistWin:
        case limitsWin:
        case algoHistWin:
        case newsWin: listPress(w, hwnd, p, right); break;
        case replayWin: replayPress(w, hwnd, p, right); break;
        case searchWin:
        case 3: searchPress(w, hwnd, p, right, screen); break;
        default: clickTab(p.x, p.y); break;
    }
    forgetClosedField();
    repaintAll();
}

// Whether a drag holds the mouse: a field's selection, the replay range, a
// deals head, the colour editor, a connection row, a divider, a symbol.
bool dragging(const Win& w) {
    const ToolState& s = toolState;
    return editState.dragSelect || (w.kind == replayWin && rwDrag.mode != 0) ||
           (w.kind == dealsWin && dealsHead.mode != 0) || (colorEdit.host == &w && colorEdit.dragMode != 0) ||
           s.connDragRow >= 0 || searchState.splitDrag != 0 || !searchState.searchDrag.key.empty();
}

enum class Capture { Held, Lost };

// The left release, also the end of a drag whose button went up unseen: the
// capture was lost, or a move came without the button.
void release(Win& w, Point p, Capture capture) {
    PointerOs& os = pointerOs();
    if (editState.dragSelect) {
        editState.dragSelect = false;
        if (capture == Capture::Held) os.releaseMouse();
        w.invalidate();
        return;
    }
    if (w.kind == replayWin) replayRelease();
    if (w.kind == dealsWin) dealsRelease(p);
    settingsRelease(w);
    searchRelease();
    // Lost: another window holds the mouse now, and releasing would take it.
    if (capture == Capture::Held) os.releaseMouse();
    repaintAll();
}

// The cursor in DIPs of the window (the capture-loss message carries no point).
Point cursorIn(const Win& w) {
    PointerOs& os = pointerOs();
    const PointL c = os.screenToClient(w.hwnd, os.cursorPos());
    const float scale = w.dpi > 0 ? 96.0f / w.dpi : 1.0f;
    return {static_cast<float>(c.x) * scale, static_cast<float>(c.y) * scale};
}

bool cursorFor(Win& w, unsigned hitTest) {
    if (symbolDragCursor()) return true;
    if (hitTest != hit::client) return false;
    PointerOs& os = pointerOs();
    const PointL c = os.screenToClient(w.hwnd, os.cursorPos());
    const float scale = w.dpi > 0 ? 96.0f / w.dpi : 1.0f;
    const float x = static_cast<float>(c.x) * scale, y = static_cast<float>(c.y) * scale;
    if (w.kind == dealsWin) return dealsCursor(x, y);
    if (w.kind == searchWin || w.kind == 3) return searchCursor(x, y);
    return false;
}

}  // namespace

bool inputWin(Win& w, void* hwnd, unsigned msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t& result) {
    result = 0;
    if (!isOpenWindow(&w) || w.kind == tradingWin) return false;
    SetScope scope(&w);
    const auto keyData = static_cast<std::uint32_t>(lp);
    const int key = static_cast<int>(wp);
    switch (msg) {
        case wm::lButtonDown:
        case wm::lButtonDblClk: {
            const Point p = dipsOf(w, lp);
            if (editClick(&w, p.x, p.y)) return true;
            if (msg == wm::lButtonDblClk) {
                return w.kind == replayWin && replayDouble(p);
            }
            press(w, hwnd, p, false, pointerOs().cursorPos());
            return true;
        }
        case wm::rButtonDown:
            press(w, hwnd, dipsOf(w, lp), true, pointerOs().cursorPos());
            return true;
        case wm::sysKeyDown:
            if (key == vkF4) return false;   // Alt+F4 closes the window
            [[fallthrough]];
        case wm::keyDown: {
            if (msg == wm::keyDown && editKey(&w, key)) return true;
            const bool repeat = (keyData & (1u << 30)) != 0;
            if (!kindKeys(w, hwnd, key, keyData, repeat)) commonKeys(w, hwnd, key, keyData);
            forgetClosedField();
            if (isOpenWindow(&w)) w.invalidate();
            return true;
        }
        case wm::keyUp:
        case wm::sysKeyUp:
            if (toolHooks.captureRelease) toolHooks.captureRelease(key, keyData);
            return msg == wm::sysKeyUp;
        case wm::charMsg: {
            const auto c = static_cast<wchar_t>(wp);
            if (c < 32 || c == 127) return true;
            typeChar(w, c, keyData);
            w.invalidate();
            return true;
        }
        case wm::sysChar: return true;
        case wm::mouseMove: {
            const Point p = dipsOf(w, lp);
            // The button went up where this window never heard of it (Alt+Tab,
            // another program's window): the drag ends here as a release.
            if (!(wp & mkLButton) && dragging(w)) release(w, p, Capture::Held);
            // Only a selection drag that a press in the field started follows the mouse.
            if (editState.dragSelect && fieldCaretAt(&w, p.x)) return true;
            if (w.kind == replayWin && replayMove(w, p)) return true;
            if (w.kind == dealsWin) dealsMove(p);
            if (w.kind >= screenerSetWin) {
                hover = {&w, p.x, p.y};
                w.invalidate();
            } else if (w.kind == settingsWin) {
                settingsMove(w, p);
            } else if (w.kind == searchWin || w.kind == 3) {
                searchMove(w, p);
            }
            return true;
        }
        case wm::lButtonUp:
            release(w, dipsOf(w, lp), Capture::Held);
            return true;
        case wm::captureChanged:
            // lParam: the window taking the mouse; this one taking it again
            // for a new drag ends nothing.
            if (reinterpret_cast<void*>(lp) != hwnd && dragging(w)) release(w, cursorIn(w), Capture::Lost);
            return true;
        case wm::mouseWheel: {
            // The window procedure's rule: a touchpad's small deltas add up
            // to whole notches.
            const int n = wheelNotches(hwnd, static_cast<std::int16_t>((wp >> 16) & 0xFFFF));
            if (n == 0) return true;
            wheel(w, n);
            repaintAll();
            return true;
        }
        case wm::setCursor:
            return cursorFor(w, static_cast<unsigned>(lp & 0xFFFF));
        default:
            return false;
    }
}
