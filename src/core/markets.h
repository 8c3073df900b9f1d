// The fixed table of the 26 markets, symbol and coin keys, and the small
// functions that turn codes, keys and coin names into one another.
// The table is constant; functions that consult the catalogue lock it briefly.
// Each market's network facts are in its exchange's description
// (net/exchanges.h), found by the first two letters of its code.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

using Exch = int32_t;               // row of marketTable, 0..25; -1 names no market
constexpr int marketCount = 26;

struct MarketRow {
    const char* code;               // three letters, upper case: exchange (2) + F or S
    const wchar_t* name;            // display name
    const wchar_t* badge;           // one or two letters
    uint32_t color;                 // 0xRRGGBB
    bool spot;
};

extern const MarketRow marketTable[marketCount];

struct SymbolInfo;

// True and the row when `code` equals one of the codes exactly (case-sensitive).
bool parseMarket(std::string_view code, Exch& out);
// First two letters of the code; empty for a negative or unknown value.
std::string exchPrefix(Exch e);

// Symbol key + "#R" + replay number.
std::string retroKey(const SymbolInfo& s);
// "BNF BTC/USDT": for log and journal lines.
std::string symbolLabel(const SymbolInfo& s);
std::string symbolText(const SymbolInfo& s);
// L"BTC/USDT · Binance: Futures"; the key itself when the catalogue record has no symbol.
std::wstring symbolTitle(std::string_view key);
// Name of the first connection of the market, else the table's display name.
std::wstring marketName(Exch e);
// The name the user's connections give a market (that of its first
// connection), nullopt when it has none. The connections list installs it at
// start-up (installConnHooks); while it is empty only the table names count.
extern std::function<std::optional<std::wstring>(Exch)> connNameHook;

bool isStable(std::string_view coin);
// Coin key ("BNF:BTC") of a symbol key, or empty.
std::string baseCoin(std::string_view key);

using KnownCoin = std::function<bool(std::string_view)>;
enum class StripWrapped { No, Yes };   // Yes for Hyperliquid spot names (UBTC -> BTC)
std::string coinName(std::string_view text, StripWrapped strip, const KnownCoin& known);
