// A paint of the settings window's themes sub-page on the recording canvas
// with its whole colour list: every theme slot changed in this theme (so all
// of them are listed under "Изменённые в этой теме"), the rare group open
// and a pick's four slots under the mouse, in a window tall enough to show
// every row; the list's colours read from the copy of the live palette, as
// the settings window's paint sets it aside. Prints the cost of a paint in
// µs against the target of 1000 µs and its ratio to replaying the same
// primitives alone on a second recording canvas in the same run (at most 2).
// A benchmark: it never fails on speed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/paint.h"
#include "app/settings_themes.h"
#include "core/data_folder.h"
#include "settings/themes_card.h"
#include "ui/display_settings.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

#include "canvas_replay.h"

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "vd-themes-page-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    makeFixedFormats();
    registerThemeSlots();
    applyTheme();
    // Own colours of their own: a linked slot's differs from its target's too.
    std::int32_t n = 0;
    for (ThemeSlot& s : themeSlots()) {
        s.hasOwn = true;
        s.ownRgb = (0x102030 + 0x010305 * ++n) & 0xFFFFFF;
    }
    applyTheme();
    std::vector<std::int32_t> live;
    for (const ThemeSlot& s : themeSlots()) live.push_back(s.variable->rgb);
    livePalette = &live;
    themesCard.rareOpen = true;
    pickedSlots = {th::bg.slot, th::panel.slot, th::lad.slot, th::bid.slot};

    Win win;
    win.kind = 1;
    win.clientRect = {0, 0, 1200, 10400};
    RecordingCanvas rec;
    rec.calls.reserve(8192);
    win.cv = &rec;
    const RectF page{200, 90, 1188, 10388};
    drawThemes(&win, page);   // warm: the measure cache fills
    rec.calls.clear();
    drawThemes(&win, page);
    std::size_t rows = 0;
    for (const DrawCall& c : rec.calls)
        if (c.kind == DrawCall::Text && c.text.find(L" · ") != std::wstring::npos) ++rows;
    rec.calls.clear();

    const PaintVsReplay timing = timePaintAndReplay(rec, [&] { drawThemes(&win, page); });
    const double paintUs = timing.paintUs, replayUs = timing.replayUs;

    std::printf("themes page: %.1f us per paint (target 1000), %zu colour rows, %zu draws\n", paintUs, rows,
                rec.calls.size());
    std::printf("the same primitives replayed alone: %.1f us (ratio %.2f, target at most 2)\n", replayUs,
                replayUs > 0 ? paintUs / replayUs : 0.0);
    livePalette = nullptr;
    win.cv = nullptr;
    std::filesystem::remove_all(dir);
    return 0;
}
