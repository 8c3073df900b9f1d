// Painting of chart drawings over a chart panel: the drawings of its symbol,
// the handles and the selection bar of the selected one, and the drawing
// tool bar at the chart's left edge; the geometry the drawing mouse handler
// hits is the one painted here. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "ui/canvas.h"

struct Panel;
struct PanelView;
struct Win;
struct Drawing;

// Colours of the selection bar, in button order.
constexpr std::uint32_t drawingPalette[7] = {0x2962FF, 0xF23645, 0x089981, 0xFF9800, 0x9C27B0, 0xFFFFFF, 0x787B86};
// Tool names by tool 0..16 (the tool bar's tooltips).
extern const wchar_t* const drawingToolNames[17];

enum class ToolBarShown { No, Yes };
void drawChartTools(Win& w, const Panel& p, const PanelView& v, const RectF& pane, int decimals, ToolBarShown bar);
// A rounded label box centred at (cx, cy), the text in white.
void drawChartLabel(Win& w, const std::wstring& text, float cx, float cy, std::uint32_t rgb);

// The label of a date range over |t1 - t0| on candles of periodMs.
std::wstring dateRangeText(double t0, double t1, std::int64_t periodMs);
// Risk to reward of a position box: |p1 - p0| / |p0 - p2|, 0 when p2 = p0.
double riskReward(const Drawing& d);

// Screen points of a drawing through a view, kept within a wide band around
// the plot so that a far-off point draws as a long line, not an overflow.
void drawingScreen(const Drawing& d, const PanelView& v, float (&x)[3], float (&y)[3]);
// The number of handles of a kind (3 for a channel and the position boxes).
int drawingHandles(int kind);
