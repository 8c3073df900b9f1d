// The trading interface of one exchange account: every live order action and
// every REST read of orders, positions and balances goes through a Venue.
// One object per key row serves the futures and spot markets of its exchange;
// makeVenue builds it from the stored keys. All operations are synchronous and
// raise LiveError (net/clock.h) with a Russian text on a refusal, a failed
// request or a missing capability. Callers on several threads: each connector
// guards its own state, but lastOrderId and nextClientId are not guarded, so
// one limit (or one placeBatch) runs on one thread at a time per object.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "core/uorder.h"
#include "marketdata/exchange_helpers.h"
#include "venues/acc_pos.h"
#include "venues/key_store.h"

struct KeySpec;

// A symbol's position (futures) or its base coin's balance (spot).
struct VenuePos {
    double qty = 0;              // signed; on spot the coin balance, free plus locked
    double entry = NAN;
    double liquidation = NAN;    // NaN when the exchange gives none or a value not above 0
    double mark = NAN;
};

// One open position of a market (positions).
struct PosRow {
    std::string symbol;
    double qty = 0;      // signed, never 0
    double entry = NAN;
    double upnl = 0;     // unrealised profit, quote money
};

// One coin with a positive total (coinBalances).
struct CoinBal {
    std::string coin;
    double total = 0;    // free plus locked
    double free = 0;
};

// One order of a market's open orders (allOpenOrders).
struct OpenOrderRow {
    std::string symbol;
    UOrder order;
};

// One item of placeBatch.
struct BatchOrder {
    bool buy = false;
    double price = 0;
    double qty = 0;
    bool reduceOnly = false;
    std::string clientId;   // may be empty
};

// One item of amendBatch.
struct BatchAmend {
    std::string orderId;
    std::string clientId;   // may be empty
    bool buy = false;
    double price = 0;       // the new price
    double qty = 0;
    bool reduceOnly = false;
};

// A read of one symbol's open orders (readOpenOrders).
struct OrdersRead {
    std::vector<UOrder> orders;
    // A part of the read failed (the stops an exchange keeps apart) and the
    // orders hold the rest: an order missing from them may still rest.
    bool incomplete = false;
    std::string missing;   // when incomplete: the failed part's error
};

// What placePositionStop did.
struct PositionStop {
    bool placed = false;          // the exchange holds the stop (false: the account watches it)
    bool wholePosition = false;   // it closes whatever position there is when it fires
};

class Venue {
public:
    // Output of the last limit: the exchange's order id (or a routed id),
    // empty when the exchange gave none.
    std::string lastOrderId;
    // Input of the next limit: the client order id to attach; empty: none.
    std::string nextClientId;

    virtual std::string balanceNote(const SymbolInfo& s);
    // Times (ms since 1970) of the connector's last REST read of open orders,
    // or of balances, where it serves cached reads; 0 otherwise.
    virtual std::int64_t ordersReadAt(const SymbolInfo& s);
    virtual std::int64_t balanceReadAt(const SymbolInfo& s);
    virtual ~Venue() = default;
    virtual AccEquity balance(Exch market) = 0;
    virtual VenuePos position(const SymbolInfo& s) = 0;
    // Ordinary and stop or trigger orders of the symbol (`stop` set on those).
    virtual std::vector<UOrder> openOrders(const SymbolInfo& s) = 0;
    // The same read, telling whether it is whole; by default openOrders,
    // whole. Connectors that read stops apart override it (their openOrders
    // gives its orders).
    virtual OrdersRead readOpenOrders(const SymbolInfo& s);
    // Places a limit order; the order id is left in lastOrderId.
    virtual void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) = 0;
    virtual bool hasClientIds();
    virtual std::string newClientId();
    virtual bool canAmend();
    virtual void amend(const SymbolInfo& s, const std::string& orderId, const std::string& clientId, bool buy,
                       double price, double qty, bool reduceOnly);
    // ids[i] empty: the order kept its id; errors[i] empty: item i succeeded.
    virtual void amendBatch(const SymbolInfo& s, const std::vector<BatchAmend>& items, std::vector<std::string>& ids,
                            std::vector<std::string>& errors);
    virtual void cancelByClientId(const SymbolInfo& s, const std::string& clientId);
    virtual void placeBatch(const SymbolInfo& s, const std::vector<BatchOrder>& items, std::vector<std::string>& ids,
                            std::vector<std::string>& errors);
    // refPrice: the current price; capped venues (marketIsCapped) send a limit around it.
    virtual void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) = 0;
    // False: the exchange takes no stop through its interface (the account keeps it).
    virtual bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice);
    virtual PositionStop placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                           double refPrice);
    // Cancels one order; a routed id picks the matching cancel request.
    virtual void cancel(const SymbolInfo& s, const UOrder& o) = 0;
    virtual void cancelAll(const SymbolInfo& s);
    virtual void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list);
    virtual void setLeverage(const SymbolInfo& s, int leverage);
    // 0: none read.
    virtual int leverage(const SymbolInfo& s);
    virtual int maxLeverage(const SymbolInfo& s);
    // The allowed price band of a new order as a fraction of refPrice; NaN unknown.
    virtual double priceLimit(const SymbolInfo& s, bool buy, double refPrice);
    virtual bool marketIsCapped();
    virtual std::vector<PosRow> positions(Exch market);
    virtual std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments);
    virtual std::vector<CoinBal> coinBalances(Exch market);
    virtual bool unifiedWallet();
    virtual bool equityIncludesCoins();
};

// Whether a failed cancel-all's error says there was nothing to cancel, any
// case: "no order(s)", an order that does "not exist", "unknown order".
bool saysNoOrders(std::string_view error);

// Builds the connector of a key row from the stored keys (each value trimmed)
// and raises LiveError when keys are missing or the exchange cannot be
// traded: "<name>: торговля недоступна" until its connector exists. The
// first use of Hyperliquid (a seed without an address) approves an agent key
// and stores it in place of the seed; the first use of Lighter finds the
// account by the wallet and registers an API key in defaultApiIndex (or the
// "apiIndex" entry), storing it and emptying the seed. Runs under the live
// account's venue-cache lock, on the thread that first needs the exchange.
constexpr int lighterDefaultApiIndex = 9;
std::unique_ptr<Venue> makeVenue(const KeySpec& row, KeyStore& keys, int defaultApiIndex);

// A Venue that reads its own fills by a way of its own (the test exchanges);
// fillsHistory asks it before any connector's branch.
class FillSource {
public:
    virtual ~FillSource() = default;
    virtual std::vector<OwnFill> ownFills(const SymbolInfo& s, std::int64_t sinceMs) = 0;
};

// The user's own fills of the symbol since the time (ms), oldest first, fees
// in quote money, through the signed request of the connector's class: one
// request, no paging (Kraken's trades history pages on its own). A null
// Venue or a connector without the read (HTX, Poloniex) gives none without a
// request. The request's LiveError reaches the caller, except on Kraken,
// where a failed read gives the private stream's stored fills of the pair.
std::vector<OwnFill> fillsHistory(Venue* v, const SymbolInfo& s, std::int64_t sinceMs);
