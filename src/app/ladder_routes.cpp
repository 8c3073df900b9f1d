#include "app/ladder_routes.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_tick.h"
#include "app/hot_key_actions.h"
#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/openers.h"
#include "app/panel_draw.h"
#include "app/search_open.h"
#include "app/watch_panel.h"
#include "app/win_proc.h"
#include "core/day_log.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_draw.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "ladder/pos_guards.h"
#include "marketdata/feed_clock.h"

namespace {

// The routes see the panel as const; the geometry writes only the panel's
// view caches (the price width and its timer) and never from these routes.
LadderGeom geometryOf(const LayoutNode& leaf, const Panel& p) {
    LadderGeom g;
    ladderGeometry(g, leaf.rect.left, leaf.rect.top, leaf.rect.right, leaf.rect.bottom, const_cast<Panel&>(p),
                   tickUnknown);
    return g;
}

std::uint64_t tickOfShell() { return shellTickMs(); }

// Ladders drawn in the frame being painted while they wait for their book.
std::vector<std::int32_t> readyDrawn;

// The price of the ladder row under the mouse in w, NaN when the mouse is not
// over the rows of that ladder.
double priceUnderMouse(Win* w, const Panel& p) {
    if (!w || hoverWin != w || p.kind != ladderPanel) return NAN;
    const LayoutNode* leaf = findPanelLeaf(w->shownTree(), p.id);
    if (!leaf || !leafShowsPanel(leaf, p.id)) return NAN;
    const RectF body = geometryOf(*leaf, p).body;
    if (hoverX < body.left || hoverX >= body.right || hoverY < body.top || hoverY >= body.bottom) return NAN;
    return p.priceAtY(body.top, body.bottom, hoverY);
}

}  // namespace

void readyLinesForget() { readyDrawn.clear(); }

void readyLinesWrite() {
    if (readyDrawn.empty()) return;
    const std::int64_t now = feedNowMs();
    for (const std::int32_t id : readyDrawn) {
        Panel* p = panelOf(id);
        if (!p) continue;
        const std::string line = ladderReadyLine(*p, now);
        if (!line.empty()) DayLog::write(line, false);
    }
    readyDrawn.clear();
}

void setColumnWidths(Panel& p, const float (&widths)[3]) {
    const float sum = widths[0] + widths[1] + widths[2];
    if (!(sum > 0)) return;
    for (int i = 0; i < 3; ++i) p.columnFractions[i] = widths[i] / sum;
    p.autoColumns = false;
}

void installLadderRoutes() {
    ProcRoutes& r = procRoutes();
    if (!r.ladderGeometry)
        r.ladderGeometry = [](const Win&, const LayoutNode& leaf, const Panel& p, LadderColumns& out) {
            if (p.kind != ladderPanel) return false;
            const LadderGeom g = geometryOf(leaf, p);
            out.left = g.clusterCol.left;
            out.right = g.bookCol.right;
            out.edges.top = g.body.top;
            out.edges.bottom = g.body.bottom;
            out.edges.x[0] = g.tapeCol.left;
            out.edges.x[1] = g.bookCol.left;
            return true;
        };
    if (!r.ladderRowsArea)
        r.ladderRowsArea = [](const Win&, const LayoutNode& leaf, const Panel& p) { return geometryOf(leaf, p).body; };
    if (!r.ladderFirstColumn)
        r.ladderFirstColumn = [](const Win&, const LayoutNode& leaf, const Panel& p) {
            return geometryOf(leaf, p).clusterArea;
        };

    if (!r.clickLadder)
        r.clickLadder = [](Win& w, LayoutNode& leaf, Panel& p, float x, float y, Button b) {
            const int code = b == Button::Left ? clickLeft : b == Button::Right ? clickRight : clickMiddle;
            clickLadder(w, leaf.rect.left, leaf.rect.top, leaf.rect.right, leaf.rect.bottom, p, x, y, code);
        };
    LadderClickHooks& click = ladderClickHooks();
    if (!click.clickMode) click.clickMode = [](std::int32_t panelId) { return clickModeOf(panelId).action; };
    if (!click.settingsOpen) click.settingsOpen = [](std::int32_t page) { settingsOpen(page, openers::AtCursor::No); };
    if (!click.tickMs) click.tickMs = [] { return static_cast<std::int64_t>(shellTickMs()); };

    if (!panelDrawers[ladderPanel])
        panelDrawers[ladderPanel] = [](Win& w, LayoutNode& leaf, Panel& p) {
            drawLadder(w, leaf.rect.left, leaf.rect.top, leaf.rect.right, leaf.rect.bottom, p);
            if (p.switchFeedMs != 0) readyDrawn.push_back(p.id);
        };
    if (!panelDrawers[watchPanel]) panelDrawers[watchPanel] = drawWatchList;
    const auto buttonCode = [](Button b) { return b == Button::Left ? 0 : b == Button::Right ? 1 : 2; };
    if (!r.clickList)
        r.clickList = [buttonCode](Win& w, LayoutNode& leaf, Panel& p, float x, float y, Button b) {
            clickList(w, leaf, p, x, y, buttonCode(b));
        };
    if (!r.clickScreener)
        r.clickScreener = [buttonCode](Win& w, LayoutNode& leaf, Panel& p, float x, float y, Button b) {
            clickScreenerList(w, leaf, p, x, y, buttonCode(b));
        };
    LadderDrawHooks& draw = ladderDrawHooks();
    // The tone is looked up at each notice: the sounds fill their hook later.
    if (!draw.playTone)
        draw.playTone = [](int level) {
            if (tickHooks().playTone) tickHooks().playTone(level);
        };

    if (!tickHooks().positionGuards) tickHooks().positionGuards = positionGuardsStep;
    if (!tickHooks().trailingStop) tickHooks().trailingStop = trailingStop;

    if (!hotKeyHooks.priceUnderMouse) hotKeyHooks.priceUnderMouse = priceUnderMouse;

    if (!ladderTickHook) ladderTickHook = tickOfShell;
    LadderHashHooks& h = ladderHashHooks();
    if (!h.tickMs) h.tickMs = shellTickMs;
    if (!h.wallMs) h.wallMs = shellWallMs;
    if (!h.pointer)
        h.pointer = [](const Win& w, LadderPointer& out) {
            if (hoverWin != &w) return false;
            out.x = hoverX;
            out.y = hoverY;
            const auto down = [](unsigned vk) { return vk != 0 && hotKeyStates.inView(vk); };
            out.keys = (down(0x10) ? 1 : 0) + (down(0x11) ? 2 : 0) + (down(vk::menu) ? 4 : 0) +
                       (down(hotKeys[40].key) ? 8 : 0) + (down(hotKeys[59].key) ? 16 : 0);
            return true;
        };
    if (!h.listState) h.listState = watchListFold;
    if (!h.marks) h.marks = foldLadderMarks;
    LadderButtonHooks& buttons = ladderButtonHooks();
    if (!buttons.offscreen) buttons.offscreen = [] { return exportMode.on; };
    if (!h.buttonAt)
        h.buttonAt = [](const Win&, const Panel& p, const LadderGeom& g, const LadderPointer& at) {
            const auto now = static_cast<std::int64_t>(shellTickMs());
            return ladderButtonAt(true, at.x, at.y, hintButtons(g), g.body, p, now);
        };
    installSwitchRoutes();
}
