// The socket-fed account state: what the private streams learnt of each
// market's orders, positions, balances and fills, for the live account to
// read instead of asking the exchange. One global object (fastModel()); every
// member below `mu` is guarded by it. Any thread; the listener is called
// outside the lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/markets.h"
#include "core/uorder.h"
#include "venues/venue.h"

// One own fill as the socket reported it; the fee is in its own coin.
struct FastFill {
    std::int64_t ms = 0;
    bool buy = false;
    double price = 0;
    double qty = 0;
    double fee = 0;
    std::string feeCoin;
    bool flag = false;
    std::string text;
};

class FastModel {
public:
    // One market's slot.
    struct Slot {
        bool disabled = false;
        bool streamUp = false;
        bool firstData = false;     // the stream delivered its first account data
        bool posData = false;       // ... and position data
        std::int64_t updateMs = 0;  // last update of the market
        std::map<std::string, std::int64_t> symbolsSeen;             // exchange symbol -> ms of its last update
        std::int64_t fillsSince = 0;                                 // fills held since then; 0 unknown
        std::map<std::string, std::vector<FastFill>> fills;          // by exchange symbol, oldest first
        std::map<std::string, std::vector<UOrder>> orders;           // by exchange symbol
        std::map<std::string, VenuePos> positions;                   // futures, by exchange symbol
        std::map<std::string, double> balances;                      // spot, by asset
        std::map<std::string, std::map<std::string, std::int64_t>> expected;  // symbol -> own order id -> sent ms
    };

    FastModel();

    // Set when a reconciliation found that the socket missed changes; cleared
    // by every socket order, fill or position update (and by the live account
    // after it wrote a cancelled order).
    std::array<std::atomic<bool>, marketCount> inDoubt;

    // Not disabled, stream up, first data seen and not in doubt.
    bool usable(Exch m);
    // The same with `mu` held by the caller.
    bool usableLocked(Exch m) const;

    // The symbol's open orders from the socket state when the market is
    // usable, the symbol is known and no own order of it sent 1500 to 29999 ms
    // ago is still unconfirmed; false leaves `out` unchanged.
    bool hasRecent(Exch m, const std::string& symbol, std::vector<UOrder>& out);
    // The symbol's position from the socket state (spot: the base asset's
    // balance, never negative); false when unusable or no position data.
    bool position(Exch m, bool spot, const std::string& symbol, const std::string& base, VenuePos& out);
    // Compares the socket orders of the symbol with a REST list read at
    // readMs, logs what differed and adopts the REST list.
    void reconcile(Exch m, const std::string& symbol, const std::vector<UOrder>& rest, std::int64_t readMs);
    // Clears the market's slot.
    void reset(Exch m);
    // Upserts an order; a remaining quantity of 0 removes it.
    void setOrder(Exch m, const std::string& symbol, const std::string& orderId, bool buy, double price,
                  double remainingQty);
    // An own order just placed: matched when the socket confirms it.
    void expectOrder(Exch m, const std::string& symbol, const std::string& orderId);
    std::vector<FastFill> fillsOf(Exch m, const std::string& symbol, std::int64_t sinceMs);

    // The one listener, called with (market, exchange symbol) whenever the
    // socket state of a symbol changed, outside `mu` but under a lock of its
    // own, so once clearListener returned no call of it is running. `owner`
    // tags it so that only its installer takes it away.
    void setListener(const void* owner, std::function<void(Exch, const std::string&)> fn);
    void clearListener(const void* owner);

    // Wall clock (ms since 1970); tests pin it. Set before threads use the model.
    std::function<std::int64_t()> clock;
    // Discrepancy lines of reconcile (start-up: the daily log).
    std::function<void(const std::string&)> onLog;

    std::mutex mu;
    std::array<Slot, marketCount> slots;

private:
    void touched(Exch m, const std::string& symbol);
    std::int64_t now() const;
    std::mutex listenerMu;                 // guards the two below; never taken with `mu` held
    const void* listenerOwner = nullptr;
    std::function<void(Exch, const std::string&)> listener;
};

FastModel& fastModel();
