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
constexpr std::int64_t minute = 60000;
constexpr int held = 20000, tapeTrades = 3000, drawn = 30;
constexpr float barWidth = 3;

}  // namespace

int main() {
    startRender();
    makeFixedFormats();
    Panel panel;
    panel.id = 1;
    panel.kind = chartPanel;
    panel.key = "BNF:BTCUSDT";
    panel.barWidth = barWidth;
    panel.chartScaleWidth = 62;
    panel.market = std::make_shared<Market>();
    Market& m = *panel.market;
    m.info.symbol = "BTCUSDT";
    m.info.tick = 0.1;
    const std::int64_t first = 1'700'000'000'000 / minute * minute;
    std::vector<Candle> candles(held);
    for (int i = 0; i < held; ++i) {
        const double o = 30000 + (i % 500) * 2.0;
        candles[static_cast<std::size_t>(i)] = {first + i * minute, o, o + 15, o - 12, o + (i % 2 ? 6 : -6), 3.5};
    }
    const std::int64_t last = candles.back().openMs;
    std::vector<Trade> tape(tapeTrades);
    for (int i = 0; i < tapeTrades; ++i) {
        Trade& t = tape[static_cast<std::size_t>(i)];
        t.price = 30500 + (i % 40);
        t.qty = 0.01;
        t.timeMs = last + i * 100;   // the newest candle and the 4 after it
    }
    {
        std::lock_guard<std::mutex> lock(m.mu);
        m.candles[1] = candles;
        m.candleHist[1] = 2;
        m.tape = tape;
    }
    for (int i = 0; i < drawn; ++i) {
        Drawing d;
        d.kind = 1 + i % 16;
        d.t[0] = static_cast<double>(last - (i + 10) * minute);
        d.t[1] = static_cast<double>(last - i * minute);
        d.t[2] = d.t[1];
        d.p[0] = 30400 + i;
        d.p[1] = 30600 - i;
        d.p[2] = 30300;
        drawingsBySymbol[panel.key].push_back(d);
    }
    LayoutNode leaf;
    leaf.ids = {1};
    leaf.rect = {0, 0, 62 + 6 + 300 * barWidth, 700};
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
                lockedUs, held, copyUs, copyUs > 0 ? lockedUs / copyUs : 0.0);
    win.cv = nullptr;
    return 0;
}
