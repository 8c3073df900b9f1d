// The account every order action goes through: ladder clicks, hot keys,
// position guards, algorithms, the PnL window and the Telegram bot hold an
// Acc and never know which kind serves the symbol (demo_acc.h, retro_acc.h,
// live_acc.h). Every operation is callable from the UI thread, returns
// without waiting for an exchange and never throws: results show in the
// journal and in the account's later picture (orders, position).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "core/uorder.h"
#include "venues/acc_pos.h"

class Journal;

enum class Reduce { No, Yes };

// Time (ms since 1970) and text of a symbol's last failed limit order.
struct AccError {
    std::int64_t ms = 0;
    std::string text;
};

struct Acc {
    // One order of a ladder placed by limitMany.
    struct Req {
        bool buy = false;
        double price = 0;
        double qty = 0;
        Reduce reduce = Reduce::No;
    };
    // One order change of moveMany: the order at `from` goes to `to`.
    struct Move {
        bool buy = false;
        double from = 0;
        double to = 0;
        double qty = 0;
        Reduce reduce = Reduce::No;
    };

    // Where notes go; null until start-up sets it (notes are dropped meanwhile).
    Journal* journal = nullptr;
    // The next limit call is marketable (at or through the best opposite
    // price): set by a ladder click on the live account, taken by its limit.
    bool nextMarketable = false;
    // Called by the live account just before it queues an order: kind 0 limit
    // (also each ladder item and a move's new price), 1 market (price NaN),
    // 2 plain stop (the trigger).
    std::function<void(const SymbolInfo&, bool buy, double price, int kind)> onSend;

    // The operations in their fixed order; the defaults are what an account
    // gets when its kind does not define one.
    virtual void limitMany(const SymbolInfo& s, const std::vector<Req>& items);
    virtual bool canAmend(Exch market);
    // Cancels the order within half a price step of `from`, then places the
    // limit at `to`; with no order there (it filled or went) nothing is
    // placed, since a new one would double it. This is the way of the kinds
    // whose cancels act at once; the live account places only after the
    // exchange confirmed the cancel (LiveAcc::move).
    virtual void move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce);
    virtual void moveMany(const SymbolInfo& s, const std::vector<Move>& items);
    // A move of one of the symbol's orders is still under way.
    virtual bool busy(const SymbolInfo& s);
    virtual void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list);
    virtual ~Acc() = default;
    virtual bool isLive() const = 0;
    virtual std::vector<UOrder> orders(const SymbolInfo& s) = 0;
    // Orders whose cancel is in flight.
    virtual std::vector<UOrder> cancelling(const SymbolInfo& s);
    virtual AccError lastError(const SymbolInfo& s);
    // 0: unknown.
    virtual int maxLeverage(const SymbolInfo& s);
    // Recent answer times of the symbol's requests, ms.
    virtual std::vector<int> latencies(const SymbolInfo& s);
    virtual AccPos position(const SymbolInfo& s) = 0;
    virtual void limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce reduce) = 0;
    // refPrice: the price the caller sees (the demo fills at it).
    virtual void market(const SymbolInfo& s, bool buy, double qty, double refPrice, Reduce reduce) = 0;
    virtual void stop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice,
                      Reduce reduce) = 0;
    // Stop-loss on the whole position, replacing the previous one; refPrice
    // the middle of the book, NaN when it is empty.
    virtual void positionSl(const SymbolInfo& s, double trigger, double refPrice) = 0;
    // Cancels the symbol's orders priced in [lo, hi); only stops with stopsOnly.
    virtual void cancelRange(const SymbolInfo& s, double lo, double hi, bool stopsOnly) = 0;
    virtual void cancelAll(const SymbolInfo& s) = 0;
    virtual void cancelLimits(const SymbolInfo& s);
    virtual void cancelStops(const SymbolInfo& s);
    // Cancels the symbol's orders and closes the position; bookPrice(buy)
    // gives the price for a closing order of that side, NaN when that side of
    // the book is empty (it may be called later, on another thread).
    virtual void close(const SymbolInfo& s, std::function<double(bool buy)> bookPrice) = 0;
    // Re-reads the symbol's orders and position from the exchange.
    virtual void sync(const SymbolInfo& s);
    // Hands the number of open orders and the time of that picture on.
    virtual void readOrders(const SymbolInfo& s, std::function<void(int count, std::int64_t ms)> done);
    virtual void verifyPos(const SymbolInfo& s);
    // The last position check could not read the exchange.
    virtual bool posChecked(const SymbolInfo& s);
    // The market's private stream has been up since start and last changed
    // state less than 10 s ago.
    virtual bool streamFresh(Exch market);
    virtual void recheckOrders(const SymbolInfo& s);
    // Forgets the shown position without a deal.
    virtual void hidePosition(const SymbolInfo& s);
    // Time of the last forced read of the symbol's orders, 0 never.
    virtual std::int64_t readAt(const SymbolInfo& s);
    // -1: not known yet.
    virtual int orderCount(const SymbolInfo& s);
    // A trade printed at `price` on the symbol's market; the main tick calls
    // it once per new trade, oldest first.
    virtual void onPrice(const SymbolInfo& s, double price) = 0;
    virtual AccEquity equity(Exch market) = 0;
    virtual void setLeverage(const SymbolInfo& s, int leverage) = 0;
    // 0: unknown.
    virtual int leverage(const SymbolInfo& s) = 0;
    // The symbols in use, told by the main tick.
    virtual void useMarkets(const std::vector<SymbolInfo>& symbols);
    // The shown position is hidden until «Синхр.» (hidePosition): position
    // reads flat although the exchange may hold one.
    virtual bool positionHidden(const SymbolInfo& s);
    // The symbol's open orders have been read at least once since start:
    // before that the cached list says nothing of what rests. An account that keeps its orders itself always knows them.
    virtual bool ordersRead(const SymbolInfo& s);

    // Journal entries of the symbol: quiet ones confirm what was done, the
    // others (refusals, errors, retries) count as new.
    void noteQuiet(const SymbolInfo& s, const std::string& text, bool error);
    void note(const SymbolInfo& s, const std::string& text, bool error);
    // Moves the whole-position stop to the entry price.
    void breakEven(const SymbolInfo& s, double refPrice);
};

// Price step of a symbol at a price: sigTick for a symbol with the
// significant-digits flag, else its tick.
double priceStep(const SymbolInfo& s, double price);
// Half the window that catches an order at price p and nothing a step away.
double orderHalfWindow(const SymbolInfo& s, double price);
// The journal's words for a move that found no order at its old price.
std::string noOrderToMove(const SymbolInfo& s, double from);

// The dust threshold of a spot symbol in quote money (0 on futures): below
// it a holding counts as no position. Start-up installs it once before the
// accounts' threads run; empty means no dust. Any thread.
extern std::function<double(const SymbolInfo&)> dustQuoteOf;

// The answer to the demo reset's question (demoReset, app/dialogs.h).
enum class Answer { No, Yes };
