/*
 * Records when each part of a market's first book came and turns those moments into one log line.
 * A stage is an atomic that holds 0 until its single stamp; later the stamps are read as offsets
 * from a chosen moment, and negative offsets drop out of the line.
 */
#include "marketdata/book_stages.h"

#include "core/market.h"
#include "core/ui_wake.h"
#include "marketdata/feed_clock.h"

bool stampStage(std::atomic<int64_t>& stage) {
    if (stage.load(std::memory_order_relaxed) != 0) return false;
    int64_t none = 0;
    // A clock that reads 0 (a fake one at its start) still marks the stage as come.
    const int64_t now = feedNowMs();
    // Writes only while the stage still holds 0, so of two threads past the check above just one
    // gets true.
    return stage.compare_exchange_strong(none, now != 0 ? now : 1);
}

void stampSeeded(BookStages& s) {
    if (stampStage(s.seeded)) wakeUi();
}

StageTimes stageTimesSince(const BookStages& s, int64_t fromMs) {
    const auto since = [fromMs](const std::atomic<int64_t>& stage) -> int64_t {
        const int64_t at = stage.load();
        // From 1100, a stamp of 1300 gives 200 and one of 1000 gives -1.
        return at == 0 || at < fromMs ? -1 : at - fromMs;
    };
    StageTimes t;
    t.snapAsked = since(s.snapAsked);
    t.snapAnswered = since(s.snapAnswered);
    t.subscribed = since(s.subscribed);
    t.firstFrame = since(s.firstFrame);
    t.seeded = since(s.seeded);
    return t;
}

std::string bookReadyLine(const std::string& label, int64_t totalMs, const StageTimes& t) {
    std::string line = label + ": стакан готов за " + std::to_string(totalMs) + " мс";
    bool first = true;
    const auto add = [&](const char* name, int64_t ms) {
        if (ms < 0) return;
        line += first ? ": " : ", ";
        first = false;
        line += name;
        line += ' ';
        line += std::to_string(ms);
    };
    add("снимок", t.snapAnswered);
    add("подписка", t.subscribed);
    add("первый кадр", t.firstFrame);
    add("запрос снимка", t.snapAsked);
    add("стакан", t.seeded);
    return line;
}
