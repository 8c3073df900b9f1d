// The rectangles of a ladder panel, computed from the panel's rectangle and
// its view settings, and the width of a small order label. The painter, the
// clicks, the hot keys, the window procedure and the paint hash all call it
// with the same inputs, so a click lands on what was drawn. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "ui/canvas.h"
#include "ui/edit_state.h"

struct Panel;

// In window pixels; the order of the members is fixed (28 rectangles).
struct LadderGeom {
    RectF body;            // below the 22-px header, above the clock band
    RectF clusterCol;      // ends 14 px above the body bottom
    RectF tapeCol;         // ends 14 px above the body bottom
    RectF bookCol;         // full body height
    RectF priceCol;        // rightmost strip, full body height
    RectF clusterArea;     // as clusterCol
    RectF tapeArea;        // as tapeCol
    RectF buttonCol;       // in the tape column, or at the cluster's right when merged
    RectF bookArea;        // as bookCol
    RectF priceArea;       // as priceCol
    RectF infoStrip;       // the 14 px below the cluster and tape columns
    RectF clockBand;
    RectF posBar;
    RectF chartBtn;        // row 1, left
    RectF compressionBtn;  // row 3
    RectF resetBtn;        // row 2, left
    RectF syncBtn;         // row 2, right
    RectF clockBtn;        // row 1, right
    RectF algoBtn;         // row 4
    RectF settingsBtn;     // row 5, left
    RectF recordBtn;       // row 5, right
    RectF leverageBtn;     // above the averaging-mode button
    RectF avgModeBtn;      // above the first volume button
    RectF volumeBtn[5];    // the fifth lowest

    static constexpr int count = 28;
    const RectF& at(int i) const { return (&body)[i]; }
};
static_assert(sizeof(LadderGeom) == LadderGeom::count * sizeof(RectF), "28 rectangles, nothing else");

constexpr float ladderHeaderHeight = 22;
constexpr float ladderInfoStripHeight = 14;
constexpr float clockBandFullHeight = 26;
constexpr std::int64_t priceDigitsShrinkMs = 2000;

// Tick of a row step when the caller does not know it: the price column keeps
// the panel's stored width and its timer is left alone.
constexpr double tickUnknown = -1;

// Lays out a ladder panel occupying (left, top, right, bottom). Reads the
// symbol's tick under the market's lock; the second form takes the tick from
// a caller that already read it (tickUnknown: the stored price width). Writes
// Panel::priceDigits and Panel::priceDigitsAt, and resets Panel::posBar
// when the panel has no market; nothing else.
void ladderGeometry(LadderGeom& out, float left, float top, float right, float bottom, Panel& panel);
void ladderGeometry(LadderGeom& out, float left, float top, float right, float bottom, Panel& panel, double tick);

// The decimals of a price row step: 0 for a step of 1 or more (or none), else
// the fewest (up to 11) that show it exactly; 12 when none does.
int rowDecimals(double step);

// Width of an order label holding text: at least that of "000", plus 6, in
// the bold label font; at most the tape column's width minus 2.
float labelWidth(const LadderGeom& g, const std::wstring& text);

// Measures the ladder's texts; null: the measure cache. Tests set it.
extern TextMeasureFn ladderMeasureHook;
// The tick count (ms) the price width's timer reads; null: diagTickMs.
extern std::uint64_t (*ladderTickHook)();
