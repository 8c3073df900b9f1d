// The mouse clicks on a ladder: orders and cancels on the price rows, the
// order labels, the small buttons, the working volumes, the replay bar and
// the price alerts; plus the mid prices kept at «Синхр.». UI thread only,
// except pendingSyncPrice (its own mutex).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct InputBox;
struct Panel;
struct SymbolInfo;
struct Trade;
struct Win;

// Mouse button codes of a click.
constexpr int clickLeft = 0;
constexpr int clickRight = 1;
constexpr int clickMiddle = 2;   // any other button

// Symbol key -> the book's mid price when «Синхр.» was asked; the deals
// journal takes its entry out when the account's sync has finished. Any
// thread, under pendingSyncPriceMu.
extern std::mutex pendingSyncPriceMu;
extern std::map<std::string, double> pendingSyncPrice;
// «Синхр.» asked for the key, by the button or by its hot key: the mid of a
// book whose best prices are both above 0 goes into pendingSyncPrice; a one-sided
// book keeps none. Any thread.
void keepSyncMid(const std::string& key, double bid, double ask);

// The ladder compressions the scale button steps through.
constexpr int scaleSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};

// What the clicks reach above this layer; installed at start-up. An empty
// member: that part of a click does nothing (no mode held for clickMode).
struct LadderClickHooks {
    // The click mode acting on the panel (a held or latched hot key), -1 none.
    std::function<int(std::int32_t panelId)> clickMode;
    // Opens the settings window on a page (6: the ladder settings).
    std::function<void(std::int32_t page)> settingsOpen;
    // The replay of a replay panel goes to a time (ms since 1970).
    std::function<void(Panel&, std::int64_t ms)> retroSeek;
    // Refreshes the list of recordings and opens the first one of the market
    // whose symbol part is fileSymbol, near its end; false when none matches.
    std::function<bool(const SymbolInfo&, const std::string& fileSymbol)> openRecording;
    // The tick (ms) of the play toggle's stamp; empty: the uptime counter.
    std::function<std::int64_t()> tickMs;
};
LadderClickHooks& ladderClickHooks();

// A click at (x, y) with a button code on the ladder panel occupying (left,
// top, right, bottom) of the window: laid out by ladderGeometry as the paint
// drew it, the first region holding the point takes it. Returns 1 when a
// region took the click, 0 otherwise; the window procedure redraws either way.
int clickLadder(Win& w, float left, float top, float right, float bottom, Panel& p, float x, float y, int button);

// The commit of a single-line box opened from a ladder: kind 1 the
// compression (rounded, 1..100000); kind 2 the leverage of the panel's symbol
// on its serving account (rounded, 1 up to the account's maximum, 200 when it
// names none); kind 3 working volume `sub`, which also becomes the active one
// (the fifth switches the coin's automatic minimum volume off) and is kept as
// the coin's; kind 11 a replay panel's time, read with the replay's clock for
// the parts left out, kept within the recording (both with a journal entry
// when it is not) and sought. A typed number not above 0, another kind or a
// panel that is gone: nothing. True only when the layout changed.
bool panelInputApply(const InputBox& box);

// The main tick's alert check over a symbol's new trades, oldest first: a
// level is crossed when the price passes it or reaches it from the other
// side (from the last price seen, else the first new trade's); a crossed
// level goes with its journal entry. True when one fired.
bool priceAlertsCrossed(const std::string& key, const SymbolInfo& s, const std::vector<Trade>& fresh);
// The last trade price the alert check saw per symbol key.
extern std::map<std::string, double> alertLastPrice;

// The symbol as a recording's file name has it: every character other than a
// letter, a digit, '-' or '.' becomes '-'.
std::string fileSafeSymbol(const std::string& symbol);
