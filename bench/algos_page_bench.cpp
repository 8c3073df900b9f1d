// A full paint of the algorithms window on the recording canvas: a coin's
// "Прострелы" page with six ladder levels and both card columns, three
// running algorithms and a preset, through the settings frame as the window
// paints it. Prints the cost of a paint in µs against the target of 1000 µs
// and its ratio to replaying the same primitives alone on a second
// recording canvas in the same run (at most 2). A benchmark: it never fails
// on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ladder_scene.h"

#include "app/settings_frame.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/market.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_presets.h"
#include "features/algos/algo_runtime.h"
#include "settings/settings_pages.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

using Clock = std::chrono::steady_clock;
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
constexpr int rounds = 200, batches = 20;

SymbolInfo coinOf(const char* base) {
    SymbolInfo s;
    s.market = 0;
    s.symbol = std::string(base) + "USDT";
    s.base = base;
    s.quote = "USDT";
    s.tick = 0.1;
    return s;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "vd-algos-page-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    makeFixedFormats();
    algosSaveHook = [] {};   // nothing is changed: no file is written

    AlgoCfg c;
    c.kind = algoStrel;
    c.levelCount = 6;
    for (int i = 0; i < 6; ++i) c.levelUsd[i] = 50.0 * (i + 1);
    c.minDensityUsd = 50000;
    algoCfgs["BNF:BTCUSDT"] = c;
    algoPresets.push_back({"Быстро", c});
    const char* bases[3] = {"BTC", "ETH", "SOL"};
    for (int i = 0; i < 3; ++i) {
        const SymbolInfo s = coinOf(bases[i]);
        auto p = std::make_unique<Panel>();
        p->id = i + 1;
        p->kind = ladderPanel;
        p->market = std::make_shared<Market>(s);
        p->key = s.key();
        panelRegistry[p->id] = std::move(p);
        algoOnSet.insert(i + 1);
    }
    algoPage.coinKey = "BNF:BTCUSDT";
    algoPage.marketKey = "ex:0";
    algoPage.marketName = "Binance: Futures";
    algoPage.pairText = L"BTC/USDT";

    Win win;
    win.kind = 1;
    win.page = 5;
    settingsPages.page = 5;
    win.clientRect = {0, 0, 900, 900};
    RecordingCanvas rec, again;
    rec.calls.reserve(4096);
    again.calls.reserve(4096);
    win.cv = &rec;
    drawExchanges(win);   // warm: the measure cache fills
    drawExchanges(win);

    // Batches of the paint and of the replay in turn, the best batch of each
    // counted: both see the same machine state.
    double paintUs = 1e30, replayUs = 1e30;
    for (int batch = 0; batch < batches; ++batch) {
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            rec.calls.clear();
            drawExchanges(win);
        }
        paintUs = std::min(paintUs, micros(Clock::now() - t0) / rounds);
        const auto t1 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            again.calls.clear();
            replayCalls(rec.calls, again);
        }
        replayUs = std::min(replayUs, micros(Clock::now() - t1) / rounds);
    }
    const bool levels = rec.textCount(L"✕") == 6, columns = rec.textCount(L"После исполнения") == 1;
    std::printf("algorithms page: %.1f us per paint (target 1000), %zu draws, %zu regions%s\n", paintUs,
                rec.calls.size(), widgetClicks.size(), levels && columns ? "" : " (NOT the six-level page)");
    std::printf("the same primitives replayed alone: %.1f us (ratio %.2f, target at most 2)\n", replayUs,
                replayUs > 0 ? paintUs / replayUs : 0.0);
    win.cv = nullptr;
    panelRegistry.clear();
    flushFileWrites();
    std::filesystem::remove_all(dir);
    return 0;
}
