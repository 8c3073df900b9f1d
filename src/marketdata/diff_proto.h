// Books streamed as numbered incremental updates, stitched to REST snapshots:
// buffers updates until the first snapshot, replays them on it, checks that
// each later update continues the book, and merges re-seeds without losing
// updates that arrived meanwhile. Exchange classes derive and only parse.
// Every call runs with the feed mutex held; apply and takeSnapshot take the
// market's mutex themselves (feed mutex first, then the market's).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "marketdata/proto.h"

using BookLevel = std::pair<double, double>;  // price, quantity

struct DepthUpd {
    int64_t firstId = 0;   // "U"
    int64_t lastId = 0;    // "u"
    int64_t prevId = 0;    // "pu", continuity mode 1 only
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::vector<int64_t> bidIds;   // empty, or one per bid level
    std::vector<int64_t> askIds;
};

// An applied update as the re-seed history hands it out: its levels are
// views into the history's shared store, good until the history next changes.
struct KeptLevels {
    int64_t firstId = 0;
    int64_t lastId = 0;
    int64_t prevId = 0;
    std::span<const BookLevel> bids;
    std::span<const BookLevel> asks;
    std::span<const int64_t> bidIds;   // empty, or one per bid level
    std::span<const int64_t> askIds;
};

struct KeptUpd {
    int64_t atMs = 0;   // feed clock when it was applied
    KeptLevels upd;
};

// The applied updates a re-seed replays, oldest first. The levels of all of
// them sit in one contiguous store, appended to as updates are kept and
// dropped from the front as the history is trimmed; the space of dropped
// ones is reused, so a fast stream writes its frames into memory that stays
// compact instead of into a new scattered set of vectors per update.
class KeptHistory {
public:
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = KeptUpd;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = KeptUpd;
        Iter() = default;
        KeptUpd operator*() const { return h_->view(i_, lv_, ids_); }
        Iter& operator++();
        Iter operator++(int) {
            Iter was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iter& o) const { return i_ == o.i_; }

    private:
        friend class KeptHistory;
        Iter(const KeptHistory* h, std::size_t i, const BookLevel* lv, const int64_t* ids)
            : h_(h), i_(i), lv_(lv), ids_(ids) {}
        const KeptHistory* h_ = nullptr;
        std::size_t i_ = 0;
        const BookLevel* lv_ = nullptr;   // where update i_'s levels start
        const int64_t* ids_ = nullptr;
    };

    std::size_t size() const { return metas_.size(); }
    bool empty() const { return metas_.size() == 0; }
    KeptUpd front() const { return view(0, levels_.first(), ids_.first()); }
    int64_t frontAtMs() const { return metas_.nth(0).atMs; }   // front().atMs without the view
    Iter begin() const { return {this, 0, levels_.first(), ids_.first()}; }
    Iter end() const { return {this, size(), nullptr, nullptr}; }

    void push_back(int64_t atMs, const DepthUpd& u);   // copies the levels in
    void pop_front();
    void clear();   // and lets its memory go
    std::size_t bytes() const;   // memory the history holds

private:
    // Elements appended at the back and dropped from the front; when the
    // dropped front is at least half of what is left, the rest moves down to
    // reuse it instead of growing. Each kept update's levels follow those of
    // the one before, so an update's place is the sum of the counts before it.
    template <class T>
    class Store {
    public:
        std::size_t size() const { return size_ - head_; }
        // Inline: a frame appends its few levels into room that is there.
        void append(const T* p, std::size_t n) {
            if (n == 0) return;
            if (cap_ - size_ < n) makeRoom(n);
            T* const d = buf_.get() + size_;
            for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
            size_ += n;
        }
        void dropFront(std::size_t n) {
            head_ += n;
            if (head_ == size_) head_ = size_ = 0;   // empty: start again at the front
        }
        const T* first() const { return buf_.get() + head_; }
        const T& nth(std::size_t i) const { return buf_[head_ + i]; }
        void clear();
        std::size_t bytes() const { return cap_ * sizeof(T); }

    private:
        void makeRoom(std::size_t n);
        std::unique_ptr<T[]> buf_;
        std::size_t size_ = 0;       // elements in buf_, the dropped front too
        std::size_t head_ = 0;       // dropped elements still at buf_'s front
        std::size_t cap_ = 0;
    };
    struct Meta {
        int64_t atMs;
        int64_t firstId;
        int64_t lastId;
        int64_t prevId;
        uint32_t nBids, nAsks, nBidIds, nAskIds;   // levels: bids, then asks; ids alike
    };
    KeptUpd view(std::size_t i, const BookLevel* lv, const int64_t* ids) const;
    Store<Meta> metas_;
    Store<BookLevel> levels_;
    Store<int64_t> ids_;
};

class DiffProto : public Proto {
public:
    static constexpr std::size_t maxBuffered = 5000;   // pending and history each
    // A re-seed older than this many refresh periods cannot be merged anyway:
    // its REST answer would have come back long before.
    static constexpr int32_t historyPeriods = 2;

    using BidMap = std::map<double, double, std::greater<double>>;
    using AskMap = std::map<double, double>;

    // False on a gap: the update does not continue the book, which is untouched.
    bool apply(DepthUpd upd, Market& m);
    // The update a frame reader fills, cleared: its vectors keep their
    // capacity from frame to frame (the history copies the levels it keeps),
    // so a frame allocates nothing.
    DepthUpd& nextUpd();
    // apply() of nextUpd's update, which stays the protocol's to fill again.
    // Quantities in contracts become coins with the market's multiplier,
    // read under the same lock as the apply; a quantity that is then not a
    // finite number fails the frame as a level that does not read would.
    enum class Qty { Coins, Contracts };
    enum class Applied { Yes, Gap, BadLevel };
    Applied applyNext(Market& m, Qty qty = Qty::Coins);
    // False when the snapshot cannot be joined to the buffered stream; the
    // book and the buffer are then unchanged and the loader tries again.
    bool takeSnapshot(int64_t snapId, const std::vector<BookLevel>& bids,
                      const std::vector<BookLevel>& asks, Market& m);
    // The same for a book its reader put straight into maps (bookLevelPut).
    bool takeSnapshotMaps(int64_t snapId, BidMap bids, AskMap asks, Market& m);

    void onOpen(int sock, Market& m) override;
    bool wantsSnapshot() override { return true; }
    int32_t refreshMs() override { return refreshPeriodMs; }
    void snapshotBegin() override { historyWanted = true; }
    void snapshotEnd() override;
    bool streamReady() override { return !pending.empty() || lastId >= 0; }

    int32_t mode = 0;             // continuity rule 0..3
    int64_t lastId = -1;          // -1 while not seeded
    std::deque<DepthUpd> pending; // before the first seed, oldest first
    KeptHistory history;          // applied updates newer than the last re-seed, oldest first
    int32_t refreshPeriodMs = 0;
    int64_t pendingSnapId = -1;   // a re-seed ahead of the stream, -1 when none
    BidMap snapBids;
    AskMap snapAsks;
    bool historyWanted = false;   // from snapshotBegin until its snapshotEnd
    bool chained = false;         // an update was applied on top of the current seed
    // The stream carries only the top of the book (a fixed number of levels):
    // a re-seed drops book levels beyond its own depth, which no update would
    // ever correct.
    bool depthLimited = false;

private:
    // Does an update of these ids continue a book at `last`? `afterSeed`
    // allows mode 1 the overlapping first update.
    bool continues(int64_t firstId, int64_t prevId, int64_t last, bool afterSeed) const;
    void record(const DepthUpd& u);
    void replay(int64_t snapId, BidMap sb, AskMap sa, Market& m);
    Applied applyIn(DepthUpd& upd, Market& m, Qty qty);

    DepthUpd next_;   // nextUpd's update
};

// One level of a book in the making: a NaN price is dropped, a quantity
// above 0 sets the price (of two levels with one price the later counts), any
// other removes it.
template <class Map>
void bookLevelPut(Map& side, double price, double qty) {
    if (!(price == price)) return;
    if (qty > 0) {
        side[price] = qty;
    } else {
        side.erase(price);
    }
}

// Sets or removes each level; a level whose per-level id is not above `ref`
// is skipped; a quantity that is not above 0 (NaN too) removes the price.
void applyLevels(const DepthUpd& u, int64_t ref, DiffProto::BidMap& bids, DiffProto::AskMap& asks);
void applyLevels(const KeptLevels& u, int64_t ref, DiffProto::BidMap& bids, DiffProto::AskMap& asks);
