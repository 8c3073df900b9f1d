// The account that trades on the exchanges. Until its order paths exist it
// holds no orders and no position, sends nothing and says so to nobody: no
// market is live (liveMarket finds none), so no panel reaches it.
#pragma once
#include <functional>

#include "accounts/acc.h"
#include "core/markets.h"

struct LiveAcc : Acc {
    // Called on the account's own threads whenever its cached orders,
    // positions or account values changed; start-up makes it wake the UI.
    std::function<void()> changed = [] {};
    // The exchange's minimum order value of a market, in USD; start-up sets it.
    std::function<double(Exch)> minNotional;

    bool isLive() const override;
    std::vector<UOrder> orders(const SymbolInfo&) override { return {}; }
    AccPos position(const SymbolInfo&) override { return {}; }
    void limit(const SymbolInfo&, bool, double, double, Reduce) override {}
    void market(const SymbolInfo&, bool, double, double, Reduce) override {}
    void stop(const SymbolInfo&, bool, double, double, double, Reduce) override {}
    void positionSl(const SymbolInfo&, double, double) override {}
    void cancelRange(const SymbolInfo&, double, double, bool) override {}
    void cancelAll(const SymbolInfo&) override {}
    void close(const SymbolInfo&, std::function<double(bool)>) override {}
    void onPrice(const SymbolInfo&, double) override {}
    AccEquity equity(Exch) override { return {}; }
    void setLeverage(const SymbolInfo&, int) override {}
    int leverage(const SymbolInfo&) override { return 0; }
};

extern LiveAcc liveAcc;
