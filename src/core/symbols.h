// Instrument records (SymbolInfo) and the one global catalogue of them.
// The catalogue is guarded by its mutex; every lookup returns a copy, so no
// caller keeps a reference into it. Loaders replace a market's rows wholesale.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/markets.h"

struct SymbolInfo {
    Exch market = 0;
    std::string symbol;             // exchange's own name (Lighter: market id digits)
    std::string base;
    std::string quote;
    double tick = 0.01;             // price step
    double step = 0.001;            // quantity step
    double minValue = 5.0;          // smallest order value, quote coin
    double lastPrice = 0;
    double volume24h = 0;           // traded value, quote coin
    double change24h = NAN;         // percent; NaN when the exchange gives none
    double multiplier = 1.0;        // coins per quantity unit
    bool sigDigits = false;         // prices follow sigTick instead of tick
    int32_t maxDecimals = 6;
    std::string status;             // "CO" "PO" "LO" "RO" "MT" or empty
    double minQty = 0;
    bool st = false;                // exchange's special-treatment mark
    int32_t replay = 0;             // n > 0: record of replay n

    SymbolInfo() = default;
    SymbolInfo(const SymbolInfo&) = default;
    SymbolInfo(SymbolInfo&&) noexcept = default;
    SymbolInfo& operator=(const SymbolInfo&) = default;
    SymbolInfo& operator=(SymbolInfo&&) noexcept = default;
    void copyFrom(const SymbolInfo& o) { *this = o; }

    std::string key() const;        // "BNF:BTCUSDT", never with the replay suffix
    std::string pair() const;       // "BTC/USDT"; the symbol when base is empty
    // A fill's fee in quote money: |fee| for no asset, a stablecoin or BUSD;
    // |fee| x price in the base asset; 0 for any other asset (not priced
    // here) and for a fee of 0. Upper-cases feeAsset in place.
    double feeUsd(double fee, std::string& feeAsset, double price) const;
};

struct SymbolCatalogue {
    std::mutex mu;                  // guards everything below
    std::vector<SymbolInfo> rows;   // in the order the loaders appended them
    uint64_t gen = 0;               // +1 on every change of rows
    std::unordered_map<std::string, size_t> index;   // key -> row, built lazily
    uint64_t indexGen = 0;
};
SymbolCatalogue& symbolCatalogue();

// Loader side: under the mutex drop every row of `m`, append `fresh`, bump gen.
void replaceMarketRows(Exch m, std::vector<SymbolInfo> fresh);

SymbolInfo symbolByKey(std::string_view key);
SymbolInfo symbolByMarket(Exch m, std::string_view symbol);
SymbolInfo symbolByCoin(Exch m, std::string_view base);
// Exchange symbol of the KRS row for a Kraken pair name ("XBT/USD"), or empty.
std::string krakenPairOf(std::string_view pair);
// A Kraken asset of a pair or balance upper-cased, "XBT" as "BTC" and "XDG" as "DOGE".
std::string krakenAsset(std::string_view asset);

// Installed once at start-up (installSymbolHooks) before any connector runs.
extern std::function<SymbolInfo(Exch, const std::string&)> symbolHook;
extern std::function<std::string(const std::string&)> krakenPairHook;
void installSymbolHooks();
