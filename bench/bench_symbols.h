// Symbols the benchmarks trade on.
#pragma once
#include "core/markets.h"
#include "core/symbols.h"

// Binance futures BTCUSDT: tick 0.1, quantity step 0.001.
inline SymbolInfo bnfBtcUsdt() {
    SymbolInfo s;
    parseMarket("BNF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTCUSDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}
