// Steps shared by the instrument fetchers: ticker indexes, the dollar factor
// of a quote coin, the percent-encoding of a page cursor. No state.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"

// Exchange symbol -> its ticker object (a later row replaces an earlier one).
using TickerIndex = std::unordered_map<std::string, const J*>;
TickerIndex indexTickers(const J& rows, std::string_view keyField);

// 1 for a stable quote; else the "lastPrice"-like field `priceField` of the
// ticker named `usdtPair` when above 0; else 1.
double dollarFactor(std::string_view quote, const TickerIndex& tickers, const std::string& usdtPair,
                    std::string_view priceField);

// ASCII letters, digits, "-", "." and "_" stay; every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view s);
