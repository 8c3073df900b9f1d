// One listing, delisting or maintenance announcement, as the symbol filter reads it.
#pragma once
#include <string>

#include "core/markets.h"

struct NewsItem {
    Exch market = -1;               // -1 when the announcement names no market
    std::string title;              // UTF-8
};
