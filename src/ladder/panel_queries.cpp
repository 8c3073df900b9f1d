#include "ladder/panel_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "accounts/acc.h"
#include "core/uorder.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "marketdata/day_opens.h"
#include "marketdata/feed_starter.h"
#include "marketdata/watch_list.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "ui/win.h"

namespace {

constexpr std::int64_t minuteMs = 60000;
constexpr double mismatchAlwaysAbove = 0.2;     // off by more than this: never the same coin
constexpr double mismatchCrowdedFrom = 0.03;    // with rivals on its market: this much is enough

bool positive(double v) { return std::isfinite(v) && v > 0; }

// The time a trade counts at: the exchange's, else when it came in.
std::int64_t tradeMs(const Trade& t) { return t.timeMs > 0 ? t.timeMs : t.recvMs; }

// A trade the clusters can take: a price and a quantity above 0 and a time.
bool clusterUsable(const Trade& t) { return positive(t.price) && positive(t.qty) && tradeMs(t) > 0; }

double rateOf(Market* m) {
    if (!m) return 1;
    SymbolInfo s;
    {
        std::lock_guard lock(m->mu);
        s = m->info;
    }
    const double rate = quoteUsdRate(s);   // outside the market's mutex: it takes the catalogue's
    return positive(rate) ? rate : 1;
}

// The symbol a market in use stands for, with the replay number its key
// carries when the instrument record lacks it.
SymbolInfo symbolOf(Market& m, const std::string& key) {
    SymbolInfo s;
    {
        std::lock_guard lock(m.mu);
        s = m.info;
    }
    if (s.replay == 0) s.replay = replayOfKey(key);
    return s;
}

bool ladderHasWorkingOrders(const Panel& p) {
    if (p.kind != ladderPanel || !p.market) return false;
    SymbolInfo s = symbolOf(*p.market, p.key);
    if (s.replay == 0 && p.retro) s.replay = p.id;
    return hasWorkingOrders(s);
}

// The bar of a start among the kept bars, appending a new one for a start
// after the last; null for a start older than every kept bar of it.
ClusterBar* barFor(Panel& p, std::int64_t startMs) {
    if (!p.clusterBars.empty() && p.clusterBars.back().startMs == startMs) return &p.clusterBars.back();
    if (!p.clusterBars.empty() && startMs < p.clusterBars.back().startMs) {
        for (ClusterBar& b : p.clusterBars)
            if (b.startMs == startMs) return &b;
        return nullptr;
    }
    p.clusterBars.push_back({startMs, {}});
    if (p.clusterBars.size() > clusterBarsMax)
        p.clusterBars.erase(p.clusterBars.begin(),
                            p.clusterBars.begin() + static_cast<std::ptrdiff_t>(p.clusterBars.size() - clusterBarsMax));
    // With the cluster store on the minutes are kept on disk; a live panel
    // holds in memory only those of its current bar.
    if (settings::values.clstore && !p.retro && !p.clusters.empty())
        p.clusters.erase(p.clusters.begin(), p.clusters.lower_bound(startMs));
    return &p.clusterBars.back();
}

void clusterPass(Panel& p) {
    Market& m = *p.market;
    // Trades are looked at once by their tape sequence; the time rule decides
    // which count. A panel whose clusters restarted (last trade 0) looks at
    // the whole tape of its market again.
    const std::int64_t seenSeq = p.clsLastTrade == 0 ? 0 : p.clsLastSeq;
    std::vector<Trade> fresh;
    std::int64_t newestSeq = seenSeq;
    {
        std::lock_guard lock(m.mu);
        if (!m.tape.empty() && m.tape.back().seq == 0) {
            // A tape nobody numbered: by time alone.
            for (const Trade& t : m.tape)
                if (tradeMs(t) > p.clsLastTrade) fresh.push_back(t);
        } else {
            auto from = m.tape.end();
            while (from != m.tape.begin() && std::prev(from)->seq > seenSeq) --from;
            for (auto it = from; it != m.tape.end(); ++it) {
                newestSeq = std::max(newestSeq, it->seq);
                if (tradeMs(*it) >= p.clsLastTrade) fresh.push_back(*it);
            }
        }
    }
    p.clsLastSeq = newestSeq;
    if (fresh.empty()) return;
    std::stable_sort(fresh.begin(), fresh.end(), [](const Trade& a, const Trade& b) { return tradeMs(a) < tradeMs(b); });
    const double rate = rateOf(p.market.get());
    const std::int64_t barMs = static_cast<std::int64_t>(std::max(1, p.clusterMinutes)) * minuteMs;
    for (const Trade& t : fresh) {
        const std::int64_t at = tradeMs(t);
        if (!clusterUsable(t) || at < p.clsSince) continue;
        p.addClusterTrade(t, rate);
        if (ClusterBar* bar = barFor(p, at - at % barMs)) {
            ClusterCell& c = bar->cells[t.price];
            (t.buy ? c.buyUsd : c.sellUsd) += t.qty * t.price * rate;
        }
        p.clsLastTrade = std::max(p.clsLastTrade, at);
    }
}

}  // namespace

double Panel::dayChange() const {
    if (!market) return NAN;
    Market& m = *market;
    std::lock_guard lock(m.mu);   // the market's before the day-open lock
    double price = !m.tape.empty() ? m.tape.back().price : NAN;
    if (m.tape.empty()) {
        price = !m.bids.empty() && !m.asks.empty() ? (m.bids.begin()->first + m.asks.begin()->first) / 2 : NAN;
    }
    double open = m.dayOpen;
    if (!(open > 0)) open = open == noDayOpen ? NAN : cachedDayOpen(m.info.key());
    if (!positive(price) || !positive(open)) return NAN;
    return (price / open - 1) * 100;
}

void Panel::addClusterTrade(const Trade& t) {
    if (!clusterUsable(t)) return;
    addClusterTrade(t, rateOf(market.get()));
}

void Panel::addClusterTrade(const Trade& t, double usdRate) {
    if (!clusterUsable(t) || !positive(usdRate)) return;
    const std::int64_t at = tradeMs(t);
    ClusterCell& c = clusters[at / minuteMs * minuteMs][t.price];
    (t.buy ? c.buyUsd : c.sellUsd) += t.qty * t.price * usdRate;
}

double symbolMidPrice(const SymbolInfo& s) {
    const std::string key = s.key();
    const auto slot = marketSlots.find(key);
    if (slot != marketSlots.end() && slot->second.market) {
        Market& m = *slot->second.market;
        std::lock_guard lock(m.mu);
        if (!m.bids.empty() && !m.asks.empty()) {
            const double bid = m.bids.begin()->first, ask = m.asks.begin()->first;
            if (positive(bid) && positive(ask)) return (bid + ask) / 2;
        }
    }
    {
        DayOpenState& d = dayOpenState();
        std::lock_guard lock(d.lock);
        const auto it = d.lastPrices.find(key);
        if (it != d.lastPrices.end() && positive(it->second)) return it->second;
    }
    return s.lastPrice;
}

namespace {
// Coins in one unit of a base that coinName strips a size prefix from
// (1000PEPE, kPEPE: 1000; 1MBABYDOGE: 1000000); 1 for a plain base.
double coinUnits(std::string_view base) {
    static constexpr std::pair<std::string_view, double> prefixes[] = {
        {"1000000", 1e6}, {"100000", 1e5}, {"10000", 1e4}, {"1000", 1e3}, {"1M", 1e6}};
    for (const auto& [p, units] : prefixes)
        if (base.starts_with(p) && base.size() >= p.size() + 2) return units;
    if (base.size() > 3 && base[0] == 'k' && base[1] >= 'A' && base[1] <= 'Z') return 1000;
    return 1;
}
}  // namespace

double coinMidPrice(const SymbolInfo& s) { return symbolMidPrice(s) / coinUnits(s.base); }

std::string symbolShownName(const KnownCoin& known, const SymbolInfo& s) {
    if (comboExcluded.count(s.key())) return s.base;
    Exch hls = -1;
    parseMarket("HLS", hls);
    return coinName(s.base, s.market == hls ? StripWrapped::Yes : StripWrapped::No, known);
}

bool priceMismatch(PriceCheck& check, const SymbolInfo& s) {
    const std::string key = s.key();
    if (key == check.refKey || check.pass.count(key) || !isStable(s.quote)) return false;
    const double mid = coinMidPrice(s);
    if (!positive(mid) || !positive(check.refPrice)) return false;
    const double x = std::fabs(mid / check.refPrice - 1);
    if (x > mismatchAlwaysAbove) return true;
    return check.perMarket[s.market] > 1 && x >= mismatchCrowdedFrom;
}

bool hasWorkingOrders(const SymbolInfo& s) {
    const std::vector<UOrder> list = servingAccount(s).orders(s);
    return std::any_of(list.begin(), list.end(), [](const UOrder& o) { return !o.stop && !o.whole && !o.pending; });
}

void treeHasWorkingOrders(const LayoutNode* node, bool& found) {
    if (!node || found) return;
    if (node->isSplit) {
        treeHasWorkingOrders(node->a, found);
        treeHasWorkingOrders(node->b, found);
        return;
    }
    for (std::int32_t id : node->ids) {
        const Panel* p = panelOf(id);
        if (p && ladderHasWorkingOrders(*p)) {
            found = true;
            return;
        }
    }
}

std::vector<SymbolInfo> symbolsWithOrders() {
    std::vector<SymbolInfo> out;
    for (const auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        SymbolInfo s = symbolOf(*slot.market, key);
        if (!servingAccount(s).orders(s).empty()) out.push_back(std::move(s));
    }
    return out;
}

void panelClusterStep() {
    for (auto& [id, p] : panelRegistry)
        if (p && p->kind == ladderPanel && p->market) clusterPass(*p);
}

std::function<void(const RecordedTrade&)> seekClusterTrade(Panel& panel, std::deque<Trade>& tape,
                                                           std::int64_t shiftMs) {
    return [&panel, &tape, shiftMs, rate = 0.0](const RecordedTrade& r) mutable {
        Trade t;
        t.price = r.price;
        t.qty = r.qty;
        t.buy = r.buy;
        t.timeMs = r.timeMs;
        t.recvMs = r.recvMs + shiftMs;
        if (!clusterUsable(t)) return;
        if (!(rate > 0)) rate = rateOf(panel.market.get());   // once per seek: the rate holds for seconds
        panel.addClusterTrade(t, rate);
        tape.push_back(t);
        while (tape.size() > seekTapeMax) tape.pop_front();
    };
}
