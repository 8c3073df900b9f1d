// The instruments window's state (one set, kept while the program runs) and
// its result rows: the catalogue's instruments that pass the window's
// connection, group and ST filters and hold the typed query. UI thread only;
// the catalogue is read under its mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/catalogue_lookups.h"
#include "ui/canvas.h"

// A symbol dragged out of the window onto a panel.
struct SearchDrag {
    std::string key;                    // empty: none pressed
    long pressX = 0, pressY = 0;        // screen pixels
    bool moved = false;                 // left the square of searchDragSlack around the press
    std::int32_t target = 0;            // panel under the cursor, 0 none
};
constexpr long searchDragSlack = 6;

constexpr std::size_t caretAtEnd = static_cast<std::size_t>(-1);

struct SearchState {
    std::wstring searchText;            // the symbol query
    std::wstring exchText;              // the connection filter text
    std::size_t searchCaret = caretAtEnd, exchCaret = caretAtEnd;
    bool exchFocus = false;             // typing goes to the connection filter
    Exch searchConn = -1;               // the connection chosen in the left pane; -1 all
    std::string searchGroup = "All";    // the chosen quote currency
    bool stMode = false;                // only instruments with the ST mark
    Exch stMarket = -1;                 // the exchange chip of the ST mode; -1 all
    std::int32_t resultScroll = 0, resultSel = 0, connScroll = 0, groupScroll = 0;
    std::int32_t splitDrag = 0;         // 1 the pane divider, 2 the divider under the connection list
    float paneWidth = 0;                // px; 0 automatic (settings "pkw")
    float connFrac = 0;                 // the connection list's share of the pane, 0.1..0.8; 0 automatic
    std::int32_t searchTarget = 0;      // the panel the window was opened for
    SearchDrag searchDrag;
    // As last drawn: the box's left edge, the pane's shown width, the
    // connection list's top, the height its share is of, its share and its
    // rectangle.
    float boxLeft = 0, paneShown = 260, connTop = 0, connSpan = 400, connShown = 0.35f;
    RectF connList;
    std::int32_t rowsShown = 20;        // result rows that fit the table
};
extern SearchState searchState;

// Longest query or filter text a field takes; typing beyond it is refused.
constexpr std::size_t maxSearchChars = 128;

// The query of a typed text: upper case, without blanks, '-', '/' and
// control characters; non-ASCII letters are kept as they are (UTF-8).
std::string searchQuery(std::wstring_view text);

// A result row of a market header (ST mode with every exchange): only its
// market is set.
inline bool isMarketHeader(const SymbolInfo& s) { return s.symbol.empty() && s.base.empty(); }

// The result rows of the state: exact base or base + quote matches first,
// each part by 24-hour volume, largest first; in ST mode over every
// exchange grouped by market, each group behind its header row.
std::vector<SymbolInfo> symbolSearch(const SearchState& st);

// The row Enter opens: from the selection (clamped to the last row) forward
// past header rows; -1 when there is none.
std::int32_t enterRow(const std::vector<SymbolInfo>& rows, std::int32_t selected);

// What a key of the window asks of the shell beyond the state it changed.
struct SearchKeyAct {
    bool taken = false;         // the window used the key
    bool close = false;         // Esc: close the window (the target is forgotten)
    std::string openKey;        // Enter: the symbol to open, empty none
    bool newPanel = false;      // ... into a new panel (Ctrl held)
};
// Backspace and Delete edit the focused field at its caret, Tab switches the
// field, Home, End, Left and Right move its caret, Up and Down move the
// selection within `rows` and keep it in view, Enter opens the row enterRow
// picks and Esc closes.
SearchKeyAct searchKey(SearchState& st, int virtualKey, bool ctrl, const std::vector<SymbolInfo>& rows);

// The window's rectangles (DIPs) in its box; the result table's rows are
// rowHeight high from rows.top.
struct SearchLayout {
    float paneRight = 0;                // the left pane's right edge
    RectF title, connField, connList, groupsTitle, groupsList;
    RectF allButton, stButton, searchField, refreshButton;
    std::vector<RectF> chips;           // ST mode: "Все биржи", then one per market
    RectF header, rows, hint;
};
constexpr float searchRowHeight = 22;
// connections: the rows of the connection list besides "Все подключения";
// chipWidths: the chips' widths in ST mode ("Все биржи" first).
SearchLayout searchLayout(const RectF& box, const SearchState& st, int connections,
                          const std::vector<float>& chipWidths);

// The markets of the ST chips after "Все биржи": each market with an ST
// instrument on a switched-on connection, in market order.
std::vector<Exch> stChipMarkets();

// What the lists of the window show at a click: the connection rows
// ("Все подключения" first as -1), the groups and the result rows.
struct SearchLists {
    std::vector<int> conns;
    std::vector<QuoteCount> groups;
    std::vector<SymbolInfo> rows;
    std::vector<Exch> chips;            // markets of the chips after "Все биржи"
};
// What a press asks of the shell beyond the state it changed.
struct SearchClickAct {
    std::string showKey;                // right click on a row: where it is open
    bool reload = false;                // "Обновить": every enabled list again
    std::string comboKey;               // ⇄ or ⧉ on a row (the window closes)
    bool comboAllMarkets = false;       // ⧉: the coin on every market
};
// A press at (x, y) in the window laid out as l; a left press on a result
// row selects it and starts a drag of its key (searchDrag).
SearchClickAct searchClick(SearchState& st, const SearchLayout& l, const SearchLists& lists, float x, float y,
                           bool right);
