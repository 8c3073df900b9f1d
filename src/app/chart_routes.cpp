#include "app/chart_routes.h"

#include "app/panel_dbl_click.h"
#include "app/panel_draw.h"
#include "app/win_proc.h"
#include "ladder/chart_draw.h"
#include "ladder/chart_view.h"
#include "ladder/drawing_mouse.h"
#include "ladder/drawings.h"
#include "ladder/ladder_lines.h"
#include "app/redraw.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"

void installChartRoutes() {
    if (!panelDrawers[chartPanel]) panelDrawers[chartPanel] = drawChart;
    ProcRoutes& r = procRoutes();
    if (!r.chartPointAt)
        r.chartPointAt = [](const Win&, const LayoutNode&, const Panel& p, float x, float y, double& timeMs,
                            double& price) {
            const PanelView* v = panelViewOf(p.id);
            if (!v) return false;
            price = chartPointAt(p.id, *v, x, y, timeMs);
            return true;
        };
    if (!r.panelDblClick) r.panelDblClick = panelDblClick;
    if (!r.drawingsMouse) r.drawingsMouse = drawingsMouse;
    if (!r.drawingType) r.drawingType = [](Panel& p, std::uint32_t vk) { return p.drawingKey(vk); };
    if (!r.drawingTakesChar) r.drawingTakesChar = [](Panel& p, wchar_t c) { return p.drawingTakesChar(c); };
    if (!r.drawingsClear) r.drawingsClear = [](Panel& p) { drawingsClear(p.key); };
    if (!r.drawingsUndo)
        r.drawingsUndo = [](Panel& p) {
            drawingsUndo(p.key);
            invalidateAll();
        };
    if (!r.drawingToolActive) r.drawingToolActive = [](Panel&) { return chartTools.tool != 0 || drawEdit.placing; };
    if (!r.drawingDragActive) r.drawingDragActive = [] { return drawEdit.dragging || drawEdit.placing; };
    if (!r.drawingDragMove)
        r.drawingDragMove = [](Win&, LayoutNode&, Panel& p, float x, float y) {
            if (p.id != drawEdit.panel) return;
            p.drawingDrag(x, y);
        };
    if (!r.drawingDragEnd)
        r.drawingDragEnd = [](Panel&) {
            drawEdit.dragging = false;
            drawingsSave();
        };
    LadderLineHooks& lines = ladderLineHooks();
    if (!lines.chartLevels) lines.chartLevels = drawingLevels;
    LadderHashHooks& h = ladderHashHooks();
    if (!h.chartState)
        h.chartState = [](const Panel& p, LadderHashFold& f) {
            f.num(settings::values.volprof ? 1 : 0);
            f.num(settings::values.chfills ? 1 : 0);
            f.num(chartTools.open + 2.0 * chartTools.magnet + 4.0 * chartTools.pinAll + 8.0 * chartTools.hideAll);
            f.num(chartTools.tool);
            const auto it = drawingsBySymbol.find(p.key);
            if (it != drawingsBySymbol.end()) {
                f.num(static_cast<double>(it->second.size()));
                for (const Drawing& d : it->second) {
                    f.num(d.kind);
                    for (int i = 0; i < 3; ++i) {
                        f.num(d.t[i]);
                        f.num(d.p[i]);
                    }
                    f.num(d.color);
                    f.num(d.width);
                    f.text(d.text);
                }
            }
            return chartRuler.panel == p.id || drawEdit.panel == p.id;
        };
}
