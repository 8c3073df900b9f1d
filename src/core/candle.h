// One chart candle; a series is ordered by its open time.
#pragma once
#include <cstdint>

struct Candle {
    int64_t openMs = 0;             // ms since 1970 UTC
    double open = 0, high = 0, low = 0, close = 0;
    double volume = 0;
};
