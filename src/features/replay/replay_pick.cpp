/*
 * Turns typed period text into stored times, which change only when both fields pass, and
 * completes symbols the catalogue no longer lists.
 */
#include "features/replay/replay_pick.h"

#include "core/dates.h"
#include "ui/replay_range.h"

void periodCheck(ReplayPick& p, int64_t now) {
    const PeriodCheck c = checkPeriod(p.fromText, p.toText, p.startMs, p.endMs, now);
    p.periodError = c.error;
    if (!c.error.empty()) return;
    p.startMs = c.from;
    p.endMs = c.to;
}

void periodCheck() { periodCheck(replayPick, nowMs()); }

SymbolInfo symbolFromKey(std::string_view key) {
    SymbolInfo s = symbolByKey(key);
    if (s.symbol.empty()) {
        size_t c = key.find(':');
        Exch e = 0;
        // "BNF:OLDUSDT" splits into market 0 and "OLDUSDT"; without a colon or a known market, the
        // lookup's values stay.
        if (c != std::string_view::npos && parseMarket(key.substr(0, c), e)) {
            s.market = e;
            s.symbol = std::string(key.substr(c + 1));
        }
    }
    if (s.base.empty()) {
        s.base = replayPick.base;
        s.quote = replayPick.quote;
    }
    return s;
}
