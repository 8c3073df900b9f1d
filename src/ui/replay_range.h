// The time range of the replay window: the range and its 20-s minimum, the
// hour grid (7 days x 24 hours) and the strip under it, dragging either, the
// duration buttons and the two "from" and "to" texts. The pane records its
// geometry on every paint. UI thread only.
#pragma once
#include <cstdint>
#include <string>

constexpr std::int64_t rwMinRangeMs = 20000;
constexpr std::int64_t hourMs = 3600000;

extern std::int64_t rwFrom, rwTo;          // 0 and 0: nothing selected
extern std::wstring rwFromText, rwToText;
extern std::int32_t rwFocus;               // 0 none, 1 "from", 2 "to", 3 coin search
extern std::wstring rwPeriodError;
extern std::int32_t rwWeeksBack;
// True while the video export panel is open or a video is being rendered:
// the pane then takes no presses (set by the replay window).
extern bool rwVideoBusy;

struct RwDrag {
    int mode = 0;                    // 0 none, 1 grid, 2 left edge, 3 right edge, 4 whole range
    std::int64_t anchor = 0;         // hour of the first cell (grid)
    std::int64_t from = 0, to = 0;   // at the start of the drag
    float x = 0;
};
extern RwDrag rwDrag;
struct RwGrid {
    bool shown = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // bounding box
    float left = 0, top = 0;
    float cellW = 1, cellH = 1;
};
extern RwGrid rwGrid;
struct RwStrip {
    float left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t t0 = 0, t1 = 0;      // times at the ends
};
extern RwStrip rwStrip;

// To 20 s, half up.
std::int64_t round20(std::int64_t ms);
// Local midnight n days before today.
std::int64_t daysAgoMs(int n);
// Start of the grid cell of row (0 the oldest day) and local hour.
std::int64_t dayHourMs(int row, int hour);
float timeToX(const RwStrip& s, std::int64_t t);

// Sets the range from two times in either order, at least 20 s long; a time
// field being typed in keeps its text.
void rwSetRange(std::int64_t a, std::int64_t b);
// A press on the right pane; true when taken. Shift extends the range.
bool rwGridClick(float x, float y);
// The mouse moved while a drag runs; false when none runs.
bool rwDragRange(float x, float y);
// A duration button of n minutes.
void rwDuration(int minutes, std::int64_t nowMs);
