// Drawing of the leaves of a trading window's layout tree: the leaf's
// background, its tab strip with a label per panel and the active panel's
// content by panel kind; the walks of a full and of a partial repaint with
// each leaf's hash. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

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

// The content drawer of a panel kind (ladder, chart, watchlist, screener list);
// empty: the stand-in frame with the panel's name.
using PanelDrawer = std::function<void(Win&, LayoutNode& leaf, Panel& panel)>;
extern PanelDrawer panelDrawers[4];
// The hash of a leaf's content from the panels' own drawing; empty: what the
// stand-in shows (mixed into leafHash either way).
extern std::function<std::uint64_t(Win&, const LayoutNode& leaf)> ladderStateHash;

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
// The ticker font size fitted to the room: 14 points down to 9 while
// wider than room - 10 (9 taken without a test).
float tickerFontSize(const std::wstring& text, float room, const std::function<float(float size)>& widthAt);
