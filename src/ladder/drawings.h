// Chart drawings of every symbol: the drawing record, the store in creation
// order with its undo history, drawings.txt, the one editing state shared by
// every chart and the keys and characters that edit drawings. Drawings
// belong to a symbol, not to a panel. UI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/panel_formulas.h"

struct Panel;

constexpr std::uint32_t drawingBlue = 0x2962FF;
constexpr int drawingKinds = 16;
constexpr std::size_t drawingTextMax = 200;     // characters typed into a text drawing
constexpr std::size_t drawingUndoMax = 50;      // snapshots kept per symbol

// Kinds: 1 trend line, 2 ray, 3 extended line, 4 horizontal line, 5
// horizontal ray, 6 vertical line, 7 parallel channel, 8 Fibonacci
// retracement, 9 long position, 10 short position, 11 price range, 12 date
// range, 13 rectangle, 14 arrow, 15 text, 16 price label.
enum DrawingKind : std::int32_t {
    trendLine = 1, rayLine, extendedLine, horizontalLine, horizontalRay, verticalLine, parallelChannel, fibRetracement,
    longPosition, shortPosition, priceRange, dateRange, rectangleShape, arrowLine, textNote, priceLabel
};

struct Drawing {
    std::int32_t kind = 0;
    double t[3] = {0, 0, 0};        // ms since 1970, not rounded to candles
    double p[3] = {0, 0, 0};
    std::uint32_t color = drawingBlue;   // 0xRRGGBB
    float width = 2;
    std::wstring text;              // kind 15 only
};

// Symbol key -> its drawings, later ones painted over earlier ones.
extern std::map<std::string, std::vector<Drawing>> drawingsBySymbol;
// Symbol key -> snapshots of its list, oldest first, at most drawingUndoMax.
extern std::map<std::string, std::vector<std::vector<Drawing>>> drawingUndo;

// The one editing state of all charts.
struct DrawEdit {
    std::int32_t panel = 0;         // panel holding the selection, 0 none
    std::int32_t index = -1;        // selected drawing in its symbol's list
    std::int32_t handle = -1;       // point grabbed by the drag, -1 the whole drawing
    bool dragging = false;
    bool placing = false;
    std::int32_t placed = 0;        // last point placed while placing
    float startX = 0, startY = 0;
    Drawing orig;                   // the drawing when the drag started (kind 0 after a reset)
    bool typing = false;
    void reset() { *this = DrawEdit{}; }
};
extern DrawEdit drawEdit;

// drawings.txt: one line per drawing, symbols in key order, CR LF ends.
std::string drawingsText(const std::map<std::string, std::vector<Drawing>>& store);
// Reads the text into the store (appending); bad lines are skipped, and no
// more than drawingsReadMax drawings are taken.
constexpr std::size_t drawingsReadMax = 20000;
void drawingsParse(std::string_view text, std::map<std::string, std::vector<Drawing>>& store);
// The store from the data folder's drawings.txt, and back (atomically).
void drawingsLoad();
void drawingsSave();

void drawingsPushUndo(const std::string& key);
void drawingsUndo(const std::string& key);
void drawingsClear(const std::string& key);

// The selected drawing of a panel when it holds a valid selection, else null.
Drawing* selectedDrawing(const Panel& p);

// What a ladder shows of the symbol's drawings: its horizontal lines and rays.
std::vector<LadderLevel> drawingLevels(const std::string& key);
