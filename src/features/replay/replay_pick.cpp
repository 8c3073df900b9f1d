#include "features/replay/replay_pick.h"

#include "core/dates.h"

void periodCheck(ReplayPick& p, int64_t now) {
    int64_t from = 0, to = 0;
    bool okFrom = parseDateTime(p.fromText, p.startMs ? p.startMs : now, from);
    bool okTo = parseDateTime(p.toText, p.endMs ? p.endMs : now, to);
    if (!okFrom || !okTo) {
        p.periodError = L"не понял время — например 20.10.2026 14:20:00";
        return;
    }
    if (from >= to) {
        p.periodError = L"«По» должно быть позже «С»";
        return;
    }
    p.periodError.clear();
    p.startMs = from;
    p.endMs = to;
}

void periodCheck() { periodCheck(replayPick, nowMs()); }

SymbolInfo symbolFromKey(std::string_view key) {
    SymbolInfo s = symbolByKey(key);
    if (s.symbol.empty()) {
        size_t c = key.find(':');
        Exch e = 0;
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
