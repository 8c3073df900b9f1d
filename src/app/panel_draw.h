// Drawing of the leaves of a trading window's layout tree: the leaf's
// background, its tab strip with a label per panel and the active panel's
// content by panel kind; the walks of a full and of a partial repaint with
// each leaf's hash. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/markets.h"
#include "ladder/scr_signal.h"
#include "ui/win.h"

struct Panel;

// What a partial repaint walk carries: the window, the new leaf-hash map it
// fills, the scale dpi / 96 and the dirty rectangles in device pixels.
struct PaintWalk {
    Win* win = nullptr;
    std::map<std::int32_t, std::uint64_t>* hashes = nullptr;
    float scale = 1;
    std::vector<RectI>* dirty = nullptr;
};

// Export mode (the Telegram screenshot and the video renderer): tabs keep this
// right margin instead of the close glyph's 18 px, ladder and chart tabs lose
// their close glyph and the replay prefix.
struct ExportMode {
    bool on = false;
    float margin = 0;
};
extern ExportMode exportMode;
// Panel id -> rectangle of the ticker text of its leaf's active tab.
extern std::map<std::int32_t, RectF> tickerRects;
// The panel whose ticker tooltip shows (the mouse rested 500 ms on its
// ticker), 0 none; read by the panel painter and the leaf hash.
extern std::int32_t coinHeaderPanel;
constexpr std::uint64_t coinHeaderRestMs = 500;
// One tick of the ticker hover at the shell tick nowMs: the candidate is the
// hovered panel while the mouse is inside its ticker rectangle, shown once it
// stayed the candidate for coinHeaderRestMs. True when coinHeaderPanel changed.
bool coinHeaderHoverStep(std::uint64_t nowMs);

// The content drawer of a panel kind (ladder, chart, watchlist, screener list);
// empty: the screener list's own rows, for the other kinds the stand-in frame
// with the panel's name.
using PanelDrawer = std::function<void(Win&, LayoutNode& leaf, Panel& panel)>;
extern PanelDrawer panelDrawers[4];

// What the tabs, the notices and the screener list show of the accounts, the
// home-server routes and the screener. Each empty hook reads as nothing
// known: no working order, no pause, no route, no signal.
struct PanelDrawHooks {
    // The serving account lists a plain working order of the symbol.
    std::function<bool(const SymbolInfo&)> hasWorkingOrders;
    // Wall-clock ms until which requests to the exchange of a live market
    // pause; 0 none.
    std::function<std::int64_t(Exch)> pauseUntil;
    // Wall-clock ms until which the symbol's market data comes through the
    // home server after the exchange limited it; 0 none.
    std::function<std::int64_t(const SymbolInfo&)> serverRouteUntil;
    // The active signals of a screener panel.
    std::function<std::vector<ScrSignal>(const Panel&)> scrSignals;
};
PanelDrawHooks& panelDrawHooks();

void drawPanel(Win& w, LayoutNode& leaf);
// Full repaint: every leaf drawn and its hash entered into w.panelHashes.
void drawAllPanels(LayoutNode* tree, Win& w);
// Partial repaint: every leaf's hash goes into the walk's map; only changed
// leaves are drawn, each adding its dirty rectangle.
void drawChangedPanels(LayoutNode* tree, PaintWalk& walk);
void drawPaneIfChanged(PaintWalk& walk, LayoutNode& leaf);

// The key of a leaf in panelHashes: its active panel's id, else a negative
// key of its own (given once, never reused by another leaf).
std::int32_t leafKey(LayoutNode& leaf);
// Everything the leaf shows, as one 64-bit value.
std::uint64_t leafHash(Win& w, const LayoutNode& leaf);
// The label of a panel's tab ("Вочлист", "Скринер · name", the pair, "Ticker").
std::wstring panelName(const Panel& p);
// The delay notice of a ladder: empty unless the book delay is 500 ms or more
// and was measured less than 3000 ms ago.
std::wstring delayNoticeText(std::int32_t bookDelayMs, std::int32_t tradeDelayMs, std::int64_t measuredAgoMs);
// "%+.1f%%" of a day change.
std::wstring dayChangeText(double pct);
// "пауза до HH:MM:SS" (local time) for a pause end in wall ms; empty when
// the pause is over at nowMs.
std::wstring pauseText(std::int64_t untilMs, std::int64_t nowMs);
// A book rebuild stamped at rebuildMs (0 never) shows for 3000 ms.
bool rebuiltLately(std::int64_t rebuildMs, std::int64_t nowMs);

// The screener list's rows: the signals not hidden, newest first.
std::vector<ScrSignal> screenerRows(std::vector<ScrSignal> signals);
// A row's volume cell and time cell at nowMs.
std::wstring screenerVolumeText(const ScrSignal& s);
std::wstring screenerTimeText(const ScrSignal& s, std::int64_t nowMs);
// Whether a row of change pct is strong under the template's sound threshold.
bool screenerStrong(double soundPct, double changePct);
// The row height of the list at font size S: max(1.75 S, 16).
float screenerRowHeight(float fontSize);

// The ticker font size fitted to the room: 14 points down to 9 while
// wider than room - 10 (9 taken without a test).
float tickerFontSize(const std::wstring& text, float room, const std::function<float(float size)>& widthAt);
