// The read-only account of replayed symbols: it shows the orders and position
// recorded at the moment the replay has reached and refuses every order
// action. One object for the whole run; UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "accounts/acc.h"

// A replay's own position, orders and fills at its current time, which the
// replay copies in as it moves through a recording.
struct RetroAccEntry {
    struct Position {
        double qty = 0;   // signed
        double entry = NAN;
        double breakEven = NAN;
    };
    struct Order {
        bool buy = false;
        bool stop = false;
        double price = 0;
        double qty = 0;
        bool pending = false;
    };
    struct Fill {
        std::int64_t ms = 0;
        double price = 0;
        double qty = 0;
        bool buy = false;
    };
    Position position;
    std::vector<Order> orders;
    std::vector<Fill> fills;
};

// By replay number (the replay panel's id). Written by the replay, read by
// the replay account and the panels' fill marks; UI thread.
extern std::map<int, RetroAccEntry> retroAccEntries;

struct RetroAcc : Acc {
    bool isLive() const override;
    std::vector<UOrder> orders(const SymbolInfo& s) override;
    AccPos position(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce reduce) override;
    void market(const SymbolInfo& s, bool buy, double qty, double refPrice, Reduce reduce) override;
    void stop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice, Reduce reduce) override;
    void positionSl(const SymbolInfo& s, double trigger, double refPrice) override;
    void cancelRange(const SymbolInfo& s, double lo, double hi, bool stopsOnly) override;
    void cancelAll(const SymbolInfo& s) override;
    void close(const SymbolInfo& s, std::function<double(bool buy)> bookPrice) override;
    void onPrice(const SymbolInfo& s, double price) override;
    AccEquity equity(Exch market) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
};

extern RetroAcc retroAcc;

// The tick (ms since boot) the refusal throttle reads; tests pin it.
extern std::function<std::int64_t()> retroClock;
