// The socket-fed account state: what the private streams learnt of each
// market's orders, positions, balances, fills and trades, for the live
// account to read instead of asking the exchange. One object (fastModel()),
// living until the process ends. Writers are the private-stream threads,
// readers the live account's threads and the UI thread. Slot data is guarded
// by `mu`; the per-market flags are atomic and read without it; the hooks
// are called after `mu` is released, so a hook may call back into the model.
// Symbols are the exchange's own symbol texts, never catalogue keys.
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

// A symbol's last reported position: signed quantity (0 flat) and entry
// price (NaN when flat or not reported).
struct FastPos {
    double qty = 0;
    double entry = NAN;
};

// One own fill as the socket reported it.
struct FastFill {
    std::int64_t ms = 0;           // exchange time
    bool buy = false;
    double price = 0;
    double qty = 0;                // base units
    std::int64_t receivedMs = 0;
    double fee = 0;                // base-asset units, 0 or more (0 when charged in another asset)
};

// One own trade of a private stream (shared with the deals journal).
struct StreamDeal {
    std::int64_t ms = 0;
    bool buy = false;
    double price = 0;
    double qty = 0;
    double fee = 0;
    std::string feeAsset;
    bool liquidation = false;
    std::string id;                // the exchange's trade id, may be empty
};

// The socket state of one market.
struct FastSlot {
    struct Sent {
        std::string symbol;
        std::int64_t sentMs = 0;
    };
    std::map<std::string, std::map<std::string, UOrder>> orders;  // symbol -> order id -> plain order
    std::map<std::string, std::vector<UOrder>> stops;              // the last REST list's stop and trigger orders
    std::map<std::string, std::int64_t> listedAt;                  // present: the order list is complete
    std::map<std::string, FastPos> positions;
    std::map<std::string, std::int64_t> posKnown;                  // present: the position is known
    std::map<std::string, double> balances;                        // by asset
    std::map<std::string, std::int64_t> balKnown;                  // present: the balance is known
    std::map<std::string, std::vector<FastFill>> fills;            // oldest first, at most fastFillsMax
    std::map<std::string, std::int64_t> firstSeen;                 // order id -> first socket report
    std::map<std::string, std::vector<StreamDeal>> deals;          // by time, at most fastDealsMax
    std::int64_t dealsFrom = 0;                                    // 0, or the time from which deals is complete
    std::map<std::string, Sent> sent;                              // own orders not yet seen on the socket
};

constexpr std::size_t fastFillsMax = 200;     // trimmed by 100
constexpr std::size_t fastDealsMax = 2000;    // trimmed by 1000
constexpr std::int64_t fastSentUnseenMs = 1500;    // an own order this old and not reported: the list is in doubt
constexpr std::int64_t fastSentGiveUpMs = 30000;
constexpr std::int64_t fastYoungOrderMs = 3000;    // a socket order this young may be missing from a REST list

using FastFlags = std::array<std::atomic<bool>, marketCount>;

class FastModel {
public:
    FastModel();

    std::mutex mu;
    std::array<FastSlot, marketCount> slots;   // under mu

    FastFlags disabled;      // the user switched the socket state off ("fastoff", "_fast")
    FastFlags streamUp;      // the private stream is connected (the live account)
    FastFlags ordersOk;      // the stream reports orders (enableMarketFlags)
    FastFlags positionsOk;   // ... and positions and balances
    FastFlags silent;        // the socket is judged not to report changes
    std::array<std::int32_t, marketCount> mismatches{};   // under mu
    FastFlags silentNotice;  // the notice on a silent socket is still to be logged

    // Hooks, set at start-up before any stream runs: the day log, the deals
    // journal. The change hook is set through setListener.
    std::function<void(const std::string&)> onLog;
    std::function<void(Exch, const std::string&, const StreamDeal&)> onDeal;

    // Socket orders usable: not disabled, stream up, orders reported, not silent.
    bool usable(Exch m) const;
    // Socket positions usable: usable and positions reported.
    bool positionsUsable(Exch m) const;

    // Writers (private-stream threads).
    // One order report; qty is the remaining quantity (0: it left the book).
    // Neither clears `silent` nor calls a hook: the parsers do both.
    void setOrder(Exch m, const std::string& symbol, const std::string& id, bool buy, double price, double qty);
    // The symbol's list is incomplete (every symbol's for an empty text).
    void dropOrders(Exch m, const std::string& symbol);
    void setPosition(Exch m, const std::string& symbol, double qty, double entry);
    void setBalance(Exch m, const std::string& asset, double value);
    void addFill(Exch m, const std::string& symbol, bool buy, double price, double qty, std::int64_t timeMs,
                 double fee);
    void addTrade(Exch m, const std::string& symbol, StreamDeal deal);
    // The stream has delivered the market's trade history (a snapshot): its
    // deals are complete from now on, unless they already were from earlier.
    void dealsComplete(Exch m);
    // A Hyperliquid fill applied to the position that stood before it (startQty).
    void hlUpdate(Exch m, const std::string& symbol, double startQty, bool buy, double price, double qty);
    // An own limit order just acknowledged with its exchange id.
    void expectOrder(Exch m, const std::string& symbol, const std::string& id);
    // A parser applied a report: the socket speaks.
    void clearSilent(Exch m);
    // A parser applied an order report: clearSilent, then the change hook
    // with (market, symbol), outside `mu`.
    void changed(Exch m, const std::string& symbol);
    // Forgets what the slot knows (stream connect or loss, "_fast").
    void reset(Exch m);
    // The live account's stream change: nothing when unchanged, else the
    // slot starts afresh with the new state. True when it changed.
    bool setStreamUp(Exch m, bool up);

    // Readers.
    // The symbol's position (futures) or base-asset balance (spot, never
    // negative); false: read it over REST.
    bool position(Exch m, bool spot, const std::string& symbol, const std::string& base, VenuePos& out);
    // The symbol's orders by id, then its stops, when the list is trusted.
    bool hasRecent(Exch m, const std::string& symbol, std::vector<UOrder>& out);
    // Compares with a REST list whose read began at nowMs and adopts it.
    void reconcile(Exch m, const std::string& symbol, const std::vector<UOrder>& rest, std::int64_t nowMs);
    std::vector<FastFill> fillsOf(Exch m, const std::string& symbol, std::int64_t sinceMs);

    // The change hook, called with (market, symbol) after position, fill and
    // Hyperliquid writes, outside `mu` but under a lock of its own, so once
    // clearListener returned no call of it is running. `owner` tags it so
    // that only its installer takes it away.
    void setListener(const void* owner, std::function<void(Exch, const std::string&)> fn);
    void clearListener(const void* owner);

    // Wall clock (ms since 1970); tests pin it. Set before threads use the model.
    std::function<std::int64_t()> clock;

private:
    void resetLocked(Exch m);
    std::int64_t now() const;
    std::mutex listenerMu;                 // guards the two below; never taken with `mu` held
    const void* listenerOwner = nullptr;
    std::function<void(Exch, const std::string&)> onChange;
};

FastModel& fastModel();

// Start-up, before the live account: the markets whose private streams report
// orders (every one but HTX) and positions with balances (nor BingX nor
// Hyperliquid spot). The flags are never cleared.
void enableMarketFlags();
