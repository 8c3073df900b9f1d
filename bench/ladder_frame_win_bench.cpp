// Real frames of the busy ladder of the benchmark fixture (Windows build):
// the ladder painted through paintWin onto a window's Direct2D surface, 300
// full frames and 300 partial ones (the ladder's leaf alone), beside a bare
// Direct2D loop in the same process that draws the same rectangles and texts
// of one recorded frame straight onto the same surface, with the texts laid
// out once beforehand. Under Wine the absolute times are the software
// renderer's; the ratio is the drawing layer's own cost. Prints, never fails.
#include <windows.h>

#include <d2d1_1.h>
#include <dwrite.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bare_d2d_loop.h"
#include "ladder_scene.h"
#include "test_window.h"

#include "app/ladder_routes.h"
#include "app/paint.h"
#include "app/panel_draw.h"
#include "app/title_bar.h"
#include "app/windows.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/text_layout_cache.h"

namespace {

// Frames of each kind; VD_BENCH_FRAMES sets another count (the software
// renderer under Wine takes most of a second per frame of this ladder).
int frames = 300;

// A change the ladder shows: one book level and the mouse row move.
void touchLadder(LadderScene& scene, int i) {
    Market& m = *scene.panel->market;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        m.bids[LadderScene::centre - LadderScene::tick * 3] = 1.0 + (i % 5);
    }
    m.version.fetch_add(1);
    hoverY = LadderScene::height / 2 + static_cast<float>((i % 4) * LadderScene::rowHeight);
}

}  // namespace

int main() {
    if (const char* n = std::getenv("VD_BENCH_FRAMES"); n && std::atoi(n) > 0) frames = std::atoi(n);
    if (!startDrawing()) {
        std::printf("ladder frame: no Direct2D here, nothing measured\n");
        return 0;
    }
    installLadderRoutes();
    Win w;
    w.kind = tradingWin;
    LadderScene scene;
    scene.build(w);
    // The window's leaf gets the fixture's 600 x 1000 below the title bar.
    w.tree = makeLayoutNode();
    w.tree->ids = {LadderScene::panelId};
    const int title = titleBarHeight(w);
    HWND hwnd = testWindow(static_cast<int>(LadderScene::width), static_cast<int>(LadderScene::height) + title,
                           TestWindowStyle::Framed, L"Кадры стакана");
    w.hwnd = hwnd;
    w.createTarget();
    if (!w.target || !w.cv) {
        std::printf("ladder frame: no drawing surface, nothing measured\n");
        return 0;
    }
    pumpMessages(2);

    // One full and one partial frame recorded: what the bare loop draws.
    FrameRecorder rec;
    rec.size = w.cv->frameSize();
    w.fullRedraw = 1;
    const RecordedFrame full = recordFrame(w, rec);
    touchLadder(scene, 1);
    const RecordedFrame partial = recordFrame(w, rec);
    TextLayoutCache& layouts = textLayouts();
    auto touch = [&scene](int i) { touchLadder(scene, i); };
    auto us = [](double s) { return s * 1e6 / frames; };
    const FrameTimes whole = timeFrames(w, full, frames, nullptr);
    const double fullTime = whole.layer, fullBare = whole.bare;
    const std::uint64_t fullMade = whole.made;
    std::printf("ladder full frame: %.1f us (%d frames, %zu draw calls, %.2f text layouts made per frame)\n",
                us(fullTime), frames, full.calls.size(), static_cast<double>(fullMade) / frames);
    std::printf("bare D2D full frame: %.1f us\n", us(fullBare));
    std::printf("ladder frame %.2f of bare D2D (full; target at most 1.3)\n", fullBare > 0 ? fullTime / fullBare : 0.0);
    std::fflush(stdout);
    const FrameTimes part = timeFrames(w, partial, frames, touch);
    const double partialTime = part.layer, partialBare = part.bare;
    const std::uint64_t partialMade = part.made;
    std::printf("ladder partial frame: %.1f us (%zu draw calls, %zu dirty rectangles, %.2f text layouts made per frame)\n",
                us(partialTime), partial.calls.size(), partial.dirty.size(), static_cast<double>(partialMade) / frames);
    std::printf("bare D2D partial frame: %.1f us\n", us(partialBare));
    std::printf("ladder frame %.2f of bare D2D (partial; target at most 1.3)\n",
                partialBare > 0 ? partialTime / partialBare : 0.0);
    std::printf("text layouts kept: %zu of at most %zu\n", layouts.size(), layouts.capacity());

    w.releaseDevice();
    DestroyWindow(hwnd);
    w.hwnd = nullptr;
    scene.tearDown();
    return 0;
}
