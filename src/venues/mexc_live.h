// The connector of MEXC futures (MXF, perpetual contracts in whole contracts,
// on the contract REST host) and spot (MXS). Futures requests are signed
// contract calls: the parameters sorted by key and value, the key, the time
// and the body (or, without one, the query) signed with HMAC-SHA256 under the
// secret's key state hashed once; a reply whose "success" is not true or
// whose "code" is not 0 is raised as "MEXC <code>: <message>". Orders take
// their side from the position (a reduce-only order always the closing one)
// and carry the symbol's leverage, which is kept here and never sent alone.
// Futures open orders are answered from a cache that a REST read fills for
// 15 s and the private stream keeps current; the connector's own orders and
// cancels unlist the symbol, so the next read goes to the exchange. Spot is
// handed whole to a BinanceLive in its MEXC mode. Any thread may call it: one
// mutex guards the leverage map and is never held across a request. The key
// and the secret are never logged.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "marketdata/sock_orders.h"
#include "net/hash.h"
#include "net/req_text.h"
#include "venues/binance_live.h"
#include "venues/venue.h"

class MexcLive : public Venue {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    MexcLive(std::string key, std::string secret);
    ~MexcLive() override;

    // One signed contract request: endpoint under "/api/v1/private" without
    // its query, the query parameters (sent sorted), the body as compact JSON
    // or empty. Returns the whole reply. Callers run it through
    // withClockRetry with MXF.
    J signedCall(const std::string& method, const std::string& endpoint, const Params& params,
                 const std::string& body);
    // The query of the parameters sorted by key, then value (empty values
    // left out); the list itself stays as it is.
    static std::string sortedQuery(const Params& params);
    // Lower-case hex HMAC-SHA256 of key + timestamp + payload.
    std::string sign(const std::string& timestamp, const std::string& payload) const;

    // A futures order of type 1 (limit) or 5 (market); returns its id, which
    // limit leaves in lastOrderId (a market order, which may run on another
    // worker beside a limit, leaves lastOrderId alone).
    std::string submitOrder(const SymbolInfo& s, bool buy, double qty, double price, int type, bool reduceOnly);
    // The order's "side": 1 open long, 2 close short, 3 open short, 4 close
    // long. A reduce-only order closes without a look at the position;
    // another reads the position first.
    int orderSide(const SymbolInfo& s, bool buy, double qty, bool reduceOnly);
    // The side for a known signed position p (base units).
    static int sideFor(bool buy, double qty, bool reduceOnly, double p);
    // The REST read of a futures symbol's open orders: plain ones, then plan
    // orders ("plan:" ids, stop flag, trigger as price) unless their read fails.
    std::vector<UOrder> openOrderList(const SymbolInfo& s);

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelAll(const SymbolInfo& s) override;
    // Kept for the symbol's next orders on either market kind; nothing is sent.
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    double priceLimit(const SymbolInfo& s, bool buy, double refPrice) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    // The futures open-order cache, shared with the private stream.
    const std::shared_ptr<SockOrders>& sockOrders() const { return sockOrders_; }
    BinanceLive& spotVenue() { return spot_; }
    const std::string& apiKey() const { return key_; }

    static constexpr int defaultLeverage = 10;

private:
    J call(const std::string& method, const std::string& endpoint, ReqParams params, const std::string& body);
    // What a caller reads of a reply read as done (the reply and its text),
    // before its text returns: the reply is read once.
    using Read = std::function<void(const JView&, std::string_view)>;
    // signedCall's request, its reply's text once it is read as done; and
    // the same through withClockRetry.
    std::string signedText(const std::string& method, const std::string& endpoint, ReqParams params,
                           const std::string& body, const Read& read = {});
    std::string callText(const std::string& method, const std::string& endpoint, ReqParams params,
                         const std::string& body, const Read& read = {});
    J contractDetail(const SymbolInfo& s);
    int leverageFor(const std::string& symbol);
    // submitOrder with the id written into `id` (its room kept: the id of
    // every limit order goes to lastOrderId without an allocation).
    void placeOrder(const SymbolInfo& s, bool buy, double qty, double price, int type, bool reduceOnly,
                    std::string& id);

    const std::string key_;
    const HmacSha256 signer_;
    BinanceLive spot_;
    std::mutex mu_;                         // guards leverage_ only
    std::map<std::string, int> leverage_;   // by exchange symbol
    std::shared_ptr<SockOrders> sockOrders_;
};
