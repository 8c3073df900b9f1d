// The connector of BingX spot (BXS) and USDT perpetual swaps (BXF). Every
// private request is one signed REST call: the parameters in the order given,
// "timestamp" (server clock) and "recvWindow" appended, the query signed with
// HMAC-SHA256 (lower-case hex) under the secret's key state hashed once, the
// key in "X-BX-APIKEY"; a reply whose "code" is not 0 is raised as "BingX
// <code>: <msg>". Swap orders are first sent one-way ("BOTH"); the first
// refusal that names a position or hedge mode turns the account's hedge flag
// on for good, and from then on the position side is chosen from the
// symbol's position (a reduce-only order always takes the side it closes).
// Spot balances are read once per 1500 ms and shared by the spot balance,
// position and coin reads. Any thread may call it: the hedge flag is atomic,
// one mutex guards the spot balance reply and is never held across a
// request. The key and the secret are never logged.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "net/req_text.h"
#include "venues/venue.h"

class BingxLive : public Venue {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    BingxLive(std::string key, std::string secret);
    ~BingxLive() override;

    // One signed request ("GET", "POST", "PUT" or "DELETE"; path from "/")
    // with the parameters in send order. Returns the parsed reply; raises
    // LiveError on a failed request or a "code" other than 0. Callers run it
    // through withClockRetry (BXF).
    J signedCall(const std::string& method, const std::string& path, Params params);
    // The query of the parameters and "&signature=" with its hex HMAC.
    static std::string signedQuery(const Params& params, const HmacSha256& signer);

    // One swap order: one-way first while the hedge flag is off, else (or
    // after a refusal naming a position or hedge mode) with the position
    // side the order closes or opens. extra: the order's own parameters.
    // Returns the reply's text; with `read`, the checked reply is handed to
    // it where it lies instead and the text returned is empty.
    using ReplyRead = std::function<void(const JView& reply)>;
    std::string swapOrder(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, ReqParams extra,
                          const ReplyRead& read = {});
    // One POST of a swap order with that position side.
    std::string sendSwap(const SymbolInfo& s, bool buy, double qty, const std::string& positionSide,
                         bool reduceOnly, ReqParams extra, const ReplyRead& read = {});
    // The spot balance reply, shared for spotCacheMs from the start of the
    // request that read it.
    J spotBalance();

    bool hedgeMode() const { return hedge_.load(); }
    const std::string& apiKey() const { return key_; }

    std::int64_t balanceReadAt(const SymbolInfo& s) override;
    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    // Spot: false when the exchange refused the stop (the account watches
    // it); any other failure is raised. Swap: true, a failure raises.
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelAll(const SymbolInfo& s) override;
    // Swap only: side "BOTH", after its refusal "LONG" and "SHORT".
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    static constexpr std::int64_t spotCacheMs = 1500;

private:
    J call(const std::string& method, const std::string& path, const Params& params);
    // signedCall's request, its reply's text once the code is checked; and
    // the same through withClockRetry.
    // With `read`, the checked reply goes to it where it lies and no text
    // is returned.
    std::string send(const std::string& method, const std::string& path, ReqParams params,
                     const ReplyRead& read = {});
    std::string callText(const std::string& method, const std::string& path, ReqParams params,
                         const ReplyRead& read = {});
    std::vector<UOrder> readOrders(bool spot, const Params& params, std::vector<std::string>* symbols);

    const std::string key_;
    const std::string secret_;
    const HmacSha256 signer_;   // the secret's key state, hashed once
    std::atomic<bool> hedge_{false};
    std::mutex mu_;             // guards spotReply_ and spotAt_
    J spotReply_;
    std::int64_t spotAt_ = 0;
};

// The keep-alive job of the BingX private stream's listen key: one PUT of
// "/openApi/user/auth/userDataStream?listenKey=<key as given>" with the API
// key header only (no time stamp, no signature); the reply is not read, a
// failed request raises LiveError. It holds copies of both keys.
std::function<void()> bingxKeepAlive(std::string listenKey, std::string apiKey);
