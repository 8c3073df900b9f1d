// Readers shared by the instrument fetchers: ticker indexes, precision steps,
// the dollar factor of a spot volume and the splitting of pair names.
// Stateless; any thread.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json.h"
#include "core/markets.h"

// Rows of a ticker array by the text of one key; a later row with the same
// text replaces an earlier one. The rows stay in the J they point into.
using TickerIndex = std::unordered_map<std::string, const J*>;
TickerIndex indexRows(const J& rows, std::string_view key);
// The indexed row of `symbol`, or the shared null (whose keys all read null).
const J& tickerOf(const TickerIndex& index, const std::string& symbol);

// A reply's list is usable only when it is an array: a failed request, an
// unparsable body and an error reply all lack it.
inline bool isList(const J& v) { return v.kind == J::arrKind; }

// 10 to the power -p.
double tenTo(double minusP);
// A precision value p (a number, `def` when missing, cut toward zero) as the step 10^-p.
double precisionStep(const J& p, double def);

// The row of marketTable with this code ("BGF"); the code is one of the table's.
Exch marketByCode(std::string_view code);

// Factor that brings a spot pair's quote-money volume to dollars: 1 for a
// stable quote; else the price `priceKey` of the ticker of `usdtPair` when
// it exists and is above 0; else 1 (the volume stays in quote money).
double dollarFactor(std::string_view quote, const TickerIndex& tickers, const std::string& usdtPair,
                    std::string_view priceKey);

// (last / open - 1) x 100 when both are above 0, else NaN.
double changePct(double last, double open);

// The text before and after the first `sep`; `found` false when it has none
// (then `before` is the whole text and `after` empty).
struct SplitText {
    std::string before;
    std::string after;
    bool found = false;
};
SplitText splitFirst(std::string_view text, char sep);

std::string upperAscii(std::string_view text);

// Kraken's asset names as the catalogue's coins: upper case, XBT -> BTC, XDG -> DOGE.
std::string krakenCoin(std::string_view asset);
