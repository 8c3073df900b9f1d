#include "ladder/drawing_mouse.h"

#include <cmath>

#include "ladder/chart_tools.h"
#include "ladder/chart_view.h"
#include "ladder/drawings.h"
#include "ladder/panel.h"
#include "ui/drawing_geometry.h"
#include "ui/win.h"

namespace {

bool within(float v, float lo, float hi) { return v >= lo && v < hi; }

Drawing newDrawing(int kind, double tm, double pr, std::int64_t periodMs) {
    Drawing d;
    d.kind = kind;
    for (int i = 0; i < 3; ++i) {
        d.t[i] = tm;
        d.p[i] = pr;
    }
    if (kind == longPosition) d.color = 0x089981;
    if (kind == shortPosition) d.color = 0xF23645;
    if (kind == textNote) d.color = 0xE8EAED;
    if (kind == parallelChannel) d.t[2] = d.p[2] = 0;
    if (kind == longPosition || kind == shortPosition) {
        d.t[1] = d.t[2] = tm + 20.0 * static_cast<double>(periodMs);
        d.p[1] = pr * (kind == longPosition ? 1.02 : 0.98);
        d.p[2] = pr * (kind == longPosition ? 0.99 : 1.01);
    }
    return d;
}

// How far the press is from a drawing's body; a large value when it misses.
bool bodyHit(const Drawing& d, const PanelView& v, float x, float y) {
    float px[3], py[3];
    drawingScreen(d, v, px, py);
    const RectF plot = v.plot();
    switch (d.kind) {
        case trendLine:
        case arrowLine:
            return segDist(x, y, px[0], py[0], px[1], py[1]) < 6;
        case rayLine: {
            float ex = px[1], ey = py[1];
            rayToEdge(plot, px[0], py[0], ex, ey);
            return segDist(x, y, px[0], py[0], ex, ey) < 6;
        }
        case extendedLine: {
            float ax = px[0], ay = py[0], bx = px[1], by = py[1];
            rayToEdge(plot, px[0], py[0], bx, by);
            rayToEdge(plot, px[1], py[1], ax, ay);
            return segDist(x, y, ax, ay, bx, by) < 6;
        }
        case horizontalLine:
            return std::fabs(y - py[0]) < 6;
        case horizontalRay:
            return x >= px[0] - 4 && std::fabs(y - py[0]) < 6;
        case verticalLine:
            return std::fabs(x - px[0]) < 6;
        case parallelChannel: {
            const float dd = py[2] - (py[0] + (px[2] - px[0]) / std::max(px[1] - px[0], 0.001f) * (py[1] - py[0]));
            const float a = segDist(x, y, px[0], py[0], px[1], py[1]);
            const float b = segDist(x, y, px[0], py[0] + dd, px[1], py[1] + dd);
            return std::min(a, b) < 6;
        }
        case longPosition:
        case shortPosition: {
            const float lo = std::min({py[0], py[1], py[2]}), hi = std::max({py[0], py[1], py[2]});
            return x >= std::min(px[0], px[1]) && x <= std::max(px[0], px[1]) && y >= lo && y <= hi;
        }
        case textNote:
            return x >= px[0] && x <= px[0] + 8 + 8 * static_cast<float>(std::max<std::size_t>(d.text.size(), 5)) &&
                   std::fabs(y - py[0]) < 11;
        case priceLabel:
            return x >= px[0] - 3 && x <= px[0] + 90 && y >= py[0] - 22 && y <= py[0] + 3;
        case fibRetracement:
        case priceRange:
        case dateRange:
        case rectangleShape:
            return x >= std::min(px[0], px[1]) - 4 && x <= std::max(px[0], px[1]) + 4 &&
                   y >= std::min(py[0], py[1]) - 4 && y <= std::max(py[0], py[1]) + 4;
        default:
            return false;
    }
}

bool toolBarPress(Win& w, LayoutNode& leaf, Panel& p, float x, float y) {
    if (!chartAlone(w, leaf)) return false;
    const float l = leaf.rect.left, t = leaf.rect.top + 22;
    if (within(x, l + 3, l + 21) && within(y, t + 4, t + 22)) {
        const bool wasOpen = chartTools.open;
        chartTools.open = !chartTools.open;
        if (wasOpen) {
            chartTools.tool = 0;
            drawEdit.reset();
        }
        return true;
    }
    if (!chartTools.open) return false;
    if (within(x, l + 3, l + 27)) {
        for (int i = 0; i <= drawingKinds; ++i)
            if (within(y, t + 28 + 26.0f * i, t + 51 + 26.0f * i)) {
                chartTools.tool = i;
                drawEdit.reset();
                return true;
            }
        for (int k = 0; k < 4; ++k)
            if (within(y, t + 36 + 26.0f * (k + 17), t + 59 + 26.0f * (k + 17))) {
                if (k == 0) chartTools.magnet = !chartTools.magnet;
                if (k == 1) chartTools.pinAll = !chartTools.pinAll;
                if (k == 2) chartTools.hideAll = !chartTools.hideAll;
                if (k == 3) drawingsClear(p.key);
                return true;
            }
    }
    return x < l + 30;
}

bool selectionBarPress(Panel& p, const PanelView& v, float x, float y) {
    Drawing* d = selectedDrawing(p);
    if (!d || !within(y, v.plotTop + 2, v.plotTop + 22)) return false;
    for (int i = 0; i <= 10; ++i) {
        if (!within(x, v.plotLeft + 40 + 24.0f * i, v.plotLeft + 60 + 24.0f * i)) continue;
        drawingsPushUndo(p.key);
        d = selectedDrawing(p);   // the snapshot may have moved the list
        if (i <= 6) {
            d->color = drawingPalette[i];
        } else if (i <= 9) {
            d->width = static_cast<float>(i - 6);
        } else {
            auto& list = drawingsBySymbol[p.key];
            list.erase(list.begin() + drawEdit.index);
            drawEdit.reset();
        }
        drawingsSave();
        return true;
    }
    return false;
}

}  // namespace

bool chartAlone(Win& w, const LayoutNode& leaf) { return w.shownTree() == &leaf && leaf.ids.size() == 1; }

bool drawingsMouse(Win& w, LayoutNode& leaf, Panel& p, float x, float y) {
    const PanelView* vp = panelViewOf(p.id);
    if (!p.market || !vp) return false;
    const PanelView v = *vp;
    if (toolBarPress(w, leaf, p, x, y)) return true;
    if (selectionBarPress(p, v, x, y)) return true;
    if (!within(x, v.plotLeft, v.plotRight) || !within(y, v.plotTop, v.plotBottom)) return false;
    auto& list = drawingsBySymbol[p.key];

    if (drawEdit.placing && selectedDrawing(p)) {
        drawEdit.placed += 1;
        Drawing& d = list[static_cast<std::size_t>(drawEdit.index)];
        if (drawEdit.placed >= toolPoints(d.kind)) {
            drawEdit.placing = false;
            chartTools.tool = 0;
            drawingsSave();
            return true;
        }
        double tm = 0;
        const double pr = chartPointAt(p.id, v, x, y, tm);
        d.t[drawEdit.placed] = tm;
        d.p[drawEdit.placed] = pr;
        return true;
    }

    if (chartTools.tool != 0) {
        drawingsPushUndo(p.key);
        double tm = 0;
        const double pr = chartPointAt(p.id, v, x, y, tm);
        const int kind = chartTools.tool;
        list.push_back(newDrawing(kind, tm, pr, v.periodMs));
        drawEdit.reset();
        drawEdit.panel = p.id;
        drawEdit.index = static_cast<std::int32_t>(list.size()) - 1;
        if (toolPoints(kind) < 2) {
            chartTools.tool = 0;
            drawEdit.typing = kind == textNote;
            drawingsSave();
        } else {
            drawEdit.placing = true;
            drawEdit.placed = 0;
        }
        return true;
    }

    const bool hadSelection = selectedDrawing(p) != nullptr;
    if (!chartTools.hideAll) {
        for (std::size_t k = list.size(); k-- > 0;) {
            const Drawing& d = list[k];
            float px[3], py[3];
            drawingScreen(d, v, px, py);
            int grabbed = -2;
            const int handles = drawingHandles(d.kind);
            for (int j = 0; j < handles && grabbed == -2; ++j) {
                const float hx = (j == 2 && (d.kind == longPosition || d.kind == shortPosition)) ? px[1] : px[j];
                if (std::hypot(x - hx, y - py[j]) < 7) grabbed = j;
            }
            if (grabbed == -2 && bodyHit(d, v, x, y)) grabbed = -1;
            if (grabbed == -2) continue;
            drawEdit.reset();
            drawEdit.panel = p.id;
            drawEdit.index = static_cast<std::int32_t>(k);
            drawEdit.handle = grabbed;
            if (!chartTools.pinAll) {
                drawEdit.dragging = true;
                drawEdit.startX = x;
                drawEdit.startY = y;
                drawEdit.orig = d;
                drawingsPushUndo(p.key);
            }
            if (list[k].kind == textNote && grabbed == -1) drawEdit.typing = true;
            return true;
        }
    }
    drawEdit.reset();
    return hadSelection;
}

bool Panel::drawingDrag(float x, float y) {
    Drawing* d = selectedDrawing(*this);
    const PanelView* v = panelViewOf(id);
    if (!d || !v) return false;
    if (drawEdit.placing) {
        const int i = std::min(drawEdit.placed + 1, 2);
        double tm = 0;
        const double pr = chartPointAt(id, *v, x, y, tm);
        d->t[i] = tm;
        d->p[i] = pr;
        return true;
    }
    if (!drawEdit.dragging) return false;
    if (drawEdit.handle < 0) {
        const double dt = v->timeAtX(x) - v->timeAtX(drawEdit.startX);
        const double dp = v->priceAtY(y) - v->priceAtY(drawEdit.startY);
        const Drawing& o = drawEdit.orig;
        for (int i = 0; i < 3; ++i) {
            if (i == 2 && o.kind == parallelChannel && o.t[2] == 0 && o.p[2] == 0) {
                d->t[2] = d->p[2] = 0;
                continue;
            }
            d->t[i] = o.t[i] + dt;
            d->p[i] = o.p[i] + dp;
        }
        return true;
    }
    double tm = 0;
    const double pr = chartPointAt(id, *v, x, y, tm);
    const int j = std::min(drawEdit.handle, 2);
    if ((d->kind == longPosition || d->kind == shortPosition) && (j == 1 || j == 2)) {
        d->p[j] = pr;
        d->t[1] = d->t[2] = tm;
    } else {
        d->t[j] = tm;
        d->p[j] = pr;
    }
    return true;
}
