// Instrument lists of the markets: the market-list cache files, the list
// thread that loads a market's rows (cache first, then the exchange) into the
// catalogue, and the per-market flags the UI thread reads. ensureList runs on
// the UI thread; each list thread is detached and owns its copies.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/instrument_fetchers.h"

// Per market, written with full exchange by the list threads.
extern std::array<std::atomic<bool>, marketCount> listBusy;       // a list thread runs
extern std::array<std::atomic<bool>, marketCount> listLoaded;     // loaded in this run
extern std::array<std::atomic<int32_t>, marketCount> listCount;   // rows of the market
extern std::array<std::atomic<bool>, marketCount> listAnnounced;  // status announced
// A list changed; the main loop exchanges it to false.
extern std::atomic<bool> listsChanged;

// Starts the list thread of `m` unless one runs, or the list is loaded and
// `force` is false. `quiet` keeps the connection announcement from repeating.
void ensureList(Exch m, bool force, bool quiet);

// The market's fetcher; a failed fetch for an unknown market.
ListFetch loadInstruments(Exch m, const ProtoGet& get, const ProtoPost& post);

std::wstring marketsFilePath(Exch m);
// Rows of the market's cache file; empty when absent or unreadable.
std::vector<SymbolInfo> marketsFileLoad(Exch m);
// One cache line per row, 14 TAB fields, CR LF endings.
std::string marketsFileText(const std::vector<SymbolInfo>& rows);
// Reads one cache line (without its line end) into `out`; false when skipped.
bool readMarketsLine(std::string_view line, Exch m, SymbolInfo& out);

// The market's announcement text behind the connection name:
// "Подключено — N монет", or "нет связи" when no row is listed.
std::string listStatusText(Exch m);
// True once per load that the main loop should announce: the list is loaded
// and not yet announced; marks it announced.
bool takeListAnnouncement(Exch m);

// What a list thread uses from outside; tests replace it (restore with
// resetListDeps). Defaults: winGet, winPost, a real sleep, loadInstruments,
// a detached thread.
struct ListDeps {
    ProtoGet get;
    ProtoPost post;
    std::function<void(int32_t ms)> sleepMs;
    std::function<ListFetch(Exch, const ProtoGet&, const ProtoPost&)> load;
    std::function<void(std::function<void()>)> spawn;
};
void setListDeps(ListDeps deps);
void resetListDeps();

constexpr int listFetchAttempts = 3;
constexpr int32_t listRetryPauseMs = 2000;

// The body of the list thread of `m` (ensureList has set listBusy).
void runListThread(Exch m);
