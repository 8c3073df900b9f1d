/*
 * Checks that installShellRoutes fills the empty slots of the window procedure and the painter,
 * and leaves a slot that already has a function alone. It works on the program's global tables, so
 * it empties them first and puts the saved copies back at the end.
 */
#include "app/shell_routes.h"

#include <gtest/gtest.h>

#include "app/layout_tools.h"
#include "app/paint.h"
#include "app/title_bar.h"
#include "app/win_os_fake.h"
#include "app/win_proc.h"
#include "app/windows.h"

// Without these routes the window procedure would leave tool windows deaf,
// windows unpainted and the title bar without buttons or menu.
TEST(ShellRoutes, TheShellsOperationsAreInstalledAndKeepWhatWasSet) {
    ShellState shell;
    ProcRoutes saved = procRoutes();
    const PaintHooks savedPaint = paintHooks;
    // Emptied first: a slot filled earlier would pass the checks below even if the installer
    // skipped it.
    paintHooks = PaintHooks{};
    procRoutes() = ProcRoutes{};
    bool ownPaint = false;
    procRoutes().paintWin = [&](Win&) { ownPaint = true; };
    installShellRoutes();
    const ProcRoutes& r = procRoutes();
    EXPECT_TRUE(r.inputWin && r.titleBarHeight && r.captionButtonAt && r.titleHitsControl && r.menuItemAt &&
                r.menuClick && r.newTabButtonRect && r.titleTabRect && r.titleTextRect && r.popupClick &&
                r.hoveredPanel && r.zoomRows && r.hotKeyDown && r.hotKeyUp && r.heldModeEnd && r.showPanel && r.screenerSettingsWin && r.instrumentSearchWin);
    ASSERT_NE(openWin(true, {0, 0, 420, 500}, false, tradingWin, nullptr), nullptr);
    Win* w = winList.back();
    EXPECT_EQ(r.titleBarHeight(*w), static_cast<float>(titleBarHeight(*w)));
    EXPECT_GE(r.titleBarHeight(*w), 60.0f);   // a narrow main window takes two rows
    r.paintWin(*w);
    EXPECT_TRUE(ownPaint);
    EXPECT_TRUE(paintHooks.frameHash && paintHooks.drawLeafFrames && paintHooks.drawLeafFrame);
    EXPECT_EQ(paintHooks.frameHash(*w), frameHash(*w));
    paintHooks = savedPaint;
    // The test's paintWin refers to the local ownPaint and must not stay in the table after the
    // test returns.
    procRoutes() = saved;
}
