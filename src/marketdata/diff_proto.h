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
#include <map>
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

// An applied update as the re-seed history keeps it.
struct KeptUpd {
    int64_t atMs = 0;   // feed clock when it was applied
    DepthUpd upd;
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
    // capacity from frame to frame (those the history keeps come back to it
    // when they leave the history), so a frame allocates nothing.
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

    void onOpen(int sock, Market& m) override;
    bool wantsSnapshot() override { return true; }
    int32_t refreshMs() override { return refreshPeriodMs; }
    void snapshotBegin() override { historyWanted = true; }
    void snapshotEnd() override;
    bool streamReady() override { return !pending.empty() || lastId >= 0; }

    int32_t mode = 0;             // continuity rule 0..3
    int64_t lastId = -1;          // -1 while not seeded
    std::deque<DepthUpd> pending; // before the first seed, oldest first
    // FIXME: each kept update holds four vectors of its own; at thousands of
    // updates within two refresh periods the history outgrows the caches and
    // every frame then writes its levels into cold memory. One ring of levels
    // shared by the kept updates would keep it compact.
    std::deque<KeptUpd> history;  // applied updates newer than the last re-seed, oldest first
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
    // Does `u` continue a book at `last`? `afterSeed` allows mode 1 the
    // overlapping first update.
    bool continues(const DepthUpd& u, int64_t last, bool afterSeed) const;
    void record(DepthUpd&& u);   // takes the update over when it keeps it
    void replay(int64_t snapId, BidMap sb, AskMap sa, Market& m);
    Applied applyIn(DepthUpd& upd, Market& m, Qty qty);
    void recycle(DepthUpd&& u);

    DepthUpd next_;                // nextUpd's update
    std::vector<DepthUpd> spare_;  // vectors of updates the history let go
};

// Sets or removes each level; a level whose per-level id is not above `ref`
// is skipped; a quantity that is not above 0 (NaN too) removes the price.
void applyLevels(const DepthUpd& u, int64_t ref, DiffProto::BidMap& bids, DiffProto::AskMap& asks);
