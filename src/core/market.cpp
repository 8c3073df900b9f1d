#include "core/market.h"

#include <algorithm>

#include "core/dates.h"

void Market::uncross() {
    bookMs.exchange(nowMs());
    if (bids.empty()) return;
    while (!asks.empty()) {
        double bid = bids.begin()->first;
        double ask = asks.begin()->first;
        if (!(bid >= ask)) return;          // not crossed, or a NaN side
        // The last trade tells which side is stale: a buy ate asks, a sell ate bids.
        if (tape.empty() || tape.back().buy) {
            asks.erase(asks.begin());
        } else {
            bids.erase(bids.begin());
            if (bids.empty()) return;
        }
    }
}

void Market::uncross(FreshTop fresh) {
    const bool bidFresh = !bids.empty() && bids.begin()->first == fresh.bid;
    const bool askFresh = !asks.empty() && asks.begin()->first == fresh.ask;
    // A fast top crossed in itself says nothing about the slower levels.
    if (!(bidFresh && askFresh && !(fresh.bid < fresh.ask))) {
        if (bidFresh) asks.erase(asks.begin(), asks.upper_bound(fresh.bid));
        if (askFresh) bids.erase(bids.begin(), bids.upper_bound(fresh.ask));
    }
    uncross();
}

void Market::addTrades(std::vector<Trade> batch) {
    // Stable: the trades of one sweep share a millisecond, and their arrival
    // order is what tells uncross() which side the last one took.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const Trade& a, const Trade& b) { return a.timeMs < b.timeMs; });
    int64_t now = nowMs();
    std::lock_guard lk(mu);
    for (Trade& t : batch) {
        t.recvMs = now;
        t.seq = tradeSeq = nextTradeSeq();
        tape.push_back(t);
    }
    // Whole steps of tapeTrim keep the erases rare; as many steps as it takes,
    // so that a long batch (a reconnect's backlog) cannot grow the tape for good.
    if (tape.size() > tapeMax) {
        const size_t steps = (tape.size() - tapeMax + tapeTrim - 1) / tapeTrim;
        tape.erase(tape.begin(), tape.begin() + static_cast<std::ptrdiff_t>(steps * tapeTrim));
    }
    version.fetch_add(1);
}

int64_t nextTradeSeq() {
    static std::atomic<int64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Market::bidAsk(double& bid, double& ask) const {
    bid = bids.empty() ? NAN : bids.begin()->first;
    ask = asks.empty() ? NAN : asks.begin()->first;
    const double last = tape.empty() ? info.lastPrice : tape.back().price;
    const double tick = info.tick > 0 ? info.tick : 0;
    if (std::isnan(bid) && !std::isnan(ask)) {
        // A last trade inside the gap is a truer bid than one tick under the ask.
        bid = last > 0 && last < ask - tick ? last : ask - tick;
    } else if (std::isnan(bid) && std::isnan(ask)) {
        if (last > 0) bid = ask = last;
    } else if (std::isnan(ask)) {
        ask = last > bid + tick ? last : bid + tick;
    }
}

double bestPrice(Market& m, bool ask) {
    std::lock_guard lk(m.mu);
    if (ask) return m.asks.empty() ? NAN : m.asks.begin()->first;
    return m.bids.empty() ? NAN : m.bids.begin()->first;
}
