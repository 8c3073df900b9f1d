// In-memory list of the user's connections, as far as the foundation reads it,
// the market names it gives, and the market filter of the symbol lists.
// Only the interface thread changes the list.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"

struct ConnEntry {
    Exch market = -1;
    std::wstring name;              // display name chosen by the user
    bool on = false;                // switched on
    std::int32_t rgb = 0x1A73E8;    // colour of the connection's marks
    bool demo = false;              // trades on the demo account
    bool fresh = true;              // added in this run, not yet seen by the user
    // Reconnects at start-up ("Автоподключение при запуске").
    bool autoConnect = true;
};

inline std::vector<ConnEntry> connsList;

// conns.txt as connsSave writes it: per connection in list order the market
// code, the switched-on flag, the colour in decimal, the demo and auto-connect
// flags as two digits followed by "x", and the name in UTF-8, blank-separated,
// each line ending in LF. Line breaks and other control characters of a name
// are written as blanks, so a name never spills into a line of its own; a
// connection without a known market is left out.
std::string connsText(const std::vector<ConnEntry>& list);
// Queues conns.txt whole for the file writer (temporary file, then rename; a
// failed write is retried there, the old file kept meanwhile). True once
// queued.
bool connsSave();

// Reads conns.txt into connsList at start-up; false (the list left empty)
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
std::vector<std::string> connsParse(std::string_view text, std::vector<ConnEntry>& out);

// Name of the market's first connection, nullopt when it has none.
std::optional<std::wstring> firstConnName(Exch e);
// Lets marketName (core/markets.h) prefer the connections' names. Start-up.
void installConnHooks();

// Market filter of the symbol lists: the symbol's market must have a switched
// on connection; then a chosen market (>= 0) must be the symbol's, or else a
// non-empty filter text must occur (ASCII case-insensitively) in the market's
// connection name or table name.
bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter);
