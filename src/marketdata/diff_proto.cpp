#include "marketdata/diff_proto.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/market.h"
#include "marketdata/feed_clock.h"

namespace {

template <class Map>
void applySide(const std::vector<BookLevel>& lv, const std::vector<int64_t>& ids, int64_t ref, Map& side) {
    const bool perLevel = !ids.empty();
    for (std::size_t i = 0; i < lv.size(); ++i) {
        if (perLevel && (i >= ids.size() || ref >= ids[i])) continue;
        const auto [price, qty] = lv[i];
        if (!(price == price)) continue;   // a NaN key would break the map's order
        if (qty > 0) {
            side[price] = qty;
        } else {
            side.erase(price);
        }
    }
}

template <class Map>
Map levelsToMap(const std::vector<BookLevel>& lv) {
    Map m;
    for (const auto& [price, qty] : lv) {
        if (!(price == price)) continue;
        if (qty > 0) {
            m[price] = qty;   // of two levels with one price the later counts
        } else {
            m.erase(price);
        }
    }
    return m;
}

}  // namespace

void applyLevels(const DepthUpd& u, int64_t ref, DiffProto::BidMap& bids, DiffProto::AskMap& asks) {
    applySide(u.bids, u.bidIds, ref, bids);
    applySide(u.asks, u.askIds, ref, asks);
}

bool DiffProto::continues(const DepthUpd& u, int64_t last, bool afterSeed) const {
    switch (mode) {
    case 0: return u.firstId <= last + 1;
    case 1: return u.prevId == last || (afterSeed && u.firstId <= last + 1);
    case 2: return u.firstId == last + 1;
    default: return true;
    }
}

void DiffProto::recycle(DepthUpd&& u) {
    constexpr std::size_t keepSpare = 4;
    if (spare_.size() < keepSpare && u.bids.capacity() + u.asks.capacity() > 0) spare_.push_back(std::move(u));
}

void DiffProto::record(DepthUpd&& u) {
    if (refreshPeriodMs <= 0 && !historyWanted) return;
    const int64_t now = feedNowMs();
    history.push_back({now, std::move(u)});
    auto drop = [this] {
        recycle(std::move(history.front().upd));
        history.pop_front();
    };
    while (history.size() > maxBuffered) drop();
    if (refreshPeriodMs <= 0) return;
    const int64_t maxAgeMs = int64_t{historyPeriods} * refreshPeriodMs;
    while (!history.empty() && now - history.front().atMs > maxAgeMs) drop();
}

DepthUpd& DiffProto::nextUpd() {
    DepthUpd& u = next_;
    if (u.bids.capacity() + u.asks.capacity() == 0 && !spare_.empty()) {
        u = std::move(spare_.back());
        spare_.pop_back();
    }
    u.firstId = u.lastId = u.prevId = 0;
    u.bids.clear();
    u.asks.clear();
    u.bidIds.clear();
    u.askIds.clear();
    return u;
}

DiffProto::Applied DiffProto::applyNext(Market& m, Qty qty) { return applyIn(next_, m, qty); }

bool DiffProto::apply(DepthUpd upd, Market& m) { return applyIn(upd, m, Qty::Coins) == Applied::Yes; }

DiffProto::Applied DiffProto::applyIn(DepthUpd& upd, Market& m, Qty qty) {
    std::unique_lock lk(m.mu);
    if (qty == Qty::Contracts && m.info.multiplier != 1) {
        const double mult = m.info.multiplier;
        bool finite = true;
        for (std::vector<BookLevel>* side : {&upd.bids, &upd.asks}) {
            for (BookLevel& l : *side) {
                l.second *= mult;
                finite = finite && std::isfinite(l.second);
            }
        }
        if (!finite) return Applied::BadLevel;
    }
    if (lastId < 0) {
        pending.push_back(std::move(upd));
        if (pending.size() > maxBuffered) pending.pop_front();
        return Applied::Yes;
    }
    if (upd.lastId <= lastId) return Applied::Yes;
    if (!continues(upd, lastId, !chained)) return Applied::Gap;
    applyLevels(upd, lastId, m.bids, m.asks);
    lastId = upd.lastId;
    chained = true;
    if (pendingSnapId >= 0 && lastId >= pendingSnapId) {
        record(std::move(upd));   // before the replay, which applies it too
        const int64_t id = pendingSnapId;
        pendingSnapId = -1;
        replay(id, std::move(snapBids), std::move(snapAsks), m);
        snapBids.clear();
        snapAsks.clear();
        snapshotEnd();
        m.uncross();
        ++m.version;
        return Applied::Yes;
    }
    m.uncross();
    ++m.version;
    // The history is the feed's (under the feed mutex), not the book's.
    lk.unlock();
    record(std::move(upd));   // its last use
    return Applied::Yes;
}

bool DiffProto::takeSnapshot(int64_t snapId, const std::vector<BookLevel>& bids,
                             const std::vector<BookLevel>& asks, Market& m) {
    std::lock_guard lk(m.mu);
    if (refreshing) {
        refreshing = false;
        if (lastId < 0) return true;
        if (lastId < snapId) {
            pendingSnapId = snapId;
            snapBids = levelsToMap<BidMap>(bids);
            snapAsks = levelsToMap<AskMap>(asks);
            return true;
        }
        replay(snapId, levelsToMap<BidMap>(bids), levelsToMap<AskMap>(asks), m);
        snapshotEnd();
        return true;
    }

    std::stable_sort(pending.begin(), pending.end(),
                     [](const DepthUpd& a, const DepthUpd& b) { return a.firstId < b.firstId; });
    // The whole buffer must chain from the snapshot on, not only its first
    // update: a market without periodic refresh would otherwise keep the book
    // a lost update left wrong until the next reconnect.
    int64_t last = snapId;
    bool first = true;
    for (const DepthUpd& u : pending) {
        if (u.lastId <= last) continue;
        const bool joins = first ? (mode == 3 || u.firstId <= snapId + 1) : continues(u, last, false);
        if (!joins) return false;
        last = u.lastId;
        first = false;
    }

    m.bids = levelsToMap<BidMap>(bids);
    m.asks = levelsToMap<AskMap>(asks);
    chained = false;
    lastId = snapId;
    for (DepthUpd& u : pending) {
        if (u.lastId <= lastId) continue;
        applyLevels(u, lastId, m.bids, m.asks);
        lastId = u.lastId;
        chained = true;
        record(std::move(u));   // pending is cleared below
    }
    pending.clear();
    m.uncross();
    ++m.version;
    return true;
}

void DiffProto::replay(int64_t snapId, BidMap sb, AskMap sa, Market& m) {
    // Updates the snapshot already holds serve no later re-seed: those are newer.
    while (!history.empty() && history.front().upd.lastId <= snapId) history.pop_front();
    // Nothing kept: only a book that has not moved past the snapshot joins it.
    const bool joins = history.empty() ? lastId <= snapId
                       : mode == 3     ? true
                       : mode == 1     ? (history.front().upd.prevId == snapId || history.front().upd.firstId <= snapId + 1)
                                       : continues(history.front().upd, snapId, false);
    if (!joins) {
        if (!historyWanted) return;
        // During the first load the full snapshot still adds depth the quick
        // one did not have, even when it cannot be merged.
        if (!m.bids.empty()) {
            const double lowest = m.bids.rbegin()->first;
            for (auto it = sb.upper_bound(lowest); it != sb.end(); ++it) m.bids.insert(*it);
        }
        if (!m.asks.empty()) {
            const double highest = m.asks.rbegin()->first;
            for (auto it = sa.upper_bound(highest); it != sa.end(); ++it) m.asks.insert(*it);
        }
        ++m.version;
        return;
    }
    if (!sb.empty() && !depthLimited) {
        const double lowest = sb.rbegin()->first;
        for (auto it = m.bids.upper_bound(lowest); it != m.bids.end(); ++it) sb.insert(*it);
    }
    if (!sa.empty() && !depthLimited) {
        const double highest = sa.rbegin()->first;
        for (auto it = m.asks.upper_bound(highest); it != m.asks.end(); ++it) sa.insert(*it);
    }
    for (const KeptUpd& k : history) applyLevels(k.upd, snapId, sb, sa);
    m.bids = std::move(sb);
    m.asks = std::move(sa);
    m.uncross();
    ++m.version;
}

void DiffProto::onOpen(int, Market&) {
    lastId = -1;
    pending.clear();
    history.clear();
    pendingSnapId = -1;
    snapBids.clear();
    snapAsks.clear();
    historyWanted = false;
}

void DiffProto::snapshotEnd() {
    if (!historyWanted || pendingSnapId >= 0) return;
    historyWanted = false;
    if (refreshPeriodMs <= 0) history.clear();
}
