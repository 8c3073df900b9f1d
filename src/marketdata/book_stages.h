// The stages of a market's first book as the feeds stamp them (Market::stages)
// and the day-log line of a ladder that shows its book after a symbol switch:
// how long the snapshot, the subscription and the first frame took, read on
// the feed clock. Any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct BookStages;

// Stamps the stage with feedNowMs() unless it holds a time already; true
// when this call stamped it.
bool stampStage(std::atomic<int64_t>& stage);
// The book is whole for the first time: stamps `seeded` and then asks the
// UI thread for its tick at once (core/ui_wake.h), so a ladder waiting for
// the book does not wait for the next timed tick as well.
void stampSeeded(BookStages& s);

// Each stage as ms since fromMs; -1 for one not come yet or come before
// fromMs (a book another ladder had loaded already).
struct StageTimes {
    int64_t snapAsked = -1;
    int64_t snapAnswered = -1;
    int64_t subscribed = -1;
    int64_t firstFrame = -1;
    int64_t seeded = -1;
};
StageTimes stageTimesSince(const BookStages& s, int64_t fromMs);

// "<label>: стакан готов за T мс: снимок A, подписка B, первый кадр C,
// запрос снимка D, стакан E" (ms since the switch; a stage not timed is left
// out, and with none of them the line ends after "мс").
std::string bookReadyLine(const std::string& label, int64_t totalMs, const StageTimes& t);
