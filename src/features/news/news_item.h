// One listing, delisting or maintenance announcement, and the rule that
// says which instruments it concerns. Any thread.
#pragma once
#include <string>

#include "core/markets.h"
#include "core/symbols.h"

struct NewsItem {
    Exch market = -1;               // -1 when the announcement names no market
    std::string title;              // UTF-8
};

// Whether a listing/delisting announcement concerns the instrument's market.
bool newsFits(const NewsItem& n, const SymbolInfo& s);
