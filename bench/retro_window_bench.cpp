// A paint of the replay window (1240 x 900) on the recording canvas with 200
// coins in its list and 500 rows in the chosen coin's recordings table (100
// recordings of 4 deals each, all expanded), against replaying the same
// primitives alone on a second recording canvas in the same run. Prints the
// cost of a paint (target under 5 ms) and the ratio (at most 1.3): first of
// the repaint that finds nothing changed (the window's clock repaints it each
// second), then of a paint drawn anew, as after a change. A benchmark: it
// never fails on speed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "canvas_replay.h"

#include "core/dates.h"
#include "core/format.h"
#include "core/mono_clock.h"
#include "features/replay/retro_store.h"
#include "features/replay/retro_window.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

constexpr int rounds = 50, batches = 10;
constexpr std::int64_t dayMs = 86400000;

RetroRec recOf(std::int64_t dayStart, const std::wstring& symbol) {
    RetroRec r;
    r.day = isoDateAt(dayStart / 1000, false);
    r.market = L"BNF";
    r.symbol = symbol;
    for (int h : {9, 10, 11}) {
        wchar_t b[160];
        std::swprintf(b, 160, L"C:\\retro\\%ls\\BNF_%ls_%02d.rtr", r.day.c_str(), symbol.c_str(), h);
        r.files.push_back(b);
        r.firstHour = std::min(r.firstHour, h);
        r.lastHour = std::max(r.lastHour, h);
    }
    r.size = 3 * 1048576;
    return r;
}

}  // namespace

int main() {
    startRender();
    makeFixedFormats();
    const std::int64_t now = nowMs();
    const std::int64_t today = now / dayMs * dayMs;
    std::map<std::wstring, RetroInfo> infos;
    std::vector<RetroRec>& index = retroIndex();
    index.clear();
    // 200 coins, one recording each today; BTC has 100 days of recordings.
    for (int c = 0; c < 200; ++c) {
        const std::string base = c == 0 ? "BTC" : "C" + std::to_string(c);
        const int days = c == 0 ? 100 : 1;
        for (int d = 0; d < days; ++d) {
            const std::int64_t day = today - d * dayMs;
            RetroRec r = recOf(day, toWide(base) + L"USDT");
            RetroInfo& s = infos[retroRecKey(r)];
            s.ready = true;
            s.size = r.size;
            s.base = base;
            s.quote = "USDT";
            s.symbol = base + "USDT";
            s.first = day + 9 * 3600000;
            s.last = day + 12 * 3600000;
            if (c == 0)
                for (int k = 0; k < 4; ++k) {
                    RetroDeal x;
                    x.entryMs = s.first + k * 1800000;
                    x.exitMs = x.entryMs + 600000;
                    x.isLong = k % 2 == 0;
                    x.largest = 0.015;
                    x.entry = 100 + k;
                    x.exit = 101 + k;
                    s.deals.push_back(x);
                }
            index.push_back(std::move(r));
        }
    }
    retroLastScanMs() = uptimeMs() + 3600000;   // no background scan while it paints
    RetroWinHooks& h = retroWinHooks();
    h.info = [&infos](const RetroRec& r, RetroInfo& out) {
        const auto it = infos.find(retroRecKey(r));
        if (it == infos.end()) return false;
        out = it->second;
        return true;
    };
    h.nowMs = [now] { return now; };
    h.linkState = [] { return 0; };
    h.linkStatus = [] { return std::wstring(L"нет связи"); };
    h.linkEnsure = [] {};
    h.recFrom = [] { return std::int64_t(0); };
    rwSelectCoin("BNF:BTCUSDT", "BTC", "USDT");
    for (const RetroRec& r : index)
        if (r.symbol == L"BTCUSDT") retroWinState().expanded.insert(retroRecKey(r));

    Win win;
    RecordingCanvas rec;
    rec.calls.reserve(8192);
    win.cv = &rec;
    win.clientRect = {0, 0, 1240, 900};
    rec.size = {1240, 900};
    drawRetroWin(&win);   // warm: the rows and the measure cache
    drawRetroWin(&win);
    const PaintVsReplay t = timePaintAndReplay(rec, [&] { drawRetroWin(&win); }, rounds, batches);
    std::printf("replay window, 200 coins and 500 table rows: %.1f us per paint (target 5000), %zu draws; the same "
                "primitives replayed alone %.1f us, ratio %.2f (at most 1.3)\n",
                t.paintUs, rec.calls.size(), t.replayUs, t.replayUs > 0 ? t.paintUs / t.replayUs : 0.0);
    // Colour picking keeps no frame: each paint builds the window anew.
    colorPickMode = true;
    const PaintVsReplay anew = timePaintAndReplay(rec, [&] { drawRetroWin(&win); }, rounds, batches);
    colorPickMode = false;
    std::printf("  drawn anew: %.1f us per paint, ratio %.2f\n", anew.paintUs,
                anew.replayUs > 0 ? anew.paintUs / anew.replayUs : 0.0);
    win.cv = nullptr;
    retroWinHooks() = RetroWinHooks{};
    index.clear();
    return 0;
}
