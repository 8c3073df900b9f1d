/*
 * Connects the window procedure and the painter to the shell by filling two global tables of
 * callbacks, procRoutes() and paintHooks. A slot here is filled only when it is empty, so what a
 * caller, the ladder or the chart set before stays. The adapters change the form of a call where
 * the two sides differ: client units to screen pixels, a zoom factor to steps, a menu index to a
 * point. They capture nothing and read shared state such as hoverWin, inputBox and editState when
 * they run.
 */
#include "app/shell_routes.h"

#include <cmath>

#include "app/chart_routes.h"
#include "app/hot_key_actions.h"
#include "app/hot_keys.h"
#include "app/ladder_routes.h"
#include "app/layout_tools.h"
#include "app/main_loop.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/panel_drag.h"
#include "app/pointer_os.h"
#include "app/redraw.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "ladder/panel.h"
#include "marketdata/watch_list.h"
#include "ui/color_edit.h"
#include "ui/color_pick.h"
#include "ui/display_settings.h"
#include "ui/edit_state.h"
#include "ui/input_box.h"
#include "ui/text_field.h"

namespace {
// The procedure hands the panel drag client DIPs; the drag follows the screen.
PointL screenOf(const Win& w, float x, float y) {
    // A dpi that is not set counts as 96. At 144 dpi the scale is 1.5, so client point (100, 20)
    // becomes pixel (150, 30) before the window's place on the screen is added.
    const float scale = (w.dpi > 0 ? w.dpi : 96.0f) / 96.0f;
    return pointerOs().clientToScreen(w.hwnd, {std::lround(x * scale), std::lround(y * scale)});
}

// A character typed over the watch-list cell being edited in place.
bool watchCellChar(wchar_t c, std::uint32_t keyData) {
    const bool took = panelTypeChar(watchEdit(), hoverPanelId, c, keyData);
    if (took) invalidateAll();
    return took;
}
}  // namespace

void installShellRoutes() {
    // These two run first, so a slot they fill keeps their version and the tests below pass over
    // it.
    installLadderRoutes();
    installChartRoutes();
    ProcRoutes& r = procRoutes();
    if (!r.inputWin)
        r.inputWin = [](Win& w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t& result) {
            return inputWin(w, w.hwnd, msg, wp, lp, result);
        };
    if (!r.paintWin) r.paintWin = [](Win& w) { paintWin(w); };
    if (!r.titleBarHeight) r.titleBarHeight = [](const Win& w) { return static_cast<float>(titleBarHeight(w)); };
    if (!r.captionButtonAt) r.captionButtonAt = [](const Win& w, float x, float y) { return w.captionButtonAt(x, y); };
    if (!r.titleHitsControl)
        r.titleHitsControl = [](const Win& w, float x, float y) { return w.titleHitsControl(x, y); };
    // The menu is looked up for a main window only; -1 says no item is under the point.
    if (!r.menuItemAt) r.menuItemAt = [](const Win& w, float x, float y) { return w.main ? menuItemAt(x, y) : -1; };
    if (!r.menuClick)
        r.menuClick = [](Win& w, int item) {
            // menuClick works by position, so the item's number is turned into the middle of its
            // rectangle: an item from 40 to 100 is clicked at 70. An item without width is
            // ignored.
            const RectF at = menuItemRect(item);
            if (at.right > at.left) menuClick(w, (at.left + at.right) / 2, (at.top + at.bottom) / 2);
        };
    if (!r.newTabButtonRect) r.newTabButtonRect = [](const Win& w) { return newTabButtonRect(w); };
    if (!r.titleTabRect) r.titleTabRect = [](const Win& w, int tab) { return titleTabRect(w, tab); };
    if (!r.titleTextRect) r.titleTextRect = [](const Win& w) { return titleTextRect(w); };
    if (!r.popupClick) r.popupClick = [](Win& w, float x, float y, Button) { return w.popupClick(x, y); };
    if (!r.hoveredPanel) r.hoveredPanel = [] { return hoveredPanel(); };
    if (!r.zoomRows)
        r.zoomRows = [](Win& w, double factor) {
            // The procedure gives 1.1 to the power of the notches.
            const int steps = static_cast<int>(std::lround(std::log(factor) / std::log(1.1)));
            // Rounding undoes the power: a factor of 1.21 gives 2 steps, 1/1.1 gives -1, and 1
            // gives 0, which changes nothing. The factor must be above zero for the logarithm.
            if (steps != 0) w.zoomRows(steps);
        };
    if (!r.showPanel) r.showPanel = [](const std::string& key, std::int32_t except) { showPanel(key, except); };
    if (!r.hotKeyDown)
        r.hotKeyDown = [](Win* w, std::uint32_t, std::uint64_t chord, Panel* hovered) {
            // The press is carried out first; the result then only says whether the chord has an
            // action, not whether it did anything.
            hotKeyPressChord(w, hovered, chord);
            return hotKeyAction(chord) >= 0;
        };
    // A release is not tied to the window that saw the press: the window and panel hovered at that
    // moment are passed.
    if (!r.hotKeyUp) r.hotKeyUp = [](std::uint32_t key) { hotKeyRelease(hoverWin, hoveredPanel(), key, 0); };
    if (!r.heldModeEnd) r.heldModeEnd = [] { hotKeysFocusChange(); };
    if (!hotKeyHoverPanel) hotKeyHoverPanel = [] { return hoverPanelId; };
    if (!r.screenerSettingsWin) r.screenerSettingsWin = [](Panel& p) { screenerSettingsWin(p.id); };
    // The in-window input box and the text fields of trading windows.
    if (!r.inputBoxOpen) r.inputBoxOpen = [] { return inputBox.kind != 0; };
    if (!r.inputBoxAt)
        r.inputBoxAt = [](Win& w, int kind, std::int32_t panelId, const RectF& anchor) {
            // The box opens with empty text; the window is invalidated at once so that it gets
            // drawn.
            inputBoxOpen(kind, &w, panelId, anchor, L"", 0);
            w.invalidate();
        };
    if (!r.inputBoxKey) r.inputBoxKey = [](std::uint32_t key) { return inputBoxKey(static_cast<int>(key)); };
    if (!r.inputBoxChar) r.inputBoxChar = [](wchar_t c) { return inputBoxChar(c); };
    if (!r.editKey) r.editKey = [](const Win* w, std::uint32_t key) { return editKey(w, static_cast<int>(key)); };
    if (!r.editClick) r.editClick = [](const Win& w, float x, float y) { return editClick(&w, x, y); };
    // Only a selection drag that a press in the field started follows the mouse.
    if (!r.fieldCaretAt)
        r.fieldCaretAt = [](const Win& w, float x, float) { return editState.dragSelect && fieldCaretAt(&w, x); };
    if (!r.fieldSelectEnd)
        r.fieldSelectEnd = [] {
            // False tells the caller that no field drag was going on, so this release ended
            // nothing.
            if (!editState.dragSelect) return false;
            // Cleared before the mouse is released, so code that runs during releaseMouse already
            // sees the drag as ended.
            editState.dragSelect = false;
            pointerOs().releaseMouse();
            invalidateAll();
            return true;
        };
    if (!r.watchEditKey) r.watchEditKey = [](std::uint32_t key) { return watchEditKey(static_cast<int>(key)); };
    if (!r.panelTypeChar) r.panelTypeChar = watchCellChar;
    if (!r.restoreSymbol) r.restoreSymbol = [](Panel& p) { return restoreKeptSymbol(p); };
    // Panel dragging by the tabs, and docking a one-panel window by its move.
    if (!r.panelDragStart)
        r.panelDragStart = [](Win& w, LayoutNode&, std::int32_t panelId, float x, float y, bool wasActive) {
            // The start goes to capture in screen pixels, the same units that panelDragMove and
            // panelDragEnd pass on, so distances between them make sense.
            const PointL at = screenOf(w, x, y);
            w.capture(panelId, at.x, at.y);
            clickedActiveTab = wasActive;
        };
    if (!r.panelDragActive) r.panelDragActive = [] { return panelDrag.panelId != 0; };
    if (!r.panelDragMove) r.panelDragMove = [](Win& w, float x, float y) { dragMove(screenOf(w, x, y)); };
    if (!r.panelDragEnd) r.panelDragEnd = [](Win& w, float x, float y) { dragRelease(screenOf(w, x, y)); };
    if (!r.winDragMoving) r.winDragMoving = [](Win& w, PointI at) { dockMoving(w, {at.x, at.y}); };
    if (!r.winDragDrop) r.winDragDrop = [](Win& w, PointI at) { dockMoveEnd(w, {at.x, at.y}); };
    // Colour picks and the tool windows' close and destroy bookkeeping.
    if (!r.pickSlotAt) r.pickSlotAt = [](Win& w, float x, float y) { pickSlotAt(w, x, y); };
    if (!r.screenPickerActive) r.screenPickerActive = [] { return pickerActive; };
    if (!r.toolDestroyed) r.toolDestroyed = [](Win& w) { toolWinDestroyed(w); };
    if (!r.closeAsk) r.closeAsk = [](Win& w) { return closeAsk(w, askYesNoCancel); };
    if (!r.runTick) r.runTick = [] { runTick(); };
    if (!r.instrumentSearchWin) r.instrumentSearchWin = [](Panel& p) { instrumentSearchWin(p.id); };
    // The frame of a painted window: its hash and the marks over its leaves.
    if (!paintHooks.frameHash) paintHooks.frameHash = [](Win& w) { return frameHash(w); };
    // The hover is put together at each drawing, so it holds the mouse position of that moment.
    if (!paintHooks.drawColorPick)
        paintHooks.drawColorPick = [](Win& w, float width, float height) {
            drawColorPick(w, width, height, Hover{hoverWin, hoverX, hoverY});
        };
    if (!paintHooks.drawLeafFrames)
        paintHooks.drawLeafFrames = [](Win& w, LayoutNode* tree) { drawLeafFrames(w, tree, ladderKeyCounts()); };
    if (!paintHooks.drawLeafFrame)
        paintHooks.drawLeafFrame = [](Win& w, LayoutNode& leaf) { drawLeafFrame(w, leaf, ladderKeyCounts()); };
}

// The two routes added here end a run: closeMain closes the main window, endSession saves when the
// session ends. Like the others they are kept when already set.
void installPlainRoutes() {
    ProcRoutes& r = procRoutes();
    installShellRoutes();
    if (!r.closeMain) r.closeMain = [](Win& w) { closeMainWindow(w.hwnd); };
    if (!r.endSession) r.endSession = [] { endSessionSave(); };
}
