// The connector of Gate (spot and USDT-settled futures, REST version 4).
// Every private request is one signed call: HMAC-SHA512 of the method, the
// path under "/api/v4", the query, the hex SHA-512 of the body and the
// second's time stamp, sent with the key in "KEY". Single orders and cancels
// go over the order WebSocket of their market kind while it is logged in
// (a request it takes and does not answer is never sent again over REST),
// else over REST. A whole-position stop falls back to a reduce-only stop,
// and a spot stop is left to the program, only when the exchange refused it.
// Open orders are served from the socket-kept cache for 15 s after a REST
// read. Any thread may call it; no lock is held across a request. The key
// and the secret are never written to a log.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "marketdata/sock_orders.h"
#include "net/hash.h"
#include "venues/venue.h"

namespace lv {
class WsRpc;
}

// The login text of a Gate order socket: {"time":t,"channel":<channel>,
// "event":"api","payload":{"api_key","signature","timestamp","req_id":"login"}},
// signed with HMAC-SHA512 over "api\n" + channel + "\n\n" + t (t: server
// seconds). Channel "spot.login" or "futures.login".
std::string gateWsLogin(const std::string& key, const std::string& secret, const std::string& channel);

class GateLive : public Venue {
public:
    GateLive(std::string key, std::string secret);
    ~GateLive() override;

    // One private request: method, path under "/api/v4", query without "?"
    // (may be empty), JSON body (may be empty). Placements and single
    // cancels of ordinary orders go over the order socket while it is logged
    // in; a GET opens the socket of its market kind. Returns the reply body
    // or the socket's result; raises LiveError. Callers wrap it in
    // withClockRetry with GTF.
    std::string signedCall(const std::string& method, const std::string& path, const std::string& query,
                           const std::string& body);
    // The text signed for a REST request at time stamp t (seconds).
    static std::string signText(const std::string& method, const std::string& path, const std::string& query,
                                const std::string& body, const std::string& t);
    // "https://" + the REST host + "/api/v4".
    static std::string restBase();

    // The order socket of the market kind, made on first use; null before
    // start-up installs the factory.
    std::shared_ptr<lv::WsRpc> wsFor(bool spot);
    // One request over the order socket: the "data"."result" as compact
    // JSON, empty when it was not sent; a status other than "200" raises
    // "Gate <status>: <message or label>".
    std::string wsCall(bool spot, const std::string& channel, const J& params);
    // The REST read of a symbol's open orders: ordinary orders, then
    // price-triggered ones ("price:" + id).
    std::vector<UOrder> restOrders(const SymbolInfo& s);
    // The quote currency a spot order names; empty when the pair lists none.
    std::string tradeQuote(const SymbolInfo& s);

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    PositionStop placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                   double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelAll(const SymbolInfo& s) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    double priceLimit(const SymbolInfo& s, bool buy, double refPrice) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    // What the private stream borrows.
    const std::string& apiKey() const { return key_; }
    const std::string& apiSecret() const { return secret_; }
    // The open-order caches, one per market kind: a spot pair and a futures
    // contract of one coin carry the same name ("BTC_USDT").
    const std::shared_ptr<SockOrders>& sockOrders(bool spot) const { return sockOrders_[spot ? 1 : 0]; }

    static constexpr std::int32_t wsTimeoutMs = 5000;

private:
    std::string call(const std::string& method, const std::string& path, const std::string& query = {},
                     const std::string& body = {});
    J contract(const SymbolInfo& s);

    const std::string key_;
    const std::string secret_;
    const HmacSha512 signer_;   // keyed with the secret
    std::mutex wsMutex_;
    std::shared_ptr<lv::WsRpc> ws_[2];   // 0 futures, 1 spot
    std::shared_ptr<SockOrders> sockOrders_[2];   // 0 futures, 1 spot
    std::mutex quotesMutex_;
    std::map<std::string, std::vector<std::string>> tradeQuotes_;
};
