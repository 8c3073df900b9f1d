// The title bar of the trading windows: where the caption buttons, the main
// menu, the clock, the tabs, the "+" button and the caption text lie (the
// layout is computed afresh for every paint and every hit test), the hit
// tests of the window procedure, the drawing, the bar's hash and the count of
// open limit orders shown on the menu. UI thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/win.h"

constexpr float titleRowPx = 30;
constexpr int menuItemCount = 14;
constexpr int menuAlgos = 8;          // takes no room and is never shown
constexpr int menuLimits = 3;
constexpr int menuUpdate = 12;
constexpr int menuSupport = 13;
constexpr int captionButtonCount = 5;  // 0 close, 1 maximise, 2 minimise, 3 pin, 4 magnet
constexpr float titleWidthUnknown = 1000;   // a window without a surface yet

// The main menu's texts in index order (Russian; drawn through tr).
extern const std::array<const wchar_t*, menuItemCount> menuTexts;

struct TitleLayout {
    std::int32_t rows = 1;
    std::array<RectF, menuItemCount> menu{};   // main window only; empty elsewhere
    std::vector<RectF> tabs;                   // one per tab; empty in a one-tab secondary window
    RectF newTab;
    RectF text;                                // one-tab secondary window only
    std::array<RectF, captionButtonCount> buttons{};
};

// The layout for a width in DIPs; the first form takes the width of the
// window's surface (titleWidthUnknown without one).
TitleLayout titleLayout(const Win& w);
TitleLayout titleLayout(const Win& w, float width);
float titleWidth(const Win& w);
// rows x 30.
int titleBarHeight(const Win& w);

// Menu item index of the first main window in winList; empty when there is
// none or the index is out of range.
RectF menuItemRect(int index);
// The menu item under a point of the first main window (3 DIPs of slack
// above and below an item), -1 when none.
int menuItemAt(float x, float y);
// n clamped to 0..4.
RectF captionButtonRect(const Win& w, int n);
RectF newTabButtonRect(const Win& w);
// Tab n, or the new-tab button when n is out of range.
RectF titleTabRect(const Win& w, int n);
RectF titleTextRect(const Win& w);

// The hovered main-menu item, -1 none; the window procedure sets it.
extern std::int32_t hoverMenu;

// What the bar shows of other parts of the program. Each empty hook reads
// as nothing to show.
struct TitleHooks {
    // A tab's tree holds a working order of the user (the ladders know).
    std::function<bool(const LayoutNode* tree)> treeHasWorkingOrders;
    // Starts reading the open limit orders of every account (a worker).
    std::function<void()> limitsReadAcct;
    // The number of open limit orders of every account as last read.
    std::function<std::size_t()> limitsCollectCount;
    // Clocks: wall seconds for the clock, milliseconds of the shell's tick
    // for blinking and the throttles. Empty: the system's.
    std::function<std::int64_t()> nowSec;
    std::function<std::uint64_t()> tickMs;
};
TitleHooks& titleHooks();

// Draws the bar into the open frame, clipped to it.
void drawTitleBar(Win& w, int width);
// Equal values mean an identical bar.
std::uint64_t titleHash(const Win& w);

// Open limit orders over all accounts, collected at most every 300 ms; starts
// a refresh of the open orders every 15 s while the limit-orders window is
// open, else every 60 s, when the live account exists.
struct LimitCountCache {
    int count = 0;
    std::uint64_t countedAt = 0;
    std::uint64_t refreshedAt = 0;   // the limit-orders window stamps it too
};
extern LimitCountCache limitCountCache;
int limitCount();
