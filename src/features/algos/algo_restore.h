// Switching algorithms on again after a start: the coins of algo_run.txt
// wait for their ladder and a configured algorithm, the exchange is asked
// for the coin's open orders, what the last close left behind is cancelled,
// and the algorithm goes on on the ladder; or one journal error says why
// not. A step of the main tick, about once a second; UI thread, except the
// answer record, which the account's worker fills.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "features/algos/algo_off.h"

// The answer of an account read: the worker stores the count, then the
// time, then the done flag, each atomically; the UI thread reads done first.
struct RestoreBox {
    std::atomic<std::uint8_t> done{0};
    std::atomic<std::int32_t> count{-1};     // open orders, -1 until read
    std::atomic<std::int64_t> timeMs{0};     // when they were read, ms since 1970
};
void restoreReply(RestoreBox& box, int count, std::int64_t timeMs);

struct AlgoRestoreItem {
    std::string coinKey;
    std::int32_t stage = 0;            // 0 ladder, 1 ask, 2 answer, 3 switch on; others skipped
    std::int32_t cancels = 0;          // cancel rounds done
    std::uint64_t queuedAt = 0;        // shell tick, ms
    std::uint64_t lastStep = 0;        // of the last ask or cancel
    std::uint64_t firstAsk = 0;        // 0 before it
    std::int64_t askedAt = 0;          // system clock, ms since 1970
    std::shared_ptr<RestoreBox> answer;
    bool noticeShown = false;
    // What the last close could not confirm as cancelled: only these are
    // counted and cancelled (empty: the user's own orders stay untouched).
    bool unconfirmed = false;
    std::vector<AlgoCancel> left;
};
extern std::vector<AlgoRestoreItem> algoRestoreList;

constexpr std::uint64_t restoreLadderWaitMs = 300000;
constexpr std::uint64_t restoreAskGapMs = 2000;
constexpr std::uint64_t restoreAnswerLimitMs = 600000;
constexpr std::uint64_t restoreNoticeAfterMs = 60001;
constexpr int restoreCancelRounds = 2;

// At start: algo_run.txt into the list, each coin in stage 0 queued now.
void algoRunLoad();
// The tick's step.
void algoRestoreTick();
