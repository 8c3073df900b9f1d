/*
 * Brings algorithms back after a start by moving each queued coin through a small state machine.
 * algoRunLoad fills algoRestoreList from the saved text, and algoRestoreTick then passes each item
 * to step, which either waits for a later tick or finishes the item. Account reads answer through
 * a shared RestoreBox that later ticks poll, so the UI thread doesn't block on them. Two clocks
 * are in use: tick() measures waits, and wall() is compared with the times at which orders were
 * read.
 */
#include "features/algos/algo_restore.h"

#include "accounts/acc.h"
#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_exit.h"
#include "features/algos/algo_hist.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"

std::vector<AlgoRestoreItem> algoRestoreList;

void restoreReply(RestoreBox& box, int count, std::int64_t timeMs) {
    // The UI thread reads `done` first: it is the last store.
    box.count.store(count);
    box.timeMs.store(timeMs);
    // These stores are sequentially consistent, so a reader that sees 1 here also sees the count
    // and time stored above.
    box.done.store(1);
}

namespace {

std::uint64_t tick() {
    return algoExitSys.tickMs ? algoExitSys.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}
std::int64_t wall() { return algoExitSys.wallMs ? algoExitSys.wallMs() : nowMs(); }

// Looked up anew on each step, so no pointer to a closed panel is kept between ticks. With several
// ladders of one coin, the first in registry order is taken.
Panel* ladderOf(const std::string& key) {
    for (const auto& [id, p] : panelRegistry)
        if (p && algoLadderOf(*p, key)) return p.get();
    return nullptr;
}

// The orders of the symbol that the last close left behind.
std::vector<UOrder> leftOpen(const AlgoRestoreItem& it, const SymbolInfo& s) {
    std::vector<UOrder> open;
    if (it.left.empty()) return open;
    for (const UOrder& o : accountOfSymbol(s).orders(s))
        for (const AlgoCancel& c : it.left)
            if (algoCancelTakes(c, o)) {
                open.push_back(o);
                // One match is enough; without the break, an order covered by two records would be
                // listed and cancelled twice.
                break;
            }
    return open;
}

void fail(const AlgoRestoreItem& it, const std::string& why) {
    appJournal.add("Алгоритм " + it.coinKey + ": не включён после запуска — " + why, true);
}

void switchOn(const Panel& ladder, const SymbolInfo& s, std::uint64_t now) {
    algoOnSet.insert(ladder.id);
    algoStartedAt[ladder.id] = now;
    algoAux.erase(ladder.id);
    appJournal.add(algoKindOf(s) + ": вкл. снова после запуска программы на " + ladder.key, false, true, ladder.key);
    algoHistAdd(&ladder, true, "после запуска программы");
}

// Moves one item on; true when it is finished (switched on or given up).
bool step(AlgoRestoreItem& it, std::uint64_t now) {
    Panel* ladder = ladderOf(it.coinKey);
    if (!ladder) {
        // Only stage 0 waits for a ladder: at 300000 ms it still waits, at 300001 it gives up. In
        // later stages a missing ladder ends the item at once.
        if (it.stage == 0 && now - it.queuedAt <= restoreLadderWaitMs) return false;
        fail(it, it.stage == 0 ? "стакан монеты не открыт" : "стакан монеты закрыт");
        return true;
    }
    if (algoPanelOf(*ladder) != 0) return true;   // on again meanwhile: nothing to say
    SymbolInfo s;
    panelSymbol(*ladder, s);
    const int state = ladder->market->state.load(std::memory_order_relaxed);
    // The loop lets an item pass several stages in one tick: "continue" enters the next stage, a
    // return ends the step.
    for (;;) {
        switch (it.stage) {
            case 0:
                if (state == 1 && algoCfgByKey(it.coinKey).minDensityUsd > 0) {
                    it.stage = 1;
                    continue;
                }
                if (now - it.queuedAt <= restoreLadderWaitMs) return false;
                fail(it, state == 1 ? "алгоритм не настроен для монеты" : "стакан не загрузился");
                return true;
            case 1: {
                if (now - it.lastStep < restoreAskGapMs) return false;
                Acc& acc = accountOfSymbol(s);
                // An account that isn't live has no exchange to ask, so the item goes straight to
                // switching on.
                if (!acc.isLive()) {
                    it.stage = 3;
                    continue;
                }
                // Set once and kept through repeated asks, so failed reads don't extend the
                // ten-minute limit.
                if (it.firstAsk == 0) it.firstAsk = now;
                it.askedAt = wall();
                // Each ask gets its own box. A late answer to an earlier ask lands in the old box,
                // which the callback's shared pointer keeps alive even after the item is erased.
                it.answer = std::make_shared<RestoreBox>();
                // What the close left is matched against the account's own
                // list, read again first on the same worker.
                if (!it.left.empty()) acc.recheckOrders(s);
                acc.readOrders(s, [box = it.answer](int count, std::int64_t ms) { restoreReply(*box, count, ms); });
                it.stage = 2;
                it.lastStep = now;
                return false;
            }
            case 2: {
                // Lateness matters only when the answer is missing or stale; a fresh one that
                // arrives after the limit is still used.
                const bool late = now - it.firstAsk > restoreAnswerLimitMs;
                if (!it.answer || !it.answer->done.load()) {
                    if (late) {
                        fail(it, "заявки не прочитаны с биржи за 10 мин");
                        return true;
                    }
                    if (!it.noticeShown && now - it.firstAsk >= restoreNoticeAfterMs) {
                        it.noticeShown = true;
                        appJournal.add(algoKindOf(s) + " " + it.coinKey +
                                           ": жду чтения заявок с биржи (биржа просит реже) — включится сам, до 10 мин",
                                       false, true, it.coinKey);
                    }
                    return false;
                }
                Acc& acc = accountOfSymbol(s);
                const int count = it.answer->count.load();
                const std::int64_t at = it.answer->timeMs.load();
                // A failed read has count -1, and an answer timed before the ask says nothing
                // about the present. With left orders, the account's own list must also have been
                // read since the ask, because leftOpen searches that list.
                const bool fresh = count >= 0 && at >= it.askedAt && (it.left.empty() || acc.readAt(s) >= it.askedAt);
                if (!fresh) {
                    if (late) {
                        fail(it, "заявки не прочитаны с биржи за 10 мин");
                        return true;
                    }
                    it.stage = 1;
                    it.lastStep = now;
                    return false;
                }
                // A count of 0 settles it without searching the account's list.
                const std::vector<UOrder> open = count == 0 ? std::vector<UOrder>{} : leftOpen(it, s);
                if (open.empty()) {
                    it.stage = 3;
                    continue;
                }
                // Counted before the comparison: passes 1 and 2 send cancels, and a third pass
                // that still finds orders gives up.
                if (++it.cancels <= restoreCancelRounds) {
                    acc.cancelList(s, open);
                    // Back to asking, since only a new read can show that the cancelled orders are
                    // gone. Setting lastStep puts 2 s between the cancel and that read.
                    it.stage = 1;
                    it.lastStep = now;
                    return false;
                }
                fail(it, "на бирже остаются заявки (" + std::to_string(open.size()) +
                             ") — снимите их и включите вручную");
                return true;
            }
            case 3:
                switchOn(*ladder, s, now);
                return true;
            default:
                return false;
        }
    }
}

}  // namespace

void algoRunLoad() {
    const std::wstring path = dataDir() + L"\\algo_run.txt";
    const FileHead file = loadStateFile(path);
    std::size_t bad = 0;
    const std::vector<AlgoRunLine> lines = algoRunParse(file.text, bad);
    if (bad) {
        DayLog::write("algo_run.txt: не прочитано: " + std::to_string(bad), true);
        // algoRestoreTick ends by saving this same file, so lines that could not be parsed would
        // otherwise be lost.
        keepAsideBeforeWrite(path, "строки не прочитаны");
    }
    const std::uint64_t now = tick();
    for (const AlgoRunLine& l : lines) {
        // Lines of one coin merge into a single item, so it is asked for and switched on once. The
        // pointer is used only within this pass, because a later emplace_back may move the
        // elements.
        AlgoRestoreItem* same = nullptr;
        for (AlgoRestoreItem& it : algoRestoreList)
            if (it.coinKey == l.key) same = &it;
        if (!same) {
            same = &algoRestoreList.emplace_back();
            same->coinKey = l.key;
            same->queuedAt = now;
        }
        same->unconfirmed = same->unconfirmed || l.unconfirmed;
        same->left.insert(same->left.end(), l.left.begin(), l.left.end());
    }
}

void algoRestoreTick() {
    const std::uint64_t now = tick();
    for (auto it = algoRestoreList.begin(); it != algoRestoreList.end();)
        it = step(*it, now) ? algoRestoreList.erase(it) : it + 1;
    // Saved after the steps, so the text reflects items that have just finished.
    algoRunSave();
}
