// Painting of top-level windows: paintWin (the WM_PAINT body, with the default
// palette for the settings windows) and drawWin, which opens a frame, draws
// the window by its kind and presents it. Trading windows repaint only the
// leaves whose hash changed and present only their rectangles. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/win.h"

// Live colours of every theme slot by slot index, while paintWin paints a
// settings window in the default palette; null otherwise.
extern const std::vector<std::int32_t>* livePalette;

void paintWin(Win& w);
void drawWin(Win& w);

// The main trading window's caption.
constexpr const wchar_t* mainCaption = L"Vantrel Dovarin";

// A panel drag or a symbol drag as the painting shows it.
struct DropShow {
    bool dragging = false;        // a panel is dragged (any window)
    Win* win = nullptr;           // the drop target: window, leaf, zone
    LayoutNode* leaf = nullptr;
    std::int32_t zone = 0;        // 0 none, 1 centre, 2 left, 3 right, 4 top, 5 bottom
    bool symbolDrag = false;      // a symbol from the instrument search is dragged
};

// What painting takes from the window tools, the drawers of other windows and
// the overlays; installed at start-up. An empty member draws nothing or, for
// the values, gives the stand-in named.
struct PaintHooks {
    // Hash of the window frame; empty: the shown tree's rectangles and ids,
    // the tab count and the active tab.
    std::function<std::uint64_t(Win&)> frameHash;
    // Frames of every leaf (full repaints) and of one leaf (a changed leaf).
    std::function<void(Win&, LayoutNode* tree)> drawLeafFrames;
    std::function<void(Win&, LayoutNode& leaf)> drawLeafFrame;
    std::function<DropShow()> drop;
    // The symbol drag target mark over the window's tree.
    std::function<void(Win&)> drawSymbolDragMark;
    // The zoom badge's value: the rounded average row height in %, 100 without ladders.
    std::function<int(Win&)> zoomPercent;
    // The journal's status pick.
    std::function<void()> statusPick;
    std::function<void(Win&, float width, float height)> drawColorPick;
    // The open input box of the window (its scene gathered by the panels).
    std::function<void(Win&)> drawInputBox;
    // The drawer of a tool window kind inside clientRect; empty: the stand-in.
    std::function<void(Win&, std::int32_t kind)> drawKind;
    // The frame's end: Win::present when empty.
    std::function<void(Win&, std::int32_t endDrawResult, const std::vector<RectI>& dirty, bool full)> present;
};
extern PaintHooks paintHooks;

// The smallest drawer of a window or panel whose own drawer is not built in:
// its rectangle framed and its name centred.
void drawStandIn(Win& w, const RectF& r, const std::wstring& name);
// The name a tool window kind shows in the stand-in.
std::wstring winKindName(std::int32_t kind);
