#include "marketdata/candles_rest.h"

#include <algorithm>
#include <cmath>

#include "core/dates.h"
#include "marketdata/rest_template.h"
#include "net/exchanges.h"
#include "net/hosts.h"

namespace {

constexpr int fixedSteps[6] = {1440, 240, 60, 30, 15, 5};   // then fewer than 5 minutes

std::string intervalName(const CandleRest& c, int minutes) {
    if (minutes == 60 && *c.hourName) return c.hourName;
    const std::string count = std::to_string(minutes);
    const std::string hours = std::to_string(minutes / 60);
    switch (c.names) {
    case CandleNames::Minutes: return minutes < 60 ? count + "m" : minutes < 1440 ? hours + "h" : "1d";
    case CandleNames::UpperHours: return minutes < 60 ? count + "m" : minutes < 1440 ? hours + "H" : "1Dutc";
    case CandleNames::MinSuffix: return minutes < 60 ? count + "min" : minutes < 1440 ? hours + "h" : "1Dutc";
    case CandleNames::Bybit: return minutes < 1440 ? count : "D";
    case CandleNames::MinuteCount: return count;
    case CandleNames::Fixed:
        for (int k = 0; k < 6; ++k)
            if (minutes >= fixedSteps[k]) return c.fixedNames[k];
        return c.fixedNames[6];
    }
    return count;
}

double price(const J& v) { return v.num(NAN); }

Candle candleAt(const J& row, const CandleRest& c, double mult, bool byKey) {
    auto field = [&](int k) -> const J& { return byKey ? row.get(c.keys[k]) : row.at(c.slots[k]); };
    Candle k;
    k.openMs = field(0).int64();
    if (c.seconds) k.openMs *= 1000;
    k.open = price(field(1));
    k.high = price(field(2));
    k.low = price(field(3));
    k.close = price(field(4));
    k.volume = field(5).num(0) * (c.contracts ? mult : 1.0);
    return k;
}

void readArrays(const J& list, const CandleRest& c, double mult, std::vector<Candle>& out) {
    if (list.kind != J::arrKind) return;
    for (const J& row : list.items) {
        if (c.minSize > 0 && (row.kind != J::arrKind || row.size() < static_cast<std::size_t>(c.minSize))) continue;
        out.push_back(candleAt(row, c, mult, false));
    }
}

std::vector<Candle> readCandles(const CandleRest& c, const J& reply, double mult, int count) {
    const J& list = atKeyPath(reply, c.listAt);
    std::vector<Candle> out;
    switch (c.read) {
    case CandleRead::Rows: return parseKlineRows(list);
    case CandleRead::Arrays: readArrays(list, c, mult, out); break;
    case CandleRead::Objects:
        if (list.kind == J::arrKind)
            for (const J& row : list.items) out.push_back(candleAt(row, c, mult, true));
        break;
    case CandleRead::Columns: {
        const J& times = list.get(c.keys[0]);
        for (std::size_t i = 0; i < times.size(); ++i) {
            J row;
            for (int k = 0; k < 6; ++k) row.push(list.get(c.keys[k]).at(i));
            CandleRest bySlot = c;
            for (int k = 0; k < 6; ++k) bySlot.slots[k] = static_cast<int8_t>(k);
            out.push_back(candleAt(row, bySlot, mult, false));
        }
        break;
    }
    case CandleRead::PairArrays:
        if (list.kind == J::objKind)
            for (const auto& [key, rows] : list.entries)
                if (key != "last") readArrays(rows, c, mult, out);
        break;
    }
    out = sortCandles(std::move(out));
    if (c.keepNewest && count >= 0 && out.size() > static_cast<std::size_t>(count))
        out.erase(out.begin(), out.end() - count);
    return out;
}

}  // namespace

std::vector<Candle> sortCandles(std::vector<Candle> candles) {
    std::stable_sort(candles.begin(), candles.end(),
                     [](const Candle& a, const Candle& b) { return a.openMs < b.openMs; });
    candles.erase(std::unique(candles.begin(), candles.end(),
                              [](const Candle& a, const Candle& b) { return a.openMs == b.openMs; }),
                  candles.end());
    return candles;
}

std::vector<Candle> parseKlineRows(const J& rows) {
    std::vector<Candle> out;
    if (rows.kind != J::arrKind) return out;
    out.reserve(rows.items.size());
    for (const J& r : rows.items) {
        Candle c;
        c.openMs = r.at(0).intOf();
        c.open = price(r.at(1));
        c.high = price(r.at(2));
        c.low = price(r.at(3));
        c.close = price(r.at(4));
        c.volume = r.at(5).num(0);
        out.push_back(c);
    }
    return sortCandles(std::move(out));
}

std::string candleInterval(Exch market, int minutes) {
    const CandleRest* c = candleRest(market);
    return c ? intervalName(*c, minutes) : std::string();
}

std::vector<Candle> loadCandlesAt(const SymbolInfo& s, int minutes, int count, const ProtoGet& get,
                                  const ProtoPost& post, int64_t endMs, int64_t nowMs) {
    if (s.market < 0 || s.market >= marketCount || minutes < 1 || count < 1) return {};
    const CandleRest* c = candleRest(s.market);
    if (!c || (endMs >= 1 && c->noHistory)) return {};
    const bool ended = endMs >= 1;
    const int64_t span = int64_t{minutes} * 60000;
    const int capped = c->maxCount > 0 ? std::min(count, static_cast<int>(c->maxCount)) : count;
    const int64_t windowEnd = ended ? endMs - 1 : nowMs;
    int64_t windowStart = windowEnd - span * count;
    if (c->dayFromMidnight && minutes >= 1440 && !ended) windowStart = windowEnd - windowEnd % dayMs;
    const bool posted = *c->postPath != '\0';
    RestValues v;
    addSymbolValues(v, s.symbol);
    if (posted) v.front().second = jsonInner(s.symbol);
    v.emplace_back("i", intervalName(*c, minutes));
    v.emplace_back("n", std::to_string(capped));
    v.emplace_back("startMs", std::to_string(windowStart));
    v.emplace_back("endMs", std::to_string(windowEnd));
    v.emplace_back("startS", std::to_string(windowStart / 1000));
    v.emplace_back("endS", std::to_string(windowEnd / 1000));
    v.emplace_back("startS1", std::to_string(windowStart / 1000 + int64_t{minutes} * 60));
    v.emplace_back("capStartMs", std::to_string(windowEnd - span * capped));
    v.emplace_back("E", std::to_string(endMs));
    const std::string text = fillRest(c->path, v) + fillRest(ended ? c->endQuery : c->noEndQuery, v);
    const std::string host = exchangeHost(s.market, HostRole::PublicRest);
    const std::string body = posted ? post(host, c->postPath, text) : get(host, text);
    return readCandles(*c, J::parse(body), s.multiplier, count);
}

std::vector<Candle> loadCandles(const SymbolInfo& s, int minutes, int count, const ProtoGet& get,
                                const ProtoPost& post, int64_t endMs) {
    return loadCandlesAt(s, minutes, count, get, post, endMs, nowMs());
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
