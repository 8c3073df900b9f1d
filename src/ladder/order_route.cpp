#include "ladder/order_route.h"

#include <algorithm>
#include <cmath>

#include "accounts/demo_acc.h"
#include "accounts/live_acc.h"
#include "accounts/retro_acc.h"
#include "ladder/panel.h"

std::function<double(const SymbolInfo&)> quoteUsdRateHook;
std::function<void(Acc&, const SymbolInfo&, double)> closeOrderHook;

namespace {
AccountSet accountsInUse;
}

bool liveMarket(Exch market) { return liveMarketHook && liveMarketHook(market); }

void setAccounts(const AccountSet& accounts) { accountsInUse = accounts; }

Acc& accountFor(Exch market) {
    if (liveMarket(market)) return accountsInUse.live ? *accountsInUse.live : liveAcc;
    return accountsInUse.demo ? *accountsInUse.demo : demoAcc;
}

Acc& servingAccount(const SymbolInfo& s) {
    if (s.replay != 0) return accountsInUse.retro ? *accountsInUse.retro : retroAcc;
    return accountFor(s.market);
}

double roundToStep(const SymbolInfo& s, double usd, double price) {
    double rate = quoteUsdRateHook ? quoteUsdRateHook(s) : 1.0;
    if (!(rate > 0)) rate = 1.0;
    const double step = s.step;
    if (!(step > 0) || !(price > 0)) return step > 0 ? step : 0;
    const double n = std::floor(usd / (rate * price) / step + 1e-9);
    const double q = n * step;
    return q > step ? q : step;
}

double activeVolumeRounded(const SymbolInfo& s, const Panel& panel, double price) {
    const int i = std::clamp(panel.volIndex, 0, 4);
    return roundToStep(s, panel.vols[i], price);
}

void closeOrderRequest(Acc& acc, const SymbolInfo& s, double price) {
    if (closeOrderHook) closeOrderHook(acc, s, price);
}
