// Rectangles and small lookups that a window's paint and its click handler
// must compute identically: popup menu rows and buttons, the grid picker,
// connection cards, content columns, list columns, the deals table and the
// ladder's rows and column boundaries; plus text folds and escapes shared by
// the settings pages, the bot and the connectors. Stateless; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "ui/canvas.h"

class ReqText;

// Row n of a popup menu: 28-px rows inside a 6-px margin.
RectF menuRowRect(float left, float top, float right, int n);
// Button i of k equal buttons in the row below a popup's entry field.
RectF menuButtonRect(float left, float top, float right, int i, int k);

// Size of the rows-by-columns grid picker; grown while the mouse moves over it.
struct GridPicker {
    int cols = 6, rows = 4;
};
extern GridPicker gridPicker;
// The cell of the grid picker at (x, y) for a picker whose origin is (x0, y0);
// false with row and column -1 outside the picker's current size.
bool gridPickAt(float x0, float y0, float x, float y, int& row, int& col, const GridPicker& size = gridPicker);

// Header of a connection card: check box, name and three buttons.
struct ConnRowRects {
    RectF check, name, buttons[3];
};
ConnRowRects connRowRects(float left, float top, float right);
// Button n of the connections page: three columns 200 px apart, 28-px rows.
RectF connBtnRect(const RectF& page, int n);
// A content column at most 640 px wide, centred in the page.
RectF centerColumn(float left, float top, float right, float bottom);
// Column starts and the row end of a watchlist row.
struct ListCols {
    float x[4];
};
ListCols listCols(float left, float right);
constexpr int dealColumns = 10;
// X positions of the deals table's columns in the user's order from x (out has
// dealColumns + 1 entries); widths by column id. The right end is returned.
float dealColsX(float x, const std::int32_t (&order)[dealColumns], const float (&widthById)[dealColumns],
                float (&out)[dealColumns + 1]);

// The ladder's two draggable column boundaries, as the ladder geometry gives them.
struct RangeEdges {
    float top = 0, bottom = 0;
    float x[2] = {0, 0};
};
// Which boundary lies under the point: the nearer within 5 px (a tie goes to
// boundary 0), -1 for none or a point outside the ladder's rows.
int rangeEdgeAt(const RangeEdges& g, float x, float y);

// The ladder's rows: row k stands for the price k * compression * tick.
struct LadderRows {
    double centre = 0;        // centre price of the panel
    double compression = 1;   // ticks per row
    double tick = 0;          // instrument tick
    float rowHeight = 11;
};
// Row index of the top row of a leaf from top to bottom.
std::int64_t ladderTopRow(const LadderRows& l, float top, float bottom);
// The price of the row under y.
double ladderPriceAtY(const LadderRows& l, float top, float bottom, float y);

// True when an element is byte-equal to s.
bool hasStr(const std::vector<std::string>& list, std::string_view s);
// Copy for searching: A-Z and А-Я to lower case, Ё and ё to е; nothing else changes.
std::wstring searchFold(std::wstring_view text);
// "Перекидка", "Прострелы", "Выход" for kinds 0 to 2; empty otherwise.
std::wstring algoKindName(int kind);

// A recorded price list's first price above 0; with none, NaN when the
// recording is of today's local date, else -1.
struct RecordedPrice {
    double price = 0;
};
double firstPrice(const std::vector<RecordedPrice>& list, std::int64_t recordedMs, std::int64_t nowMs);

// UTC midnight of a "%d-%d-%d" date (year, month, day), in ms since 1970;
// missing parts read as 0.
std::int64_t dateMs(std::string_view text);
// "&", "<" and ">" as HTML entities, everything else copied.
std::string htmlEscape(std::string_view text);
// The text between two double quotes.
std::string quoted(std::string_view text);

enum class AsterApi { No, Yes };
enum class MexcSpotApi { No, Yes };
// REST base address ("https://host/path") of the private streams of Binance,
// Aster and MEXC spot, with the hosts of the exchange descriptions.
std::string restBaseUrl(AsterApi aster, MexcSpotApi mexcSpot, Exch market);
// The same appended to a request's text.
void addRestBaseUrl(ReqText& out, AsterApi aster, MexcSpotApi mexcSpot, Exch market);
