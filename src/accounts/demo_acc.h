// Paper trading: orders, stops and positions live only in the program and
// fill against the live trades of the market: a resting limit at its price,
// at most the print's size per print; market orders, CLOSE and fired stops
// take the shown book levels. One account in quote money for every market,
// starting at 10000. One object for the whole run; the UI thread calls it.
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

// One book level: price and quantity.
struct DemoLevel {
    double price = 0;
    double qty = 0;
};
// Takes qty from the levels, best first, and consumes them: the parts taken,
// each at its level's price; what the levels cannot hold goes at the deepest
// one. Empty when there are no levels.
std::vector<DemoLevel> demoWalk(std::vector<DemoLevel>& levels, double qty);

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
    // The shown book levels an order of that side takes, best first (a buy:
    // the asks); called outside the account's lock. Empty, or no levels: a
    // market order fills at its reference price, a stop at the trade, CLOSE
    // at the book price it is given.
    std::function<std::vector<DemoLevel>(const SymbolInfo& s, bool buy)> bookOf;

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
    // The listed orders by their numbers, nothing else at their prices.
    void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) override;
    void cancelAll(const SymbolInfo& s) override;
    void cancelStops(const SymbolInfo& s) override;
    void close(const SymbolInfo& s, std::function<double(bool buy)> bookPrice) override;
    void sync(const SymbolInfo& s) override;
    void hidePosition(const SymbolInfo& s) override;
    // A trade of unknown size: onTrade with no limit to its size.
    void onPrice(const SymbolInfo& s, double price) override;
    // A print of qty at price: a resting limit the price touches fills at its
    // own price, the print's size shared among them in placement order (a
    // print without a size above 0 fills no limit); a stop the price crosses
    // fires and takes the book.
    void onTrade(const SymbolInfo& s, double price, double qty);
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
