// Readers shared by the instrument fetchers beside those of fetch_common.h:
// ticker lookups, precision steps, day changes and the splitting of pair names.
// Stateless; any thread.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json.h"
#include "core/markets.h"
#include "marketdata/fetch_common.h"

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
