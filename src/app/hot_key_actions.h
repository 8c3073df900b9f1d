// What the hot-key actions do: doAct on the window that got the key and the
// panel under the mouse, the compression steps, and the state the actions
// keep (emptied ladders' symbols, price levels, the currency ruler, mid
// prices). UI thread only, except where a member says otherwise.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ladder/ladder_buttons.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_lines.h"
#include "ui/canvas.h"

struct Acc;
struct Panel;
struct SymbolInfo;
struct Win;

// Carries out one hot-key action (the table in hot_keys.h). The window may be
// null, and so may the panel; an action that needs what is missing does
// nothing. The click-mode actions and the hold keys (22, 58, 59) do nothing
// here: they act through the mouse.
void doAct(Win* w, Panel* panel, int action);

// Compression steps of a ladder: n > 0 the next multiple of n above, n < 0
// the last multiple of |n| below; within 1..100000.
void compressStep(Panel& panel, int n);
// Action 41's cycle: 1, 2, 5, 10, ... 1000, then 1 again.
int nextCompression(int compression);

// The limit prices of actions 25 to 28 from best bid b, best ask a, tick t.
double joinBidPrice(double b, double a, double t);    // 26: one tick above the bid while it stays below the ask
double joinAskPrice(double b, double a, double t);    // 28: one tick below the ask while it stays above the bid

// State kept by the actions.
struct HotKeyState {
    std::map<std::int32_t, std::string> keptSymbol;        // panel id -> symbol before action 18
    std::map<std::string, std::vector<double>>& levels = userLevels;   // symbol key -> price levels (action 37)
    std::map<std::string, std::vector<double>>& alertLevels = ::alertLevels;   // symbol key -> alert prices
    std::int32_t rulerPanel = 0;                           // currency ruler, 0 off
    double rulerPrice = NAN;
    std::map<std::int32_t, std::int64_t> lastResyncMs;     // panel id -> last book reload asked
};
HotKeyState& hotKeyState();

// What the actions reach of the windows and panels above them; installed at
// start-up. An empty member: that action does nothing.
struct HotKeyHooks {
    std::function<void(std::int32_t kind)> toggleToolWin;     // settings, PnL, deals, notifications (WinKind)
    std::function<void()> newTradingWin;                       // one empty panel
    std::function<void(std::int32_t panelKind)> listPanelWin;  // watchlist or screener
    std::function<void(Panel&)> openChartWin;
    std::function<void(Panel&)> instrumentSearch;
    std::function<void(const std::string& coin, int market, const std::string& key)> marketPicker;
    // Whether the user lets the panels close or change (asked when the coin
    // still has orders or a position); empty: allowed.
    std::function<bool(Win*, const std::vector<std::int32_t>&)> closeLadderAsk;
    // The price of the ladder row under the mouse, NaN when there is none.
    std::function<double(Win*, const Panel&)> priceUnderMouse;
    std::function<void(Panel*)> autoMinVolume;
    std::function<void(const SymbolInfo&)> spotEntryReset;
    // The text action 16 copies (exchange key, S or F, pair); empty: built
    // from the market code.
    std::function<std::string(const SymbolInfo&)> symbolCopyText;
    std::function<void(void* hwnd, const std::string& utf8)> copyText;
    // Paste (action 17): the clipboard's text as UTF-8 (empty when none),
    // whether the panel may leave its symbol (empty: it may), and the
    // exchange key of a market's connection group (empty: the market code).
    std::function<std::string()> clipboardText;
    std::function<bool(Panel&, const std::string& key)> panelLeaveOk;
    std::function<std::string(int market)> exchangeKey;
};

// The text action 16 copies without a symbolCopyText hook: market code, S or
// F, then the pair ("BNF:F:BTCUSDT"); empty for an unknown market.
std::string defaultCopyText(const SymbolInfo& s);

// Ctrl+Z on a ladder that action 18 emptied: the symbol it showed comes back
// and its record goes; false when the panel has no such record.
bool restoreKeptSymbol(Panel& panel);

// The symbol key a pasted ticker names, empty when none: "code:S|F:pair" or a
// free word, looked up first on the market `own` (-1 none), among markets
// with a switched-on connection. `split` tells which form the text had.
std::string pastedSymbol(const std::string& text, int own, bool& split);
extern HotKeyHooks hotKeyHooks;
