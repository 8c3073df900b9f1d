// Read-only questions asked of the instrument catalogue: dollar values of
// coins, quote suffixes, the same coin on another market and the lists of the
// connections window. Each holds the catalogue mutex for one walk; any thread
// (exchangeSearch and symbolSnapshot run on the UI thread, their callers
// hand in the connection list and the window's filter).
#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"

// Price of one unit of the coin in dollars on the market: the first row in
// catalogue order of that base with a stable quote and a price; else 1.
double coinUsd(Exch market, std::string_view coin);
// 1 for a stable coin, else coinUsd.
double coinUsdOrOne(Exch market, std::string_view coin);
// " €", " $", " £", " " + quote; empty for an empty quote.
std::wstring quoteSuffix(std::string_view quote);
// Key of the same base coin on `market`, its quote preferred in the order:
// the symbol's own, USDT, USDC, USD, any other; empty when none.
std::string stableQuoteSymbol(Exch market, const SymbolInfo& s);

struct QuoteCount {
    std::string quote;
    int count = 0;
};
// Quotes of the rows that pass `match`, most rows first, behind {"All", total}.
std::vector<QuoteCount> symbolSnapshot(const std::function<bool(const SymbolInfo&)>& match);

struct ConnView {
    Exch market = -1;
    std::wstring name;
    bool on = false;
};
// -1 ("all exchanges"), then each market of the switched-on connections once,
// in their order; with a search text only those whose connection name or
// table name holds it (ASCII case-insensitively).
std::vector<int> exchangeSearch(std::span<const ConnView> conns, std::wstring_view searchText);
