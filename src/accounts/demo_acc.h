// Paper trading: orders, stops and positions live only in the program and
// fill against the live trades of the market. One account in quote money for
// every market, starting at 10000. One object for the whole run.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/acc.h"

struct DemoOrder {
    std::int64_t no = 0;
    std::string key;
    bool buy = false;
    double price = 0;   // the trigger of a stop
    double qty = 0;
    bool stop = false;
    bool whole = false;   // stop-loss on the whole position: qty follows it
    bool reduce = false;
};

// An order of the symbol key priced in [lo, hi), a stop when stopsOnly:
// what cancelRange removes.
bool demoRangeMatch(const DemoOrder& o, const std::string& key, double lo, double hi, bool stopsOnly);
// The limit order (not a stop) of the symbol key on that side within half a
// price step of `from`: what a move takes.
bool demoMoveMatch(const DemoOrder& o, const SymbolInfo& s, const std::string& key, bool buy, double from);
// An order a new whole-position stop of that side replaces: the symbol's
// whole-position stop, or a stop order of the same side.
bool demoSlMatch(const DemoOrder& o, const std::string& key, bool buy);

struct DemoPos {
    double qty = 0;            // signed
    double entry = 0;          // average entry; 0 when flat
    double realised = 0;       // realised PnL minus fees since the reset
    double openRealised = 0;   // the same since the current position opened
};

struct DemoAcc : Acc {
    static constexpr double startBalance = 10000.0;

    double balance = startBalance;
    // Every symbol's resting orders in placement order (orders() is the slot).
    std::vector<DemoOrder> book;
    std::map<std::string, DemoPos> positions;  // by symbol key
    std::map<std::string, int> leverageByKey;
    std::map<std::string, double> lastPx;      // last trade price per symbol key
    std::recursive_mutex mu;                   // guards every member
    std::int64_t nextNo = 1;
    // Every fill: key, side, price, quantity, fee (the deals journal).
    std::function<void(const std::string& key, bool buy, double price, double qty, double fee)> onFill;

    bool isLive() const override;
    std::vector<UOrder> orders(const SymbolInfo& s) override;
    AccPos position(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce reduce) override;
    void market(const SymbolInfo& s, bool buy, double qty, double refPrice, Reduce reduce) override;
    void stop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice, Reduce reduce) override;
    void positionSl(const SymbolInfo& s, double trigger, double refPrice) override;
    // Moves the first of the symbol's limit orders on that side within half a
    // price step of `from` to `to`, keeping its number; with none there
    // nothing is placed. moveMany (the base) moves each in turn.
    void move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce) override;
    void cancelRange(const SymbolInfo& s, double lo, double hi, bool stopsOnly) override;
    void cancelAll(const SymbolInfo& s) override;
    void cancelStops(const SymbolInfo& s) override;
    void close(const SymbolInfo& s, std::function<double(bool buy)> bookPrice) override;
    void sync(const SymbolInfo& s) override;
    void hidePosition(const SymbolInfo& s) override;
    void onPrice(const SymbolInfo& s, double price) override;
    AccEquity equity(Exch market) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;

    // Books one fill at a price with a fee rate.
    void applyFill(const std::string& key, bool buy, double price, double qty, double feeRate);
    // Back to the starting balance without orders or positions.
    void reset();
};

extern DemoAcc demoAcc;

// The answer to the demo reset's question (demoReset, app/dialogs.h): Yes
// runs DemoAcc::reset.
void demoResetAnswered(Answer answer);
