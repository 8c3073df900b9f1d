// Which account serves a market or a symbol, and the money rules around an
// order: the dollar rate of a quote currency, the dust threshold of spot
// holdings, the quantity of a dollar volume on the exchange's step, the
// automatic minimum working volume, the order that closes a position and the
// leverage choices of a panel. UI thread unless stated.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "accounts/acc.h"

struct Panel;

// --- account choice

// Whether the live account exists (liveAcc, built at start-up); until then no
// market is live and every order goes to the demo account. Tests switch it on
// without an account of their own.
bool liveAccountExists();
void setLiveAccountExists(bool exists);

// The key file holds keys for the market's exchange (the first key row that
// serves the market decides).
bool hasKeys(Exch market);
// The market trades on the live account: its first connection row is
// switched on and not a demo connection, the live account exists and the
// exchange's keys are stored.
bool liveMarket(Exch market);
// Some switched-on connection trades live.
bool anyLiveConnection();

// The three accounts the choice picks from; tests put recording ones in.
struct AccountSet {
    Acc* live = nullptr;
    Acc* demo = nullptr;
    Acc* retro = nullptr;
};
// Null members take the program's own accounts (liveAcc, demoAcc, retroAcc).
void setAccounts(const AccountSet& accounts);

// The demo account in use (the test's, else demoAcc).
Acc& demoAccount();
// The live account when the market is live, else the demo account.
Acc& accountFor(Exch market);
// The replay account for a replayed symbol, else accountFor its market: the
// account of every panel action.
Acc& servingAccount(const SymbolInfo& s);
// The algorithms' account: the demo account when the symbol's algorithm
// settings trade demo (even on a live market), else servingAccount.
Acc& accountOfSymbol(const SymbolInfo& s);
// The demo flag of the algorithm settings that apply to a symbol key;
// installed by the algorithms at start-up. Empty: no algorithm trades demo.
extern std::function<bool(const std::string& key)> algoDemoHook;

// --- money

// The millisecond tick of the quote-rate cache and the step warnings; empty:
// the uptime counter. Tests pin it.
extern std::function<std::int64_t()> orderRouteClock;

// Dollar value of one unit of the symbol's quote currency: 1 for a stable
// coin, else the catalogue's price of the coin (1 when it has none), kept for
// 5 s per market and quote. Any thread.
double quoteUsdRate(const SymbolInfo& s);

// The symbol's dust threshold in dollars (its "dustUsd" display setting);
// records it in quote money in the dust table.
double dustThreshold(const SymbolInfo& s);
// The dust table's value of a spot symbol in quote money, the global dust
// setting when the table has none; 0 on futures. Any thread. Start-up
// installs it as the accounts' dustQuoteOf.
double dustTableValue(const SymbolInfo& s);
// A spot holding worth less than the dust threshold; never on futures.
bool isDust(const SymbolInfo& s, double qty, double price);
// The deals journal's test of an open remainder (absolute quantity) it may
// drop: below the symbol's minimum quantity, or dust. Unknown key: false.
bool dealsRemainderNegligible(const std::string& key, double qty, double price);

// Coins for a dollar volume at a price: whole quantity steps, at least one,
// with a journal warning (once a minute per symbol) when the step makes the
// order worth more than 1.5 times the volume. 0 when the price, the quote
// rate or the step is not a finite number above 0: the caller sends nothing.
double roundToStep(const SymbolInfo& s, double usd, double price);
// roundToStep of the panel's active working volume.
double activeVolumeRounded(const SymbolInfo& s, const Panel& panel, double price);

// Sets the fifth working volume to the exchange's minimum order value in
// dollars (2 % above, up to the next 0.1 $) while the symbol's ladder setting
// "minAuto" is on. Nothing for a null panel, one without a market or a replay
// panel.
void autoMinVolume(Panel* panel);

// --- orders

// The limit order at a price that closes what the symbol's resting orders do
// not yet cover (reduce-only on futures); its refusals go to the journal.
// Nothing is sent at a price that is not a finite number above 0.
void closeOrderRequest(Acc& acc, const SymbolInfo& s, double price);
// Symbol key of the last closing order sent; the latched close modes follow
// it and clear it.
extern std::string lastCloseRequestKey;

// The five leverage choices of a panel's leverage popup, the last being the
// maximum its account allows; {1, 5, 10, 20, 50} while that is unknown.
std::array<int, 5> leveragePresets(std::int32_t panelId);
