// One listing, delisting, ST or maintenance announcement of an exchange, and
// the rule that says which instruments it concerns. Plain data: the sources
// make items on the news pass's thread, the store keeps them under its mutex
// and the step and window read copies. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"

// What an announcement tells; a source marks an entry it drops with newsDropped.
constexpr std::int32_t newsListing = 0;
constexpr std::int32_t newsDelisting = 1;
constexpr std::int32_t newsStMark = 2;
constexpr std::int32_t newsMaintenance = 3;
constexpr std::int32_t newsDropped = -1;

struct NewsItem {
    // A source prefix, a colon and the source's own id ("bn:", "kc:", "ok:",
    // "bg:", "by:", "gt:", "gtd:", "mx:", "kr:", "bf:", "bfd:", "as:", "st:");
    // an item split per delisting time adds "#" and the time in ms.
    std::string id;
    Exch market = -1;                  // -1 when the announcement names no single market
    std::string exchName;              // shown for market -1 ("Binance", "Bybit"); else empty
    std::vector<std::string> coins;    // base coins in the order found
    std::int32_t kind = newsListing;
    std::int64_t eventMs = 0;          // the event, ms since 1970 UTC; 0 when not given
    std::int64_t eventDayMs = 0;       // 00:00 UTC of the event's day when only the date is given
    std::int64_t publishMs = 0;        // published (or made by the program), ms since 1970 UTC
    std::string title;                 // UTF-8
    std::string url;
};

// Whether a listing/delisting announcement concerns the instrument's market:
// its exchange, and the futures or spot words of its title.
bool newsFits(const NewsItem& n, const SymbolInfo& s);
