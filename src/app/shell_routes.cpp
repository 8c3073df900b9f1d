#include "app/shell_routes.h"

#include <cmath>

#include "app/hot_keys.h"
#include "app/layout_tools.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "ladder/panel.h"
#include "ui/color_pick.h"

void installShellRoutes() {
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
    if (!r.menuItemAt) r.menuItemAt = [](const Win& w, float x, float y) { return w.main ? menuItemAt(x, y) : -1; };
    if (!r.menuClick)
        r.menuClick = [](Win& w, int item) {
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
            if (steps != 0) w.zoomRows(steps);
        };
    if (!r.showPanel) r.showPanel = [](const std::string& key, std::int32_t except) { showPanel(key, except); };
    if (!r.hotKeyDown)
        r.hotKeyDown = [](Win* w, std::uint32_t, std::uint64_t chord, Panel* hovered) {
            hotKeyPressChord(w, hovered, chord);
            return hotKeyAction(chord) >= 0;
        };
    if (!r.hotKeyUp) r.hotKeyUp = [](std::uint32_t key) { hotKeyRelease(hoverWin, hoveredPanel(), key, 0); };
    if (!r.heldModeEnd) r.heldModeEnd = [] { hotKeysFocusChange(); };
    if (!hotKeyHoverPanel) hotKeyHoverPanel = [] { return hoverPanelId; };
    if (!r.screenerSettingsWin) r.screenerSettingsWin = [](Panel& p) { screenerSettingsWin(p.id); };
    if (!r.instrumentSearchWin) r.instrumentSearchWin = [](Panel& p) { instrumentSearchWin(p.id); };
    // The frame of a painted window: its hash and the marks over its leaves.
    if (!paintHooks.frameHash) paintHooks.frameHash = [](Win& w) { return frameHash(w); };
    if (!paintHooks.drawColorPick)
        paintHooks.drawColorPick = [](Win& w, float width, float height) {
            drawColorPick(w, width, height, Hover{hoverWin, hoverX, hoverY});
        };
    if (!paintHooks.drawLeafFrames)
        paintHooks.drawLeafFrames = [](Win& w, LayoutNode* tree) { drawLeafFrames(w, tree, ladderKeyCounts()); };
    if (!paintHooks.drawLeafFrame)
        paintHooks.drawLeafFrame = [](Win& w, LayoutNode& leaf) { drawLeafFrame(w, leaf, ladderKeyCounts()); };
}
