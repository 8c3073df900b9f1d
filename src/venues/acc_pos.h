// The position of one symbol as an account reports it.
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
