#include "marketdata/candles_rest.h"

#include <cmath>

#include "core/dates.h"

std::vector<Candle> loadCandles(const SymbolInfo& s, int minutes, int count, const ProtoGet& get,
                                const ProtoPost& post, int64_t endMs) {
    // FIXME: the candle requests of the 26 markets belong here (see the header).
    return {};
}

double dayOpenFrom(const CandleSource& load, int64_t nowMs) {
    const int64_t dayStart = nowMs - ((nowMs % dayMs) + dayMs) % dayMs;
    const int64_t hours = (nowMs - dayStart) / hourMs;
    const int count = hours >= 1 ? static_cast<int>(hours) + 2 : 3;
    for (const Candle& c : load(60, count))
        if (c.openMs == dayStart) return c.open;
    const std::vector<Candle> days = load(1440, 2);
    for (auto it = days.rbegin(); it != days.rend(); ++it) {
        const int64_t d = it->openMs - dayStart;
        if (d <= dayOpenNearMs && d >= -dayOpenNearMs) return it->open;
    }
    return NAN;
}

double dayOpenPrice(const SymbolInfo& s, const ProtoGet& get, const ProtoPost& post) {
    return dayOpenFrom([&](int minutes, int count) { return loadCandles(s, minutes, count, get, post, 0); },
                       nowMs());
}
