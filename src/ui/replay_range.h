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

// The two date-time fields checked: each read against the stored edge (or now
// when none is stored). A text that does not read, or a "to" not later than
// "from", leaves the range and gives the error text; else the range takes
// both values and the error is cleared.
struct PeriodCheck {
    std::int64_t from = 0, to = 0;
    std::wstring error;   // empty when the period is valid
};
PeriodCheck checkPeriod(const std::wstring& fromText, const std::wstring& toText, std::int64_t storedFrom,
                        std::int64_t storedTo, std::int64_t nowMs);
// checkPeriod of the two fields into rwFrom, rwTo and rwPeriodError.
void rwPeriodCheck(std::int64_t nowMs);
// Focus handlers of the two fields: an empty field starts as the last 15 minutes.
void rwFocusFrom(std::int64_t nowMs);
void rwFocusTo(std::int64_t nowMs);

// The coin search of the left pane and what the pane shows.
constexpr int rwSearchLimit = 24;
constexpr int rwTimeLimit = 24;
extern std::wstring rwSearchText;
extern std::int32_t rwPaneMode;       // 1: coins typed on the Latin keys
extern std::int32_t rwListScroll;     // first row of the left pane's list
// The row chosen in the left pane, its two texts and the pane's state of that
// choice (reset with every new choice).
extern std::string rwSelKey;
extern std::wstring rwSelText1, rwSelText2;
extern std::int32_t rwChoiceState;

// The video export panel's three fields: 1 and 2 the start and end (digits,
// ".", ":" and the blank), 3 a number (digits only). Field 3 keeps its own text.
constexpr int rwVideoFieldLimit = 22;
struct RwVideo {
    bool open = false;
    int field = 0;                    // 0 none, else the field edited
    bool replaceOnKey = false;        // the first key replaces the text
    std::wstring text[3];             // fields 1, 2, 3
};
extern RwVideo rwVideo;

// A key in the replay window; true when taken.
bool rwTimeKey(int virtualKey, std::int64_t nowMs);
// A typed character in the replay window.
void rwTimeChar(wchar_t c, std::int64_t nowMs);
// A row of the left pane chosen: another key clears the range and both fields.
void rwSelect(const std::string& key, const std::wstring& text1, const std::wstring& text2);
