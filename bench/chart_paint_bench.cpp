// A full paint of one busy chart on the recording canvas: 20000 candles
// held, 3000 trades on the tape, 300 candles visible and 30 drawings.
// Prints the cost of a paint in µs against the target of 1000 µs, the cost
// of its section under the market's mutex (the copy of the series and the
// merge of the tape) against 150 µs, and beside them a plain copy of the
// same 20000 candles made in the same run. A benchmark: it never fails on
// speed.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "chart_scene.h"

#include "core/market.h"
#include "ladder/chart_draw.h"
#include "ladder/chart_series.h"
#include "ladder/drawings.h"
#include "ladder/panel.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/win.h"

namespace {

using Clock = std::chrono::steady_clock;
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr int rounds = 2000;

}  // namespace

int main() {
    startRender();
    makeFixedFormats();
    Panel panel;
    ChartScene scene;
    scene.build(panel);
    Market& m = *panel.market;
    LayoutNode leaf;
    leaf.ids = {1};
    leaf.rect = {0, 0, ChartScene::width, ChartScene::height};
    Win win;
    RecordingCanvas rec;
    rec.calls.reserve(8192);
    win.cv = &rec;

    drawChart(win, leaf, panel);   // warm: the axis width settles, caches fill
    drawChart(win, leaf, panel);
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        rec.calls.clear();
        drawChart(win, leaf, panel);
    }
    const double paintUs = micros(Clock::now() - t0) / rounds;
    const std::size_t callsPerPaint = rec.calls.size();

    std::vector<Candle> out;
    const auto t1 = Clock::now();
    for (int i = 0; i < rounds; ++i) chartSeries(panel.market, 1, out);
    const double lockedUs = micros(Clock::now() - t1) / rounds;

    std::vector<Candle> copy;
    const auto t2 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::lock_guard<std::mutex> lock(m.mu);
        copy = m.candles[1];
    }
    const double copyUs = micros(Clock::now() - t2) / rounds;

    std::printf("chart paint: %.1f us per paint (target 1000), %zu draws, %zu candles shown\n", paintUs,
                callsPerPaint, out.size());
    std::printf("under the market mutex: %.1f us per paint (target 150); a plain copy of %d candles: %.1f us "
                "(ratio %.2f)\n",
                lockedUs, ChartScene::held, copyUs, copyUs > 0 ? lockedUs / copyUs : 0.0);
    win.cv = nullptr;
    return 0;
}
