// A full paint of the settings window's connections tab on the recording
// canvas: 26 connections (one per market), the Lighter futures card open
// with its key panel, 300 lines in the connections log. Prints the cost of a
// paint in µs against the target of 1000 µs and its ratio to replaying the
// same primitives alone on a second recording canvas in the same run (at most
// 2). A benchmark: it never fails on speed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "accounts/conns.h"
#include "app/settings_conns.h"
#include "core/data_folder.h"
#include "core/markets.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"
#include "ui/win.h"

#include "canvas_replay.h"

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "vd-conns-tab-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    makeFixedFormats();
    for (Exch m = 0; m < marketCount; ++m) {
        Conn c;
        c.exch = m;
        c.name = marketTable[m].name;
        c.enabled = m % 3 != 0;
        c.demo = m % 2 == 0;
        c.expanded = std::string(marketTable[m].code) == "LTF";
        conns.push_back(c);
    }
    for (int i = 0; i < 300; ++i)
        connLog(L"[Binance: Futures] Подключение… строка " + std::to_wstring(i) + (i % 7 ? L"" : L" — нет связи"));
    // Lighter's card first on the page, so its panel is drawn in full.
    for (std::size_t i = 0; i < conns.size(); ++i)
        if (conns[i].expanded) connsScroll = static_cast<int>(i);

    Win win;
    win.kind = 1;
    win.clientRect = {0, 0, 1200, 1100};
    RecordingCanvas rec;
    rec.calls.reserve(4096);
    win.cv = &rec;
    const float l = 200, t = 90, r = 1188, b = 1088;
    drawConnsTab(win, l, t, r, b);   // warm: the measure cache fills
    drawConnsTab(win, l, t, r, b);
    rec.calls.clear();

    const PaintVsReplay timing = timePaintAndReplay(rec, [&] { drawConnsTab(win, l, t, r, b); });
    const double paintUs = timing.paintUs, replayUs = timing.replayUs;
    const std::size_t draws = rec.calls.size();

    std::printf("connections tab: %.1f us per paint (target 1000), %zu draws, %zu regions\n", paintUs, draws,
                widgetClicks.size());
    std::printf("the same primitives replayed alone: %.1f us (ratio %.2f, target at most 2)\n", replayUs,
                replayUs > 0 ? paintUs / replayUs : 0.0);
    win.cv = nullptr;
    std::filesystem::remove_all(dir);
    return 0;
}
