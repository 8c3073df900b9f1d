// Real frames of the busy chart of the benchmark fixture (Windows build): the
// chart painted through paintWin onto a window's Direct2D surface, full
// frames and partial ones (the chart's leaf alone, after its newest candle
// moved), beside a bare Direct2D loop in the same process that draws the same
// rectangles, lines, triangles and texts of one recorded frame straight onto
// the same surface, with the texts laid out once beforehand. Under Wine the
// absolute times are the software renderer's; the ratio is the drawing
// layer's own cost. Prints, never fails.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bare_d2d_loop.h"
#include "chart_scene.h"
#include "ladder_scene.h"
#include "test_window.h"

#include "app/chart_routes.h"
#include "app/layout_tree.h"
#include "app/paint.h"
#include "app/panel_draw.h"
#include "app/title_bar.h"
#include "app/windows.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_layout_cache.h"

namespace {

// Frames of each kind; VD_BENCH_FRAMES sets another count.
int frames = 300;

}  // namespace

int main() {
    if (const char* n = std::getenv("VD_BENCH_FRAMES"); n && std::atoi(n) > 0) frames = std::atoi(n);
    if (!startDrawing()) {
        std::printf("chart frame: no Direct2D here, nothing measured\n");
        return 0;
    }
    installChartRoutes();
    Win w;
    w.kind = tradingWin;
    ChartScene scene;
    auto owned = std::make_unique<Panel>();
    Panel& panel = *owned;
    scene.build(panel);
    panelRegistry[ChartScene::panelId] = std::move(owned);
    // The window's leaf: the tab strip over the scene's chart, below the
    // title bar.
    w.tree = makeLayoutNode();
    w.tree->ids = {ChartScene::panelId};
    const int title = titleBarHeight(w);
    HWND hwnd = testWindow(static_cast<int>(ChartScene::width),
                           static_cast<int>(ChartScene::height + tabStripHeight) + title, TestWindowStyle::Framed,
                           L"Кадры графика");
    w.hwnd = hwnd;
    w.createTarget();
    if (!w.target || !w.cv) {
        std::printf("chart frame: no drawing surface, nothing measured\n");
        return 0;
    }
    pumpMessages(2);

    // One full and one partial frame recorded: what the bare loop draws.
    FrameRecorder rec;
    rec.size = w.cv->frameSize();
    w.fullRedraw = 1;
    recordFrame(w, rec);   // warm: the price scale takes the width of its labels
    w.fullRedraw = 1;
    const RecordedFrame full = recordFrame(w, rec);
    ChartScene::touch(panel, 1);
    const RecordedFrame partial = recordFrame(w, rec);
    TextLayoutCache& layouts = textLayouts();
    auto us = [](double s) { return s * 1e6 / frames; };
    const FrameTimes whole = timeFrames(w, full, frames, nullptr);
    std::printf("chart full frame: %.1f us (%d frames, %zu draw calls, %.2f text layouts made per frame)\n",
                us(whole.layer), frames, full.calls.size(), static_cast<double>(whole.made) / frames);
    std::printf("bare D2D full frame: %.1f us\n", us(whole.bare));
    std::printf("chart frame %.2f of bare D2D (full; target at most 1.3)\n",
                whole.bare > 0 ? whole.layer / whole.bare : 0.0);
    std::fflush(stdout);
    if (partial.full || partial.dirty.empty()) {
        std::printf("chart partial frame: none (a moved candle %s), not measured\n",
                    partial.full ? "redraws the whole window" : "redraws nothing");
    } else {
        const FrameTimes part = timeFrames(w, partial, frames, [&panel](int i) { ChartScene::touch(panel, i); });
        std::printf("chart partial frame: %.1f us (%zu draw calls, %zu dirty rectangles, %.2f text layouts made "
                    "per frame)\n",
                    us(part.layer), partial.calls.size(), partial.dirty.size(),
                    static_cast<double>(part.made) / frames);
        std::printf("bare D2D partial frame: %.1f us\n", us(part.bare));
        std::printf("chart frame %.2f of bare D2D (partial; target at most 1.3)\n",
                    part.bare > 0 ? part.layer / part.bare : 0.0);
    }
    std::printf("text layouts kept: %zu of at most %zu\n", layouts.size(), layouts.capacity());

    w.releaseDevice();
    DestroyWindow(hwnd);
    w.hwnd = nullptr;
    scene.tearDown(panel);
    panelRegistry.erase(ChartScene::panelId);
    return 0;
}
