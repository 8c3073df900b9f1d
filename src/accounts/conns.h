// The user's connections (conns.txt), the connections page's card operations,
// the market names it gives, and the market filter of the symbol lists.
// Only the interface thread changes the list.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "core/day_log.h"
#include "core/symbols.h"
#include "ui/canvas.h"

struct Conn {
    Exch exch = -1;
    std::wstring name;              // display name chosen by the user
    bool enabled = false;           // switched on
    std::int32_t color = 0x1A73E8;  // colour of the connection's marks
    bool demo = false;              // trades on the demo account
    bool fresh = true;              // added in this run, not yet seen by the user
    // Reconnects at start-up ("Автоподключение при запуске").
    bool autoConnect = true;
    bool expanded = false;          // the card is open; not stored
};

inline std::vector<Conn> conns;

// conns.txt as connsSave writes it: per connection in list order the market
// code, the switched-on flag, the colour in decimal, the demo and auto-connect
// flags as two digits followed by "x", and the name in UTF-8, blank-separated,
// each line ending in LF. Line breaks and other control characters of a name
// are written as blanks, so a name never spills into a line of its own; a
// connection without a known market is left out.
std::string connsText(const std::vector<Conn>& list);
// Queues conns.txt whole for the file writer (temporary file, then rename; a
// failed write is retried there, the old file kept meanwhile). True once
// queued. A failed write is said once per spell: an important day-log line
// and the journal error "Подключения не сохранены: conns.txt не записан (<reason>)".
bool connsSave();

// Reads conns.txt into conns at start-up; false (the list left empty)
// when the file cannot be opened. Per line: the code, the enabled value and
// the colour as numbers, one blank, then either the flag digits, "x" and
// (after one blank) the name, or else the whole rest as the name with the
// flags at their defaults. A connection comes back enabled only when it was
// enabled and auto-connects; an empty name becomes the market's display name.
// Lines that cannot be read, unknown markets, control characters in a name
// and a file over maxConnsFileBytes are reported in the day log; what can be
// read is kept.
constexpr std::size_t maxConnsFileBytes = std::size_t(1) << 20;
constexpr std::size_t maxConnNameBytes = 1024;   // UTF-8 bytes kept of a name
bool connsLoad();
// The parser behind connsLoad: appends to `out`, returns its log lines.
std::vector<std::string> connsParse(std::string_view text, std::vector<Conn>& out);

// Name of the market's first connection, nullopt when it has none.
std::optional<std::wstring> firstConnName(Exch e);
// Lets marketName (core/markets.h) prefer the connections' names. Start-up.
void installConnHooks();

// Market filter of the symbol lists: the symbol's market must have a switched
// on connection; then a chosen market (>= 0) must be the symbol's, or else a
// non-empty filter text must occur (ASCII case-insensitively) in the market's
// connection name or table name.
bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter);

// ---- the connections page's cards ------------------------------------------
// UI thread, except the connections log (any thread, under its own mutex).

// Index of the first card shown on the connections page.
inline std::int32_t connsScroll = 0;

// Colours of new connections, taken in turn by the number already listed.
constexpr std::int32_t connPalette[10] = {0x1A73E8, 0x34A853, 0xFBBC04, 0xEA4335, 0xA142F4,
                                          0x24C1E0, 0xF06292, 0x8D6E63, 0x9AA0A6, 0xFF7043};

// The connections log the page shows: "[hh:mm:ss] " + text, newest last, at
// most connLogMax lines; each line also goes to the day log as
// "[Подключения] " + text. Never give it a key's value.
constexpr std::size_t connLogMax = 300;
void connLog(const std::wstring& text);
std::vector<std::wstring> connLogLines();
// The newest n lines of it, oldest first (what a page that shows n copies).
std::vector<std::wstring> connLogNewest(std::size_t n);
// Tests: sees every text given to connLog (empty: none).
extern std::function<void(const std::wstring&)> connLogHook;
// Tests: the local time of the lines (empty: the clock).
inline std::function<LocalStamp()> connLogClock;

// Height of an open card's body: 32 px per key field of the market's key row
// and 308 px around them; 246 without a key row.
float connCardHeight(Exch market);
// The card of connection `index` on a page from `top`: cards before
// connsScroll lie 10000 px above, out of sight.
RectF connCardRect(float left, float top, float right, int index);

// The card's colour editor, its auto-connect box: an index outside the list
// does nothing; a change is saved.
void setConnColor(int index, std::int32_t color);
void toggleAutoConnect(int index);

// What the connection operations ask of the layers above, installed at
// start-up: a Yes / No question owned by the foreground window (true: Yes),
// emptying the panels of a market, marking the layout changed.
enum class AskIcon { Question, Warning };
struct ConnHooks {
    std::function<bool(const std::wstring& text, AskIcon icon)> ask;
    std::function<void(Exch market)> clearPanels;
    std::function<void()> layoutChanged;
};
inline ConnHooks connHooks;
// The card's delete button: asks, then removes the connection (its keys stay
// stored). The last connection of a market empties the panels showing it.
void deleteConn(int index);

// An instrument as it is copied: the key prefix of its market's key row (the
// market code without one), "S" or "F", then base and quote: BYBIT:F:BTCUSDT.
std::string symbolCopyText(const SymbolInfo& s);

// One instrument name the news window drew: where it lies (DIPs of the
// window), its coin, and the market of its announcement (-1: none, the coin
// is copied as it stands).
struct CopyTarget {
    RectF rect;
    std::string coin;
    Exch market = -1;
};
// Emptied and refilled by the news window's painter on every paint, read by
// a click in that window (Win::copySymbolAt). UI thread only.
inline std::vector<CopyTarget> copyTargets;
