// The ticker tooltip of a panel: the box under a panel's tab header with the
// coin's key facts (pair and market, price, day change, volume, feed delays,
// price step, minimum, leverage, funding, a trading restriction). The panel
// painter calls it after the panel itself. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/theme_color.h"

struct Win;
struct LayoutNode;
struct Panel;
struct TextFormat;

// One line of the box: its text, format and colour.
struct CoinHeaderLine {
    std::wstring text;
    TextFormat* format = nullptr;
    ThemeColor colour;
};

constexpr float coinHeaderLineStep = 19.5f;
constexpr float coinHeaderMinLimit = 60;

// Splits text at each " · " and appends the parts to lines, joined by " · ",
// as many to a line as measure no wider than limit; the first part of a line
// always stays, so a part wider than the limit keeps a line of its own. An
// empty text adds nothing. Measures through ladderMeasureHook when set.
void wrapParts(std::vector<CoinHeaderLine>& lines, const std::wstring& text, TextFormat* format, ThemeColor colour,
               float limit);

// The lines of the box for a panel in a leaf width wide (the wrap limit is
// max(60, width - 24)); empty without a market. Takes the market's mutex for
// the price only.
std::vector<CoinHeaderLine> coinHeaderLines(Panel& panel, float leafWidth);

// Draws the box of a panel with a market under its tab header. leaf.rect is
// the panel's rectangle with its 22-px header; headerLeft is the left edge of
// the panel's tab header as the panel frame recorded it (NaN: none recorded,
// the box starts at the leaf's left). A panel without a market draws nothing.
void drawCoinHeader(Win& w, const LayoutNode& leaf, Panel& panel, float headerLeft);
