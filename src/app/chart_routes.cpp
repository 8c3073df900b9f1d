#include "app/chart_routes.h"

#include "app/panel_dbl_click.h"
#include "app/panel_draw.h"
#include "app/win_proc.h"
#include "ladder/chart_draw.h"
#include "ladder/chart_view.h"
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
    LadderHashHooks& h = ladderHashHooks();
    if (!h.chartState)
        h.chartState = [](const Panel& p, LadderHashFold& f) {
            f.num(settings::values.volprof ? 1 : 0);
            f.num(settings::values.chfills ? 1 : 0);
            f.num(chartTools.open + 2.0 * chartTools.magnet + 4.0 * chartTools.pinAll + 8.0 * chartTools.hideAll);
            f.num(chartTools.tool);
            return chartRuler.panel == p.id;
        };
}
