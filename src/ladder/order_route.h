// Which account serves a market or a symbol, and the order quantity of a
// panel's working volume. UI thread unless stated.
#pragma once
#include <functional>

#include "accounts/acc.h"
#include "ui/widgets.h"

struct Panel;

// Whether a market trades on the live account (liveMarketHook, ui/widgets.h,
// installed by the connections at start-up). Unset: no market is live (every
// order goes to the demo account).
bool liveMarket(Exch market);

// The three accounts the choice picks from; tests put recording ones in.
struct AccountSet {
    Acc* live = nullptr;
    Acc* demo = nullptr;
    Acc* retro = nullptr;
};
// Null members take the program's own accounts (liveAcc, demoAcc, retroAcc).
void setAccounts(const AccountSet& accounts);

// The live account when the market is live, else the demo account.
Acc& accountFor(Exch market);
// The replay account for a replayed symbol, else accountFor its market.
Acc& servingAccount(const SymbolInfo& s);

// USD value of one unit of the symbol's quote currency; installed by the
// market data. Empty, or a value not above 0: 1.
extern std::function<double(const SymbolInfo&)> quoteUsdRateHook;
// Coins for a dollar volume at a price: whole quantity steps, at least one.
double roundToStep(const SymbolInfo& s, double usd, double price);
// roundToStep of the panel's active working volume.
double activeVolumeRounded(const SymbolInfo& s, const Panel& panel, double price);

// The order that closes the symbol's position at a price; installed by the
// ladder's click code. Empty: nothing is sent.
extern std::function<void(Acc&, const SymbolInfo&, double price)> closeOrderHook;
void closeOrderRequest(Acc& acc, const SymbolInfo& s, double price);
