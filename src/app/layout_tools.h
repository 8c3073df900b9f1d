// Shell operations over the layout trees of all trading windows, or over one
// tree as a whole: jumping to a symbol's panel and making it blink, where a
// symbol is open, the panel under the mouse, lining ladders up, zooming
// ladder rows, counting the ladders of each symbol and finding the panel a
// replay video draws. UI thread only, over winList and panelRegistry.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "app/win_proc.h"
#include "ui/win.h"

struct Panel;

// hoverPanelId, the active panel of the leaf under the mouse, is the window
// procedure's (app/win_proc.h).

constexpr std::uint64_t highlightMs = 2000;
constexpr std::uintptr_t blinkTimerFirstId = 31489;   // eight timers, ids 31489 to 31496
constexpr int blinkTimers = 8;

// Brings the first trading-window panel of the symbol (not `except`; 0
// excepts nothing) into view, puts the cursor on its tab and makes every
// panel of the symbol blink for 2 s. False when no window shows the symbol.
bool showPanel(const std::string& key, std::int32_t except);
// "Вкладка 1 ×2, окно, Вкладка 2": where the symbol is open; empty: nowhere.
std::wstring openWhereText(const std::string& key);
// The panel under the mouse, when the mouse is still over the window the
// window procedure last saw it over (hoverWin); null otherwise.
Panel* hoveredPanel();

enum class Axis { Heights, Widths };
// Lines the ladders of a placed tree up along one axis so that each ladder
// gets the same share of `size` and other panels keep theirs (a ladder with a
// chart below it counts as one ladder).
void equaliseLadders(LayoutNode* tree, float size, Axis axis);
// Every ladder of the tree gets the default column fractions and va on.
void resetLadderColumns(LayoutNode* tree);

constexpr float minRowHeight = 5, maxRowHeight = 60;
constexpr std::uint64_t zoomHintMs = 2000;
// Sum of the row heights of the tree's ladders and their number.
std::pair<float, int> panelRowStats(const LayoutNode* tree);

// Symbol key -> how many trading-window leaves show it as their ladder.
std::map<std::string, int> ladderKeyCounts();
// The marks over the leaves of a painted tree: the blink of a ladder jumped
// to, and its frame (the ladder's own frame mark, else the duplicate mark of
// a symbol shown by two ladders or more).
void drawLeafFrames(Win& w, LayoutNode* tree, const std::map<std::string, int>& counts);
void drawLeafFrame(Win& w, const LayoutNode& leaf, const std::map<std::string, int>& counts);
constexpr std::uint64_t blinkPhaseMs = 250;

// Hash of everything the window's frame shows besides its panels (size,
// tabs and their names, the tab name being edited, the input box and text
// field carets, the click modes, the shown tree, the duplicate marks).
std::uint64_t frameHash(Win& w);
constexpr std::uint64_t caretPhaseMs = 265;
constexpr std::uint64_t caretFreshMs = 1500;

// Where a replay video finds its ladder: the leaf's size in device pixels,
// even, and whether it is big enough to draw.
struct VideoPanel {
    bool found = false;
    int width = 0, height = 0;
    float scale = 1;
};
VideoPanel videoPanelFind(LayoutNode* tree, const std::string& key, bool replayWanted, const Win& w);
