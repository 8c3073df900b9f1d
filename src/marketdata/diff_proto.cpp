#include "marketdata/diff_proto.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/market.h"
#include "marketdata/feed_clock.h"

namespace {

template <class Map>
void applySide(std::span<const BookLevel> lv, std::span<const int64_t> ids, int64_t ref, Map& side) {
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
    for (const auto& [price, qty] : lv) bookLevelPut(m, price, qty);
    return m;
}

}  // namespace

void applyLevels(const DepthUpd& u, int64_t ref, DiffProto::BidMap& bids, DiffProto::AskMap& asks) {
    applySide(u.bids, u.bidIds, ref, bids);
    applySide(u.asks, u.askIds, ref, asks);
}

void applyLevels(const KeptLevels& u, int64_t ref, DiffProto::BidMap& bids, DiffProto::AskMap& asks) {
    applySide(u.bids, u.bidIds, ref, bids);
    applySide(u.asks, u.askIds, ref, asks);
}

template <class T>
void KeptHistory::Store<T>::makeRoom(std::size_t n) {
    const std::size_t live = size();
    if (head_ > 0 && 2 * head_ >= live + n) {
        // Moving the rest down costs at most twice what was dropped.
        std::copy(buf_.get() + head_, buf_.get() + size_, buf_.get());
    } else {
        // Twice what is live, not twice the dropped front as well.
        const std::size_t cap = std::max<std::size_t>(2 * (live + n), 64);
        auto grown = std::make_unique_for_overwrite<T[]>(cap);
        std::copy(buf_.get() + head_, buf_.get() + size_, grown.get());
        buf_ = std::move(grown);
        cap_ = cap;
    }
    head_ = 0;
    size_ = live;
}

template <class T>
void KeptHistory::Store<T>::clear() {
    buf_.reset();
    size_ = head_ = cap_ = 0;
}

KeptUpd KeptHistory::view(std::size_t i, const BookLevel* lv, const int64_t* ids) const {
    const Meta& k = metas_.nth(i);
    KeptUpd out;
    out.atMs = k.atMs;
    out.upd.firstId = k.firstId;
    out.upd.lastId = k.lastId;
    out.upd.prevId = k.prevId;
    out.upd.bids = {lv, k.nBids};
    out.upd.asks = {lv + k.nBids, k.nAsks};
    out.upd.bidIds = {ids, k.nBidIds};
    out.upd.askIds = {ids + k.nBidIds, k.nAskIds};
    return out;
}

KeptHistory::Iter& KeptHistory::Iter::operator++() {
    const Meta& k = h_->metas_.nth(i_);
    lv_ += std::size_t{k.nBids} + k.nAsks;
    ids_ += std::size_t{k.nBidIds} + k.nAskIds;
    ++i_;
    return *this;
}

void KeptHistory::push_back(int64_t atMs, const DepthUpd& u) {
    Meta k;
    k.atMs = atMs;
    k.firstId = u.firstId;
    k.lastId = u.lastId;
    k.prevId = u.prevId;
    k.nBids = static_cast<uint32_t>(u.bids.size());
    k.nAsks = static_cast<uint32_t>(u.asks.size());
    k.nBidIds = static_cast<uint32_t>(u.bidIds.size());
    k.nAskIds = static_cast<uint32_t>(u.askIds.size());
    levels_.append(u.bids.data(), u.bids.size());
    levels_.append(u.asks.data(), u.asks.size());
    ids_.append(u.bidIds.data(), u.bidIds.size());
    ids_.append(u.askIds.data(), u.askIds.size());
    metas_.append(&k, 1);
}

void KeptHistory::pop_front() {
    const Meta& k = metas_.nth(0);
    levels_.dropFront(std::size_t{k.nBids} + k.nAsks);
    ids_.dropFront(std::size_t{k.nBidIds} + k.nAskIds);
    metas_.dropFront(1);
}

void KeptHistory::clear() {
    metas_.clear();
    levels_.clear();
    ids_.clear();
}

std::size_t KeptHistory::bytes() const { return metas_.bytes() + levels_.bytes() + ids_.bytes(); }

bool DiffProto::continues(int64_t firstId, int64_t prevId, int64_t last, bool afterSeed) const {
    switch (mode) {
    case 0: return firstId <= last + 1;
    case 1: return prevId == last || (afterSeed && firstId <= last + 1);
    case 2: return firstId == last + 1;
    default: return true;
    }
}

void DiffProto::record(const DepthUpd& u) {
    if (refreshPeriodMs <= 0 && !historyWanted) return;
    const int64_t now = feedCoarseNowMs();
    history.push_back(now, u);
    while (history.size() > maxBuffered) history.pop_front();
    if (refreshPeriodMs <= 0) return;
    const int64_t maxAgeMs = int64_t{historyPeriods} * refreshPeriodMs;
    while (!history.empty() && now - history.frontAtMs() > maxAgeMs) history.pop_front();
}

DepthUpd& DiffProto::nextUpd() {
    DepthUpd& u = next_;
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
    if (!continues(upd.firstId, upd.prevId, lastId, !chained)) return Applied::Gap;
    applyLevels(upd, lastId, m.bids, m.asks);
    lastId = upd.lastId;
    chained = true;
    if (pendingSnapId >= 0 && lastId >= pendingSnapId) {
        record(upd);   // before the replay, which applies it too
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
    record(upd);
    return Applied::Yes;
}

bool DiffProto::takeSnapshot(int64_t snapId, const std::vector<BookLevel>& bids,
                             const std::vector<BookLevel>& asks, Market& m) {
    return takeSnapshotMaps(snapId, levelsToMap<BidMap>(bids), levelsToMap<AskMap>(asks), m);
}

bool DiffProto::takeSnapshotMaps(int64_t snapId, BidMap bids, AskMap asks, Market& m) {
    std::lock_guard lk(m.mu);
    if (refreshing) {
        refreshing = false;
        if (lastId < 0) return true;
        if (lastId < snapId) {
            pendingSnapId = snapId;
            snapBids = std::move(bids);
            snapAsks = std::move(asks);
            return true;
        }
        replay(snapId, std::move(bids), std::move(asks), m);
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
        const bool joins = first ? (mode == 3 || u.firstId <= snapId + 1) : continues(u.firstId, u.prevId, last, false);
        if (!joins) return false;
        last = u.lastId;
        first = false;
    }

    m.bids = std::move(bids);
    m.asks = std::move(asks);
    chained = false;
    lastId = snapId;
    for (DepthUpd& u : pending) {
        if (u.lastId <= lastId) continue;
        applyLevels(u, lastId, m.bids, m.asks);
        lastId = u.lastId;
        chained = true;
        record(u);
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
    const KeptLevels oldest = history.empty() ? KeptLevels{} : history.front().upd;
    const bool joins = history.empty() ? lastId <= snapId
                       : mode == 3     ? true
                       : mode == 1     ? (oldest.prevId == snapId || oldest.firstId <= snapId + 1)
                                       : continues(oldest.firstId, oldest.prevId, snapId, false);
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
