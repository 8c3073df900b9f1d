// The connector of OKX: one object serves the swap market (OKF) and the spot
// market (OKS), told apart by the instrument's market. Every private REST
// request is signed with the key, the secret and the passphrase: Base64 of
// HMAC-SHA256 over timestamp + method + path with query + body; a stale
// timestamp is re-measured and sent once more. Single orders and cancels go
// over the private WebSocket while it is logged in (a request it takes and
// does not answer is never sent again over REST), else over REST. Swap sizes
// are counted in contracts on the wire and in base coin here. Swap orders go
// in the net form until the exchange refuses one naming posSide (an account
// in long/short mode), then with posSide for the life of the object (one per
// key), and back should it refuse that form the same way. The swap
// position stop falls back to a reduce-only trigger order only when the
// exchange refused the conditional one. Any thread may call it; the key, the
// secret and the passphrase are never written to a log.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/json_body.h"
#include "venues/venue.h"

namespace lv {
class WsRpc;
}

class OkxLive : public Venue {
public:
    OkxLive(std::string key, std::string secret, std::string pass);
    ~OkxLive() override;

    // One signed request: method, path with its query, JSON body (empty for
    // GET). Returns the reply's "data"; a refusal in the reply raises
    // "OKX <code>: <message>". Callers wrap it in withClockRetry (OKF).
    J signedCall(const std::string& method, const std::string& path, const std::string& body);
    // The order channel, made on first use; null while no channel factory is installed.
    std::shared_ptr<lv::WsRpc> wsFor();

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    // Incomplete when the read of the stops (algo orders) failed.
    OrdersRead readOpenOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    PositionStop placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                   double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    double priceLimit(const SymbolInfo& s, bool buy, double refPrice) override;

    // "2024-01-02T03:04:05.678Z": the UTC time of ms since 1970.
    static std::string timestampText(std::int64_t ms);
    // Base64 of HMAC-SHA256 keyed with the secret over the text.
    static std::string sign(const std::string& secret, const std::string& text);
    // The reply of a REST request or of the order channel: "data", or the
    // refusal it reports raised as "OKX <code>: <message>".
    static J replyData(const std::string& reply);

    static constexpr std::int32_t wsTimeoutMs = 5000;

    // Read by the private stream of OKX.
    const std::string key;
    const std::string secret;
    const std::string pass;

    // True once the exchange refused the net form: swap orders carry posSide.
    bool hedgeMode() const { return hedge_.load(); }

private:
    J call(const std::string& method, const std::string& path, const std::string& body = {});
    // What a caller reads of a reply that reports no refusal: its "data"
    // and that list's first item, found once by the check (the text they
    // lie in lives for the call only).
    using ReplyRead = std::function<void(const JView& data, const JView& first)>;
    // POST of an order or stop body made by `make` (hedge form or not) in the
    // form the account takes; a refusal naming posSide turns to the other
    // form and sends once more. Spot bodies go as they are. The reply goes
    // to `read` (may be empty).
    void placeIn(const std::string& path, const SymbolInfo& s, const std::function<BodyText(bool hedge)>& make,
                 const ReplyRead& read = {});
    // signedCall with the reply handed to `read`.
    void signedRead(const std::string& method, const std::string& path, const std::string& body,
                    const ReplyRead& read);
    void callRead(const std::string& method, const std::string& path, const std::string& body,
                  const ReplyRead& read);

    const HmacSha256 signer_;        // the secret's key state, hashed once
    std::mutex mutex;                 // guards ws
    std::shared_ptr<lv::WsRpc> ws;    // empty until wsFor first makes it
    std::atomic<bool> hedge_{false};
};

// The common part of an order body: "instId", "tdMode", "side", "sz" (swap
// sizes in contracts; a quantity under one contract raises "объём меньше 1
// контракта"), "reduceOnly" on swaps only. The hedge form of a swap order
// names the side it acts on instead, "posSide": the side it opens, or with
// reduce the side it closes (a sell closes the long).
J okxOrderBody(const SymbolInfo& s, bool buy, double qty, bool reduce, bool hedge = false);
// The same body as its text, to which an order's own fields are added.
BodyText okxOrderFields(const SymbolInfo& s, bool buy, double qty, bool reduce, bool hedge);

// The login text of OKX's private sockets, made on every connect:
// {"op":"login","args":[{"apiKey","passphrase","timestamp","sign"}]} with the
// exchange clock's seconds and Base64 HMAC-SHA256 of seconds + "GET/users/self/verify".
std::string okxWsLogin(const std::string& key, const std::string& secret, const std::string& pass);
