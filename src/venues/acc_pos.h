// The position of one symbol and the balance of one market as an account
// (and an exchange connector) reports them.
#pragma once
#include <cmath>

struct AccPos {
    double qty = 0;         // signed: > 0 long, < 0 short
    double entry = NAN;     // average entry; NaN when flat or unknown
    double liq = NAN;       // liquidation price; NaN when unknown or on spot
    double realised = 0;    // realised PnL in quote money, where the account tracks it
    bool valid = false;     // known (a known flat position has valid and qty 0)
    double mark = NAN;      // the exchange's mark price read with the position
    double breakEven = NAN; // price at which closing gives the whole deal a zero result, fees included
};

// Equity (unrealised profit included) and money available for new orders of
// a market's account; NaN in a field: the exchange gave no value.
struct AccEquity {
    double equity = 0;
    double available = 0;
};
