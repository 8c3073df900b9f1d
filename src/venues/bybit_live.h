// The connector of Bybit (linear futures and spot over the v5 interface). Every
// account request is one signed REST call: the timestamp, the key, the
// receive window and the query (GET) or the body exactly as sent (POST),
// HMAC-SHA256-signed in lower-case hex; a refusal in the reply's "retCode"
// raises "Bybit <code>: <message>", a stale timestamp is re-measured and sent
// once more. Order creates and cancels travel over the authenticated trade
// channel while it is logged in (a request it takes and does not answer is
// never sent again over REST), else over REST; the first signed read opens
// the channel. The account starts as one-way and unified: the first order or
// position stop refused for its position index turns it to two-sided for
// good, the first wallet read refused for its account type to a classic
// account. Fallbacks follow refusals only. Any thread may call it; the two
// flags are guarded and no lock is held across a request. The key and the
// secret are never written to a log.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/json_body.h"
#include "venues/venue.h"

namespace lv {
class WsRpc;
}

class BybitLive : public Venue {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    BybitLive(std::string key, std::string secret);
    ~BybitLive() override;

    // One signed request: "GET" with its query pairs (empty values left out)
    // or "POST" with its JSON body. Returns the reply's "result" (over the
    // trade channel its "data"); null when the reply has none. Raises
    // LiveError on a refusal or a failed request. Callers wrap it in
    // withClockRetry on BYF (call() does).
    J signedCall(const std::string& method, const std::string& path, const Pairs& query, const std::string& body);
    // The first account of the wallet read (coin may be empty), or null.
    J walletBalance(Exch market, const std::string& coin);

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    // Spot: incomplete when the read of the stops (StopOrder) failed.
    OrdersRead readOpenOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    PositionStop placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                   double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    // Spot: raises after the plain orders' cancel when the stops' cancel
    // fails with anything but "no orders".
    void cancelAll(const SymbolInfo& s) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    double priceLimit(const SymbolInfo& s, bool buy, double refPrice) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;
    bool unifiedWallet() override;

    // The trade channel, made on first use; null before start-up installs
    // the channel factory.
    std::shared_ptr<lv::WsRpc> wsFor();
    // Places an order: the common fields, then those `add` writes; in
    // two-sided mode the position index (and "reduceOnly") of the side it
    // opens or closes. Returns the reply's result.
    J orderBody(const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                const std::function<void(BodyText&)>& add);
    // What a caller reads of an answer's part ("result", or the channel's
    // "data"), without a tree of it.
    using PartRead = std::function<void(const JView& part)>;
    // orderBody with the reply's part handed to `read`.
    void placeOrder(const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                    const std::function<void(BodyText&)>& add, const PartRead& read);
    // signedCall with the part handed to `read` (the text it lies in lives
    // for the call only).
    void signedRead(const std::string& method, const std::string& path, const Pairs& query, const std::string& body,
                    const PartRead& read);

    // The common fields of an order body: "category", "symbol", "side",
    // "qty", and on futures "positionIdx" and ("reduceOnly": true) when
    // reduceOnly.
    static BodyText orderFields(const SymbolInfo& s, bool buy, double qty, int positionIdx, bool reduceOnly);
    // Lower-case hex HMAC-SHA256 of timestamp + key + window + payload.
    static std::string signature(std::string_view secret, std::string_view timestamp, std::string_view key,
                                 std::string_view window, std::string_view payload);
    // The same with this connector's key and secret.
    std::string sign(std::string_view timestamp, std::string_view window, std::string_view payload) const;

    bool hedgeMode() const { return hedge_.load(); }
    // What the private stream signs its login with.
    const std::string& apiKey() const { return key_; }
    const std::string& apiSecret() const { return secret_; }

    static constexpr std::int32_t wsTimeoutMs = 5000;

private:
    bool spotOf(Exch market) const;
    J call(const std::string& method, const std::string& path, const Pairs& query, const std::string& body = {});
    // A POST whose reply is only checked.
    void post(const std::string& path, const BodyText& body) { callRead("POST", path, {}, body.str(), {}); }
    void callRead(const std::string& method, const std::string& path, const Pairs& query, const std::string& body,
                  const PartRead& read);
    // The trade channel's answer (its "data") handed to `read`, or *taken
    // false when the channel did not take the request.
    void channelRead(const std::string& path, const std::string& body, bool* taken, const PartRead& read);
    // The open-order list of the pairs appended to out; with `seen`, items
    // whose "orderId" came before are left out.
    void collectOrders(const Pairs& query, std::vector<J>& out, std::vector<std::string>* seen);
    UOrder orderOf(const J& item, bool spot, bool routed, const std::function<double(const J&)>& positionSize);
    void tradingStop(const SymbolInfo& s, const std::string& price, int positionIdx, bool withTrigger);
    J publicGet(const std::string& pathAndQuery);

    const std::string key_;
    const std::string secret_;
    const HmacSha256 signer_;
    std::atomic<bool> hedge_{false};
    std::mutex wsMutex_;
    std::string accountType_ = "UNIFIED";
    std::shared_ptr<lv::WsRpc> ws_;
};

// The trade channel's login text: {"op":"auth","args":[key, expires, sign]}
// with expires = server time + 10000 ms and sign the hex HMAC-SHA256 of
// "GET/realtime" + expires.
std::string bybitWsLogin(const std::string& key, const std::string& secret);
