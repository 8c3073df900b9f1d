// The connector of Binance and Aster (futures and spot; a third mode serves
// MEXC spot inside the MEXC connector). Every private request is one signed
// REST call: the parameters in the order given, "recvWindow" and
// "timestamp" (server clock) appended, the query HMAC-SHA256-signed with the
// secret; a stale timestamp is re-measured and sent once more. On Binance
// single orders and cancels go over the order WebSocket while it is
// connected (a request it takes and does not answer is never sent again over
// REST), else over REST. Stops fall back to the next kind only when the
// exchange refused the one before. Reads of the spot account are shared for 1500 ms,
// price bands kept for an hour. Any thread may call it; both caches are
// guarded and no lock is held across a request. The key and the secret are
// never written to a log.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "net/req_text.h"
#include "venues/venue.h"

namespace lv {
class WsRpc;
}

class BinanceLive : public Venue {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    BinanceLive(std::string key, std::string secret, bool aster, bool mexc = false);
    ~BinanceLive() override;

    // One signed request: method, market (futures or spot side), path under
    // the market's REST base, parameters in send order. Returns the body of
    // a 2xx reply; raises LiveError otherwise. Callers wrap it in
    // withClockRetry with the same market.
    std::string signedCall(const std::string& method, Exch market, const std::string& path, Params params);
    // The query of the parameters and "&signature=" with its HMAC-SHA256 hex.
    static std::string signedQuery(const Params& params, const HmacSha256& signer);
    // "https://host/base" of the market's REST family in this mode.
    std::string restBase(Exch market) const;
    // The spot account reply, shared for 1500 ms.
    J account(Exch market);

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    // Futures: incomplete when the conditional (algo) orders' read failed.
    OrdersRead readOpenOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    PositionStop placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                   double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    // Futures: raises after the plain orders' cancel when the conditional
    // orders' cancel fails with anything but "no orders".
    void cancelAll(const SymbolInfo& s) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    double priceLimit(const SymbolInfo& s, bool buy, double refPrice) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    // The order socket of the market kind, made on first use (Binance only;
    // null for Aster and MEXC and before start-up installs the factory).
    std::shared_ptr<lv::WsRpc> wsFor(Exch market);
    // The socket's "result" of an order or cancel as compact JSON, empty when
    // no socket took it; a reply with a status other than 200 raises
    // "HTTP <status>: <error.msg>".
    std::string wsCall(Exch market, bool place, ReqParams params);
    // What an order call learnt when the order socket answered it.
    struct SocketAnswer {
        bool answered = false;
        std::string orderId;   // the "orderId" of the reply's "result"
    };
    // The same call's whole reply once its status is 200 (its "result" is
    // what wsCall gives), `answer` filled; empty when no socket took it.
    std::string wsReply(Exch market, bool place, ReqParams params, SocketAnswer* answer);
    // The "params" of a socket request: sorted by name, "recvWindow",
    // "timestamp" and "orderId" as integers, "signature" (HMAC-SHA256 of
    // the sorted name=value text) last. addWsParams writes its compact JSON
    // text (a name given twice keeps its first place and its last value).
    static J wsParams(Params params, const HmacSha256& signer);
    static void addWsParams(ReqText& out, ReqParams params, const HmacSha256& signer);

    static constexpr std::int32_t wsTimeoutMs = 5000;

    // What the private stream borrows.
    const std::string& apiKey() const { return key_; }
    const std::string& apiSecret() const { return secret_; }
    bool aster() const { return aster_; }
    bool mexc() const { return mexc_; }

    static constexpr std::int64_t accountCacheMs = 1500;
    static constexpr std::int64_t bandCacheMs = 3600000;

private:
    struct AccountRead {
        std::int64_t at = 0;
        J reply;
    };
    struct Band {
        std::int64_t at = 0;
        double band = 0;
    };

    bool spotOf(Exch market) const;
    // `socket` (when given) tells whether the order socket answered: the
    // text is then its whole reply (wsReply), else the REST body.
    std::string call(const std::string& method, Exch market, const std::string& path, ReqParams params,
                     SocketAnswer* socket = nullptr);
    // signedCall on the caller's parameters.
    std::string send(const std::string& method, Exch market, const std::string& path, ReqParams params,
                     SocketAnswer* socket);
    OrdersRead readOrders(Exch market, ReqParams params, std::vector<std::string>* symbols);

    const std::string key_;
    const std::string secret_;
    const HmacSha256 signer_;   // the secret's key state, hashed once
    const bool aster_;
    const bool mexc_;
    std::mutex accountMu_;
    std::map<Exch, AccountRead> accounts_;
    std::mutex socketMu_;
    std::shared_ptr<lv::WsRpc> sockets_[2];
    std::mutex bandMu_;
    std::map<std::string, Band> bands_;
};
