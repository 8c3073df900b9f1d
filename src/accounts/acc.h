// The account interface as far as the foundation uses it, the demo and replay
// accounts' state, the demo reset and the replay account's snapshot of a
// recording. UI thread unless stated.
#pragma once
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"

class Journal;
struct RetroPlayer;

// A position as the panels and hot keys read it: signed quantity and entry.
struct AccPos {
    double qty = 0;
    double entry = NAN;
};

enum class Reduce { No, Yes };

struct Acc {
    virtual ~Acc() = default;
    // Whether the account trades live.
    virtual bool isLive() const = 0;

    // Order operations used by the panels and the hot keys. An account that
    // does not trade yet keeps these defaults: nothing is sent, no position.
    virtual void cancelLimits(const SymbolInfo&) {}
    virtual void cancelStops(const SymbolInfo&) {}
    virtual void cancelAll(const SymbolInfo&) {}
    virtual void limit(const SymbolInfo&, bool /*buy*/, double /*price*/, double /*qty*/, Reduce) {}
    // refPrice: the book side the order is expected to fill against.
    virtual void market(const SymbolInfo&, bool /*buy*/, double /*refPrice*/, double /*qty*/, Reduce) {}
    virtual AccPos position(const SymbolInfo&) { return {}; }
    // Cancels the coin's orders and closes the position; price(buy) gives the
    // book price of that side, NaN when the side is empty (any thread).
    virtual void close(const SymbolInfo&, std::function<double(bool buy)> /*price*/) {}
    // Moves the stop loss to break-even; refPrice NaN when the book is unknown.
    virtual void breakEven(const SymbolInfo&, double /*refPrice*/) {}
    // Re-reads orders and position from the exchange.
    virtual void sync(const SymbolInfo&) {}
    virtual void hidePosition(const SymbolInfo&) {}
};

struct DemoOrder {
    std::string key;
    double price = 0, qty = 0;
    bool buy = false;
};
struct DemoPos {
    double qty = 0, entry = 0;
};

struct DemoAcc : Acc {
    bool isLive() const override;
    static constexpr double startBalance = 10000.0;
    std::mutex mu;
    double balance = startBalance;
    std::vector<DemoOrder> orders;
    std::map<std::string, DemoPos> positions;  // by symbol key
    Journal* journal = nullptr;                // set at start-up
};

struct RetroFill {
    double price = 0, qty = 0;
    bool buy = false;
};
struct RetroOrder {
    double price = 0, qty = 0;
    bool buy = false;
    bool stop = false;
};
// The replay account's recorded state of one replay.
struct RetroAccState {
    double pos = 0;            // signed position quantity
    double pos2 = NAN;         // second position figure: average price of the position side
    double entry = NAN;        // entry price, NaN when unknown
    std::vector<RetroOrder> orders;
    std::vector<RetroFill> fills;
};

struct RetroAcc : Acc {
    bool isLive() const override;
    std::mutex mu;
    std::map<int, RetroAccState> states;  // by replay number
    Journal* journal = nullptr;
};

struct LiveAcc : Acc {
    bool isLive() const override;
    Journal* journal = nullptr;
    // Called on the account's own threads whenever its cached orders,
    // positions or account values changed; start-up makes it wake the UI.
    std::function<void()> changed = [] {};
    // The exchange's minimum order value of a market, in USD; start-up sets it.
    std::function<double(Exch)> minNotional;
};

extern DemoAcc demoAcc;
extern RetroAcc retroAcc;
extern LiveAcc liveAcc;

// The answer to the demo reset's question (demoReset, app/dialogs.h): Yes
// resets balance, orders and positions and notes it quietly in the journal.
enum class Answer { No, Yes };
void demoResetAnswered(Answer answer);

// Copies the recording's account state of a panel's replay player into the
// replay account, completing the entry and side price from the fills.
void retroAccSnap(const RetroPlayer& player);
