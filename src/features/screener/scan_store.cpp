/*
 * Turns ticker polls, minute prices and trades into one time-ordered price history per instrument,
 * and trades also into a numbered event queue. Each feed checks its input, takes the mutex, finds
 * or creates the instrument, and adds or overwrites the newest sample. Polls and trades then trim
 * and thin the history, while minute prices only trim it. Overwriting within a second and thinning
 * by age bound the memory a busy instrument takes.
 */
#include "features/screener/scan_store.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/globals.h"

namespace {

constexpr std::int64_t fullResolutionMs = 960000;    // the last 16 minutes keep every sample
constexpr std::int64_t minuteBucketsMs = 14400000;   // one a minute up to 4 hours, then one per 10 minutes
// Least age of the newest sample before a minute price is added.
constexpr std::int64_t seedEveryMs = 60000;

bool usable(double v) { return std::isfinite(v) && v > 0; }

// A sample's time: the feeds' clocks are read before the lock, so a thread
// may come with a time a little before the newest sample's; the history
// stays in time order (the scans search it by time).
std::int64_t orderedTime(const std::deque<ScanStore::Sample>& h, std::int64_t nowMs) {
    return h.empty() ? nowMs : std::max(nowMs, h.back().timeMs);
}

}  // namespace

ScanStore& scanStore() { return *scanStoreShared(); }

std::shared_ptr<ScanStore> scanStoreShared() {
    // Built once, on first use, even when several threads arrive together. Holders of the shared
    // pointer keep the store alive past the end of static storage.
    static const std::shared_ptr<ScanStore> store = std::make_shared<ScanStore>();
    return store;
}

bool ScanStore::fedByTrades(Exch market) { return notHtxMarket(market); }

double ScanStore::currentPrice(const std::string& key) {
    std::lock_guard lock(mu);
    // find rather than operator[], so asking for an unknown key creates no instrument.
    const auto it = instruments.find(key);
    return it == instruments.end() || it->second.history.empty() ? 0 : it->second.history.back().price;
}

// The caller holds the mutex and h is in time order. Samples beyond the span leave at the front,
// then the older part keeps the first sample of each time bucket.
void ScanStore::trimAndThin(std::deque<Sample>& h, std::int64_t nowMs) const {
    // A retention of 15 minutes gives 1020000 ms, which is 17 minutes.
    const std::int64_t span = spanMs();
    while (!h.empty() && nowMs - h.front().timeMs > span) h.pop_front();
    if (h.size() <= 2) return;
    // The newest sample stays whatever its age.
    for (std::size_t i = 1; i + 1 < h.size();) {
        const std::int64_t t = h[i].timeMs;
        // Time order means everything from here on is recent too.
        if (t >= nowMs - fullResolutionMs) break;
        const std::int64_t bucket = t < nowMs - minuteBucketsMs ? 600000 : 60000;
        // Compares with the last sample kept. With minute buckets, times 120000, 130000 and 180000
        // give 2, 2 and 3, so the middle one goes. After an erase the next sample sits at i, hence
        // no step forward.
        if (t / bucket == h[i - 1].timeMs / bucket)
            h.erase(h.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void ScanStore::scanAddTickers(Exch market, std::int64_t nowMs, const Tickers24& tickers,
                               const std::vector<SymbolInfo>& rows) {
    if (market < 0 || market >= marketCount) return;
    std::lock_guard lock(mu);
    QuoteIndex& q = quotes_[static_cast<std::size_t>(market)];
    // The index starts with the largest size_t as its row count, so the first poll builds it.
    if (q.rows != rows.size()) {
        q.rows = rows.size();
        q.stableByBase.clear();
        for (const SymbolInfo& r : rows)
            if (isStable(r.quote)) q.stableByBase[r.base].push_back(r.symbol);
    }
    // Dollars per quote unit, found once per quote in this poll.
    std::unordered_map<std::string, double> rates;
    // A stable quote is worth 1 dollar. Another quote is looked up as a base coin: for ETH/BTC, a
    // BTC/USDT price of 40000 gives 40000. Without a stable symbol or its ticker the rate is 1.
    auto rateOf = [&](const std::string& quote) {
        if (isStable(quote)) return 1.0;
        const auto known = rates.find(quote);
        if (known != rates.end()) return known->second;
        double rate = 1.0;
        const auto symbols = q.stableByBase.find(quote);
        if (symbols != q.stableByBase.end())
            for (const std::string& s : symbols->second) {
                const auto t = tickers.find(s);
                if (t == tickers.end()) continue;
                if (usable(t->second.last)) rate = t->second.last;
                break;
            }
        rates.emplace(quote, rate);
        return rate;
    };
    for (const SymbolInfo& row : rows) {
        const auto t = tickers.find(row.symbol);
        // Skipped before the map is touched, so a row without a usable price creates no
        // instrument.
        if (t == tickers.end() || !usable(t->second.last)) continue;
        Sym& sym = instruments[row.key()];
        sym.info = row;
        sym.usdRate = rateOf(row.quote);
        const double vol = std::isfinite(t->second.quoteVol) ? t->second.quoteVol : 0;
        const Sample s{orderedTime(sym.history, nowMs), t->second.last, vol};
        // Also true when nowMs lies before the newest sample; that sample is then overwritten and
        // keeps its time.
        if (!sym.history.empty() && nowMs - sym.history.back().timeMs < 1000)
            sym.history.back() = s;
        else
            sym.history.push_back(s);
        trimAndThin(sym.history, nowMs);
    }
}

// Fills gaps for instruments that trade rarely: with a sample less than 60 seconds old the price
// is dropped. It raises no event.
void ScanStore::scanSeedPrice(const SymbolInfo& info, std::int64_t nowMs, double price, double usdRate) {
    if (!usable(price)) return;
    std::lock_guard lock(mu);
    Sym& sym = instruments[info.key()];
    if (sym.history.empty()) {
        sym.info = info;
        sym.usdRate = usdRate;
    } else if (nowMs - sym.history.back().timeMs < seedEveryMs) {
        return;
    }
    sym.history.push_back({nowMs, price, 0});
    const std::int64_t span = spanMs();
    while (sym.history.size() > 1 && nowMs - sym.history.front().timeMs > span) sym.history.pop_front();
}

void ScanStore::scanAddTrade(const SymbolInfo& info, std::int64_t nowMs, double price, double qty, double usdRate,
                             int side) {
    if (!usable(price) || !std::isfinite(qty)) return;
    std::string key = info.key();
    std::lock_guard lock(mu);
    Sym& sym = instruments[key];
    sym.info = info;
    sym.usdRate = usdRate;
    double prevPrice = price;
    std::int64_t prevTimeMs = nowMs;
    std::deque<Sample>& h = sym.history;
    // Read before the history changes, since the newest sample may be overwritten below.
    if (!h.empty()) {
        prevPrice = h.back().price;
        prevTimeMs = h.back().timeMs;
    }
    const std::int64_t at = orderedTime(h, nowMs);
    // Overwriting needs two samples, so an older price remains to compare with. A trade at 1000 ms
    // after one at 700 ms falls in a new second and is added.
    if (h.size() > 1 && h.back().timeMs / 1000 == nowMs / 1000 && nowMs - h.back().timeMs < 1000)
        h.back() = {at, price, 0};
    else
        h.push_back({at, price, 0});
    trimAndThin(h, nowMs);
    ++lastSeq;
    // The event keeps the raw receive time, while the sample's may be raised to stay in order.
    // Price 10, quantity 2 and rate 1.5 make 30 dollars. Beyond maxEvents the oldest events leave.
    events.push_back({lastSeq, std::move(key), nowMs, price, prevPrice, price * qty * usdRate, prevTimeMs, side});
    while (events.size() > maxEvents) events.pop_front();
}
