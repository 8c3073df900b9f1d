// The mouse wheel of trading windows: the ladder's wheel in its order of
// precedence (first-column width, window zoom, fill, compression, scroll),
// the watchlist and the chart; and the notches of a window's delta. UI
// thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/win_proc_parts.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/state_files.h"

using namespace winproc;

namespace {

std::map<const void*, int> wheelRest;

// One wheel step of the fill key on a ladder with a symbol: the row values of
// fill mode 2, the coefficient of mode 1, else the panel's fill factor; each
// stored, saved and told in a quiet journal entry.
void fillWheel(Panel& p, bool up) {
    SymbolInfo info;
    bool known = false;
    if (p.market) {
        std::lock_guard lock(p.market->mu);
        info = p.market->info;
        known = !info.symbol.empty();
    }
    const int mode = known ? static_cast<int>(ladSetting(info, "fillMode", 0)) : 0;
    const double k = up ? 1.25 : 0.8;
    std::string notice;
    if (mode == 2) {
        auto step = [&](const char* key, double def) {
            const double v = std::max(1.0, std::round(ladSetting(info, key, def) * k));
            ladApplied[info.key()][key] = v;
            return v;
        };
        const double full = step("fullUsd", 1000), big = step("bigUsd", 1000), big2 = step("big2Usd", 2000);
        ladcfgSave();
        char buf[160];
        std::snprintf(buf, sizeof buf, "Полная строка %.0f $, крупный %.0f / %.0f $", full, big, big2);
        notice = buf;
    } else if (mode == 1) {
        const double v = std::max(0.01, std::round(ladSetting(info, "bigK", 1) * k * 100) / 100);
        ladApplied[info.key()]["bigK"] = v;
        ladcfgSave();
        char buf[64];
        std::snprintf(buf, sizeof buf, "Коэффициент: %g", v);
        notice = buf;
    } else {
        notice = fillWheelStep(p.key, up);
    }
    appJournal.add(notice, false, true, p.key);
}

// The ladder wheel in its order of precedence; true when it was the ladder's.
bool ladderWheel(ProcOs& os, Win& w, LayoutNode& leaf, Panel& p, float x, float y, int n) {
    ProcRoutes& r = routes();
    const bool up = n > 0;
    if (r.ladderFirstColumn && !os.keyDown(vk::control)) {
        const RectF col = r.ladderFirstColumn(w, leaf, p);
        if (inside(col, x, y)) {
            float cell = p.clusterBarWidth > 0 ? p.clusterBarWidth : std::max((col.right - col.left) / 5, 18.0f);
            cell *= static_cast<float>(std::pow(1.15, n));
            p.clusterBarWidth = std::clamp(cell, 10.0f, 120.0f);
            layoutDirty = true;
            w.invalidate();
            return true;
        }
    }
    if (held(os, actionZoom)) return false;   // the window zoom
    if (held(os, actionFill)) {
        if (p.key.empty()) return true;
        for (int i = 0; i < std::abs(n); ++i) fillWheel(p, up);
    } else if (held(os, actionCompress)) {
        p.compression = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(p.compression) + n, 1, 100000));
        compressWheelUsed = true;
    } else if (os.keyDown(vk::menu)) {
        p.compression = compressionStep(p.compression, n);
    } else {
        double tick = 0;
        if (p.market) {
            std::lock_guard lock(p.market->mu);
            tick = p.market->info.tick;
        }
        if (tick > 0) p.centre += p.compression * tick * n * 3;
        w.invalidate();
        os.updateWindow(w.hwnd);
        return true;
    }
    layoutDirty = true;
    invalidateAll();
    os.updateWindow(w.hwnd);
    return true;
}

}  // namespace

namespace winproc {

std::intptr_t wheel(ProcOs& os, Win& w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    const PointI screen = pointOf(lp);
    void* root = os.rootAt(screen);
    if (root && root != hwnd && winOf(root)) return os.sendMessage(root, msg, wp, lp);
    const int n = wheelNotches(hwnd, hiSigned(wp));
    if (n == 0) return 0;
    const PointI c = os.screenToClient(hwnd, screen);
    const float x = dip(w, c.x), y = dip(w, c.y);
    LayoutNode* leaf = w.kind == tradingWin ? leafAt(w.shownTree(), x, y) : nullptr;
    Panel* p = leaf ? activePanel(leaf) : nullptr;
    if (p && p->kind == ladderPanel && std::isfinite(p->centre) && ladderWheel(os, w, *leaf, *p, x, y, n)) return 0;
    if (held(os, actionZoom)) {
        if (routes().zoomRows) routes().zoomRows(w, std::pow(1.1, n));
        w.invalidate();
        return 0;
    }
    if (!p) return 0;
    if (p->kind == watchPanel) {
        p->listScroll = std::max(0, p->listScroll - n * 3);
        w.invalidate();
    } else if (p->kind == chartPanel) {
        const RectF plot = paneRect(*leaf).r[1];
        if (x >= plot.right)
            p->priceZoom = std::clamp(static_cast<float>(p->priceZoom * std::pow(1.15, -n)), 0.05f, 20.0f);
        else
            p->barWidth = std::clamp(static_cast<float>(p->barWidth * std::pow(1.2, n)), 2.0f, 30.0f);
        w.invalidate();
    }
    return 0;
}

}  // namespace winproc

int wheelNotches(const void* hwnd, int delta) {
    int& rest = wheelRest[hwnd];
    if ((rest > 0 && delta < 0) || (rest < 0 && delta > 0)) rest = 0;
    rest += delta;
    const int n = rest / wheelNotch;
    rest -= n * wheelNotch;
    return n;
}

void wheelForget(const void* hwnd) { wheelRest.erase(hwnd); }

std::int32_t compressionStep(std::int32_t compression, int notches) {
    static constexpr std::int32_t steps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    int i = 9;
    for (int k = 0; k < 9; ++k)
        if (steps[k] >= compression) {
            i = k;
            break;
        }
    i = std::clamp(i + notches, 0, 9);
    return steps[i];
}
