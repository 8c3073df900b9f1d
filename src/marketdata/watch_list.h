// The watch list behind its panel: the filter and watch.txt, the inline filter
// editor and its keys, the loading of dayopen2.txt and the minute poll of the
// 24-hour tickers that keeps last prices and asks for missing day opens.
// WatchFilter and WatchEdit belong to the UI thread; the poll thread shares
// only the day-open state (day_opens.h) under its lock.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/symbols.h"
#include "marketdata/trade_streams.h"   // Tickers24

struct WatchFilter {
    std::set<int> hidden;          // market numbers left out
    std::string coin;              // UTF-8; empty: no coin filter
    double dayFrom = NAN;          // day change bounds in percent; NaN: no bound
    double dayTo = NAN;
};
WatchFilter& watchFilter();        // UI thread

// The inline filter editor of one watch-list panel. UI thread.
struct WatchEdit {
    int panel = 0;                 // panel id; 0: closed
    int column = -1;               // 0 market chips, 1 coin text, 2 day bounds; -1 closed
    int field = 0;                 // focused text: 0 text0, 1 text1
    std::wstring text0;            // coin, or the "from" bound
    std::wstring text1;            // the "to" bound
    void close();
    std::wstring& focused() { return field == 1 ? text1 : text0; }
};
WatchEdit& watchEdit();

// What the editor needs of the window layer. Start-up installs it; empty
// members: no panel under the mouse, no repaint, and Backspace drops the last
// character.
struct WatchUiHooks {
    std::function<int()> hoverPanelId;                 // panel under the mouse pointer, 0 none
    std::function<void()> invalidateAll;               // repaint every window
    std::function<void(std::wstring& text)> backspace; // editBackspace of the focused field
};
void setWatchUiHooks(WatchUiHooks h);
WatchUiHooks watchUiHooks();   // a copy, taken under the hooks' lock

// What the poll needs of the connections and the ticker loader. Start-up
// installs it; empty members: no markets, no tickers.
struct WatchPollHooks {
    std::function<std::vector<int>()> enabledMarkets;  // one per enabled connection, list order
    std::function<Tickers24(int market)> tickers;      // 24-hour tickers; empty on failure; may throw
};
void setWatchPollHooks(WatchPollHooks h);
WatchPollHooks watchPollHooks();   // a copy, taken under the hooks' lock

constexpr int vkBack = 8;
constexpr int vkTab = 9;
constexpr int vkEnter = 13;
constexpr int vkEscape = 27;

// ---- files -------------------------------------------------------------------

// The three lines of watch.txt (CR LF).
std::string watchText(const WatchFilter& f);
// Reads watch.txt text into f; a line kind it does not know is skipped.
// Returns the numbers of the lines it could not read whole.
std::vector<std::size_t> watchParse(std::string_view text, WatchFilter& f);
// Reads dayopen2.txt text: when its first line is the day `today`, sets
// dayNumber and stores every "key price" line into opens (a later duplicate
// wins). A line that does not read is skipped; its number is returned.
std::vector<std::size_t> dayOpenParse(std::string_view text, int64_t today, int64_t& dayNumber,
                                      std::unordered_map<std::string, double>& opens);
// Start-up, once, before the poll or a worker runs: watch.txt, then dayopen2.txt.
void watchLoad();
// Queues watch.txt from the filter for the file writer (temporary file, then
// rename). UI thread.
void watchSave();

// A decimal number at the start of a text after blanks ("." as point; the
// longest prefix that is one; 0 when there is none).
double decimalPrefix(std::string_view text);

// ---- editor (UI thread) --------------------------------------------------------

// Opens the editor of a panel on a column with the filter's present values.
void watchEditOpen(int panel, int column);
// Applies the open editor to the filter, then watchSave: ',' reads as '.',
// an empty field is no bound. A bound whose text is not a number is refused
// with a log line: that bound keeps its value and its field shows it again.
// False when a bound was refused.
bool watchEditCommit();
// The key-down hook of the editor; true when it took the key. While a text
// column is being edited it takes every key, wherever the mouse is: a letter
// typed into a cell must never reach the hot keys.
bool watchEditKey(int vk);
// The window procedure's order for a key-down: the editor first; a key it
// took repaints every window and goes no further, any other goes to hotKey.
// True when the editor took it.
bool watchKeyDown(int vk, const std::function<void(int vk)>& hotKey);

// The list panel's other writers of the filter, each followed by watchSave.
void watchToggleMarket(int market);
void watchResetColumn(int column);   // 0 hidden markets, 1 coin, 2 both bounds
void watchResetAll();                // everything, and the editor closes

// ---- rows of the list panel ---------------------------------------------------

struct Market;

// A row's change since the UTC day's open in percent. With day false the
// symbol's 24-hour change stands in (the row marks it "  24ч"); a NaN pct
// means none is known and the row asks askDayOpen.
struct WatchChange {
    double pct = NAN;
    bool day = false;
};
// With an open market (may be null): its last trade, else the middle of its
// best bid and ask, against its own day open or the cache's; else the
// cache's last price and day open. Takes the market's mutex, then the
// day-open lock.
WatchChange watchRowChange(const SymbolInfo& s, Market* m);
// Whether the filter keeps the row (the caller has checked that its market's
// connection is enabled).
bool watchKeeps(const WatchFilter& f, const SymbolInfo& s, const WatchChange& c);
// The cache's day open of a symbol key, NaN when none (Panel::dayChange when
// its market has no day open of its own). Takes the day-open lock.
double cachedDayOpen(const std::string& key);

// ---- poll --------------------------------------------------------------------

constexpr int64_t watchPollEveryMs = 60000;   // the tick's period of watchPoll

// Starts one detached poll thread unless one runs; askOpens queues the
// day opens still missing for the polled markets.
void watchPoll(bool askOpens);
// The poll thread runs (it clears this as its last step).
bool watchPollRunning();
// The poll body on the calling thread (what the thread of watchPoll runs).
void watchPollRun(const std::vector<int>& markets, bool askOpens);
// The markets whose tickers carry the UTC day's open price (OKX and Bitget).
bool tickerHasDayOpen(int market);
