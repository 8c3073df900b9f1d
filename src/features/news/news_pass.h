// The news fetch pass: the announcement sources of nine exchanges read one
// after another in a fixed order, a few article pages opened for exact times,
// and the batch merged into the store, saved, and the windows asked to
// repaint. Runs on the thread newsFetch starts, one pass at a time; the
// state it keeps between passes (pages already read, list page timers) is
// touched by that thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

struct NewsStore;

// What passes remember for the life of the process.
struct NewsPassState {
    std::set<std::string> binanceDetails;   // "bn:" ids whose article detail was asked
    std::set<std::string> noticeDetails;    // delisting ids whose notice page was asked
    std::set<std::string> gateSeen;         // Gate article ids handled
    std::set<std::string> mexcSeen;         // MEXC item ids handled
    std::set<std::string> krakenSeen;       // Kraken paths and home-server ids handled
    std::int64_t gateListMs = 0, mexcListMs = 0;   // monotonic ms of the list pages' last read; 0 never
    std::int64_t lastGateCount = -1, lastMexcCount = -1;
    std::string lastKrakenLine;
};
NewsPassState& newsPassState();

constexpr std::int64_t newsListPagesEveryMs = 1'800'000;   // Gate's and MEXC's list pages, unless forced

// One pass. `full` also reads the Kraken support site; `forced` reads the
// list pages whatever their timers say. Clears the store's running flag and
// sets its repaint flag at the end, also after a reader threw.
void newsPass(const std::shared_ptr<NewsStore>& store, bool full, bool forced);

// One GET of the pass through its transport; empty after any failure.
std::string newsGet(const std::string& host, const std::string& path);
